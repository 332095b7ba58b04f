#include "openapi/schema/hydration.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "http/cancel.h"
#include "json/hash_tables.h"
#include "json/internal_error.h"
#include "json/percent.h"
#include "json/utf8.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

// Reads a pointer that begins with "/" one unescaped segment at a time; a segment stays
// valid until the next one is read.
class PointerSegments {
 public:
  explicit PointerSegments(std::string_view pointer) : pointer_(pointer) {}
  std::optional<std::string_view> next() {
    if (start_ == std::string_view::npos) return std::nullopt;
    std::size_t slash = pointer_.find('/', start_);
    std::string_view raw = pointer_.substr(
        start_, slash == std::string_view::npos ? std::string_view::npos : slash - start_);
    start_ = slash == std::string_view::npos ? slash : slash + 1;
    return referencing::unescape_pointer_segment(raw, scratch_);
  }

 private:
  std::string_view pointer_;
  std::size_t start_ = 1;
  std::string scratch_;
};

// Digits only, no sign, no leading zero unless "0", within size_t.
std::optional<std::size_t> array_index(std::string_view token) noexcept {
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// Mirrors the document's container kind, so a later walk through it finds the right kind.
json::Value placeholder_for(const json::Value& document_value) {
  return document_value.is_array() ? json::Value::array({}) : json::Value::object({});
}

HydrateError target_not_found(std::string_view reference) {
  return HydrateError{HydrateError::Kind::TargetNotFound, std::string(reference), 0, std::nullopt};
}

// The copies of reference targets, placed at their own pointers. Containers on the way
// mirror the document's kinds; values are filled in once at the end, so placing thousands of
// targets never copies a growing object.
struct Skeleton {
  std::optional<json::Value> whole;         // a target placed here, all of it
  std::map<std::string, Skeleton> members;  // object steps
  std::map<std::size_t, Skeleton> items;    // array steps
  const json::Value* document = nullptr;    // the document value mirrored here

  json::Value build() const {
    if (whole) return *whole;
    if (document != nullptr && document->is_array()) {
      std::vector<json::Value> out;
      std::size_t size = items.empty() ? 0 : items.rbegin()->first + 1;
      out.reserve(size);
      for (std::size_t i = 0; i < size; ++i) {
        auto it = items.find(i);
        out.push_back(it != items.end() ? it->second.build() : placeholder_for(*document->at(i)));
      }
      return json::Value::array(std::move(out));
    }
    std::vector<json::Member> out;
    out.reserve(members.size());
    for (const auto& [name, child] : members)
      out.push_back({json::Value::string(name), child.build()});
    return json::Value::object(std::move(out));
  }
};

// Walks the pointer in the document and in step in the skeleton, and places the target at
// the end. Returns the document's target.
std::expected<const json::Value*, HydrateError> copy_target(std::string_view pointer,
                                                            const json::Value& root,
                                                            Skeleton& skeleton,
                                                            std::string_view reference) {
  const json::Value* doc = &root;
  Skeleton* slot = &skeleton;
  slot->document = doc;
  PointerSegments segments(pointer);
  while (std::optional<std::string_view> token = segments.next()) {
    if (doc->is_array()) {
      std::optional<std::size_t> index = array_index(*token);
      if (!index || *index >= doc->size()) return std::unexpected(target_not_found(reference));
      slot = &slot->items[*index];
      doc = doc->at(*index);
    } else if (doc->is_object()) {
      const json::Value* member = doc->find(*token);
      if (member == nullptr) return std::unexpected(target_not_found(reference));
      slot = &slot->members[std::string(*token)];
      doc = member;
    } else {
      return std::unexpected(target_not_found(reference));
    }
    slot->document = doc;
  }
  // The whole target, whatever its kind: a boolean schema or an array must arrive as
  // itself, not as an empty container. Sharing the node makes this a reference count.
  slot->whole = *doc;
  return doc;
}

struct Entry {
  const json::Value* node;
  std::string path;      // document pointer of the node; empty for the schema's own nodes
  std::size_t base = 0;  // length of the copied target's pointer that `path` begins with
};

// Whether `inner` is `outer` or lies below it, pointers compared segment by segment.
bool lies_within(std::string_view inner, std::string_view outer) {
  return inner.starts_with(outer) && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// Pushes the items or members of `node` that are containers, with their paths when
// `tracked` and with empty paths otherwise.
void push_children(const json::Value& node, const std::string& path, std::size_t base, bool tracked,
                   std::vector<Entry>& stack) {
  auto child = [&](std::string_view segment) {
    if (!tracked) return std::string();
    std::string out = path;
    out.push_back('/');
    referencing::write_escaped_segment(out, segment);
    return out;
  };
  std::span<const json::Value> items = node.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_array() || items[i].is_object())
      stack.push_back({&items[i], child(std::to_string(i)), base});
  }
  for (const json::Member& member : node.members()) {
    if (member.value.is_array() || member.value.is_object())
      stack.push_back({&member.value, child(member.name()), base});
  }
}

// The schema's own nodes carry no path; the nodes of a copied value carry theirs.
void push_members(const Entry& entry, std::vector<Entry>& stack) {
  push_children(*entry.node, entry.path, entry.base, !entry.path.empty(), stack);
}

// The schema's own members, then the copies (a copy replaces a member of the same name).
json::Value with_copies(const json::Value& schema, std::span<const json::Member> copies) {
  std::vector<json::Member> members(schema.members().begin(), schema.members().end());
  members.insert(members.end(), copies.begin(), copies.end());
  return json::Value::object(std::move(members));
}

}  // namespace

std::expected<std::string, json::Utf8Error> fragment_pointer(std::string_view reference) {
  reference.remove_prefix(std::min(reference.find_first_not_of('#'), reference.size()));
  std::string pointer = json::percent_decode(reference);
  if (std::optional<json::Utf8Error> failure = json::find_utf8_error(pointer)) {
    return std::unexpected(*failure);
  }
  return pointer;
}

const json::Value* follow_fragment(const json::Value& root, std::string_view reference) {
  std::expected<std::string, json::Utf8Error> pointer = fragment_pointer(reference);
  return pointer ? referencing::pointer_lookup(root, *pointer) : nullptr;
}

std::uint32_t HydrationMemo::target(std::string_view pointer, const json::Value& root) {
  if (auto found = by_pointer_.find(pointer); found != by_pointer_.end()) return found->second;
  if (places_.empty()) places_.push_back(Place{.document = &root, .pending = {}});
  std::uint32_t place = 0;
  const json::Value* doc = &root;
  PointerSegments segments(pointer);
  while (std::optional<std::string_view> token = segments.next()) {
    std::size_t position = 0;
    if (doc->is_array()) {
      std::optional<std::size_t> index = array_index(*token);
      doc = index ? doc->at(*index) : nullptr;
      position = index.value_or(0);
    } else if (doc->is_object()) {
      std::span<const json::Member> members = doc->members();
      auto it = std::lower_bound(
          members.begin(), members.end(), *token,
          [](const json::Member& m, std::string_view name) { return m.name() < name; });
      doc = it != members.end() && it->name() == *token ? &it->value : nullptr;
      position = static_cast<std::size_t>(it - members.begin());
    } else {
      doc = nullptr;
    }
    if (doc == nullptr) {
      by_pointer_.emplace(std::string(pointer), kNone);
      return kNone;
    }
    auto [at, fresh] = steps_.try_emplace(std::pair(place, static_cast<std::uint32_t>(position)),
                                          static_cast<std::uint32_t>(places_.size()));
    if (fresh) {
      places_.push_back(Place{.document = doc,
                              .parent = place,
                              .position = static_cast<std::uint32_t>(position),
                              .pending = {}});
    }
    place = at->second;
  }
  auto id = static_cast<std::uint32_t>(targets_.size());
  targets_.push_back(Target{.pointer = std::string(pointer), .place = place, .next = {}});
  by_pointer_.emplace(targets_.back().pointer, id);
  return id;
}

void HydrationMemo::walk(std::uint32_t id, const json::Value& root) {
  const json::Value& value = *places_[targets_[id].place].document;
  std::vector<std::uint32_t> next;
  std::vector<Entry> stack{{&value, std::string()}};
  http::CancelPoll called_off;
  while (!stack.empty()) {
    // Left unwalked: the memo stays as it was.
    if (called_off()) return;
    Entry place = std::move(stack.back());
    stack.pop_back();
    const json::Value& node = *place.node;
    if (const json::Value* ref = node.find("$ref"); ref != nullptr && ref->is_string()) {
      std::string_view text = ref->as_string();
      std::expected<std::string, json::Utf8Error> pointer = std::unexpected(json::Utf8Error{});
      if (text.size() >= 2 && text.starts_with("#/")) pointer = fragment_pointer(text);
      if (!pointer) {
        targets_[id].walked = true;
        targets_[id].fails = true;
        return;
      }
      // A reference to a place between this target and the holder is copied with the
      // target. One to a place above the target is not: the rest of that place must be
      // copied too, so it is a target of its own.
      std::string_view base = targets_[id].pointer;
      bool copied_already = lies_within(*pointer, base) &&
                            lies_within(place.path, std::string_view(*pointer).substr(base.size()));
      if (!copied_already) {
        std::uint32_t found = target(*pointer, root);
        if (found == kNone) {
          targets_[id].walked = true;
          targets_[id].fails = true;
          return;
        }
        next.push_back(found);
      }
    }
    push_children(node, place.path, 0, true, stack);
  }
  std::sort(next.begin(), next.end());
  next.erase(std::unique(next.begin(), next.end()), next.end());
  targets_[id].next = std::move(next);
  targets_[id].walked = true;
}

std::optional<std::vector<json::Member>> HydrationMemo::copies_from(
    std::span<const std::uint32_t> starts, const json::Value& root) {
  if (starts.size() == 1) {
    if (auto found = copies_.find(starts[0]); found != copies_.end()) return found->second;
  }
  const std::uint32_t stamp = ++stamp_;
  std::vector<std::uint32_t> queue;
  for (std::uint32_t start : starts) {
    if (targets_[start].reached == stamp) continue;
    targets_[start].reached = stamp;
    queue.push_back(start);
  }
  std::vector<std::uint32_t> reached;
  while (!queue.empty()) {
    std::uint32_t id = queue.back();
    queue.pop_back();
    if (!targets_[id].walked) walk(id, root);
    // A walk called off leaves it unwalked; the caller's own walk then stops too.
    if (!targets_[id].walked || targets_[id].fails) return std::nullopt;
    reached.push_back(id);
    for (std::uint32_t next : targets_[id].next) {
      if (targets_[next].reached == stamp) continue;
      targets_[next].reached = stamp;
      queue.push_back(next);
    }
  }
  // Marks every reached target's place and the places on its way, each parent learning its
  // marked children once.
  for (std::uint32_t id : reached) {
    std::uint32_t place = targets_[id].place;
    places_[place].whole = stamp;
    while (place != 0 && places_[place].marked != stamp) {
      places_[place].marked = stamp;
      places_[places_[place].parent].pending.push_back(place);
      place = places_[place].parent;
    }
  }
  std::vector<json::Member> copies;
  std::vector<std::uint32_t> children = ordered_pending(0);
  if (root.is_object()) {
    copies.reserve(children.size());
    for (std::uint32_t child : children) {
      copies.push_back({root.members()[places_[child].position].key, build(child)});
    }
  } else {
    for (std::uint32_t child : children) forget(child);
  }
  if (starts.size() == 1) copies_.emplace(starts[0], copies);
  return copies;
}

std::vector<std::uint32_t> HydrationMemo::ordered_pending(std::uint32_t place) {
  std::vector<std::uint32_t> children = std::move(places_[place].pending);
  places_[place].pending.clear();
  auto position = [this](std::uint32_t child) { return places_[child].position; };
  std::size_t width = places_[place].document->size();
  if (children.size() < 64 || children.size() * 8 < width) {
    std::sort(children.begin(), children.end(),
              [&](std::uint32_t a, std::uint32_t b) { return position(a) < position(b); });
    return children;
  }
  // Many children of one container (the components of a large description): placed by
  // position rather than sorted.
  order_.assign(width, kNone);
  for (std::uint32_t child : children) order_[position(child)] = child;
  children.clear();
  for (std::uint32_t child : order_) {
    if (child != kNone) children.push_back(child);
  }
  return children;
}

void HydrationMemo::forget(std::uint32_t place) {
  for (std::uint32_t child : places_[place].pending) forget(child);
  places_[place].pending.clear();
}

json::Value HydrationMemo::build(std::uint32_t place) {
  if (places_[place].whole == stamp_) {
    forget(place);
    return *places_[place].document;
  }
  std::vector<std::uint32_t> children = ordered_pending(place);
  const json::Value& document = *places_[place].document;
  if (document.is_array()) {
    std::size_t size = children.empty() ? 0 : places_[children.back()].position + 1;
    std::vector<json::Value> items;
    items.reserve(size);
    auto child = children.begin();
    for (std::size_t i = 0; i < size; ++i) {
      if (child != children.end() && places_[*child].position == i) {
        items.push_back(build(*child++));
      } else {
        items.push_back(placeholder_for(*document.at(i)));
      }
    }
    return json::Value::array(std::move(items));
  }
  std::vector<json::Member> members;
  members.reserve(children.size());
  for (std::uint32_t child : children) {
    members.push_back({document.members()[places_[child].position].key, build(child)});
  }
  return json::Value::object(std::move(members));
}

std::expected<json::Value, HydrateError> hydrate_refs(json::Value schema, const json::Value& root,
                                                      HydrationMemo* memo) {
  const json::Value given = schema;
  std::vector<Entry> stack;
  // Reference texts live in the schema or the document, both alive for the whole call.
  FlatHashSet<std::string_view> seen;
  Skeleton skeleton;
  // With a memo, the targets met in the schema's own nodes; the memo follows them further.
  std::vector<std::uint32_t> starts;
  stack.push_back({&schema, std::string()});

  http::CancelPoll called_off;
  while (!stack.empty()) {
    if (called_off()) {
      return std::unexpected(
          HydrateError{HydrateError::Kind::CalledOff, std::string(), 0, std::nullopt});
    }
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const json::Value& node = *entry.node;
    if (node.is_array()) {
      push_members(entry, stack);
      continue;
    }
    if (!node.is_object()) continue;
    const json::Value* ref = node.find("$ref");
    if (ref == nullptr || !ref->is_string()) {
      push_members(entry, stack);
      continue;
    }
    std::string_view text = ref->as_string();
    if (text.size() < 2 || !text.starts_with("#/")) {
      return std::unexpected(
          HydrateError{HydrateError::Kind::NonLocalRef, std::string(text), 0, std::nullopt});
    }
    std::expected<std::string, json::Utf8Error> decoded = fragment_pointer(text);
    if (!decoded) {
      return std::unexpected(HydrateError{HydrateError::Kind::PointerNotUtf8, std::string(text),
                                          decoded.error().valid_up_to, decoded.error().error_len});
    }
    std::string pointer = std::move(*decoded);
    // A reference to a place between the copied target and this node is copied with the
    // target; one to a place above the target is followed like any other, or the rest of that
    // place would be missing from the result.
    bool copied_already =
        !entry.path.empty() && pointer.size() >= entry.base && lies_within(entry.path, pointer);
    if (copied_already) {
      // The members beside this reference are still visited, or a reference among them would
      // be left dangling in the result.
      push_members(entry, stack);
      continue;
    }
    if (!seen.insert(text).second) {
      push_members(entry, stack);
      continue;
    }
    if (memo != nullptr) {
      std::uint32_t target = memo->target(pointer, root);
      if (target == HydrationMemo::kNone) return std::unexpected(target_not_found(text));
      starts.push_back(target);
    } else {
      std::expected<const json::Value*, HydrateError> target =
          copy_target(pointer, root, skeleton, text);
      if (!target) return std::unexpected(std::move(target.error()));
      const std::size_t base = pointer.size();
      stack.push_back({*target, std::move(pointer), base});
    }
    push_members(entry, stack);
  }

  if (seen.empty()) return schema;
  std::vector<json::Member> copies;
  if (memo != nullptr) {
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::optional<std::vector<json::Member>> shared = memo->copies_from(starts, root);
    // A reference that fails is reported as the walk itself would report it.
    if (!shared) return hydrate_refs(given, root, nullptr);
    copies = std::move(*shared);
  } else {
    copies.reserve(skeleton.members.size());
    for (const auto& [name, child] : skeleton.members) {
      copies.push_back({json::Value::string(name), child.build()});
    }
  }
  if (schema.is_null()) schema = json::Value::object({});
  // A schema that is not an object cannot take the copies; it goes back as it came.
  if (!schema.is_object()) return schema;
  return with_copies(schema, copies);
}

}  // namespace palomint::openapi
