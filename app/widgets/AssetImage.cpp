#include "widgets/AssetImage.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <future>
#include <map>
#include <tuple>

namespace {

// The box of `device` pixels centred on a picture of `size`.
QRect middleOf(const QSize& size, const QSize& device)
{
    QRect middle(QPoint(0, 0), device);
    middle.moveCenter(QRect(QPoint(0, 0), size).center());
    return middle;
}

// The picture at `path` for a box of `device` pixels: scaled to cover the box
// and cropped to it, or to fit inside it. A picture drawn smaller than the file
// is scaled while it is decoded, row by row, so the file's full size is never
// held; one drawn larger is decoded whole and enlarged smoothly.
QImage decode(const QString& path, AssetImage::Fit fit, const QSize& device)
{
    // The format comes from the file's suffix alone: guessing it from the
    // content would load every image-format plugin of the system first.
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize full = reader.size();
    if (!full.isValid() || device.isEmpty())
        return {};
    const bool cover = fit == AssetImage::Fit::Cover;
    const QSize scaled = full.scaled(device, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QImage picture;
    if (scaled.width() <= full.width() && scaled.height() <= full.height()) {
        reader.setScaledSize(scaled);
        if (cover)
            reader.setScaledClipRect(middleOf(scaled, device));
        picture = reader.read();
    } else {
        picture = reader.read().scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (cover && !picture.isNull())
            picture = picture.copy(middleOf(scaled, device));
    }
    // Premultiplied, the form drawing works on fastest.
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The process's raster pictures, one per file, fit and size in device pixels;
// a window shows few sizes, so all are kept. Used on the UI thread only; each
// decoding runs on a thread of its own.
std::shared_future<QImage>& picture(const QString& path, AssetImage::Fit fit, const QSize& device)
{
    static std::map<std::tuple<QString, AssetImage::Fit, int, int>, std::shared_future<QImage>> pictures;
    std::shared_future<QImage>& entry = pictures[{path, fit, device.width(), device.height()}];
    if (!entry.valid())
        entry = std::async(std::launch::async, decode, path, fit, device).share();
    return entry;
}

} // namespace

AssetImage::AssetImage(const QString& path, Fit fit, QWidget* parent)
    : QWidget(parent)
    , path_(path)
    , fit_(fit)
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        svg_ = std::make_unique<QSvgRenderer>(path);
        if (!svg_->isValid())
            svg_.reset();
    }
}

AssetImage::~AssetImage() = default;

bool AssetImage::isLoaded() const
{
    return svg_ || !rasterFor(size().expandedTo(QSize(1, 1))).isNull();
}

QImage AssetImage::rasterFor(const QSize& box) const
{
    return picture(path_, fit_, (QSizeF(box) * devicePixelRatioF()).toSize()).get();
}

void AssetImage::prepareRaster() const
{
    if (!svg_ && !size().isEmpty())
        picture(path_, fit_, (QSizeF(size()) * devicePixelRatioF()).toSize());
}

void AssetImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    prepareRaster();
}

void AssetImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        prepareRaster();
}

void AssetImage::paintEvent(QPaintEvent*)
{
    if (rect().isEmpty())
        return;
    QPainter painter(this);
    if (svg_) {
        QRectF target(QPointF(0, 0), svg_->viewBoxF().size().scaled(size(), fit_ == Fit::Cover
                                                                                ? Qt::KeepAspectRatioByExpanding
                                                                                : Qt::KeepAspectRatio));
        target.moveCenter(QRectF(rect()).center());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(rect());
        svg_->render(&painter, target);
        return;
    }
    // A file that cannot be decoded leaves the box empty. The picture has the
    // screen's pixels, one for one.
    const QImage picture = rasterFor(size());
    QRectF target(QPointF(0, 0), QSizeF(picture.size()) / devicePixelRatioF());
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, picture);
}
