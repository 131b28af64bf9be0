/*
 * Each icon is a QIcon whose engine holds a drawing function and a colour. When Qt asks for a
 * pixmap, scaledPixmap works out the size in device pixels. It draws once through paint, which
 * maps the 24-unit grid onto the box and swaps in grey for the disabled mode, and keeps the result
 * in a per-engine cache keyed by that size and mode. The named icons are drawings made from the
 * round-capped stroke pen, with filled paths where a shape needs it.
 */
#include "widgets/AppIcons.h"

#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>
#include <functional>

namespace AppIcons {

namespace {

// Every Disabled variant uses this grey, whatever colour the icon was made with.
const QColor disabledGrey(0x9E, 0x9E, 0x9E);

// Draws the icon when a size is asked for, in that size only: a page shows
// few of the variants (size, scale, enabled or not) an icon may have.
class DrawnIcon : public QIconEngine {
public:
    DrawnIcon(Drawing draw, const QColor& color)
        : draw_(std::move(draw))
        , color_(color)
    {
    }

    // The painter is saved and restored so the translation and scaling never leak to the caller.
    // The state is ignored, so On and Off look the same. For a 36×36 rect the scale is 1.5, and
    // grid point (12,12) lands 18 pixels in from the rect's corner.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(rect.topLeft());
        // Drawings use a 24-unit grid.
        painter->scale(rect.width() / 24.0, rect.height() / 24.0);
        // Active and Selected are drawn in the icon's own colour, like Normal.
        draw_(*painter, mode == QIcon::Disabled ? disabledGrey : color_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // An 18×18 request at scale 2 becomes 36×36 pixels with key "36x36n". Normal, Active and
        // Selected share the 'n' entry because paint draws them alike.
        const QSize pixels = (QSizeF(size) * scale).toSize();
        const QString key = QString::number(pixels.width()) + QLatin1Char('x') + QString::number(pixels.height())
            + QLatin1Char(mode == QIcon::Disabled ? 'd' : 'n');
        QPixmap& drawn = drawn_[key];
        // An empty size is never drawn, and its null pixmap comes back.
        if (drawn.isNull() && !pixels.isEmpty()) {
            drawn = QPixmap(pixels);
            drawn.fill(Qt::transparent);
            QPainter painter(&drawn);
            paint(&painter, QRect(QPoint(0, 0), pixels), mode, state);
        }
        QPixmap result = drawn;
        // The ratio lets an 18-point box show all 36 pixels.
        result.setDevicePixelRatio(scale);
        return result;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // The clone starts with an empty cache and draws again when asked.
    QIconEngine* clone() const override { return new DrawnIcon(draw_, color_); }

private:
    Drawing draw_;
    QColor color_;
    QHash<QString, QPixmap> drawn_;
};

void arrow(QPainter& p, const QColor& c, bool forward)
{
    // Translating by 24 and mirroring maps x to 24 − x, so the back arrow's tip lands at x = 5
    // instead of 19.
    if (!forward) {
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    p.setPen(stroke(c));
    p.drawLine(QPointF(4, 12), QPointF(19, 12));
    // The chevron's tip meets the end of the shaft at (19,12).
    p.drawPolyline(QPolygonF({QPointF(12.5, 5.5), QPointF(19, 12), QPointF(12.5, 18.5)}));
}

} // namespace

QIcon make(const Drawing& draw, const QColor& color)
{
    return QIcon(new DrawnIcon(draw, color));
}

QPen stroke(const QColor& color, qreal width)
{
    // At the default width of 2.2 units, an icon of 18 pixels gets a line about 1.65 pixels wide
    // (2.2 × 18 / 24).
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QIcon forwardArrow(const QColor& color)
{
    return make([](QPainter& p, const QColor& c) { arrow(p, c, true); }, color);
}

QIcon backArrow(const QColor& color)
{
    return make([](QPainter& p, const QColor& c) { arrow(p, c, false); }, color);
}

QIcon close(const QColor& color)
{
    return make(
        [](QPainter& p, const QColor& c) {
            p.setPen(stroke(c));
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
        },
        color);
}

QIcon help(const QColor& color)
{
    return make(
        [](QPainter& p, const QColor& c) {
            p.setPen(stroke(c, 2));
            p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
            QPainterPath hook;
            hook.moveTo(9, 9.5);
            hook.cubicTo(9, 6.5, 15, 6.5, 15, 9.5);
            hook.cubicTo(15, 11.5, 12, 11.5, 12, 14);
            // Without the brush cleared, the open hook would be filled as a closed shape.
            p.setBrush(Qt::NoBrush);
            p.drawPath(hook);
            // The dot is filled only, with no outline to widen it.
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QPointF(12, 17.2), 1.3, 1.3);
        },
        color);
}

QIcon gear(const QColor& color)
{
    return make(
        [](QPainter& p, const QColor& c) {
            QPainterPath body;
            const int teeth = 8;
            // Eight teeth, one every 45°. Each is 4.4 units wide and runs from 11 to 5 units off
            // the centre.
            for (int i = 0; i < teeth; ++i) {
                const double angle = i * 2 * M_PI / teeth;
                QTransform t;
                t.translate(12, 12);
                t.rotateRadians(angle);
                QPainterPath tooth;
                tooth.addRoundedRect(QRectF(-2.2, -11, 4.4, 6), 1, 1);
                body = body.united(t.map(tooth));
            }
            QPainterPath ring;
            ring.addEllipse(QPointF(12, 12), 7.5, 7.5);
            // The ring's radius of 7.5 reaches 2.5 units into each tooth, so the union is one
            // outline.
            body = body.united(ring);
            QPainterPath hole;
            hole.addEllipse(QPointF(12, 12), 3.2, 3.2);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // The shape is filled with no pen, and the hole of radius 3.2 is cut out of it.
            p.drawPath(body.subtracted(hole));
        },
        color);
}

namespace {

void eyeShape(QPainter& p, const QColor& c)
{
    p.setPen(stroke(c, 2));
    p.setBrush(Qt::NoBrush);
    QPainterPath lid;
    lid.moveTo(2, 12);
    // The two curves join at the corners (2,12) and (22,12) to close the lid.
    lid.cubicTo(6, 5, 18, 5, 22, 12);
    lid.cubicTo(18, 19, 6, 19, 2, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 3.2, 3.2);
}

} // namespace

QIcon eye(const QColor& color)
{
    return make(eyeShape, color);
}

QIcon eyeOff(const QColor& color)
{
    return make(
        [](QPainter& p, const QColor& c) {
            eyeShape(p, c);
            // The slash keeps the width-2 pen that eyeShape set.
            p.drawLine(QPointF(4, 3), QPointF(20, 21));
        },
        color);
}

QIcon warning(const QColor& color)
{
    return make(
        [](QPainter& p, const QColor& c) {
            p.setPen(stroke(c, 2));
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(QPolygonF({QPointF(12, 3), QPointF(22, 20.5), QPointF(2, 20.5)}));
            p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(QPointF(12, 17.2), 1.2, 1.2);
        },
        color);
}

QIcon save(const QColor& color)
{
    return make(
        [](QPainter& p, const QColor& c) {
            p.setPen(stroke(c, 2));
            p.setBrush(Qt::NoBrush);
            // The outline's top right corner is cut off between (17,4) and (20,7).
            p.drawPolygon(QPolygonF({QPointF(4, 4), QPointF(17, 4), QPointF(20, 7), QPointF(20, 20), QPointF(4, 20)}));
            p.drawRect(QRectF(8, 4, 7, 5));
            // One rect hangs from the top edge and the other stands on the bottom edge.
            p.drawRect(QRectF(7.5, 13, 9, 7));
        },
        color);
}

} // namespace AppIcons
