#include "widgets/AssetImage.h"

#include <QPainter>
#include <QSvgRenderer>

AssetImage::AssetImage(const QString& path, Fit fit, QWidget* parent)
    : QWidget(parent)
    , fit_(fit)
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        svg_ = std::make_unique<QSvgRenderer>(path);
        if (!svg_->isValid())
            svg_.reset();
    } else {
        image_.load(path);
    }
}

AssetImage::~AssetImage() = default;

bool AssetImage::isLoaded() const
{
    return svg_ || !image_.isNull();
}

QSizeF AssetImage::naturalSize() const
{
    if (svg_)
        return svg_->viewBoxF().size();
    return image_.size();
}

void AssetImage::paintEvent(QPaintEvent*)
{
    const QSizeF natural = naturalSize();
    if (natural.isEmpty())
        return; // a missing asset leaves its box empty
    QSizeF drawn = natural.scaled(size(), fit_ == Fit::Cover ? Qt::KeepAspectRatioByExpanding
                                                             : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), drawn);
    target.moveCenter(QRectF(rect()).center());

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(rect());
    if (svg_)
        svg_->render(&painter, target);
    else
        painter.drawImage(target, image_);
}
