/*
 * Checks text against the date, time, date-time and duration grammars by reading digits at fixed
 * positions. is_valid_date_time splits at the first T or t and hands each half to the date and
 * time checks, while durations are scanned unit by unit with their order tracked.
 */
#include "jsonschema/format/datetime.h"

#include <cstddef>

namespace palomint::jsonschema {

namespace {

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The two digits at `at` as a number, or -1.
int two_digits(std::string_view text, std::size_t at) noexcept {
  if (!is_digit(text[at]) || !is_digit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

constexpr bool is_leap_year(int year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int year, int month) noexcept {
  switch (month) {
    case 2:
      return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

}  // namespace

bool is_valid_date(std::string_view text) noexcept {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const int century = two_digits(text, 0);
  const int year_of_century = two_digits(text, 2);
  const int month = two_digits(text, 5);
  const int day = two_digits(text, 8);
  if (century < 0 || year_of_century < 0 || month < 1 || month > 12 || day < 1) return false;
  // Rebuilds the four-digit year for the leap rule: "2024-02-29" gives 2024, a leap year, and
  // passes, while "1900-02-29" fails since 1900 is not one.
  return day <= days_in_month(century * 100 + year_of_century, month);
}

bool is_valid_time(std::string_view text) noexcept {
  // Nine characters cover "HH:MM:SS" plus one offset character, so every read up to index 8 stays
  // in range.
  if (text.size() < 9 || text[2] != ':' || text[5] != ':') return false;
  const int hour = two_digits(text, 0);
  const int minute = two_digits(text, 3);
  const int second = two_digits(text, 6);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  std::size_t at = 8;
  if (text[at] == '.') {
    ++at;
    const std::size_t digits_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    // An offset must still follow the fraction.
    if (at == digits_start || at == text.size()) return false;
  }
  int offset_minutes = 0;
  const char sign = text[at];
  if (sign == 'Z' || sign == 'z') {
    if (at + 1 != text.size()) return false;
  } else if (sign == '+' || sign == '-') {
    // A numeric offset must be exactly "+HH:MM" or "-HH:MM" and must end the text.
    if (text.size() - at != 6 || text[at + 3] != ':') return false;
    const int offset_hour = two_digits(text, at + 1);
    const int offset_minute = two_digits(text, at + 4);
    if (offset_hour < 0 || offset_hour > 23 || offset_minute < 0 || offset_minute > 59) {
      return false;
    }
    offset_minutes = (sign == '+' ? 1 : -1) * (offset_hour * 60 + offset_minute);
  } else {
    return false;
  }
  // A leap second passes only when the time, shifted to UTC, is 23:59; "15:59:60-08:00" gives 959
  // + 480 = 1439.
  if (second == 60) {
    constexpr int kDay = 24 * 60;
    // Adding kDay before the second modulo keeps the result in 0 to 1439 when the shift goes
    // negative: "00:29:60+00:30" gives -1, which becomes 1439.
    const int utc = ((hour * 60 + minute - offset_minutes) % kDay + kDay) % kDay;
    return utc == 23 * 60 + 59;
  }
  return true;
}

bool is_valid_date_time(std::string_view text) noexcept {
  const std::size_t separator = text.find_first_of("Tt");
  if (separator == std::string_view::npos || separator == 0) return false;
  return is_valid_date(text.substr(0, separator)) && is_valid_time(text.substr(separator + 1));
}

bool is_valid_duration(std::string_view text) noexcept {
  if (text.size() < 2 || text[0] != 'P') return false;
  // Units in the order they may appear; each seen at most once.
  constexpr std::string_view kDateUnits = "YMWD";
  constexpr std::string_view kTimeUnits = "HMS";
  bool in_time = false;
  bool weeks = false;
  bool any_item = false;
  std::size_t next_unit = 0;  // index into the current part's units
  bool seen_date[4] = {false, false, false, false};
  bool seen_time[3] = {false, false, false};
  std::size_t at = 1;
  while (at < text.size()) {
    if (text[at] == 'T') {
      // A second T, or a T that ends the text, is rejected.
      if (in_time || at + 1 == text.size()) return false;
      in_time = true;
      next_unit = 0;
      ++at;
      continue;
    }
    const std::size_t digits_start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    // Each unit needs at least one digit before it, and the text may not end on digits.
    if (at == digits_start || at == text.size()) return false;
    const std::string_view units = in_time ? kTimeUnits : kDateUnits;
    const std::size_t unit = units.find(text[at]);
    // next_unit is one past the last unit seen, so a repeated or out-of-order unit is refused:
    // "P1D1Y" fails on Y.
    if (unit == std::string_view::npos || unit < next_unit) return false;
    if (!in_time) {
      if (weeks) return false;  // nothing else in the date part after weeks
      // W must be the first date item and ends the date part, so "P1W" and "P1WT1H" pass while
      // "P1Y1W" and "P1W1D" fail.
      if (text[at] == 'W') {
        if (any_item) return false;
        weeks = true;
      }
      seen_date[unit] = true;
    } else {
      seen_time[unit] = true;
    }
    any_item = true;
    next_unit = unit + 1;
    ++at;
  }
  // Years with days need months between them, and hours with seconds need minutes: "P1Y2D" and
  // "PT1H5S" fail.
  if (seen_date[0] && seen_date[3] && !seen_date[1]) return false;
  if (seen_time[0] && seen_time[2] && !seen_time[1]) return false;
  return true;
}

}  // namespace palomint::jsonschema
