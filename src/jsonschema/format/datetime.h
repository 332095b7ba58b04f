// RFC 3339 dates, times, date-times and durations, checked byte by byte without allocation.
#pragma once

#include <string_view>

namespace palomint::jsonschema {

// full-date: YYYY-MM-DD with the days of the month and leap years.
bool is_valid_date(std::string_view text) noexcept;
// full-time: HH:MM:SS[.fraction] and a mandatory offset; a leap second only at 23:59 UTC.
bool is_valid_time(std::string_view text) noexcept;
// full-date "T" full-time, the separator in either case.
bool is_valid_date_time(std::string_view text) noexcept;
// The duration grammar of RFC 3339 Appendix A.
bool is_valid_duration(std::string_view text) noexcept;

}  // namespace palomint::jsonschema
