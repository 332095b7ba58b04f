/*
 * Tests for the HTML coverage report. They cover the escaping helpers and the annotated
 * serializer, which prints a JSON schema as indented lines and ties some lines to KeywordMap
 * entries. They also cover the schema views built from those lines, the operation block for one
 * path and method, and page pieces such as coverage cells, number text, grouping and the full
 * page. Helpers reduce annotated lines to text plus an entry flag, so expectations can be written
 * as literals. Where SharedLookups, SchemaViewState or a SegmentChain is reused across renders,
 * the tests require the output to match a fresh render exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/report/html_operation.h"
#include "openapi/report/html_page.h"
#include "openapi/report/html_schema.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;
using Kind = KeywordEntryKind;
using testing::parse;

// Builds a KeywordEntry from its valid and invalid counts, leaving the next two fields at zero.
// The Satisfiability value is narrowed to the uint8 the entry stores.
KeywordEntry entry(Kind kind, std::uint64_t valid = 0, std::uint64_t invalid = 0,
                   Satisfiability requirement = Satisfiability::Normal) {
  // Aggregate initialisation, so the order here must follow KeywordEntry's field declaration
  // order.
  return {valid, invalid, 0, 0.0, kind, static_cast<std::uint8_t>(requirement)};
}

// Comparable snapshot of an AnnotatedLine: its text and whether it points at an entry, not which
// entry.
struct Line {
  std::string text;
  bool has_entry;
};

// Copies each line's text into an owned string, so the snapshot stays usable after the
// serializer's result is gone.
std::vector<Line> lines_of(const std::vector<AnnotatedLine>& lines) {
  std::vector<Line> out;
  for (const AnnotatedLine& line : lines) {
    out.push_back({std::string(line.text), line.entry != nullptr});
  }
  return out;
}

std::vector<Line> lines_of(const AnnotatedSchema& schema) {
  return lines_of(schema.lines);
}

// Needed by EXPECT_EQ on vectors of Line. Two lines match when both their text and their entry
// flag agree.
bool operator==(const Line& a, const Line& b) {
  return a.text == b.text && a.has_entry == b.has_entry;
}

// Found by gtest through argument-dependent lookup. Failure messages then show quoted text, with
// "[entry]" marking lines that carry counts.
void PrintTo(const Line& line, std::ostream* os) {
  *os << '"' << line.text << '"' << (line.has_entry ? " [entry]" : "");
}

// The text form escapes <, > and & and turns U+00A0 into &nbsp;, but leaves both quote kinds
// alone. The attribute form also escapes " as &quot;, keeps single quotes, and leaves the
// non-breaking space as raw bytes.
TEST(HtmlEscape, TextAndAttributeForms) {
  std::string text;
  escape_html_text(text, "<script>\"a\" & 'b'\u00A0</script>");
  EXPECT_EQ(text, "&lt;script&gt;\"a\" &amp; 'b'&nbsp;&lt;/script&gt;");
  std::string attr;
  escape_html_attr(attr, "\"><img src=x onerror='1'>&\u00A0");
  EXPECT_EQ(attr, "&quot;&gt;&lt;img src=x onerror='1'&gt;&amp;\u00A0");
}

// The serializer indents two spaces per level and prints keys in sorted order ("type" before
// "x-nullable"). It drops description, examples, default and x- extensions other than x-nullable,
// together with all lines nested inside them. A key inside "properties" is a property name, not a
// keyword, so "x-a" stays there. Only the own line of the property named "description" is dropped;
// its nested type line stays.
TEST(AnnotatedSerializer, LinesPointersAndDrops) {
  struct Case {
    std::string_view name;
    std::string_view schema;
    std::vector<std::pair<std::string_view, KeywordEntry>> entries;
    std::vector<Line> expected;
  };
  const Case cases[] = {
      {"BooleanSchema", "true", {}, {{"true", false}}},
      {"EmptyObject", "{}", {}, {{"{}", false}}},
      {"TypeOnly",
       R"({"type":"string"})",
       {{"/type", entry(Kind::Keyword)}},
       {{"{", false}, {"  \"type\": \"string\"", true}, {"}", false}}},
      // The property's own lines go; what lies inside it stays.
      {"DescriptionAndPropertyNamedDescriptionDropped",
       R"({"description":"d","properties":{"description":{"type":"string"},"x-a":true}})",
       {},
       {{"{", false},
        {"  \"properties\": {", false},
        {"      \"type\": \"string\"", false},
        {"    \"x-a\": true", false},
        {"  }", false},
        {"}", false}}},
      {"ExtensionDroppedWithItsLinesButNullableKept",
       R"({"x-nullable":true,"x-meta":{"a":[1]},"type":"integer"})",
       {},
       {{"{", false},
        {"  \"type\": \"integer\",", false},
        {"  \"x-nullable\": true", false},
        {"}", false}}},
      {"ExamplesArrayDropped",
       R"({"examples":[1,2],"minimum":0})",
       {{"/minimum", entry(Kind::Keyword)}},
       {{"{", false}, {"  \"minimum\": 0", true}, {"}", false}}},
      {"EscapedSegmentsLookedUp",
       R"({"properties":{"a/b~c":{"type":"string"}}})",
       {{"/properties/a~1b~0c/type", entry(Kind::Keyword)}},
       {{"{", false},
        {"  \"properties\": {", false},
        {"    \"a/b~c\": {", false},
        {"      \"type\": \"string\"", true},
        {"    }", false},
        {"  }", false},
        {"}", false}}},
      {"ExampleValueAndItsLinesDropped",
       R"({"default":{"a":1},"type":"object"})",
       {{"/default", entry(Kind::AnnotationValue)}, {"/type", entry(Kind::Keyword)}},
       {{"{", false}, {"  \"type\": \"object\"", true}, {"}", false}}},
  };
  // SCOPED_TRACE tags each failure with the case name, because all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeywordMap map;
    // Locations are JSON pointers with ~1 and ~0 escapes, as in the "a/b~c" case; each case uses
    // distinct locations.
    for (const auto& [location, e] : c.entries) map.insert_or_replace(std::string(location), e);
    // Passing the map without lookups makes each line's entry a plain pointer lookup in this map
    // alone.
    EXPECT_EQ(lines_of(serialize_annotated(parse(c.schema), map)), c.expected);
  }
}

// A keyword that gets no entry where it stands, since no value can move one ("then" without
// "if", "maxContains" without "contains"), shows no counts, nor does anything inside it.
TEST(AnnotatedSerializer, KeywordsWithoutEntriesShowNoCounts) {
  // The counted list holds the text of every line that ends up tied to an entry, in output order.
  struct Case {
    std::string_view schema;
    std::vector<std::string> counted;  // the lines that show counts
  };
  // In the first case "contains" is present, so "maxContains" gets an entry. "then" has no "if",
  // so neither it nor its "minItems" does. The second case drops "contains", so "maxContains"
  // loses its entry too. The root braces count in both cases.
  const Case cases[] = {
      {R"({"type":"array","maxContains":2,"then":{"minItems":1},"contains":false})",
       {"{", "  \"contains\": false,", "  \"maxContains\": 2,", "  \"type\": \"array\"", "}"}},
      {R"({"type":"array","maxContains":2,"then":{"minItems":1}})",
       {"{", "  \"type\": \"array\"", "}"}},
  };
  for (const Case& c : cases) {
    const json::Value schema = parse(c.schema);
    KeywordMap map;
    VisitedTargets visited;
    // Builds the map from the schema itself rather than from hand-written entries. The result must
    // be empty before the map is used.
    ASSERT_FALSE(build_keyword_map(schema, schema, 4, visited, "", map).has_value());
    std::vector<std::string> counted;
    // Only the text of lines with an entry is kept, so the comparison ignores lines that show no
    // counts.
    for (const Line& line : lines_of(serialize_annotated(schema, map))) {
      if (line.has_entry) counted.push_back(line.text);
    }
    EXPECT_EQ(counted, c.counted) << c.schema;
  }
}

// Entries shared with a component are found through its base, replayed from the page's
// record for every later schema with the same component, and an own entry under the base
// still wins over the shared one.
TEST(AnnotatedSerializer, SharedComponentEntries) {
  // The root only refers to definitions/A, so every entry under /definitions/A has to come through
  // the chain, unless the map holds its own entry.
  const json::Value schema =
      parse(R"({"$ref":"#/definitions/A","definitions":{"A":{"minimum":1,"type":"integer"}}})");
  // Inventory entries are relative to the component root. The chain places them under the base
  // "/definitions/A" and is indexed once after appending and before any map attaches it.
  auto inventory = std::make_shared<ComponentInventory>();
  inventory->map.insert_or_replace("", entry(Kind::SchemaRoot));
  inventory->map.insert_or_replace("/minimum", entry(Kind::Keyword));
  inventory->map.insert_or_replace("/type", entry(Kind::Keyword));
  auto chain = std::make_shared<SegmentChain>();
  chain->append(inventory, "/definitions/A");
  chain->index();
  // Each map owns a $ref entry. When own_type is set, it also owns an entry at the full path of
  // the shared "type", which must take precedence over the chain's entry.
  const auto make_map = [&](bool own_type) {
    KeywordMap map;
    map.insert_or_replace("/$ref", entry(Kind::Keyword, 1, 0));
    if (own_type) map.insert_or_replace("/definitions/A/type", entry(Kind::Keyword, 5, 6));
    map.attach_chain(chain);
    return map;
  };
  const KeywordMap plain = make_map(false);
  const KeywordMap shadowed = make_map(true);
  SharedLookups lookups;
  // The second plain render can replay what the first left in the lookups. The shadowed render
  // must not pick up the shared type entry from that record. The final plain render must not pick
  // up the shadowed map's own entry.
  for (const KeywordMap* map : {&plain, &plain, &shadowed, &plain}) {
    const AnnotatedSchema annotated = serialize_annotated(schema, *map, &lookups);
    // Replaying through the shared lookups must never change the lines a render without lookups
    // produces.
    ASSERT_EQ(lines_of(annotated), lines_of(serialize_annotated(schema, *map)));
    // Expected pointer per output line. Keys are sorted, so the lines run "{", $ref,
    // "definitions", "A", minimum, type. Slots 0 and 2 are placeholders skipped below.
    const std::vector<std::string_view> pointers = {
        "", "/$ref", "", "/definitions/A", "/definitions/A/minimum", "/definitions/A/type"};
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      SCOPED_TRACE(annotated.lines[i].text);
      if (i == 0 || i == 2) continue;  // "{" and "definitions" lines: no entry
      // Compares addresses, not values. Each line must point at the very entry map->get returns,
      // whether that entry is shared through the chain or the map's own.
      EXPECT_EQ(annotated.lines[i].entry, map->get(pointers[i]));
    }
  }
}

// Components whose entries no traffic changed are written once per page and their block
// reused; a page must read the same as one written schema by schema, whatever came before.
TEST(SchemaViews, FoldedComponentsReadAsWrittenOneByOne) {
  struct Case {
    std::string_view name;
    std::string_view schema;
  };
  const Case cases[] = {
      {"referenced component",
       R"({"$ref":"#/definitions/A","definitions":{"A":{"minimum":1,"type":"integer"},)"
       R"("B":{"type":"string"}}})"},
      {"plain view of a property",
       R"({"$ref":"#/definitions/A/properties/x","definitions":{"A":{"minimum":1,)"
       R"("type":"integer","properties":{"x":{"type":"string"}}},"B":{"type":"string"}}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value schema = parse(c.schema);
    // Target is the definitions/A object that the inventory describes. The chain and inventory are
    // rebuilt for every case.
    const json::Value& target = *schema.find("definitions")->find("A");
    auto inventory = std::make_shared<ComponentInventory>();
    inventory->map.insert_or_replace("", entry(Kind::SchemaRoot));
    inventory->map.insert_or_replace("/minimum", entry(Kind::Keyword));
    inventory->map.insert_or_replace("/type", entry(Kind::Keyword));
    inventory->target = target;
    // One state per inventory entry, with kinds in the same order as the entries inserted above.
    inventory->segment_states = {{Kind::SchemaRoot, 0}, {Kind::Keyword, 0}, {Kind::Keyword, 0}};
    auto chain = std::make_shared<SegmentChain>();
    chain->append(inventory, "/definitions/A");
    chain->index();
    // none leaves the shared entries as they are. touched sets valid to 4 on the shared minimum
    // entry through update_at. shadowed adds an own entry over the shared type.
    enum class Traffic { none, touched, shadowed };
    const auto item = [&](Traffic traffic) {
      Parameter p;
      p.location = ParameterLocation::query;
      p.name = "q";
      p.schema = schema;
      p.keywords.insert_or_replace("/$ref", entry(Kind::Keyword, 1, 0));
      if (traffic == Traffic::shadowed) {
        p.keywords.insert_or_replace("/definitions/A/type", entry(Kind::Keyword, 5, 6));
      }
      p.keywords.attach_chain(chain);
      if (traffic == Traffic::touched) {
        // find resolves a location that exists only through the chain. update_at then changes the
        // entry for this map, which the hit cell with count 4 checked below depends on.
        p.keywords.update_at(*p.keywords.find("/definitions/A/minimum"),
                             [](KeywordEntry& e) { e.valid = 4; });
      }
      return p;
    };
    // One page-wide lookup record is reused across all six renders. Resetting next_id and
    // first_view_done each round makes the shared and fresh renders start from the same ids, so
    // only reuse can make them differ.
    SharedLookups page;
    SchemaViewState shared;
    shared.page_lookups = &page;
    // Mixes unchanged, changed and shadowed traffic in an order where each kind follows the
    // others, so a stale block left by an earlier render would show up as a difference.
    const Traffic order[] = {Traffic::none,     Traffic::touched, Traffic::none,
                             Traffic::shadowed, Traffic::touched, Traffic::none};
    for (std::size_t i = 0; i < std::size(order); ++i) {
      SCOPED_TRACE(i);
      const Parameter p = item(order[i]);
      const Parameter* items[] = {&p};
      shared.next_id = 0;
      shared.first_view_done = false;
      std::string reused;
      render_called_schema_view(shared, reused, "Query Parameters", items);
      SchemaViewState fresh;
      std::string alone;
      render_called_schema_view(fresh, alone, "Query Parameters", items);
      // The reused render must match a render from a fresh state byte for byte, whatever rendered
      // before it.
      EXPECT_EQ(reused, alone);
      // A hit cell showing 4 appears only when the shared minimum entry was touched. This proves
      // touched renders are written out rather than copied from the folded block.
      EXPECT_EQ(alone.find("<span class=\"cell v hit\">4</span>") != std::string::npos,
                order[i] == Traffic::touched);
    }
    // Once seen, an unchanged component is left out of the lines; a changed one never is.
    const auto skipped = [&](Traffic traffic) {
      const Parameter p = item(traffic);
      // The final true argument asks for folding. Folds marked skipped are components whose lines
      // were left out because the page already holds an unchanged copy.
      const AnnotatedSchema annotated = serialize_annotated(schema, p.keywords, &page, true);
      return std::ranges::any_of(annotated.folds, &AnnotatedSchema::Fold::skipped);
    };
    // The loop has already written the unchanged component on this page, so an untouched parameter
    // folds it away. Changed or shadowed ones never do.
    EXPECT_TRUE(skipped(Traffic::none));
    EXPECT_FALSE(skipped(Traffic::touched));
    EXPECT_FALSE(skipped(Traffic::shadowed));
  }
}

// Renders one schema as a plain table with hand-written entries. The trailing 7 shows up as the
// "acc7" prefix of reference anchors in the output.
std::string table_of(std::string_view schema_text,
                     std::vector<std::pair<std::string_view, KeywordEntry>> entries = {}) {
  const json::Value schema = parse(schema_text);
  KeywordMap map;
  for (const auto& [location, e] : entries) map.insert_or_replace(std::string(location), e);
  std::string out;
  // Feeds render_schema_lines straight into render_referenced_components, so each test sees the
  // final HTML for one schema.
  render_referenced_components(out, render_schema_lines(serialize_annotated(schema, map), schema),
                               false, 7);
  return out;
}

// Row class follows from the entry. A Positive entry with valid hits is l-f and with none is l-n,
// and its invalid column is n/a. A Normal entry with 1 valid and 0 invalid is l-p, with an invalid
// miss. Unsupported is l-na, with n/a in both cells.
TEST(SchemaViews, CellStatesAndRowClasses) {
  struct Case {
    std::string_view name;
    KeywordEntry entry;
    std::string_view row;
  };
  const Case cases[] = {
      {"PositiveHit", entry(Kind::Keyword, 2, 0, Satisfiability::Positive),
       "<div class=\"sv-row l-f\"><span class=\"ln\">2</span><span class=\"cell v hit\">2</span>"
       "<span class=\"cell i na\">n/a</span>"},
      {"PositiveMiss", entry(Kind::Keyword, 0, 0, Satisfiability::Positive),
       "<div class=\"sv-row l-n\"><span class=\"ln\">2</span><span class=\"cell v miss\">0</span>"
       "<span class=\"cell i na\">n/a</span>"},
      {"NormalHalf", entry(Kind::Keyword, 1, 0),
       "<div class=\"sv-row l-p\"><span class=\"ln\">2</span><span class=\"cell v hit\">1</span>"
       "<span class=\"cell i miss\">0</span>"},
      {"Unsupported", entry(Kind::Unsupported),
       "<div class=\"sv-row l-na\"><span class=\"ln\">2</span><span class=\"cell v "
       "na\">n/a</span><span class=\"cell i na\">n/a</span>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = table_of(R"({"type":"string"})", {{"/type", c.entry}});
    // out is printed on failure so the whole table can be read when a row does not match.
    EXPECT_NE(out.find(c.row), std::string::npos) << out;
    EXPECT_NE(out.find("<div class=\"sv-row\"><span class=\"ln\">1</span><span class=\"cell v "
                       "empty\"></span><span class=\"cell i empty\"></span><span "
                       "class=\"cl\">{</span></div>"),
              std::string::npos);
  }
}

// A plain schema has no components, so the $ref value becomes a link whose anchor uses the last
// pointer segment "Pet" under the acc7 prefix. Rows are numbered from 1 and every cell stays empty
// without entries.
TEST(SchemaViews, PlainSchemaLinksItsReference) {
  EXPECT_EQ(table_of(R"({"items":{"$ref":"#/x/Pet"}})"),
            "\n    <div class=\"sv\"><div class=\"sc\">"
            "<div class=\"sv-row\"><span class=\"ln\">1</span><span class=\"cell v "
            "empty\"></span><span class=\"cell i empty\"></span><span "
            "class=\"cl\">{</span></div>"
            "<div class=\"sv-row\"><span class=\"ln\">2</span><span class=\"cell v "
            "empty\"></span><span class=\"cell i empty\"></span><span class=\"cl\">  "
            "\"items\": {</span></div>"
            "<div class=\"sv-row\"><span class=\"ln\">3</span><span class=\"cell v "
            "empty\"></span><span class=\"cell i empty\"></span><span class=\"cl\">    "
            "\"$ref\": \"<a class=\"ref-link\" href=\"#acc7-ref-Pet\">#/x/Pet</a>\"</span></div>"
            "<div class=\"sv-row\"><span class=\"ln\">4</span><span class=\"cell v "
            "empty\"></span><span class=\"cell i empty\"></span><span class=\"cl\">  "
            "}</span></div>"
            "<div class=\"sv-row\"><span class=\"ln\">5</span><span class=\"cell v "
            "empty\"></span><span class=\"cell i empty\"></span><span "
            "class=\"cl\">}</span></div></div></div>");
}

TEST(SchemaViews, ShapesFromTheContainer) {
  const json::Value single = parse(
      R"({"$ref":"#/definitions/Pet","definitions":{"Pet":{"type":"object","required":["id"]}}})");
  KeywordMap map;
  map.insert_or_replace("/definitions/Pet/type", entry(Kind::Keyword, 1, 1));
  SchemaView view = render_schema_lines(serialize_annotated(single, map), single);
  // A root $ref to an existing definition yields the SingleRef shape. Its lines are the
  // component's own, with required expanded and keys sorted, and no $ref or definitions lines.
  const auto* ref = std::get_if<SchemaView::SingleRef>(&view.shape);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->name, "Pet");
  EXPECT_EQ(lines_of(ref->lines), (std::vector<Line>{{"{", false},
                                                     {"  \"required\": [", false},
                                                     {"    \"id\"", false},
                                                     {"  ],", false},
                                                     {"  \"type\": \"object\"", true},
                                                     {"}", false}}));

  // A $ref to a definition that does not exist falls back to the Plain shape.
  const json::Value missing = parse(R"({"$ref":"#/definitions/Cat","definitions":{"Pet":{}}})");
  EXPECT_TRUE(std::holds_alternative<SchemaView::Plain>(
      render_schema_lines(serialize_annotated(missing, {}), missing).shape));

  // A property that shares a component's name is no component, and the container's lines
  // leave the main table.
  const json::Value with =
      parse(R"({"allOf":[{"properties":{"Pet":{"type":"string"}}}],)"
            R"("components":{"schemas":{"Pet":{"minimum":1},"Tag":{"type":"string"}}}})");
  // Pet's minimum has 1 valid and 1 invalid, so Pet counts 1 covered. Tag's type has only a valid
  // hit, so Tag counts 0 covered of 1 total.
  KeywordMap counted;
  counted.insert_or_replace("/components/schemas/Pet/minimum", entry(Kind::Keyword, 1, 1));
  counted.insert_or_replace("/components/schemas/Tag/type", entry(Kind::Keyword, 1, 0));
  view = render_schema_lines(serialize_annotated(with, counted), with);
  const auto* components = std::get_if<SchemaView::WithComponents>(&view.shape);
  ASSERT_NE(components, nullptr);
  ASSERT_EQ(components->components.size(), 2u);
  EXPECT_EQ(components->components[0].name, "Pet");
  EXPECT_EQ(lines_of(components->components[0].lines),
            (std::vector<Line>{{"{", false}, {"  \"minimum\": 1", true}, {"}", false}}));
  EXPECT_EQ(components->components[0].covered, 1u);
  EXPECT_EQ(components->components[1].covered, 0u);
  EXPECT_EQ(components->components[1].total, 1u);
  // The components block is cut out of the main lines, so no main line mentions it.
  for (const AnnotatedLine& line : components->main) {
    EXPECT_EQ(line.text.find("components"), std::string::npos) << line.text;
  }
  // The 11 main lines are "{", "allOf": [, "{", "properties": {, "Pet": {, "type", then five
  // closing lines. With components gone, "]" takes no comma.
  EXPECT_EQ(components->main.size(), 11u);

  std::string out;
  // The id prefix 3 becomes "acc3" in each component's id. The header counts 2 components, of
  // which 1 is covered.
  render_referenced_components(out, view, false, 3);
  EXPECT_NE(out.find("<span>Referenced Components (2)</span><span "
                     "class=\"ref-components-summary\">1 covered</span>"),
            std::string::npos);
  EXPECT_NE(out.find("<details class=\"ref-component\" id=\"acc3-ref-Tag\"><summary "
                     "class=\"ref-component-header\"><span class=\"ref-component-name\">Tag</span>"
                     "<span class=\"ref-component-stats\">0 of 1 keywords</span>"),
            std::string::npos);
}

// Views as the page keeps them: shared tables, components and lists once, counts only on
// hit cells, indentation as a number, and no "<" that could end the script element.
TEST(SchemaViews, LazyDataKeptOnce) {
  // Two views of one schema with a nested reference from Pet to Tag. The pattern holds a
  // "</script>" string, which the written data must not contain verbatim.
  const json::Value schema =
      parse(R"({"$ref":"#/components/schemas/Pet","components":{"schemas":{)"
            R"("Pet":{"properties":{"tag":{"$ref":"#/components/schemas/Tag"}}},)"
            R"("Tag":{"type":"string","pattern":"</script>"}}}})");
  KeywordMap map;
  map.insert_or_replace("/components/schemas/Tag/type", entry(Kind::Keyword, 2, 0));
  map.insert_or_replace("/components/schemas/Tag/pattern",
                        entry(Kind::Keyword, 0, 3, Satisfiability::Negative));
  LazySchemaViews views;
  // Adds views at ids 0 and 2 only, so id 1 must come out as null. The third argument is true only
  // for the first view.
  for (std::uint64_t id : {0, 2}) {
    views.add(id, render_schema_lines(serialize_annotated(schema, map), schema), id == 0);
  }
  std::string out;
  views.write(out);
  EXPECT_EQ(out,
            R"({"t":[["{",0,"\"properties\": {",32,"\"tag\": {",64,)"
            R"("\"$ref\": \"#/components/schemas/Tag\"",96,"}",64,"}",32,"}",0],)"
            R"(["{",0,"\"pattern\": \"\u003c/script>\",",36,3,"\"type\": \"string\"",41,2,"}",0]],)"
            R"("c":[["Tag",1,2,1]],"l":[[0]],"v":[[2,1,"Pet",0,0],null,[2,0,"Pet",0,0]]})");
}

// ---- operation block

Parameter parameter(ParameterLocation location, std::string name, std::string_view schema,
                    std::vector<std::pair<std::string_view, KeywordEntry>> entries) {
  // Builds a parameter with its schema parsed from text and its entries keyed by JSON pointer, as
  // table_of does for bare schemas.
  Parameter p;
  p.location = location;
  p.name = std::move(name);
  p.schema = parse(schema);
  for (const auto& [loc, e] : entries) p.keywords.insert_or_replace(std::string(loc), e);
  return p;
}

// Each call renders with a fresh PageCounters, so blocks do not affect one another. The result is
// copied out only when a pointer is passed.
std::string block(const Operation& operation, std::string_view key = "/users/{id}",
                  OperationBlockResult* result = nullptr) {
  PageCounters counters;
  std::string out;
  const OperationBlockResult r =
      render_operation_block(out, key, HttpMethod::GET, operation, counters);
  if (result != nullptr) *result = r;
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// full is how many of the three keywords get both a valid and an invalid hit, because the bool
// comparisons below convert to 0 or 1. With full of 1, the percentage is 1/3 written as a float,
// 33.333332, while the text shows 33.
TEST(OperationBlock, RowStates) {
  struct Case {
    std::string_view name;
    std::uint64_t hits;
    int full;  // of three keywords
    bool error;
    bool shadowed;
    std::string_view state;
    std::string_view pct;
    std::string_view text;
  };
  const Case cases[] = {
      // Called: never "uncovered", which the Operations card counts as not called.
      {"ErrorWithFullCoverage", 1, 3, true, false, "partial", "--pct: 0\"", ">100<"},
      {"ShadowedNeverCalled", 0, 0, false, true, "uncovered", "--pct: 0\"", ">0<"},
      {"NeverCalled", 0, 3, false, false, "uncovered", "--pct: 0\"", ">0<"},
      {"ErrorNeverCalled", 0, 3, true, false, "uncovered", "--pct: 0\"", ">0<"},
      {"OneOfThree", 1, 1, false, false, "partial", "--pct: 33.333332\"", ">33<"},
      {"NoneOfThree", 1, 0, false, false, "partial", "--pct: 0\"", ">0<"},
      {"AllThree", 1, 3, false, false, "covered", "--pct: 100\"", ">100<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operation op;
    op.hits = c.hits;
    // Any recorded error keeps a called operation at partial, even with all three keywords full.
    // The ErrorWithFullCoverage case then has a bar of 0 while its text reads 100.
    if (c.error) op.errors.insert("boom");
    // Shadowing does not change the state here: with no hits the row is uncovered either way.
    if (c.shadowed) op.shadowed_by = "/users/me";
    std::vector<std::pair<std::string_view, KeywordEntry>> entries = {
        {"/minimum", entry(Kind::Keyword, c.full > 0, c.full > 0)},
        {"/maximum", entry(Kind::Keyword, c.full > 1, c.full > 1)},
        {"/type", entry(Kind::Keyword, c.full > 2, c.full > 2)}};
    op.parameters.push_back(parameter(ParameterLocation::query, "n",
                                      R"({"type":"integer","minimum":0,"maximum":9})", entries));
    OperationBlockResult result;
    const std::string out = block(op, "/users/{id}", &result);
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(result.keywords_total, 3u);
    EXPECT_TRUE(contains(out, "data-covered=\"" + std::string(c.state) + "\"")) << out;
    EXPECT_TRUE(contains(out, c.pct)) << out;
    EXPECT_TRUE(contains(out, std::string("<span class=\"progress-text\"") + std::string(c.text)))
        << out;
  }
}

// Path variables in braces are wrapped in var spans. Errors come out sorted by bytes, so "a <x>"
// precedes "b". They are HTML-escaped, CRLF and LF each become <br>, and a trailing newline adds
// no empty break.
TEST(OperationBlock, PathDisplayAndErrorsInByteOrder) {
  Operation op;
  op.hits = 1;
  op.errors.insert("b\r\nsecond\n");
  op.errors.insert("a <x>");
  const std::string out = block(op, "/users/{id}/posts/{postId}");
  EXPECT_TRUE(contains(out,
                       ">/users/<span class=\"var\">{id}</span>/posts/<span "
                       "class=\"var\">{postId}</span></span>"));
  EXPECT_TRUE(contains(out, "<div class=\"op-errors\">a &lt;x&gt;<br>b<br>second</div>")) << out;
  // An unclosed brace in "/a{b" is shown as is, both in the title attribute and in the text.
  EXPECT_TRUE(contains(block(Operation{}, "/a{b"), "title=\"/a{b\">/a{b</span>"));
}

// Each untraced schema is listed with its reason in parentheses, escaped and separated by <br>.
// With none, the div is left out.
TEST(OperationBlock, NamesTheSchemasLeftOut) {
  Operation op;
  op.untraced_schemas.push_back({"query parameter q", "\"1\" is not of type \"number\""});
  op.untraced_schemas.push_back({"response 200 text/x<y>", "why"});
  EXPECT_TRUE(contains(block(op, "/a"),
                       "<div class=\"op-untraced\">Not traced: query parameter q (\"1\" is not "
                       "of type \"number\")<br>Not traced: response 200 text/x&lt;y&gt; "
                       "(why)</div>"))
      << block(op, "/a");
  EXPECT_FALSE(contains(block(Operation{}, "/a"), "op-untraced\">"));
}

// Declared 200 and 404 plus default make 3 documented responses, of which only 200 was received.
// An elapsed_sum of 0.1+0.2 over 2 hits averages 150 ms.
TEST(OperationBlock, ResponseRows) {
  Operation op;
  op.hits = 2;
  DeclaredResponse missed;
  missed.pattern = *parse_status_key("404");
  missed.description = "Not <found>";
  DeclaredResponse matched = missed;
  matched.pattern = *parse_status_key("200");
  matched.hits = 2;
  matched.elapsed_sum = 0.1f + 0.2f;
  op.responses.declared = {matched, missed};
  op.responses.has_default = true;
  // Status codes not declared are shown as undocumented, with a client or server class by status
  // range. 503 gets "Service Unavailable" as its title, while 418 gets an empty one.
  op.responses.unexpected = {{418, 0.0, 1, 0.0f}, {503, 0.0, 1, 0.0f}};
  const std::string out = block(op);
  EXPECT_TRUE(contains(out, "<b>1 of 3</b> documented received"));
  EXPECT_TRUE(contains(out,
                       "<div class=\"op-resp-row success \"><span class=\"code\">200</span>"
                       "<span class=\"desc\" title=\"Not &lt;found&gt;\">Not "
                       "&lt;found&gt;</span><span class=\"hits\">2</span><span "
                       "class=\"avg\">150<span class=\"unit\">ms</span></span></div>"));
  EXPECT_TRUE(contains(out, "<div class=\"op-resp-row client never\"><span class=\"code\">404"));
  EXPECT_TRUE(contains(out, "<span class=\"hits\">0</span><span class=\"avg\">never seen</span>"));
  EXPECT_TRUE(contains(out, "<div class=\"op-resp-row default \"><span class=\"code\">default"));
  EXPECT_TRUE(contains(out,
                       "<div class=\"op-resp-row undocumented client\"><span "
                       "class=\"code\">418</span><span class=\"desc\" title=\"\"></span>"));
  EXPECT_TRUE(contains(out,
                       "undocumented server\"><span class=\"code\">503</span><span "
                       "class=\"desc\" title=\"Service Unavailable\">"));

  // With no hits the documented count is marked bad and undocumented rows are hidden.
  op.hits = 0;
  const std::string never = block(op);
  EXPECT_TRUE(contains(never,
                       "Expected Responses</span><span class=\"op-section-meta "
                       "bad\"><b>0 of 3</b>"));
  EXPECT_FALSE(contains(never, "undocumented"));
}

// Five annotation entries have values: q's example, after's default, the body's nested example and
// default, and h's example. "/examples/gone" has no value in the schema, so it is skipped. Only
// q's entry has a valid hit, giving "1 / 5 used".
TEST(OperationBlock, ExamplesSortedByLabelThenParameterOrderAndAbsentOnesSkipped) {
  Operation op;
  op.hits = 1;
  op.parameters.push_back(parameter(ParameterLocation::query, "q",
                                    R"({"type":"string","example":"z"})",
                                    {{"/example", entry(Kind::AnnotationValue, 1)}}));
  op.parameters.push_back(parameter(ParameterLocation::query, "after", R"({"default":"b"})",
                                    {{"/default", entry(Kind::AnnotationValue)}}));
  Parameter body =
      parameter(ParameterLocation::body, "",
                R"({"properties":{"user":{"properties":{"name":{"example":{"a":1}}}}},
                                 "default":"d"})",
                {{"/properties/user/properties/name/example", entry(Kind::AnnotationValue)},
                 {"/default", entry(Kind::AnnotationValue)},
                 {"/examples/gone", entry(Kind::AnnotationValue)}});
  // The media type is shown in the body group's heading.
  body.fields = BodyParameterFields{.media_type = "application/json"};
  op.parameters.push_back(std::move(body));
  op.parameters.push_back(parameter(ParameterLocation::header, "h", R"({"example":1})",
                                    {{"/example", entry(Kind::AnnotationValue)}}));
  const std::string out = block(op);
  // Query parameters share one Query heading and keep their declaration order. Groups run Body,
  // Header, then Query.
  EXPECT_TRUE(contains(out, "<span class=\"op-section-meta\">1 / 5 used</span>")) << out;
  // One label, declaration order: q's "/example" before the later parameter's "/default".
  EXPECT_LT(out.find("title=\"q\""), out.find("title=\"after\""));
  EXPECT_EQ(out.find("<b>Query</b>"), out.rfind("<b>Query</b>"));
  const std::size_t body_head =
      out.find("<div class=\"op-examples-group-head\">Body: <b>application/json</b></div>");
  const std::size_t header_head = out.find("<div class=\"op-examples-group-head\"><b>Header</b>");
  const std::size_t query_head = out.find("<div class=\"op-examples-group-head\"><b>Query</b>");
  ASSERT_NE(body_head, std::string::npos);
  EXPECT_LT(body_head, header_head);
  EXPECT_LT(header_head, query_head);
  // "/default" sorts before "/properties/…" within the body.
  EXPECT_LT(out.find("title=\"example\""), out.find("title=\"user.name.example\""));
  // The value cell shows the example pretty-printed, while its title holds the compact,
  // attribute-escaped form. Nested locations are labelled with dots and a highlighted leaf.
  EXPECT_TRUE(contains(out, "<span class=\"value\" title=\"{&quot;a&quot;:1}\">{\n  \"a\": 1\n}"));
  EXPECT_TRUE(contains(out, "title=\"user.name.example\">user.<span class=\"leaf\">name</span>"));
}

// ---- page

TEST(HtmlPage, CoverageCells) {
  // Value truncates to one decimal: 2 of 3 shows 66.6 and 9999 of 10000 shows 99.9. 0 of n shows
  // "0" with the given empty caption, and 0 of 0 shows an em dash and "not declared". The caption
  // uses " / " for 9999 and 10000 and for 1234 and 56789, but keeps " of " for 1 and 10000.
  struct Case {
    std::uint64_t covered, total;
    std::string_view value, caption, state;
    double percent;
  };
  const Case cases[] = {
      {1, 3, "33.3", "1 of 3 called", "state-partial", 1.0 / 3.0 * 100.0},
      {2, 3, "66.6", "2 of 3 called", "state-partial", 66.66666666666666},
      {29, 100, "29.0", "29 of 100 called", "state-partial", 29.0 / 100.0 * 100.0},
      {9999, 10000, "99.9", "9999 / 10000 called", "state-partial", 99.99},
      {1, 10000, "0.0", "1 of 10000 called", "state-partial", 0.01},
      {0, 5, "0", "none", "state-uncovered", 0.0},
      {5, 5, "100", "5 of 5 called", "state-covered", 100.0},
      {0, 0, "\u2014", "not declared", "state-neutral", 0.0},
      {1234, 56789, "2.1", "1234 / 56789 called", "state-partial", 1234.0 / 56789.0 * 100.0},
      {999, 1000, "99.9", "999 of 1000 called", "state-partial", 99.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.covered) + " of " + std::to_string(c.total));
    const CoverageCell cell = coverage_cell_state(c.covered, c.total, "called", "none");
    EXPECT_EQ(cell.value(), c.value);
    EXPECT_EQ(cell.caption(), c.caption);
    EXPECT_EQ(cell.state_class(), c.state);
    // percent is compared exactly, so it must be the plain double quotient times 100.
    EXPECT_EQ(cell.percent, c.percent);
  }
}

// Numbers are written in full decimal form, never with an exponent: 1.5e-7 becomes 0.00000015.
TEST(HtmlPage, PlainNumbersWithoutExponent) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {100.0, "100"},
      {0.0, "0"},
      {2.0 / 3.0 * 100.0, "66.66666666666666"},
      {1e-5, "0.00001"},
      {1.5e-7, "0.00000015"},
      {1.25e20, "125000000000000000000"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_plain_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string single;
  // The float overload writes float digits, so 100/3 comes out as 33.333332 rather than the
  // double's longer digits.
  write_plain_number(single, 100.0f / 3.0f);
  EXPECT_EQ(single, "33.333332");
}

// The first non-blank tag gives the name, and its key is lowercased with runs of other characters
// turned into hyphens, as "Pet Store" gives pet-store. Non-ASCII letters are dropped, and a tag
// with nothing left keys to "other". Without tags the first path segment after api and version
// segments is used, lowercased with underscores kept. "/{id}" and "/" fall to "other".
TEST(HtmlPage, GroupKeys) {
  struct Case {
    std::vector<std::string> tags;
    std::string_view registry_key, key, name;
  };
  const Case cases[] = {
      {{"  ", "Pet Store"}, "/x", "pet-store", "Pet Store"},
      {{"pets"}, "/x", "pets", "pets"},
      {{"\u00DCn\u00EFcode Tag"}, "/x", "n-code-tag", "\u00DCn\u00EFcode Tag"},
      {{"!!!"}, "/x", "other", "!!!"},
      {{}, "/api/v1/users/{id}", "users", "users"},
      {{}, "/V2/Orders", "orders", "orders"},
      {{}, "/{id}", "other", "other"},
      {{}, "/", "other", "other"},
      {{}, "/api/v2/things", "things", "things"},
      {{}, "/User_Profiles", "user_profiles", "user_profiles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registry_key);
    Operation op;
    op.tags = c.tags;
    const GroupKey group = operation_group(op, c.registry_key);
    EXPECT_EQ(group.key, c.key);
    EXPECT_EQ(group.name, c.name);
  }
}

// A model with no paths still renders a complete page. The title is escaped but keeps its double
// quote as text, and the timestamp appears as an ISO attribute and as readable text.
TEST(HtmlPage, EmptyModelAndEscapedTitle) {
  CoverageModel model(0, std::nullopt, std::nullopt);
  const std::string page = render_html_report(model, {"A <b> & \"c\""}, {1740819907, 0});
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(contains(page, "<title>A &lt;b&gt; &amp; \"c\"</title>"));
  EXPECT_TRUE(contains(page, "data-iso=\"2025-03-01T09:05:07Z\""));
  EXPECT_TRUE(contains(page, "<span class=\"abs\">2025-03-01 09:05:07</span>"));
  std::size_t neutral = 0;
  constexpr std::string_view kNeutral = "mc magnitude state-neutral\" style=\"--pct: 0\"";
  for (std::size_t at = page.find(kNeutral); at != std::string::npos;
       at = page.find(kNeutral, at + 1)) {
    ++neutral;
  }
  // All five summary cells of an empty model are neutral with a zero bar.
  EXPECT_EQ(neutral, 5u);
  EXPECT_FALSE(contains(page, "data-filter=\"deprecated\""));
  EXPECT_TRUE(contains(page, "<div class=\"operation-list\">\n</div>"));
  // Without a title the default one is used.
  EXPECT_TRUE(contains(render_html_report(model, {}), "<title>Palomint Report</title>"));
  // The page must not pull a stylesheet from a remote http address.
  EXPECT_FALSE(contains(page, "http://") && contains(page, "<link rel=\"stylesheet\""));
}

// Tags "Pets" and "pets" share the key pets, so that group holds 2 operations and takes its name
// from the first tag seen. "!!" keys to other, which sorts last. "a" is the only deprecated
// operation and "zeta" the only called one.
TEST(HtmlPage, GroupsInKeyOrderWithOtherLast) {
  CoverageModel model(0, std::nullopt, std::nullopt);
  for (std::string_view tag : {"b", "!!", "a", "zeta", "Pets", "pets"}) {
    Operation& op =
        *register_path(model, "/" + std::string(tag) + "x").push_operation(HttpMethod::GET);
    op.tags = {std::string(tag)};
    op.deprecated = tag == "a";
    op.hits = tag == "zeta" ? 1 : 0;
  }
  const std::string page = render_html_report(model, {});
  const std::size_t a = page.find("id=\"group-a\"");
  const std::size_t b = page.find("id=\"group-b\"");
  const std::size_t pets = page.find("id=\"group-pets\"");
  const std::size_t zeta = page.find("id=\"group-zeta\"");
  const std::size_t other = page.find("id=\"group-other\"");
  EXPECT_LT(a, b);
  EXPECT_LT(b, pets);
  EXPECT_LT(pets, zeta);
  EXPECT_LT(zeta, other);
  EXPECT_TRUE(contains(page,
                       "<span class=\"group-name\">Pets</span><span "
                       "class=\"group-count\"><span class=\"ops\">2 operations</span>"));
  // Without keywords a group reads as its share of called rows, so never-called ones show 0.
  const auto group_pct = [&](std::size_t at) {
    // The offset 24 is the length of the group-pct opening tag, so the substring runs from its
    // text to the next "<".
    const std::size_t start = page.find("<span class=\"group-pct\">", at) + 24;
    return page.substr(start, page.find('<', start) - start);
  };
  // With no keywords, zeta's only row is called, giving 100.0%. Both pets rows were never called,
  // giving 0.0%.
  EXPECT_EQ(group_pct(zeta), "100.0%");
  EXPECT_EQ(group_pct(pets), "0.0%");
  // The state chips count the rows shown at first: the deprecated one only in its own chip.
  EXPECT_TRUE(contains(page, "Covered<span class=\"ct\">1</span>"));
  // Four non-deprecated rows are uncovered: b, !!, Pets and pets. The deprecated "a" counts only
  // under Deprecated.
  EXPECT_TRUE(contains(page, "Uncovered<span class=\"ct\">4</span>"));
  EXPECT_TRUE(contains(page,
                       "aria-pressed=\"false\"><span class=\"dot\"></span>Deprecated<span "
                       "class=\"ct\">1</span>"));
}

}  // namespace
}  // namespace palomint::openapi
