/*
 * Recognises UUIDs, JSON pointers and relative JSON pointers by scanning their bytes. It decides
 * the "regex" format by translating the pattern and then building it with the backtracking engine.
 * Both pointer checks share one scan of the text after a "/". Each regex verdict is stored in the
 * validation context under a copy of its text, so a pattern met again in the same validation is
 * translated and built only once.
 */
#include "jsonschema/format/identifiers.h"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "json/percent.h"
#include "jsonschema/regex/regex.h"
#include "jsonschema/validate.h"

namespace palomint::jsonschema {

namespace {

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// 1 for every byte that is not a hexadecimal digit.
constexpr std::array<unsigned char, 256> kNotHex = [] {
  std::array<unsigned char, 256> table{};
  // A byte maps to 1 exactly when json::hex_digit_value returns a negative value for it.
  for (int c = 0; c < 256; ++c) table[c] = json::hex_digit_value(static_cast<char>(c)) < 0;
  return table;
}();

// Reference tokens after the first "/": every "~" escapes "0" or "1".
bool pointer_tail_is_valid(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '~') continue;
    // A "~" at the end, or before any byte but "0" or "1", fails, so "/a~2" and "/a~" are refused;
    // ++at steps over the checked digit.
    if (at + 1 == text.size() || (text[at + 1] != '0' && text[at + 1] != '1')) return false;
    ++at;
  }
  return true;
}

bool regex_builds(std::string_view text) {
  auto translated = translate_ecma_pattern(text);
  if (!translated) return false;
  // The translator's verdict alone would pass texts only the engine refuses (an unclosed
  // group after a look-ahead, a look-behind of varying length).
  return BacktrackingRegex::build(translated->text(), PatternOptions{}).has_value();
}

}  // namespace

bool is_valid_uuid(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  constexpr std::array<std::pair<std::size_t, std::size_t>, 5> kGroups = {
      {{0, 8}, {9, 13}, {14, 18}, {19, 23}, {24, 36}}};
  unsigned bad = 0;
  for (auto [first, end] : kGroups) {
    for (std::size_t at = first; at < end; ++at) {
      // Bad bytes are ORed together rather than returned early, so every one of the 32 digit
      // positions is read.
      bad |= kNotHex[static_cast<unsigned char>(text[at])];
    }
  }
  return bad == 0;
}

bool is_valid_json_pointer(std::string_view text) noexcept {
  if (text.empty()) return true;
  return text[0] == '/' && pointer_tail_is_valid(text.substr(1));
}

bool is_valid_relative_json_pointer(std::string_view text) noexcept {
  if (text.empty() || !is_digit(text[0])) return false;
  std::size_t at = 1;
  // Only a nonzero first digit may take more digits. So "0" is the whole number, and "01" fails at
  // its "1", which is neither "#" nor "/".
  if (text[0] != '0') {
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at == text.size()) return true;
  // "#" must be the last byte: "2#" passes, while "2#/a" fails.
  if (text[at] == '#') return at + 1 == text.size();
  return text[at] == '/' && pointer_tail_is_valid(text.substr(at + 1));
}

bool is_valid_regex(std::string_view text, ValidationContext& context) {
  auto& verdicts = context.regex_verdicts;
  if (auto found = verdicts.find(text); found != verdicts.end()) return found->second;
  const bool verdict = regex_builds(text);
  verdicts.emplace(std::string(text), verdict);
  return verdict;
}

}  // namespace palomint::jsonschema
