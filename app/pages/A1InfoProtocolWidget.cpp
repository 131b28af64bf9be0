/*
 * Shows the looked-up order before issuance: a greeting with the holder's name and a card with the
 * product, protocol number and how the documents were validated. Every field is read through
 * dataField, so an order without data still builds and shows "null" in each place. Next pushes a
 * TutWidget page with the same order; Back closes this page.
 */
#include "pages/A1InfoProtocolWidget.h"

#include "notifiers/MainPageNotifier.h"
#include "pages/DefaultPage.h"
#include "pages/TutWidget.h"
#include "widgets/ScreenText.h"
#include "widgets/WrappedLabel.h"

#include <QFrame>
#include <QLabel>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace {

// Absent fields read "null", as the backend's own texts do.
QString orNull(const std::optional<QString>& text)
{
    return text.value_or(QStringLiteral("null"));
}

std::optional<QString> dataField(const OrderInformation& order,
                                 std::optional<QString> OrderInformationData::*field)
{
    // A member pointer picks the field, so one helper serves every text. With no data object,
    // every field gives nullopt.
    return order.data ? (*order.data).*field : std::nullopt;
}

// A UTF-8 text that was read as ISO-8859-1 comes back to its accented form.
// Nothing for any other text: one with a letter beyond ISO-8859-1, or whose
// letters taken as bytes are not UTF-8, was read right already.
std::optional<QString> reReadAsUtf8(const QString& text)
{
    // Each character below U+0100 becomes one byte. For example, "VideoconferÃªncia" gives the
    // bytes C3 AA for "Ãª", which decode as UTF-8 to "Videoconferência".
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return std::nullopt;
        bytes.append(static_cast<char>(c.unicode()));
    }
    // Stateless keeps no partial sequence between calls, and any invalid sequence sets hasError.
    // So a lone "ê", the single byte EA, is left as it was.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace

A1InfoProtocolWidget::A1InfoProtocolWidget(const ScreenKey& key, OrderInformation order, QWidget* parent)
    : CallbackState(key, parent)
    , order_(std::move(order))
{
    // With no client name, the greeting reads "Oi null".
    auto* greeting = ScreenText::body(QStringLiteral("Oi ") + orNull(dataField(order_, &OrderInformationData::clientName)));
    greeting->setObjectName(QStringLiteral("greeting"));

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("orderCard"));
    card->setStyleSheet(QStringLiteral("#orderCard { background: #EEEEEE; border-radius: 8px; }"));
    auto* product = new WrappedLabel(getDados(order_));
    product->setObjectName(QStringLiteral("productLine"));
    product->setStyleSheet(QStringLiteral("color: #212121; font-size: 15px; font-weight: bold;"));
    auto* validated = new WrappedLabel(QStringLiteral("Validado ") + validatedTo());
    validated->setObjectName(QStringLiteral("validatedLine"));
    validated->setStyleSheet(QStringLiteral("color: #424242; font-size: 12px;"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 12, 16, 12);
    cardLayout->setSpacing(6);
    cardLayout->addWidget(product);
    cardLayout->addWidget(validated);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(16);
    column->addWidget(ScreenText::title(QStringLiteral("Instalação de certificado digital Talvor Varentis")));
    column->addWidget(greeting);
    column->addWidget(ScreenText::body(QStringLiteral("Confira os dados do certificado disponível para emissão e instalação.")));
    column->addWidget(card);
    column->addStretch(1);
}

QString A1InfoProtocolWidget::getDados(const OrderInformation& order)
{
    return orNull(dataField(order, &OrderInformationData::productName)) + QStringLiteral(" ")
        + orNull(dataField(order, &OrderInformationData::description)) + QStringLiteral(" - ")
        + QStringLiteral("Protocolo ") + orNull(dataField(order, &OrderInformationData::protocolNumber));
}

QString A1InfoProtocolWidget::validatedTo() const
{
    const QString attendance = dataField(order_, &OrderInformationData::attendanceType).value_or(QString());
    // An absent attendance type gives just "por " before the date; any value other than
    // "Presencial" is shown after "por".
    QString text = attendance == QLatin1String("Presencial") ? QStringLiteral("presencialmente")
                                                             : QStringLiteral("por ") + attendance;
    // Repaired first and lowercased after, so "por VideoconferÃªncia" ends as "por
    // videoconferência".
    text = reReadAsUtf8(text).value_or(text).toLower();
    if (const auto date = dataField(order_, &OrderInformationData::conferenceValidationDate))
        text += QStringLiteral(" em ") + *date;
    return text;
}

void A1InfoProtocolWidget::onFirstFrame()
{
    pageNotifier().setFooterElements(true, true);
}

void A1InfoProtocolWidget::onNextClick()
{
    const ScreenKey key = ScreenKey::create();
    // A fresh key names the new page. The callback handed to pushPage shows the logo again and
    // enables both buttons.
    pushPage(new DefaultPage(new TutWidget(key, order_), key), [this] {
        pageNotifier().setShowLogoIcon(true);
        pageNotifier().setFooterElements(true, true);
    });
}

void A1InfoProtocolWidget::onPrevClick()
{
    closePage();
}
