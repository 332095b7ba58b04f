/*
 * Tests for the "pattern" keyword. Each parameterised case compiles a one-keyword schema twice,
 * once with default options and once with the automaton engine. It checks which specialised
 * validator class the compiler chose, then checks that is_valid, validate and trace reach the same
 * verdict. The remaining tests cover error records for bad pattern values, the step limit on a
 * catastrophically backtracking pattern, and the character set that str_contains_whitespace treats
 * as whitespace.
 */
#include "jsonschema/pattern_keyword.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "json/value.h"
#include "support/json_text.h"
#include "support/schema_build.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::BuiltSchema;
using testing::parse;
using Events = testing::TraceEvents;

// The validator class a case expects. Automaton is never written in a case; it only appears when
// the automaton engine replaces the Backtracking expectation.
enum class Shape { Prefix, Exact, Alternatives, NoWhitespace, Backtracking, Automaton };

// Compares exact dynamic types with typeid, so a subclass of the named validator would not count
// as a match.
bool has_shape(const Validate& validator, Shape shape) {
  switch (shape) {
    case Shape::Prefix:
      return typeid(validator) == typeid(PatternPrefixValidator);
    case Shape::Exact:
      return typeid(validator) == typeid(PatternExactValidator);
    case Shape::Alternatives:
      return typeid(validator) == typeid(PatternAlternativesValidator);
    case Shape::NoWhitespace:
      return typeid(validator) == typeid(PatternNoWhitespaceValidator);
    case Shape::Backtracking:
      return typeid(validator) == typeid(PatternBacktrackingValidator);
    case Shape::Automaton:
      return typeid(validator) == typeid(PatternAutomatonValidator);
  }
  // Reached only for a value outside the six enumerators, since every one of them returns inside
  // the switch.
  return false;
}

struct PatternCase {
  // Holds the JSON text with its quotes, so regex backslashes are doubled: R"("^a\\.b$")" yields
  // the regex ^a\.b$.
  std::string_view pattern;  // as JSON string text
  Shape shape;
  std::string_view instance;  // JSON text
  bool valid;
};

// Lets gtest print a readable parameter, e.g. "^abc" on "xabc" invalid, when a case fails.
void PrintTo(const PatternCase& c, std::ostream* out) {
  *out << c.pattern << " on " << c.instance << (c.valid ? " valid" : " invalid");
}

// With false this returns untouched default options; with true it selects the automaton pattern
// engine.
ValidationOptions engine(bool automaton) {
  ValidationOptions options;
  if (automaton) options.set_pattern_options(PatternOptions{PatternOptions::Automaton{}});
  return options;
}

class PatternCases : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternCases, MatchAndTrace) {
  const PatternCase& c = GetParam();
  // Every case must hold under both engines, so the expected verdict is shared and only the
  // expected shape differs.
  for (bool automaton : {false, true}) {
    const std::string schema = R"({"pattern": )" + std::string(c.pattern) + "}";
    BuiltSchema built(schema, Draft::Draft202012, engine(automaton));
    const SchemaNode& root = built.validator().root();
    // The schema holds a single keyword, so entries()[0] is the pattern's validator.
    ASSERT_EQ(root.inner().entries().size(), 1u);
    Shape shape = c.shape;
    // Only general patterns change class under the automaton engine. Prefix, Exact, Alternatives
    // and NoWhitespace are expected from both engines alike.
    if (automaton && shape == Shape::Backtracking) shape = Shape::Automaton;
    EXPECT_TRUE(has_shape(*root.inner().entries()[0].validator, shape));
    const json::Value instance = parse(c.instance);
    EXPECT_EQ(built.validator().is_valid(instance), c.valid);
    EXPECT_EQ(built.validator().validate(instance) == nullptr, c.valid);
    // Pattern does not apply to non-strings, so its event is NotApplicable. The root event still
    // carries trace_outcome(c.valid), and every non-string case expects valid.
    const TraceOutcome outcome =
        !instance.is_string() ? TraceOutcome::NotApplicable : trace_outcome(c.valid);
    // The keyword's event at /pattern comes first, then the root's at the empty location.
    EXPECT_EQ(built.trace(instance), (Events{{"/pattern", outcome}, {"", trace_outcome(c.valid)}}));
  }
}

// The final four cases use a number, null, an array and an object; each passes whatever the
// pattern is. The object case also shows that the whitespace in its member name is ignored.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PatternCases,
    ::testing::Values(
        PatternCase{R"("^")", Shape::Prefix, R"("")", true},
        PatternCase{R"("^")", Shape::Prefix, R"("anything")", true},
        PatternCase{R"("^$")", Shape::Exact, R"("")", true},
        PatternCase{R"("^$")", Shape::Exact, R"("a")", false},
        PatternCase{R"("^abc")", Shape::Prefix, R"("abcdef")", true},
        PatternCase{R"("^abc")", Shape::Prefix, R"("xabc")", false},
        PatternCase{R"("abc")", Shape::Backtracking, R"("xxabcxx")", true},
        PatternCase{R"("^a\\.b$")", Shape::Exact, R"("a.b")", true},
        PatternCase{R"("^a\\.b$")", Shape::Exact, R"("axb")", false},
        PatternCase{R"("^a.b$")", Shape::Backtracking, R"("axb")", true},
        PatternCase{R"("^(red|green)$")", Shape::Alternatives, R"("red")", true},
        PatternCase{R"("^(red|green)$")", Shape::Alternatives, R"("green")", true},
        PatternCase{R"("^(red|green)$")", Shape::Alternatives, R"("redgreen")", false},
        PatternCase{R"("^(red|green)$")", Shape::Alternatives, R"("Red")", false},
        PatternCase{R"("^(red|gr.en)$")", Shape::Backtracking, R"("grxen")", true},
        PatternCase{R"("^()$")", Shape::Alternatives, R"("")", true},
        PatternCase{R"("^()$")", Shape::Alternatives, R"("a")", false},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"("a b")", false},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"("a\tb")", false},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"("a\u3000b")", false},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"("a\ufeffb")", false},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"("a\u0085b")", true},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"("")", true},
        PatternCase{R"("^[a-z0-9-]{3,32}$")", Shape::Backtracking, R"("abc-123")", true},
        PatternCase{R"("^[a-z0-9-]{3,32}$")", Shape::Backtracking, R"("ab")", false},
        PatternCase{R"("^\\d+$")", Shape::Backtracking, R"("\u09ea")", false},
        PatternCase{R"("^abc")", Shape::Prefix, "5", true},
        PatternCase{R"("a+")", Shape::Backtracking, "null", true},
        PatternCase{R"("^(a|b)$")", Shape::Alternatives, "[1]", true},
        PatternCase{R"("^\\S*$")", Shape::NoWhitespace, R"({"a b": 1})", true}));

// Uses Draft7 to show the error keeps the pattern text exactly as written in the schema, with the
// keyword as its schema location.
TEST(PatternKeyword, ErrorsCarryThePatternAsWritten) {
  BuiltSchema built(R"({"pattern": "^abc$"})", Draft::Draft7);
  BoxedValidationError error = built.validator().validate(parse(R"("abd")"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind.get_if<ValidationErrorKind::Pattern>()->pattern, "^abc$");
  EXPECT_EQ(error->schema_location, "/pattern");
}

TEST(PatternKeyword, BadValuesAreSchemaErrors) {
  // The meta-schema check is turned off so that compilation reaches the keyword itself and reports
  // a Type error there.
  BuiltSchema number(R"({"pattern": 5})", Draft::Draft7, testing::without_meta_check());
  ASSERT_NE(number.error_record(), nullptr);
  EXPECT_NE(number.error_record()->kind.get_if<ValidationErrorKind::Type>(), nullptr);
  EXPECT_EQ(number.error_record()->schema_location, "/pattern");
  // 300 nested groups; like the unbalanced "(" and the reversed bound "a{2,1}", both engines must
  // reject it as a "regex" format error.
  const std::string too_deep = std::string(300, '(') + "a" + std::string(300, ')');
  for (const std::string& pattern : {std::string("("), std::string("a{2,1}"), too_deep}) {
    for (bool automaton : {false, true}) {
      const std::string schema = R"({"pattern": ")" + pattern + R"("})";
      BuiltSchema built(schema, Draft::Draft202012, engine(automaton));
      const ValidationError* error = built.error_record();
      ASSERT_NE(error, nullptr) << pattern;
      const auto* format = error->kind.get_if<ValidationErrorKind::Format>();
      ASSERT_NE(format, nullptr) << pattern;
      EXPECT_EQ(format->format, "regex");
      EXPECT_EQ(error->schema_location, "/pattern");
    }
  }
}

// A pattern that backtracks exponentially stops at the step limit, as an invalid instance
// with the engine's error, whatever the subject's length.
TEST(PatternKeyword, CatastrophicPatternsStopAtTheStepLimit) {
  // 5000 'a' characters followed by '!' can never satisfy ^(a+)+$, which forces a backtracker to
  // try an exponential number of ways to split the run.
  const std::string subject = "\"" + std::string(5000, 'a') + "!\"";
  // Runs once with no explicit limit, relying on the engine's default, and once with 10,000 steps;
  // both runs must stop with an error.
  for (std::optional<std::uint64_t> limit :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(10'000)}) {
    ValidationOptions options;
    options.set_pattern_options(
        PatternOptions{PatternOptions::Backtracking{limit, std::nullopt, std::nullopt}});
    BuiltSchema built(R"({"pattern": "^(a+)+$"})", Draft::Draft202012, options);
    const json::Value instance = parse(subject);
    EXPECT_FALSE(built.validator().is_valid(instance));
    BoxedValidationError error = built.validator().validate(instance);
    ASSERT_NE(error, nullptr);
    // The error kind is PatternEngineError rather than Pattern, which keeps a hit limit
    // distinguishable from an ordinary mismatch.
    EXPECT_NE(error->kind.get_if<ValidationErrorKind::PatternEngineError>(), nullptr);
    EXPECT_EQ(built.trace(instance),
              (Events{{"/pattern", TraceOutcome::Invalid}, {"", TraceOutcome::Invalid}}));
  }
}

TEST(PatternKeyword, WhitespaceSet) {
  // Each entry is placed between "a" and "b", so detection must work mid-string and on multi-byte
  // sequences.
  for (std::string_view text : {" ", "\t", "\n", "\v", "\f", "\r", "\xc2\xa0", "\xe1\x9a\x80",
                                "\xe2\x80\x80", "\xe2\x80\x8a", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80", "\xef\xbb\xbf"}) {
    EXPECT_TRUE(str_contains_whitespace("a" + std::string(text) + "b")) << text;
  }
  // The empty string, plain letters and these sequences must not count as whitespace.
  for (std::string_view text : {"", "ab", "\xc2\x85", "\xe2\x80\x8b", "\xe2\x80\x8d"}) {
    EXPECT_FALSE(str_contains_whitespace(text)) << text;
  }
}

}  // namespace
}  // namespace palomint::jsonschema
