// Recursive unions whose variants all reach the same child: the trace visits each pair of a
// reference target and a value once, so it grows with the body instead of doubling with each
// level.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/case_name.h"
#include "support/compiled_schema.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::CompiledSchema;

enum class Shape { OneOf, AnyOf, Not, IfThenElse, DependentSchemas, ContainsItems, AllOfRefs };

constexpr std::string_view shape_name(Shape shape) {
  constexpr std::string_view kNames[] = {
      "oneOf",          "anyOf",         "not", "if/then/else", "dependentSchemas",
      "contains+items", "allOf of $refs"};
  return kNames[static_cast<int>(shape)];
}

struct UnionCase {
  Shape shape;
  int variants;
  Draft draft;
  int depth;
  bool valid;
};

void PrintTo(const UnionCase& c, std::ostream* os) {
  *os << shape_name(c.shape) << ' ' << c.variants << " variants "
      << (c.draft == Draft::Draft4 ? "draft4 " : "2020-12 ") << c.depth << " levels "
      << (c.valid ? "valid" : "invalid");
}

std::string repeated(std::string_view item, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += fmt::format("{}{}", i == 0 ? "" : ",", item);
  return text;
}

// The variant whose kind is "v<i>", reaching the next level through `child`.
std::string variant(int i, std::string_view child) {
  return fmt::format(
      R"({{"type":"object","required":["kind"],"properties":{{"kind":{{"enum":["v{}"]}},)"
      R"("child":{}}}}})",
      i, child);
}

std::string schema_text(const UnionCase& c) {
  const std::string_view defs = c.draft == Draft::Draft4 ? "definitions" : "$defs";
  const std::string child = fmt::format(R"({{"$ref":"#/{}/Node"}})", defs);
  std::vector<std::string> variants;
  for (int i = 0; i < c.variants; ++i) variants.push_back(variant(i, child));
  const auto joined = [&](std::string_view wrap) {
    std::string text;
    for (const std::string& v : variants) {
      if (!text.empty()) text += ',';
      text += fmt::format(fmt::runtime(wrap), v);
    }
    return text;
  };
  std::string node;
  std::string extra;
  switch (c.shape) {
    case Shape::OneOf:
      node = fmt::format(R"({{"oneOf":[{}]}})", joined("{}"));
      break;
    case Shape::AnyOf:
      node = fmt::format(R"({{"anyOf":[{}]}})", joined("{}"));
      break;
    case Shape::Not:
      node = fmt::format(R"({{"not":{{"allOf":[{}]}}}})", joined(R"({{"not":{}}})"));
      break;
    case Shape::IfThenElse:
      node = variants.back();
      for (int i = c.variants - 2; i >= 0; --i) {
        node = fmt::format(R"({{"if":{0},"then":{0},"else":{1}}})", variants[i], node);
      }
      break;
    case Shape::DependentSchemas:
      node = fmt::format(
          R"({{"allOf":[{}],"dependentSchemas":{{"kind":{{"allOf":[{}]}}}}}})", variants.front(),
          repeated(fmt::format(R"({{"properties":{{"child":{}}}}})", child), c.variants - 1));
      break;
    case Shape::ContainsItems:
      node = fmt::format(
          R"({{"type":"array","items":{},"allOf":[{}]}})", child,
          repeated(fmt::format(R"({{"contains":{},"minContains":0}})", child), c.variants - 1));
      break;
    case Shape::AllOfRefs:
      node = fmt::format(R"({{"allOf":[{}]}})",
                         repeated(fmt::format(R"({{"$ref":"#/{}/V"}})", defs), c.variants));
      extra = fmt::format(R"(,"V":{})", variants.front());
      break;
  }
  return fmt::format(R"({{"allOf":[{}],"{}":{{"Node":{}{}}}}})", child, defs, node, extra);
}

// A chain of `depth` levels of kind "v0"; the last one's kind is no variant's when invalid.
// Arrays nest arrays, the last one an object when invalid.
std::string body_text(const UnionCase& c) {
  const bool arrays = c.shape == Shape::ContainsItems;
  std::string body =
      arrays ? (c.valid ? "[]" : "{}") : (c.valid ? R"({"kind":"v0"})" : R"({"kind":"zz"})");
  for (int level = 1; level < c.depth; ++level) {
    body = arrays ? fmt::format("[{}]", body) : fmt::format(R"({{"kind":"v0","child":{}}})", body);
  }
  return body;
}

class UnionTraces : public ::testing::TestWithParam<UnionCase> {};

TEST_P(UnionTraces, EachPlaceAndValueOnceWithTheValidatorsVerdict) {
  const UnionCase& c = GetParam();
  const CompiledSchema compiled(schema_text(c), c.draft);
  auto instance = json::read_json(body_text(c));
  ASSERT_TRUE(instance.has_value());
  bool traced = !c.valid;
  const std::vector<std::string> events = compiled.trace(*instance, &traced);
  EXPECT_EQ(traced, c.valid);
  EXPECT_EQ(compiled.validator().is_valid(*instance), c.valid);
  // Each level's value reaches Node once, with every variant of the level above leading to
  // it: each event of a Node place and a value is reported once ("not" reports both ways).
  const std::string node =
      fmt::format(" /{}/Node", c.draft == Draft::Draft4 ? "definitions" : "$defs");
  std::set<std::string> seen;
  for (const std::string& event : events) {
    // "<instance location> <keyword location> <outcome>"
    if (event.find(node) == std::string::npos) continue;
    EXPECT_TRUE(seen.insert(event).second) << "reported again: " << event;
  }
  EXPECT_FALSE(seen.empty());
}

std::vector<UnionCase> union_cases() {
  std::vector<UnionCase> cases;
  for (Shape shape : {Shape::OneOf, Shape::AnyOf, Shape::Not, Shape::IfThenElse,
                      Shape::DependentSchemas, Shape::ContainsItems, Shape::AllOfRefs}) {
    for (Draft draft : {Draft::Draft4, Draft::Draft202012}) {
      const bool draft4_reads_it = shape != Shape::IfThenElse && shape != Shape::DependentSchemas &&
                                   shape != Shape::ContainsItems;
      if (draft == Draft::Draft4 && !draft4_reads_it) continue;
      for (int variants : {2, 3}) {
        for (int depth : {1, 3, 24, 100}) {
          for (bool valid : {true, false}) cases.push_back({shape, variants, draft, depth, valid});
        }
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(RecursiveUnions, UnionTraces, ::testing::ValuesIn(union_cases()),
                         testing::ReadableName());

}  // namespace
}  // namespace palomint::jsonschema
