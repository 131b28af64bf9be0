/*
 * Tests the terms screen, TutWidget, in a frame window backed by a sandbox. The terms fetched for
 * an order arrive base64-encoded and are shown as a document. The accept box opens only once that
 * document has been scrolled to its end, and ticking it enables Next on the shared footer. Saving
 * a copy goes through a file dialog, which the tests answer by polling for the active modal
 * widget, and then leaves a snack bar on the page. Failed saves and failed fetches are checked
 * through that snack bar and the captured console. Pages are pushed above the window's first page,
 * which is depth 1.
 */
#include "pages/A1InfoProtocolWidget.h"
#include "pages/ConfirmPasswordScreen.h"
#include "pages/TutWidget.h"

#include "footer/FooterWidget.h"
#include "notifiers/MainPageNotifier.h"
#include "services/IssueService.h"
#include "support/Await.h"
#include "support/ChangedDeployment.h"
#include "support/ConsoleCapture.h"
#include "support/Contrast.h"
#include "support/FilesBelow.h"
#include "support/FrameTestSupport.h"
#include "support/Keyboard.h"
#include "support/SandboxFixture.h"
#include "widgets/AssetImage.h"
#include "widgets/SnackUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace {

FooterWidget* footerOf(DefaultPage* page)
{
    return page->findChild<FooterWidget*>();
}

bool logoShown(DefaultPage* page)
{
    return page->findChild<AssetImage*>(QStringLiteral("logo"))->isVisible();
}

SnackBar* snackOf(DefaultPage* page)
{
    return page->findChild<SnackBar*>();
}

// Answers the save dialog as soon as it is open.
void whenSaveDialogOpens(std::function<void(QFileDialog*)> answer)
{
    // The timer lives on the heap and the answer is held by value because this function returns
    // before the dialog opens. The timer fires every 10 ms in whatever event loop runs while the
    // dialog is open. It stops and deletes itself before answering, so each call answers one
    // dialog only.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, answer] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start();
}

// Scrolls the document to its very end, once it is laid out.
void scrollToEnd(TutWidget* terms)
{
    QScrollBar* bar = terms->documentView()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // The maximum stays 0 until the document is laid out and may still grow afterwards, so the
    // value is set again on each try until the widget reports the end.
    QTRY_VERIFY([&] {
        bar->setValue(bar->maximum());
        return terms->scrolledToEnd();
    }());
}

// How well the scroll bar's thumb stands out from its track, as drawn (a
// contrast ratio, 1 to 21); the bar must be at its top.
double thumbContrast(QScrollBar* bar)
{
    // The option mirrors the bar's current state so that the style reports the rectangles it
    // actually draws.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    // A point two pixels above the groove's foot is track only while the thumb sits at the top;
    // the check below guards that precondition.
    const QPoint trackPoint(groove.center().x(), groove.bottom() - 2);
    EXPECT_FALSE(thumb.contains(trackPoint));
    const QImage drawn = bar->grab().toImage();
    // Both colours are read from one grab of the bar, so the ratio is taken between pixels as
    // painted.
    return test_support::contrast(drawn.pixel(thumb.center()), drawn.pixel(trackPoint));
}

class TermsScreenTest : public SandboxFixture {
protected:
    // A frame whose top page is the terms screen for the order.
    TutWidget* openTerms(const OrderInformation& order)
    {
        // The same key goes to the screen and to its page, as every page in these tests is built.
        const ScreenKey key = ScreenKey::create();
        auto* terms = new TutWidget(key, order);
        window.firstScreen->pushPage(new DefaultPage(terms, key));
        return terms;
    }

    void pointBackendAt(const QString& host)
    {
        // Changes only backend/host in a deployment loaded from the output folder, so later
        // fetches go to that host.
        loadChangedDeployment(outFolder(), QStringLiteral("backend/host"), host);
    }

    FrameWindow window;
};

OrderInformation foundOrder()
{
    // Fetches the sandbox's order for protocol 1000001 with its password and waits for the result.
    return test_support::await(
        IssueService::instance().getOrderInformation(QStringLiteral("1000001"), QStringLiteral("senha123")));
}

} // namespace

TEST_F(TermsScreenTest, TermsAreShownAndAcceptedOnlyAfterScrollingToTheEnd)
{
    const ScreenKey summaryKey = ScreenKey::create();
    auto* summary = new A1InfoProtocolWidget(summaryKey, foundOrder());
    window.firstScreen->pushPage(new DefaultPage(summary, summaryKey));
    // Depth is 2 here: the window's first page and the summary. Next adds the terms page as the
    // third.
    DefaultPage* summaryPage = window.navigator->topPage();
    QTRY_VERIFY(footerOf(summaryPage)->backButton()->isVisible());

    clickThroughWindow(footerOf(summaryPage)->nextButton());
    ASSERT_EQ(window.navigator->depth(), 3);
    DefaultPage* termsPage = window.navigator->topPage();
    auto* terms = qobject_cast<TutWidget*>(termsPage->screen());
    ASSERT_NE(terms, nullptr);
    MainPageNotifier& notifier = window.navigator->notifier();
    // The terms page hides the logo that the summary shows; the last checks see the logo again
    // after Back.
    QTRY_VERIFY(!logoShown(termsPage));
    FooterWidget* footer = footerOf(termsPage);
    EXPECT_TRUE(footer->backButton()->isEnabled());
    EXPECT_FALSE(footer->nextButton()->isEnabled());

    // The fetch is given up to 15 s; once the text has arrived, the progress indicator must be
    // off.
    QTRY_VERIFY_WITH_TIMEOUT(!terms->tutText().isEmpty(), 15000);
    EXPECT_FALSE(notifier.showProgressIndicator());
    // tutText holds the HTML in base64; decoding it as Latin-1 and then UTF-8 gives a document
    // that starts with <html>.
    const QString html = QString::fromUtf8(QByteArray::fromBase64(terms->tutText().toLatin1()));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<html>")));
    const QString shown = terms->documentView()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Titular: JOÃO DA SILVA SAURO")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Cláusula 40")));

    // Closed until the end has been reached; the colour says so.
    QCheckBox* box = terms->acceptBox();
    EXPECT_FALSE(box->isEnabled());
    // The same colour is used both times, with alpha 0x55 while the box is closed and 0xFF once
    // the end is reached; hovering gives a different colour.
    EXPECT_EQ(terms->colorRadio({}).rgba(), 0x551D4F91u);
    EXPECT_EQ(terms->colorRadio(TutWidget::ControlState::Hovered).rgba(), 0xFFC41D73u);
    QScrollBar* bar = terms->documentView()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // The thumb shows how much is left to read: it must stand out from its track.
    EXPECT_GE(thumbContrast(bar), 3.0);
    // Half way is not the end: the box stays closed, and a click on its label ticks nothing.
    bar->setValue(bar->maximum() / 2);
    EXPECT_FALSE(box->isEnabled());
    clickThroughWindow(terms->acceptLabel());
    EXPECT_FALSE(box->isChecked());
    scrollToEnd(terms);
    EXPECT_TRUE(box->isEnabled());
    EXPECT_EQ(terms->colorRadio({}).rgba(), 0xFF1D4F91u);
    // Once the end has been reached it stays counted: scrolling back to the top keeps the box
    // open.
    bar->setValue(0);
    EXPECT_TRUE(box->isEnabled());

    clickThroughWindow(box);
    EXPECT_TRUE(terms->accepted());
    EXPECT_TRUE(footer->nextButton()->isEnabled());
    // The label ticks and unticks its box too.
    clickThroughWindow(terms->acceptLabel());
    EXPECT_FALSE(box->isChecked());
    EXPECT_FALSE(footer->nextButton()->isEnabled());
    clickThroughWindow(terms->acceptLabel());
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(footer->nextButton()->isEnabled());

    // By keyboard: document, copy, box and the footer in reading order; Enter
    // on the box leads on and leaves it ticked.
    test_support::activate(window.navigator.get());
    test_support::expectReadingOrder(test_support::tabCycle(terms->documentView()));
    test_support::expectFocusRing(box);
    // Return on the focused box moves on to the password confirmation page at depth 4 and leaves
    // the box ticked.
    QTest::keyClick(window.navigator->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(box->isChecked());

    // The page above changes the shared footer; coming back restores this one.
    ASSERT_EQ(window.navigator->depth(), 4);
    EXPECT_NE(qobject_cast<ConfirmPasswordScreen*>(window.navigator->topPage()->screen()), nullptr);
    // Sets the footer as a later page would: Finish enabled, a different Next label and the logo
    // shown. All three must be undone when that page closes.
    notifier.setValues(std::nullopt, std::nullopt,
                       {.enableFinish = true, .nextLabel = QStringLiteral("Instalar"), .showLogoIcon = true});
    window.navigator->close(window.navigator->topPage());
    EXPECT_EQ(window.navigator->topPage(), termsPage);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(footer->nextButton()->isEnabled());
    EXPECT_TRUE(footer->backButton()->isEnabled());
    EXPECT_TRUE(footer->finishButton()->isHidden());
    EXPECT_EQ(footer->nextButton()->text(), QStringLiteral("Próximo"));
    EXPECT_FALSE(logoShown(termsPage));

    // Back pops the terms page and returns to the summary, with its logo shown and both buttons
    // enabled.
    clickThroughWindow(footer->backButton());
    EXPECT_EQ(window.navigator->topPage(), summaryPage);
    EXPECT_TRUE(logoShown(summaryPage));
    EXPECT_TRUE(footerOf(summaryPage)->backButton()->isEnabled());
    EXPECT_TRUE(footerOf(summaryPage)->nextButton()->isEnabled());
}

TEST_F(TermsScreenTest, SavedCopyHoldsTheHtmlAndTheWorkingDirectoryComesBack)
{
    TutWidget* terms = openTerms(foundOrder());
    DefaultPage* page = window.navigator->topPage();
    QTRY_VERIFY_WITH_TIMEOUT(!terms->tutText().isEmpty(), 15000);
    // The folder is created beforehand, since the dialog is expected to propose it.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    ASSERT_TRUE(QDir().mkpath(downloads));
    // Recorded to check that saving puts the working directory back even when the dialog moves it.
    const QString startDir = QDir::currentPath();
    QTemporaryDir elsewhere;
    QTemporaryDir target;
    const QString path = target.filePath(QStringLiteral("termo copiado.html"));

    // Cancelled: nothing written or shown, the working directory is back.
    whenSaveDialogOpens([&](QFileDialog* dialog) {
        QDir::setCurrent(elsewhere.path());
        dialog->reject();
    });
    terms->saveButton()->click();
    EXPECT_EQ(QDir::currentPath(), startDir);
    EXPECT_EQ(snackOf(page), nullptr);

    QString title, proposedFolder, proposedName;
    whenSaveDialogOpens([&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        proposedFolder = dialog->directory().absolutePath();
        // The proposed name is read from the first selected file before the answer replaces it.
        proposedName = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        // As the platform's dialog may do.
        QDir::setCurrent(elsewhere.path());
        dialog->selectFile(path);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    terms->saveButton()->click();
    EXPECT_EQ(QDir::currentPath(), startDir);
    EXPECT_EQ(title, QStringLiteral("Salvar como"));
    // The dialog must propose the Downloads folder and a name made of tut_ and the protocol
    // number, here tut_1000001.html.
    EXPECT_EQ(proposedFolder, QDir(downloads).absolutePath());
    EXPECT_EQ(proposedName, QStringLiteral("tut_1000001.html"));

    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file holds the decoded HTML bytes, not the base64 text that tutText keeps.
    EXPECT_EQ(saved.readAll(), QByteArray::fromBase64(terms->tutText().toLatin1()));

    SnackBar* snack = snackOf(page);
    ASSERT_NE(snack, nullptr);
    // While it shows, the user can still tick the box and go on.
    QTRY_VERIFY(snack->isVisible());
    // The snack bar's rectangle, in page coordinates, must lie inside the page and meet none of
    // the controls listed, so those controls stay usable while it shows.
    const QRect snackArea(snack->mapTo(page, QPoint(0, 0)), snack->size());
    EXPECT_TRUE(page->rect().contains(snackArea));
    FooterWidget* footer = footerOf(page);
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             terms->acceptBox(), terms->findChild<QLabel*>(QStringLiteral("acceptLabel")), terms->saveButton(),
             terms->documentView(), footer->helpButton(), footer->backButton(), footer->nextButton()}) {
        EXPECT_FALSE(snackArea.intersects(QRect(control->mapTo(page, QPoint(0, 0)), control->size())))
            << control->objectName().toStdString();
    }
    EXPECT_EQ(snack->message(), QStringLiteral("Arquivo salvo em: ") + path);
    EXPECT_EQ(snack->backgroundColor().rgba(), 0xFFEEEEEEu);
    ASSERT_NE(snack->actionButton(), nullptr);
    EXPECT_EQ(snack->actionButton()->text(), QStringLiteral("Copiar"));
    // The Copiar action puts the saved path on the clipboard, not the file's content.
    snack->actionButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
}

TEST_F(TermsScreenTest, ACopyThatCannotBeSavedSaysSoAndWritesNothing)
{
    QTemporaryDir target;
    // A file inside a folder that does not exist, so writing it fails.
    const QString unwritable = target.filePath(QStringLiteral("sem pasta/termo.html"));
    struct Case {
        const char* name;
        QString protocolNumber;
        bool dialogOpens;
        QString logged;
    };
    // The first protocol number holds ../ and a newline. No dialog may open, and the log must
    // quote the number with the newline escaped, so no line can begin with Cópia. The second case
    // reaches the dialog and fails on the missing folder.
    const Case cases[] = {
        {"protocol number that reaches another folder and fakes a log line",
         QStringLiteral("../../fora\nCópia salva"), false,
         QStringLiteral("Número de protocolo impróprio para nome de arquivo: \"../../fora\\nCópia salva\"")},
        {"chosen folder that does not exist", QStringLiteral("1000001"), true,
         QStringLiteral("Falha ao salvar a cópia do termo em ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderInformation order = foundOrder();
        // Only the protocol number is changed on a fetched order, since the proposed file name is
        // made from it.
        order.data->protocolNumber = c.protocolNumber;
        TutWidget* terms = openTerms(order);
        DefaultPage* page = window.navigator->topPage();
        QTRY_VERIFY_WITH_TIMEOUT(!terms->tutText().isEmpty(), 15000);

        bool dialogOpened = false;
        // A timer on the stack is enough here: it answers any dialog that opens while click()
        // runs, and it is stopped before the next case.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                dialogOpened = true;
                dialog->selectFile(unwritable);
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        poll.start();
        ConsoleCapture console;
        terms->saveButton()->click();
        poll.stop();

        EXPECT_EQ(dialogOpened, c.dialogOpens);
        const QStringList lines = console.lines();
        // Lines are matched by prefix because the second expected line goes on with the path; no
        // line may start with Cópia, the start the injected text tries to give a line.
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(c.logged); }))
            << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith(QStringLiteral("Cópia")); }))
            << lines.join(QLatin1Char('\n')).toStdString();
        SnackBar* snack = snackOf(page);
        ASSERT_NE(snack, nullptr);
        EXPECT_EQ(snack->message(), QStringLiteral("Não foi possível salvar a cópia do termo"));
        // Nothing may be written under the target folder in either case.
        EXPECT_EQ(filesBelow(target.path()), QStringList());
        // Goes back from this case's terms page before the next case opens its own.
        terms->onPrevClick();
    }
}

TEST_F(TermsScreenTest, FailedFetchShowsWhyAndLeavesOnlyVoltar)
{
    struct Case {
        const char* name;
        QString backendHost; // empty: the sandbox
        QString snackStart;
    };
    const Case cases[] = {
        {"unknown order", {}, QStringLiteral("Erro ao realizar a consulta do Tut: Failed to get Digital Certificate - 404")},
        {"nothing listening", QStringLiteral("127.0.0.1:1"), QStringLiteral("Não foi possível se conectar com: 127.0.0.1:1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.backendHost.isEmpty())
            pointBackendAt(c.backendHost);
        // An order with no fetched data, only an id the sandbox does not know, so the sandbox
        // answers 404. In the other case the fetch fails before any reply, since nothing listens
        // on port 1.
        OrderInformationData data;
        data.id = QStringLiteral("ord-unknown");
        TutWidget* terms = openTerms(OrderInformation{std::nullopt, data});
        DefaultPage* page = window.navigator->topPage();

        // The snack bar is the only sign of the failure; its message starts with a fixed text and
        // may carry more after it.
        QTRY_VERIFY_WITH_TIMEOUT(snackOf(page) != nullptr, 15000);
        EXPECT_TRUE(snackOf(page)->message().startsWith(c.snackStart)) << snackOf(page)->message().toStdString();
        EXPECT_FALSE(window.navigator->notifier().showProgressIndicator());
        EXPECT_TRUE(terms->tutText().isEmpty());
        EXPECT_TRUE(terms->documentView()->toPlainText().isEmpty());
        // With no document there is no end to reach: the box stays closed, Next stays disabled,
        // and only Back is usable.
        EXPECT_FALSE(terms->acceptBox()->isEnabled());
        QTRY_VERIFY(footerOf(page)->backButton()->isEnabled());
        EXPECT_FALSE(footerOf(page)->nextButton()->isEnabled());
        clickThroughWindow(footerOf(page)->backButton());
        // Back returns to the window's first page, at depth 1.
        EXPECT_EQ(window.navigator->depth(), 1);
    }
}
