// Opens the application's window as the program does, on the X server named
// by DISPLAY, and clicks each footer button and the settings button through
// that server, as a pointer would. Prints a line per check and ends with 0
// when every check held. Run by RealScreenTest, one X server per screen size.

#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/A1InfoProtocolWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/CertificateInstallFailedScreen.h"
#include "pages/CertificateInstalledScreen.h"
#include "pages/ConfirmPasswordScreen.h"
#include "pages/DefaultPage.h"
#include "pages/PageNavigator.h"
#include "pages/TutWidget.h"
#include "pages/WarningContainerProtocolWidget.h"
#include "services/CspService.h"
#include "support/IssuanceSetUp.h"
#include "support/LeakSuppressions.h"
#include "support/LockedDatabase.h"
#include "support/OfflineDeployment.h"
#include "support/SandboxProcess.h"
#include "support/UrlCatcher.h"
#include "utils/AssetPaths.h"
#include "widgets/AssetImage.h"
#include "widgets/PasswordField.h"
#include "widgets/SettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Processes events until the condition holds or `seconds` have passed.
bool waitFor(const std::function<bool()>& condition, int seconds = 10)
{
    QDeadlineTimer deadline(qint64(seconds) * 1000);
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

    // Types the text key by key, as a keyboard would, into the window that
    // has the X server's focus; only characters of the server's keyboard map.
    void type(const QString& text)
    {
        for (const QChar c : text)
            key(c.unicode());
    }

    // Presses and lets go one key by its keysym, with Shift where the map
    // puts the symbol on the shifted level.
    void key(xcb_keysym_t symbol)
    {
        const auto [code, shifted] = keycodeOf(symbol);
        if (code == 0)
            return;
        const xcb_keycode_t shift = keycodeOf(0xffe1 /* Shift_L */).first;
        if (shifted)
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (shifted)
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, shift, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(connection_);
        // Each key reaches the window before the next.
        QDeadlineTimer settle(30);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

private:
    std::pair<xcb_keycode_t, bool> keycodeOf(xcb_keysym_t symbol)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), nullptr);
        std::pair<xcb_keycode_t, bool> found{0, false};
        if (!map)
            return found;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
        const int perCode = map->keysyms_per_keycode;
        for (int code = 0; code < count && found.first == 0; ++code) {
            for (int level = 0; level < std::min(perCode, 2); ++level) {
                if (symbols[code * perCode + level] == symbol) {
                    found = {static_cast<xcb_keycode_t>(setup->min_keycode + code), level == 1};
                    break;
                }
            }
        }
        std::free(map);
        return found;
    }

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

// A label that the screen shows whole on the X server's screen, or none.
QLabel* shownLabel(XPointer& pointer, QWidget* screen, const char* name)
{
    auto* label = screen->findChild<QLabel*>(QLatin1String(name));
    if (!label || !label->isVisible())
        return nullptr;
    return QRect(QPoint(0, 0), pointer.screenSize()).contains(inScreenPixels(label)) ? label : nullptr;
}

// The whole road of one order against the sandbox backend, typed on the
// keyboard and clicked through the X server, up to the page after
// "Instalar"; returns the window, or none when a step did not come.
std::unique_ptr<PageNavigator> travelRoad(XPointer& pointer, const QString& protocol)
{
    auto window = std::make_unique<PageNavigator>();
    const ScreenKey key = ScreenKey::create();
    auto* lookup = new A1ProtocolWidget(key);
    window->push(new DefaultPage(lookup, key));
    window->fitToScreen();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    const auto footer = [&] { return window->topPage()->findChild<FooterWidget*>(); };
    const auto next = [&](const QString& step, const std::function<bool()>& done) {
        const bool ready = waitFor([&] { return footer()->nextButton()->isEnabled(); }, 30);
        check(ready, protocol + QStringLiteral(": ") + step + QStringLiteral(" can go on"));
        pointer.click(inScreenPixels(footer()->nextButton()).center());
        const bool came = waitFor(done, 120);
        check(came, protocol + QStringLiteral(": ") + step + QStringLiteral(" led on"));
        return ready && came;
    };

    pointer.click(inScreenPixels(lookup->protocolField()).center());
    pointer.type(protocol);
    pointer.click(inScreenPixels(lookup->passwordField()).center());
    pointer.type(QStringLiteral("senha123"));
    if (!next(QStringLiteral("the lookup"), [&] { return window->depth() == 2; }))
        return nullptr;
    if (!next(QStringLiteral("the summary"), [&] { return window->depth() == 3; }))
        return nullptr;

    auto* terms = qobject_cast<TutWidget*>(window->topPage()->screen());
    QScrollBar* bar = terms->documentView()->verticalScrollBar();
    if (!waitFor([&] { return bar->maximum() > 0; }, 30))
        return nullptr;
    // To the terms' end with the keyboard, then the box ticked.
    pointer.click(inScreenPixels(terms->documentView()).center());
    waitFor([&] {
        if (!terms->scrolledToEnd())
            pointer.key(0xff56 /* Page_Down */);
        return terms->scrolledToEnd();
    }, 30);
    pointer.click(inScreenPixels(terms->acceptBox()).center());
    if (!next(QStringLiteral("the terms"), [&] { return window->depth() == 4; }))
        return nullptr;

    auto* passwords = qobject_cast<ConfirmPasswordScreen*>(window->topPage()->screen());
    pointer.click(inScreenPixels(passwords->passwordField()).center());
    pointer.type(QStringLiteral("reinstala1"));
    pointer.click(inScreenPixels(passwords->confirmationField()).center());
    pointer.type(QStringLiteral("reinstala1"));
    if (!next(QStringLiteral("\"Instalar\""), [&] { return window->depth() == 5; }))
        return nullptr;
    return window;
}

// Two roads against the sandbox backend: one whose installation fails after
// the key file became the PKCS#12 (the certificate database is under a
// password), which must end on a screen that says so and where the file is;
// one whose terms signature is refused, whose failure screen names that.
int driveRoads(XPointer& pointer)
{
    SandboxProcess sandbox;
    const QString failure = sandbox.start();
    check(failure.isEmpty(), QStringLiteral("the sandbox backend starts ") + failure);
    if (!failure.isEmpty())
        return 1;
    DeploymentSettings::load(sandbox.settingsFile());
    const QTemporaryDir start;
    check(test_support::installNativeLibrary(start.path()).isEmpty() && test_support::installCaAssets(sandbox.outFolder()).isEmpty(),
          QStringLiteral("the library and the CA chain are in place"));
    QDir::setCurrent(start.path());
    CspService::instance().setSuccessPause(std::chrono::milliseconds(20));
    const LockedDatabase database(start.path() + QStringLiteral("/locked-nssdb"));
    check(database.made(), QStringLiteral("a certificate database under a password is made"));

    if (auto window = travelRoad(pointer, QStringLiteral("1000001"))) {
        auto* last = qobject_cast<CertificateInstalledScreen*>(window->topPage()->screen());
        const QString copy = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
            + QStringLiteral("/certificado_1000001.pfx");
        QLabel* saved = last ? shownLabel(pointer, last, "notInstalled") : nullptr;
        QLabel* cause = last ? shownLabel(pointer, last, "notInstalledCause") : nullptr;
        check(saved && saved->text().contains(copy) && saved->text().contains(QStringLiteral("não pôde ser instalado")),
              QStringLiteral("the road whose installation fails ends on the screen that says where the copy is and "
                             "that it is not installed"));
        check(cause && cause->text().startsWith(QStringLiteral("Motivo: ")) && QFile::exists(copy),
              QStringLiteral("the road whose installation fails names the cause"));
    }
    if (auto window = travelRoad(pointer, QStringLiteral("1000008"))) {
        auto* failed = qobject_cast<CertificateInstallFailedScreen*>(window->topPage()->screen());
        QLabel* cause = failed ? shownLabel(pointer, failed, "failureCause") : nullptr;
        check(cause && cause->text().startsWith(QStringLiteral("O envio da assinatura do termo falhou: O servidor ")),
              QStringLiteral("the failure after \"Instalar\" is named on the failure screen"));
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // The roads keep their preferences, Downloads and logs to themselves.
    const bool roads = argc > 1 && std::strcmp(argv[1], "roads") == 0;
    QTemporaryDir home;
    if (roads) {
        const QByteArray path = home.path().toUtf8();
        qputenv("HOME", path);
        qputenv("XDG_DATA_HOME", path + "/data");
        qputenv("XDG_CONFIG_HOME", path + "/config");
    }
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("varentisco"));
    QCoreApplication::setApplicationName(QStringLiteral("quillon_desktop"));
    // A run that hangs ends as a failure.
    QTimer::singleShot(roads ? 300000 : 120000, [] { std::_Exit(3); });
    if (roads) {
        XPointer pointer;
        return driveRoads(pointer);
    }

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
