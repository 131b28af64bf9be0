/*
 * Returns Boost's report on the exception currently being handled.
 */
#include "services/DiagnosticText.h"

#include <boost/exception/diagnostic_information.hpp>

namespace talvor::sign {

std::string diagnosticText()
{
    return boost::current_exception_diagnostic_information();
}

} // namespace talvor::sign
