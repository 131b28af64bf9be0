/*
 * Asks for the protocol number and password, looks the order up at the backend and, on success,
 * opens the order summary above itself. Next stays disabled until both fields hold text;
 * nextEnabled_ tracks this, so the notifier is told only when it changes. The lookup runs as a
 * coroutine that owns copies of its inputs and checks through a QPointer that the page still
 * exists before touching it. A failure ends in a warning box placed under the fields.
 */
#include "pages/A1ProtocolWidget.h"

#include "exception/ProtocolResponseException.h"
#include "notifiers/MainPageNotifier.h"
#include "pages/A1InfoProtocolWidget.h"
#include "pages/RequestFailure.h"
#include "pages/DefaultPage.h"
#include "pages/WarningContainerProtocolWidget.h"
#include "services/IssueService.h"
#include "utils/LogUtils.h"
#include "widgets/DigitsOnlyValidator.h"
#include "widgets/PasswordField.h"
#include "widgets/ScreenText.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int fieldWidth = 350;

QVBoxLayout* labelled(const QString& label, QWidget* field)
{
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    auto* caption = new QLabel(label);
    caption->setStyleSheet(QStringLiteral("color: #424242; font-size: 13px;"));
    caption->setBuddy(field);
    box->addWidget(caption);
    box->addWidget(field);
    return box;
}

// A refusal from the backend shows its own message; otherwise any text requestFailureMessage finds
// for the error is shown. A null error, or one with no such text, gets the generic message.
QString errorMessage(const std::exception* error)
{
    if (const auto* refusal = dynamic_cast<const ProtocolResponseException*>(error))
        return refusal->message;
    if (error) {
        if (const auto failure = requestFailureMessage(*error))
            return *failure;
    }
    return QStringLiteral("Erro ao emitir certificado. Por favor tente mais tarde");
}

} // namespace

A1ProtocolWidget::A1ProtocolWidget(const ScreenKey& key, QWidget* parent)
    : CallbackState(key, parent)
    , protocolField_(new QLineEdit)
    , passwordField_(new PasswordField)
    , column_(new QVBoxLayout(this))
{
    protocolField_->setObjectName(QStringLiteral("protocolField"));
    protocolField_->setFixedWidth(fieldWidth);
    protocolField_->setMaxLength(protocolMaxLength);
    // The validator is parented to the field, so it is deleted with it.
    protocolField_->setValidator(new DigitsOnlyValidator(protocolField_));
    protocolField_->setInputMethodHints(Qt::ImhDigitsOnly);

    passwordField_->setObjectName(QStringLiteral("passwordField"));
    passwordField_->setFixedWidth(fieldWidth);

    connect(protocolField_, &QLineEdit::textChanged, this, &A1ProtocolWidget::_checkButtonState);
    connect(passwordField_, &QLineEdit::textChanged, this, &A1ProtocolWidget::_checkButtonState);

    column_->setContentsMargins(24, 16, 24, 16);
    column_->setSpacing(16);
    column_->addWidget(ScreenText::title(QStringLiteral("Instalação do certificado digital Talvor Varentis")));
    column_->addWidget(ScreenText::body(QStringLiteral(
        "Agora que você já validou seus documentos com nosso atendimento, falta pouco para instalar e usar o seu "
        "certificado digital Talvor Varentis. Por favor, preencha os campos abaixo.")));
    column_->addLayout(labelled(QStringLiteral("Protocolo do pedido"), protocolField_));
    column_->addLayout(labelled(QStringLiteral("Senha cadastrada no atendimento Talvor"), passwordField_));
    column_->addStretch(1);
}

QWidget* A1ProtocolWidget::firstInput() const
{
    return protocolField_;
}

void A1ProtocolWidget::onFirstFrame()
{
    // The fields may already hold text when the page first shows, so Next starts from their actual
    // state, and Back stays hidden.
    nextEnabled_ = fieldsFilled();
    pageNotifier().setFooterElements(std::nullopt, nextEnabled_);
}

bool A1ProtocolWidget::fieldsFilled() const
{
    return !protocolField_->text().isEmpty() && !passwordField_->text().isEmpty();
}

void A1ProtocolWidget::_checkButtonState()
{
    const bool filled = fieldsFilled();
    // Skips the notifier when nothing changed, so a keystroke that keeps both fields filled emits
    // no changed().
    if (filled == nextEnabled_)
        return;
    nextEnabled_ = filled;
    pageNotifier().setFooterElements(std::nullopt, nextEnabled_);
}

void A1ProtocolWidget::onPrevClick() {}

void A1ProtocolWidget::onNextClick()
{
    const QString protocolNumber = protocolField_->text();
    const QString password = passwordField_->text();
    _prepareUIStateForRequest();
    // The returned task is not awaited. The coroutine runs on by itself, with its own copies of
    // the texts and a guarded pointer to the page.
    lookUp(this, protocolNumber, password);
}

void A1ProtocolWidget::_prepareUIStateForRequest()
{
    pageNotifier().setShowProgressIndicator(true, QStringLiteral("Buscando os dados do protocolo"));
    pageNotifier().setFooterElements(std::nullopt, nextEnabled_);
    nextEnabled_ = false;
    // An old warning is cleared so that a new failure can place its own.
    removeWarning();
}

QCoro::Task<void> A1ProtocolWidget::lookUp(QPointer<A1ProtocolWidget> self, QString protocolNumber, QString password)
{
    std::optional<OrderInformation> order;
    std::exception_ptr failure;
    try {
        order = co_await IssueService::instance().getOrderInformation(protocolNumber, password);
    } catch (...) {
        // Every failure, an answer that does not fit the order record
        // included, ends in the warning, never under the overlay.
        failure = std::current_exception();
    }
    // The page may have been closed and destroyed during the await; the QPointer is then null and
    // nothing is touched.
    if (!self)
        co_return;

    // The failure is kept and rethrown only after the page check. Rethrowing tells a
    // std::exception, whose text may be shown, from anything else.
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            self->_treatRestError(&error);
        } catch (...) {
            self->_treatRestError(nullptr);
        }
        co_return;
    }

    MainPageNotifier& notifier = self->pageNotifier();
    notifier.setShowProgressIndicator(false, QString());
    notifier.setFooterElements(std::nullopt, self->nextEnabled_);
    self->nextEnabled_ = true;
    self->removeWarning();
    const ScreenKey key = ScreenKey::create();
    A1ProtocolWidget* lookup = self.data();
    self->pushPage(new DefaultPage(new A1InfoProtocolWidget(key, *order), key), [lookup] {
        lookup->pageNotifier().setFooterElements(std::nullopt, lookup->nextEnabled_);
    });
    LogUtils::instance().log(QStringLiteral("OrderInformation"));
}

void A1ProtocolWidget::_treatRestError(const std::exception* error)
{
    pageNotifier().setShowProgressIndicator(false, QString());
    const QString message = errorMessage(error);
    // A warning already on screen is kept as it is; a later failure's message does not replace it.
    if (!warning_)
        showWarning(message);
    nextEnabled_ = true;
    pageNotifier().setFooterElements(std::nullopt, true);
}

void A1ProtocolWidget::showWarning(const QString& message)
{
    warning_ = new WarningContainerProtocolWidget(message);
    // At most twice the field width plus 100, that is 2 × 350 + 100 = 800 pixels.
    warning_->setMaximumWidth(2 * fieldWidth + 100);
    // Under the fields, above the free space.
    column_->insertWidget(column_->count() - 1, warning_);
}

void A1ProtocolWidget::removeWarning()
{
    if (!warning_)
        return;
    column_->removeWidget(warning_);
    // The widget is deleted at once rather than later, so warning() reads nullptr straight after.
    delete warning_;
    warning_ = nullptr;
}
