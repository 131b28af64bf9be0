#include "widgets/ScreenText.h"

namespace ScreenText {

QLabel* title(const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("screenTitle"));
    label->setStyleSheet(QStringLiteral("color: #1D4F91; font-size: 22px; font-weight: bold;"));
    label->setWordWrap(true);
    return label;
}

QLabel* body(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: #424242; font-size: 14px;"));
    label->setWordWrap(true);
    return label;
}

} // namespace ScreenText
