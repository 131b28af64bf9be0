#include "widgets/ScreenText.h"

namespace ScreenText {

namespace {

QLabel* label(const QString& text, const QString& style)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

} // namespace

QLabel* title(const QString& text)
{
    return label(text, QStringLiteral("color: %1; font-size: 22px; font-weight: bold;").arg(QLatin1String(blue)));
}

QLabel* paragraph(const QString& text)
{
    return label(text, QStringLiteral("color: #424242; font-size: 14px;"));
}

QLabel* strong(const QString& text)
{
    return label(text, QStringLiteral("color: #212121; font-size: 14px; font-weight: bold;"));
}

} // namespace ScreenText
