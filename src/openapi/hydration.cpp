#include "openapi/hydration.h"

#include <absl/container/flat_hash_set.h>

#include <charconv>
#include <utility>
#include <vector>

#include "json/internal_error.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Utf8Failure {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};

// Where the bytes stop being UTF-8, with the length of the maximal invalid subpart there.
std::optional<Utf8Failure> find_utf8_failure(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return Utf8Failure{i, 1};
    }
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= bytes.size()) return Utf8Failure{i, std::nullopt};
      auto b = static_cast<unsigned char>(bytes[i + k]);
      unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
      if (b < low || b > high) return Utf8Failure{i, k};
    }
    i += need + 1;
  }
  return std::nullopt;
}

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

// Walks the pointer in the document and in step in the skeleton, creating the skeleton's
// containers on the way, and places the target at the end. Returns the document's target.
std::expected<const json::Value*, HydrateError> copy_target(std::string_view pointer,
                                                            const json::Value& root,
                                                            json::Value& skeleton,
                                                            std::string_view reference) {
  const json::Value* doc = &root;
  json::Value* slot = &skeleton;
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
      if (!slot->is_array()) internal_abort("Container is an array");
      while (slot->size() <= *index) slot->push_item(placeholder_for(*doc->at(slot->size())));
      slot = &slot->items_mut()[*index];
      doc = doc->at(*index);
    } else if (doc->is_object()) {
      const json::Value* member = doc->find(token);
      if (member == nullptr) return std::unexpected(target_not_found(reference));
      if (!slot->is_object()) internal_abort("Container is an object");
      if (slot->find(token) == nullptr) slot->set_member(token, placeholder_for(*member));
      slot = slot->find_mut(token);
      doc = member;
    } else {
      return std::unexpected(target_not_found(reference));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The whole target, whatever its kind: a boolean schema or an array must arrive as
  // itself, not as an empty container. Sharing the node makes this a reference count.
  *slot = *doc;
  return doc;
}

struct Entry {
  const json::Value* node;
  std::string path;  // document pointer of the node; empty for the schema's own nodes
};

std::string child_path(const std::string& parent, std::string_view segment) {
  if (parent.empty()) return {};
  std::string path = parent;
  path.push_back('/');
  referencing::write_escaped_segment(path, segment);
  return path;
}

void push_members(const json::Value& node, const std::string& path, std::vector<Entry>& stack) {
  for (const json::Member& member : node.members()) {
    if (member.value.is_array() || member.value.is_object()) {
      stack.push_back({&member.value, child_path(path, member.name())});
    }
  }
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::expected<json::Value, HydrateError> hydrate_refs(json::Value schema, const json::Value& root) {
  std::vector<Entry> stack;
  // Reference texts live in the schema or the document, both alive for the whole call.
  absl::flat_hash_set<std::string_view> seen;
  json::Value skeleton = json::Value::object({});
  stack.push_back({&schema, std::string()});

  while (!stack.empty()) {
    Entry entry = std::move(stack.back());
    stack.pop_back();
    const json::Value& node = *entry.node;
    if (node.is_array()) {
      std::span<const json::Value> items = node.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_array() && !items[i].is_object()) continue;
        stack.push_back(
            {&items[i], entry.path.empty() ? std::string() : entry.path + "/" + std::to_string(i)});
      }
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
    std::string pointer = percent_decode(text.substr(1));
    if (std::optional<Utf8Failure> failure = find_utf8_failure(pointer)) {
      return std::unexpected(HydrateError{HydrateError::Kind::PointerNotUtf8, std::string(),
                                          failure->valid_up_to, failure->error_len});
    }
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
    stack.push_back({*target, pointer});
    push_members(node, entry.path, stack);
  }

  if (seen.empty()) return schema;
  if (schema.is_null()) schema = json::Value::object({});
  // A schema that is not an object cannot take the copies; it goes back as it came.
  if (!schema.is_object()) return schema;
  for (const json::Member& member : skeleton.members())
    schema.set_member(member.name(), member.value);
  return schema;
}

}  // namespace palomint::openapi
