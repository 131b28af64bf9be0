/*
 * Builds the final screen from the issued certificate's PEM text. readCertificate parses the text
 * with QSslCertificate into a serial number and two validity texts shifted to UTC-3, and the
 * constructor shows them in a card with two help-centre links. When the certificate was saved but
 * not installed, the screen also shows the path to the PKCS#12 file and the cause. onFirstFrame
 * enables finishing in the footer, and onNextClick ends the process through an exit function kept
 * in a function-local static, which setExit replaces.
 */
#include "pages/CertificateInstalledScreen.h"

#include "extensions/HelpCenter.h"
#include "notifiers/MainPageNotifier.h"
#include "utils/LogUtils.h"
#include "widgets/CardIssuedCertificateInfoWidget.h"
#include "widgets/FocusRing.h"
#include "widgets/ScreenStyle.h"
#include "widgets/ScreenText.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSslCertificate>
#include <QVBoxLayout>

namespace {

// The function-local static exists from its first use, so setExit can replace it at any time; by
// default it quits the Qt event loop with the given code.
std::function<void(int)>& exitFunction()
{
    static std::function<void(int)> exit = [](int code) { QCoreApplication::exit(code); };
    return exit;
}

// Brasília time, fixed at UTC-3 as the certificate card shows it.
QString localText(const QDateTime& utc)
{
    // Shifts by a fixed 10800 seconds (three hours) with no daylight rule, so 01:30 UTC becomes
    // 22:30 of the day before.
    const QDateTime shifted = utc.toUTC().addSecs(-10800);
    const QDate date = shifted.date();
    // Day and month always take two digits; the year is padded with zeros to at least three.
    return date.toString(QStringLiteral("dd-MM-")) + QString::number(date.year()).rightJustified(3, QLatin1Char('0'))
        + shifted.toString(QStringLiteral(" HH:mm"));
}

QPushButton* linkButton(const QString& text)
{
    // Flat, underlined and blue, the button reads as a link but still takes keyboard focus and
    // shows the focus ring.
    auto* button = new FocusRinged<QPushButton>(FocusRing::On::Light, text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-size: 14px; font-weight: bold; border: none;"
                                         " padding: 4px 6px; text-decoration: underline; }")
                              .arg(QLatin1String(ScreenStyle::blue)));
    return button;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets)
{
    auto* layout = new QHBoxLayout;
    layout->setSpacing(6);
    for (QWidget* widget : widgets) {
        // A sentence and its link stay on one line.
        if (auto* label = qobject_cast<QLabel*>(widget))
            label->setWordWrap(false);
        layout->addWidget(widget);
    }
    // The trailing stretch keeps the sentence and its link packed to the left.
    layout->addStretch(1);
    return layout;
}

} // namespace

CertificateInstalledScreen::CertificateInfo CertificateInstalledScreen::readCertificate(const QString& certificatePem)
{
    QString pem = certificatePem;
    // Puts each marker on a line of its own, so PEM text whose markers run into the base64 body,
    // as when it arrives on one line, still parses.
    for (const QString& marker : {QStringLiteral("-----BEGIN CERTIFICATE-----"), QStringLiteral("-----END CERTIFICATE-----")})
        pem.replace(marker, QLatin1Char('\n') + marker + QLatin1Char('\n'));
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(pem.toUtf8(), QSsl::Pem);
    // No certificate, or a null one, gives a CertificateInfo with all three texts empty, which the
    // constructor treats as unreadable.
    if (certificates.isEmpty() || certificates.first().isNull())
        return {};
    // Only the first certificate in the text is read; any after it are ignored.
    const QSslCertificate& certificate = certificates.first();
    // The serial comes as colon-separated hex: 01:0a:ff loses its colons to become 010aff, and the
    // loop below strips the leading zero to give 10aff, keeping one 0 when every digit is zero.
    QString serial = QString::fromLatin1(certificate.serialNumber()).remove(QLatin1Char(':')).toLower();
    while (serial.size() > 1 && serial.startsWith(QLatin1Char('0')))
        serial.remove(0, 1);
    return {serial, localText(certificate.effectiveDate()), localText(certificate.expiryDate())};
}

void CertificateInstalledScreen::setExit(std::function<void(int)> exit)
{
    exitFunction() = std::move(exit);
}

CertificateInstalledScreen::CertificateInstalledScreen(const ScreenKey& key, const QString& certificatePem,
                                                       const QString& holderName,
                                                       const std::optional<NotInstalled>& notInstalled,
                                                       QWidget* parent)
    : CallbackState(key, parent)
{
    const CertificateInfo info = readCertificate(certificatePem);
    // An unreadable certificate is logged with its whole PEM text, and the screen is still built,
    // with an empty serial and empty dates in the card.
    if (info.serialNumber.isEmpty())
        LogUtils::instance().log(QStringLiteral("Certificado emitido ilegível: ") + certificatePem);

    auto* instructions = linkButton(QStringLiteral("Ver Instruções"));
    instructions->setObjectName(QStringLiteral("instructionsLink"));
    connect(instructions, &QPushButton::clicked, this,
            [] { openHelpCenterPage(HelpCenterPage::anotherComputer); });
    auto* usage = linkButton(QStringLiteral("aqui"));
    usage->setObjectName(QStringLiteral("usageLink"));
    connect(usage, &QPushButton::clicked, this, [] { openHelpCenterPage(HelpCenterPage::usage); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 8);
    layout->setSpacing(14);
    layout->addWidget(ScreenText::title(QStringLiteral("Instalação de certificado digital Talvor Varentis")));
    // Without notInstalled the screen reports a successful installation; with it, the screen gives
    // the saved file's path in native separators, plus the cause when one was given.
    if (!notInstalled) {
        layout->addWidget(
            ScreenText::body(QStringLiteral("Seu certificado digital Talvor Varentis foi instalado com sucesso")));
    } else {
        QLabel* saved = ScreenText::body(
            QStringLiteral("Seu certificado digital Talvor Varentis foi emitido e salvo em %1, protegido pela senha de "
                           "reinstalação, mas não pôde ser instalado nos programas deste computador.")
                .arg(QDir::toNativeSeparators(notInstalled->pkcs12Path)));
        saved->setObjectName(QStringLiteral("notInstalled"));
        layout->addWidget(saved);
        if (!notInstalled->cause.isEmpty()) {
            QLabel* cause = ScreenText::body(QStringLiteral("Motivo: ") + notInstalled->cause);
            cause->setObjectName(QStringLiteral("notInstalledCause"));
            layout->addWidget(cause);
        }
    }
    layout->addWidget(
        new CardIssuedCertificateInfoWidget(holderName, info.serialNumber, info.validFrom, info.validUntil));
    layout->addLayout(
        row({ScreenText::body(QStringLiteral("Precisa instalar este certificado em outro computador?")),
             instructions}));
    layout->addWidget(ScreenText::body(QStringLiteral("Sabe como usar o seu certificado digital?")));
    layout->addLayout(row({ScreenText::body(QStringLiteral("Tire suas dúvidas")), usage}));
    layout->addStretch(1);
}

void CertificateInstalledScreen::onFirstFrame()
{
    // On this last screen the footer offers finishing instead of going on.
    pageNotifier().setValues(std::nullopt, std::nullopt, {.enableFinish = true});
}

void CertificateInstalledScreen::onNextClick()
{
    qDebug().noquote() << QStringLiteral("> onNextClick - finalizando a aplicação");
    // Calls whichever function setExit installed last, or the default one, with exit code 0.
    exitFunction()(0);
}

// Going back does nothing here, since the certificate has already been issued.
void CertificateInstalledScreen::onPrevClick()
{
}
