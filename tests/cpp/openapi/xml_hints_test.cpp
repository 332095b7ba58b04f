/*
 * Tests collect_xml_hints, which maps a JSON schema to hints (JSON types, an xml name, and
 * attribute and wrapped flags) looked up by paths of property names joined with "/", where "[]"
 * stands for array items and "" for the root. A parameterized suite checks hand-written schemas
 * covering references, recursion, type lists and the allOf, anyOf and oneOf keywords. PathWalk is
 * an independent reference model that records every path by plain recursion; SchemaMaker builds
 * random acyclic schemas, and one test compares both on every path of up to three steps. Further
 * tests check that references meeting again cost one graph place per definition, that long
 * reference chains are followed, and that schemas sharing an XmlHintGraph reuse its places.
 */
#include "openapi/schema/xml_hints.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "json/text_map.h"
#include "referencing/pointer.h"

#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

// The hints under `paths`, in that order: "path=types" then ",name:N", ",attribute",
// ",wrapped"; a path where nothing is known is left out; entries separated by "; ".
std::string describe(const XmlHints& hints, const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    const XmlHint* hint = hints.find(path);
    // A hint with nothing known is treated as a missing one, so both produce no entry.
    if (hint == nullptr ||
        (!hint->name && !hint->attribute && !hint->wrapped && hint->json_types.empty())) {
      continue;
    }
    // to_string renders the set in its own order, not the schema's: ["integer", "null"] shows as
    // "(null, integer)", and an empty set as "()".
    std::string line = path + "=" + hint->json_types.to_string();
    if (hint->name) line += ",name:" + *hint->name;
    if (hint->attribute) line += ",attribute";
    if (hint->wrapped) line += ",wrapped";
    // The separator goes only between entries, never before the first.
    out += (out.empty() ? "" : "; ") + line;
  }
  return out;
}

// paths are queried in the order given; expected is what describe returns for them.
struct HintCase {
  std::string label;
  std::string schema;
  std::vector<std::string> paths;
  std::string expected;
};
void PrintTo(const HintCase& c, std::ostream* os) {
  *os << c.label;
}

class XmlHintsTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(XmlHintsTest, FindsHintsByPath) {
  XmlHints hints = collect_xml_hints(testing::parse(GetParam().schema));
  EXPECT_EQ(describe(hints, GetParam().paths), GetParam().expected);
}

// The cases show that a string $ref replaces its siblings, that a reference which cannot be
// resolved in the same document adds nothing, that a schema's own type beats its branches' types,
// and that only booleans set the attribute and wrapped flags.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlHintsTest,
    ::testing::Values(
        HintCase{"no xml and no type", R"({"properties": {"a": {"minimum": 1}}})", {"", "a"}, ""},
        HintCase{"attribute and wrapped array",
                 R"({"type": "object", "properties": {
                      "id": {"type": "integer", "xml": {"attribute": true}},
                      "tags": {"type": "array", "xml": {"wrapped": true},
                               "items": {"type": "string"}}}})",
                 {"", "id", "tags", "tags/[]", "other"},
                 "=(object); id=(integer),attribute; tags=(array),wrapped; tags/[]=(string)"},
        HintCase{"reference siblings ignored",
                 R"({"definitions": {"D": {"type": "string", "xml": {"name": "d"}}},
                     "properties": {"p": {"$ref": "#/definitions/D", "xml": {"name": "x"},
                                          "type": "integer"}}})",
                 {"p"},
                 "p=(string),name:d"},
        HintCase{"references that find nothing",
                 R"({"properties": {"a": {"$ref": "other.json#/D"}, "b": {"$ref": ""},
                                    "c": {"$ref": "#/nowhere"}, "d": {"$ref": 5, "type": "null"}}})",
                 {"a", "b", "c", "d"},
                 "d=(null)"},
        HintCase{
            "references that only refer on",
            R"({"properties": {"a": {"$ref": "#/definitions/A"}, "b": {"$ref": "#/definitions/B"}},
                     "definitions": {"A": {"$ref": "#/definitions/B"}, "B": {"$ref": "#/definitions/A"},
                                     "C": {"type": "integer"}}})",
            {"a", "b"},
            ""},
        // Recursion is followed as deep as the body goes, not cut at the first repetition.
        HintCase{"reference to the root",
                 R"({"type": "object", "properties": {"self": {"$ref": "#"}}})",
                 {"", "self", "self/self/self"},
                 "=(object); self=(object); self/self/self=(object)"},
        HintCase{"recursive definition through the body reference",
                 R"({"$ref": "#/definitions/Node", "definitions": {"Node": {"type": "object",
                      "properties": {"children": {"type": "array",
                        "items": {"$ref": "#/definitions/Node"}}}}}})",
                 {"", "children", "children/[]", "children/[]/children/[]/children"},
                 "=(object); children=(array); children/[]=(object); "
                 "children/[]/children/[]/children=(array)"},
        HintCase{"recursive root through the root reference",
                 R"({"type": "object", "properties": {"children": {"type": "array",
                      "items": {"$ref": "#"}}}})",
                 {"", "children", "children/[]", "children/[]/children"},
                 "=(object); children=(array); children/[]=(object); children/[]/children=(array)"},
        HintCase{"percent-escaped reference",
                 R"({"definitions": {"a b": {"type": "integer", "xml": {"attribute": true}}},
                     "properties": {"n": {"$ref": "#/definitions/a%20b"}}})",
                 {"n"},
                 "n=(integer),attribute"},
        HintCase{"definition used twice",
                 R"({"definitions": {"D": {"type": "integer"}},
                     "properties": {"a": {"$ref": "#/definitions/D"},
                                    "b": {"$ref": "#/definitions/D"}}})",
                 {"a", "b"},
                 "a=(integer); b=(integer)"},
        HintCase{"type lists and unknown names",
                 R"({"properties": {"a": {"type": ["integer", "null", 3, "foo"]},
                                    "b": {"type": "foo"}, "c": {"type": "foo", "xml": {"name": "c"}}}})",
                 {"a", "b", "c"},
                 "a=(null, integer); c=(),name:c"},
        HintCase{"branch types merge",
                 R"({"allOf": [{"type": "string"}, {"type": "integer"}]})",
                 {""},
                 "=(integer, string)"},
        HintCase{"own type wins over branches",
                 R"({"type": "number", "allOf": [{"type": "string"}]})",
                 {""},
                 "=(number)"},
        HintCase{"first keyword with types decides",
                 R"({"anyOf": [{"xml": {"name": "n"}}], "oneOf": [{"type": "boolean"}]})",
                 {""},
                 "=(boolean)"},
        HintCase{"branches through references and a cycle",
                 R"({"$ref": "#/definitions/A", "definitions": {
                      "A": {"anyOf": [{"$ref": "#/definitions/A"}, {"$ref": "#/definitions/B"}]},
                      "B": {"oneOf": [{"type": "string"}, {"$ref": "#/definitions/A"}]}}})",
                 {""},
                 "=(string)"},
        HintCase{"flags of the wrong type and an empty name",
                 R"({"xml": {"attribute": "true", "wrapped": 1, "name": ""}})",
                 {""},
                 "=(),name:"},
        HintCase{"tuple items add nothing",
                 R"({"type": "array", "items": [{"type": "string"}]})",
                 {"", "[]"},
                 "=(array)"}),
    testing::ReadableName());

// The walk that records every hint path at once, to compare with: correct, but exponential
// when references meet again. Only acyclic schemas are given to it, where it never stops at
// a reference already followed.
class PathWalk {
 public:
  // The whole walk runs in the constructor; root_ holds a reference, so the parsed schema must
  // outlive this object.
  explicit PathWalk(const json::Value& root) : root_(root) { walk(root, ""); }
  const json::TextMap<XmlHint>& entries() const { return entries_; }

 private:
  // join("", "a") is "a" and join("a", "[]") is "a/[]", so the root adds no leading separator.
  static std::string join(const std::string& path, std::string_view step) {
    return path.empty() ? std::string(step) : path + "/" + std::string(step);
  }
  void walk(const json::Value& schema, const std::string& path) {
    // Non-objects and the empty object record nothing, which also makes tuple items, given as an
    // array, add nothing.
    if (!schema.is_object() || schema.empty()) return;
    // Only a string $ref replaces the schema; a number such as 5 falls through, so its siblings
    // still count.
    if (const json::Value* ref = schema.find("$ref"); ref && ref->is_string()) {
      // Only references into this document are followed; "other.json#/D" and the empty reference
      // give nothing.
      if (!ref->as_string().starts_with('#')) return;
      if (const json::Value* target =
              referencing::pointer_lookup(root_, ref->as_string().substr(1))) {
        // The target is walked at the reference's own path, so its hint lands where the reference
        // stands; a cycle would recurse without end, which is why only acyclic schemas are given
        // here.
        walk(*target, path);
      }
      return;
    }
    XmlHint hint;
    // Only a single type name is taken; SchemaMaker never writes type lists.
    if (const json::Value* type = schema.find("type"); type && type->is_string()) {
      hint.json_types.insert(jsonschema::JsonType::from_name(type->as_string()));
    }
    if (const json::Value* xml = schema.find("xml"); xml && xml->is_object()) {
      if (const json::Value* name = xml->find("name"); name && name->is_string()) {
        hint.name = std::string(name->as_string());
      }
      if (const json::Value* flag = xml->find("attribute"); flag && flag->is_bool()) {
        hint.attribute = flag->as_bool();
      }
      if (const json::Value* flag = xml->find("wrapped"); flag && flag->is_bool()) {
        hint.wrapped = flag->as_bool();
      }
    }
    // Nothing is stored for an empty hint, though the branch step below may still create the entry
    // with types alone.
    if (hint.name || hint.attribute || hint.wrapped || !hint.json_types.empty()) {
      entries_[path] = hint;
    }
    if (const json::Value* properties = schema.find("properties")) {
      for (const json::Member& member : properties->members()) {
        walk(member.value, join(path, member.name()));
      }
    }
    // Items are walked one "[]" step deeper.
    if (const json::Value* items = schema.find("items")) walk(*items, join(path, "[]"));
    // Each branch is walked under its own path, such as "allOf/0", and records its own entry
    // there.
    for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
      const json::Value* branches = schema.find(keyword);
      if (branches == nullptr || !branches->is_array()) continue;
      // Collects the union of the branches' type bits for this keyword.
      std::uint8_t bits = 0;
      for (std::size_t i = 0; i < branches->size(); ++i) {
        std::string branch = join(join(path, keyword), std::to_string(i));
        walk(branches->items()[i], branch);
        // The branch entry already includes any types the branch got through its own reference or
        // branches.
        if (auto found = entries_.find(branch); found != entries_.end()) {
          bits |= found->second.json_types.bits();
        }
      }
      auto own = entries_.find(path);
      // Branch types fill only an empty own set: {"allOf": [string, integer]} gives "(integer,
      // string)", while an own "number" is kept. Once one keyword fills the set, later keywords
      // leave it alone.
      if ((own == entries_.end() || own->second.json_types.empty()) && bits != 0) {
        entries_[path].json_types = jsonschema::JsonTypeSet::from_bits(bits);
      }
    }
  }

  const json::Value& root_;
  json::TextMap<XmlHint> entries_;
};

// Random acyclic schemas: definitions refer only to later ones, some from several places.
class SchemaMaker {
 public:
  explicit SchemaMaker(std::uint32_t seed) : random_(seed) {}

  // Definition i gets first_ref i + 1 and so refers only to later ones, which keeps the schema
  // acyclic; the root gets 0 and may refer to any.
  std::string document() {
    std::string definitions;
    for (int i = 0; i < 5; ++i) {
      definitions +=
          (i ? ", " : "") + std::string("\"D") + std::to_string(i) + "\": " + schema(2, i + 1);
    }
    const std::string root = schema(2, 0);
    // substr(1) drops the root's "{" so its members follow the definitions; for "{}" only "}"
    // remains, and no comma is written.
    return R"({"definitions": {)" + definitions + "}" + (root == "{}" ? "" : ", ") + root.substr(1);
  }

 private:
  // A uniform-ish choice in [0, n); n must be positive.
  int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  std::string schema(int depth, int first_ref) {
    // D4 has first_ref 5 and never refers on; elsewhere one schema in three becomes a reference to
    // a definition from first_ref to D4. Its "type": "null" sibling must be ignored by both walks.
    if (first_ref < 5 && pick(3) == 0) {
      return R"({"$ref": "#/definitions/D)" + std::to_string(first_ref + pick(5 - first_ref)) +
             R"(", "type": "null"})";
    }
    std::vector<std::string> members;
    static constexpr std::string_view kTypes[] = {"string", "integer", "number", "boolean",
                                                  "object", "array",   "null"};
    if (pick(2)) members.push_back(R"("type": ")" + std::string(kTypes[pick(7)]) + "\"");
    if (pick(2)) {
      // Only two names are used, so different places often share an xml name.
      std::string xml = R"("xml": {"name": ")" + std::string(pick(2) ? "n" : "m") + "\"";
      if (pick(3) == 0) xml += R"(, "attribute": true)";
      if (pick(3) == 0) xml += R"(, "wrapped": true)";
      members.push_back(xml + "}");
    }
    // depth bounds the nesting; at depth 0 a schema has at most a type and an xml member.
    if (depth > 0) {
      if (pick(2)) {
        std::string properties;
        for (std::string_view name : {"a", "b", "c"}) {
          if (pick(2)) {
            properties += (properties.empty() ? "\"" : ", \"") + std::string(name) +
                          "\": " + schema(depth - 1, first_ref);
          }
        }
        // Properties may end up empty, giving "properties": {}.
        members.push_back(R"("properties": {)" + properties + "}");
      }
      if (pick(3) == 0) members.push_back(R"("items": )" + schema(depth - 1, first_ref));
      // Each keyword appears with chance one in four, holding one or two branches.
      for (std::string_view keyword : {"allOf", "anyOf", "oneOf"}) {
        if (pick(4) != 0) continue;
        std::string branches = schema(depth - 1, first_ref);
        if (pick(2)) branches += ", " + schema(depth - 1, first_ref);
        members.push_back("\"" + std::string(keyword) + "\": [" + branches + "]");
      }
    }
    std::string out = "{";
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + members[i];
    return out + "}";
  }

  std::mt19937 random_;
};

// One-line form of a hint; "-" stands for both a missing and an empty hint, so the two walks
// compare equal when nothing is known.
std::string shown(const XmlHint* hint) {
  if (hint == nullptr ||
      (!hint->name && !hint->attribute && !hint->wrapped && hint->json_types.empty())) {
    return "-";
  }
  return hint->json_types.to_string() + (hint->name ? "," + *hint->name : "") +
         (hint->attribute ? ",attribute" : "") + (hint->wrapped ? ",wrapped" : "");
}

// Every path of property names and items, to three steps, gets what the full walk records.
TEST(XmlHints, AgreeWithTheWalkOfEveryPath) {
  // Paths are built level by level: 1 + 4 + 16 + 64 gives 85 paths of up to three steps.
  std::vector<std::string> paths = {""};
  for (std::size_t begin = 0, depth = 0; depth < 3; ++depth) {
    // end is fixed before appending, so each pass extends only the previous level.
    const std::size_t end = paths.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (std::string_view step : {"a", "b", "c", "[]"}) {
        paths.push_back(paths[i].empty() ? std::string(step) : paths[i] + "/" + std::string(step));
      }
    }
    begin = end;
  }
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const std::string text = SchemaMaker(seed).document();
    const json::Value schema = testing::parse(text);
    const PathWalk walk(schema);
    const XmlHints hints = collect_xml_hints(schema);
    for (const std::string& path : paths) {
      auto expected = walk.entries().find(path);
      // ASSERT stops at the first difference and prints the path with the schema text.
      ASSERT_EQ(shown(hints.find(path)),
                shown(expected == walk.entries().end() ? nullptr : &expected->second))
          << "path " << path << " of " << text;
    }
  }
}

// path_of("b", 3) is "b/b/b"; zero times gives the root path "".
std::string path_of(std::string_view step, int times) {
  std::string path;
  for (int i = 0; i < times; ++i) path += (path.empty() ? "" : "/") + std::string(step);
  return path;
}

// References that meet again along many paths name 2^40 paths; the schema has 41 places, and
// the deepest path is still typed.
TEST(XmlHints, DiamondReferencesCostOnePlaceEach) {
  std::string definitions;
  // D0 to D39 each have properties a and b that both refer to the next definition, so 2^40 paths
  // reach D40.
  for (int i = 0; i < 40; ++i) {
    std::string next = "#/definitions/D" + std::to_string(i + 1);
    definitions += "\"D" + std::to_string(i) +
                   R"(": {"type": "object", "properties": {"a": {"$ref": ")" + next +
                   R"("}, "b": {"$ref": ")" + next + "\"}}},";
  }
  definitions += R"("D40": {"type": "string"})";
  XmlHints hints = collect_xml_hints(
      testing::parse(R"({"$ref": "#/definitions/D0", "definitions": {)" + definitions + "}}"));
  ASSERT_NE(hints.graph(), nullptr);
  // 41 matches the definitions D0 to D40, one place each however many paths reach them.
  EXPECT_EQ(hints.graph()->size(), 41u);
  // 39 b steps and one a step make 40 steps, which reach D40 and its string type.
  EXPECT_EQ(describe(hints, {path_of("b", 39) + "/a"}), path_of("b", 39) + "/a=(string)");
}

// A chain of references through many definitions is entered without nesting on the stack.
TEST(XmlHints, LongReferenceChainsAreFollowed) {
  std::string definitions;
  // Each of D0 to D4999 has items referring to the next, so the path of 5000 "[]" steps reaches
  // D5000.
  for (int i = 0; i < 5000; ++i) {
    definitions += "\"D" + std::to_string(i) + R"(": {"items": {"$ref": "#/definitions/D)" +
                   std::to_string(i + 1) + "\"}},";
  }
  definitions += R"("D5000": {"type": "string"})";
  XmlHints hints = collect_xml_hints(
      testing::parse(R"({"$ref": "#/definitions/D0", "definitions": {)" + definitions + "}}"));
  EXPECT_EQ(describe(hints, {path_of("[]", 5000)}), path_of("[]", 5000) + "=(string)");
}

// Bodies of one model share the places of the document values they refer to.
TEST(XmlHints, SchemasShareTheirGraph) {
  // The document's property d and the body below both refer to definition D.
  json::Value document = testing::parse(R"({"properties": {"d": {"$ref": "#/definitions/D"}},
      "definitions": {"D": {"type": "object",
      "properties": {"n": {"type": "integer"}, "s": {"type": "string"}}}}})");
  // The same graph is passed to both collections so that places found for the first can be reused
  // by the second.
  auto graph = std::make_shared<XmlHintGraph>();
  XmlHints first = collect_xml_hints(document, graph);
  const std::size_t places = graph->size();
  json::Value body = testing::parse(R"({"type": "array", "items": {"$ref": "#/definitions/D"}})");
  // Gives the body the same definitions member, so "#/definitions/D" resolves in it too.
  body.set_member("definitions", *document.find("definitions"));
  XmlHints second = collect_xml_hints(body, graph);
  EXPECT_EQ(graph->size(), places + 1);  // the body's own place only
  // The items and their property n are typed through the place D already has in the shared graph.
  EXPECT_EQ(describe(second, {"[]", "[]/n"}), "[]=(object); []/n=(integer)");
}

}  // namespace
}  // namespace palomint::openapi
