/*
 * Checks the footer bar. Each TriState maps to a hidden, a shown but disabled, or a shown and
 * enabled button. The next button takes its label and icon from the shared state. Clicks go
 * through the ScreenKey to whichever screen is registered under it, and to nothing once that
 * screen is gone. The line and the buttons keep their places whatever buttons a screen asks for.
 * The help button opens a link built from the deployment's help host only when that host yields a
 * usable URL.
 */
#include "footer/FooterWidget.h"

#include "support/ChangedDeployment.h"
#include "support/FrameTestSupport.h"
#include "support/UrlCatcher.h"
#include "utils/DeploymentSettings.h"
#include "widgets/AppIcons.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Shown {
    bool visible;
    bool enabled;
};

// Visibility is judged relative to the parent, so the result does not depend on the footer itself
// being shown; the standalone footers here never are.
Shown shown(const QPushButton* button)
{
    return {button->isVisibleTo(button->parentWidget()), button->isEnabled()};
}

} // namespace

TEST(FooterWidgetTest, TriStatesHideShowAndDisableTheirButtons)
{
    // The three nested loops cover all 27 combinations: nullopt hides a button, true shows it
    // enabled, false shows it disabled.
    const TriState states[] = {std::nullopt, true, false};
    MainPageNotifier notifier;
    FooterWidget footer(notifier, ScreenKey::create());
    for (TriState back : states) {
        for (TriState next : states) {
            for (TriState finish : states) {
                SCOPED_TRACE(testing::Message() << "back " << back.value_or(2) << " next " << next.value_or(2)
                                                << " finish " << finish.value_or(2));
                // setValues takes next before back, the reverse of the loops' nesting.
                notifier.setValues(next, back, {.enableFinish = finish});
                const std::pair<TriState, QPushButton*> buttons[] = {
                    {back, footer.backButton()}, {next, footer.nextButton()}, {finish, footer.finishButton()}};
                for (const auto& [state, button] : buttons) {
                    EXPECT_EQ(shown(button).visible, state.has_value()) << button->objectName().toStdString();
                    // A hidden button must also report itself disabled, because value_or(false)
                    // expects false for nullopt.
                    EXPECT_EQ(shown(button).enabled, state.value_or(false)) << button->objectName().toStdString();
                }
                // "Ajuda" is always there.
                EXPECT_TRUE(shown(footer.helpButton()).visible);
                EXPECT_TRUE(shown(footer.helpButton()).enabled);
            }
        }
    }
}

TEST(FooterWidgetTest, NextButtonShowsTheLabelWithTheForwardArrowUnlessAnIconIsGiven)
{
    MainPageNotifier notifier;
    FooterWidget footer(notifier, ScreenKey::create());
    // The label and icon as they are before any setValues call.
    EXPECT_EQ(footer.nextButton()->text(), QStringLiteral("Próximo"));
    EXPECT_FALSE(footer.nextButton()->icon().isNull());

    const QIcon install = AppIcons::close(Qt::white);
    notifier.setValues(true, true, {.nextIcon = install, .nextLabel = QStringLiteral("Instalar")});
    EXPECT_EQ(footer.nextButton()->text(), QStringLiteral("Instalar"));
    // Comparing cache keys checks that the given icon is shown, not the default arrow.
    EXPECT_EQ(footer.nextButton()->icon().cacheKey(), install.cacheKey());
    // The label follows the button's own text direction: label first, icon after.
    EXPECT_EQ(footer.nextButton()->layoutDirection(), Qt::RightToLeft);
}

TEST(FooterWidgetTest, ButtonsCallTheStateOfTheScreenUnderTheKey)
{
    FrameWindow window;
    CountingScreen* screen = window.firstScreen;
    MainPageNotifier& notifier = window.navigator->notifier();
    // Finish is enabled as well, so that its click is counted.
    notifier.setValues(true, true, {.enableFinish = true});
    auto* footer = window.navigator->topPage()->findChild<FooterWidget*>();
    ASSERT_NE(footer, nullptr);

    QTest::mouseClick(footer->nextButton(), Qt::LeftButton);
    QTest::mouseClick(footer->finishButton(), Qt::LeftButton);
    QTest::mouseClick(footer->backButton(), Qt::LeftButton);
    // "Fechar" is the same operation as the next button.
    EXPECT_EQ(screen->nextClicks, 2);
    EXPECT_EQ(screen->prevClicks, 1);

    // Disabled buttons ignore clicks.
    notifier.setValues(false, false, {.enableFinish = false});
    QTest::mouseClick(footer->nextButton(), Qt::LeftButton);
    QTest::mouseClick(footer->finishButton(), Qt::LeftButton);
    QTest::mouseClick(footer->backButton(), Qt::LeftButton);
    EXPECT_EQ(screen->nextClicks, 2);
    EXPECT_EQ(screen->prevClicks, 1);
}

TEST(FooterWidgetTest, LineAndButtonsStayStillWhicheverButtonsAScreenShows)
{
    FrameWindow window;
    DefaultPage* page = window.navigator->topPage();
    MainPageNotifier& notifier = window.navigator->notifier();
    auto* footer = page->findChild<FooterWidget*>();
    ASSERT_NE(footer, nullptr);

    struct Places {
        int line;
        QRect help;
        QRect next;
        QRect finish;
    };
    // Applies one screen's footer choice, lets the layout settle, and records positions in page
    // coordinates. A hidden button yields an empty, invalid QRect.
    const auto placesAfter = [&](TriState next, TriState back, const PageOptions& options) {
        notifier.setValues(next, back, options);
        QApplication::processEvents();
        const auto onPage = [&](const QWidget* button) {
            return button->isVisible() ? QRect(button->mapTo(page, QPoint(0, 0)), button->size()) : QRect();
        };
        return Places{footer->mapTo(page, QPoint(0, 0)).y(), onPage(footer->helpButton()),
                      onPage(footer->nextButton()), onPage(footer->finishButton())};
    };

    // The order lookup screen: next only.
    const Places first = placesAfter(false, std::nullopt, {});
    ASSERT_TRUE(first.next.isValid());
    const struct {
        const char* screen;
        TriState next;
        TriState back;
        PageOptions options;
    } others[] = {
        {"summary", true, true, {}},
        {"password", false, true, {.nextLabel = QStringLiteral("Instalar")}},
        {"failure", true, true, {.nextIcon = AppIcons::close(Qt::white), .nextLabel = QStringLiteral("Instalar")}},
        {"success", std::nullopt, std::nullopt, {.enableFinish = true}},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.screen);
        const Places places = placesAfter(other.next, other.back, other.options);
        EXPECT_EQ(places.line, first.line);
        EXPECT_EQ(places.help, first.help);
        // Only buttons a screen actually shows are compared. The next button's right edge stays
        // fixed, so a longer label such as "Instalar" widens the button to the left.
        if (places.next.isValid()) {
            EXPECT_EQ(places.next.top(), first.next.top());
            EXPECT_EQ(places.next.height(), first.next.height());
            EXPECT_EQ(places.next.right(), first.next.right());
        }
        if (places.finish.isValid()) {
            // Finish sits on the next button's row at its height; its horizontal place is not
            // checked.
            EXPECT_EQ(places.finish.top(), first.next.top());
            EXPECT_EQ(places.finish.height(), first.next.height());
        }
    }
}

TEST(FooterWidgetTest, ClicksReachOnlyTheScreenUnderTheFootersKeyAndNothingOnceItIsGone)
{
    MainPageNotifier notifier;
    notifier.setValues(true, true, {.enableFinish = true});
    const ScreenKey key = ScreenKey::create();
    const ScreenKey otherKey = ScreenKey::create();
    // Held in a unique_ptr so it can be destroyed partway through.
    auto screen = std::make_unique<CountingScreen>(key);
    // A second registered screen, which shows that a dead key does not fall through to another
    // state.
    CountingScreen other(otherKey);
    FooterWidget footer(notifier, key);

    footer.nextButton()->click();
    footer.backButton()->click();
    EXPECT_EQ(screen->nextClicks, 1);
    EXPECT_EQ(screen->prevClicks, 1);

    // The screen is gone: the buttons call nothing, no other screen either.
    screen.reset();
    EXPECT_EQ(key.currentState(), nullptr);
    footer.nextButton()->click();
    footer.finishButton()->click();
    footer.backButton()->click();
    EXPECT_EQ(other.nextClicks, 0);
    EXPECT_EQ(other.prevClicks, 0);
}

TEST(FooterWidgetTest, HelpOpensTheHelpCentreHomeOnlyWhenTheLinkCanBeOpened)
{
    QTemporaryDir folder;
    UrlCatcher catcher;
    MainPageNotifier notifier;
    FooterWidget footer(notifier, ScreenKey::create());

    // Rewrites and reloads the deployment settings before each click, so the link is built from
    // the host in force at that moment.
    const auto clickWithHost = [&](const QString& host) {
        const QString path = folder.filePath(QStringLiteral("deployment.ini"));
        writeDeploymentIni(path, withRequiredSettings({{QStringLiteral("help/centreHost"), host}}));
        DeploymentSettings::load(path);
        footer.helpButton()->click();
    };

    clickWithHost(QStringLiteral("ajuda.example.test"));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first().toString(), QStringLiteral("https://ajuda.example.test/hc/pt-br/"));

    // No host, or one that does not make a link: nothing is opened.
    clickWithHost(QString());
    // A host containing a space makes no valid link, so the count stays at the one URL opened
    // before.
    clickWithHost(QStringLiteral("bad host"));
    EXPECT_EQ(catcher.opened.size(), 1);
}

