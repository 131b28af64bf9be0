#pragma once

#include <QColor>
#include <QIcon>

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

} // namespace AppIcons
