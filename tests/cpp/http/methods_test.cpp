/*
 * Tests the mapping between method byte codes and their names. This covers name lookup and parsing
 * that accepts any letter case while refusing anything else with 0. It also checks that naming a
 * byte which is no method throws InternalError, and checks the error message built from rejected
 * text.
 */
#include <gtest/gtest.h>

#include "http/methods.h"
#include "json/internal_error.h"

namespace palomint::http {
namespace {

TEST(HttpMethod, NamesAndParsing) {
  struct Case {
    std::uint8_t code;
    std::string_view name;
  };
  // QUERY takes code 3, between PUT's 2 and POST's 4. The others are single bits from 1 up to 128.
  for (const Case& c : {Case{1, "GET"},
                        {2, "PUT"},
                        {3, "QUERY"},
                        {4, "POST"},
                        {8, "DELETE"},
                        {16, "OPTIONS"},
                        {32, "HEAD"},
                        {64, "PATCH"},
                        {128, "TRACE"}}) {
    EXPECT_TRUE(is_valid_method_code(c.code));
    EXPECT_EQ(method_name(c.code), c.name);
    EXPECT_EQ(parse_http_method(c.name), c.code);
    std::string lower(c.name);
    // Moving from 'A' to 'a' lowers each character correctly only because every name here is made
    // of uppercase ASCII letters.
    for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
    EXPECT_EQ(parse_http_method(lower), c.code);
  }
  EXPECT_EQ(parse_http_method("gEt"), 1);
  // Each input is refused with 0: prefixes, longer words, surrounding blanks, a method outside the
  // table, a non-ASCII byte and a trailing digit. This also shows that 0 is never a valid code.
  for (std::string_view bad :
       {"", "GE", "GETS", " get", "get ", "connect", "d\xC3\xA9lete", "delete2"}) {
    EXPECT_EQ(parse_http_method(bad), 0) << bad;
  }
}

TEST(HttpMethod, AStoredByteThatIsNoMethodIsAnInvariantFailure) {
  // Codes 5 and 7 sit between listed codes, 0 is the refusal value and 255 sets every bit; none of
  // them names a method.
  for (std::uint8_t code : {0, 5, 7, 255}) {
    EXPECT_FALSE(is_valid_method_code(code));
    try {
      method_name(code);
      // This line is reached only if method_name returns instead of throwing.
      ADD_FAILURE() << int(code);
    } catch (const InternalError& e) {
      EXPECT_STREQ(e.what(), "Invalid method index");
    }
  }
}

TEST(HttpMethod, InvalidMethodMessageKeepsTheRejectedText) {
  // The list of possible values follows a fixed order that differs from code order: QUERY comes
  // last.
  const std::string tail =
      ". Possible values: GET, PUT, POST, DELETE, OPTIONS, HEAD, PATCH, TRACE, QUERY";
  EXPECT_EQ(invalid_method_message("delete2"), "Invalid HTTP method: delete2" + tail);
  EXPECT_EQ(invalid_method_message(""), "Invalid HTTP method: " + tail);
  // The append form keeps whatever out already holds and adds the same message after it.
  std::string out = "prefix ";
  append_invalid_method_message("Fetch", out);
  EXPECT_EQ(out, "prefix Invalid HTTP method: Fetch" + tail);
}

}  // namespace
}  // namespace palomint::http
