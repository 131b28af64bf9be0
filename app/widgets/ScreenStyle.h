#pragma once

#include <QFrame>
#include <QIcon>
#include <QLabel>

#include <initializer_list>

// Colours, strong text and notice boxes of the flow screens (titles and body
// texts: ScreenText).
namespace ScreenStyle {

inline constexpr auto blue = "#1D4F91";
inline constexpr auto accent = "#C41D73";
inline constexpr auto errorRed = "#E4002B";

QLabel* strong(const QString& text);

// Lays a notice out in the box: the icon at the top left, the texts stacked
// beside it. The box's background comes from the style, by its object name.
void fillNotice(QFrame* box, const QString& objectName, const QString& style, const QIcon& icon, int iconSize,
                std::initializer_list<QWidget*> texts);

} // namespace ScreenStyle
