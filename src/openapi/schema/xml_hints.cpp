/*
 * Builds a graph of places, one per distinct schema object reached through "properties", "items"
 * and the three compositions. Each place holds its schema's XML name, its attribute and wrapped
 * flags, and its JSON types. A Builder enters places from a worklist, following local references
 * so that every reference holder shares its target's place. It then fills in types from
 * compositions and then indexes element and attribute names; that order matters, because indexing
 * reads the merged types. Places are keyed by the address of an object's member storage, and one
 * graph can be shared across schemas, so later additions reuse earlier places.
 */
#include "openapi/schema/xml_hints.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <array>

#include "http/cancel.h"
#include "openapi/schema/hydration.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

namespace {

// Pure reference chains longer than this describe nothing.
constexpr std::size_t kMaxReferenceChain = 4096;
// Composition nested deeper than this (through references) adds no types.
constexpr std::size_t kMaxMergeDepth = 1000;

// place_of never asks this of an empty object. The reference holders it keys are kept in kept_, so
// the address stays theirs.
const void* identity(const json::Value& schema) {
  return schema.members().data();
}

// Names come from a string "type" or from the strings of a "type" array, and non-string elements
// are skipped. A schema with no "type" gets the empty set, which merged_types takes as a cue to
// read the compositions.
JsonTypeSet declared_types(const json::Value& schema) {
  JsonTypeSet types;
  const json::Value* type = schema.find("type");
  if (type == nullptr) return types;
  if (type->is_string()) {
    types.insert(JsonType::from_name(type->as_string()));
  } else {
    for (const json::Value& item : type->items()) {
      if (item.is_string()) types.insert(JsonType::from_name(item.as_string()));
    }
  }
  return types;
}

const json::Value* xml_member(const json::Value& schema, std::string_view name) {
  const json::Value* xml = schema.find("xml");
  return xml != nullptr && xml->is_object() ? xml->find(name) : nullptr;
}

// The "xml" name as a view into the schema, which outlives every copy of the hint.
std::optional<std::string_view> xml_name(const json::Value& schema) {
  const json::Value* name = xml_member(schema, "name");
  if (name == nullptr || !name->is_string()) return std::nullopt;
  return name->as_string();
}

// The "xml" flags are taken only when they are booleans; otherwise the hint keeps its defaults.
XmlHint own_hint(const json::Value& schema) {
  XmlHint hint;
  hint.json_types = declared_types(schema);
  if (std::optional<std::string_view> name = xml_name(schema)) hint.name = std::string(*name);
  if (const json::Value* flag = xml_member(schema, "attribute"); flag && flag->is_bool()) {
    hint.attribute = flag->as_bool();
  }
  if (const json::Value* flag = xml_member(schema, "wrapped"); flag && flag->is_bool()) {
    hint.wrapped = flag->as_bool();
  }
  return hint;
}

constexpr std::array<std::string_view, 3> kCompositions = {"allOf", "anyOf", "oneOf"};

}  // namespace

class XmlHintGraph::Builder {
 public:
  // first_new_ marks where this call's places begin in a graph that may already hold others, and
  // branches_ is indexed from it.
  Builder(XmlHintGraph& graph, const json::Value& root)
      : graph_(graph), root_(root), first_new_(static_cast<std::uint32_t>(graph.places_.size())) {}

  std::uint32_t add() {
    // Seeds the worklist. The result is the root's place, an earlier place if the root is already
    // known, or kNone for an empty, non-object or unresolved root.
    std::uint32_t top = place_of(root_);
    // Each place's members are entered once, from a worklist: chains of definitions nest
    // no deeper than one level on the stack.
    http::CancelPoll called_off;
    while (!pending_.empty()) {
      // The map of a load called off is dropped: places left unfilled stay empty.
      if (called_off()) break;
      std::uint32_t place = pending_.back();
      pending_.pop_back();
      fill(place);
    }
    const auto end = static_cast<std::uint32_t>(graph_.places_.size());
    // Types are merged for every new place before any names are indexed, because index_names asks
    // whether a child's merged types are array-only.
    for (std::uint32_t place = first_new_; place < end; ++place) merged_types(place, 0);
    for (std::uint32_t place = first_new_; place < end; ++place) index_names(place);
    return top;
  }

 private:
  struct Branches {
    std::array<std::vector<std::uint32_t>, kCompositions.size()> places;
    enum class State : std::uint8_t { Open, Merging, Done } state = State::Open;
  };

  // The place of a schema value, its references followed; kNone when it says nothing.
  std::uint32_t place_of(const json::Value& schema) {
    if (!schema.is_object() || schema.empty()) return kNone;
    if (auto known = graph_.known_.find(identity(schema)); known != graph_.known_.end()) {
      return known->second;
    }
    absl::InlinedVector<const json::Value*, 4> chain;  // reference holders passed on the way
    const json::Value* target = &schema;
    std::uint32_t place = kNone;
    bool resolved = true;
    // Each holder is pushed before its target is checked. A chain that returns to any holder, as A
    // to B to A, therefore stops as unresolved instead of looping.
    while (true) {
      const json::Value* ref = target->find("$ref");
      if (ref == nullptr || !ref->is_string()) break;
      chain.push_back(target);
      const json::Value* next = follow(ref->as_string());
      if (next == nullptr || !next->is_object() || next->empty() ||
          chain.size() > kMaxReferenceChain ||
          std::any_of(chain.begin(), chain.end(),
                      [&](const json::Value* holder) { return holder->same_node(*next); })) {
        // An unresolved chain maps every holder to kNone. That kNone is remembered like any place,
        // so later lookups of those holders answer at once.
        resolved = false;
        break;
      }
      // A target already placed, in this call or by an earlier schema in the same graph, is shared
      // rather than entered again.
      if (auto known = graph_.known_.find(identity(*next)); known != graph_.known_.end()) {
        place = known->second;
        target = nullptr;
        break;
      }
      target = next;
    }
    // Example: if A holds "$ref": "#/defs/B" and B is a plain object, B gets a new place and A is
    // mapped to it too. With no "$ref" the chain stays empty and the schema itself gets the place.
    if (resolved && target != nullptr) place = new_place(*target);
    for (const json::Value* holder : chain) {
      // Kept alive, so that no other value takes its address while the graph knows it.
      if (graph_.known_.emplace(identity(*holder), place).second) graph_.kept_.push_back(*holder);
    }
    return place;
  }

  const json::Value* follow(std::string_view ref) const {
    // Only fragments into the same root are followed; any other reference designates nothing.
    if (!ref.starts_with('#')) return nullptr;
    // Decoded as every other reference walk decodes it, so escaped references agree.
    auto pointer = fragment_pointer(ref);
    if (!pointer) return nullptr;
    return referencing::pointer_lookup(root_, *pointer);
  }

  std::uint32_t new_place(const json::Value& schema) {
    // Places and branches_ grow together here, so branches_[place - first_new_] always belongs to
    // place.
    const auto place = static_cast<std::uint32_t>(graph_.places_.size());
    graph_.places_.push_back(Place{.schema = schema, .hint = own_hint(schema)});
    graph_.known_.emplace(identity(schema), place);
    branches_.emplace_back();
    pending_.push_back(place);
    return place;
  }

  void fill(std::uint32_t place) {
    const json::Value schema = graph_.places_[place].schema;  // places_ may grow below
    const auto begin = static_cast<std::uint32_t>(graph_.children_.size());
    if (const json::Value* properties = schema.find("properties")) {
      for (const json::Member& member : properties->members()) {
        std::uint32_t child = place_of(member.value);
        graph_.children_.push_back(Child{member.name(), child});
      }
    }
    const auto end = static_cast<std::uint32_t>(graph_.children_.size());
    // Sorted by property name so that property() can binary-search the range.
    std::sort(graph_.children_.begin() + begin, graph_.children_.begin() + end,
              [](const Child& a, const Child& b) { return a.property < b.property; });
    std::uint32_t items = kNone;
    // Only an object "items" gets a place; place_of answers kNone for an array value.
    if (const json::Value* value = schema.find("items")) items = place_of(*value);
    for (std::size_t k = 0; k < kCompositions.size(); ++k) {
      const json::Value* value = schema.find(kCompositions[k]);
      if (value == nullptr || !value->is_array()) continue;
      std::vector<std::uint32_t> branch_places;
      for (const json::Value& branch : value->items()) branch_places.push_back(place_of(branch));
      // Looked up after the branches: entering them may add places.
      branches_[place - first_new_].places[k] = std::move(branch_places);
    }
    // Taken only now, because place_of above may reallocate places_ and leave an earlier reference
    // dangling.
    Place& filled = graph_.places_[place];
    filled.children_begin = begin;
    filled.children_end = end;
    filled.items = items;
  }

  // A place's own types win; else the first composition whose branches name some.
  JsonTypeSet merged_types(std::uint32_t place, std::size_t depth) {
    if (place == kNone) return {};
    JsonTypeSet own = graph_.places_[place].hint.json_types;
    // Places from an earlier add were merged then and are returned unchanged.
    if (place < first_new_) return own;
    Branches& branches = branches_[place - first_new_];
    // A place still Merging is being reached again through a cycle, and for now it contributes its
    // own empty types.
    if (branches.state != Branches::State::Open) return own;  // done, or a cycle
    if (!own.empty() || depth >= kMaxMergeDepth) {
      branches.state = Branches::State::Done;
      return own;
    }
    branches.state = Branches::State::Merging;
    // Example: with no "type", an "allOf" of [{"type":"string"}] and an "anyOf" of
    // [{"type":"number"}] give string only. "allOf" comes first and its union is not empty.
    for (std::size_t k = 0; k < kCompositions.size() && own.empty(); ++k) {
      // Copied: merging a branch may reach this place's vector again through a cycle.
      const std::vector<std::uint32_t> places = branches_[place - first_new_].places[k];
      std::uint8_t bits = 0;
      for (std::uint32_t branch : places) bits |= merged_types(branch, depth + 1).bits();
      own = JsonTypeSet::from_bits(bits);
    }
    // Written back into the hint so that lookups and index_names see the merged set.
    graph_.places_[place].hint.json_types = own;
    branches_[place - first_new_].state = Branches::State::Done;
    return own;
  }

  // Element names: the "xml" name or the property's; for an unwrapped list also the name
  // its items take. Attribute names: those of properties marked as attributes.
  void index_names(std::uint32_t place) {
    Place& own = graph_.places_[place];
    const auto elements_begin = static_cast<std::uint32_t>(graph_.names_.size());
    for (std::uint32_t c = own.children_begin; c < own.children_end; ++c) {
      const Child& child = graph_.children_[c];
      // A child whose schema said nothing is found by its property name only.
      if (child.place == kNone) {
        graph_.names_.push_back(Named{child.property, c});
        continue;
      }
      const Place& target = graph_.places_[child.place];
      graph_.names_.push_back(Named{xml_name(target.schema).value_or(child.property), c});
      // An unwrapped array appears as repeated item elements, so the items' "xml" name also leads
      // to this property. For example, a property "pets" with items named "pet" is found by either
      // name.
      if (!target.hint.wrapped && is_array_only(target.hint.json_types) && target.items != kNone) {
        if (auto item = xml_name(graph_.places_[target.items].schema)) {
          graph_.names_.push_back(Named{*item, c});
        }
      }
    }
    const auto elements_end = static_cast<std::uint32_t>(graph_.names_.size());
    // Attribute properties were already listed as elements above; this second range lists them
    // again under the same names.
    for (std::uint32_t c = own.children_begin; c < own.children_end; ++c) {
      const Child& child = graph_.children_[c];
      if (child.place == kNone || !graph_.places_[child.place].hint.attribute) continue;
      graph_.names_.push_back(
          Named{xml_name(graph_.places_[child.place].schema).value_or(child.property), c});
    }
    const auto attributes_end = static_cast<std::uint32_t>(graph_.names_.size());
    auto by_name = [](const Named& a, const Named& b) { return a.name < b.name; };
    // Stable: of two properties written with one name, the first by property name wins.
    std::stable_sort(graph_.names_.begin() + elements_begin, graph_.names_.begin() + elements_end,
                     by_name);
    std::stable_sort(graph_.names_.begin() + elements_end, graph_.names_.begin() + attributes_end,
                     by_name);
    own.elements_begin = elements_begin;
    own.elements_end = elements_end;
    own.attributes_begin = elements_end;
    own.attributes_end = attributes_end;
  }

  XmlHintGraph& graph_;
  const json::Value& root_;
  const std::uint32_t first_new_;
  std::vector<std::uint32_t> pending_;
  std::vector<Branches> branches_;  // of the places added now, from first_new_ on
};

std::uint32_t XmlHintGraph::add(const json::Value& schema) {
  return Builder(*this, schema).add();
}

std::optional<XmlHintGraph::Found> XmlHintGraph::lookup(std::span<const Named> names,
                                                        std::string_view name,
                                                        std::span<const Child> children) {
  // Child indices in names are absolute positions in children_, so the whole vector is passed
  // rather than the place's range.
  auto found = std::lower_bound(names.begin(), names.end(), name,
                                [](const Named& a, std::string_view b) { return a.name < b; });
  // Among duplicate names lower_bound lands on the first one, which the stable sort left as the
  // smallest property name.
  if (found == names.end() || found->name != name) return std::nullopt;
  const Child& child = children[found->child];
  return Found{child.place, child.property};
}

std::optional<XmlHintGraph::Found> XmlHintGraph::property(std::uint32_t place,
                                                          std::string_view name) const {
  if (place == kNone) return std::nullopt;
  const Place& own = places_[place];
  auto begin = children_.begin() + own.children_begin;
  auto end = children_.begin() + own.children_end;
  auto found = std::lower_bound(begin, end, name,
                                [](const Child& a, std::string_view b) { return a.property < b; });
  if (found == end || found->property != name) return std::nullopt;
  return Found{found->place, found->property};
}

std::optional<XmlHintGraph::Found> XmlHintGraph::element(std::uint32_t place,
                                                         std::string_view local) const {
  if (place == kNone) return std::nullopt;
  const Place& own = places_[place];
  std::span<const Named> names(names_.data() + own.elements_begin,
                               own.elements_end - own.elements_begin);
  // Falls back to the property name itself, so a property "pet" renamed "animal" is found by
  // either name.
  if (auto found = lookup(names, local, children_)) return found;
  return property(place, local);
}

std::optional<XmlHintGraph::Found> XmlHintGraph::attribute(std::uint32_t place,
                                                           std::string_view local) const {
  if (place == kNone) return std::nullopt;
  const Place& own = places_[place];
  std::span<const Named> names(names_.data() + own.attributes_begin,
                               own.attributes_end - own.attributes_begin);
  if (auto found = lookup(names, local, children_)) return found;
  std::optional<Found> found = property(place, local);
  // The property-name fallback counts only for a child marked as an attribute.
  if (found && found->place != kNone && places_[found->place].hint.attribute) return found;
  return std::nullopt;
}

const XmlHint* XmlHints::find(std::string_view path) const {
  if (graph_ == nullptr) return nullptr;
  std::uint32_t place = root_;
  // Steps are split on "/". "[]" moves to the items place and any other step to the property of
  // that name, as in "pets/[]/name". An unknown step makes the place kNone and ends the walk; an
  // empty path gives the root's hint.
  while (!path.empty() && place != XmlHintGraph::kNone) {
    std::size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (step == "[]") {
      place = graph_->items(place);
    } else {
      auto found = graph_->property(place, step);
      place = found ? found->place : XmlHintGraph::kNone;
    }
  }
  return graph_->hint(place);
}

XmlHints collect_xml_hints(const json::Value& schema, const std::shared_ptr<XmlHintGraph>& graph) {
  // A graph passed in is extended and shared, so schema objects it already placed keep their
  // places; otherwise a new graph is made.
  std::shared_ptr<XmlHintGraph> into = graph ? graph : std::make_shared<XmlHintGraph>();
  std::uint32_t root = into->add(schema);
  return XmlHints(std::move(into), root);
}

}  // namespace palomint::openapi
