/*
 * Turns each "%" and two hexadecimal digits into one byte and copies everything else, so the
 * output is never longer than the input.
 */
#include "json/percent.h"

namespace palomint::json {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With too few bytes left or a non-hex digit, the "%" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace palomint::json
