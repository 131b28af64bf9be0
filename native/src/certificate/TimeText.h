#pragma once

// Certificate times read and printed with Boost's date-time facets.

#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace talvor::sign {

// The time text read with a strftime-style pattern ("%Y%m%d%H%M%SZ"); a text
// that does not match it, field for field, gives not-a-date-time.
boost::posix_time::ptime parseTime(const std::string& text, const std::string& pattern);

// Day/month/year, "01/02/2031"; special values as the facet spells them.
std::string formatDate(const boost::posix_time::ptime& value);

} // namespace talvor::sign
