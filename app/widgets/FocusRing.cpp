#include "widgets/FocusRing.h"

#include <QPainter>
#include <QWidget>

namespace FocusRing {

void paint(QWidget& button, On background)
{
    // Inside a filled button a band of its colour stays outside the ring, so
    // the ring stands out from the fill on both sides.
    const bool filled = background == On::Filled;
    const qreal inset = filled ? 3 : 1;
    const qreal width = 2;
    QPainter painter(&button);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(filled ? QColor(Qt::white) : QColor(0x1D, 0x4F, 0x91), width));
    painter.setBrush(Qt::NoBrush);
    const qreal edge = inset + width / 2;
    painter.drawRoundedRect(QRectF(button.rect()).adjusted(edge, edge, -edge, -edge), 3, 3);
}

} // namespace FocusRing
