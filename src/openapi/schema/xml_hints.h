// What an XML body needs to be read as the JSON its schema describes: for each place of the
// schema (the root, a property, the items of an array) the "xml" object's name and flags and
// the JSON types the schema expects there, and which property an element or attribute name
// stands for.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/hash_tables.h"
#include "json/value.h"
#include "jsonschema/types.h"

namespace palomint::openapi {

struct XmlHint {
  std::optional<std::string> name;
  bool attribute = false;
  bool wrapped = false;
  jsonschema::JsonTypeSet json_types;
};

// Array, perhaps with null: a place that holds nothing but a list, whose elements are items.
inline bool is_array_only(jsonschema::JsonTypeSet types) {
  using jsonschema::JsonType;
  return types.contains(JsonType::Array) &&
         (types.bits() & ~(JsonType(JsonType::Array).bits() | JsonType(JsonType::Null).bits())) ==
             0;
}

// The places of one or more body schemas, one per schema value reached (references followed),
// so a definition met along many paths is one place and recursion is a cycle, not an
// unbounded tree. Schemas of one model share it: their references resolve to the document's
// own values, which the graph keeps alive so that their addresses stay unique.
class XmlHintGraph {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // What a property or attribute name stands for: the place and the property's own name.
  struct Found {
    std::uint32_t place = kNone;
    std::string_view property;
  };

  // Adds the places reachable from `schema`, whose local references resolve inside it, and
  // returns its own place (kNone when it describes nothing).
  std::uint32_t add(const json::Value& schema);

  // The hint of a place; null for kNone.
  const XmlHint* hint(std::uint32_t place) const {
    return place == kNone ? nullptr : &places_[place].hint;
  }
  // The place of the array items of a place.
  std::uint32_t items(std::uint32_t place) const {
    return place == kNone ? kNone : places_[place].items;
  }
  // The property an element of this local name stands for: the one the schema names so in
  // XML, else the property of that name.
  std::optional<Found> element(std::uint32_t place, std::string_view local) const;
  // The attribute property written with this local name, else the one of that name.
  std::optional<Found> attribute(std::uint32_t place, std::string_view local) const;
  // The property of that exact name.
  std::optional<Found> property(std::uint32_t place, std::string_view name) const;

  std::size_t size() const noexcept { return places_.size(); }

 private:
  struct Child {
    std::string_view property;  // inside the schema values the graph keeps
    std::uint32_t place = kNone;
  };
  struct Named {
    std::string_view name;
    std::uint32_t child = 0;  // index into children_
  };
  struct Place {
    json::Value schema;
    XmlHint hint;
    std::uint32_t items = kNone;
    std::uint32_t children_begin = 0, children_end = 0;  // by property name
    std::uint32_t elements_begin = 0, elements_end = 0;  // by element name
    std::uint32_t attributes_begin = 0, attributes_end = 0;
  };
  class Builder;
  friend class Builder;

  static std::optional<Found> lookup(std::span<const Named> names, std::string_view name,
                                     std::span<const Child> children);

  std::vector<Place> places_;
  std::vector<Child> children_;
  std::vector<Named> names_;  // element and attribute indexes, each sorted by name
  // Schema values by address, references resolved: their place, or kNone.
  FlatHashMap<const void*, std::uint32_t> known_;
  std::vector<json::Value> kept_;  // reference holders known_ has, beside the places
};

// The hints of one body schema: a place in a graph, possibly shared with the model's other
// bodies. Default-constructed, it knows nothing, and every body reads with default rules.
class XmlHints {
 public:
  XmlHints() = default;
  XmlHints(std::shared_ptr<const XmlHintGraph> graph, std::uint32_t root)
      : graph_(std::move(graph)), root_(root) {}

  const XmlHintGraph* graph() const noexcept { return graph_.get(); }
  std::uint32_t root() const noexcept { return root_; }
  // The hint under a hint path: property names and "[]" for array items, joined by "/", ""
  // for the root; null where the schema says nothing.
  const XmlHint* find(std::string_view path) const;

 private:
  std::shared_ptr<const XmlHintGraph> graph_;
  std::uint32_t root_ = XmlHintGraph::kNone;
};

// The hints of a body schema, built now. With a graph, places already there are shared.
XmlHints collect_xml_hints(const json::Value& schema,
                           const std::shared_ptr<XmlHintGraph>& graph = nullptr);

}  // namespace palomint::openapi
