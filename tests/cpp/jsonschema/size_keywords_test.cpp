/*
 * Checks the six size keywords, each built alone through its builder function at schema location
 * "/s", together with the reader that turns a keyword's value into a limit. A parameterized suite
 * compiles each row under 2020-12 and requires is_valid, applies_to_type, iter_errors, trace and
 * validate to give one consistent answer. Further tests pin the error messages and locations, the
 * limits read from assorted numbers in each draft, and the error that stops the build when a limit
 * is negative.
 */
#include "jsonschema/size_keywords.h"

#include "jsonschema/compiler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using K = ValidationErrorKind;
using referencing::Draft;

using testing::parse;
using testing::ReadableName;

// Maps a keyword name to its builder; any name outside the first five, a misspelling included,
// builds minProperties. The location "/s" is why every keyword location checked below reads
// "/s/<keyword>".
CompileResult build(std::string_view keyword, const json::Value& value, Draft draft) {
  Location at("/s");
  if (keyword == "maxLength") return build_max_length(at, value, draft);
  if (keyword == "minLength") return build_min_length(at, value, draft);
  if (keyword == "maxItems") return build_max_items(at, value, draft);
  if (keyword == "minItems") return build_min_items(at, value, draft);
  if (keyword == "maxProperties") return build_max_properties(at, value, draft);
  return build_min_properties(at, value, draft);
}

// One row of the agreement suite: keyword, limit and instance as JSON text, plus the single trace
// outcome expected. Valid and NotApplicable both mean the instance passes.
struct Case {
  std::string_view keyword;
  std::string_view limit;
  std::string_view instance;
  TraceOutcome outcome;
};

// Lets gtest print a row readably in failure output, e.g. maxLength 1 "ab" invalid.
void PrintTo(const Case& c, std::ostream* os) {
  const bool applies = c.outcome != TraceOutcome::NotApplicable;
  *os << c.keyword << " " << c.limit << " " << c.instance << " "
      << (!applies                           ? "not applicable"
          : c.outcome == TraceOutcome::Valid ? "valid"
                                             : "invalid");
}

class SizeCases : public ::testing::TestWithParam<Case> {};

TEST_P(SizeCases, AllOperationsAgree) {
  const Case& c = GetParam();
  json::Value limit = parse(c.limit);
  json::Value instance = parse(c.instance);
  CompileResult built = build(c.keyword, limit, Draft::Draft202012);
  ASSERT_TRUE(built.has_value());
  // The build result holds a pointer to the validator, hence the double dereference; built keeps
  // it alive for the whole test.
  const Validate& validator = **built;
  // A keyword passes instances of a type it does not measure, so only Invalid counts as failure.
  bool valid = c.outcome != TraceOutcome::Invalid;
  ValidationContext context;
  EXPECT_EQ(validator.is_valid(instance, context), valid);
  EXPECT_EQ(validator.applies_to_type(instance), c.outcome != TraceOutcome::NotApplicable);
  // An invalid instance yields exactly one error, since a size keyword makes a single check.
  EXPECT_EQ(
      collect_errors(*validator.iter_errors(instance, LazyLocation(), nullptr, context)).size(),
      valid ? 0u : 1u);
  // The trace must report exactly once, at "/s/<keyword>", with the row's outcome, and return the
  // same verdict as is_valid.
  std::vector<TraceOutcome> outcomes;
  auto record = [&](const TraceEvent& event) {
    EXPECT_EQ(event.keyword_location, "/s/" + std::string(c.keyword));
    outcomes.push_back(event.outcome);
  };
  EXPECT_EQ(validator.trace(instance, LazyLocation(), TraceCallback(record), context), valid);
  EXPECT_EQ(outcomes, std::vector<TraceOutcome>{c.outcome});
  BoxedValidationError error = validator.validate(instance, LazyLocation(), nullptr, context);
  // validate gives a null error exactly when the instance is valid, and a non-null one names the
  // keyword that failed.
  EXPECT_EQ(error == nullptr, valid);
  if (error) {
    EXPECT_EQ(error->keyword(), c.keyword);
  }
}

constexpr TraceOutcome V = TraceOutcome::Valid;
constexpr TraceOutcome I = TraceOutcome::Invalid;
constexpr TraceOutcome N = TraceOutcome::NotApplicable;

// Strings are counted in characters, not bytes: "é" and "😀" each count as one, so both pass
// maxLength 1 and fail minLength 2, while "a😀" counts two. The N rows pair a keyword with an
// instance of another type.
INSTANTIATE_TEST_SUITE_P(
    Counts, SizeCases,
    ::testing::Values(Case{"maxLength", "1", R"("é")", V}, Case{"maxLength", "1", R"("😀")", V},
                      Case{"maxLength", "1", R"("ab")", I}, Case{"minLength", "2", R"("é")", I},
                      Case{"minLength", "2", R"("😀")", I}, Case{"minLength", "2", R"("a😀")", V},
                      Case{"minLength", "5", "3", N}, Case{"maxLength", "0", "[1]", N},
                      Case{"maxItems", "0", "[]", V}, Case{"maxItems", "0", "[0]", I},
                      Case{"maxItems", "2", "[1, 2]", V}, Case{"minItems", "0", "[]", V},
                      Case{"minItems", "2", "[1]", I}, Case{"minItems", "2", R"("ab")", N},
                      Case{"maxProperties", "0", "{}", V},
                      Case{"maxProperties", "0", R"({"a": 1})", I},
                      Case{"minProperties", "1", R"({"a": 1})", V},
                      Case{"minProperties", "1", "{}", I}, Case{"minProperties", "1", "[1]", N},
                      Case{"maxItems", "18446744073709551615", "[1, 2, 3]", V}),
    ReadableName{});

// Messages print the instance as compact JSON ("[1,2]" from "[1, 2]") and use the singular noun
// only for a limit of 1, e.g. "1 property" but "0 properties".
TEST(SizeLimits, ErrorsCarryTheLimit) {
  struct Expected {
    std::string_view keyword;
    std::string_view limit;
    std::string_view instance;
    std::string_view message;
  };
  for (const Expected& e : std::vector<Expected>{
           {"maxLength", "1", R"("ab")", R"("ab" is longer than 1 character)"},
           {"minLength", "3", R"("ab")", R"("ab" is shorter than 3 characters)"},
           {"maxItems", "1", "[1, 2]", "[1,2] has more than 1 item"},
           {"minItems", "3", "[1, 2]", "[1,2] has less than 3 items"},
           {"maxProperties", "0", R"({"a": 1})", R"({"a":1} has more than 0 properties)"},
           {"minProperties", "1", "{}", "{} has less than 1 property"}}) {
    json::Value limit = parse(e.limit);
    json::Value instance = parse(e.instance);
    CompileResult built = build(e.keyword, limit, Draft::Draft7);
    ASSERT_TRUE(built.has_value());
    ValidationContext context;
    LazyLocation root;
    // A one-step path, so the reported instance location "/x" shows that the location passed in is
    // the one used.
    LazyLocation at = root.push("x");
    BoxedValidationError error = (*built)->validate(instance, at, nullptr, context);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), e.message);
    EXPECT_EQ(error->schema_location, "/s/" + std::string(e.keyword));
    EXPECT_EQ(error->instance_location, "/x");
  }
}

struct LimitCase {
  std::string_view value;
  Draft draft;
  // The limit read, or the message of the schema error.
  std::optional<std::uint64_t> limit;
  // Compared only when limit is nullopt; rows that read a limit leave it empty.
  std::string_view error = "";
};

// Indexes the names by the draft's integer value, so this array's order must follow the Draft
// enumerators.
void PrintTo(const LimitCase& c, std::ostream* os) {
  constexpr const char* kDrafts[] = {"draft4", "draft6", "draft7", "draft2019-09", "draft2020-12"};
  *os << c.value << " " << kDrafts[static_cast<int>(c.draft)];
}

class LimitValueCases : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitValueCases, ReadsNonNegativeIntegers) {
  const LimitCase& c = GetParam();
  json::Value value = parse(c.value);
  auto limit = read_non_negative_limit(value, Location("/s/maxItems"), c.draft);
  if (c.limit) {
    ASSERT_TRUE(limit.has_value()) << c.value << " " << limit.error()->message();
    EXPECT_EQ(*limit, *c.limit);
    return;
  }
  ASSERT_FALSE(limit.has_value()) << c.value;
  const ValidationError& error = *limit.error();
  EXPECT_EQ(error.message(), c.error);
  // The error points at the very node passed in, not an equal copy, and has no instance location
  // because the value belongs to the schema.
  EXPECT_TRUE(error.instance.get().same_node(value));
  EXPECT_TRUE(error.instance_location.empty());
  EXPECT_EQ(error.schema_location, "/s/maxItems");
  EXPECT_EQ(error.full_evaluation_path(), "/s/maxItems");
}

// The largest value a std::uint64_t holds; limits read above it are expected to come out as this.
constexpr std::uint64_t kMax = 18446744073709551615u;

// Draft 4 takes only integer literals, so "2.0", "1e2", "-1.0" and "18446744073709551616" are type
// errors there, while later drafts accept any integral number, e.g. "1e2" reads 100. In those
// drafts an integral float or exponent below zero reads 0 and anything past kMax reads kMax, yet
// the plain literal "-1", and "-0" in Draft 4, fail with the minimum error.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitValueCases,
    ::testing::Values(
        LimitCase{"0", Draft::Draft4, 0}, LimitCase{"18446744073709551615", Draft::Draft4, kMax},
        LimitCase{"2.0", Draft::Draft202012, 2}, LimitCase{"1e2", Draft::Draft6, 100},
        LimitCase{"-1.0", Draft::Draft7, 0}, LimitCase{"-2e3", Draft::Draft7, 0},
        LimitCase{"-92233720368547758090", Draft::Draft7, 0},
        LimitCase{"18446744073709551616", Draft::Draft201909, kMax},
        LimitCase{"1e400", Draft::Draft202012, kMax},
        LimitCase{"2.0", Draft::Draft4, std::nullopt, "2.0 is not of type \"integer\""},
        LimitCase{"1e2", Draft::Draft4, std::nullopt, "1e2 is not of type \"integer\""},
        LimitCase{"-1.0", Draft::Draft4, std::nullopt, "-1.0 is not of type \"integer\""},
        LimitCase{"18446744073709551616", Draft::Draft4, std::nullopt,
                  "18446744073709551616 is not of type \"integer\""},
        LimitCase{"-1", Draft::Draft7, std::nullopt, "-1 is less than the minimum of 0"},
        LimitCase{"-0", Draft::Draft4, std::nullopt, "-0 is less than the minimum of 0"},
        LimitCase{"1.5", Draft::Draft7, std::nullopt, "1.5 is not of type \"integer\""},
        // Read exactly: neither is an integer, whatever their nearest doubles say.
        LimitCase{"1e-1000001", Draft::Draft7, std::nullopt,
                  "1e-1000001 is not of type \"integer\""},
        LimitCase{"2.0000000000000000001", Draft::Draft7, std::nullopt,
                  "2.0000000000000000001 is not of type \"integer\""},
        LimitCase{R"("3")", Draft::Draft7, std::nullopt, R"("3" is not of type "integer")"},
        LimitCase{"true", Draft::Draft7, std::nullopt, R"(true is not of type "integer")"},
        LimitCase{"null", Draft::Draft7, std::nullopt, R"(null is not of type "integer")"}),
    ReadableName{});

// A negative minLength fails the build with a Minimum error at the keyword's location, the same
// kind the limit reader reports.
TEST(SizeLimits, CompileErrorsComeFromTheLimitRule) {
  json::Value value = parse("-3");
  CompileResult built = build("minLength", value, Draft::Draft7);
  ASSERT_FALSE(built.has_value());
  EXPECT_NE(built.error()->kind.get_if<K::Minimum>(), nullptr);
  EXPECT_EQ(built.error()->schema_location, "/s/minLength");
}

}  // namespace
}  // namespace palomint::jsonschema
