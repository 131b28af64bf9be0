/*
 * Makes the two label kinds at the top of the flow screens, both wrapping: a large bold blue title
 * named "screenTitle" and grey body text.
 */
#include "widgets/ScreenText.h"

#include "widgets/WrappedLabel.h"

namespace ScreenText {

QLabel* title(const QString& text)
{
    auto* label = new WrappedLabel(text);
    label->setObjectName(QStringLiteral("screenTitle"));
    label->setStyleSheet(QStringLiteral("color: #1D4F91; font-size: 22px; font-weight: bold;"));
    return label;
}

QLabel* body(const QString& text)
{
    auto* label = new WrappedLabel(text);
    label->setStyleSheet(QStringLiteral("color: #424242; font-size: 14px;"));
    return label;
}

} // namespace ScreenText
