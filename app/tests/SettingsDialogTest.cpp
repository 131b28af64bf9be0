/*
 * Tests the SettingsDialog that opens from the page's gear button: storing the proxy host and
 * port, the port field's filtering and range, refusing a stored port out of range, closing without
 * storing, the version label, and keyboard focus. The stored and store helpers block on
 * PreferenceRepository's asynchronous calls, so each check reads what was really written. Before
 * each test the fixture empties both proxy keys, and it owns one FrameWindow. open clicks the gear
 * through the window and, if a dialog appeared, processes events once so the stored values can
 * reach its fields.
 */
#include "widgets/SettingsDialog.h"

#include "repository/PreferenceRepository.h"
#include "support/Await.h"
#include "support/FrameTestSupport.h"
#include "support/Keyboard.h"

#include <QClipboard>
#include <QCoroTask>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Waits for the repository's task and returns its optional value as it comes.
std::optional<QString> stored(const QString& key)
{
    return test_support::await(PreferenceRepository::instance().getPreferenceString(key));
}

void store(const QString& key, const QString& value)
{
    test_support::await(PreferenceRepository::instance().setPreferenceString(key, value));
}

class SettingsDialogTest : public testing::Test {
protected:
    // Another test in the same process may have left a proxy stored.
    void SetUp() override
    {
        // Writing empty strings gives each test the state of no proxy stored.
        store(QStringLiteral("PROXY_HOST"), QString());
        store(QStringLiteral("PROXY_PORT"), QString());
    }

    // Opens the dialog the way the user does and waits for the stored values.
    SettingsDialog* open()
    {
        DefaultPage* page = window.navigator->topPage();
        clickThroughWindow(page->findChild<QToolButton*>(QStringLiteral("settingsButton")));
        auto* dialog = page->findChild<SettingsDialog*>();
        // Only a found dialog gets the extra pass; a null result is returned for the test's ASSERT
        // to report.
        if (dialog)
            QCoreApplication::processEvents();
        return dialog;
    }

    FrameWindow window;
};

} // namespace

TEST_F(SettingsDialogTest, SaveStoresBothFieldsAsTypedAndTheNextOpeningShowsThem)
{
    SettingsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->hostField()->text(), QString());
    EXPECT_EQ(dialog->portField()->text(), QString());

    // The host is kept exactly as typed, surrounding spaces included, as the stored value shows
    // below.
    QTest::keyClicks(dialog->hostField(), QStringLiteral(" proxy.local "));
    // Letters and signs are dropped, typed or pasted alike.
    QTest::keyClicks(dialog->portField(), QStringLiteral("3a1-2"));
    // insert stands in for a paste: of "8 x" only "8" is kept, turning "312" into "3128".
    dialog->portField()->insert(QStringLiteral("8 x"));
    EXPECT_EQ(dialog->portField()->text(), QStringLiteral("3128"));

    QPointer<SettingsDialog> closing(dialog);
    clickThroughWindow(dialog->saveButton());
    // Saving closes and deletes the dialog, which turns the QPointer null.
    QTRY_VERIFY(closing.isNull());
    EXPECT_EQ(stored(QStringLiteral("PROXY_HOST")), QStringLiteral(" proxy.local "));
    EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), QStringLiteral("3128"));

    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->hostField()->text(), QStringLiteral(" proxy.local "));
    EXPECT_EQ(dialog->portField()->text(), QStringLiteral("3128"));

    // An emptied port is stored empty, which switches the proxy off.
    dialog->portField()->clear();
    // save is called directly, so the empty port is stored without any click.
    dialog->save();
    EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), QString());
}

// The port field holds nothing or a port, 1 to 65535: an edit that would
// make it anything else is refused, typed or pasted alike.
TEST_F(SettingsDialogTest, ThePortFieldTakesOnlyPortsFrom1To65535)
{
    struct Case {
        const char* name;
        QString before;
        QString typed;  // typed key by key
        QString pasted; // then pasted at the end
        QString after;
    };
    // Traces: "65536" is accepted up to "6553", and the last "6" would make 65536, above 65535. In
    // "08080" the lone "0" is refused, so only "8080" remains. Pasting "800" after "80" would make
    // 80800, so the whole paste is refused.
    const Case cases[] = {
        {"highest port", {}, QStringLiteral("65535"), {}, QStringLiteral("65535")},
        {"one past it: the last key is refused", {}, QStringLiteral("65536"), {}, QStringLiteral("6553")},
        {"five nines", {}, QStringLiteral("99999"), {}, QStringLiteral("9999")},
        {"a sixth digit", {}, QStringLiteral("123456"), {}, QStringLiteral("12345")},
        {"zero first", {}, QStringLiteral("08080"), {}, QStringLiteral("8080")},
        {"lowest port", {}, QStringLiteral("1"), {}, QStringLiteral("1")},
        {"pasted with signs", {}, {}, QStringLiteral("3.128"), QStringLiteral("3128")},
        {"pasted too large", QStringLiteral("80"), {}, QStringLiteral("800"), QStringLiteral("80")},
    };
    SettingsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    QLineEdit* port = dialog->portField();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->setText(c.before);
        // The cursor moves to the end without selecting, so typed keys are appended to the
        // existing text.
        port->end(false);
        QTest::keyClicks(port, c.typed);
        if (!c.pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(c.pasted);
            port->paste();
        }
        EXPECT_EQ(port->text(), c.after);
    }

    // Taking away the "1" of "10" would leave "0": refused.
    port->setText(QStringLiteral("10"));
    port->home(false);
    // Delete at the start would remove the "1", which is why the text stays "10".
    QTest::keyClick(port, Qt::Key_Delete);
    EXPECT_EQ(port->text(), QStringLiteral("10"));

    QPointer<SettingsDialog> closing(dialog);
    clickThroughWindow(dialog->saveButton());
    QTRY_VERIFY(closing.isNull());
    // The value the field held on to is the one stored.
    EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), QStringLiteral("10"));
}

// A port stored out of range (by hand, or by an older version) is shown as
// stored and marked; "Salvar" refuses it, storing nothing, until it is
// corrected, and an emptied field counts as corrected.
TEST_F(SettingsDialogTest, AStoredPortOutOfRangeIsMarkedAndSalvarRefusesItUntilCorrected)
{
    // Each wrong value is paired with each correction, six runs in all. "0" and "-1" are values
    // that editing could never produce, yet they are shown just as stored.
    for (const char* wrong : {"70000", "0", "-1"}) {
        for (const QString& corrected : {QStringLiteral("8080"), QString()}) {
            SCOPED_TRACE(std::string(wrong) + " corrected to \"" + corrected.toStdString() + "\"");
            store(QStringLiteral("PROXY_HOST"), QStringLiteral("proxy.local"));
            store(QStringLiteral("PROXY_PORT"), QString::fromLatin1(wrong));
            QPointer<SettingsDialog> dialog = open();
            ASSERT_NE(dialog, nullptr);
            QTRY_COMPARE(dialog->portField()->text(), QString::fromLatin1(wrong));
            EXPECT_TRUE(dialog->portError()->isVisible());
            EXPECT_EQ(dialog->portError()->text(), QStringLiteral("Porta inválida: use um número de 1 a 65535"));

            // Because the host is changed too, an unchanged stored host proves the refused save
            // wrote nothing at all.
            dialog->hostField()->setText(QStringLiteral("outro.proxy"));
            clickThroughWindow(dialog->saveButton());
            QCoreApplication::processEvents();
            ASSERT_FALSE(dialog.isNull());
            EXPECT_TRUE(dialog->isVisible());
            // A refused save moves the focus to the port field.
            EXPECT_EQ(QApplication::focusWidget(), dialog->portField());
            EXPECT_EQ(stored(QStringLiteral("PROXY_HOST")), QStringLiteral("proxy.local"));
            EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), QString::fromLatin1(wrong));

            // With everything selected, typing replaces the wrong value and Backspace empties it.
            dialog->portField()->selectAll();
            if (corrected.isEmpty())
                QTest::keyClick(dialog->portField(), Qt::Key_Backspace);
            else
                QTest::keyClicks(dialog->portField(), corrected);
            EXPECT_EQ(dialog->portField()->text(), corrected);
            // The mark disappears as soon as the field holds a valid value or nothing.
            EXPECT_FALSE(dialog->portError()->isVisible());
            clickThroughWindow(dialog->saveButton());
            QTRY_VERIFY(dialog.isNull());
            EXPECT_EQ(stored(QStringLiteral("PROXY_HOST")), QStringLiteral("outro.proxy"));
            EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), corrected);
        }
    }
}

TEST_F(SettingsDialogTest, CancelAndAClickOutsideCloseWithoutStoring)
{
    store(QStringLiteral("PROXY_HOST"), QStringLiteral("10.0.0.1"));
    store(QStringLiteral("PROXY_PORT"), QStringLiteral("8080"));

    // Both ways of closing start from the same stored values and must leave them unchanged.
    for (bool outside : {false, true}) {
        SCOPED_TRACE(outside ? "click outside" : "Cancelar");
        SettingsDialog* dialog = open();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->hostField()->text(), QStringLiteral("10.0.0.1"));
        dialog->hostField()->setText(QStringLiteral("changed"));
        dialog->portField()->setText(QStringLiteral("1"));
        QPointer<SettingsDialog> closing(dialog);
        if (outside) {
            // On the footer's next button, which the barrier keeps from the click.
            clickThroughWindow(window.navigator->topPage()->findChild<QPushButton*>(QStringLiteral("nextButton")));
        } else {
            clickThroughWindow(dialog->cancelButton());
        }
        QTRY_VERIFY(closing.isNull());
        EXPECT_EQ(stored(QStringLiteral("PROXY_HOST")), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), QStringLiteral("8080"));
    }
    // The barrier also kept the outside click from reaching the footer's next button.
    EXPECT_EQ(window.firstScreen->nextClicks, 0);
}

TEST_F(SettingsDialogTest, ShowsTheVersionWithTheBuildNumberAndKeepsTheKeyboardOffThePage)
{
    SettingsDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    // The two macros are string literals joined at compile time around a "+".
    EXPECT_EQ(dialog->versionText(), QStringLiteral(QUILLON_VERSION "+" QUILLON_BUILD_NUMBER));
    auto* version = dialog->findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("Versão: ") + dialog->versionText());

    // While it is open Tab does not lead to the footer below.
    auto* next = window.navigator->topPage()->findChild<QPushButton*>(QStringLiteral("nextButton"));
    // Six presses of Tab, and none of them may land on the footer's next button.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(window.navigator->windowHandle(), Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), next);
    }
    EXPECT_EQ(window.firstScreen->nextClicks, 0);
}

TEST_F(SettingsDialogTest, EnterOpensAndSavesEscapeClosesAndTheFocusComesBack)
{
    // Activating the window lets key events sent to its handle reach the focused widget.
    test_support::activate(window.navigator.get());
    QWindow* handle = window.navigator->windowHandle();
    DefaultPage* page = window.navigator->topPage();
    auto* gear = page->findChild<QToolButton*>(QStringLiteral("settingsButton"));
    gear->setFocus();

    // Return on the focused gear opens the dialog just as a click does.
    QTest::keyClick(handle, Qt::Key_Return);
    QPointer<SettingsDialog> dialog = page->findChild<SettingsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // The host field takes the focus when the dialog opens.
    QTRY_COMPARE(QApplication::focusWidget(), dialog->hostField());
    test_support::type(handle, "proxy.local");
    QTest::keyClick(handle, Qt::Key_Tab);
    test_support::type(handle, "3128");
    // Return in the port field saves, closing the dialog and storing both values.
    QTest::keyClick(handle, Qt::Key_Return);
    QTRY_VERIFY(dialog.isNull());
    EXPECT_EQ(stored(QStringLiteral("PROXY_HOST")), QStringLiteral("proxy.local"));
    EXPECT_EQ(stored(QStringLiteral("PROXY_PORT")), QStringLiteral("3128"));
    // After the dialog closes, the focus returns to the gear.
    EXPECT_EQ(QApplication::focusWidget(), gear);

    // Enter on "Cancelar" cancels; so does Escape anywhere in the dialog.
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Enter on Cancelar");
        // Return on the gear, which has the focus again, reopens the dialog.
        QTest::keyClick(handle, Qt::Key_Return);
        dialog = page->findChild<SettingsDialog*>();
        ASSERT_NE(dialog, nullptr);
        QTRY_COMPARE(dialog->hostField()->text(), QStringLiteral("proxy.local"));
        dialog->hostField()->setFocus();
        test_support::type(handle, "x");
        // Focus on Cancelar makes Return press it instead of saving the changed host.
        if (!escape)
            dialog->cancelButton()->setFocus();
        QTest::keyClick(handle, escape ? Qt::Key_Escape : Qt::Key_Return);
        QTRY_VERIFY(dialog.isNull());
        EXPECT_EQ(stored(QStringLiteral("PROXY_HOST")), QStringLiteral("proxy.local"));
        EXPECT_EQ(QApplication::focusWidget(), gear);
    }
    EXPECT_EQ(window.firstScreen->nextClicks, 0);
}
