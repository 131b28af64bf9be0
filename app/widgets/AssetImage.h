#pragma once

#include <QFuture>
#include <QImage>
#include <QWidget>

#include <memory>

class QSvgRenderer;
template <typename T>
class QFutureWatcher;

// A picture from the assets (PNG or SVG) drawn centred in the widget's box,
// either covering the box (cropped) or contained in it. A raster picture is
// made at the size it is drawn in the screen's pixels, from the file or, for a
// screen of higher density, from its double-size edition "name@2x.png" beside
// it; away from the UI thread, from the moment the widget is shown with its
// size. Every widget drawing it at that size shares the one picture; one
// that is still being decoded is drawn when it is ready, so no paint waits.
class AssetImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Cover, Contain };

    AssetImage(const QString& path, Fit fit, QWidget* parent = nullptr);
    ~AssetImage() override;

    // Whether the file holds a picture this widget can draw; waits for the
    // decoding.
    bool isLoaded() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The raster picture for the box in the screen's pixels, once decoded.
    QFuture<QImage> rasterFor(const QSize& box) const;
    // Starts decoding the raster picture for the widget's box.
    void prepareRaster() const;

    QString path_;
    Fit fit_;
    std::unique_ptr<QSvgRenderer> svg_;
    // Repaints when the picture being drawn is decoded.
    QFutureWatcher<QImage>* decoding_ = nullptr;
};
