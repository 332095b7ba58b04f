#include "openapi/schema/hydration.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "json/internal_error.h"
#include "json/percent.h"
#include "json/utf8.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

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
  std::string scratch;
  std::size_t start = 1;  // the pointer begins with "/"
  for (;;) {
    std::size_t slash = pointer.find('/', start);
    std::string_view raw = pointer.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string_view token = referencing::unescape_pointer_segment(raw, scratch);
    if (doc->is_array()) {
      std::optional<std::size_t> index = array_index(token);
      if (!index || *index >= doc->size()) return std::unexpected(target_not_found(reference));
      slot = &slot->items[*index];
      doc = doc->at(*index);
    } else if (doc->is_object()) {
      const json::Value* member = doc->find(token);
      if (member == nullptr) return std::unexpected(target_not_found(reference));
      slot = &slot->members[std::string(token)];
      doc = member;
    } else {
      return std::unexpected(target_not_found(reference));
    }
    slot->document = doc;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The whole target, whatever its kind: a boolean schema or an array must arrive as
  // itself, not as an empty container. Sharing the node makes this a reference count.
  slot->whole = *doc;
  return doc;
}

struct Entry {
  const json::Value* node;
  std::string path;  // document pointer of the node; empty for the schema's own nodes
};

// Pushes the items or members of `node` that are containers, with their paths when
// `tracked` and with empty paths otherwise.
void push_children(const json::Value& node, const std::string& path, bool tracked,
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
      stack.push_back({&items[i], child(std::to_string(i))});
  }
  for (const json::Member& member : node.members()) {
    if (member.value.is_array() || member.value.is_object())
      stack.push_back({&member.value, child(member.name())});
  }
}

// The schema's own nodes carry no path; the nodes of a copied value carry theirs.
void push_members(const json::Value& node, const std::string& path, std::vector<Entry>& stack) {
  push_children(node, path, !path.empty(), stack);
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

const std::vector<HydrationMemo::Reference>& HydrationMemo::references_in(
    const json::Value& value) {
  const void* identity = value.is_object()  ? static_cast<const void*>(value.members().data())
                         : value.is_array() ? static_cast<const void*>(value.items().data())
                                            : nullptr;
  auto [at, fresh] = found_.try_emplace(identity);
  if (!fresh || identity == nullptr) return at->second;
  std::vector<Reference>& references = at->second;
  std::vector<Entry> stack{{&value, std::string()}};
  while (!stack.empty()) {
    Entry place = std::move(stack.back());
    stack.pop_back();
    const json::Value& node = *place.node;
    if (const json::Value* ref = node.find("$ref"); ref != nullptr && ref->is_string()) {
      Reference reference{
          .text = std::string(ref->as_string()), .pointer = {}, .holder = place.path};
      if (reference.text.size() >= 2 && reference.text.starts_with("#/")) {
        if (auto decoded = fragment_pointer(reference.text)) {
          reference.pointer = std::move(*decoded);
          reference.usable = true;
        }
      }
      references.push_back(std::move(reference));
    }
    push_children(node, place.path, true, stack);
  }
  return references;
}

std::expected<json::Value, HydrateError> hydrate_refs(json::Value schema, const json::Value& root,
                                                      HydrationMemo* memo) {
  const json::Value given = schema;
  // With a memo, copied values are not walked: their references come from the memo.
  std::vector<Entry> copied;
  std::vector<Entry> stack;
  // Reference texts live in the schema or the document, both alive for the whole call.
  absl::flat_hash_set<std::string_view> seen;
  Skeleton skeleton;
  stack.push_back({&schema, std::string()});

  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const json::Value& node = *entry.node;
    if (node.is_array()) {
      push_members(node, entry.path, stack);
      continue;
    }
    if (!node.is_object()) continue;
    const json::Value* ref = node.find("$ref");
    if (ref == nullptr || !ref->is_string()) {
      push_members(node, entry.path, stack);
      continue;
    }
    std::string_view text = ref->as_string();
    if (text.size() < 2 || !text.starts_with("#/")) {
      return std::unexpected(
          HydrateError{HydrateError::Kind::NonLocalRef, std::string(text), 0, std::nullopt});
    }
    std::expected<std::string, json::Utf8Error> decoded = fragment_pointer(text);
    if (!decoded) {
      return std::unexpected(HydrateError{HydrateError::Kind::PointerNotUtf8, std::string(),
                                          decoded.error().valid_up_to, decoded.error().error_len});
    }
    std::string pointer = std::move(*decoded);
    bool refers_to_ancestor =
        !entry.path.empty() && entry.path.starts_with(pointer) &&
        (entry.path.size() == pointer.size() || entry.path[pointer.size()] == '/');
    if (refers_to_ancestor) {
      // The ancestor is being copied already; the members beside this reference are still
      // visited, or a reference among them would be left dangling in the result.
      push_members(node, entry.path, stack);
      continue;
    }
    if (!seen.insert(text).second) {
      push_members(node, entry.path, stack);
      continue;
    }
    std::expected<const json::Value*, HydrateError> target =
        copy_target(pointer, root, skeleton, text);
    if (!target) return std::unexpected(std::move(target.error()));
    (memo != nullptr ? copied : stack).push_back({*target, pointer});
    push_members(node, entry.path, stack);
  }
  // Copies depend only on the reference texts seen in the schema's own nodes: with a single
  // one, a schema like an earlier one receives the same members.
  std::vector<json::Member>* shared_copies = nullptr;
  std::string given_text;
  if (memo != nullptr && seen.size() == 1 && schema.is_object()) {
    given_text = std::string(*seen.begin());
    auto [at, fresh] = memo->copies_by_reference().try_emplace(given_text);
    if (!fresh) return with_copies(schema, at->second);
    shared_copies = &at->second;
  }
  while (!copied.empty()) {
    Entry entry = std::move(copied.back());
    copied.pop_back();
    for (const HydrationMemo::Reference& reference : memo->references_in(*entry.node)) {
      // A reference that fails is reported as the walk itself would report it.
      if (!reference.usable) {
        if (shared_copies != nullptr) memo->copies_by_reference().erase(given_text);
        return hydrate_refs(given, root, nullptr);
      }
      const std::string& pointer = reference.pointer;
      std::string_view holder = reference.holder;
      std::string_view base = entry.path;
      // Whether the holder's location (the copy's location, then the holder's within it)
      // lies in the pointer's target.
      bool refers_to_ancestor = false;
      if (pointer.size() <= base.size()) {
        refers_to_ancestor = base.starts_with(pointer) &&
                             (base.size() == pointer.size() || base[pointer.size()] == '/');
      } else if (pointer.starts_with(base)) {
        std::string_view rest = std::string_view(pointer).substr(base.size());
        refers_to_ancestor = holder.starts_with(rest) &&
                             (holder.size() == rest.size() || holder[rest.size()] == '/');
      }
      if (refers_to_ancestor || !seen.insert(reference.text).second) continue;
      std::expected<const json::Value*, HydrateError> target =
          copy_target(pointer, root, skeleton, reference.text);
      if (!target) {
        if (shared_copies != nullptr) memo->copies_by_reference().erase(given_text);
        return hydrate_refs(given, root, nullptr);
      }
      copied.push_back({*target, pointer});
    }
  }

  if (seen.empty()) return schema;
  if (schema.is_null()) schema = json::Value::object({});
  // A schema that is not an object cannot take the copies; it goes back as it came.
  if (!schema.is_object()) return schema;
  std::vector<json::Member> copies;
  copies.reserve(skeleton.members.size());
  for (const auto& [name, child] : skeleton.members) {
    copies.push_back({json::Value::string(name), child.build()});
  }
  if (shared_copies != nullptr) *shared_copies = copies;
  return with_copies(schema, copies);
}

}  // namespace palomint::openapi
