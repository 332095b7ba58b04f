#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "json/numbers.h"
#include "json/percent.h"
#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/parameter_validator.h"
#include "referencing/pointer.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

constexpr std::string_view kDocument = R"({
  "components": {"schemas": {
    "Pet": {"type": "object", "properties": {
      "name": {"type": "string"}, "owner": {"$ref": "#/components/schemas/Owner"}}},
    "Owner": {"type": "object"},
    "Node": {"type": "object", "properties": {"next": {"$ref": "#/components/schemas/Node"}}},
    "Loop": {"properties": {"self": {"$ref": "#/components/schemas/Loop",
                                     "properties": {"o": {"$ref": "#/components/schemas/Extra"}}}}},
    "Extra": {"minimum": 1},
    "Tree": {"type": "object", "required": ["name"], "properties": {"name": {"type": "string"},
             "children": {"type": "array", "items": {"$ref": "#/components/schemas/Tree"}}}},
    "My Pet": {"type": "string"},
    "a/b": {"type": "integer"},
    "Never": false,
    "Tags": ["x", "y"],
    "Remote": {"$ref": "other.json#/X"}
  }},
  "definitions": {"Pet": {"type": "object"}},
  "list": [{"type": "string"}, [1], {"type": "integer"}],
  "str": "text"
})";

// Every local reference of a hydrated schema must designate, within the schema, what it
// designated in the document.
void expect_references_resolve(const json::Value& node, const json::Value& schema,
                               const json::Value& document, std::string_view label) {
  if (node.is_array()) {
    for (const json::Value& item : node.items()) {
      expect_references_resolve(item, schema, document, label);
    }
    return;
  }
  if (!node.is_object()) return;
  for (const json::Member& member : node.members()) {
    if (member.name() == "$ref" && member.value.as_string().starts_with("#/")) {
      std::string pointer = json::percent_decode(member.value.as_string().substr(1));
      const json::Value* inside = referencing::pointer_lookup(schema, pointer);
      const json::Value* original = referencing::pointer_lookup(document, pointer);
      ASSERT_NE(inside, nullptr) << label << ": " << pointer;
      ASSERT_NE(original, nullptr) << label << ": " << pointer;
      EXPECT_TRUE(json::json_equal(*inside, *original)) << label << ": " << pointer;
    } else {
      expect_references_resolve(member.value, schema, document, label);
    }
  }
}

TEST(HydrateRefs, CopiesTargetsAtTheirPointers) {
  json::Value document = parse(kDocument);
  std::string before = json::to_json(document);
  struct Case {
    std::string_view schema, expected;
  };
  const Case cases[] = {
      {R"({"type": "string"})", R"({"type": "string"})"},
      {"null", "null"},
      {R"({"$ref": "#/components/schemas/Owner"})",
       R"({"$ref": "#/components/schemas/Owner",
           "components": {"schemas": {"Owner": {"type": "object"}}}})"},
      {R"({"$ref": "#/definitions/Pet"})",
       R"({"$ref": "#/definitions/Pet", "definitions": {"Pet": {"type": "object"}}})"},
      // Followed transitively: Pet brings Owner.
      {R"({"items": {"$ref": "#/components/schemas/Pet"}})",
       R"({"items": {"$ref": "#/components/schemas/Pet"}, "components": {"schemas": {
           "Owner": {"type": "object"},
           "Pet": {"type": "object", "properties": {"name": {"type": "string"},
                   "owner": {"$ref": "#/components/schemas/Owner"}}}}}})"},
      {R"({"$ref": "#/components/schemas/Node"})",
       R"({"$ref": "#/components/schemas/Node", "components": {"schemas": {"Node": {
           "type": "object",
           "properties": {"next": {"$ref": "#/components/schemas/Node"}}}}}})"},
      {R"({"properties": {"a": {"$ref": "#/components/schemas/Owner"},
                          "b": {"$ref": "#/components/schemas/Owner"}}})",
       R"({"properties": {"a": {"$ref": "#/components/schemas/Owner"},
                          "b": {"$ref": "#/components/schemas/Owner"}},
           "components": {"schemas": {"Owner": {"type": "object"}}}})"},
      {R"({"$ref": "#/components/schemas/My%20Pet"})",
       R"({"$ref": "#/components/schemas/My%20Pet",
           "components": {"schemas": {"My Pet": {"type": "string"}}}})"},
      {R"({"$ref": "#/components/schemas/a~1b"})",
       R"({"$ref": "#/components/schemas/a~1b",
           "components": {"schemas": {"a/b": {"type": "integer"}}}})"},
      // Elements before the index hold placeholders of the document element's kind.
      {R"({"$ref": "#/list/2"})", R"({"$ref": "#/list/2", "list": [{}, [], {"type": "integer"}]})"},
      // A boolean schema and an array arrive as themselves, not as empty containers.
      {R"({"$ref": "#/components/schemas/Never"})",
       R"({"$ref": "#/components/schemas/Never", "components": {"schemas": {"Never": false}}})"},
      {R"({"$ref": "#/components/schemas/Tags"})",
       R"({"$ref": "#/components/schemas/Tags",
           "components": {"schemas": {"Tags": ["x", "y"]}}})"},
      // The skeleton's "components" replaces the schema's own.
      {R"({"components": {"mine": 1}, "$ref": "#/components/schemas/Owner"})",
       R"({"$ref": "#/components/schemas/Owner",
           "components": {"schemas": {"Owner": {"type": "object"}}}})"},
      // A "$ref" that is not a string is an ordinary member.
      {R"({"$ref": 5, "properties": {"a": {"$ref": "#/components/schemas/Owner"}}})",
       R"({"$ref": 5, "properties": {"a": {"$ref": "#/components/schemas/Owner"}},
           "components": {"schemas": {"Owner": {"type": "object"}}}})"},
      // References beside a reference to an ancestor are still followed.
      {R"({"$ref": "#/components/schemas/Loop"})",
       R"({"$ref": "#/components/schemas/Loop", "components": {"schemas": {
           "Extra": {"minimum": 1},
           "Loop": {"properties": {"self": {"$ref": "#/components/schemas/Loop",
                    "properties": {"o": {"$ref": "#/components/schemas/Extra"}}}}}}}})"},
      // Entered below its top, a recursive component arrives whole: its reference back to the
      // top needs the rest of it.
      {R"({"$ref": "#/components/schemas/Tree/properties/children"})",
       R"({"$ref": "#/components/schemas/Tree/properties/children", "components": {"schemas": {
           "Tree": {"type": "object", "required": ["name"], "properties": {
             "name": {"type": "string"}, "children": {"type": "array",
             "items": {"$ref": "#/components/schemas/Tree"}}}}}}})"},
      // A schema that is not an object cannot take the copies.
      {R"([{"$ref": "#/components/schemas/Owner"}])",
       R"([{"$ref": "#/components/schemas/Owner"}])"},
  };
  for (const Case& c : cases) {
    auto result = hydrate_refs(parse(c.schema), document);
    ASSERT_TRUE(result.has_value()) << c.schema;
    EXPECT_TRUE(json::json_equal(*result, parse(c.expected)))
        << c.schema << "\n gave " << json::to_json(*result);
    if (result->is_object()) expect_references_resolve(*result, *result, document, c.schema);
  }
  EXPECT_EQ(json::to_json(document), before);
}

TEST(HydrateRefs, SharesSubtreesAndLeavesTheDocumentAlone) {
  json::Value document = parse(kDocument);
  std::string before = json::to_json(document);
  // The schema handed in is the document's own value, as the builders pass it.
  auto result =
      hydrate_refs(*referencing::pointer_lookup(document, "/components/schemas/Pet"), document);
  ASSERT_TRUE(result.has_value());
  const json::Value* copy = referencing::pointer_lookup(*result, "/components/schemas/Owner");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->same_node(*referencing::pointer_lookup(document, "/components/schemas/Owner")));
  EXPECT_EQ(json::to_json(document), before);
}

TEST(HydrateRefs, Failures) {
  json::Value document = parse(kDocument);
  using Kind = HydrateError::Kind;
  struct Case {
    std::string_view schema;
    HydrateError expected;
  };
  auto error = [](Kind kind, std::string_view reference) {
    return HydrateError{kind, std::string(reference), 0, std::nullopt};
  };
  const Case cases[] = {
      {R"({"$ref": "other.json#/X"})", error(Kind::NonLocalRef, "other.json#/X")},
      {R"({"$ref": "#"})", error(Kind::NonLocalRef, "#")},
      {R"({"$ref": "#name"})", error(Kind::NonLocalRef, "#name")},
      {R"({"$ref": ""})", error(Kind::NonLocalRef, "")},
      {R"({"items": {"$ref": "#/components/schemas/Remote"}})",
       error(Kind::NonLocalRef, "other.json#/X")},
      {R"({"$ref": "#/components/schemas/Missing"})",
       error(Kind::TargetNotFound, "#/components/schemas/Missing")},
      {R"({"$ref": "#/str/x"})", error(Kind::TargetNotFound, "#/str/x")},
      {R"({"$ref": "#/list/01"})", error(Kind::TargetNotFound, "#/list/01")},
      {R"({"$ref": "#/list/+1"})", error(Kind::TargetNotFound, "#/list/+1")},
      {R"({"$ref": "#/list/-"})", error(Kind::TargetNotFound, "#/list/-")},
      {R"({"$ref": "#/list/3"})", error(Kind::TargetNotFound, "#/list/3")},
      {R"({"$ref": "#/x/%FF"})", HydrateError{Kind::PointerNotUtf8, "#/x/%FF", 3, 1}},
      {R"({"$ref": "#/x/%E2%82"})",
       HydrateError{Kind::PointerNotUtf8, "#/x/%E2%82", 3, std::nullopt}},
      {R"({"$ref": "#/x%C3%A9/%E2%82%41"})",
       HydrateError{Kind::PointerNotUtf8, "#/x%C3%A9/%E2%82%41", 5, 2}},
  };
  for (const Case& c : cases) {
    auto result = hydrate_refs(parse(c.schema), document);
    ASSERT_FALSE(result.has_value()) << c.schema;
    EXPECT_EQ(result.error(), c.expected) << c.schema << ": " << result.error().reference;
  }
}

// A memo shared by the hydrations of one build gives each the result it gives alone,
// failures included, whichever hydration met a copied value first; every reference of a
// result designates within it what it designates in the document.
TEST(HydrateRefs, MemoGivesTheSameResults) {
  const json::Value root = parse(R"({"components":{"schemas":{
    "A":{"properties":{"b":{"$ref":"#/components/schemas/B"},"self":{"$ref":"#/components/schemas/A"}}},
    "B":{"items":{"$ref":"#/components/schemas/A/properties/b"},"x":{"$ref":"#/components/schemas/C%20D"}},
    "C D":{"type":"string"},
    "Bad":{"allOf":[{"$ref":"#/components/schemas/Missing"}]},
    "Far":{"$ref":"other.json#/X"},
    "N1":{"properties":{"next":{"$ref":"#/components/schemas/N2"}}},
    "N2":{"anyOf":[{"$ref":"#/components/schemas/N3"},{"$ref":"#/list/2"}]},
    "N3":{"items":{"$ref":"#/components/schemas/N1"}},
    "Deep":{"$ref":"#/components/schemas/N3/items"},
    "C0":{"type":"object","properties":{"a":{"properties":{"w":{"$ref":"#/components/schemas/C0"}}}}},
    "G":{"required":["g"],"allOf":[{"minProperties":2,"anyOf":[{"type":"array","items":{
      "additionalProperties":{"$ref":"#/components/schemas/G/allOf/0"}}}]}]}}},
    "list":[{"type":"string"},[1],{"$ref":"#/list/1"}]})");
  const std::string_view schemas[] = {
      R"({"$ref":"#/components/schemas/A"})",
      R"({"$ref":"#/components/schemas/B"})",
      R"({"allOf":[{"$ref":"#/components/schemas/A/properties/b"},{"$ref":"#/components/schemas/C D"}]})",
      R"({"$ref":"#/components/schemas/Bad"})",
      R"({"items":{"$ref":"#/components/schemas/Far"}})",
      // The same single reference text beside other members of the schema's own.
      R"({"description":"again","properties":{"a":{"$ref":"#/components/schemas/A"},"c":{"$ref":"#/components/schemas/A"}}})",
      R"({"components":{"own":true},"$ref":"#/components/schemas/B"})",
      R"({"not":{"$ref":"#/components/schemas/Bad"}})",
      // A chain met first from its head, then from targets the head reached.
      R"({"$ref":"#/components/schemas/N1"})",
      R"({"$ref":"#/components/schemas/N3"})",
      R"({"$ref":"#/components/schemas/N2"})",
      R"({"allOf":[{"$ref":"#/list/2"},{"$ref":"#/components/schemas/Deep"}]})",
      R"({"$ref":"#/components/schemas/N3/items"})",
      R"({"allOf":[{"$ref":"#/components/schemas/N2"},{"$ref":"#/components/schemas/Far"}]})",
      // Entries below the top of a component that refers back above them: to its top, and to
      // a place between its top and the entry.
      R"({"$ref":"#/components/schemas/C0/properties/a"})",
      R"({"$ref":"#/components/schemas/G/allOf/0/anyOf/0/items"})",
      R"({"$ref":"#/components/schemas/C0"})",
  };
  HydrationMemo memo;
  for (int round = 0; round < 2; ++round) {
    for (std::string_view text : schemas) {
      auto alone = hydrate_refs(parse(text), root);
      auto shared = hydrate_refs(parse(text), root, &memo);
      ASSERT_EQ(alone.has_value(), shared.has_value()) << text;
      if (alone) {
        EXPECT_EQ(json::to_json(*shared), json::to_json(*alone)) << text;
        expect_references_resolve(*shared, *shared, root, text);
      } else {
        EXPECT_EQ(shared.error(), alone.error()) << text;
      }
    }
  }
  // Schemas starting from the same target share its copies rather than holding equal ones.
  auto first = hydrate_refs(parse(R"({"$ref":"#/components/schemas/N2"})"), root, &memo);
  auto second = hydrate_refs(parse(R"({"items":{"$ref":"#/components/schemas/N2"}})"), root, &memo);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->find("components")->same_node(*second->find("components")));
}

// One body of a description: the reference it is, and instances with their verdicts.
struct Body {
  std::string target;  // pointer below the components' place
  std::vector<std::pair<std::string, bool>> instances;
};

struct InnerEntryCase {
  std::string name;
  std::string components;  // the members of "components/schemas"
  std::vector<Body> bodies;
};

// Builds the description with the bodies in the given order (operations build in the byte
// order of their paths) and returns, per body, how its validator answers each instance.
std::vector<std::string> verdicts(std::string_view version, const InnerEntryCase& c,
                                  const std::vector<std::size_t>& order) {
  std::string paths;
  for (std::size_t place = 0; place < order.size(); ++place) {
    paths += fmt::format(
        R"({}"/p{}": {{"post": {{"responses": {{"200": {{"description": "ok"}}}},
            "requestBody": {{"content": {{"application/json": {{"schema":
              {{"$ref": "#/components/schemas/{}"}}}}}}}}}}}})",
        place == 0 ? "" : ",", place, c.bodies[order[place]].target);
  }
  const json::Value document =
      parse(fmt::format(R"({{"openapi": "{}", "paths": {{{}}}, "components": {{"schemas": {}}}}})",
                        version, paths, c.components));
  CoverageModel model = build_coverage_model(document, "/", std::nullopt);
  std::vector<std::string> out(c.bodies.size());
  for (std::size_t place = 0; place < order.size(); ++place) {
    const Body& body = c.bodies[order[place]];
    const Operation* operation =
        model.paths.find(fmt::format("/p{}", place))->method_slot(http::HttpMethod::POST);
    const CompiledSchema* compiled = operation->parameters.back().validator.get();
    std::string& text = out[order[place]];
    if (compiled == nullptr) {
      text = "untraced";
      continue;
    }
    for (const auto& [instance, valid] : body.instances) {
      text += fmt::format("{} {}\n", compiled->validator.is_valid(parse(instance)), instance);
    }
  }
  return out;
}

// A component whose top reaches an entry place E through two levels of one applicator, C,
// then M = C/<applicator>, then E = M/<applicator>; E's property "y" refers back to C, to M or
// to E. Each level requires a marker ("c", "m", "e"); the array levels allow one item only.
struct Applicator {
  std::string_view keyword;
  std::string_view level;  // {0} the marker, {1} the inner schema
  std::string_view key;    // the member holding the inner instance; empty for the same instance
  bool items = false;
};

constexpr Applicator kApplicators[] = {
    {"properties/x", R"({{"type": "object", "required": ["{0}"], "properties": {{"x": {1}}}}})",
     "x"},
    {"additionalProperties",
     R"({{"type": "object", "required": ["{0}"], "properties": {{"{0}": {{}}}},
         "additionalProperties": {1}}})",
     "z"},
    {"allOf/0", R"({{"required": ["{0}"], "allOf": [{1}]}})", ""},
    {"anyOf/0", R"({{"required": ["{0}"], "anyOf": [{1}, {{"required": ["alt"]}}]}})", ""},
    {"items", R"({{"type": "array", "maxItems": 1, "items": {1}}})", "", true},
};

// The instance of one level around `inner`, with its marker or without it.
std::string level_instance(const Applicator& applicator, std::string_view marker, bool kept,
                           const std::string& inner) {
  if (applicator.items) return kept ? fmt::format("[{}]", inner) : fmt::format("[{0}, {0}]", inner);
  if (!applicator.key.empty()) {
    return kept ? fmt::format(R"({{"{}": 1, "{}": {}}})", marker, applicator.key, inner)
                : fmt::format(R"({{"{}": {}}})", applicator.key, inner);
  }
  if (!kept) return inner;
  return inner == "{}" ? fmt::format(R"({{"{}": 1}})", marker)
                       : fmt::format(R"({{"{}": 1, {})", marker, inner.substr(1));
}

InnerEntryCase inner_entry_case(const Applicator& applicator, std::size_t back_to) {
  const std::string keyword(applicator.keyword);
  const std::string places[] = {"C", "C/" + keyword, "C/" + keyword + "/" + keyword};
  const std::string entry = fmt::format(
      R"({{"type": "object", "required": ["e"], "properties": {{"y": {{"$ref": "#/components/schemas/{}"}}}}}})",
      places[back_to]);
  const std::string middle = fmt::format(fmt::runtime(applicator.level), "m", entry);
  const std::string top = fmt::format(fmt::runtime(applicator.level), "c", middle);
  // The instance of the place referred back to, from that place down to E, with one marker
  // left out (or none).
  const char* markers[] = {"c", "m", "e"};
  auto back = [&](std::string_view dropped) {
    std::string inner = dropped == "e" ? "{}" : R"({"e": 1})";
    for (std::size_t level = 2; level-- > back_to;) {
      inner = level_instance(applicator, markers[level], dropped != markers[level], inner);
    }
    return inner;
  };
  InnerEntryCase c{fmt::format("entered at C/{0}/{0}, back to {1}", keyword, places[back_to]),
                   fmt::format(R"({{"C": {}}})", top),
                   {{places[2], {}}, {"C", {}}}};
  for (std::size_t dropped = back_to; dropped <= 3; ++dropped) {
    const std::string inner = back(dropped < 3 ? markers[dropped] : "");
    const std::string at_entry = fmt::format(R"({{"e": 1, "y": {}}})", inner);
    const std::string whole =
        level_instance(applicator, "c", true, level_instance(applicator, "m", true, at_entry));
    c.bodies[0].instances.emplace_back(at_entry, dropped == 3);
    c.bodies[1].instances.emplace_back(whole, dropped == 3);
  }
  return c;
}

// A reference entering a component below a place that the component refers back to must
// reach all of that place: alone, and beside a reference to the whole component built before
// or after it.
TEST(HydratedBuilds, InnerEntriesReachTheirWholeComponent) {
  std::vector<InnerEntryCase> cases = {
      {"tree entered at its children",
       R"({"Tree": {"type": "object", "required": ["name"], "properties": {
            "name": {"type": "string"},
            "children": {"type": "array", "items": {"$ref": "#/components/schemas/Tree"}}}}})",
       {{"Tree/properties/children",
         {{"[1]", false},
          {"[{}]", false},
          {R"([{"name": 5}])", false},
          {R"([{"name": "a", "children": [{"name": "b"}]}])", true},
          {R"([{"name": "a", "children": [{}]}])", false}}},
        {"Tree", {{R"({"name": "a", "children": [{"name": 5}]})", false}}}}},
      {"object entered at its property",
       R"({"C0": {"type": "object", "properties": {"a": {"properties": {
            "w": {"$ref": "#/components/schemas/C0"}}}}}})",
       {{"C0/properties/a", {{R"({"w": 1})", false}, {R"({"w": {"a": {"w": {}}}})", true}}},
        {"C0", {{R"({"a": {"w": 1}})", false}, {R"({"a": {"w": {}}})", true}}}}},
  };
  for (const Applicator& applicator : kApplicators) {
    for (std::size_t back_to = 0; back_to < 3; ++back_to) {
      cases.push_back(inner_entry_case(applicator, back_to));
    }
  }
  for (std::string_view version : {"3.0.3", "3.1.0"}) {
    for (const InnerEntryCase& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}: {}", version, c.name, c.components));
      std::vector<std::string> expected;
      for (const Body& body : c.bodies) {
        std::string text;
        for (const auto& [instance, valid] : body.instances) {
          text += fmt::format("{} {}\n", valid, instance);
        }
        expected.push_back(text);
      }
      for (std::size_t body = 0; body < c.bodies.size(); ++body) {
        EXPECT_EQ(verdicts(version, c, {body})[body], expected[body]) << "alone";
      }
      std::vector<std::size_t> order(c.bodies.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      do {
        EXPECT_EQ(verdicts(version, c, order), expected)
            << "in order " << fmt::format("{}", fmt::join(order, " "));
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

}  // namespace
}  // namespace palomint::openapi
