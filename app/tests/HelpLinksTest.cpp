/*
 * Checks that each help button on the install-failed and installed screens shows its text and
 * opens exactly one link, its own. The screens are pushed above the first page of a FrameWindow so
 * that they sit in a window. UrlCatcher records each URL that a click would have opened.
 */
#include "pages/CertificateInstallFailedScreen.h"
#include "pages/CertificateInstalledScreen.h"
#include "support/FrameTestSupport.h"
#include "support/OfflineDeployment.h"
#include "support/UrlCatcher.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(HelpLinksTest, FailureAndSuccessScreensOpenTheirHelpPages)
{
    QTemporaryDir folder;
    // Only the chat link is given here; the links below show the help host as ajuda.example.test.
    loadOfflineDeployment(folder.path(),
                          {{QStringLiteral("help/supportChatLink"), QStringLiteral("https://chat.example.test/send?phone=5511")}});
    UrlCatcher catcher;
    FrameWindow window;
    // Pushes the screen on a page of its own above the first screen and returns it for the table.
    const auto push = [&](CallbackState* screen, const ScreenKey& key) {
        window.firstScreen->pushPage(new DefaultPage(screen, key));
        return screen;
    };
    const ScreenKey failedKey = ScreenKey::create();
    // Each screen gets its own key, so each page's footer reaches the right screen.
    CallbackState* failed =
        push(new CertificateInstallFailedScreen(failedKey, QStringLiteral("abcd1234"), QString(), {}), failedKey);
    const ScreenKey installedKey = ScreenKey::create();
    CallbackState* installed =
        push(new CertificateInstalledScreen(installedKey, QString(), QStringLiteral("MARIA")), installedKey);

    struct Case {
        CallbackState* screen;
        const char* button;
        QString text;
        QString opens;
    };
    const Case cases[] = {
        {failed, "manualButton", QStringLiteral("Ver as instruções para instalar manualmente"),
         QStringLiteral("https://ajuda.example.test/hc/pt-br/articles/"
                        "1000000000003-Como-instalar-meu-certificado-A1-manualmente")},
        {failed, "helpCentreButton", QStringLiteral("Central de ajuda"), QStringLiteral("https://ajuda.example.test/hc/pt-br/")},
        {failed, "chatButton", QStringLiteral("Whatsapp"), QStringLiteral("https://chat.example.test/send?phone=5511")},
        {installed, "instructionsLink", QStringLiteral("Ver Instruções"),
         QStringLiteral("https://ajuda.example.test/hc/pt-br/articles/"
                        "1000000000001-Posso-instalar-meu-certificado-A1-em-mais-de-um-computador-")},
        {installed, "usageLink", QStringLiteral("aqui"),
         QStringLiteral("https://ajuda.example.test/hc/pt-br/sections/1000000000002-Utilizacao")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = c.screen->findChild<QPushButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), c.text);
        // Cleared for each case, so each click has to open exactly one URL of its own.
        catcher.opened.clear();
        button->click();
        ASSERT_EQ(catcher.opened.size(), 1);
        EXPECT_EQ(catcher.opened.first().toString(), c.opens);
    }
}
