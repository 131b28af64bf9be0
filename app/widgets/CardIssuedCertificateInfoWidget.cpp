/*
 * Builds a card with a green check icon on the left and a two-column grid of bold labels and their
 * values beside it. value() reads a shown value back by looking up the value label whose object
 * name equals its row label, so it works only after the constructor has named each value label.
 */
#include "widgets/CardIssuedCertificateInfoWidget.h"

#include "widgets/StatusIcons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

CardIssuedCertificateInfoWidget::CardIssuedCertificateInfoWidget(const QString& holder, const QString& serialNumber,
                                                                 const QString& validFrom, const QString& validUntil,
                                                                 QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("issuedCertificateCard"));
    // The selector matches only the object name set above, so the background and border go on the
    // card and not on the labels inside it.
    setStyleSheet(QStringLiteral("#issuedCertificateCard { background: #F5F9F5; border: 1px solid #C8E6C9;"
                                 " border-radius: 6px; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(16);
    auto* icon = new QLabel;
    icon->setPixmap(StatusIcons::checkCircle(QColor(0x2E, 0x7D, 0x32)).pixmap(40, 40));
    layout->addWidget(icon, 0, Qt::AlignVCenter);

    auto* table = new QGridLayout;
    table->setHorizontalSpacing(16);
    table->setVerticalSpacing(6);
    // Each pair is a row label and its value; the array order is the row order, from top to
    // bottom.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Titular:"), holder},
        {QStringLiteral("N° de série:"), serialNumber},
        {QStringLiteral("Válido de:"), validFrom},
        {QStringLiteral("Válido até:"), validUntil},
    };
    int row = 0;
    for (const auto& [label, value] : rows) {
        auto* name = new QLabel(label);
        name->setStyleSheet(QStringLiteral("color: #212121; font-size: 14px; font-weight: bold;"));
        auto* text = new QLabel(value);
        // Plain text, so a value that holds markup characters is shown as written.
        text->setTextFormat(Qt::PlainText);
        // The row label doubles as the object name that value() searches for; e.g.
        // value("Titular:") finds the label holding the holder.
        text->setObjectName(label);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setStyleSheet(QStringLiteral("color: #424242; font-size: 14px;"));
        table->addWidget(name, row, 0);
        table->addWidget(text, row, 1);
        ++row;
    }
    // Only the value column takes spare width, so the labels keep their natural width.
    table->setColumnStretch(1, 1);
    layout->addLayout(table, 1);
}

QString CardIssuedCertificateInfoWidget::value(const QString& label) const
{
    const auto* text = findChild<QLabel*>(label);
    // An unknown label gives an empty QString.
    return text ? text->text() : QString();
}
