/*
 * Each function hands AppIcons::make a drawing routine, which it calls with the requested colour.
 * The error, info and check icons paint a filled disc through disc() and then draw their mark over
 * it in a thicker white stroke. The download and refresh icons draw outlines only, in the given
 * colour.
 */
#include "widgets/StatusIcons.h"

#include "widgets/AppIcons.h"

#include <QPainter>

namespace StatusIcons {

namespace {

// A filled circle with a mark cut out of it, drawn by the caller in white.
void disc(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // With radius 10 about (12, 12), the disc spans 2 to 22 on both axes.
    p.drawEllipse(QPointF(12, 12), 10, 10);
}

} // namespace

QIcon error(const QColor& color)
{
    return AppIcons::make(
        [](QPainter& p, const QColor& c) {
            disc(p, c);
            p.setPen(AppIcons::stroke(Qt::white, 2.4));
            p.drawLine(QPointF(12, 6.5), QPointF(12, 13));
            p.drawPoint(QPointF(12, 17));
        },
        color);
}

QIcon info(const QColor& color)
{
    return AppIcons::make(
        [](QPainter& p, const QColor& c) {
            disc(p, c);
            p.setPen(AppIcons::stroke(Qt::white, 2.4));
            p.drawPoint(QPointF(12, 7));
            p.drawLine(QPointF(12, 11), QPointF(12, 17.5));
        },
        color);
}

QIcon download(const QColor& color)
{
    return AppIcons::make(
        [](QPainter& p, const QColor& c) {
            p.setPen(AppIcons::stroke(c));
            p.drawLine(QPointF(12, 3), QPointF(12, 15));
            p.drawPolyline(QPolygonF({QPointF(7, 10), QPointF(12, 15), QPointF(17, 10)}));
            p.drawPolyline(QPolygonF({QPointF(4, 16), QPointF(4, 20), QPointF(20, 20), QPointF(20, 16)}));
        },
        color);
}

QIcon refresh(const QColor& color)
{
    return AppIcons::make(
        [](QPainter& p, const QColor& c) {
            p.setPen(AppIcons::stroke(c));
            p.setBrush(Qt::NoBrush);
            // Qt measures arcs in sixteenths of a degree. Starting at 60° and sweeping 300°
            // counter-clockwise ends at 0°, which leaves a 60° gap at the upper right where the
            // arrowhead polyline sits.
            p.drawArc(QRectF(4.5, 4.5, 15, 15), 60 * 16, 300 * 16);
            p.drawPolyline(QPolygonF({QPointF(14, 3.5), QPointF(18.5, 5.5), QPointF(17, 10)}));
        },
        color);
}

QIcon checkCircle(const QColor& color)
{
    return AppIcons::make(
        [](QPainter& p, const QColor& c) {
            disc(p, c);
            p.setPen(AppIcons::stroke(Qt::white, 2.4));
            p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
        },
        color);
}

} // namespace StatusIcons
