// The annotated schema of one parameter or body in the HTML report: the schema printed as
// indented JSON with each line's keyword counters, laid out as a table, with referenced
// components in blocks of their own. Also the page's one HTML escaper.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/hash_tables.h"
#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {

// Element text: "&", "<", ">" and U+00A0 escaped; quotation marks kept.
void escape_html_text(std::string& out, std::string_view text);
// Attribute value between double quotes: quotation mark, "&", "<" and ">" escaped.
void escape_html_attr(std::string& out, std::string_view text);

struct AnnotatedLine {
  std::string_view text;      // indentation included, no line feed
  const KeywordEntry* entry;  // the map's entry at the line's location, or null
};

// The lines of a component whose entries no traffic changed, as its block shows them: the
// same for every schema that reaches it, so they are taken once.
struct FoldedComponent {
  std::string base;  // the component's location in the schemas that reach it
  std::string text;  // what the lines view
  std::vector<AnnotatedLine> lines;
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
};

// What the lookups inside a shared component found, in walk order, for each component value
// and the entries shared with it: every schema reaching the same component walks the same
// lines, so the page looks them up once, and once its block is known takes that instead.
class SharedLookups {
 public:
  struct Walk {
    json::Value value;
    std::vector<std::int32_t> found;  // slot in the component's entries, or -1
    std::unique_ptr<const FoldedComponent> folded;
  };
  Walk* walk(const KeywordMap* entries, const json::Value& value, bool& recorded);

 private:
  FlatHashMap<const KeywordMap*, std::vector<std::unique_ptr<Walk>>> walks_;
};

// The kept lines of one schema; their texts view `text` (or constant bracket texts).
struct AnnotatedSchema {
  // A component block that starts at a line: `skipped` when its inner lines are left out
  // because the walk's folded block stands for them, else one whose block the walk may keep.
  struct Fold {
    std::size_t line;
    SharedLookups::Walk* walk;
    bool skipped;
    std::string base;
  };
  std::unique_ptr<std::string> text;
  std::vector<AnnotatedLine> lines;
  std::vector<Fold> folds;  // by line
};

// The schema as indented JSON, one line per kept line; documentation, vendor extensions and
// example values are left out. With `fold`, components already folded in `lookups` are
// written as their opening and closing lines only.
AnnotatedSchema serialize_annotated(const json::Value& schema, const KeywordMap& map,
                                    SharedLookups* lookups = nullptr, bool fold = false);

struct ComponentView {
  std::string name;
  std::vector<AnnotatedLine> lines;
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  const FoldedComponent* folded = nullptr;  // where set, holds the lines instead

  std::span<const AnnotatedLine> all_lines() const {
    return folded != nullptr ? std::span<const AnnotatedLine>(folded->lines)
                             : std::span<const AnnotatedLine>(lines);
  }
};

struct SchemaView {
  struct Plain {
    std::vector<AnnotatedLine> lines;
  };
  struct SingleRef {
    std::string name;
    std::vector<AnnotatedLine> lines;
  };
  struct MultiRef {
    ComponentView referenced;
    std::vector<ComponentView> others;
  };
  struct WithComponents {
    std::vector<AnnotatedLine> main;
    std::vector<ComponentView> components;
  };
  std::variant<Plain, SingleRef, MultiRef, WithComponents> shape;
  std::unique_ptr<std::string> text;  // what the lines view
};

SchemaView render_schema_lines(AnnotatedSchema lines, const json::Value& schema);
void render_referenced_components(std::string& out, const SchemaView& view, bool header,
                                  std::uint64_t id);
void render_line_table(std::string& out, std::span<const AnnotatedLine> lines, bool header,
                       std::uint64_t id);

// The page-wide schema-view numbering and whether the current operation has shown a view.
// The schema views of a page, kept as data for the page's script, which renders a view when
// its operation is opened and a component list when it is opened: tables, components and
// component lists that several views show alike are kept once.
class LazySchemaViews {
 public:
  void add(std::uint64_t id, const SchemaView& view, bool header);
  // One JSON text: {"t": tables, "c": components, "l": component lists, "v": views by id},
  // with "<" written as an escape so that it may stand inside a script element.
  void write(std::string& out) const;

 private:
  std::uint32_t intern(std::vector<std::string_view>& items,
                       FlatHashMap<std::string_view, std::uint32_t>& index,
                       const std::string& text);
  std::uint32_t table(std::span<const AnnotatedLine> lines);
  std::uint32_t table(const ComponentView& component);
  std::uint32_t components(const std::vector<ComponentView>& components);

  std::vector<std::unique_ptr<std::string>> held_;
  std::vector<std::string_view> tables_, components_, lists_;
  FlatHashMap<std::string_view, std::uint32_t> table_index_, component_index_, list_index_;
  std::vector<std::string> views_;  // by id; empty where no view has the id
  FlatHashMap<const FoldedComponent*, std::uint32_t> folded_tables_;
  std::string table_text_, component_text_, list_text_;
};

struct SchemaViewState {
  std::uint64_t next_id = 0;
  bool first_view_done = false;
  SharedLookups lookups;
  // Where the views go as data instead of markup; null writes them as markup.
  LazySchemaViews* lazy = nullptr;
  // The page's lookups, shared by all its operations; null uses `lookups`.
  SharedLookups* page_lookups = nullptr;
};

// One parameter group of an operation (e.g. "Query Parameters"); nothing for an empty group.
void render_schema_view(SchemaViewState& state, std::string& out, std::string_view title,
                        std::span<const Parameter* const> items);
void render_called_schema_view(SchemaViewState& state, std::string& out, std::string_view title,
                               std::span<const Parameter* const> items);

}  // namespace palomint::openapi
