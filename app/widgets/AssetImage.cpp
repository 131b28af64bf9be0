#include "widgets/AssetImage.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QPromise>
#include <QSvgRenderer>
#include <QThreadPool>

#include <map>
#include <memory>
#include <tuple>

namespace {

// The box of `device` pixels centred on a picture of `size`.
QRect middleOf(const QSize& size, const QSize& device)
{
    QRect middle(QPoint(0, 0), device);
    middle.moveCenter(QRect(QPoint(0, 0), size).center());
    return middle;
}

// A reader of the file at `path`. The format comes from the file's suffix
// alone: guessing it from the content would load every image-format plugin of
// the system first.
struct AssetReader : QImageReader {
    explicit AssetReader(const QString& path)
        : QImageReader(path, QFileInfo(path).suffix().toLower().toLatin1())
    {
        setAutoDetectImageFormat(false);
        setDecideFormatFromContent(false);
    }
};

// The edition of a picture for screens of twice the pixel density, beside it:
// "name@2x.png" for "name.png".
QString doubleSizeEdition(const QString& path)
{
    const QFileInfo file(path);
    return file.dir().filePath(file.completeBaseName() + QLatin1String("@2x.") + file.suffix());
}

// The picture at `path` for a box of `device` pixels: scaled to cover the box
// and cropped to it, or to fit inside it. A box with more pixels than the file
// takes the file's double-size edition where there is one; at the file's own
// size nothing is scaled.
QImage decode(const QString& path, AssetImage::Fit fit, const QSize& device)
{
    const Qt::AspectRatioMode mode = fit == AssetImage::Fit::Cover ? Qt::KeepAspectRatioByExpanding
                                                                   : Qt::KeepAspectRatio;
    AssetReader reader(path);
    const QSize full = reader.size();
    if (!full.isValid() || device.isEmpty())
        return {};
    QSize scaled = full.scaled(device, mode);
    QImage picture;
    if (scaled.width() > full.width()) {
        AssetReader larger(doubleSizeEdition(path));
        if (larger.size().isValid()) {
            scaled = larger.size().scaled(device, mode);
            picture = larger.read();
        }
    }
    if (picture.isNull())
        picture = reader.read();
    // Premultiplied, the form scaling and drawing work on fastest.
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    if (picture.size() != scaled)
        picture = picture.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled != device && fit == AssetImage::Fit::Cover)
        picture = picture.copy(middleOf(scaled, device));
    return picture;
}

// The process's raster pictures, one per file, fit and size in device pixels;
// a window shows few sizes, so all are kept. Used on the UI thread only; the
// decoding runs on Qt's thread pool.
QFuture<QImage> picture(const QString& path, AssetImage::Fit fit, const QSize& device)
{
    static std::map<std::tuple<QString, AssetImage::Fit, int, int>, QFuture<QImage>> pictures;
    QFuture<QImage>& entry = pictures[{path, fit, device.width(), device.height()}];
    if (!entry.isValid()) {
        auto promise = std::make_shared<QPromise<QImage>>();
        entry = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise, path, fit, device] {
            promise->addResult(decode(path, fit, device));
            promise->finish();
        });
    }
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
    if (svg_)
        return true;
    QFuture<QImage> raster = rasterFor(size().expandedTo(QSize(1, 1)));
    raster.waitForFinished();
    return !raster.result().isNull();
}

QFuture<QImage> AssetImage::rasterFor(const QSize& box) const
{
    return picture(path_, fit_, (QSizeF(box) * devicePixelRatioF()).toSize());
}

void AssetImage::prepareRaster() const
{
    if (!svg_ && !size().isEmpty())
        rasterFor(size());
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
    // A picture still being decoded is drawn when it is ready; a file that
    // cannot be decoded leaves the box empty. The picture has the screen's
    // pixels, one for one.
    const QFuture<QImage> raster = rasterFor(size());
    if (!raster.isFinished()) {
        if (!decoding_) {
            decoding_ = new QFutureWatcher<QImage>(this);
            connect(decoding_, &QFutureWatcherBase::finished, this, qOverload<>(&QWidget::update));
        }
        decoding_->setFuture(raster);
        return;
    }
    const QImage picture = raster.result();
    QRectF target(QPointF(0, 0), QSizeF(picture.size()) / devicePixelRatioF());
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, picture);
}
