/*
 * Drives the application's screens from the keyboard under GoogleTest and Qt Test. It checks where
 * the focus lands when each screen shows, what Enter, Tab, Space and Backtab do, that buttons draw
 * a focus ring, and that controls carry accessible names. Most tests build an ActiveWindow: it
 * activates the navigator, optionally pushes one screen made by a ScreenFactory over the lookup
 * screen, and waits until the focus sits inside the top page. Keys go to the window handle so they
 * follow the route of real input. Results are read back from the notifier, the footer and the
 * screens' accessors.
 */
#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/A1InfoProtocolWidget.h"
#include "pages/A1ProtocolWidget.h"
#include "pages/CertificateInstallFailedScreen.h"
#include "pages/CertificateInstalledScreen.h"
#include "pages/ConfirmPasswordScreen.h"
#include "pages/TutWidget.h"
#include "support/AccessibleTree.h"
#include "support/FrameTestSupport.h"
#include "support/Keyboard.h"
#include "widgets/PasswordField.h"
#include "widgets/ProgressWidget.h"
#include "widgets/SettingsDialog.h"
#include "widgets/SnackUtils.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using test_support::activate;

namespace {

// Gives the order-based screens the same fixed order, with protocol number 1000001 and id order-1;
// the first member of the result is left as std::nullopt.
OrderInformation anOrder()
{
    OrderInformationData data;
    data.clientName = QStringLiteral("MARIA DAS DORES");
    data.productName = QStringLiteral("e-CPF A1");
    data.description = QStringLiteral("1 ano");
    data.protocolNumber = QStringLiteral("1000001");
    data.id = QStringLiteral("order-1");
    return {std::nullopt, data};
}

using ScreenFactory = std::function<CallbackState*(const ScreenKey&)>;

// Each factory builds a new screen bound to the given key and hands it back as a CallbackState*,
// for ActiveWindow to wrap in a DefaultPage under that same key.
const ScreenFactory lookupScreen = [](const ScreenKey& key) { return new A1ProtocolWidget(key); };
const ScreenFactory summaryScreen = [](const ScreenKey& key) { return new A1InfoProtocolWidget(key, anOrder()); };
const ScreenFactory termsScreen = [](const ScreenKey& key) { return new TutWidget(key, anOrder()); };
const ScreenFactory passwordScreen = [](const ScreenKey& key) {
    return new ConfirmPasswordScreen(key, QStringLiteral("PGf7fYc+LR4quR2nKu=="), anOrder());
};
const ScreenFactory failureScreen = [](const ScreenKey& key) {
    return new CertificateInstallFailedScreen(key, QStringLiteral("abcd1234"), QStringLiteral("PGf7fYc+LR4quR2nKu=="),
                                              anOrder(), QStringLiteral("A emissão do certificado falhou"));
};
const ScreenFactory successScreen = [](const ScreenKey& key) {
    return new CertificateInstalledScreen(key, QString(), QStringLiteral("MARIA DAS DORES"));
};

// The application's window, active, with one screen on top of the lookup
// screen (or the lookup screen alone), after that screen's first frame.
struct ActiveWindow : ShownWindow<A1ProtocolWidget> {
    // An empty factory, the default, leaves the lookup screen alone on the stack.
    explicit ActiveWindow(const ScreenFactory& top = {})
    {
        // Activating first matters because Qt gives no focus widget to an inactive window, so the
        // wait below could never succeed.
        activate(navigator.get());
        if (top) {
            // One fresh key is shared by the screen and its page, pairing the two.
            const ScreenKey key = ScreenKey::create();
            navigator->push(new DefaultPage(top(key), key));
        }
        // Lets the push be handled before polling. qWaitFor polls for up to its default timeout,
        // and EXPECT_TRUE records a failure without stopping the test.
        QCoreApplication::processEvents();
        // The screen's first frame sets the footer and the focus.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            QWidget* focused = QApplication::focusWidget();
            // The focus must be non-null and inside the top page; a focus still left on the lookup
            // screen underneath does not count.
            return focused && page()->isAncestorOf(focused);
        }));
    }

    // findChild returns nullptr when the page has no child with that object name.
    QToolButton* settingsButton() const { return page()->findChild<QToolButton*>(QStringLiteral("settingsButton")); }
    QWindow* handle() const { return navigator->windowHandle(); }
};

// The controls Tab stops at on the page: shown, enabled, taking Tab.
QList<QWidget*> tabStops(DefaultPage* page)
{
    // findChildren searches recursively, and isVisible is false if any ancestor is hidden. Testing
    // the TabFocus bit also admits StrongFocus and WheelFocus widgets.
    QList<QWidget*> stops;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
            stops.append(widget);
    }
    return stops;
}

} // namespace

// Each case pairs a screen with an accessor for the widget that should hold the focus. The lookup
// case has no factory and expects the protocol field.
TEST(KeyboardTest, EachScreenShowsWithTheFocusOnItsFirstInputOrElseItsMainButton)
{
    struct Case {
        const char* name;
        ScreenFactory screen;
        std::function<QWidget*(const ActiveWindow&)> focused;
    };
    const Case cases[] = {
        {"lookup", {}, [](const ActiveWindow& w) { return w.firstScreen->protocolField(); }},
        {"summary", summaryScreen, [](const ActiveWindow& w) { return w.footer()->nextButton(); }},
        {"terms", termsScreen,
         [](const ActiveWindow& w) { return qobject_cast<TutWidget*>(w.page()->screen())->documentView(); }},
        {"password", passwordScreen,
         [](const ActiveWindow& w) { return qobject_cast<ConfirmPasswordScreen*>(w.page()->screen())->passwordField(); }},
        {"failure", failureScreen, [](const ActiveWindow& w) { return w.footer()->nextButton(); }},
        {"success", successScreen, [](const ActiveWindow& w) { return w.footer()->finishButton(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, destroyed at the end of the iteration, so no case sees another's
        // focus.
        ActiveWindow window(c.screen);
        // The terms' overlay holds the focus while they load, and hands it on.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), c.focused(window), 15000);
    }
}

// The lookup screen alone, driven only by keys typed into the window.
TEST(KeyboardTest, TypingFillsTheLookupAndEnterStartsIt)
{
    ActiveWindow window;
    MainPageNotifier& notifier = window.navigator->notifier();
    // Nothing to look up yet: Enter does nothing.
    QTest::keyClick(window.handle(), Qt::Key_Return);
    EXPECT_FALSE(notifier.showProgressIndicator());

    // The expected text shows the letter being dropped: "10a00001" becomes "1000001".
    test_support::type(window.handle(), "10a00001");
    // Tab moves from the protocol field to the password field, so the second typing lands there.
    QTest::keyClick(window.handle(), Qt::Key_Tab);
    test_support::type(window.handle(), "senha123");
    EXPECT_EQ(window.firstScreen->protocolField()->text(), QStringLiteral("1000001"));
    EXPECT_EQ(window.firstScreen->passwordField()->text(), QStringLiteral("senha123"));

    QTest::keyClick(window.handle(), Qt::Key_Return);
    // The lookup ran: no backend here, so it ends in the warning.
    QTRY_VERIFY_WITH_TIMEOUT(window.firstScreen->warning() != nullptr, 15000);
    // Once the warning shows, the progress overlay must have been taken down again.
    EXPECT_FALSE(notifier.showProgressIndicator());
}

// A counting screen records each press of the footer's next and back buttons, so every Enter can
// be traced to the button it reached.
TEST(KeyboardTest, EnterPressesTheFocusedButtonElseTheEnabledMainButton)
{
    FrameWindow window;
    activate(window.navigator.get());
    QWindow* handle = window.navigator->windowHandle();
    MainPageNotifier& notifier = window.navigator->notifier();
    FooterWidget* footer = window.navigator->topPage()->findChild<FooterWidget*>();
    CountingScreen* screen = window.firstScreen;
    screen->field->setFocus();

    // With the first value false, Enter from the text field presses nothing; with both values true
    // it counts one next click.
    notifier.setValues(false, true);
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(screen->nextClicks, 0);

    notifier.setValues(true, true);
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(screen->nextClicks, 1);
    // Keypad Enter carries KeypadModifier and must act like Return, bringing the count to 2.
    QTest::keyClick(handle, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(screen->nextClicks, 2);

    // "Fechar" leads on where the next button is hidden.
    notifier.setValues(std::nullopt, std::nullopt, {.enableFinish = true});
    QTest::keyClick(handle, Qt::Key_Return);
    // The finish press is counted as a next click, taking the count to 3.
    EXPECT_EQ(screen->nextClicks, 3);

    notifier.setValues(true, true);
    footer->backButton()->setFocus();
    // A focused button wins over the main button: Enter presses back, and nextClicks stays at 3.
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(screen->prevClicks, 1);
    EXPECT_EQ(screen->nextClicks, 3);

    // Under the overlay nothing is pressed.
    screen->field->setFocus();
    notifier.setShowProgressIndicator(true, QStringLiteral("Buscando os dados do protocolo"));
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(screen->nextClicks, 3);
    notifier.setShowProgressIndicator(false, QString());
    // Hiding the overlay gives the focus back to the field, so the next Enter counts again and
    // reaches 4.
    EXPECT_EQ(QApplication::focusWidget(), screen->field);
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(screen->nextClicks, 4);
}

// Replaces the exit hook with a recorder, so ending the application only appends the code.
TEST(KeyboardTest, EnterOnTheSuccessScreenEndsTheApplication)
{
    QList<int> exits;
    CertificateInstalledScreen::setExit([&](int code) { exits.append(code); });
    {
        ActiveWindow window(successScreen);
        // The inner block destroys the window before the hook is restored.
        QTest::keyClick(window.handle(), Qt::Key_Return);
    }
    // Resets the hook because the recorder captures the local list by reference, and that list
    // dies with this test.
    CertificateInstalledScreen::setExit([](int) {});
    // Exactly one exit, with code 0.
    EXPECT_EQ(exits, QList<int>{0});
}

// The focus is parked on the password field, then a summary page is pushed over the lookup page.
TEST(KeyboardTest, ClosingAPageGivesTheFocusBackToWhereItWas)
{
    ActiveWindow window;
    window.firstScreen->passwordField()->setFocus();
    const ScreenKey key = ScreenKey::create();
    window.navigator->push(new DefaultPage(summaryScreen(key), key));
    QTRY_COMPARE(QApplication::focusWidget(), window.footer()->nextButton());
    // Two Tabs move the focus away from the next button, so the check below cannot pass just by
    // what the summary page focused first.
    QTest::keyClick(window.handle(), Qt::Key_Tab);
    QTest::keyClick(window.handle(), Qt::Key_Tab);
    window.navigator->close(window.page());
    // After the top page closes, the focus goes back to the password field it left on the lookup
    // page.
    EXPECT_EQ(QApplication::focusWidget(), window.firstScreen->passwordField());
}

// For each screen, the Tab cycle from the focused widget must match the page's stops and run in
// reading order.
TEST(KeyboardTest, TabVisitsEveryControlInReadingOrder)
{
    const std::pair<const char*, ScreenFactory> screens[] = {
        {"lookup", {}}, {"summary", summaryScreen}, {"password", passwordScreen},
        {"failure", failureScreen}, {"success", successScreen},
    };
    for (const auto& [name, screen] : screens) {
        SCOPED_TRACE(name);
        ActiveWindow window(screen);
        const QList<QWidget*> cycle = test_support::tabCycle(QApplication::focusWidget());
        QList<QWidget*> stops = tabStops(window.page());
        // Equal sizes plus containment of every stop mean the cycle visits exactly the page's
        // stops, provided it holds no widget twice.
        EXPECT_EQ(cycle.size(), stops.size());
        for (QWidget* stop : stops)
            EXPECT_TRUE(cycle.contains(stop)) << stop->metaObject()->className() << " " << stop->objectName().toStdString();
        // The settings button must be in the cycle too.
        EXPECT_TRUE(cycle.contains(window.settingsButton()));
        test_support::expectReadingOrder(cycle);
    }
}

// Covers the lookup screen and the password screen, checking each password field on them.
TEST(KeyboardTest, EachPasswordFieldsEyeButtonIsTheNextStopAndSpaceOrEnterTogglesIt)
{
    const std::pair<const char*, ScreenFactory> screens[] = {{"lookup", {}}, {"password", passwordScreen}};
    for (const auto& [name, screen] : screens) {
        ActiveWindow window(screen);
        MainPageNotifier& notifier = window.navigator->notifier();
        // Every field filled, so that an Enter that reached the page would
        // start the lookup or the installation.
        if (!screen)
            window.firstScreen->protocolField()->setText(QStringLiteral("1000001"));
        QList<PasswordField*> fields = window.page()->screen()->findChildren<PasswordField*>();
        ASSERT_FALSE(fields.isEmpty());
        for (PasswordField* field : fields)
            field->setText(QStringLiteral("senha123"));
        // An enabled next button confirms the fields are full, so a stray Enter would really start
        // something.
        ASSERT_TRUE(window.footer()->nextButton()->isEnabled());

        for (PasswordField* field : fields) {
            SCOPED_TRACE(std::string(name) + ", " + field->objectName().toStdString());
            QAbstractButton* eye = field->visibilityButton();
            field->setFocus(Qt::TabFocusReason);
            QTest::keyClick(window.handle(), Qt::Key_Tab);
            // ASSERT stops this case when the eye is not the next stop, since every later key
            // would go elsewhere.
            ASSERT_EQ(QApplication::focusWidget(), eye);
            EXPECT_EQ(eye->accessibleName(), QStringLiteral("Mostrar senha"));

            // Space shows the text, Return hides it and keypad Enter shows it again: each key
            // toggles it once, and the accessible name follows the state.
            QTest::keyClick(window.handle(), Qt::Key_Space);
            EXPECT_TRUE(field->isTextVisible());
            EXPECT_EQ(field->displayText(), QStringLiteral("senha123"));
            EXPECT_EQ(eye->accessibleName(), QStringLiteral("Ocultar senha"));
            QTest::keyClick(window.handle(), Qt::Key_Return);
            EXPECT_FALSE(field->isTextVisible());
            QTest::keyClick(window.handle(), Qt::Key_Enter, Qt::KeypadModifier);
            EXPECT_TRUE(field->isTextVisible());
            EXPECT_EQ(QApplication::focusWidget(), eye);
            EXPECT_FALSE(notifier.showProgressIndicator());
            // The depth is unchanged: 2 with a pushed screen, 1 for the lookup screen alone.
            // Together with the idle overlay, this shows the Enter never reached the page.
            EXPECT_EQ(window.navigator->depth(), screen ? 2 : 1);

            test_support::expectFocusRing(eye);
            QTest::keyClick(window.handle(), Qt::Key_Backtab);
            EXPECT_EQ(QApplication::focusWidget(), field);
            // Hides the text again so the next field starts hidden, as its Mostrar senha check
            // expects.
            field->setTextVisible(false);
        }
    }
}

TEST(KeyboardTest, EveryButtonShowsItsFocusWithEnoughContrast)
{
    {
        ActiveWindow window;
        // Enables next, back and finish so every footer button is shown and can take the focus.
        window.navigator->notifier().setValues(true, true, {.enableFinish = true});
        FooterWidget* footer = window.footer();
        for (QWidget* button : std::initializer_list<QWidget*>{footer->helpButton(), footer->backButton(),
                                                               footer->nextButton(), footer->finishButton(),
                                                               window.settingsButton()})
            test_support::expectFocusRing(button);

        // Hovered, the filled buttons change colour; the ring still stands out.
        // From elsewhere first: an earlier test may have left the pointer there.
        QTest::mouseMove(footer->helpButton());
        QTest::mouseMove(footer->nextButton());
        // Waits until Qt reports the hover before checking the ring in that state.
        QTRY_VERIFY(footer->nextButton()->underMouse());
        test_support::expectFocusRing(footer->nextButton());

        // A snack with an action button, whose ring is checked while it shows over the page.
        SnackBar* snack = SnackUtils::createSnack(QStringLiteral("Arquivo salvo em: /tmp/tut_1.html"));
        snack->setAction(QStringLiteral("Copiar"), [] {});
        window.page()->showSnack(snack);
        test_support::expectFocusRing(snack->actionButton());

        window.page()->openSettings();
        auto* settings = window.page()->findChild<SettingsDialog*>();
        // openSettings must leave a SettingsDialog as a child of the page, or the ring checks
        // below have no dialog to work on.
        ASSERT_NE(settings, nullptr);
        test_support::expectFocusRing(settings->cancelButton());
        test_support::expectFocusRing(settings->saveButton());
    }
    for (const auto& [name, screen] : {std::pair{"failure", failureScreen}, std::pair{"success", successScreen},
                                       std::pair{"terms", termsScreen}}) {
        SCOPED_TRACE(name);
        ActiveWindow window(screen);
        // Checks every push button of these screens, whatever their number.
        for (QPushButton* button : window.page()->screen()->findChildren<QPushButton*>())
            test_support::expectFocusRing(button);
    }
}

// A screen reader finds a name on every input, check box and button of the
// road, read from the accessibility tree of the whole window as it shows
// each screen (and the settings dialog over the first).
TEST(KeyboardTest, EveryInputCheckBoxAndButtonOfTheRoadHasAnAccessibleName)
{
    // The success screen in its not-installed form, built with a file path and an error message.
    const ScreenFactory notInstalledScreen = [](const ScreenKey& key) {
        return new CertificateInstalledScreen(key, QString(), QStringLiteral("MARIA DAS DORES"),
                                              CertificateInstalledScreen::NotInstalled{
                                                  QStringLiteral("/home/maria/Downloads/certificado_1000001.pfx"),
                                                  QStringLiteral("database locked")});
    };
    struct Case {
        const char* name;
        ScreenFactory screen;
        // When true, the settings dialog is opened over the screen before the tree is read.
        bool settings = false;
    };
    const Case cases[] = {
        {"lookup", {}},
        {"settings dialog", {}, true},
        {"summary", summaryScreen},
        {"terms", termsScreen},
        {"password", passwordScreen},
        {"failure", failureScreen},
        {"success", successScreen},
        {"issued, not installed", notInstalledScreen},
    };
    // Only these roles are expected to carry a name; any other role in the tree is skipped.
    const QList<QAccessible::Role> namedRoles{QAccessible::EditableText, QAccessible::CheckBox, QAccessible::RadioButton,
                                              QAccessible::Button, QAccessible::ButtonMenu, QAccessible::ComboBox,
                                              QAccessible::SpinBox, QAccessible::Link};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveWindow window(c.screen);
        if (c.settings) {
            // Opens the dialog by a click routed through the window, then waits for it to appear.
            clickThroughWindow(window.settingsButton());
            QTRY_VERIFY(window.page()->findChild<SettingsDialog*>() != nullptr);
        }
        int controls = 0;
        for (const AccessibleNode& node : accessibleTree(window.navigator.get())) {
            // Hidden nodes are skipped along with other roles, so only what a user could reach is
            // counted.
            if (!node.shown || !namedRoles.contains(node.role))
                continue;
            ++controls;
            EXPECT_FALSE(node.name.trimmed().isEmpty())
                << "role " << node.role << ", " << node.object->metaObject()->className() << " "
                << node.object->objectName().toStdString();
        }
        // More than one control must be counted, so a tree that comes out empty or nearly empty
        // fails instead of passing with nothing checked.
        EXPECT_GT(controls, 1);
    }
}
