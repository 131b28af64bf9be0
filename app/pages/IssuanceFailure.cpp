/*
 * Builds the single failure line for the issuance screens: a fixed sentence for the failed step,
 * then a cause cut to one bounded line. The cause is the library's text when present, else the
 * stored exception, read first as a request failure, then as a server status, then by its own
 * text.
 */
#include "pages/IssuanceFailure.h"

#include "exception/AppException.h"
#include "pages/RequestFailure.h"
#include "utils/StringUtils.h"

namespace {

// The library's texts and the errors' own are outside the screen's control:
// one line, at most this long.
constexpr qsizetype maxCause = 300;

// Step::None, and any value without a case, fall through to the generic sentence that the issuance
// was not completed.
QString stepText(IssuanceOutcome::Step step)
{
    using Step = IssuanceOutcome::Step;
    switch (step) {
    case Step::RequestGeneration:
        return QStringLiteral("A geração da chave e da requisição do certificado falhou");
    case Step::Issuance:
        return QStringLiteral("A emissão do certificado falhou");
    case Step::TermsSignature:
        return QStringLiteral("O envio da assinatura do termo falhou");
    case Step::Installation:
        return QStringLiteral("A instalação do certificado falhou");
    case Step::None:
        break;
    }
    return QStringLiteral("A emissão do certificado não foi concluída");
}

QString errorCause(const std::exception& error)
{
    if (const auto request = requestFailureMessage(error))
        return *request;
    // For server api, status 500 and said text busy, this gives the sentence with api and 500,
    // then ": busy"; with said empty, nothing is appended.
    if (const auto* status = dynamic_cast<const StatusException*>(&error)) {
        QString answer = QStringLiteral("O servidor %1 respondeu %2").arg(status->server()).arg(status->status());
        if (!status->said().isEmpty())
            answer += QStringLiteral(": ") + status->said();
        return answer;
    }
    return errorText(error);
}

QString causeOf(const std::exception_ptr& error)
{
    // A null pointer, or a thrown value that is not a std::exception, gives an empty cause.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return errorCause(failure);
    } catch (...) {
    }
    return {};
}

QString line(const QString& step, const QString& cause)
{
    const QString shown = StringUtils::oneLine(cause, maxCause);
    // An empty shown cause leaves the step sentence alone, with no trailing colon.
    return shown.isEmpty() ? step : step + QStringLiteral(": ") + shown;
}

} // namespace

QString issuanceFailureLine(const IssuanceOutcome& outcome)
{
    // The library's own words say more than what the backend made of them.
    const QString cause = outcome.libraryCause.isEmpty() ? causeOf(outcome.error) : outcome.libraryCause;
    return line(stepText(outcome.failedStep), cause);
}

QString interruptedIssuanceLine(const std::exception* error)
{
    return line(QStringLiteral("A emissão do certificado foi interrompida"), error ? errorCause(*error) : QString());
}
