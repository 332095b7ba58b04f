/*
 * Tests how the "format" keyword compiles and evaluates under each draft and each setting of
 * validate_formats and ignore_unknown_formats. Depending on these, a format asserts, only
 * annotates, fails the build or compiles to nothing. Each test builds a BuiltSchema from schema
 * text and compares its trace events (keyword location and outcome) with the validator's is_valid
 * and validate answers, which must agree. Custom checkers are attached through ValidationOptions
 * with add_format and set_unknown_format_checker. The regex verdict cache lives in a
 * ValidationContext, so it lasts for one validation only.
 */
#include "jsonschema/format/format_keyword.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// One-letter aliases for the trace outcomes, so each row of the case table fits on one line.
constexpr TraceOutcome V = TraceOutcome::Valid;
constexpr TraceOutcome I = TraceOutcome::Invalid;
constexpr TraceOutcome N = TraceOutcome::NotApplicable;

// An empty optional leaves the choice to the draft, as asserted_by_default_in_draft7 and
// annotation_by_default_from_2019 show. ignore_unknown defaults to true, so an unknown name
// compiles to nothing unless a test passes false.
ValidationOptions formats(std::optional<bool> validate, bool ignore_unknown = true) {
  ValidationOptions options;
  options.set_validate_formats(validate).set_ignore_unknown_formats(ignore_unknown);
  return options;
}

// The loop runs unset, true and false. A number as the format value must give a Type error at
// "/format" with the root instance location in every mode, so it is refused whether or not formats
// assert.
TEST(FormatKeyword, NonStringValueIsATypeErrorInEveryMode) {
  for (std::optional<bool> validate :
       {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
    // Past the meta-schema check, which refuses the value first.
    ValidationOptions options = formats(validate);
    options.validate_schema = false;
    BuiltSchema built(R"({"format": 5})", Draft::Draft202012, options);
    // error_record is the build's error; a null here would mean the schema compiled despite the
    // numeric format.
    const ValidationError* error = built.error_record();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->kind.get_if<ValidationErrorKind::Type>() != nullptr);
    EXPECT_EQ(error->schema_location, "/format");
    EXPECT_EQ(error->instance_location, "");
  }
}

struct ModeCase {
  std::string_view name;
  Draft draft;
  std::optional<bool> validate;
  std::string_view format;
  std::string_view instance;
  // Events of the format keyword; none when it compiles to nothing.
  std::optional<TraceOutcome> outcome;
};

// Makes gtest print only the case name on failure instead of the struct's raw bytes.
void PrintTo(const ModeCase& c, std::ostream* out) {
  *out << c.name;
}

class FormatModes : public ::testing::TestWithParam<ModeCase> {};

// The expected trace has a "/format" event only when the row gives an outcome, followed by the
// root "" event. The root is Invalid only when the format event is Invalid, so N and V both leave
// it valid; for example, uri_number_not_applicable expects {"/format", N} then {"", V}.
TEST_P(FormatModes, TraceAndValidity) {
  const ModeCase& c = GetParam();
  // The name is pasted between quotes without escaping, which holds because no row's format
  // contains a quote or backslash.
  const std::string schema = R"({"format": ")" + std::string(c.format) + R"("})";
  BuiltSchema built(schema, c.draft, formats(c.validate));
  const json::Value instance = parse(c.instance);
  const Events events = built.trace(instance);
  Events expected;
  if (c.outcome) expected.emplace_back("/format", *c.outcome);
  const bool valid = c.outcome != I;
  expected.emplace_back("", valid ? V : I);
  EXPECT_EQ(events, expected);
  EXPECT_EQ(built.validator().is_valid(instance), valid);
  EXPECT_EQ(built.validator().validate(instance) == nullptr, valid);
}

// The rows set draft against setting. With validation on and unknown names ignored, uuid and
// duration in Draft7, json-pointer in Draft4, iri in Draft6 and the upper-case "URI" leave no
// event, while Draft::Unknown knows uuid. The same hostname text passes in Draft6 and fails in
// Draft7. For a non-string, uri reports N, whereas regex, email and idn-email report V.
INSTANTIATE_TEST_SUITE_P(
    Drafts, FormatModes,
    ::testing::Values(
        ModeCase{"annotation_by_default_from_2019", Draft::Draft202012, {}, "uuid", R"("x")", V},
        ModeCase{"annotation_not_applicable", Draft::Draft202012, {}, "uuid", "1", N},
        ModeCase{"asserted_when_on", Draft::Draft202012, true, "uuid", R"("x")", I},
        ModeCase{"asserted_by_default_in_draft7", Draft::Draft7, {}, "date", R"("x")", I},
        ModeCase{"annotation_when_off", Draft::Draft7, false, "date", R"("x")", V},
        ModeCase{"uuid_unknown_in_draft7", Draft::Draft7, true, "uuid", R"("x")", {}},
        ModeCase{"duration_unknown_in_draft7", Draft::Draft7, true, "duration", R"("x")", {}},
        ModeCase{"upper_case_name_unknown", Draft::Draft202012, true, "URI", R"("x")", {}},
        ModeCase{
            "json_pointer_unknown_in_draft4", Draft::Draft4, true, "json-pointer", R"("x")", {}},
        ModeCase{"iri_unknown_in_draft6", Draft::Draft6, true, "iri", R"("x")", {}},
        ModeCase{"unknown_draft_knows_uuid", Draft::Unknown, true, "uuid", R"("x")", I},
        ModeCase{"plain_hostname_in_draft6", Draft::Draft6, true, "hostname", R"("ab--cd")", V},
        ModeCase{"punycode_hostname_in_draft7", Draft::Draft7, true, "hostname", R"("ab--cd")", I},
        ModeCase{"uri_number_not_applicable", Draft::Draft7, true, "uri", "1", N},
        ModeCase{"regex_number_checked", Draft::Draft7, true, "regex", "1", V},
        ModeCase{"email_number_checked", Draft::Draft7, true, "email", "1", V},
        ModeCase{"idn_email_number_checked", Draft::Draft7, true, "idn-email", "true", V},
        ModeCase{"regex_invalid", Draft::Draft7, true, "regex", R"("(")", I},
        ModeCase{"date_valid", Draft::Draft4, true, "date", R"("2020-02-29")", V}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// With assertion on and ignore_unknown false, an unknown name fails the build with the message
// shown, located at "/format".
TEST(FormatKeyword, UnknownNamesFailOnlyWhenNotIgnored) {
  BuiltSchema strict(R"({"format": "uuid"})", Draft::Draft7, formats(true, false));
  EXPECT_EQ(strict.error(),
            "Unknown format: 'uuid'. Adjust configuration to ignore unrecognized formats");
  ASSERT_NE(strict.error_record(), nullptr);
  EXPECT_EQ(strict.error_record()->schema_location, "/format");
  // Formats that only annotate never look the name up.
  BuiltSchema annotating(R"({"format": "color"})", Draft::Draft7, formats(false, false));
  EXPECT_EQ(annotating.error(), "");
}

// A caller's checker for names nobody knows takes them in place of ignoring them; a name the
// validator knows keeps its own check.
TEST(FormatKeyword, UnknownNamesGoToTheCallersChecker) {
  // Never refuses every value and applies to every value, so any event it produces is Invalid.
  class Never final : public FormatChecker {
   public:
    bool check(const json::Value&) const override { return false; }
    bool applies_to(const json::Value&) const override { return true; }
  };
  ValidationOptions options = formats(true);
  // unix-time is unknown to the draft, so the unknown checker handles it and the trace is Invalid.
  // date keeps the built-in check, which accepts "2020-02-29". Without the unknown checker, the
  // ignored name leaves only the root event.
  options.set_unknown_format_checker(std::make_shared<Never>());
  const json::Value instance = parse(R"("2020-02-29")");
  BuiltSchema unknown(R"({"format": "unix-time"})", Draft::Draft202012, options);
  EXPECT_EQ(unknown.trace(instance), (Events{{"/format", I}, {"", I}}));
  BuiltSchema known(R"({"format": "date"})", Draft::Draft202012, options);
  EXPECT_EQ(known.trace(instance), (Events{{"/format", V}, {"", V}}));
  BuiltSchema ignored(R"({"format": "unix-time"})", Draft::Draft202012, formats(true));
  EXPECT_EQ(ignored.trace(instance), (Events{{"", V}}));
}

// With no options passed, hostname asserts in both drafts. "-a" fails, and the Format error kind
// carries the name "hostname".
TEST(FormatKeyword, ErrorsNameTheFormat) {
  for (Draft draft : {Draft::Draft6, Draft::Draft7}) {
    BuiltSchema built(R"({"format": "hostname"})", draft);
    const json::Value instance = parse(R"("-a")");
    BoxedValidationError error = built.validator().validate(instance);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind.get_if<ValidationErrorKind::Format>()->format, "hostname");
    EXPECT_EQ(error->schema_location, "/format");
  }
}

TEST(FormatKeyword, EvaluationCarriesTheNameForStringsOnly) {
  BuiltSchema built(R"({"format": "date"})", Draft::Draft7);
  // Reaches into the compiled tree; with "format" as the only keyword, the first entry of the
  // root's inner validator is the format validator itself.
  const Validate& format = *built.validator().root().inner().entries()[0].validator;
  ValidationContext context;
  const json::Value not_a_date = parse(R"("x")");
  // The keyword is evaluated directly with an empty location, no parent and one shared context. A
  // failing string gives one error and keeps the name as a dropped annotation; a passing date
  // gives the name as an annotation. A number is valid with no annotation at all.
  EvaluationResult invalid = format.evaluate(not_a_date, LazyLocation(), nullptr, context);
  EXPECT_FALSE(invalid.is_valid());
  EXPECT_EQ(invalid.errors().size(), 1u);
  ASSERT_TRUE(invalid.dropped_annotations().has_value());
  EXPECT_EQ(invalid.dropped_annotations()->as_string(), "date");
  const json::Value date = parse(R"("2020-01-01")");
  EvaluationResult valid = format.evaluate(date, LazyLocation(), nullptr, context);
  ASSERT_TRUE(valid.annotations().has_value());
  EXPECT_EQ(valid.annotations()->as_string(), "date");
  const json::Value number = parse("7");
  EvaluationResult other = format.evaluate(number, LazyLocation(), nullptr, context);
  EXPECT_TRUE(other.is_valid());
  EXPECT_FALSE(other.annotations().has_value());
}

// Accepts strings of the letter "x"; does not apply to booleans but refuses them.
class XChecker final : public FormatChecker {
 public:
  // find_first_not_of returns npos when every character is 'x', and also for the empty string, so
  // "" passes as well. Non-string values pass unless they are booleans.
  bool check(const json::Value& instance) const override {
    return instance.is_string()
               ? instance.as_string().find_first_not_of('x') == std::string_view::npos
               : !instance.is_bool();
  }
  // Booleans are outside the checker's reach here, yet check still refuses them; the test below
  // relies on these two answers differing.
  bool applies_to(const json::Value& instance) const override { return !instance.is_bool(); }
};

// add_format replaces the built-in uuid in Draft4 and 2020-12 alike: "xx" passes and a well-formed
// UUID text fails. For true, the trace marks "/format" as NotApplicable while the root is Invalid
// and validate reports a Format error named uuid, so the verdict still follows check.
TEST(FormatKeyword, CustomFormatsWinInEveryDraft) {
  ValidationOptions options = formats(true);
  options.add_format("uuid", std::make_shared<XChecker>());
  for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
    BuiltSchema built(R"({"format": "uuid"})", draft, options);
    EXPECT_TRUE(built.validator().is_valid(parse(R"("xx")")));
    EXPECT_FALSE(built.validator().is_valid(parse(R"("2eb8aa08-aa98-11ea-b4aa-73b441d16380")")));
  }
  BuiltSchema built(R"({"format": "uuid"})", Draft::Draft7, options);
  const json::Value boolean = parse("true");
  EXPECT_FALSE(built.validator().is_valid(boolean));
  BoxedValidationError error = built.validator().validate(boolean);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind.get_if<ValidationErrorKind::Format>()->format, "uuid");
  EXPECT_EQ(built.trace(boolean), (Events{{"/format", N}, {"", I}}));
}

// is_valid_regex memoises per context: three calls on two distinct patterns leave two entries, and
// the repeated "(" keeps its invalid verdict.
TEST(RegexFormat, VerdictsAreKeptForOneValidation) {
  ValidationContext context;
  EXPECT_FALSE(is_valid_regex("(", context));
  EXPECT_FALSE(is_valid_regex("(", context));
  EXPECT_TRUE(is_valid_regex("a+", context));
  EXPECT_EQ(context.regex_verdicts.size(), 2u);
  // A fresh validation decides again.
  ValidationContext next;
  EXPECT_TRUE(next.regex_verdicts.empty());
  EXPECT_FALSE(is_valid_regex("(", next));
}

}  // namespace
}  // namespace palomint::jsonschema
