#pragma once

#include <QImage>
#include <QWidget>

#include <memory>

class QSvgRenderer;

// A picture from the assets (PNG or SVG) drawn centred in the widget's box,
// either covering the box (cropped) or contained in it.
class AssetImage : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Cover, Contain };

    AssetImage(const QString& path, Fit fit, QWidget* parent = nullptr);
    ~AssetImage() override;

    bool isLoaded() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSizeF naturalSize() const;

    Fit fit_;
    QImage image_;
    std::unique_ptr<QSvgRenderer> svg_;
};
