/*
 * Tests `parseTime` on certificate time texts under two-digit and four-digit year formats, and
 * `formatDate` output. Each case lists the text, the format and the expected ptime, where
 * not-a-date-time marks a rejection: impossible fields, text too short, trailing characters, empty
 * input and years before the calendar's range.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "certificate/TimeText.h"

using namespace talvor::sign;
using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

namespace {

// GeneralizedTime layout, e.g. "20301231235959Z".
const char* const kFourDigitYear = "%Y%m%d%H%M%SZ";
// UTCTime layout, e.g. "491231235959Z".
const char* const kTwoDigitYear = "%y%m%d%H%M%SZ";

TEST(ParseTime, ReadsCertificateTimesAndRejectsMismatches)
{
    const ptime notADateTime(boost::posix_time::not_a_date_time);
    const struct {
        const char* text;
        const char* format;
        ptime expected;
    } cases[] = {
        {"20301231235959Z", kFourDigitYear, ptime(date(2030, 12, 31), time_duration(23, 59, 59))},
        {"491231235959Z", kTwoDigitYear, ptime(date(2049, 12, 31), time_duration(23, 59, 59))},
        {"250101000000Z", kTwoDigitYear, ptime(date(2025, 1, 1), time_duration(0, 0, 0))},
        {"491231235959Z", kFourDigitYear, notADateTime},
        // GeneralizedTime with fractional seconds is read with the two-digit year.
        {"20301231235959.123Z", kTwoDigitYear, notADateTime},
        {"20301331235959Z", kFourDigitYear, notADateTime}, // month 13
        {"20300231000000Z", kFourDigitYear, notADateTime}, // 31 February
        {"20301231255959Z", kFourDigitYear, notADateTime}, // hour 25
        {"13991231235959Z", kFourDigitYear, notADateTime}, // before the calendar's range
        {"2030", kFourDigitYear, notADateTime},
        {"20301231235959Zx", kFourDigitYear, notADateTime},
        {"", kFourDigitYear, notADateTime},
    };
    for (const auto& [text, format, expected] : cases) {
        const ptime value = parseTime(text, format);
        // The second clause lets two not-a-date-time values count as a match rather than relying
        // on `==` between them.
        EXPECT_TRUE(value == expected || (value.is_not_a_date_time() && expected.is_not_a_date_time()))
            << text << " with " << format << " gave " << value;
    }
}

TEST(FormatDate, DayMonthYearOrTheSpecialValue)
{
    const std::pair<ptime, std::string> cases[] = {
        {ptime(date(2031, 2, 1), time_duration(10, 0, 0)), "01/02/2031"},
        {ptime(date(1999, 12, 31), time_duration(23, 59, 59)), "31/12/1999"},
        {ptime(boost::posix_time::not_a_date_time), "not-a-date-time"},
        {ptime(boost::posix_time::neg_infin), "-infinity"},
        {ptime(boost::posix_time::pos_infin), "+infinity"},
    };
    // The time of day is dropped, and special values come out under their boost names.
    for (const auto& [value, text] : cases)
        EXPECT_EQ(formatDate(value), text);
}

} // namespace
