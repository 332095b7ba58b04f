#include "jsonschema/ref_keywords.h"

#include "jsonschema/compiler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/own_stack.h"
#include "json/reader.h"
#include "referencing/registry.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;

using testing::parse;

using Sources = std::vector<std::pair<std::string_view, std::string_view>>;

// Documents by URI in one registry; the first is the root.
class Documents {
 public:
  explicit Documents(const Sources& documents, Draft draft = Draft::Draft202012) : draft_(draft) {
    for (const auto& document : documents) values_.push_back(parse(document.second));
    referencing::RegistryBuilder builder;
    std::size_t i = 0;
    for (const auto& document : documents) {
      const json::Value& value = values_[i++];
      auto next = referencing::register_schema_resource(std::move(builder), document.first, value,
                                                        referencing::draft_for_value(draft, value));
      EXPECT_TRUE(next.has_value());
      builder = std::move(*next);
    }
    auto prepared = std::move(builder).prepare();
    EXPECT_TRUE(prepared.has_value()) << prepared.error().message();
    registry_.emplace(std::move(*prepared));
    root_uri_ = std::string(documents.begin()->first);
  }

  std::expected<Validator, BoxedValidationError> build() const {
    CompileCaches caches;
    return build(caches);
  }
  std::expected<Validator, BoxedValidationError> build(CompileCaches& caches) const {
    ValidationOptions options;
    options.base_uri = root_uri_;
    return build_validator(options, values_.front(), draft_, *registry_, caches);
  }
  Validator validator() const {
    auto built = build();
    EXPECT_TRUE(built.has_value()) << built.error()->message();
    return std::move(*built);
  }

  // A context at the root document, for compiling values outside any document.
  CompileContext root_context(CompileCaches& caches, const ValidationOptions& options) const {
    auto base = referencing::parse_uri_against_default_base(root_uri_);
    return CompileContext(options, referencing::Resolver(*registry_, referencing::SharedUri(*base)),
                          referencing::default_vocabularies(draft_), Location(), Location(), caches,
                          draft_);
  }

 private:
  Draft draft_;
  std::vector<json::Value> values_;
  std::optional<referencing::Registry> registry_;
  std::string root_uri_;
};

// The node a reference keyword holds strongly; null for a pending target.
const SchemaNode* target_node(const Validate& keyword) {
  if (auto* inline_target = dynamic_cast<const ReferenceKeywordValidator<SchemaNode>*>(&keyword)) {
    return &static_cast<const SchemaNode&>(inline_target->target());
  }
  if (auto* boxed = dynamic_cast<const ReferenceKeywordValidator<BoxedValidator>*>(&keyword)) {
    return dynamic_cast<const SchemaNode*>(&boxed->target());
  }
  return nullptr;
}

const Validate& entry(const SchemaNode& node, std::size_t index) {
  return *node.inner().entries()[index].validator;
}

// The four operations that check an instance agree on its verdict.
void expect_verdict_everywhere(const Validator& validator, const json::Value& instance,
                               bool valid) {
  EXPECT_EQ(validator.is_valid(instance), valid);
  EXPECT_EQ(validator.validate(instance) == nullptr, valid);
  EXPECT_EQ(validator.errors(instance).empty(), valid);
  EXPECT_EQ(validator.evaluate(instance).valid, valid);
}

std::vector<std::string> trace_of(const Validator& validator, std::string_view instance_text,
                                  bool* valid = nullptr) {
  const json::Value instance = parse(instance_text);
  std::vector<std::string> events;
  auto record = [&](const TraceEvent& event) {
    events.push_back(fmt::format("{} {} {}", event.instance_location.to_location(),
                                 event.keyword_location, static_cast<int>(event.outcome)));
  };
  const bool result = validator.trace(instance, record);
  if (valid != nullptr) *valid = result;
  return events;
}

TEST(ReferenceKeywords, ErrorsCarryTheFollowedPath) {
  Documents documents(Sources{{"json-schema:///", R"({
    "$ref": "#/$defs/x",
    "$defs": {"x": {"$ref": "#/$defs/y"}, "y": false}
  })"}});
  Validator validator = documents.validator();
  const json::Value instance = parse("1");
  BoxedValidationError error = validator.validate(instance);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "False schema does not allow 1");
  EXPECT_EQ(error->schema_location, "/$defs/y");
  EXPECT_EQ(error->full_evaluation_path(), "/$ref/$ref");
  EXPECT_EQ(error->instance_location, "");
  std::vector<BoxedValidationError> errors = validator.errors(instance);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->full_evaluation_path(), "/$ref/$ref");
  EXPECT_FALSE(validator.evaluate(instance).valid);
}

TEST(ReferenceKeywords, TraceReportsAfterTheTarget) {
  struct Case {
    Sources documents;
    std::vector<std::string> events;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{{"json-schema:///", R"({
               "$ref": "#/$defs/x", "$defs": {"x": {"$ref": "#/$defs/y"}, "y": false}})"}},
            {" /$defs/y 1", " /$defs/x/$ref 1", " /$defs/y 1", " /$ref 1", " /$defs/x 1", "  1"}},
           // A target without a pointer reports only at the keyword.
           {{{"http://x/root.json", R"({"$ref": "other.json"})"}, {"http://x/other.json", "false"}},
            {"  1", " /$ref 1", "  1"}},
           {{{"http://x/root.json", R"({"$ref": "other.json#/$defs/t"})"},
             {"http://x/other.json", R"({"$defs": {"t": true}})"}},
            {" /$ref 0", " /$defs/t 0", "  0"}},
       }) {
    Documents documents(c.documents);
    EXPECT_EQ(trace_of(documents.validator(), "1"), c.events) << c.documents[0].second;
  }
}

TEST(ReferenceKeywords, NotStringValueIsATypeError) {
  struct Case {
    std::string_view schema;
    Draft draft;
    std::string_view location;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"$ref": 5})", Draft::Draft202012, "/$ref"},
           {R"({"$ref": 5, "type": "string"})", Draft::Draft7, "/$ref"},
           {R"({"$dynamicRef": 5})", Draft::Draft202012, "/$dynamicRef"},
           {R"({"$recursiveRef": 5})", Draft::Draft201909, "/$recursiveRef"},
           {R"({"$defs": {"a": {"$ref": [1]}}, "$ref": "#/$defs/a"})", Draft::Draft202012,
            "/$defs/a/$ref"},
       }) {
    Documents documents(Sources{{"json-schema:///", c.schema}}, c.draft);
    auto built = documents.build();
    ASSERT_FALSE(built.has_value()) << c.schema;
    const ValidationError& error = *built.error();
    EXPECT_TRUE(error.message().ends_with(R"( is not of type "string")")) << error.message();
    EXPECT_EQ(error.schema_location, c.location);
    EXPECT_EQ(error.instance_location, c.location);
    EXPECT_EQ(error.full_evaluation_path(), c.location);
  }
}

TEST(ReferenceKeywords, MissingResourceIsAReferencingError) {
  struct Case {
    std::string_view schema;
    std::string_view uri;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"$ref": "http://missing.example/a.json"})", "http://missing.example/a.json"},
           {R"({"$dynamicRef": "http://missing.example/b.json#x"})",
            "http://missing.example/b.json"},
           {R"({"$ref": "#/$defs/nowhere"})", "/$defs/nowhere"},
       }) {
    Documents documents(Sources{{"http://x/root.json", "{}"}});
    CompileCaches caches;
    const ValidationOptions options;
    const json::Value schema = parse(c.schema);
    auto compiled =
        compile_subschema(documents.root_context(caches, options), schema, Draft::Draft202012);
    ASSERT_FALSE(compiled.has_value()) << c.schema;
    const ValidationError& error = *compiled.error();
    EXPECT_EQ(error.kind.number(), ValidationErrorKind::kReferencing);
    EXPECT_EQ(error.describe().keyword, "$ref");
    EXPECT_NE(error.message().find(c.uri), std::string::npos) << error.message();
    EXPECT_TRUE(error.schema_location.empty());
  }
}

TEST(ReferenceKeywords, RecursiveSchemasCompileToAFiniteGraph) {
  Documents documents(Sources{{"json-schema:///", R"({
    "$ref": "#/$defs/a",
    "$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}}
  })"}});
  Validator validator = documents.validator();
  const SchemaNode* a = target_node(entry(validator.root(), 0));
  ASSERT_NE(a, nullptr);
  const SchemaNode* b = target_node(entry(*a, 0));
  ASSERT_NE(b, nullptr);
  // b leads back to a through the pending cell of a's compile.
  EXPECT_EQ(target_node(entry(*b, 0)), nullptr);
  EXPECT_EQ(entry(*b, 0).location(), "/$defs/b/$ref");

  // The walk goes once around the cycle and stops at the first target it reaches again with
  // the same instance, there a and not b, though b holds a as a pending cell.
  bool valid = false;
  EXPECT_EQ(trace_of(validator, "1", &valid),
            (std::vector<std::string>{" /$defs/b/$ref 0", " /$defs/a 0", " /$defs/a/$ref 0",
                                      " /$defs/b 0", " /$ref 0", " /$defs/a 0", "  0"}));
  EXPECT_TRUE(valid);
  EXPECT_TRUE(validator.is_valid(parse("{}")));
  EXPECT_EQ(validator.validate(parse("[]")), nullptr);
}

// An empty reference names the root of the document it stands in, also of an embedded one.
TEST(ReferenceKeywords, EmptyReferenceIsTheDocumentRoot) {
  struct Case {
    std::string_view schema;
    std::string_view instance;
    bool valid;
  };
  constexpr std::string_view kChild =
      R"({"properties": {"child": {"$ref": ""}}, "type": "object"})";
  constexpr std::string_view kEmbedded = R"({"$ref": "http://example.com/x", "$defs": {"x": {
      "$id": "http://example.com/x", "properties": {"c": {"$ref": ""}}, "type": "object"}}})";
  for (const Case& c : std::initializer_list<Case>{
           {kChild, R"({"child": 5})", false},
           {kChild, R"({"child": {"child": {}}})", true},
           {kChild, R"({"child": {"child": []}})", false},
           {kEmbedded, R"({"c": 5})", false},
           {kEmbedded, R"({"c": {"c": {}}})", true},
           {R"({"$ref": "", "type": "string"})", "1", false},
       }) {
    Documents documents(Sources{{"json-schema:///", c.schema}});
    Validator validator = documents.validator();
    EXPECT_EQ(validator.is_valid(parse(c.instance)), c.valid) << c.schema << " " << c.instance;
    bool valid = !c.valid;
    trace_of(validator, c.instance, &valid);
    EXPECT_EQ(valid, c.valid) << c.schema << " " << c.instance;
  }
}

// A cycle that consumes no instance ends where the walk first comes back to a target with the
// same instance, which counts as valid there; an unevaluated keyword asked again while it marks
// the same instance likewise. Every operation gives that one answer.
TEST(ReferenceKeywords, CyclesThatConsumeNothingGiveOneAnswerInEveryOperation) {
  struct Case {
    std::string_view schema;
    std::string_view instance;
    bool valid;
  };
  constexpr std::string_view kNegation = R"({"$defs": {"N": {"not": {"$ref": "#/$defs/M"}},
                                                       "M": {"$ref": "#/$defs/N"}}, )";
  const std::string entered_at_m = fmt::format(R"({}"$ref": "#/$defs/M"}})", kNegation);
  const std::string entered_at_n = fmt::format(R"({}"$ref": "#/$defs/N"}})", kNegation);
  for (const Case& c : std::initializer_list<Case>{
           // Cut at M from M and at N from N: each entry sees one negation.
           {entered_at_m, "1", false},
           {entered_at_n, "1", false},
           {R"({"allOf": [{"$ref": "", "patternProperties": {"^a": {}}}],
                "unevaluatedProperties": {"type": "object"}})",
            R"({"a": true})", true},
           {R"({"allOf": [{"$ref": "", "patternProperties": {"^a": {}}}],
                "unevaluatedProperties": {"type": "object"}})",
            R"({"b": true})", false},
           {R"({"anyOf": [{"$ref": "#"}]})", "[1]", true},
       }) {
    SCOPED_TRACE(fmt::format("{} with {}", c.schema, c.instance));
    Documents documents(Sources{{"json-schema:///", c.schema}});
    const Validator validator = documents.validator();
    const json::Value instance = parse(c.instance);
    expect_verdict_everywhere(validator, instance, c.valid);
    bool traced = !c.valid;
    trace_of(validator, c.instance, &traced);
    EXPECT_EQ(traced, c.valid);
  }
}

TEST(ReferenceKeywords, AnchorCyclesTerminate) {
  struct Case {
    std::string_view schema;
    Draft draft;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"$ref": "#a", "$defs": {"a": {"$anchor": "a", "$ref": "#b"},
                                        "b": {"$anchor": "b", "$ref": "#a"}}})",
            Draft::Draft202012},
           {R"({"$dynamicRef": "#a", "$defs": {"a": {"$dynamicAnchor": "a", "$ref": "#/$defs/a"},
                                               "b": {"$dynamicAnchor": "b"}}})",
            Draft::Draft202012},
           {R"({"$recursiveAnchor": true, "$defs": {"a": {"$recursiveRef": "#"}},
                "$ref": "#/$defs/a"})",
            Draft::Draft201909},
           {R"({"$ref": "#/definitions/a", "definitions": {"a": {"$ref": "#"}}})", Draft::Draft7},
           {R"({"$ref": "#/definitions/a", "definitions": {"a": {"$ref": "#"}}})", Draft::Draft4},
       }) {
    Documents documents(Sources{{"json-schema:///", c.schema}}, c.draft);
    Validator validator = documents.validator();
    EXPECT_TRUE(validator.is_valid(parse("[1]"))) << c.schema;
    bool valid = false;
    EXPECT_FALSE(trace_of(validator, "{}", &valid).empty());
    EXPECT_TRUE(valid) << c.schema;
  }
}

TEST(ReferenceKeywords, SameTargetSharesOneNode) {
  Documents documents(Sources{{"json-schema:///", R"({
    "$dynamicRef": "#/$defs/t", "$ref": "#/$defs/t", "$defs": {"t": false}
  })"}});
  Validator validator = documents.validator();
  ASSERT_EQ(validator.root().inner().entries().size(), 2u);
  const SchemaNode* first = target_node(entry(validator.root(), 0));
  const SchemaNode* second = target_node(entry(validator.root(), 1));
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_EQ(first->shared_inner(), second->shared_inner());
  EXPECT_EQ(entry(validator.root(), 0).location(), "/$ref");
  EXPECT_EQ(entry(validator.root(), 1).location(), "/$dynamicRef");
}

TEST(ReferenceKeywords, DistinctAnchorsNeverShareANode) {
  // Both anchors' targets start at the empty location with the same base and scope.
  Documents documents(Sources{{"json-schema:///", R"({
    "$dynamicRef": "#yes", "$ref": "#no",
    "$defs": {"yes": {"$anchor": "yes"}, "no": {"$anchor": "no", "not-a-keyword": 1, "$ref": "#/$defs/never"},
              "never": false}
  })"}});
  Validator validator = documents.validator();
  EXPECT_FALSE(validator.is_valid(parse("1")));
  EXPECT_NE(validator.validate(parse("1")), nullptr);
}

TEST(ReferenceKeywords, RecursiveRefFollowsTheOutermostRecursiveAnchor) {
  Documents documents(Sources{{"http://x/outer", R"({
         "$id": "http://x/outer", "$recursiveAnchor": true, "$ref": "inner",
         "$defs": {"inner": {
           "$id": "inner", "$recursiveAnchor": true, "$ref": "#/$defs/both",
           "$defs": {"both": {"$recursiveRef": "#", "$ref": "#"}}
         }}
       })"}},
                      Draft::Draft201909);
  Validator validator = documents.validator();
  const SchemaNode* inner = target_node(entry(validator.root(), 0));
  ASSERT_NE(inner, nullptr);
  const SchemaNode* both = target_node(entry(*inner, 0));
  ASSERT_NE(both, nullptr);
  ASSERT_EQ(both->inner().entries().size(), 2u);
  // "$ref" first by priority, then "$recursiveRef".
  const SchemaNode* plain = target_node(entry(*both, 0));
  const SchemaNode* recursive = target_node(entry(*both, 1));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(recursive, nullptr);
  EXPECT_EQ(plain->absolute_path()->text(), "http://x/inner");
  EXPECT_EQ(recursive->absolute_path()->text(), "http://x/outer");
}

TEST(ReferenceKeywords, RecursiveTargetUnderWayIsNoTargetForRef) {
  Documents documents(Sources{{"http://x/inner", R"({"$defs": {"a": {"$ref": "#"}}})"}},
                      Draft::Draft201909);
  CompileCaches caches;
  const ValidationOptions options;
  const CompileContext context = documents.root_context(caches, options).at_keyword("$defs");
  // A "$recursiveRef": "#" of this resource is being compiled further up.
  const TargetKey recursive{
      referencing::SharedUri(*referencing::parse_uri_against_default_base("http://x/inner#")),
      true};
  caches.seen_references.borrow_mut()->insert(recursive);
  WalkRecord record;
  (*caches.pending_by_target.borrow_mut())[recursive].push_back(
      PendingTargetEntry{std::make_shared<PendingCell>(),
                         &record,
                         std::make_shared<PendingReads>(),
                         {},
                         recursive.uri});
  CompileResult compiled = resolve_reference(context, "#", "$ref");
  ASSERT_TRUE(compiled.has_value());
  ASSERT_NE(*compiled, nullptr);
  const SchemaNode* target = target_node(**compiled);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->absolute_path()->text(), "http://x/inner");
}

TEST(ReferenceKeywords, DynamicRefFollowsTheOutermostDynamicAnchor) {
  struct Case {
    std::string_view outer_anchor;  // of the root's own "meta"
    bool accepts;
  };
  for (const Case& c : std::initializer_list<Case>{{"$dynamicAnchor", false}, {"$anchor", true}}) {
    const std::string root = fmt::format(R"({{
      "$id": "http://x/root", "$ref": "tree",
      "$defs": {{
        "meta": {{"{}": "meta", "$ref": "http://x/root#/$defs/never"}},
        "never": false,
        "tree": {{"$id": "tree", "$dynamicRef": "#meta",
                 "$defs": {{"m": {{"$dynamicAnchor": "meta"}}}}}}
      }}
    }})",
                                         c.outer_anchor);
    Documents documents(Sources{{"http://x/root", root}});
    EXPECT_EQ(documents.validator().is_valid(parse("1")), c.accepts) << c.outer_anchor;
  }
}

// A dynamic reference resolves by the dynamic scope it is reached through, whichever of the
// schemas around it was compiled first: "strict" takes the tree's "#node" for itself, so its
// unevaluatedProperties rejects a member the plain tree would let through at any depth.
TEST(ReferenceKeywords, DynamicReferencesResolveByTheScopeTheyAreReachedThrough) {
  struct Dialect {
    std::string_view name;
    Draft draft;
    std::string_view defs;
    std::string_view tuple;  // the keyword of positional items
  };
  const Dialect dialects[] = {
      {"2020-12", Draft::Draft202012, R"(
         "tree": {"$id": "tree", "$dynamicAnchor": "node", "type": "object",
                  "properties": {"kids": {"type": "array", "items": {"$dynamicRef": "#node"}}}},
         "strict": {"$id": "strict", "$dynamicAnchor": "node", "$ref": "tree",
                    "unevaluatedProperties": false})",
       "prefixItems"},
      {"2019-09", Draft::Draft201909, R"(
         "tree": {"$id": "tree", "$recursiveAnchor": true, "type": "object",
                  "properties": {"kids": {"type": "array", "items": {"$recursiveRef": "#"}}}},
         "strict": {"$id": "strict", "$recursiveAnchor": true, "$ref": "tree",
                    "unevaluatedProperties": false})",
       "items"},
  };
  struct Case {
    std::string_view schema;  // the root's members besides "$defs"; {tuple} as above
    std::string_view instance;
    bool valid;
  };
  constexpr std::string_view kLoose = R"({"kids": [{"x": 1}]})";  // only the tree accepts it
  constexpr std::string_view kDeepLoose = R"({"kids": [{"kids": [{"x": 1}]}]})";
  constexpr std::string_view kTidy = R"({"kids": [{"kids": []}]})";
  const Case cases[] = {
      // Each alone.
      {R"("$ref": "tree")", kLoose, true},
      {R"("$ref": "tree")", kDeepLoose, true},
      {R"("$ref": "strict")", kLoose, false},
      {R"("$ref": "strict")", kDeepLoose, false},
      {R"("$ref": "strict")", kTidy, true},
      // Together on one value, in both orders.
      {R"("allOf": [{"$ref": "strict"}, {"$ref": "tree"}])", kLoose, false},
      {R"("allOf": [{"$ref": "tree"}, {"$ref": "strict"}])", kLoose, false},
      {R"("allOf": [{"$ref": "tree"}, {"$ref": "strict"}])", kDeepLoose, false},
      {R"("allOf": [{"$ref": "tree"}, {"$ref": "strict"}])", kTidy, true},
      {R"("anyOf": [{"$ref": "tree"}, {"$ref": "strict"}])", kLoose, true},
      {R"("oneOf": [{"$ref": "tree"}, {"$ref": "strict"}])", kLoose, true},
      {R"("oneOf": [{"$ref": "tree"}, {"$ref": "strict"}])", kTidy, false},
      // At different places of one instance: members compile in name order.
      {R"("properties": {"a": {"$ref": "tree"}, "b": {"$ref": "strict"}})",
       R"({"a": {"kids": [{"x": 1}]}, "b": {"kids": [{"x": 1}]}})", false},
      {R"("properties": {"a": {"$ref": "tree"}, "b": {"$ref": "strict"}})",
       R"({"a": {"kids": [{"x": 1}]}, "b": {"kids": [{"kids": []}]}})", true},
      {R"("properties": {"a": {"$ref": "strict"}, "b": {"$ref": "tree"}})",
       R"({"a": {"kids": [{"x": 1}]}, "b": {"kids": [{"x": 1}]}})", false},
      {R"("properties": {"a": {"$ref": "strict"}, "b": {"$ref": "tree"}})",
       R"({"a": {"kids": []}, "b": {"kids": [{"x": 1}]}})", true},
      {R"("{tuple}": [{"$ref": "tree"}, {"$ref": "strict"}])",
       R"([{"kids": [{"x": 1}]}, {"kids": [{"x": 1}]}])", false},
      {R"("{tuple}": [{"$ref": "tree"}, {"$ref": "strict"}])",
       R"([{"kids": [{"x": 1}]}, {"kids": [{"kids": []}]}])", true},
      {R"("{tuple}": [{"$ref": "strict"}, {"$ref": "tree"}])",
       R"([{"kids": [{"kids": []}]}, {"kids": [{"x": 1}]}])", true},
      // Nested: the strict entry below the tree's.
      {R"("allOf": [{"$ref": "tree"}], "properties": {"deep": {"properties": {"s": {"$ref": "strict"}}}})",
       R"({"deep": {"s": {"kids": [{"x": 1}]}}})", false},
      {R"("allOf": [{"$ref": "tree"}], "properties": {"deep": {"properties": {"s": {"$ref": "strict"}}}})",
       R"({"deep": {"s": {"kids": [{"kids": []}]}}, "kids": [{"x": 1}]})", true},
      {R"("properties": {"a": {"$ref": "tree"}, "b": {"items": {"$ref": "strict"}}})",
       R"({"a": {"kids": [{"x": 1}]}, "b": [{"kids": [{"kids": [{"x": 1}]}]}]})", false},
  };
  const auto ignore = [](const TraceEvent&) {};
  for (const Dialect& dialect : dialects) {
    for (const Case& c : cases) {
      std::string members(c.schema);
      if (const std::size_t at = members.find("{tuple}"); at != std::string::npos) {
        members.replace(at, 7, dialect.tuple);
      }
      const std::string schema = fmt::format(R"({{"$defs": {{{}}}, {}}})", dialect.defs, members);
      SCOPED_TRACE(fmt::format("{}: {} with {}", dialect.name, members, c.instance));
      Documents documents(Sources{{"http://example.com/root", schema}}, dialect.draft);
      const Validator validator = documents.validator();
      const json::Value instance = parse(c.instance);
      expect_verdict_everywhere(validator, instance, c.valid);
      EXPECT_EQ(validator.trace(instance, ignore), c.valid);
    }
  }
}

TEST(ReferenceKeywords, LongChainsOfSharedTargetsStayWithinTheBound) {
  // Compiling the links from the far end shares each finished target with the next link,
  // so the chain grows without nesting the compile.
  const std::size_t links = kMaxSchemaDepth + 20;
  std::string text = R"({"$defs": {)";
  for (std::size_t i = 0; i < links; ++i) {
    text += fmt::format(R"("d{}": {{"$ref": "#/$defs/d{}"}},)", i, i + 1);
  }
  text += fmt::format(R"("d{}": true}}}})", links);
  Documents documents(Sources{{"json-schema:///", text}});
  CompileCaches caches;
  const ValidationOptions options;
  const CompileContext context = documents.root_context(caches, options);
  std::optional<std::size_t> failed_at;
  for (std::size_t i = links; i-- > 0;) {
    CompileResult compiled = resolve_reference(context, fmt::format("#/$defs/d{}", i), "$ref");
    if (!compiled) {
      EXPECT_EQ(compiled.error()->message(),
                fmt::format("Schema nesting exceeds {} levels", kMaxSchemaDepth));
      failed_at = i;
      break;
    }
  }
  ASSERT_TRUE(failed_at.has_value());
  EXPECT_GT(*failed_at, 0u);
  EXPECT_LT(*failed_at, links - kMaxSchemaDepth + 5);
}

// Four "$id" resources that all refer to each other are reached along many scopes. With no
// dynamic reference to read them, anchors of any kind change nothing: each target is
// compiled once.
TEST(ReferenceKeywords, TargetsAreSharedByScopesThatResolveAlike) {
  struct Case {
    std::string_view name;
    Draft draft;
    std::string_view root_anchor;  // the root's own members
    std::string_view anchor;       // members of the resources named in `anchored`
    std::string_view anchored;     // digits of the resources declaring `anchor`
    std::size_t targets;
  };
  const Case cases[] = {
      {"no anchors", Draft::Draft202012, "", "", "", 4},
      {"no anchors, 2019-09", Draft::Draft201909, "", "", "", 4},
      {"a plain anchor on each", Draft::Draft202012, "", R"("$anchor": "node",)", "0123", 4},
      {"a dynamic anchor only at the root", Draft::Draft202012, R"("$dynamicAnchor": "node",)", "",
       "", 4},
      {"a dynamic anchor on r1", Draft::Draft202012, "", R"("$dynamicAnchor": "node",)", "1", 4},
      {"a dynamic anchor in 2019-09 is none", Draft::Draft201909, "",
       R"("$dynamicAnchor": "node",)", "0123", 4},
      {"a dynamic anchor on each", Draft::Draft202012, "", R"("$dynamicAnchor": "node",)", "0123",
       4},
      {"a recursive anchor on each", Draft::Draft201909, "", R"("$recursiveAnchor": true,)", "0123",
       4},
  };
  for (const Case& c : cases) {
    std::string defs;
    for (char i = '0'; i < '4'; ++i) {
      std::string refs;
      for (char j = '0'; j < '4'; ++j) {
        if (j != i) refs += fmt::format(R"({}{{"$ref": "r{}"}})", refs.empty() ? "" : ", ", j);
      }
      const std::string_view own =
          c.anchored.find(i) != std::string_view::npos ? c.anchor : std::string_view();
      defs += fmt::format(R"({}"r{}": {{"$id": "r{}", {} "anyOf": [{}]}})", defs.empty() ? "" : ",",
                          i, i, own, refs);
    }
    const std::string root = fmt::format(R"({{{} "$defs": {{{}}}}})", c.root_anchor, defs);
    Documents documents(Sources{{"http://x/root", root}}, c.draft);
    CompileCaches caches;
    const ValidationOptions options;
    const CompileContext context = documents.root_context(caches, options);
    CompileResult compiled = resolve_reference(context, "r0", "$ref");
    ASSERT_TRUE(compiled.has_value()) << c.name << ": " << compiled.error()->message();
    EXPECT_EQ(caches.target_count(), c.targets) << c.name;
  }
}

// Resources r0..r3 that each declare one anchor ("node", or a recursive anchor in 2019-09),
// carry their number in "tag", take their "kids" through a dynamic reference to the anchor or
// a plain one to themselves, and link to every later resource or to the next two. The root
// enters r0 at "a" and r2 at "b". A dynamic reference takes the outermost resource declaring
// the anchor: r0 wherever "a" leads, r2 wherever "b" does. Each target compiles once for each
// resource its dynamic references can resolve to, however many paths reach it.
TEST(ReferenceKeywords, AnchoredResourcesCompileEachResolutionOnce) {
  struct Shape {
    std::string_view name;
    Draft draft;
    bool all_links;
    bool dynamic;
    std::size_t targets;
  };
  // Dynamic: r0..r3 and their "kids" targets under "a", r2, r3 and theirs again under "b".
  // Plain: each resource once, and its "kids" reference to itself ("rK#") once.
  const Shape shapes[] = {
      {"2020-12, all links, $dynamicRef", Draft::Draft202012, true, true, 12},
      {"2020-12, next two, $dynamicRef", Draft::Draft202012, false, true, 12},
      {"2020-12, all links, $ref", Draft::Draft202012, true, false, 8},
      {"2020-12, next two, $ref", Draft::Draft202012, false, false, 8},
      {"2019-09, all links, $recursiveRef", Draft::Draft201909, true, true, 12},
      {"2019-09, next two, $recursiveRef", Draft::Draft201909, false, true, 12},
      {"2019-09, all links, $ref", Draft::Draft201909, true, false, 8},
      {"2019-09, next two, $ref", Draft::Draft201909, false, false, 8},
  };
  struct Case {
    std::string_view instance;
    // "instance location evaluation path: message" of each error; {ref} is the keyword of
    // the "kids" reference.
    std::vector<std::string_view> dynamic_errors;
    std::vector<std::string_view> plain_errors;
    bool all_links_only = false;  // r0 links to r3 only with all links
  };
  const Case cases[] = {
      {R"({"a": {"kids": [{"tag": 0}]}})", {}, {}},
      {R"({"a": {"l1": {"kids": [{"tag": 0}]}}})",
       {},
       {"/a/l1/kids/0/tag /properties/a/$ref/properties/l1/$ref/properties/kids/items/{ref}/"
        "properties/tag/const: 1 was expected"}},
      {R"({"a": {"l1": {"kids": [{"tag": 1}]}}})",
       {"/a/l1/kids/0/tag /properties/a/$ref/properties/l1/$ref/properties/kids/items/{ref}/"
        "properties/tag/const: 0 was expected"},
       {}},
      // r2 under "a" takes r0 for its kids, though under "b" it takes itself.
      {R"({"a": {"l1": {"l2": {"kids": [{"tag": 2}]}}}})",
       {"/a/l1/l2/kids/0/tag /properties/a/$ref/properties/l1/$ref/properties/l2/$ref/"
        "properties/kids/items/{ref}/properties/tag/const: 0 was expected"},
       {}},
      {R"({"a": {"l3": {"tag": 5}}})",
       {"/a/l3/tag /properties/a/$ref/properties/l3/$ref/properties/tag/const: 3 was expected"},
       {"/a/l3/tag /properties/a/$ref/properties/l3/$ref/properties/tag/const: 3 was expected"},
       true},
      {R"({"a": {"kids": [{"l1": {"kids": [{"tag": 0}]}}]}})",
       {},
       {"/a/kids/0/l1/kids/0/tag /properties/a/$ref/properties/kids/items/{ref}/properties/l1/"
        "$ref/properties/kids/items/{ref}/properties/tag/const: 1 was expected"}},
      {R"({"b": {"kids": [{"tag": 2}]}})", {}, {}},
      {R"({"b": {"kids": [{"tag": 0}]}})",
       {"/b/kids/0/tag /properties/b/$ref/properties/kids/items/{ref}/properties/tag/const: 2 was "
        "expected"},
       {"/b/kids/0/tag /properties/b/$ref/properties/kids/items/{ref}/properties/tag/const: 2 was "
        "expected"}},
      {R"({"b": {"l3": {"kids": [{"tag": 2}]}}})",
       {},
       {"/b/l3/kids/0/tag /properties/b/$ref/properties/l3/$ref/properties/kids/items/{ref}/"
        "properties/tag/const: 3 was expected"}},
      {R"({"b": {"kids": [{"l3": {"kids": [{"tag": 2}]}}]}})",
       {},
       {"/b/kids/0/l3/kids/0/tag /properties/b/$ref/properties/kids/items/{ref}/properties/l3/"
        "$ref/properties/kids/items/{ref}/properties/tag/const: 3 was expected"}},
      {R"({"a": {"kids": [{"tag": 0}]}, "b": {"kids": [{"tag": 0}]}})",
       {"/b/kids/0/tag /properties/b/$ref/properties/kids/items/{ref}/properties/tag/const: 2 was "
        "expected"},
       {"/b/kids/0/tag /properties/b/$ref/properties/kids/items/{ref}/properties/tag/const: 2 was "
        "expected"}},
  };
  for (const Shape& shape : shapes) {
    const bool recursive = shape.draft == Draft::Draft201909;
    const std::string_view ref = !shape.dynamic ? "$ref"
                                 : recursive    ? "$recursiveRef"
                                                : "$dynamicRef";
    const std::string_view kids = !shape.dynamic ? R"({"$ref": "#"})"
                                  : recursive    ? R"({"$recursiveRef": "#"})"
                                                 : R"({"$dynamicRef": "#node"})";
    std::string defs;
    for (int i = 0; i < 4; ++i) {
      std::string links;
      for (int j = i + 1; j < 4 && (shape.all_links || j <= i + 2); ++j) {
        links += fmt::format(R"(, "l{}": {{"$ref": "r{}"}})", j, j);
      }
      defs += fmt::format(R"({}"r{}": {{"$id": "r{}", {}, "type": "object", "properties": {{
                               "tag": {{"const": {}}},
                               "kids": {{"type": "array", "items": {}}}{}}}}})",
                          defs.empty() ? "" : ", ", i, i,
                          recursive ? R"("$recursiveAnchor": true)" : R"("$dynamicAnchor": "node")",
                          i, kids, links);
    }
    const std::string root = fmt::format(
        R"({{"$defs": {{{}}}, "properties": {{"a": {{"$ref": "r0"}}, "b": {{"$ref": "r2"}}}}}})",
        defs);
    Documents documents(Sources{{"http://example.com/root", root}}, shape.draft);
    CompileCaches caches;
    auto built = documents.build(caches);
    ASSERT_TRUE(built.has_value()) << shape.name << ": " << built.error()->message();
    EXPECT_EQ(caches.target_count(), shape.targets) << shape.name;
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}: {}", shape.name, c.instance));
      std::vector<std::string> expected;
      if (shape.all_links || !c.all_links_only) {
        for (std::string_view error : shape.dynamic ? c.dynamic_errors : c.plain_errors) {
          std::string text(error);
          for (std::size_t at = text.find("{ref}"); at != std::string::npos;
               at = text.find("{ref}", at)) {
            text.replace(at, 5, ref);
          }
          expected.push_back(std::move(text));
        }
      }
      const json::Value instance = parse(c.instance);
      std::vector<std::string> errors;
      for (const BoxedValidationError& error : built->errors(instance)) {
        errors.push_back(fmt::format("{} {}: {}", error->instance_location.as_str(),
                                     error->full_evaluation_path().as_str(), error->message()));
      }
      EXPECT_EQ(errors, expected);
      expect_verdict_everywhere(*built, instance, expected.empty());
    }
  }
}

// Arrays nested `depth` levels, built in memory: deeper than any reader allows.
json::Value nested_arrays(std::size_t depth) {
  json::Value value = json::Value::array({});
  for (std::size_t i = 0; i < depth; ++i) {
    std::vector<json::Value> items;
    items.push_back(std::move(value));
    value = json::Value::array(std::move(items));
  }
  return value;
}

// Two branches reach the same recursive target T, one through a long chain of references or
// below levels it consumes without references, the other directly. The bounds count the
// chain and the instances apart, so neither reaches them where the readers' documents stay;
// and a verdict one branch remembered for T holds for the other only where its walk fits
// below the bounds from there. Every operation gives the one verdict in either order, or,
// where its walk met a bound, none.
TEST(ReferenceKeywords, BranchesReachingOneTargetAtOtherDepthsAgree) {
  struct Case {
    std::string_view name;
    std::size_t chain;                 // references from the first branch to T
    std::size_t hops;                  // references T follows per level of the instance
    std::size_t skipped;               // levels the first branch consumes before T
    std::size_t depth;                 // levels of the instance
    bool first_within, second_within;  // whether the branch's walk stays within the bounds
  };
  const Case cases[] = {
      {"a 150-link chain, four hops a level, 120 levels", 150, 4, 0, 120, true, true},
      {"a 400-link chain, one hop a level, 127 levels", 400, 1, 0, 127, true, true},
      {"instances within the bound", 0, 1, 2, 511, true, true},
      {"the first branch alone within the bound", 0, 1, 2, 512, true, false},
      {"the first branch alone at the bound", 0, 1, 2, 513, true, false},
      {"both past the bound", 0, 1, 2, 514, false, false},
      {"forty hops a level, the first branch alone within the targets under way", 0, 40, 2, 103,
       true, false},
      {"forty hops a level, both past the targets under way", 0, 40, 2, 105, false, false},
  };
  const std::size_t sizes[] = {std::size_t{64} << 20};
  const json::OwnStack stack(sizes);
  ASSERT_FALSE(stack.empty());
  for (const Case& c : cases) {
    std::string defs = fmt::format(R"("T": {{"type": "array", "items": {{"$ref": "#/$defs/{}"}}}})",
                                   c.hops > 1 ? "h1" : "T");
    for (std::size_t i = 1; i < c.hops; ++i) {
      const std::string next = i + 1 == c.hops ? "T" : fmt::format("h{}", i + 1);
      defs += fmt::format(R"(, "h{}": {{"$ref": "#/$defs/{}"}})", i, next);
    }
    for (std::size_t i = 0; i < c.chain; ++i) {
      const std::string next = i + 1 == c.chain ? "T" : fmt::format("c{}", i + 1);
      defs += fmt::format(R"(, "c{}": {{"$ref": "#/$defs/{}"}})", i, next);
    }
    std::string first = fmt::format(R"({{"$ref": "#/$defs/{}"}})", c.chain > 0 ? "c0" : "T");
    for (std::size_t i = 0; i < c.skipped; ++i) first = fmt::format(R"({{"items": {}}})", first);
    const std::string second = R"({"$ref": "#/$defs/T"})";
    const json::Value instance = nested_arrays(c.depth);
    auto ignore = [](const TraceEvent&) {};
    for (std::string_view applicator : {"anyOf", "allOf", "oneOf"}) {
      // Both branches accept the arrays.
      const bool expected = applicator != std::string_view("oneOf");
      const bool cut = !c.first_within || !c.second_within;
      for (bool first_first : {true, false}) {
        SCOPED_TRACE(fmt::format("{}: {}, {} first", c.name, applicator,
                                 first_first ? "the first branch" : "the second"));
        const std::string schema =
            fmt::format(R"({{"$defs": {{{}}}, "{}": [{}, {}]}})", defs, applicator,
                        first_first ? first : second, first_first ? second : first);
        Documents documents(Sources{{"json-schema:///", schema}});
        const Validator validator = documents.validator();
        // Five hundred levels deep: on a stack of the size the module switches to for such
        // work, since a sanitizer's frames outgrow a main thread's 8 MiB.
        json::StackRun::run(stack.bytes(), [&] {
          const BoxedValidationError error = validator.validate(instance);
          const std::vector<BoxedValidationError> errors = validator.errors(instance);
          if (!cut) {
            EXPECT_EQ(validator.is_valid(instance), expected);
            EXPECT_EQ(error == nullptr, expected);
            EXPECT_EQ(errors.empty(), expected);
            EXPECT_EQ(validator.evaluate(instance).valid, expected);
            EXPECT_EQ(validator.trace(instance, ignore), expected);
            return;
          }
          // The trace walks every branch; the others may settle before they meet the bound.
          EXPECT_FALSE(trace_root(validator.root(), instance, ignore).has_value());
          const auto names_a_bound = [](const BoxedValidationError& found) {
            return found->message().starts_with("Reference nesting exceeds");
          };
          EXPECT_TRUE(error == nullptr ? expected : names_a_bound(error) || !expected);
          EXPECT_TRUE(errors.empty() ? expected
                                     : std::ranges::any_of(errors, names_a_bound) || !expected);
          EXPECT_TRUE(!validator.is_valid(instance) || expected);
          EXPECT_TRUE(!validator.evaluate(instance).valid || expected);
        });
      }
    }
  }
}

TEST(ReferenceKeywords, NestedReferencesStopAtTheValidationBound) {
  struct Case {
    std::size_t links;
    bool valid;
  };
  for (const Case& c : {Case{kMaxReferenceDepth, true}, Case{kMaxReferenceDepth + 1, false},
                        Case{kMaxReferenceDepth + 5, false}}) {
    SCOPED_TRACE(c.links);
    // Built by hand: a chain of references that consume nothing, longer than the compiler makes.
    SchemaNode node = SchemaNode::boolean(true, Location(), std::nullopt);
    for (std::size_t i = 0; i < c.links; ++i) {
      std::vector<KeywordNodeEntry> entries;
      entries.emplace_back(std::make_unique<ReferenceKeywordValidator<SchemaNode>>(
                               std::move(node), Location("/$ref"), Location("/$ref"), Location()),
                           Location("/$ref"), std::nullopt);
      node = SchemaNode::keywords(std::move(entries), std::nullopt, Location(), std::nullopt);
    }
    const Validator validator(std::move(node), Draft::Draft202012);
    const json::Value instance = parse("1");
    EXPECT_EQ(validator.is_valid(instance), c.valid);
    EXPECT_EQ(validator.evaluate(instance).valid, c.valid);
    BoxedValidationError error = validator.validate(instance);
    ASSERT_EQ(error == nullptr, c.valid);
    if (error) {
      EXPECT_EQ(error->message(),
                fmt::format("Reference nesting exceeds {} targets entered with one instance",
                            kMaxReferenceDepth));
    }
    EXPECT_EQ(validator.errors(instance).size(), c.valid ? 0u : 1u);
    bool valid = !c.valid;
    trace_of(validator, "1", &valid);
    EXPECT_EQ(valid, c.valid);
  }
}

// A cycle of `links` targets, each reaching the next through `levels` levels of `applicator`,
// the last an object whose "a" goes on to the first.
std::string wrapped_cycle(std::size_t links, std::string_view applicator, std::size_t levels) {
  std::string defs;
  for (std::size_t i = 0; i < links; ++i) {
    std::string link = fmt::format(R"({{"$ref": "#/$defs/d{}"}})", (i + 1) % links);
    for (std::size_t level = 0; level < levels; ++level) {
      link = applicator == "not" ? fmt::format(R"({{"not": {}}})", link)
                                 : fmt::format(R"({{"{}": [{}]}})", applicator, link);
    }
    if (i + 1 == links)
      link = fmt::format(R"({{"type": "object", "properties": {{"a": {}}}}})", link);
    defs += fmt::format(R"({}"d{}": {})", i == 0 ? "" : ", ", i, link);
  }
  return fmt::format(R"({{"$defs": {{{}}}, "$ref": "#/$defs/d0"}})", defs);
}

json::Value nested_objects(std::size_t depth, std::string_view innermost) {
  std::string text(innermost);
  for (std::size_t i = 0; i < depth; ++i) text = fmt::format(R"({{"a": {}}})", text);
  return parse(text);
}

// Tens of thousands of schema levels between a few thousand targets: far deeper than a thread's
// stack, which the walks outgrew before; they go on on stacks of their own instead.
TEST(ReferenceKeywords, WalksDeeperThanTheStackGoOnOnStacksOfTheirOwn) {
  struct Case {
    std::size_t links;
    std::string_view applicator;
    std::size_t levels;
    std::size_t depth;
  };
  const Case cases[] = {{8, "allOf", 60, 125},
                        {40, "allOf", 10, 101},
                        {8, "anyOf", 60, 125},
                        {8, "not", 60, 125},
                        {32, "allOf", 0, 125}};
  for (const Case& c : cases) {
    for (const bool valid : {true, false}) {
      SCOPED_TRACE(fmt::format("{} links, {} {} levels, {} levels deep, {}", c.links, c.levels,
                               c.applicator, c.depth, valid ? "valid" : "invalid"));
      const std::string schema = wrapped_cycle(c.links, c.applicator, c.levels);
      Documents documents(Sources{{"json-schema:///", schema}});
      const Validator validator = documents.validator();
      const json::Value instance = nested_objects(c.depth, valid ? "{}" : "1");
      // On a thread of 64 KiB, and on the main thread.
      auto all = [&] {
        std::size_t events = 0;
        auto count = [&](const TraceEvent&) { ++events; };
        EXPECT_EQ(validator.trace(instance, count), valid);
        EXPECT_GT(events, c.links * c.depth);
        EXPECT_EQ(validator.is_valid(instance), valid);
        // The errors of failing anyOf levels nest, each with its path: far too many to gather.
        if (valid || c.applicator != "anyOf") {
          EXPECT_EQ(validator.validate(instance) == nullptr, valid);
        }
      };
      std::function<void()> work = all;
      pthread_attr_t attributes;
      ASSERT_EQ(pthread_attr_init(&attributes), 0);
      ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{64} << 10), 0);
      pthread_t thread;
      ASSERT_EQ(pthread_create(
                    &thread, &attributes,
                    [](void* run) -> void* {
                      (*static_cast<std::function<void()>*>(run))();
                      return nullptr;
                    },
                    &work),
                0);
      pthread_join(thread, nullptr);
      pthread_attr_destroy(&attributes);
      all();
    }
  }
}

// A cut is no verdict: no "not" above it takes it for a pass, and its error names the bound.
TEST(ReferenceKeywords, ACutUnderNotIsNoPass) {
  std::string schema = wrapped_cycle(64, "allOf", 0);
  const std::string_view root = R"("$ref": "#/$defs/d0"})";
  schema.replace(schema.size() - root.size(), root.size(), R"("not": {"$ref": "#/$defs/d0"}})");
  Documents documents(Sources{{"json-schema:///", schema}});
  const Validator validator = documents.validator();
  // 64 targets on each of 65 levels: past the 4,096 under way.
  const json::Value instance = nested_objects(64, "{}");
  EXPECT_FALSE(validator.is_valid(instance));
  BoxedValidationError error = validator.validate(instance);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "Reference nesting exceeds 4096 targets under way");
  EXPECT_EQ(validator.errors(instance).back()->message(), error->message());
  EXPECT_FALSE(validator.evaluate(instance).valid);
  std::size_t roots = 0;
  auto count = [&](const TraceEvent& event) { roots += event.keyword_location.as_str().empty(); };
  const std::expected<bool, BoundCut> traced = trace_root(validator.root(), instance, count);
  EXPECT_EQ(traced, std::unexpected(BoundCut::TargetsUnderWay));
  EXPECT_EQ(roots, 0u);
  // One level less is within the bound: the "not" rejects the valid object.
  const json::Value within = nested_objects(62, "{}");
  EXPECT_FALSE(validator.is_valid(within));
  EXPECT_EQ(validator.validate(within)->keyword(), "not");
  EXPECT_EQ(trace_root(validator.root(), within, count), false);
}

TEST(TargetLocation, DecodesPointerFragments) {
  struct Case {
    std::string_view fragment;
    std::string_view location;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"anchor", ""},
           {"/$defs/a%20b", "/$defs/a b"},
           {"/%25/%7e", "/%/~"},
           {"/%C3%A9", "/\xC3\xA9"},
           {"/%FF", "/\xEF\xBF\xBD"},
           {"/%zz", "/%zz"},
       }) {
    EXPECT_EQ(target_location_of(c.fragment), c.location) << c.fragment;
  }
}

}  // namespace
}  // namespace palomint::jsonschema
