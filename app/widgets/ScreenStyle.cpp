/*
 * Builds the styled pieces of the flow screens: bold wrapping plain-text labels, and notice boxes
 * that set an icon beside a column of given widgets inside a frame styled through its object name.
 */
#include "widgets/ScreenStyle.h"
#include "widgets/WrappedLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ScreenStyle {

namespace {

QLabel* label(const QString& text, const QString& style)
{
    auto* label = new WrappedLabel(text);
    // Plain text, so a passed string is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

} // namespace

QLabel* strong(const QString& text)
{
    return label(text, QStringLiteral("color: #212121; font-size: 14px; font-weight: bold;"));
}

void fillNotice(QFrame* box, const QString& objectName, const QString& style, const QIcon& icon, int iconSize,
                std::initializer_list<QWidget*> texts)
{
    box->setObjectName(objectName);
    // Scoping the style to the object name keeps it on the box and off the labels inside; e.g.
    // "installationError" gives "#installationError { ... }".
    box->setStyleSheet(QLatin1Char('#') + objectName + QStringLiteral(" { ") + style + QStringLiteral(" }"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 8, 12, 8);
    auto* picture = new QLabel;
    picture->setPixmap(icon.pixmap(iconSize, iconSize));
    // Top alignment keeps the icon beside the first line when the texts wrap to several lines.
    layout->addWidget(picture, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    for (QWidget* text : texts)
        column->addWidget(text);
    // The column takes the remaining width, so the texts wrap within it.
    layout->addLayout(column, 1);
}

} // namespace ScreenStyle
