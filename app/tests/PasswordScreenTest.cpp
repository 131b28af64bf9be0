/*
 * Tests ConfirmPasswordScreen: the footer's starting state, the rules for password length,
 * characters and confirmation, where the errors appear, the show-password toggles with their copy
 * rules, and the back button. PasswordWindow pushes the screen as a DefaultPage above the
 * FrameWindow's first screen, then waits until the footer's next button reads "Instalar", meaning
 * the screen has set up its footer. The tests read the screen's accessors for fields, errors and
 * the next state, and check that the footer's buttons agree with them. Its type helper replaces a
 * field's whole text in one edit, so the rules are checked on the final text with no in-between
 * states.
 */
#include "pages/ConfirmPasswordScreen.h"

#include "footer/FooterWidget.h"
#include "support/FrameTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The password screen pushed above a first page, as the terms screen does.
struct PasswordWindow : FrameWindow {
    PasswordWindow()
    {
        const ScreenKey key = ScreenKey::create();
        screen = new ConfirmPasswordScreen(key, QStringLiteral("PGf7fYc+LR4quR2nKu=="), OrderInformation{});
        firstScreen->pushPage(new DefaultPage(screen, key));
        // An EXPECT inside the constructor marks the test failed on timeout but still lets
        // construction finish.
        EXPECT_TRUE(QTest::qWaitFor([this] { return footer()->nextButton()->text() == QStringLiteral("Instalar"); }));
    }

    // Replaces the field's text the way a paste over a selection does.
    static void type(QLineEdit* field, const QString& text)
    {
        // Selecting all first makes insert replace the old text; inserting an empty string clears
        // the field.
        field->selectAll();
        field->insert(text);
    }

    ConfirmPasswordScreen* screen = nullptr;
};

const QString lengthError = QStringLiteral("A senha deve ter entre 4 e 16 caracteres.");
const QString confirmationError = QStringLiteral("A confirmação não está correta");
const QString charactersError = QStringLiteral("A senha pode ter apenas letras sem acento, números e símbolos.");

} // namespace

TEST(PasswordScreenTest, FirstFrameOffersVoltarAndADisabledInstalarWithoutErrors)
{
    PasswordWindow window;
    FooterWidget* footer = window.footer();
    EXPECT_TRUE(footer->backButton()->isVisible());
    EXPECT_TRUE(footer->backButton()->isEnabled());
    EXPECT_TRUE(footer->nextButton()->isVisible());
    EXPECT_FALSE(footer->nextButton()->isEnabled());
    EXPECT_FALSE(footer->finishButton()->isVisible());
    EXPECT_TRUE(window.navigator->notifier().showLogoIcon());
    EXPECT_EQ(window.screen->passwordError(), QString());
    EXPECT_EQ(window.screen->confirmationError(), QString());
}

TEST(PasswordScreenTest, RulesDecideTheErrorsAndTheInstalarButton)
{
    struct Case {
        QString password;
        QString confirmation;
        QString passwordError;
        bool confirmationWrong;
    };
    // Sixteen characters is the longest accepted length; appending "7" makes 17 and gives the
    // length error.
    const QString sixteen = QStringLiteral("abcdefghij123456");
    // These are the 33 printable ASCII characters that are neither letters nor digits, space
    // first. left(16) covers 0–15, mid(16, 16) covers 16–31 and right(16) covers 17–32, so
    // together the three cases cover every one of them within the length limit.
    const QString printable = QStringLiteral(" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
    // confirmationWrong means the confirmation differs from the password: ("abc", "") is wrong,
    // while ("", "") matches and only breaks the length rule.
    const Case cases[] = {
        {QStringLiteral("abc"), QString(), lengthError, true},
        {QStringLiteral("abc"), QStringLiteral("abc"), lengthError, false},
        {QStringLiteral("abcd"), QStringLiteral("abcd"), QString(), false},
        {QStringLiteral("abcd"), QStringLiteral("abce"), QString(), true},
        {sixteen, sixteen, QString(), false},
        {sixteen + QLatin1Char('7'), sixteen + QLatin1Char('7'), lengthError, false},
        {QString(), QString(), lengthError, false},
        // Every printable ASCII character is taken, the blank included.
        {printable.left(16), printable.left(16), QString(), false},
        {printable.mid(16, 16), printable.mid(16, 16), QString(), false},
        {printable.right(16), printable.right(16), QString(), false},
        // Anything else the key file cannot take: its own message, even when
        // the length is wrong too.
        {QStringLiteral("senhá123"), QStringLiteral("senhá123"), charactersError, false},
        {QStringLiteral("çãéí"), QStringLiteral("çãéí"), charactersError, false},
        {QStringLiteral("ç"), QString(), charactersError, true},
        {QStringLiteral("пароль12"), QStringLiteral("пароль12"), charactersError, false},
        {QStringLiteral("密码密码"), QStringLiteral("密码密码"), charactersError, false},
        {QString::fromUcs4(U"abc\U0001F600"), QString::fromUcs4(U"abc\U0001F600"), charactersError, false},
        {QStringLiteral("abc\tdef"), QStringLiteral("abc\tdef"), charactersError, false},
    };
    // One window serves every case, and type replaces each field whole, so no text is left over
    // from the previous case.
    PasswordWindow window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.toStdString() + " / " + c.confirmation.toStdString());
        window.type(window.screen->passwordField(), c.password);
        window.type(window.screen->confirmationField(), c.confirmation);
        EXPECT_EQ(window.screen->passwordError(), c.passwordError);
        EXPECT_EQ(window.screen->confirmationError(), c.confirmationWrong ? confirmationError : QString());
        // For example, ("abcd", "abce") passes both password rules but is disabled by the
        // confirmation, and ("abc", "abc") is disabled by the length error.
        const bool enabled = !c.password.isEmpty() && c.passwordError.isEmpty() && !c.confirmationWrong;
        EXPECT_EQ(window.screen->nextEnabled(), enabled);
        EXPECT_EQ(window.footer()->nextButton()->isEnabled(), enabled);
        EXPECT_EQ(window.footer()->nextButton()->text(), QStringLiteral("Instalar"));
        EXPECT_TRUE(window.footer()->backButton()->isEnabled());
    }
}

TEST(PasswordScreenTest, FirstKeyShowsBothErrorsUnderTheirFields)
{
    PasswordWindow window;
    // Typing only into the password field leaves the confirmation empty, so after the first key
    // both checks fail.
    QTest::keyClicks(window.screen->passwordField(), QStringLiteral("abc"));
    auto* passwordError = window.screen->findChild<QLabel*>(QStringLiteral("passwordError"));
    auto* confirmationError = window.screen->findChild<QLabel*>(QStringLiteral("confirmationError"));
    ASSERT_TRUE(passwordError && confirmationError);
    EXPECT_TRUE(passwordError->isVisible());
    EXPECT_TRUE(confirmationError->isVisible());
    // The error label sits below its field and shares the field's parent, so it moves with that
    // field.
    EXPECT_GT(passwordError->y(), window.screen->passwordField()->y());
    EXPECT_EQ(passwordError->parentWidget(), window.screen->passwordField()->parentWidget());
    EXPECT_EQ(confirmationError->parentWidget(), window.screen->confirmationField()->parentWidget());
    EXPECT_FALSE(window.footer()->nextButton()->isEnabled());
}

TEST(PasswordScreenTest, EyeButtonShowsTheTextAndAllowsCopyingOnlyThen)
{
    PasswordWindow window;
    QLineEdit* field = window.screen->passwordField();
    QTest::keyClicks(field, QStringLiteral("segredo1"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.screen->passwordToggle()->accessibleName(), QStringLiteral("Mostrar senha"));
    // Hidden text is drawn as one U+2022 bullet for each of the 8 characters.
    EXPECT_EQ(field->displayText(), QString(8, QChar(0x2022)));

    // Hidden: copy and cut do nothing, paste and select all still work.
    QApplication::clipboard()->setText(QStringLiteral("colado"));
    field->setFocus();
    // While the text is hidden, Copy leaves the clipboard as it was and Cut removes nothing from
    // the field.
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keySequence(field, QKeySequence::Copy);
    QTest::keySequence(field, QKeySequence::Cut);
    EXPECT_EQ(field->text(), QStringLiteral("segredo1"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("colado"));
    // Paste replaces the still-selected text with the clipboard's "colado".
    QTest::keySequence(field, QKeySequence::Paste);
    EXPECT_EQ(field->text(), QStringLiteral("colado"));

    // The toggle affects only its own field; the confirmation stays hidden.
    window.screen->passwordToggle()->click();
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(field->displayText(), QStringLiteral("colado"));
    EXPECT_EQ(window.screen->confirmationField()->echoMode(), QLineEdit::Password);
    // After the paste the cursor is at the end, so "9" is appended, giving "colado9".
    QTest::keyClicks(field, QStringLiteral("9"));
    QTest::keySequence(field, QKeySequence::SelectAll);
    QTest::keySequence(field, QKeySequence::Cut);
    EXPECT_EQ(field->text(), QString());
    // Once the text is shown, Cut both empties the field and puts its text on the clipboard.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("colado9"));

    window.screen->passwordToggle()->click();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    window.screen->confirmationToggle()->click();
    EXPECT_EQ(window.screen->confirmationField()->echoMode(), QLineEdit::Normal);
}

TEST(PasswordScreenTest, VoltarClosesThePageAndReturnsBelow)
{
    PasswordWindow window;
    // The click goes through the window as a user's would, not straight to the button's slot.
    clickThroughWindow(window.footer()->backButton());
    // Only the first page remains, so the password page was closed and not merely hidden.
    EXPECT_EQ(window.navigator->depth(), 1);
    EXPECT_EQ(window.navigator->topPage()->screen(), window.firstScreen);
}
