#include "certificate/TimeText.h"

#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time_io.hpp>

namespace talvor::sign {

namespace {

std::string format(const boost::posix_time::ptime& value, const std::string& pattern)
{
    std::ostringstream out;
    // The locale owns the facet.
    out.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet(pattern.c_str())));
    out << value;
    return out.str();
}

} // namespace

boost::posix_time::ptime parseTime(const std::string& text, const std::string& pattern)
{
    std::istringstream in(text);
    in.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet(pattern)));
    boost::posix_time::ptime value(boost::posix_time::not_a_date_time);
    in >> value;
    // The facet takes a cut-off text ("2030") or an hour 25 without complaint;
    // only a value that prints back as the same text matched the pattern.
    if (in.fail() || value.is_special() || format(value, pattern) != text)
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return value;
}

std::string formatDate(const boost::posix_time::ptime& value)
{
    return format(value, "%d/%m/%Y");
}

} // namespace talvor::sign
