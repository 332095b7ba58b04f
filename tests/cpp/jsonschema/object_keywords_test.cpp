/*
 * Tests how "properties" and "required" compile and run, going through the same path users take:
 * each schema is registered, then compiled by checked_build, with the meta-schema check off by
 * default. Compiled holds three things: the parsed schema, an optional meta-schema that enables
 * chosen vocabularies, and the build result. Its keywords() names the validator class picked for
 * each root entry, so the choice cases can pin when properties becomes a list, a map or a fused
 * properties-plus-required check. The other suites run instances through is_valid, validate,
 * iter_errors, evaluate and trace, and compare the verdicts, messages, locations, trace events and
 * evaluation annotations.
 */
#include "jsonschema/object_keywords.h"

#include "jsonschema/compiler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "json/reader.h"
#include "referencing/registry.h"
#include "support/case_name.h"
#include "support/checked_build.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;

using testing::parse;
using testing::ReadableName;

std::expected<Validator, BoxedValidationError> build(const json::Value& schema,
                                                     const json::Value& meta, Draft draft,
                                                     const ValidationOptions& options,
                                                     bool with_meta) {
  auto builder = referencing::register_schema_resource({}, "json-schema:///", schema, draft);
  if (with_meta) {
    // The builder returned by the first registration is moved into the second, which yields the
    // builder that prepare uses.
    builder = referencing::register_schema_resource(std::move(*builder), "http://x/meta", meta,
                                                    Draft::Draft202012);
  }
  // prepare is called on an rvalue, so the builder is moved out of the expected value before the
  // registry is built.
  auto registry = std::move(*builder).prepare();
  EXPECT_TRUE(registry.has_value()) << registry.error().message();
  return testing::checked_build(options, schema, draft, *registry);
}

// The keywords' own handling of schemas that the meta-schema check would turn away.
ValidationOptions without_meta_check() {
  ValidationOptions options;
  // With validate_schema false, malformed values such as "properties": [] reach the keyword
  // compilers themselves. The SchemaErrors suite relies on this to see the keywords' own messages.
  options.validate_schema = false;
  return options;
}

// A schema built as users build it: registered, then compiled. With `vocabularies`, the
// schema's meta-schema "http://x/meta" enables exactly those (besides core).
struct Compiled {
  // Members are initialized in declaration order, so schema and meta exist before build reads
  // them, and result must stay declared after both. The meta text is always formed: doubled braces
  // are literal for fmt::format, and the single {} takes the extra vocabulary entries, or nothing.
  // It is registered only when vocabularies is given.
  explicit Compiled(std::string_view text, Draft draft = Draft::Draft202012,
                    const ValidationOptions& options = without_meta_check(),
                    std::optional<std::string_view> vocabularies = std::nullopt)
      : schema(parse(text)),
        meta(parse(fmt::format(
            R"({{"$id": "http://x/meta", "$vocabulary": {{
                  "https://json-schema.org/draft/2020-12/vocab/core": true{}}}}})",
            vocabularies.value_or("")))),
        result(build(schema, meta, draft, options, vocabularies.has_value())) {}

  // Tests call this only where the schema is expected to compile; a failed build is reported with
  // its error message.
  const Validator& validator() const {
    EXPECT_TRUE(result.has_value()) << result.error()->message();
    return *result;
  }
  // "<location> <validator type>" per keyword of the root node.
  std::vector<std::string> keywords() const {
    std::vector<std::string> out;
    // Only the root node's own keyword entries are listed; subschemas under properties are not
    // descended into.
    for (const KeywordNodeEntry& entry : validator().root().inner().entries()) {
      out.push_back(std::string(entry.location.as_str()) + " " + type_name(*entry.validator));
    }
    return out;
  }
  // The first dynamic_cast that matches decides the name, in the order written. Validators of any
  // other class, such as the one for patternProperties or additionalProperties, come out as
  // "other".
  static std::string type_name(const Validate& validator) {
    if (dynamic_cast<const PropertiesListValidator*>(&validator)) return "list";
    if (dynamic_cast<const PropertiesMapValidator*>(&validator)) return "map";
    if (dynamic_cast<const PropertiesRequiredValidator*>(&validator)) return "fused";
    if (dynamic_cast<const SingleRequiredValidator*>(&validator)) return "one";
    if (dynamic_cast<const RequiredTwoValidator*>(&validator)) return "two";
    if (dynamic_cast<const RequiredThreeValidator*>(&validator)) return "three";
    if (dynamic_cast<const RequiredValidator*>(&validator)) return "many";
    return "other";
  }

  json::Value schema;
  json::Value meta;
  // Holds either the compiled validator or the schema error that ended the build. SchemaErrors
  // reads the error directly, while the other suites go through validator().
  std::expected<Validator, BoxedValidationError> result;
};

// {"a0": {}, ..., "a<n-1>": {}}
std::string empty_members(int n) {
  std::string out = "{";
  // For n = 2 the first pass appends "a0": {} with no separator and the second appends , "a1": {},
  // giving {"a0": {}, "a1": {}}.
  for (int i = 0; i < n; ++i) out += fmt::format(R"({}"a{}": {{}})", i == 0 ? "" : ", ", i);
  return out + "}";
}

struct ChoiceCase {
  std::string schema;
  std::vector<std::string> keywords;
};

// Lets gtest print a failing parameter as its schema text instead of as raw bytes; the other
// PrintTo overloads below do the same for their case types.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.schema;
}

class ValidatorChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Compares the whole ordered list of root entries. This checks both the validator class chosen and
// which sibling entries are absorbed into another or left in place.
TEST_P(ValidatorChoice, FollowsTheSiblings) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(Compiled(c.schema).keywords(), c.keywords) << c.schema;
}

// Three listed properties, well below the fifteen at which the cases below switch properties to a
// map.
const std::string kThree = R"({"a": {}, "b": {}, "c": {}})";

// In these cases, 14 listed properties stay a list and 15 become a map. A two-name required fuses
// into properties when properties is a list and there is no patternProperties or false
// additionalProperties sibling. One, two and three names get their own validators, and zero or
// four or more get the general one. With additionalProperties false, no properties entry appears
// at the root at all.
INSTANTIATE_TEST_SUITE_P(
    Schemas, ValidatorChoice,
    ::testing::Values(
        ChoiceCase{R"({"properties": {}})", {"/properties list"}},
        ChoiceCase{R"({"properties": )" + empty_members(14) + "}", {"/properties list"}},
        ChoiceCase{R"({"properties": )" + empty_members(15) + "}", {"/properties map"}},
        ChoiceCase{R"({"required": ["a", "b"], "properties": )" + empty_members(15) + "}",
                   {"/required two", "/properties map"}},
        ChoiceCase{R"({"required": ["a", "b"], "properties": )" + kThree + "}",
                   {"/properties fused"}},
        ChoiceCase{R"({"required": ["a", "b"], "properties": {}})", {"/properties fused"}},
        ChoiceCase{R"({"required": ["a"], "properties": )" + kThree + "}",
                   {"/required one", "/properties list"}},
        ChoiceCase{R"({"required": ["a", "b", "c"], "properties": )" + kThree + "}",
                   {"/required three", "/properties list"}},
        ChoiceCase{
            R"({"required": ["a", "b"], "patternProperties": {}, "properties": )" + kThree + "}",
            {"/required two", "/properties list", "/patternProperties other"}},
        ChoiceCase{R"({"required": ["a", "b"], "additionalProperties": true, "properties": )" +
                       kThree + "}",
                   {"/properties fused"}},
        ChoiceCase{R"({"required": ["a", "b"], "additionalProperties": false, "properties": )" +
                       kThree + "}",
                   {"/required two", "/additionalProperties other"}},
        ChoiceCase{R"({"required": [], "properties": {}})", {"/required many", "/properties list"}},
        ChoiceCase{R"({"required": ["a", "b", "c", "d"]})", {"/required many"}},
        ChoiceCase{R"({"required": ["a", "b"]})", {"/required two"}}),
    ReadableName{});

// One schema the build must reject, with the expected message and the schema location the error
// points at.
struct SchemaErrorCase {
  std::string schema;
  std::string message;
  std::string schema_location;
};

void PrintTo(const SchemaErrorCase& c, std::ostream* os) {
  *os << c.schema;
}

class SchemaErrors : public ::testing::TestWithParam<SchemaErrorCase> {};

TEST_P(SchemaErrors, EndTheBuild) {
  const SchemaErrorCase& c = GetParam();
  Compiled compiled(c.schema);
  // Stops the test before the error is dereferenced if the schema unexpectedly compiles.
  ASSERT_FALSE(compiled.result.has_value()) << c.schema;
  const ValidationError& error = *compiled.result.error();
  EXPECT_EQ(error.message(), c.message);
  EXPECT_EQ(error.schema_location, c.schema_location);
  // The error is raised while building, before any instance exists, so its instance location is
  // empty.
  EXPECT_EQ(error.instance_location, "");
}

// The two cases with "a" and 5 show a non-string name is rejected at /required, both when required
// stands alone and when it sits beside properties. The five-name case checks that a null at the
// end of a long list is still caught.
INSTANTIATE_TEST_SUITE_P(
    Schemas, SchemaErrors,
    ::testing::Values(
        SchemaErrorCase{R"({"properties": []})", R"([] is not of type "object")", "/properties"},
        SchemaErrorCase{R"({"properties": "x"})", R"("x" is not of type "object")", "/properties"},
        SchemaErrorCase{R"({"properties": {"a": {"properties": [1]}}})",
                        R"([1] is not of type "object")", "/properties/a/properties"},
        SchemaErrorCase{R"({"required": 5})", R"(5 is not of type "array")", "/required"},
        SchemaErrorCase{R"({"required": ["a", 5]})", R"(5 is not of type "string")", "/required"},
        SchemaErrorCase{R"({"required": ["a", 5], "properties": {"a": {}, "b": {}}})",
                        R"(5 is not of type "string")", "/required"},
        SchemaErrorCase{R"({"required": ["a", "b", "c", "d", null]})",
                        R"(null is not of type "string")", "/required"}),
    ReadableName{});

// Each required name missing from {} is reported exactly once, whichever validator checks it.
struct EnforcedCase {
  std::string schema;
  std::vector<std::string> missing;
  Draft draft = Draft::Draft202012;
  std::optional<std::string_view> vocabularies = std::nullopt;
  // Keyword names to be handled by the always-accepting custom keyword instead of the built-in
  // one.
  std::vector<std::string_view> custom_keywords = {};
};

void PrintTo(const EnforcedCase& c, std::ostream* os) {
  *os << c.schema;
}

class RequiredEnforcedOnce : public ::testing::TestWithParam<EnforcedCase> {};

// A custom keyword that accepts everything.
class Accept final : public CustomKeyword {
 public:
  // No error is signalled by nullptr, matching the true answer of is_valid and the empty iterator.
  BoxedValidationError validate(const json::Value&) const override { return nullptr; }
  bool is_valid(const json::Value&) const override { return true; }
  BoxedErrorIterator iter_errors(const json::Value&) const override {
    return std::make_unique<EmptyErrorIterator>();
  }
  bool never_fails_trace() const override { return true; }
};

class AcceptFactory final : public CustomKeywordFactory {
 public:
  // Ignores all its arguments and returns a fresh Accept for every occurrence of the keyword.
  std::expected<std::unique_ptr<CustomKeyword>, BoxedValidationError> init(
      const json::Value&, const json::Value&, const Location&, std::string_view) const override {
    return std::make_unique<Accept>();
  }
};

// Each named custom keyword is registered on the options before Compiled builds, so it takes the
// place of the built-in keyword of that name. Messages are sorted because the order in which the
// chosen validators report them differs between cases. A name reported twice would show up as a
// duplicate in the sorted list.
TEST_P(RequiredEnforcedOnce, ByExactlyOneValidator) {
  const EnforcedCase& c = GetParam();
  ValidationOptions options;
  for (std::string_view name : c.custom_keywords) {
    options.add_keyword(std::string(name), std::make_shared<AcceptFactory>());
  }
  Compiled compiled(c.schema, c.draft, options, c.vocabularies);
  json::Value empty = parse("{}");
  std::vector<std::string> missing;
  for (const BoxedValidationError& error : compiled.validator().errors(empty)) {
    missing.push_back(error->message());
  }
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, c.missing) << c.schema;
  // is_valid does not go through errors(), so it is checked separately: the result should be valid
  // only when nothing is expected missing.
  EXPECT_EQ(compiled.validator().is_valid(empty), c.missing.empty()) << c.schema;
}

// Each starts with a comma because it is spliced after the core entry inside the meta-schema's
// "$vocabulary" object.
constexpr std::string_view kValidationOnly =
    R"(, "https://json-schema.org/draft/2020-12/vocab/validation": true)";
constexpr std::string_view kApplicatorOnly =
    R"(, "https://json-schema.org/draft/2020-12/vocab/applicator": true)";

// Listed in sorted order to match the sorted messages the test collects.
const std::vector<std::string> kAB = {R"("a" is a required property)",
                                      R"("b" is a required property)"};
const std::vector<std::string> kA = {R"("a" is a required property)"};

// Draft::Unknown leaves the vocabularies to the meta-schema that "$schema" names. Enabling only
// applicator drops "required", so {} gives no errors, while enabling only validation keeps it.
// Replacing "required" with Accept likewise leaves {} valid.
INSTANTIATE_TEST_SUITE_P(
    Schemas, RequiredEnforcedOnce,
    ::testing::Values(
        EnforcedCase{R"({"required": ["a", "b"], "properties": {"a": {}}})", kAB},
        EnforcedCase{R"({"required": ["a", "b"], "properties": {"a": {}}})", kAB, Draft::Draft4},
        EnforcedCase{R"({"required": ["a"], "additionalProperties": false, "properties": {}})", kA},
        EnforcedCase{R"({"required": ["a", "b"], "additionalProperties": false, "properties": {}})",
                     kAB},
        EnforcedCase{R"({"required": ["a", "b"], "additionalProperties": {}, "properties": {}})",
                     kAB},
        // A vocabulary that drops "properties" must not drop "required" with it, and the
        // other way round.
        EnforcedCase{R"({"$schema": "http://x/meta", "required": ["a", "b"], "properties": {}})",
                     kAB, Draft::Unknown, kValidationOnly},
        EnforcedCase{R"({"$schema": "http://x/meta", "required": ["a", "b"], "properties": {}})",
                     {},
                     Draft::Unknown,
                     kApplicatorOnly},
        EnforcedCase{R"({"$schema": "http://x/meta", "required": ["a"],
                         "additionalProperties": false, "properties": {}})",
                     kA, Draft::Unknown, kValidationOnly},
        // A custom keyword in the place of "properties" leaves "required" to itself.
        EnforcedCase{R"({"required": ["a", "b"], "properties": {}})",
                     kAB,
                     Draft::Draft202012,
                     std::nullopt,
                     {"properties"}},
        EnforcedCase{R"({"required": ["a", "b"], "properties": {}})",
                     {},
                     Draft::Draft202012,
                     std::nullopt,
                     {"required"}}),
    ReadableName{});

// is_valid, validate, iter_errors, evaluate and trace give one verdict.
struct AgreeCase {
  std::string schema;
  std::string instance;
  bool valid;
};

void PrintTo(const AgreeCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

class OperationsAgree : public ::testing::TestWithParam<AgreeCase> {};

// The same compiled validator answers all five operations for one instance, and each must give the
// case's verdict.
TEST_P(OperationsAgree, OnTheVerdict) {
  const AgreeCase& c = GetParam();
  Compiled compiled(c.schema);
  const Validator& validator = compiled.validator();
  json::Value instance = parse(c.instance);
  EXPECT_EQ(validator.is_valid(instance), c.valid);
  EXPECT_EQ(validator.validate(instance) == nullptr, c.valid);
  EXPECT_EQ(validator.errors(instance).empty(), c.valid);
  EXPECT_EQ(validator.evaluate(instance).valid, c.valid);
  // trace returns its verdict; events are ignored here because TraceSequences checks them.
  auto ignore = [](const TraceEvent&) {};
  EXPECT_EQ(validator.trace(instance, TraceCallback(ignore)), c.valid);
}

// Two typed properties, so a wrong type on "a" or "b" fails while any other member passes
// unchecked.
const std::string kTyped = R"({"a": {"type": "string"}, "b": {"type": "integer"}})";
// Builds "a" plus "n0" to "n13", fifteen members in all, which is the count at which properties
// compiles as a map.
const std::string kFifteenTyped = [] {
  std::string out = R"({"a": {"type": "string"})";
  for (int i = 0; i < 14; ++i) out += fmt::format(R"(, "n{}": {{"type": "integer"}})", i);
  return out + "}";
}();

// An object of sixteen members "c0" to "c15" and "a": "x", left open for one more.
const std::string kManyMembers = [] {
  // Each "c" member holds its own index, e.g. "c3": 3, so seventeen members precede the one a case
  // appends along with the closing brace.
  std::string out = R"({"a": "x")";
  for (int i = 0; i < 16; ++i) out += fmt::format(R"(, "c{}": {})", i, i);
  return out;
}();

// Duplicate names in required count once for validity. Names such as "a/b" and "~0" match only a
// member with that literal name and are never read as JSON Pointers. Instances that are not
// objects pass both keywords, and members not listed in properties are left alone.
INSTANTIATE_TEST_SUITE_P(
    Instances, OperationsAgree,
    ::testing::Values(
        AgreeCase{R"({"required": ["a", "a"]})", R"({"a": 1})", true},
        AgreeCase{R"({"required": ["a", "a"]})", R"({"b": 1})", false},
        AgreeCase{R"({"required": ["a", "a", "b"]})", R"({"a": 1, "b": 2})", true},
        AgreeCase{R"({"required": ["a", "a", "a", "a"]})", R"({"a": 1})", true},
        AgreeCase{R"({"required": ["a", "a"], "properties": {"a": {}}})", R"({"a": 1})", true},
        AgreeCase{R"({"required": ["a", "a"], "properties": {"a": false}})", R"({"a": 1})", false},
        AgreeCase{R"({"required": ["a"]})", "{}", false},
        AgreeCase{R"({"required": ["a/b"]})", R"({"a": {"b": 1}})", false},
        AgreeCase{R"({"required": ["a/b"]})", R"({"a/b": 1})", true},
        AgreeCase{R"({"required": ["~0"]})", R"({"~": 1})", false},
        AgreeCase{R"({"required": ["a"]})", R"(["a"])", true},
        AgreeCase{R"({"required": []})", "{}", true},
        AgreeCase{R"({"required": ["a", "b", "c"]})", R"({"b": 1})", false},
        AgreeCase{R"({"properties": )" + kTyped + "}", R"({"a": 1})", false},
        AgreeCase{R"({"properties": )" + kTyped + "}", R"({"a": "x", "b": 2, "c": null})", true},
        AgreeCase{R"({"properties": )" + kTyped + "}", R"({"b": 2.5})", false},
        AgreeCase{R"({"properties": )" + kTyped + "}", R"("x")", true},
        AgreeCase{R"({"properties": )" + kTyped + ", \"required\": [\"a\", \"b\"]}",
                  R"({"a": "x"})", false},
        AgreeCase{R"({"properties": )" + kTyped + ", \"required\": [\"a\", \"b\"]}",
                  R"({"a": "x", "b": 1})", true},
        AgreeCase{R"({"properties": )" + kTyped + ", \"required\": [\"a\", \"b\"]}",
                  R"({"a": 1, "b": 1})", false},
        AgreeCase{R"({"properties": )" + kTyped + ", \"required\": [\"a\", \"b\"]}", "3", true},
        AgreeCase{R"({"properties": )" + kFifteenTyped + "}", R"({"n3": 1, "a": "x", "z": 1})",
                  true},
        AgreeCase{R"({"properties": )" + kFifteenTyped + "}", R"({"n13": "x"})", false},
        AgreeCase{R"({"properties": )" + kFifteenTyped + "}", R"({"a": 1, "n0": 1})", false},
        AgreeCase{R"({"properties": {"x": {"required": ["a"]}}})", R"({"x": {}})", false},
        // Members interleaved with the listed names, beyond ASCII, and far more members than
        // names: every lookup must still find its member.
        AgreeCase{R"({"properties": )" + kTyped + "}", R"({"0": 1, "aa": 1, "b": 1.5, "z": 1})",
                  false},
        AgreeCase{R"({"properties": {"z": {"type": "integer"}, "é": {"type": "string"}}})",
                  R"({"é": 1, "z": 1})", false},
        AgreeCase{R"({"required": ["é", "z"]})", R"({"z": 1, "é": 1})", true},
        AgreeCase{R"({"properties": )" + kTyped + "}", kManyMembers + R"(, "b": "x"})", false},
        AgreeCase{R"({"properties": )" + kTyped + "}", kManyMembers + R"(, "b": 1})", true}),
    ReadableName{});

// Trace events as "<instance location> <keyword location> <outcome>", the root's included.
struct TraceCase {
  std::string schema;
  std::string instance;
  std::vector<std::string> events;
};

void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

class TraceSequences : public ::testing::TestWithParam<TraceCase> {};

// Events come in the order emitted: a subschema's events precede the keyword that holds it, and
// the root's event, with empty locations, comes last. The returned verdict must also match
// is_valid.
TEST_P(TraceSequences, ReportEveryKeywordReached) {
  const TraceCase& c = GetParam();
  Compiled compiled(c.schema);
  json::Value instance = parse(c.instance);
  std::vector<std::string> events;
  auto record = [&](const TraceEvent& event) {
    // The outcome is recorded as its integer value, so the expectations compare numbers.
    events.push_back(fmt::format("{} {} {}", event.instance_location.to_location(),
                                 event.keyword_location, static_cast<int>(event.outcome)));
  };
  bool valid = compiled.validator().trace(instance, TraceCallback(record));
  EXPECT_EQ(events, c.events) << c.schema << " " << c.instance;
  EXPECT_EQ(valid, compiled.validator().is_valid(instance));
}

// Two typed properties plus a two-name required, a combination that compiles to one fused entry
// under /properties.
const std::string kFused = R"({"properties": )" + kTyped + R"(, "required": ["a", "b"]})";

// A listed name absent from the instance still gets an event for its property entry. A fused node
// emits the properties events first, then one event per required name and the /required summary. A
// false boolean subschema adds its own event at the member before the entry's event, while a true
// one adds none.
INSTANTIATE_TEST_SUITE_P(
    Instances, TraceSequences,
    ::testing::Values(
        TraceCase{R"({"properties": )" + kTyped + "}",
                  R"({"a": 1})",
                  {"/a /properties/a/type 1", " /properties/a 1", " /properties/b 2",
                   " /properties 1", "  1"}},
        TraceCase{R"({"properties": )" + kTyped + "}",
                  R"({"a": "x", "b": 1, "c": 2})",
                  {"/a /properties/a/type 0", " /properties/a 0", "/b /properties/b/type 0",
                   " /properties/b 0", " /properties 0", "  0"}},
        TraceCase{R"({"properties": )" + kTyped + "}",
                  R"({"c": 2})",
                  {" /properties/a 2", " /properties/b 2", " /properties 2", "  0"}},
        TraceCase{R"({"properties": )" + kTyped + "}",
                  "{}",
                  {" /properties/a 2", " /properties/b 2", " /properties 2", "  0"}},
        TraceCase{R"({"properties": )" + kTyped + "}", "[1]", {" /properties 2", "  0"}},
        TraceCase{R"({"properties": {}})", R"({"a": 1})", {" /properties 2", "  0"}},
        TraceCase{R"({"properties": {"a": true, "b": false}})",
                  R"({"a": 1, "b": 1})",
                  {" /properties/a 0", "/b /properties/b 1", " /properties/b 1", " /properties 1",
                   "  1"}},
        TraceCase{kFused,
                  R"({"a": "x"})",
                  {"/a /properties/a/type 0", " /properties/a 0", " /properties/b 2",
                   " /properties 0", " /required/0 0", " /required/1 1", " /required 1", "  1"}},
        TraceCase{kFused,
                  "null",
                  {" /properties 2", " /required/0 2", " /required/1 2", " /required 2", "  0"}},
        TraceCase{R"({"properties": {}, "required": ["a", "b"]})",
                  "{}",
                  {" /properties 2", " /required/0 1", " /required/1 1", " /required 1", "  1"}},
        TraceCase{R"({"required": ["a", "b", "c"]})",
                  R"({"b": 1})",
                  {" /required/0 1", " /required/1 0", " /required/2 1", " /required 1", "  1"}},
        TraceCase{
            R"({"required": ["a/b"]})", R"({"a/b": 1})", {" /required/0 0", " /required 0", "  0"}},
        TraceCase{R"({"required": ["a"]})", "{}", {" /required/0 1", " /required 1", "  1"}},
        TraceCase{R"({"required": []})", "{}", {" /required 0", "  0"}},
        TraceCase{R"({"required": ["a"]})", R"("a")", {" /required 2", "  0"}},
        TraceCase{R"({"properties": {"x": {"required": ["a"]}}})",
                  R"({"x": {"b": 1}})",
                  {"/x /properties/x/required/0 1", "/x /properties/x/required 1",
                   " /properties/x 1", " /properties 1", "  1"}}),
    ReadableName{});

// Only events at the root instance location are kept, which drops the nested /a type event. That
// leaves 15 entry events, then /properties, then the root, 17 in all. The order of the entry
// events is not fixed, so has() searches all but the final two. Of the 15 listed names, the 13
// absent from the instance (all but n3 and a) are counted by their outcome.
TEST(ObjectKeywords, MapTracesEveryEntryOnce) {
  Compiled compiled(R"({"properties": )" + kFifteenTyped + "}");
  json::Value instance = parse(R"({"n3": 1, "a": 2, "z": 1})");
  std::vector<std::string> entries;
  auto record = [&](const TraceEvent& event) {
    if (event.instance_location.is_root()) {
      entries.push_back(
          fmt::format("{} {}", event.keyword_location, static_cast<int>(event.outcome)));
    }
  };
  EXPECT_FALSE(compiled.validator().trace(instance, TraceCallback(record)));
  // Guards the indexing of entries[15] and the end() - 2 bounds below.
  ASSERT_EQ(entries.size(), 17u);
  auto has = [&](std::string_view event) {
    return std::find(entries.begin(), entries.end() - 2, event) != entries.end() - 2;
  };
  EXPECT_TRUE(has("/properties/a 1"));
  EXPECT_TRUE(has("/properties/n3 0"));
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.ends_with(" 2"); }),
            13);
  EXPECT_EQ(entries[15], "/properties 1");
}

struct ErrorsCase {
  std::string schema;
  std::string instance;
  std::string first;              // message of validate
  std::vector<std::string> all;   // messages of iter_errors, in order
  std::string instance_location;  // of the first error
  std::string schema_location;    // of the first error
};

void PrintTo(const ErrorsCase& c, std::ostream* os) {
  *os << c.schema << " against " << c.instance;
}

class Errors : public ::testing::TestWithParam<ErrorsCase> {};

// validate yields only the first error, whose locations are checked; errors() gathers every
// message in the order iter_errors yields them.
TEST_P(Errors, FirstAndAllInOrder) {
  const ErrorsCase& c = GetParam();
  Compiled compiled(c.schema);
  json::Value instance = parse(c.instance);
  BoxedValidationError first = compiled.validator().validate(instance);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->message(), c.first);
  EXPECT_EQ(first->instance_location, c.instance_location);
  EXPECT_EQ(first->schema_location, c.schema_location);
  std::vector<std::string> all;
  for (const BoxedValidationError& error : compiled.validator().errors(instance)) {
    all.push_back(error->message());
  }
  EXPECT_EQ(all, c.all);
}

// The fused case with {"a": 1} shows the missing name reported at /required before the property's
// type error. The map case shows errors follow the schema's order of properties, "a" before "n9",
// not the order of members in the instance.
INSTANTIATE_TEST_SUITE_P(
    Instances, Errors,
    ::testing::Values(
        ErrorsCase{R"({"required": ["a", "b", "c"]})",
                   R"({"b": 1})",
                   R"("a" is a required property)",
                   {R"("a" is a required property)", R"("c" is a required property)"},
                   "",
                   "/required"},
        ErrorsCase{R"({"required": ["a\"b"]})",
                   "{}",
                   R"("a\"b" is a required property)",
                   {R"("a\"b" is a required property)"},
                   "",
                   "/required"},
        ErrorsCase{kFused, "{}", R"("a" is a required property)", kAB, "", "/required"},
        ErrorsCase{kFused,
                   R"({"a": 1})",
                   R"("b" is a required property)",
                   {R"("b" is a required property)", R"(1 is not of type "string")"},
                   "",
                   "/required"},
        ErrorsCase{R"({"properties": )" + kTyped + "}",
                   R"({"a": 1, "b": "x"})",
                   R"(1 is not of type "string")",
                   {R"(1 is not of type "string")", R"("x" is not of type "integer")"},
                   "/a",
                   "/properties/a/type"},
        ErrorsCase{R"({"properties": )" + kFifteenTyped + "}",
                   R"({"n9": "x", "a": 1})",
                   R"(1 is not of type "string")",
                   {R"(1 is not of type "string")", R"("x" is not of type "integer")"},
                   "/a",
                   "/properties/a/type"},
        ErrorsCase{R"({"properties": {"x": {"properties": {"y": {"required": ["z"]}}}}})",
                   R"({"x": {"y": {}}})",
                   R"("z" is a required property)",
                   {R"("z" is a required property)"},
                   "/x/y",
                   "/properties/x/properties/y/required"}),
    ReadableName{});

// The child of the "properties" keyword in the evaluation of the root.
const EvaluationNode& properties_child(const EvaluationNode& root) {
  for (const EvaluationNode& child : root.children) {
    if (child.evaluation_path == "/properties") return child;
  }
  // Returning root after recording the failure keeps the returned reference valid, so the caller's
  // later expectations fail instead of reading a dangling object.
  ADD_FAILURE() << "no properties child";
  return root;
}

// The properties child's annotation lists the listed names present in the instance, in schema
// order, e.g. ["a","b"]. When the child fails, the annotation moves to dropped_annotations. Under
// a fused node, a failing required shows up as a "/required" child after the present properties.
TEST(ObjectKeywords, EvaluationAnnotatesPresentNames) {
  struct Case {
    std::string schema;
    std::string instance;
    std::string annotation;             // of the properties child
    std::vector<std::string> children;  // evaluation paths under it
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"properties": {"a": {}, "b": {}}})",
            R"({"b": 1, "c": 2})",
            R"(["b"])",
            {"/properties/b"},
            true},
           {R"({"properties": {"a": {}, "b": {}}})", "{}", "[]", {}, true},
           {R"({"properties": {"a": false, "b": {}}})",
            R"({"a": 1, "b": 1})",
            R"(["a","b"])",
            {"/properties/a", "/properties/b"},
            false},
           {R"({"properties": {"a": {}, "b": {}}, "required": ["a", "b"]})",
            R"({"b": 1})",
            R"(["b"])",
            {"/properties/b", "/required"},
            false},
           {R"({"properties": {"a": {}, "b": {}}, "required": ["a", "b"]})",
            R"({"a": 1, "b": 1})",
            R"(["a","b"])",
            {"/properties/a", "/properties/b"},
            true},
       }) {
    Compiled compiled(c.schema);
    EvaluationNode root = compiled.validator().evaluate(parse(c.instance));
    const EvaluationNode& child = properties_child(root);
    EXPECT_EQ(child.valid, c.valid) << c.schema << " " << c.instance;
    // An invalid node keeps its annotation only among the dropped ones, so which field is read is
    // picked by the expected verdict.
    const std::optional<json::Value>& annotation =
        c.valid ? child.annotations : child.dropped_annotations;
    ASSERT_TRUE(annotation.has_value()) << c.schema;
    EXPECT_EQ(json::to_json(*annotation), c.annotation);
    std::vector<std::string> children;
    for (const EvaluationNode& node : child.children) {
      children.emplace_back(node.evaluation_path.as_str());
    }
    EXPECT_EQ(children, c.children) << c.schema << " " << c.instance;
  }
}

// The "$id" makes the schema location absolute, so the node for the missing names carries the base
// URI plus the "/required" fragment even though it hangs under properties. With {} no listed
// property is present, which leaves the required node as the only child, with one error per
// missing name in listed order.
TEST(ObjectKeywords, FusedEvaluationReportsMissingNamesAtRequired) {
  Compiled compiled(R"({"$id": "http://example.com/s.json",
                        "properties": {"a": {}}, "required": ["a", "b"]})");
  EvaluationNode root = compiled.validator().evaluate(parse("{}"));
  const EvaluationNode& child = properties_child(root);
  ASSERT_EQ(child.children.size(), 1u);
  const EvaluationNode& required = child.children[0];
  EXPECT_FALSE(required.valid);
  EXPECT_EQ(required.schema_location, "http://example.com/s.json#/required");
  EXPECT_EQ(required.instance_location, "");
  ASSERT_EQ(required.errors.size(), 2u);
  EXPECT_EQ(required.errors[0].keyword, "required");
  EXPECT_EQ(required.errors[0].message, R"("a" is a required property)");
  EXPECT_EQ(required.errors[1].message, R"("b" is a required property)");
}

}  // namespace
}  // namespace palomint::jsonschema
