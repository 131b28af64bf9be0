/*
 * Builds the messages of OpenSSL and system-call failures: the text, trimmed when it is system
 * text, then the function's name in parentheses.
 */
#include "core/SignExceptions.h"

#include <boost/algorithm/string/trim.hpp>

#include "core/TextConversion.h"

namespace talvor::sign {

namespace {

void appendFunction(std::string& message, const char* function)
{
    // A null or empty name adds nothing, so the message is the text alone.
    if (function != nullptr && *function != '\0')
        message.append(" (").append(function).append(")");
}

} // namespace

ArchiveException::ArchiveException(const std::string& text, const char* function) : message_(text)
{
    appendFunction(message_, function);
}

CapiException::CapiException(const std::u16string& systemText, const char* function)
    : message_(boost::algorithm::trim_copy(narrow(systemText)))
{
    appendFunction(message_, function);
}

} // namespace talvor::sign
