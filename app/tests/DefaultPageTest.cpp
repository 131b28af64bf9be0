/*
 * Checks the default page inside a FrameWindow. It covers the fixed layout of banner, logo and
 * content column, and the progress overlay that swallows mouse and keyboard input while it is
 * shown. It also covers pushing a second page, whose close callback runs once while the page below
 * keeps its widgets and their contents. Logo visibility, the overlay and the footer all follow the
 * window's shared MainPageNotifier, so each test changes that state and then inspects the widgets.
 */
#include "pages/DefaultPage.h"

#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "support/FrameTestSupport.h"
#include "widgets/AssetImage.h"
#include "widgets/ProgressWidget.h"
#include "widgets/SettingsDialog.h"

#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Takes the first FooterWidget among the page's children; each check assumes the page has one.
FooterWidget* footerOf(DefaultPage* page)
{
    return page->findChild<FooterWidget*>();
}

ProgressWidget* overlayOf(DefaultPage* page)
{
    return page->findChild<ProgressWidget*>();
}

} // namespace

TEST(DefaultPageTest, LaysOutBannerAndContentColumnForTheFixedWindow)
{
    FrameWindow window;
    DefaultPage* page = window.navigator->topPage();
    // The page fills the fixed window, 1150 by 562. The banner takes the left 250 pixels at full
    // height, so the screen's content starts at x 250 or further right.
    EXPECT_EQ(page->size(), QSize(1150, 562));
    auto* banner = page->findChild<AssetImage*>(QStringLiteral("banner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->geometry(), QRect(0, 0, 250, 562));
    EXPECT_TRUE(banner->isLoaded());
    auto* logo = page->findChild<AssetImage*>(QStringLiteral("logo"));
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->isLoaded());
    EXPECT_EQ(logo->accessibleName(), QStringLiteral("Logo"));
    EXPECT_GE(window.firstScreen->mapTo(page, QPoint(0, 0)).x(), 250);

    // Logo visibility follows the shared state in both directions, not only when the page is
    // built.
    window.navigator->notifier().setShowLogoIcon(false);
    EXPECT_FALSE(logo->isVisible());
    window.navigator->notifier().setShowLogoIcon(true);
    EXPECT_TRUE(logo->isVisible());
}

TEST(DefaultPageTest, OverlayCoversThePageAndTakesEveryClickUntilSetValuesHidesIt)
{
    FrameWindow window;
    DefaultPage* page = window.navigator->topPage();
    MainPageNotifier& notifier = window.navigator->notifier();
    QPushButton* next = footerOf(page)->nextButton();
    auto* settings = page->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    ASSERT_NE(settings, nullptr);
    next->setFocus();

    notifier.setShowProgressIndicator(true, QStringLiteral("Buscando os dados do protocolo"));
    ProgressWidget* overlay = overlayOf(page);
    ASSERT_TRUE(overlay->isVisible());
    // The overlay spans the whole page, footer and settings button included, so each of the clicks
    // below lands on it.
    EXPECT_EQ(overlay->geometry(), page->rect());
    EXPECT_EQ(overlay->message(), QStringLiteral("Buscando os dados do protocolo"));
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(overlay->graphicsEffect());
    ASSERT_NE(opacity, nullptr);
    EXPECT_DOUBLE_EQ(opacity->opacity(), 0.8);

    // Aimed at the next button, the settings button and the screen's field; none of them may
    // react.
    clickThroughWindow(next);
    clickThroughWindow(settings);
    clickThroughWindow(window.firstScreen->field);
    // The keyboard does not reach the button that had the focus either.
    QTest::keyClick(window.navigator->windowHandle(), Qt::Key_Space);
    // Tab moves the focus on before the second Space, so that press must not trigger a different
    // button either.
    QTest::keyClick(window.navigator->windowHandle(), Qt::Key_Tab);
    QTest::keyClick(window.navigator->windowHandle(), Qt::Key_Space);
    EXPECT_EQ(window.firstScreen->nextClicks, 0);
    EXPECT_EQ(page->findChild<SettingsDialog*>(), nullptr);
    EXPECT_FALSE(window.firstScreen->field->hasFocus());

    // setValues also hides the overlay and clears its message, besides setting the next and back
    // buttons.
    notifier.setValues(true, true);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(overlay->message(), QString());
    clickThroughWindow(next);
    // Exactly one click is counted, which shows that the clicks made under the overlay were not
    // queued for later.
    EXPECT_EQ(window.firstScreen->nextClicks, 1);
    clickThroughWindow(settings);
    EXPECT_NE(page->findChild<SettingsDialog*>(), nullptr);
}

TEST(DefaultPageTest, PushedPageKeepsThePageBelowAliveAndTellsThePusherWhenClosed)
{
    FrameWindow window;
    CountingScreen* below = window.firstScreen;
    DefaultPage* firstPage = window.navigator->topPage();
    below->field->setText(QStringLiteral("12345"));

    int closedCalls = 0;
    const ScreenKey key = ScreenKey::create();
    // The second screen has its own key, so the new page's footer calls it and not the first
    // screen.
    auto* above = new CountingScreen(key);
    // The callback resets the first page's footer to no back button and an enabled next button;
    // both are checked after the close.
    below->pushPage(new DefaultPage(above, key), [&] {
        ++closedCalls;
        below->pageNotifier().setFooterElements(std::nullopt, true);
    });
    DefaultPage* secondPage = window.navigator->topPage();
    ASSERT_NE(secondPage, firstPage);
    EXPECT_TRUE(secondPage->isVisible());
    EXPECT_FALSE(firstPage->isVisible());
    // Covered but not popped: the page below stays mounted and keeps its field's text.
    EXPECT_TRUE(below->isMounted());

    // One shared state: the screen on top also sets the footer of the page below.
    above->pageNotifier().setFooterElements(true, false, QStringLiteral("Instalar"));
    EXPECT_EQ(footerOf(firstPage)->nextButton()->text(), QStringLiteral("Instalar"));
    // Both screens resolve to the window's single notifier.
    EXPECT_EQ(&above->pageNotifier(), &below->pageNotifier());

    // "Voltar" on the page above closes it through the screen.
    QPointer<DefaultPage> closing(secondPage);
    // onClosed runs before closePage returns, which is why the count is 1 immediately afterwards.
    above->closePage();
    EXPECT_EQ(closedCalls, 1);
    EXPECT_FALSE(secondPage->isMounted());
    EXPECT_EQ(window.navigator->topPage(), firstPage);
    EXPECT_TRUE(firstPage->isVisible());
    EXPECT_EQ(below->field->text(), QStringLiteral("12345"));
    EXPECT_EQ(footerOf(firstPage)->backButton()->isVisible(), false);
    EXPECT_TRUE(footerOf(firstPage)->nextButton()->isEnabled());
    // Polled, because the closed page need not be destroyed yet when closePage returns.
    QTRY_VERIFY(closing.isNull());

    // The bottom page is never closed.
    below->closePage();
    EXPECT_EQ(window.navigator->depth(), 1);
    // Since nothing closed, onClosed does not run a second time.
    EXPECT_EQ(closedCalls, 1);
}
