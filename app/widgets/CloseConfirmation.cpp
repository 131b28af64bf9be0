/*
 * Filters its window's close events and, while CspService reports an issuance in progress, turns a
 * close into a warning box that does not block. Choosing "Fechar mesmo assim" sets closing_ and
 * closes the window again, and the filter then lets that close through. watch() creates the filter
 * as a child of the window, so it is deleted with the window.
 */
#include "widgets/CloseConfirmation.h"

#include "services/CspService.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

void CloseConfirmation::watch(QWidget* window)
{
    // The filter is a direct child of its window, so a direct-children search is enough; a second
    // call for the same window does nothing.
    if (window && !window->findChild<CloseConfirmation*>(QString(), Qt::FindDirectChildrenOnly))
        new CloseConfirmation(window);
}

CloseConfirmation::CloseConfirmation(QWidget* window)
    : QObject(window)
    , window_(window)
{
    window->installEventFilter(this);
}

bool CloseConfirmation::eventFilter(QObject* watched, QEvent* event)
{
    // closing_ lets through the close requested from the box after the user chose to leave.
    if (watched != window_ || event->type() != QEvent::Close || closing_ || !CspService::instance().isIssuing())
        return false;
    // Ignoring the close keeps the window open, and returning true keeps the window from handling
    // the event.
    event->ignore();
    ask();
    return true;
}

void CloseConfirmation::ask()
{
    // A further close attempt while the box is open brings that box forward instead of stacking
    // another. The QPointer turns null once the box is deleted on closing, so a later attempt
    // opens a new box.
    if (question_) {
        question_->raise();
        question_->activateWindow();
        return;
    }
    auto* question = new QMessageBox(
        QMessageBox::Warning, window_->windowTitle(),
        QStringLiteral("A emissão do certificado está em andamento. Se você fechar agora, o certificado que está sendo "
                       "emitido será perdido."),
        QMessageBox::NoButton, window_);
    QPushButton* stay = question->addButton(QStringLiteral("Continuar"), QMessageBox::RejectRole);
    QPushButton* leave = question->addButton(QStringLiteral("Fechar mesmo assim"), QMessageBox::DestructiveRole);
    question->setDefaultButton(stay);
    question->setEscapeButton(stay);
    question->setAttribute(Qt::WA_DeleteOnClose);
    connect(question, &QMessageBox::buttonClicked, this, [this, leave](QAbstractButton* clicked) {
        // Any other button, including Escape mapped to "Continuar", only closes the box.
        if (clicked != leave)
            return;
        closing_ = true;
        window_->close();
    });
    question_ = question;
    // Not waited for: the issuance goes on while the question shows.
    question->open();
}
