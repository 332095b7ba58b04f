/*
 * Turns a case's printed text into a test name made only of ASCII letters, digits and '_', with
 * the case's index in front.
 */
#include "support/case_name.h"

namespace palomint::testing {

namespace {

constexpr std::size_t kMaxTextLength = 64;

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string case_name(std::string_view text, std::size_t index) {
  std::string name = std::to_string(index) + '_';
  const std::size_t start = name.size();
  for (char c : text) {
    if (name.size() - start >= kMaxTextLength) break;
    if (name_character(c)) {
      name += c;
    } else if (name.back() != '_') {
      name += '_';
    }
  }
  // Drops a trailing '_'; e.g. index 3 and text "a b!" give "3_a_b", and an empty text gives "3".
  if (name.back() == '_') name.pop_back();
  return name;
}

}  // namespace palomint::testing
