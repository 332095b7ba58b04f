// A walk that a reference bound cuts ends at the cut in every operation, whatever unions lie
// above it, and every operation but the trace names the cut.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/own_stack.h"
#include "jsonschema/compiler.h"
#include "jsonschema/node.h"
#include "referencing/registry.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using testing::parse;

constexpr std::string_view kCut = "Reference nesting exceeds 4096 targets under way";

// Node: a union of two variants told apart by "kind", both leading through `links` plain
// references to Node again; `shape` names the applicator that makes the union.
std::string union_schema(std::string_view shape, std::size_t links, std::string_view above) {
  const auto kind = [](int i) {
    return fmt::format(
        R"({{"type": "object", "required": ["kind"], "properties": {{"kind": {{"enum": ["v{}"]}}, "child": {{"$ref": "#/$defs/r0"}}}}}})",
        i);
  };
  std::string node;
  if (shape == "plain") {
    node = kind(0);
  } else if (shape == "oneOf" || shape == "anyOf") {
    node = fmt::format(R"({{"{}": [{}, {}]}})", shape, kind(0), kind(1));
  } else if (shape == "not") {
    node =
        fmt::format(R"({{"not": {{"allOf": [{{"not": {}}}, {{"not": {}}}]}}}})", kind(0), kind(1));
  } else if (shape == "if") {
    node = fmt::format(R"({{"if": {0}, "then": {0}, "else": {1}}})", kind(0), kind(1));
  } else if (shape == "dependentSchemas") {
    node = fmt::format(
        R"({{"allOf": [{}], "dependentSchemas": {{"kind": {{"properties": {{"child": {{"$ref": "#/$defs/r0"}}}}}}}}}})",
        kind(0));
  } else {
    node =
        R"({"type": "array", "items": {"$ref": "#/$defs/r0"}, "allOf": [{"contains": {"$ref": "#/$defs/r0"}, "minContains": 0}]})";
  }
  std::string defs = fmt::format(R"("Node": {})", node);
  for (std::size_t i = 0; i < links; ++i) {
    const std::string next = i + 1 < links ? fmt::format("r{}", i + 1) : "Node";
    defs += fmt::format(R"(, "r{}": {{"$ref": "#/$defs/{}"}})", i, next);
  }
  std::string reference = R"({"$ref": "#/$defs/Node"})";
  if (above == "not") reference = fmt::format(R"({{"not": {}}})", reference);
  if (above == "not not") reference = fmt::format(R"({{"not": {{"not": {}}}}})", reference);
  return fmt::format(R"({{"$defs": {{{}}}, "allOf": [{}]}})", defs, reference);
}

// The fewest levels of the instance whose walk the bound on targets under way cuts: the top
// level enters Node, every level under it the references and Node again.
std::size_t levels_at_cut(std::size_t links) {
  return (kMaxReferencesUnderWay - 1) / (links + 1) + 2;
}

json::Value union_instance(std::size_t levels, bool arrays) {
  std::string text = arrays ? "[]" : R"({"kind": "v0"})";
  for (std::size_t i = 1; i < levels; ++i) {
    text =
        arrays ? fmt::format("[{}]", text) : fmt::format(R"({{"kind": "v0", "child": {}}})", text);
  }
  return parse(text);
}

Validator compile(const std::string& text, const json::Value& schema) {
  referencing::RegistryBuilder builder;
  auto registered = referencing::register_schema_resource(
      std::move(builder), "json-schema:///", schema,
      referencing::draft_for_value(referencing::Draft::Draft202012, schema));
  EXPECT_TRUE(registered.has_value()) << text;
  auto registry = std::move(*registered).prepare();
  EXPECT_TRUE(registry.has_value());
  ValidationOptions options;
  options.base_uri = "json-schema:///";
  auto built = build_validator(options, schema, referencing::Draft::Draft202012, *registry);
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

// Whether an error anywhere in the output names the cut; searched without recursion, as the
// output nests as deep as the walk.
bool names_cut(const EvaluationNode& output) {
  std::vector<const EvaluationNode*> pending{&output};
  while (!pending.empty()) {
    const EvaluationNode& node = *pending.back();
    pending.pop_back();
    for (const ErrorDescription& error : node.errors) {
      if (error.message == kCut) return true;
    }
    for (const EvaluationNode& child : node.children) pending.push_back(&child);
  }
  return false;
}

TEST(CutWalks, ACutUnderARecursiveUnionEndsTheWalkAndIsNamed) {
  struct Case {
    std::string_view shape;
    std::size_t links;
  };
  const Case cases[] = {
      {"plain", 33},
      {"plain", 400},
      {"oneOf", 33},
      {"oneOf", 400},
      {"anyOf", 33},
      {"anyOf", 120},
      {"if", 33},
      {"if", 400},
      {"not", 33},
      {"not", 400},
      {"dependentSchemas", 33},
      {"dependentSchemas", 400},
      {"contains", 33},
      {"contains", 400},
  };
  const std::size_t sizes[] = {std::size_t{64} << 20};
  const json::OwnStack stack(sizes);
  ASSERT_FALSE(stack.empty());
  auto ignore = [](const TraceEvent&) {};
  for (const Case& c : cases) {
    for (const std::string_view above : {"", "not", "not not"}) {
      SCOPED_TRACE(fmt::format("{}, {} links, \"{}\" above", c.shape, c.links, above));
      const std::string text = union_schema(c.shape, c.links, above);
      const json::Value schema = parse(text);
      const Validator validator = compile(text, schema);
      const bool arrays = c.shape == "contains";
      const json::Value cut = union_instance(levels_at_cut(c.links), arrays);
      const json::Value within = union_instance(levels_at_cut(c.links) - 1, arrays);
      // Every variant accepts kind v0 and the empty array.
      const bool accepted = above != "not";
      json::StackRun::run(stack.bytes(), [&] {
        EXPECT_FALSE(validator.is_valid(cut));
        const BoxedValidationError error = validator.validate(cut);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->message(), kCut);
        const std::vector<BoxedValidationError> errors = validator.errors(cut);
        EXPECT_TRUE(
            std::ranges::any_of(errors, [](const auto& e) { return e->message() == kCut; }));
        const EvaluationNode output = validator.evaluate(cut);
        EXPECT_FALSE(output.valid);
        EXPECT_TRUE(names_cut(output));
        EXPECT_EQ(trace_root(validator.root(), cut, ignore),
                  std::unexpected(BoundCut::TargetsUnderWay));
        // One level less is within the bound and has its verdict. (Only the trace remembers
        // a union's verdicts at every level; the other operations walk each branch there.)
        EXPECT_EQ(trace_root(validator.root(), within, ignore), accepted);
      });
    }
  }
}

}  // namespace
}  // namespace palomint::jsonschema
