#pragma once

#include <QColor>
#include <QIcon>
#include <QPen>

#include <functional>

class QPainter;

// Small line icons of the frame, drawn in code so they scale with the screen.
// Each icon carries a grey variant for the disabled state.
namespace AppIcons {

constexpr int size = 18;

QIcon forwardArrow(const QColor& color);
QIcon backArrow(const QColor& color);
QIcon close(const QColor& color);
QIcon help(const QColor& color);
QIcon gear(const QColor& color);
QIcon eye(const QColor& color);
QIcon eyeOff(const QColor& color);
QIcon warning(const QColor& color);
QIcon save(const QColor& color);

// For icons drawn elsewhere in the same style: a drawing on a 24-unit grid
// becomes an icon with its grey disabled variant.
using Drawing = std::function<void(QPainter&, const QColor&)>;
QIcon make(const Drawing& draw, const QColor& color);
QPen stroke(const QColor& color, qreal width = 2.2);

} // namespace AppIcons
