// What an XML body needs to be read as the JSON its schema describes: per hint path (the
// element names leading to a place, "[]" for the items of an array, "" for the root), the
// "xml" object's name and flags and the JSON types the schema expects there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/types.h"

namespace palomint::openapi {

struct XmlHint {
  std::optional<std::string> name;
  bool attribute = false;
  bool wrapped = false;
  jsonschema::JsonTypeSet json_types;
};

// The walk visits at most this many places of a schema. References that meet again along
// many paths (diamonds) multiply the places; past the cap the hints are incomplete and XML
// bodies of that schema are not traced.
inline constexpr std::size_t kMaxXmlHintPlaces = 100000;
// Nor does it nest deeper than this (references chained through many definitions).
inline constexpr std::size_t kMaxXmlHintDepth = 1000;

// The hints of one schema by hint path.
class XmlHintTable {
 public:
  const XmlHint* get(std::string_view path) const {
    auto found = entries_.find(path);
    return found == entries_.end() ? nullptr : &found->second;
  }
  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }
  // True when the schema had more places than the cap.
  bool incomplete() const noexcept { return incomplete_; }
  // Every entry, in no particular order.
  const json::TextMap<XmlHint>& entries() const noexcept { return entries_; }

 private:
  friend class XmlHintWalk;
  json::TextMap<XmlHint> entries_;
  bool incomplete_ = false;
};

// The hints of a body schema; local "$ref" pointers resolve against the schema itself.
XmlHintTable build_xml_hint_table(const json::Value& schema);

// What a body keeps for reading XML: its schema, as it was before the validator build removed
// the "xml" members. The table is built only while an XML body is read, so bodies that are
// never XML cost nothing, and the table's size (bounded by the cap) never outlives the read.
class XmlHints {
 public:
  XmlHints() = default;
  explicit XmlHints(json::Value schema) : schema_(std::move(schema)) {}
  const json::Value& schema() const noexcept { return schema_; }
  XmlHintTable table() const { return build_xml_hint_table(schema_); }

 private:
  json::Value schema_;
};

XmlHints collect_xml_hints(const json::Value& schema);

}  // namespace palomint::openapi
