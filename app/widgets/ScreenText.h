#pragma once

#include <QLabel>

// Text styles shared by the flow screens.
namespace ScreenText {

inline constexpr auto blue = "#1D4F91";
inline constexpr auto accent = "#C41D73";
inline constexpr auto errorRed = "#E4002B";

QLabel* title(const QString& text);
QLabel* paragraph(const QString& text);
QLabel* strong(const QString& text);

} // namespace ScreenText
