#include "widgets/AssetImage.h"

#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <future>
#include <map>

namespace {

// The format comes from the file's suffix alone: guessing it from the content
// would load every image-format plugin of the system first.
QImage decode(const QString& path)
{
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // Premultiplied, the form scaling and drawing work on fastest.
    return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// One raster asset of the process: its decoding, until the picture has been
// drawn, and the picture at each size it has been drawn. Used on the UI
// thread only; the decoding runs on a thread of its own.
struct Raster {
    std::shared_future<QImage> decoded;
    bool decodedOnce = false;
    bool readable = false;
    QHash<QString, QImage> drawn;

    const QImage& full()
    {
        if (!decoded.valid())
            decoded = std::async(std::launch::deferred, decode, path).share();
        const QImage& image = decoded.get();
        decodedOnce = true;
        readable = !image.isNull();
        return image;
    }

    QString path;
};

Raster& raster(const QString& path)
{
    static std::map<QString, Raster> rasters;
    Raster& entry = rasters[path];
    if (entry.path.isEmpty()) {
        entry.path = path;
        entry.decoded = std::async(std::launch::async, decode, path).share();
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
    } else {
        raster(path); // starts the decoding
    }
}

AssetImage::~AssetImage() = default;

bool AssetImage::isLoaded() const
{
    if (svg_)
        return true;
    Raster& entry = raster(path_);
    if (!entry.decodedOnce)
        entry.full();
    return entry.readable;
}

QImage AssetImage::rasterFor(const QSize& box, qreal devicePixelRatio) const
{
    const QSize device = (QSizeF(box) * devicePixelRatio).toSize();
    const QString key = QString::number(static_cast<int>(fit_)) + QLatin1Char('|') + QString::number(device.width())
        + QLatin1Char('x') + QString::number(device.height());
    Raster& entry = raster(path_);
    QImage& picture = entry.drawn[key];
    if (!picture.isNull() || (entry.decodedOnce && !entry.readable))
        return picture;

    const QImage& full = entry.full();
    if (full.isNull())
        return picture;
    const QSize scaled = full.size().scaled(device, fit_ == Fit::Cover ? Qt::KeepAspectRatioByExpanding
                                                                      : Qt::KeepAspectRatio);
    picture = full.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (fit_ == Fit::Cover) {
        QRect middle(QPoint(0, 0), device);
        middle.moveCenter(picture.rect().center());
        picture = picture.copy(middle);
    }
    picture.setDevicePixelRatio(devicePixelRatio);
    // Only the sizes drawn are kept; another size decodes the file again.
    entry.decoded = {};
    return picture;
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
    // A file that cannot be decoded leaves the box empty.
    const QImage picture = rasterFor(size(), devicePixelRatioF());
    QRectF target(QPointF(0, 0), picture.deviceIndependentSize());
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, picture);
}
