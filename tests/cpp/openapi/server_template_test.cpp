/*
 * Checks expand_template, which fills each {name} or {name:spec} placeholder from a lookup
 * function and returns either the expanded text or a TemplateError. Doubled braces stand for
 * literal braces. A format spec can give a fill, an alignment, a width and a precision, all
 * counted in characters rather than bytes. The tests cover accepted templates, each kind of
 * rejected template, and a cap on the total size of the result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "openapi/routing/server_template.h"

namespace palomint::openapi {
namespace {

// Lookup passed to expand_template; any name not listed gives nullopt, which the failure cases
// expect to surface as UnknownVariable, while "empty" is a known name whose value is empty.
std::optional<std::string_view> variable(std::string_view name) {
  if (name == "host") return "api.example.com";
  if (name == "v") return "v1";
  if (name == "empty") return "";
  if (name == "word") return "h\xC3\xA9llo";  // five characters, six bytes
  if (name == "a b") return "spaced";
  return std::nullopt;
}

TEST(ExpandTemplate, Expansions) {
  struct Case {
    std::string_view text;
    std::string expanded;
  };
  // Worked cases: "{v:*^5}" pads the 2-character "v1" by 3 fill characters, 1 before and 2 after,
  // giving "*v1**". In "{word:_>8.3}" the precision keeps 3 characters, "hél" (4 bytes), and the
  // width adds 5 underscores on the left. A width below the value's length, as in "{v:1}", neither
  // pads nor cuts. "{v:04096}" reads the leading zero as part of the width, so 4094 spaces follow
  // "v1", and 4096 is still accepted.
  const Case cases[] = {
      {"", ""},
      {"https://example.com/api", "https://example.com/api"},
      {"https://{host}/{v}", "https://api.example.com/v1"},
      {"/{empty}x", "/x"},
      {"/{a b}", "/spaced"},
      {"/store/{{item}}", "/store/{item}"},
      {"{{{v}}}", "{v1}"},
      {"/{v:}", "/v1"},
      {"/{v:s}", "/v1"},
      {"/{v:5}|", "/v1   |"},
      {"/{v:>5}", "/   v1"},
      {"/{v:^6}", "/  v1  "},
      {"/{v:*^5}", "/*v1**"},
      {"/{v:<<4}", "/v1<<"},
      {"/{v:\xC3\xA9>3}", "/\xC3\xA9v1"},
      {"/{v:1}", "/v1"},
      {"/{word:.2}", "/h\xC3\xA9"},
      {"/{word:7}|", "/h\xC3\xA9llo  |"},
      {"/{word:_>8.3}", "/_____h\xC3\xA9l"},
      {"/{v:.0}", "/"},
      {"/{v:04096}", "/v1" + std::string(4094, ' ')},
  };
  // ASSERT stops the case before *expanded is read when expansion failed, and the message prints
  // the error text.
  for (const Case& c : cases) {
    auto expanded = expand_template(c.text, variable);
    ASSERT_TRUE(expanded.has_value()) << c.text << ": " << template_error_text(expanded.error());
    EXPECT_EQ(*expanded, c.expanded) << c.text;
  }
}

TEST(ExpandTemplate, Failures) {
  struct Case {
    std::string_view text;
    TemplateError error;
  };
  // A second "{" inside an open placeholder is a StrayBrace, not a nested lookup. Sign and "="
  // alignment, a type letter and a bare "." are InvalidFormatSpec. A width or precision of 4097
  // exceeds the cap, and a number too long for any integer also reports FormatWidthTooLarge rather
  // than a parse error.
  const Case cases[] = {
      {"https://{scheme}/", TemplateError::UnknownVariable},
      {"/{}", TemplateError::EmptyPlaceholder},
      {"/{:>4}", TemplateError::EmptyPlaceholder},
      {"/{v", TemplateError::UnclosedBrace},
      {"/{", TemplateError::UnclosedBrace},
      {"/a}b", TemplateError::StrayBrace},
      {"/a}", TemplateError::StrayBrace},
      {"/{v{host}}", TemplateError::StrayBrace},
      {"/{v:x}", TemplateError::InvalidFormatSpec},
      {"/{v:5d}", TemplateError::InvalidFormatSpec},
      {"/{v:.}", TemplateError::InvalidFormatSpec},
      {"/{v:+5}", TemplateError::InvalidFormatSpec},
      {"/{v:=5}", TemplateError::InvalidFormatSpec},
      {"/{v:4097}", TemplateError::FormatWidthTooLarge},
      {"/{v:.4097}", TemplateError::FormatWidthTooLarge},
      {"/{v:99999999999999999999999999}", TemplateError::FormatWidthTooLarge},
  };
  for (const Case& c : cases) {
    auto expanded = expand_template(c.text, variable);
    ASSERT_FALSE(expanded.has_value()) << c.text;
    EXPECT_EQ(expanded.error(), c.error) << c.text;
  }
}

// Many capped placeholders must not add up to an unbounded result either.
TEST(ExpandTemplate, ResultSizeIsBounded) {
  // Each placeholder stays within the per-placeholder width of 4096 but uses the 3-byte "€" as
  // fill. It therefore expands to 4094 × 3 + 2 = 12,284 bytes, and 1000 of them give about 12.3
  // million bytes, which the test expects expand_template to refuse as ResultTooLarge.
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "{v:\xE2\x82\xAC>4096}";
  auto expanded = expand_template(text, variable);
  ASSERT_FALSE(expanded.has_value());
  EXPECT_EQ(expanded.error(), TemplateError::ResultTooLarge);
}

}  // namespace
}  // namespace palomint::openapi
