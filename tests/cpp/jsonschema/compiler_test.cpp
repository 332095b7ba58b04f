/*
 * Tests the schema compiler's keyword table and its validator build: name and kind lookups, which
 * keywords apply for each draft and vocabulary set, the priority order of compiled keywords, how
 * the base URI is settled, and how a schema object's members become entries or annotations. Each
 * build test goes through Built, which parses the text, registers it in a fresh registry under a
 * URI, and calls build_validator with the given options, so the schema and registry live as long
 * as the result. Custom keywords come from RejectFactory, installed by options_with under each
 * requested name. Assertions read the root node's kind, its entries and their locations, and its
 * annotation object.
 */
#include "jsonschema/compiler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "jsonschema/meta/checks.h"
#include "jsonschema/ref_keywords.h"
#include "referencing/registry.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using referencing::Vocabulary;

using testing::parse;

// Fails every instance when its value is true.
class Reject final : public CustomKeyword {
 public:
  explicit Reject(bool rejects) : rejects_(rejects) {}
  // Returns null when the value was false; otherwise it returns one Custom error with empty
  // locations, so it agrees with is_valid.
  BoxedValidationError validate(const json::Value& instance) const override {
    if (!rejects_) return nullptr;
    return ValidationError::create(ValidationErrorKind::Custom{"", "rejected"}, instance,
                                   LazyLocation(), Location(), nullptr);
  }
  bool is_valid(const json::Value&) const override { return !rejects_; }
  // Wraps validate's single result, so the iterator gives either no error or exactly one.
  BoxedErrorIterator iter_errors(const json::Value& instance) const override {
    return std::make_unique<SingleErrorIterator>(validate(instance));
  }
  bool never_fails_trace() const override { return false; }

 private:
  bool rejects_;
};

// Builds a Reject from the keyword's value; a non-boolean value becomes a build error that carries
// the value and the keyword's schema location, which FactoryErrorEndsTheBuild checks.
class RejectFactory final : public CustomKeywordFactory {
 public:
  std::expected<std::unique_ptr<CustomKeyword>, BoxedValidationError> init(
      const json::Value&, const json::Value& value, const Location& location,
      std::string_view) const override {
    if (!value.is_bool()) {
      return std::unexpected(std::make_unique<ValidationError>(
          EvaluationPath(), ValidationErrorKind::Custom{"reject", "needs a boolean"},
          ErrorInstance::owned(value), Location(), location));
    }
    return std::make_unique<Reject>(value.as_bool());
  }
};

// Registers a fresh RejectFactory under each name, so any of those members in a schema is compiled
// by the factory instead of as a built-in.
ValidationOptions options_with(const std::vector<std::string_view>& custom) {
  ValidationOptions options;
  for (std::string_view name : custom) {
    options.add_keyword(std::string(name), std::make_shared<RejectFactory>());
  }
  return options;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
// void, and this helper returns the prepared registry.
std::optional<referencing::Registry> registry_of(const json::Value& schema, std::string_view uri,
                                                 Draft draft) {
  auto builder = referencing::register_schema_resource({}, uri, schema, draft);
  EXPECT_TRUE(builder.has_value());
  auto prepared = std::move(*builder).prepare();
  EXPECT_TRUE(prepared.has_value()) << prepared.error().message();
  return std::move(*prepared);
}

// The schema registered under `uri` and built with `options`.
struct Built {
  // Members are initialized in declaration order, so registry_of sees the parsed schema and
  // build_validator sees the registry; reordering the fields would hand them empty values.
  Built(std::string_view text, Draft draft, std::string_view uri = "json-schema:///",
        const ValidationOptions& options = {})
      : schema(parse(text)),
        registry(registry_of(schema, uri, draft)),
        result(build_validator(options, schema, draft, *registry)) {}

  // Records a failure with the build error's message before reaching into a failed result.
  const SchemaNode& root() const {
    EXPECT_TRUE(result.has_value()) << result.error()->message();
    return result->root();
  }
  // Entry locations are schema-relative pointers such as "/$ref", in the order the root node keeps
  // its entries.
  std::vector<std::string> entry_locations() const {
    std::vector<std::string> out;
    for (const KeywordNodeEntry& entry : root().inner().entries()) {
      out.emplace_back(entry.location.as_str());
    }
    return out;
  }
  // Serializes the node's annotation object, or gives "none" when it has none, so expectations
  // compare plain text.
  std::string annotations() const {
    const json::Value* annotations = root().inner().annotations();
    return annotations != nullptr ? json::to_json(*annotations) : "none";
  }

  json::Value schema;
  std::optional<referencing::Registry> registry;
  std::expected<Validator, BoxedValidationError> result;
};

// Checks name and kind lookups in both directions, then whether each kind applies for a given
// draft and vocabulary set.
TEST(KeywordTable, NamesDraftsAndVocabularies) {
  // 0xff sets the low eight vocabulary bits; core_only sets just the Core bit.
  const referencing::VocabularySet all(0xff);
  const referencing::VocabularySet core_only(1u << Vocabulary::Core);
  struct Case {
    std::string_view name;
    std::optional<KeywordKind> kind;
  };
  // Kinds that are not compiled on their own (then, $defs, maxContains), wrong case and suffixed
  // names all map to nullopt.
  for (const Case& c : std::initializer_list<Case>{
           {"$ref", KeywordKind::Ref},
           {"if", KeywordKind::If},
           {"unevaluatedProperties", KeywordKind::UnevaluatedProperties},
           {"additionalProperties", KeywordKind::AdditionalProperties},
           {"$dynamicRef", KeywordKind::DynamicRef},
           {"contentSchema", KeywordKind::ContentSchema},
           {"then", std::nullopt},
           {"$defs", std::nullopt},
           {"maxContains", std::nullopt},
           {"Type", std::nullopt},
           {"unevaluatedPropertiesX", std::nullopt},
       }) {
    EXPECT_EQ(keyword_kind(c.name), c.kind) << c.name;
    if (c.kind) {
      EXPECT_EQ(keyword_name(*c.kind), c.name);
    }
  }
  // Every kind's name leads back to it.
  for (std::size_t kind = 0; kind < kKeywordKindCount; ++kind) {
    EXPECT_EQ(keyword_kind(keyword_name(static_cast<KeywordKind>(kind))),
              static_cast<KeywordKind>(kind));
  }

  const referencing::VocabularySet applicator(1u << Vocabulary::Applicator);
  const referencing::VocabularySet unevaluated(1u << Vocabulary::Unevaluated);
  const referencing::VocabularySet content(1u << Vocabulary::Content);
  const referencing::VocabularySet none;
  struct Applies {
    KeywordKind kind;
    Draft draft;
    const referencing::VocabularySet& vocabularies;
    bool applies;
  };
  // Older drafts ignore the set: Draft4 with none still applies $ref, and Draft7 with none applies
  // minLength. For 2019-09, 2020-12 and Unknown the set decides, e.g. unevaluatedProperties needs
  // Applicator in 2019-09 but Unevaluated under Unknown, while $ref and format apply with Core
  // alone.
  for (const Applies& c : std::initializer_list<Applies>{
           {KeywordKind::Ref, Draft::Draft4, none, true},
           {KeywordKind::Ref, Draft::Draft202012, core_only, true},
           {KeywordKind::RecursiveRef, Draft::Draft201909, all, true},
           {KeywordKind::RecursiveRef, Draft::Draft202012, all, false},
           {KeywordKind::RecursiveRef, Draft::Draft7, all, false},
           {KeywordKind::DynamicRef, Draft::Draft202012, core_only, true},
           {KeywordKind::DynamicRef, Draft::Unknown, all, true},
           {KeywordKind::DynamicRef, Draft::Draft201909, all, false},
           {KeywordKind::Format, Draft::Draft202012, core_only, true},
           {KeywordKind::MinLength, Draft::Draft202012, core_only, false},
           {KeywordKind::MinLength, Draft::Draft7, none, true},
           {KeywordKind::UnevaluatedProperties, Draft::Draft201909, applicator, true},
           {KeywordKind::UnevaluatedProperties, Draft::Draft201909, unevaluated, false},
           {KeywordKind::UnevaluatedItems, Draft::Draft202012, unevaluated, true},
           {KeywordKind::UnevaluatedItems, Draft::Unknown, applicator, false},
           {KeywordKind::ContentSchema, Draft::Draft201909, content, true},
           {KeywordKind::ContentSchema, Draft::Draft7, all, false},
           {KeywordKind::ContentEncoding, Draft::Draft6, none, true},
           {KeywordKind::ContentMediaType, Draft::Draft202012, applicator, false},
           {KeywordKind::If, Draft::Draft6, all, false},
           {KeywordKind::If, Draft::Draft7, none, true},
           {KeywordKind::Const, Draft::Draft4, all, false},
           {KeywordKind::PrefixItems, Draft::Draft201909, all, false},
           {KeywordKind::PrefixItems, Draft::Unknown, applicator, true},
           {KeywordKind::DependentRequired, Draft::Draft7, all, false},
       }) {
    EXPECT_EQ(keyword_applies(c.kind, c.draft, c.vocabularies), c.applies)
        << keyword_name(c.kind) << " in draft " << static_cast<int>(c.draft);
  }
  // Draft 4 has limits of its own.
  EXPECT_NE(keyword_compile_function(KeywordKind::Maximum, Draft::Draft4, none),
            keyword_compile_function(KeywordKind::Maximum, Draft::Draft6, none));
  // Draft 6 and Unknown share one type compiler whatever the vocabularies.
  EXPECT_EQ(keyword_compile_function(KeywordKind::Type, Draft::Draft6, none),
            keyword_compile_function(KeywordKind::Type, Draft::Unknown, all));
}

// A stable sort by KEYWORD_PRIORITY gives exactly the enum order, so the priorities never fall
// along the enum; changing one would reorder validation and fail this expectation.
TEST(KeywordTable, PriorityOrderIsTheBuiltInOrder) {
  std::vector<KeywordKind> kinds;
  for (std::size_t kind = 0; kind < kKeywordKindCount; ++kind) {
    kinds.push_back(static_cast<KeywordKind>(kind));
  }
  std::stable_sort(kinds.begin(), kinds.end(), [](KeywordKind a, KeywordKind b) {
    return KEYWORD_PRIORITY[static_cast<std::size_t>(a)] <
           KEYWORD_PRIORITY[static_cast<std::size_t>(b)];
  });
  std::string order;
  for (KeywordKind kind : kinds) {
    if (!order.empty()) order += ", ";
    order += keyword_name(kind);
  }
  EXPECT_EQ(order,
            "type, const, enum, minimum, maximum, exclusiveMinimum, exclusiveMaximum, multipleOf, "
            "minLength, maxLength, minItems, maxItems, minProperties, maxProperties, required, "
            "dependentRequired, pattern, format, contentEncoding, contentMediaType, "
            "contentSchema, uniqueItems, properties, patternProperties, additionalProperties, "
            "propertyNames, items, prefixItems, additionalItems, contains, dependencies, "
            "dependentSchemas, allOf, anyOf, oneOf, not, if, unevaluatedProperties, "
            "unevaluatedItems, $ref, $recursiveRef, $dynamicRef");
}

// Built-in keywords sort by priority, ties keep their input order, and custom keywords follow
// every built-in in their input order.
TEST(SortCompiledKeywords, StableByPriorityWithCustomKeywordsLast) {
  struct Case {
    std::vector<std::string_view> names;  // in member order; custom names start with "x"
    std::vector<std::string_view> sorted;
  };
  // Twenty custom names plus two built-ins make a list long enough to take the sort's merge path.
  std::vector<std::string_view> many;
  std::vector<std::string_view> many_sorted;
  for (std::string_view name : {"xa", "xb", "xc", "xd", "xe", "xf", "xg", "xh", "xi", "xj",
                                "xk", "xl", "xm", "xn", "xo", "xp", "xq", "xr", "xs", "xt"}) {
    many.push_back(name);
  }
  many_sorted = many;
  // $ref sits among the customs and type at the end; once sorted both lead, type first because its
  // priority is lower.
  many.insert(many.begin() + 3, "$ref");
  many.push_back("type");
  many_sorted.insert(many_sorted.begin(), {"type", "$ref"});
  for (const Case& c : std::initializer_list<Case>{
           {{}, {}},
           {{"required", "type"}, {"type", "required"}},
           {{"$dynamicRef", "$recursiveRef", "$ref", "allOf"},
            {"allOf", "$ref", "$recursiveRef", "$dynamicRef"}},
           {{"xb", "$ref", "xa", "enum"}, {"enum", "$ref", "xb", "xa"}},
           {many, many_sorted},  // the merge sort's length
       }) {
    std::vector<CompiledKeyword> keywords;
    for (std::string_view name : c.names) {
      std::optional<KeywordKind> kind = keyword_kind(name);
      // A custom keyword carries its own name; a built-in stores an empty name, and name() still
      // gives its keyword name from the kind.
      keywords.push_back(CompiledKeyword{kind, kind ? std::string_view() : name, nullptr});
    }
    sort_compiled_keywords(keywords);
    std::vector<std::string_view> sorted;
    for (const CompiledKeyword& keyword : keywords) sorted.push_back(keyword.name());
    EXPECT_EQ(sorted, c.sorted);
  }
}

TEST(BuildValidator, SettlesTheBaseUri) {
  struct Case {
    std::string_view schema;
    Draft draft;
    std::string_view registered;
    std::optional<std::string> option_base;
    std::optional<std::string_view> absolute;  // of the "reject" entry
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"$id": "http://x/s.json##", "reject": false})", Draft::Draft202012,
            "http://x/s.json", std::nullopt, "http://x/s.json#/reject"},
           {R"({"$id": "#", "reject": false})", Draft::Draft202012, "json-schema:///", std::nullopt,
            std::nullopt},
           {R"({"reject": false})", Draft::Draft7, "json-schema:///", std::nullopt, std::nullopt},
           // The options' base replaces the registered URI; the root's own id resolves
           // against it.
           {R"({"$id": "sub/s.json", "reject": false})", Draft::Draft202012, "http://y/o.json",
            "http://y/o.json", "http://y/sub/s.json#/reject"},
           {R"({"id": "http://x/d4.json#", "reject": false})", Draft::Draft4, "http://x/d4.json",
            std::nullopt, "http://x/d4.json#/reject"},
           {R"({"reject": false})", Draft::Draft202012, "http://x/h.json", "http://x/h.json#",
            "http://x/h.json#/reject"},
       }) {
    ValidationOptions options = options_with({"reject"});
    options.base_uri = c.option_base;
    Built built(c.schema, c.draft, c.registered, options);
    ASSERT_EQ(built.root().inner().entries().size(), 1u) << c.schema;
    const auto& absolute = built.root().inner().entries()[0].absolute_location;
    EXPECT_EQ(absolute ? std::optional<std::string_view>(absolute->text()) : std::nullopt,
              c.absolute)
        << c.schema;
    // The root has an absolute path exactly when its entry has an absolute location.
    EXPECT_EQ(built.root().absolute_path().has_value(), c.absolute.has_value()) << c.schema;
  }
}

// An option draft overrides the draft passed in; without one the validator reports Draft202012
// even though Built passes Draft4.
TEST(BuildValidator, DraftComesFromTheOptions) {
  struct Case {
    std::optional<Draft> option;
    Draft expected;
  };
  for (const Case& c : std::initializer_list<Case>{{std::nullopt, Draft::Draft202012},
                                                   {Draft::Draft7, Draft::Draft7}}) {
    ValidationOptions options;
    options.draft = c.option;
    Built built("{}", Draft::Draft4, "json-schema:///", options);
    EXPECT_EQ(built.result->draft(), c.expected);
  }
}

// The meta-schema check is the caller's: the build compiles what it is given, whatever the
// options' switch says.
TEST(BuildValidator, LeavesTheMetaSchemaCheckToTheCaller) {
  for (Draft draft : {Draft::Draft4, Draft::Draft7, Draft::Draft201909, Draft::Draft202012}) {
    // A numeric title breaks the meta-schema, yet the build still succeeds and type still
    // separates strings from numbers.
    Built built(R"({"type": "string", "title": 5})", draft, "json-schema:///", ValidationOptions{});
    EXPECT_NE(check_schema_against_meta_schema(built.schema, draft), nullptr);
    ASSERT_TRUE(built.result.has_value()) << built.result.error()->message();
    EXPECT_TRUE(built.result->is_valid(parse(R"("x")")));
    EXPECT_FALSE(built.result->is_valid(parse("1")));
  }
}

TEST(BuildValidator, BadBaseUriIsAReferencingError) {
  ValidationOptions options;
  // The unclosed bracket makes the URI unparsable.
  options.base_uri = "http://[oops/";
  Built built("{}", Draft::Draft202012, "json-schema:///", options);
  ASSERT_FALSE(built.result.has_value());
  // The failure is a Referencing error with an empty schema location rather than a compile error
  // at some keyword.
  EXPECT_EQ(built.result.error()->kind.number(), ValidationErrorKind::kReferencing);
  EXPECT_TRUE(built.result.error()->schema_location.empty());
}

// Only booleans and objects compile; any other JSON value fails with a message naming the allowed
// types, an empty instance location and an instance the error owns.
TEST(CompileSchemaNode, SchemaValueKinds) {
  struct Case {
    std::string_view schema;
    std::string_view kind;  // of the root node, or the error message
    std::size_t entries;
    bool accepts;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"true", "Boolean", 0, true},
           {"false", "Boolean", 0, false},
           {"{}", "Keyword", 0, true},
           {"3", R"(3 is not of types "boolean", "object")", 0, false},
           {R"("s")", R"("s" is not of types "boolean", "object")", 0, false},
           {"[]", R"([] is not of types "boolean", "object")", 0, false},
           {"null", R"(null is not of types "boolean", "object")", 0, false},
       }) {
    Built built(c.schema, Draft::Draft202012);
    if (!built.result) {
      EXPECT_EQ(built.result.error()->message(), c.kind);
      EXPECT_TRUE(built.result.error()->instance_location.empty());
      EXPECT_FALSE(built.result.error()->instance.is_borrowed());
      continue;
    }
    EXPECT_EQ(built.root().inner().kind_name(), c.kind) << c.schema;
    EXPECT_EQ(built.root().inner().entries().size(), c.entries) << c.schema;
    EXPECT_EQ(built.root().inner().annotations(), nullptr) << c.schema;
    // Validating 1 shows what the root accepts: false rejects everything, while true and {} accept
    // it.
    EXPECT_EQ(built.result->is_valid(parse("1")), c.accepts) << c.schema;
  }
}

// Through Draft 7 a $ref makes the node compile only the reference and sends its siblings to the
// annotations, so a string type no longer rejects 1; in 2019-09 type compiles too and runs first.
// A $ref back to the root adds no entry: before 2019-09 the node becomes Boolean, while in 2020-12
// it stays Keyword and keeps title as an annotation.
TEST(CompileSchemaNode, LegacyRefHidesItsSiblings) {
  struct Case {
    std::string_view schema;
    Draft draft;
    std::string_view kind;
    std::vector<std::string> entries;
    std::string_view annotations;
    bool accepts_number = true;
  };
  const std::string_view with_type =
      R"({"$ref": "#/definitions/a", "type": "string", "definitions": {"a": true}})";
  for (const Case& c : std::initializer_list<Case>{
           {with_type,
            Draft::Draft7,
            "Keyword",
            {"/$ref"},
            R"({"definitions":{"a":true},"type":"string"})"},
           {with_type,
            Draft::Draft4,
            "Keyword",
            {"/$ref"},
            R"({"definitions":{"a":true},"type":"string"})"},
           {with_type, Draft::Draft201909, "Keyword", {"/type", "/$ref"}, "none", false},
           {R"({"$ref": "#"})", Draft::Draft6, "Boolean", {}, "none"},
           {R"({"$ref": "#", "title": "t"})", Draft::Draft7, "Boolean", {}, "none"},
           {R"({"$ref": "#", "title": "t"})",
            Draft::Draft202012,
            "Keyword",
            {},
            R"({"title":"t"})"},
           {R"({"$ref": ""})", Draft::Draft202012, "Keyword", {}, "none"},
       }) {
    Built built(c.schema, c.draft);
    EXPECT_EQ(built.root().inner().kind_name(), c.kind) << c.schema;
    EXPECT_EQ(built.entry_locations(), c.entries) << c.schema;
    EXPECT_EQ(built.annotations(), c.annotations) << c.schema;
    EXPECT_EQ(built.result->is_valid(parse("1")), c.accepts_number) << c.schema;
  }
}

// Members that do not compile in the draft become annotations, serialized here in key order;
// compiled keywords and $defs do not. So if is an annotation in Draft6 but compiles in Draft7,
// $dynamicRef is an annotation in 2019-09, and Draft4's boolean exclusiveMaximum is used alongside
// maximum.
TEST(CompileSchemaNode, UnknownMembersBecomeAnnotations) {
  struct Case {
    std::string_view schema;
    Draft draft;
    std::string_view annotations;
  };
  for (
      const Case& c : std::initializer_list<Case>{
          {R"({"title": "t", "description": "d", "default": 1, "examples": [2], "x-a": {"b": 3},
                "$comment": "c", "type": "string", "$defs": {}})",
           Draft::Draft202012,
           R"({"$comment":"c","default":1,"description":"d","examples":[2],"title":"t","x-a":{"b":3}})"},
          {R"({"if": true})", Draft::Draft6, R"({"if":true})"},
          {R"({"if": true})", Draft::Draft7, "none"},
          {R"({"$dynamicRef": "#"})", Draft::Draft201909, R"({"$dynamicRef":"#"})"},
          {R"({"exclusiveMaximum": true, "maximum": 3})", Draft::Draft4, "none"},
      }) {
    Built built(c.schema, c.draft);
    EXPECT_EQ(built.annotations(), c.annotations) << c.schema;
  }
}

// The $vocabulary of a custom meta-schema decides what compiles: with core alone minLength is
// dropped and "" passes, with validation added minLength compiles before $ref and "" fails.
TEST(CompileSchemaNode, VocabulariesDecideWhatCompiles) {
  struct Case {
    std::string_view vocabularies;  // of the custom meta-schema
    std::vector<std::string> entries;
    bool accepts_empty;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"("https://json-schema.org/draft/2020-12/vocab/core": true)", {"/$ref"}, true},
           {R"("https://json-schema.org/draft/2020-12/vocab/core": true,
               "https://json-schema.org/draft/2020-12/vocab/validation": true)",
            {"/minLength", "/$ref"},
            false},
       }) {
    // The doubled braces are fmt escapes for literal braces around the vocabulary members.
    const json::Value meta =
        parse(fmt::format(R"({{"$id": "http://x/meta", "$vocabulary": {{{}}}}})", c.vocabularies));
    const json::Value schema = parse(R"({
      "$schema": "http://x/meta", "minLength": 1, "$ref": "#/$defs/t", "$defs": {"t": true}
    })");
    // The schema is registered with Draft::Unknown, so its vocabularies come from the meta-schema
    // named by its $schema, which is registered as 2020-12 in the same builder.
    auto builder =
        referencing::register_schema_resource({}, "json-schema:///", schema, Draft::Unknown);
    builder = referencing::register_schema_resource(std::move(*builder), "http://x/meta", meta,
                                                    Draft::Draft202012);
    auto registry = std::move(*builder).prepare();
    ASSERT_TRUE(registry.has_value()) << registry.error().message();
    auto validator = build_validator({}, schema, Draft::Unknown, *registry);
    ASSERT_TRUE(validator.has_value()) << validator.error()->message();
    std::vector<std::string> entries;
    for (const KeywordNodeEntry& entry : validator->root().inner().entries()) {
      entries.emplace_back(entry.location.as_str());
    }
    EXPECT_EQ(entries, c.entries);
    // "minLength" is known, so it never becomes an annotation.
    EXPECT_EQ(validator->root().inner().annotations(), nullptr);
    EXPECT_EQ(validator->is_valid(parse(R"("")")), c.accepts_empty);
  }
}

// Custom keywords follow the built-ins, here alpha before zeta, and a custom name that matches a
// built-in replaces it, so its value only goes to the factory. In the first case alpha is true and
// rejects 1; the type and minLength checks alone would accept it.
TEST(CompileSchemaNode, CustomKeywordsRunLastAndReplaceBuiltIns) {
  struct Case {
    std::string_view schema;
    std::vector<std::string_view> custom;
    std::vector<std::string> entries;
    bool accepts;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"zeta": false, "$ref": "#/$defs/t", "alpha": true, "$defs": {"t": true},
                "type": "integer", "minLength": 2})",
            {"alpha", "zeta"},
            {"/type", "/minLength", "/$ref", "/alpha", "/zeta"},
            false},
           {R"({"zeta": false, "type": "integer"})", {"zeta"}, {"/type", "/zeta"}, true},
           // Not a type name: only the custom keyword accepts this value.
           {R"({"type": false})", {"type"}, {"/type"}, true},
           // The factory takes the name over: the reference is never resolved.
           {R"({"$ref": false})", {"$ref"}, {"/$ref"}, true},
           {R"({"a b%": false, "x:y@z~": false})", {"a b%", "x:y@z~"}, {"/a b%", "/x:y@z~0"}, true},
       }) {
    Built built(c.schema, Draft::Draft202012, "json-schema:///", options_with(c.custom));
    // Pointer locations escape ~ as ~0 but leave spaces, % and : as they are.
    EXPECT_EQ(built.entry_locations(), c.entries) << c.schema;
    EXPECT_EQ(built.result->is_valid(parse("1")), c.accepts) << c.schema;
  }
}

// Absolute locations percent-encode the pointer for a URI fragment: a space becomes %20 and %
// becomes %25, while : @ and the ~0 escape stay as they are.
TEST(CompileSchemaNode, AbsoluteLocationsAreFragmentEncoded) {
  Built built(R"({"$id": "http://x/s.json", "a b%": false, "x:y@z~": false})", Draft::Draft202012,
              "http://x/s.json", options_with({"a b%", "x:y@z~"}));
  std::vector<std::string> absolute;
  for (const KeywordNodeEntry& entry : built.root().inner().entries()) {
    absolute.emplace_back(entry.absolute_location->text());
  }
  EXPECT_EQ(absolute,
            (std::vector<std::string>{"http://x/s.json#/a%20b%25", "http://x/s.json#/x:y@z~0"}));
}

// A factory error stops the build, and the error keeps RejectFactory's message and the failing
// keyword's schema location.
TEST(CompileSchemaNode, FactoryErrorEndsTheBuild) {
  Built built(R"({"ok": false, "reject": "no"})", Draft::Draft202012, "json-schema:///",
              options_with({"ok", "reject"}));
  ASSERT_FALSE(built.result.has_value());
  EXPECT_EQ(built.result.error()->message(), "needs a boolean");
  EXPECT_EQ(built.result.error()->schema_location, "/reject");
}

// The build follows a chain of $ref links: 100 links compile and end in false, so 1 fails, while
// kMaxSchemaDepth + 10 links exceed the bound and the build fails with the nesting message.
TEST(CompileSchemaNode, DeepReferenceChainsStopAtTheNestingBound) {
  struct Case {
    std::size_t links;
    bool compiles;
  };
  for (const Case& c : std::initializer_list<Case>{{100, true}, {kMaxSchemaDepth + 10, false}}) {
    // Each d<i> refers to d<i+1> and the last is false; for two links the chain is root → d0 → d1
    // → d2 = false.
    std::string text = R"({"$ref": "#/$defs/d0", "$defs": {)";
    for (std::size_t i = 0; i < c.links; ++i) {
      text += fmt::format(R"("d{}": {{"$ref": "#/$defs/d{}"}},)", i, i + 1);
    }
    text += fmt::format(R"("d{}": false}}}})", c.links);
    Built built(text, Draft::Draft202012);
    ASSERT_EQ(built.result.has_value(), c.compiles) << c.links;
    if (c.compiles) {
      EXPECT_FALSE(built.result->is_valid(parse("1")));
    } else {
      EXPECT_EQ(built.result.error()->message(),
                fmt::format("Schema nesting exceeds {} levels", kMaxSchemaDepth));
    }
  }
}

}  // namespace
}  // namespace palomint::jsonschema
