/*
 * Shown when installing the certificate failed: the cause in an error box, a retry button, and
 * three links to manual instructions, the help centre and a support chat. It keeps the password,
 * terms content and order it was given. Retrying, from its own button or from the footer's Next,
 * therefore restarts the issuance with the same inputs. Back closes the page.
 */
#include "pages/CertificateInstallFailedScreen.h"

#include "extensions/HelpCenter.h"
#include "notifiers/MainPageNotifier.h"
#include "utils/DeploymentSettings.h"
#include "widgets/ContainerInstallationError.h"
#include "widgets/FocusRing.h"
#include "widgets/ScreenStyle.h"
#include "widgets/ScreenText.h"
#include "widgets/StatusIcons.h"

#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Each button gets the focus ring that suits its background, a pointing cursor and its own style
// sheet.
QPushButton* button(const QString& objectName, const QString& text, const QString& style, FocusRing::On background)
{
    auto* button = new FocusRinged<QPushButton>(background, text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    return button;
}

} // namespace

CertificateInstallFailedScreen::CertificateInstallFailedScreen(const ScreenKey& key, QString password,
                                                               QString tutContent, OrderInformation order,
                                                               const QString& cause, QWidget* parent)
    : IssuingState(key, parent)
    , password_(std::move(password))
    , tutContent_(std::move(tutContent))
    , order_(std::move(order))
{
    // Both styles use the same blue. %1 appears twice in the outlined style, and arg fills every
    // occurrence.
    const QString filled = QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 4px;"
                                          " font-size: 14px; padding: 8px 16px; }")
                               .arg(QLatin1String(ScreenStyle::blue));
    const QString outlined = QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %1;"
                                            " border-radius: 4px; font-size: 14px; padding: 8px 16px; }")
                                 .arg(QLatin1String(ScreenStyle::blue));
    retry_ = button(QStringLiteral("retryButton"), QStringLiteral("Tentar novamente"), filled, FocusRing::On::Filled);
    retry_->setIcon(StatusIcons::refresh(Qt::white));
    auto* manual = button(QStringLiteral("manualButton"), QStringLiteral("Ver as instruções para instalar manualmente"),
                          outlined, FocusRing::On::Light);
    auto* help = button(QStringLiteral("helpCentreButton"), QStringLiteral("Central de ajuda"), outlined,
                        FocusRing::On::Light);
    auto* chat = button(QStringLiteral("chatButton"), QStringLiteral("Whatsapp"), outlined, FocusRing::On::Light);

    connect(retry_, &QPushButton::clicked, this, &CertificateInstallFailedScreen::onNextClick);
    connect(manual, &QPushButton::clicked, this, [] { openHelpCenterPage(HelpCenterPage::manualInstallation); });
    connect(help, &QPushButton::clicked, this, [] { openHelpCenterHome(); });
    connect(chat, &QPushButton::clicked, this,
            [] { openUrlIfPossible(DeploymentSettings::current().supportChatLink); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 8);
    layout->setSpacing(12);
    layout->addWidget(ScreenText::title(QStringLiteral("Instalação de certificado digital Talvor Varentis")));
    layout->addWidget(new ContainerInstallationError(cause));
    // Added in this order, each aligned left; the stretch after them keeps them at the top.
    for (QPushButton* each : {retry_, manual, help, chat})
        layout->addWidget(each, 0, Qt::AlignLeft);
    layout->addStretch(1);
}

void CertificateInstallFailedScreen::onFirstFrame()
{
    // The designated initializers leave enableFinish hidden and the logo shown. The footer's Next
    // reads "Instalar" with the refresh icon, and the overlay is hidden because setValues clears
    // it.
    pageNotifier().setValues(true, true, {.nextIcon = StatusIcons::refresh(Qt::white), .nextLabel = QStringLiteral("Instalar")});
}

void CertificateInstallFailedScreen::onNextClick()
{
    // When the platform gives no downloads folder, the path is empty, and startIssuance receives
    // nullopt instead of an empty path.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    startIssuance(password_, tutContent_, order_,
                  downloads.isEmpty() ? std::nullopt : std::optional<QString>(downloads));
}

void CertificateInstallFailedScreen::onPrevClick()
{
    closePage();
}
