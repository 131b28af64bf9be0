#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class QSvgRenderer;

// A picture from the assets (PNG or SVG) drawn centred in the widget's box,
// either covering the box (cropped) or contained in it. A raster picture is
// decoded once for the whole process, away from the UI thread, from the
// moment the first widget showing it is made; what is kept is the picture at
// the size it is drawn, which every widget drawing it at that size shares.
class AssetImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Cover, Contain };

    AssetImage(const QString& path, Fit fit, QWidget* parent = nullptr);
    ~AssetImage() override;

    // Whether the file holds a picture this widget can draw.
    bool isLoaded() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage rasterFor(const QSize& box, qreal devicePixelRatio) const;

    QString path_;
    Fit fit_;
    std::unique_ptr<QSvgRenderer> svg_;
};
