/*
 * Checks how the page window fits screens of various sizes. PageNavigator::sizeFor picks the
 * window size from the available room and the frame, and fitToScreen applies it. A screen taller
 * than the page scrolls between a fixed header and footer, snack bars cover no control, and the
 * banner shows the centre of its picture. Windows are built through SizedWindow, which fixes the
 * size, pushes one page and shows it; TallScreen gives a page more content than fits.
 */
#include "utils/AssetPaths.h"
#include "footer/FooterWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/WarningContainerProtocolWidget.h"
#include "support/FrameTestSupport.h"
#include "support/OfflineDeployment.h"
#include "support/UrlCatcher.h"
#include "widgets/AssetImage.h"
#include "widgets/PasswordField.h"
#include "widgets/SettingsDialog.h"
#include "widgets/SnackUtils.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

constexpr QSize pageSize = DefaultPage::fullSize;

QRect onScreen(const QWidget* widget)
{
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// A window of the given size whose first page holds the screen.
struct SizedWindow {
    // The window is fixed at the given size and shown before any check; whether it was exposed is
    // deliberately ignored.
    SizedWindow(const QSize& size, CallbackState* screen, const ScreenKey& key)
        : navigator(std::make_unique<PageNavigator>())
    {
        navigator->setFixedSize(size);
        navigator->push(new DefaultPage(screen, key));
        navigator->show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(navigator.get());
    }

    DefaultPage* page() const { return navigator->topPage(); }
    FooterWidget* footer() const { return page()->findChild<FooterWidget*>(); }

    std::unique_ptr<PageNavigator> navigator;
};

// A screen taller than any page, with a field at its top and one at its foot.
class TallScreen : public CallbackState {
public:
    explicit TallScreen(const ScreenKey& key)
        : CallbackState(key)
        , top(new QLineEdit)
        , bottom(new QLineEdit)
    {
        // The 900 px of spacing between the two fields makes the screen taller than the 540 px
        // window it is shown in, so the page must scroll.
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(top);
        layout->addSpacing(900);
        layout->addWidget(bottom);
    }
    // Next and Back are no-ops; only the layout is under test.
    void onNextClick() override {}
    void onPrevClick() override {}

    QLineEdit* top;
    QLineEdit* bottom;
};

} // namespace

TEST(WindowFitTest, TheWindowKeepsThePageSizeWhereItFitsAndTakesTheRoomThereIsElsewhere)
{
    struct Case {
        QSize available;
        QMargins frame;
        QSize window;
    };
    // Each expected size is the available room less the frame on each side, no larger than the
    // page. For example, 1024 − 1 − 1 = 1022 wide and 572 − 24 − 1 = 547 tall. Likewise 1093 − 4 −
    // 4 = 1085 wide, while 614 − 28 − 4 = 582 is held to 562.
    const Case cases[] = {
        {{1920, 1040}, {}, pageSize},
        {{1150, 562}, {}, pageSize},
        {{1920, 1040}, {4, 28, 4, 4}, pageSize},
        // 1024 x 600 with a panel; 1366 x 768 at 125 %; 1920 x 1080 at 200 %.
        {{1024, 572}, {1, 24, 1, 1}, {1022, 547}},
        {{1093, 614}, {4, 28, 4, 4}, {1085, 562}},
        {{960, 540}, {}, {960, 540}},
        {{960, 510}, {2, 26, 2, 2}, {956, 482}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.available.width() << "x" << c.available.height() << " frame top "
                                        << c.frame.top());
        EXPECT_EQ(PageNavigator::sizeFor(c.available, c.frame), c.window);
    }
}

TEST(WindowFitTest, OnAScreenSmallerThanThePageEveryControlIsInsideAndWorks)
{
    // The offscreen platform's screen: 800 x 600.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(available.width(), pageSize.width());

    QTemporaryDir folder;
    // Loaded so that the lookup has settings to run with; its Next ends in a warning further down.
    loadOfflineDeployment(folder.path());

    PageNavigator navigator;
    const ScreenKey key = ScreenKey::create();
    auto* lookup = new A1ProtocolWidget(key);
    navigator.push(new DefaultPage(lookup, key));
    // fitToScreen must give the size that sizeFor gives for this screen and the real frame
    // margins. It must keep the framed window inside the available area and fix the size by making
    // minimum and maximum equal.
    navigator.fitToScreen();
    navigator.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&navigator));
    EXPECT_EQ(navigator.size(), PageNavigator::sizeFor(available.size(), navigator.windowHandle()->frameMargins()));
    EXPECT_TRUE(available.contains(navigator.frameGeometry()));
    EXPECT_EQ(navigator.minimumSize(), navigator.maximumSize());

    DefaultPage* page = navigator.topPage();
    auto* footer = page->findChild<FooterWidget*>();
    auto* gear = page->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    lookup->protocolField()->setText(QStringLiteral("1000001"));
    lookup->passwordField()->setText(QStringLiteral("senha123"));
    // Next is enabled only once both fields are filled; the test waits for it so the controls
    // checked below are in their final state.
    QTRY_VERIFY(footer->nextButton()->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{gear, footer->helpButton(), footer->nextButton(),
                                                             lookup->protocolField(), lookup->passwordField()})
        EXPECT_TRUE(available.contains(onScreen(control))) << control->objectName().toStdString();

    clickThroughWindow(gear);
    auto* dialog = page->findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The settings dialog's card must fit inside the page even though the page is smaller than its
    // full size.
    EXPECT_TRUE(page->rect().contains(dialog->findChild<QFrame*>(QStringLiteral("settingsCard"))->geometry()));
    dialog->cancel();

    // Records the URLs opened while it exists, so the help link can be checked.
    UrlCatcher catcher;
    clickThroughWindow(footer->helpButton());
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://ajuda.example.test/hc/pt-br/"))});

    clickThroughWindow(footer->nextButton());
    QTRY_VERIFY_WITH_TIMEOUT(lookup->warning() != nullptr, 10000);
    // The warning must not push Next off the screen.
    EXPECT_TRUE(available.contains(onScreen(footer->nextButton())));
}

TEST(WindowFitTest, AScreenTallerThanThePageScrollsBetweenHeaderAndFooter)
{
    const ScreenKey key = ScreenKey::create();
    auto* screen = new TallScreen(key);
    SizedWindow window({800, 540}, screen, key);
    // The scroll area between header and footer takes the overflow; it starts at the top, with the
    // footer inside the window.
    QScrollBar* bar = window.page()->screenArea()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(window.navigator->rect().contains(QRect(window.footer()->mapTo(window.navigator.get(), QPoint(0, 0)),
                                                        window.footer()->size())));

    // Tab to the field at the foot brings it into view.
    window.navigator->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.navigator.get()));
    // Focus starts on the top field so that one Tab lands on the bottom one, which the scroll area
    // must then bring into view.
    screen->top->setFocus();
    QTest::keyClick(window.navigator->windowHandle(), Qt::Key_Tab);
    ASSERT_TRUE(screen->bottom->hasFocus());
    QWidget* viewport = window.page()->screenArea()->viewport();
    const auto bottomInView = [&] {
        return viewport->rect().contains(QRect(screen->bottom->mapTo(viewport, QPoint(0, 0)), screen->bottom->size()));
    };
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(bottomInView());

    // A snack bar above the footer takes room from the screen: the field
    // with the focus stays in view.
    window.page()->showSnack(SnackUtils::createSnack(QStringLiteral("Uma mensagem\nem duas linhas")));
    QTRY_VERIFY(window.page()->findChild<SnackBar*>() && window.page()->findChild<SnackBar*>()->isVisible());
    QTRY_VERIFY(bottomInView());
    EXPECT_TRUE(screen->bottom->hasFocus());
}

TEST(WindowFitTest, ASnackBarCoversNoControlWhateverTheBannersWidth)
{
    // The full page size and two smaller sizes, each narrowing the banner beside the content.
    for (const QSize& size : {pageSize, QSize(1024, 562), QSize(800, 540)}) {
        SCOPED_TRACE(size.width());
        const ScreenKey key = ScreenKey::create();
        auto* screen = new CountingScreen(key);
        SizedWindow window(size, screen, key);
        // Turns on the footer's extra buttons, Finish included, so that every control checked
        // below is visible; each one is asserted to be.
        window.navigator->notifier().setValues(true, true, {.enableFinish = true});
        SnackBar* snack = SnackUtils::createSnack(QStringLiteral(
            "Não foi possível realizar a autenticação da aplicação. Por favor tente mais tarde ou verifique a sua "
            "conexão de rede."));
        window.page()->showSnack(snack);
        // One round of events lays the snack bar out before its position is read.
        QCoreApplication::processEvents();
        ASSERT_TRUE(snack->isVisible());
        const QRect snackArea = onScreen(snack);
        EXPECT_TRUE(onScreen(window.navigator.get()).contains(snackArea));
        FooterWidget* footer = window.footer();
        auto* gear = window.page()->findChild<QToolButton*>(QStringLiteral("settingsButton"));
        for (QWidget* control : std::initializer_list<QWidget*>{gear, screen->field, footer->helpButton(),
                                                                 footer->backButton(), footer->nextButton(),
                                                                 footer->finishButton()}) {
            EXPECT_TRUE(control->isVisible());
            EXPECT_FALSE(snackArea.intersects(onScreen(control))) << control->objectName().toStdString();
        }
    }
}

TEST(WindowFitTest, TheBannerShowsTheMiddleOfThePictureAtThePagesHeight)
{
    const QImage picture(assetFile(QStringLiteral("assets/images/default_banner.png")));
    ASSERT_FALSE(picture.isNull());
    for (int width : {1150, 1024, 960}) {
        SCOPED_TRACE(width);
        const ScreenKey key = ScreenKey::create();
        // The window is as tall as the page, so the banner gets whatever width the content leaves:
        // width − DefaultPage::contentWidth.
        SizedWindow window({width, DefaultPage::pageHeight}, new CountingScreen(key), key);
        auto* banner = window.page()->findChild<AssetImage*>(QStringLiteral("banner"));
        ASSERT_EQ(banner->size(), QSize(width - DefaultPage::contentWidth, DefaultPage::pageHeight));

        // The expected picture is scaled to cover the banner with its aspect ratio kept, then cut
        // to the banner's size around the centre of the scaled image.
        const QImage scaled = picture.scaled(banner->size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QRect middle(QPoint(0, 0), banner->size());
        middle.moveCenter(scaled.rect().center());
        const QImage expected = scaled.copy(middle).convertToFormat(QImage::Format_RGB32);
        ASSERT_TRUE(banner->isLoaded());
        const QImage drawn = banner->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), expected.size());
        // Tracks the largest difference in any channel over all pixels; a difference of at most 2
        // is accepted.
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = expected.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        }
        EXPECT_LE(worst, 2);
    }
}
