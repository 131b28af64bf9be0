// Opens the application's window as the program does, on the X server named
// by DISPLAY, and clicks each footer button and the settings button through
// that server, as a pointer would. Prints a line per check and ends with 0
// when every check held. Run by RealScreenTest, one X server per screen size.

#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/A1InfoProtocolWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/CertificateInstalledScreen.h"
#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "pages/WarningContainerProtocolWidget.h"
#include "support/LeakSuppressions.h"
#include "support/OfflineDeployment.h"
#include "support/UrlCatcher.h"
#include "utils/AssetPaths.h"
#include "widgets/AssetImage.h"
#include "widgets/PasswordField.h"
#include "widgets/SettingsDialog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

int failures = 0;

void check(bool held, const QString& what)
{
    std::printf("%s %s\n", held ? "ok  " : "FAIL", qPrintable(what));
    std::fflush(stdout);
    if (!held)
        ++failures;
}

// Processes events until the condition holds or ten seconds have passed.
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The X server's own view: the screen's size in its pixels, and a pointer
// that moves and clicks there.
class XPointer {
public:
    XPointer()
        : connection_(xcb_connect(nullptr, nullptr))
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        size_ = QSize(screen->width_in_pixels, screen->height_in_pixels);
    }
    ~XPointer() { xcb_disconnect(connection_); }

    QSize screenSize() const { return size_; }

    void click(const QPoint& at)
    {
        xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, at.x(), at.y(), 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    QSize size_;
};

// The widget's box in the X server's pixels.
QRect inScreenPixels(const QWidget* widget)
{
    const qreal ratio = widget->window()->windowHandle()->devicePixelRatio();
    const QRectF logical(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    // Rounded as the platform rounds a window's size to its pixels.
    return QRectF(logical.topLeft() * ratio, logical.size() * ratio).toRect();
}

// Checks the button lies on the screen, clicks its middle there, and checks
// what the click did.
void clickThroughTheServer(XPointer& pointer, QWidget* button, const QString& name,
                           const std::function<bool()>& done)
{
    const QRect box = inScreenPixels(button);
    check(button->isVisible() && QRect(QPoint(0, 0), pointer.screenSize()).contains(box),
          name + QStringLiteral(" lies on the screen"));
    pointer.click(box.center());
    check(waitFor(done), name + QStringLiteral(" does what it is for when clicked"));
}

// The share of the banner's pixels, as drawn, whose colour lies more than 32
// (of 255) off the banner's largest picture file (its double-size edition)
// scaled smoothly to the banner's box in the screen's pixels. A picture made
// for fewer pixels than the screen has and then enlarged is blurred along
// every edge: more than 0.5 % of this banner's pixels.
double bannerPixelsOff(AssetImage* banner)
{
    // Drawn once decoded.
    banner->isLoaded();
    const QImage drawn = banner->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (drawn.isNull())
        return 0; // a screen too narrow for any banner
    const QImage picture(assetFile(QStringLiteral("assets/images/default_banner@2x.png")));
    const QImage scaled = picture.scaled(drawn.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QRect middle(QPoint(0, 0), drawn.size());
    middle.moveCenter(scaled.rect().center());
    const QImage expected = scaled.copy(middle).convertToFormat(QImage::Format_RGB32);
    int off = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y);
            const QRgb b = expected.pixel(x, y);
            off += std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                             std::abs(qBlue(a) - qBlue(b))}) > 32;
        }
    }
    return double(off) / (drawn.width() * drawn.height());
}

OrderInformation anOrder()
{
    OrderInformationData data;
    data.clientName = QStringLiteral("MARIA DAS DORES");
    data.productName = QStringLiteral("e-CPF A1");
    data.protocolNumber = QStringLiteral("1000001");
    return {std::nullopt, data};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    // A run that hangs ends as a failure.
    QTimer::singleShot(120000, [] { std::_Exit(3); });

    // The lookup fails at once and says so.
    QTemporaryDir folder;
    loadOfflineDeployment(folder.path());
    UrlCatcher browser;
    XPointer pointer;

    // As the program opens it.
    PageNavigator window;
    const ScreenKey key = ScreenKey::create();
    auto* lookup = new A1ProtocolWidget(key);
    window.push(new DefaultPage(lookup, key));
    window.fitToScreen();
    window.show();
    check(QTest::qWaitForWindowExposed(&window), QStringLiteral("the window is shown"));
    const QRect windowBox = inScreenPixels(&window);
    check(QRect(QPoint(0, 0), pointer.screenSize()).contains(windowBox),
          QStringLiteral("the window lies on the screen (%1,%2 %3x%4)")
              .arg(windowBox.x())
              .arg(windowBox.y())
              .arg(windowBox.width())
              .arg(windowBox.height()));

    DefaultPage* page = window.topPage();
    auto* banner = page->findChild<AssetImage*>(QStringLiteral("banner"));
    const double off = bannerPixelsOff(banner);
    check(off < 0.002, QStringLiteral("the banner is sharp at %1x (%2 % of its pixels off the picture)")
                           .arg(banner->devicePixelRatioF())
                           .arg(off * 100, 0, 'f', 2));

    auto* footer = page->findChild<FooterWidget*>();
    auto* gear = page->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    clickThroughTheServer(pointer, gear, QStringLiteral("the settings button"),
                          [&] { return page->findChild<SettingsDialog*>() != nullptr; });
    if (auto* dialog = page->findChild<SettingsDialog*>()) {
        const QPointer<SettingsDialog> open(dialog);
        clickThroughTheServer(pointer, dialog->cancelButton(), QStringLiteral("Cancelar"),
                              [&] { return open.isNull(); });
    }
    clickThroughTheServer(pointer, footer->helpButton(), QStringLiteral("Ajuda"),
                          [&] { return browser.opened.size() == 1; });
    lookup->protocolField()->setText(QStringLiteral("1000001"));
    lookup->passwordField()->setText(QStringLiteral("senha123"));
    clickThroughTheServer(pointer, footer->nextButton(), QStringLiteral("Próximo"),
                          [&] { return lookup->warning() != nullptr; });

    const ScreenKey summaryKey = ScreenKey::create();
    window.push(new DefaultPage(new A1InfoProtocolWidget(summaryKey, anOrder()), summaryKey));
    footer = window.topPage()->findChild<FooterWidget*>();
    waitFor([&] { return footer->backButton()->isVisible(); });
    clickThroughTheServer(pointer, footer->backButton(), QStringLiteral("Voltar"), [&] { return window.depth() == 1; });

    int exitCode = -1;
    CertificateInstalledScreen::setExit([&](int code) { exitCode = code; });
    const ScreenKey successKey = ScreenKey::create();
    window.push(new DefaultPage(new CertificateInstalledScreen(successKey, QString(), QStringLiteral("MARIA")),
                                successKey));
    footer = window.topPage()->findChild<FooterWidget*>();
    waitFor([&] { return footer->finishButton()->isVisible(); });
    clickThroughTheServer(pointer, footer->finishButton(), QStringLiteral("Fechar"), [&] { return exitCode == 0; });

    return failures == 0 ? 0 : 1;
}
