/*
 * Tests find_utf8_error, is_valid_utf8 and utf8_lossy on the same inputs, as well as trimming of
 * Unicode White_Space. valid_up_to is the length of the well-formed prefix, and error_len is the
 * length of the bad piece. error_len is absent when the text ends inside a sequence that is not
 * yet complete. utf8_lossy puts one replacement sequence in place of each bad piece.
 */
#include <gtest/gtest.h>

#include "json/utf8.h"

namespace palomint::json {
namespace {

TEST(Utf8, ValidityErrorsAndReplacement) {
  struct Case {
    std::string_view bytes;
    std::optional<std::size_t> valid_up_to;  // none: well-formed
    std::optional<std::size_t> error_len;
    std::string_view lossy;
  };
  // A broken prefix, as in "\xE2\x82(x", is one bad piece of two bytes and gets one replacement.
  // An overlong form, a surrogate or a code point past the top is rejected with error_len 1 and
  // replaced byte by byte.
  const Case cases[] = {
      {"plain ascii text, long enough for the word loop", std::nullopt, std::nullopt,
       "plain ascii text, long enough for the word loop"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", std::nullopt, std::nullopt, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       1, 1,
       "a\xEF\xBF\xBD"
       "b"},
      {"a\xC3", 1, std::nullopt, "a\xEF\xBF\xBD"},
      {"a\xE2\x82", 1, std::nullopt, "a\xEF\xBF\xBD"},
      {"\xE2\x82(x", 0, 2, "\xEF\xBF\xBD(x"},
      {"\xC0\xAF", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", 0, 1, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", 0, 1,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"x\xF5", 1, 1, "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::optional<Utf8Error> error = find_utf8_error(c.bytes);
    // Validity must match the absence of an error, so the two checks agree.
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.valid_up_to.has_value()) << c.bytes;
    ASSERT_EQ(error.has_value(), c.valid_up_to.has_value()) << c.bytes;
    if (error) {
      EXPECT_EQ(error->valid_up_to, *c.valid_up_to) << c.bytes;
      EXPECT_EQ(error->error_len, c.error_len) << c.bytes;
    }
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}

TEST(Utf8, UnicodeWhiteSpace) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {" \t\r\n\v\fa b\t", "a b"},
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80", "x"},  // U+0085, U+00A0, U+3000
      {"\xE2\x80\x8Ax\xE2\x80\xAF", "x"},      // U+200A, U+202F
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // U+200B is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},      // nor is U+FEFF
      {"  ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
    // A text counts as white space only exactly when trimming leaves nothing.
    EXPECT_EQ(is_unicode_white_space_only(c.text), c.trimmed.empty()) << c.text;
  }
}

}  // namespace
}  // namespace palomint::json
