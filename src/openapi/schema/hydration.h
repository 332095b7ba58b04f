// Making a tracked schema self-contained: every document value that its local references
// designate, directly or through other references, is copied into the schema at the pointer
// it has in the document. References stay as written, so they resolve with the schema as
// their root; copies share the document's subtrees instead of duplicating them.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/utf8.h"
#include "json/value.h"

namespace palomint::openapi {

struct HydrateError {
  enum class Kind : std::uint8_t { PointerNotUtf8, TargetNotFound, NonLocalRef };
  Kind kind = Kind::NonLocalRef;
  // TargetNotFound, NonLocalRef: the "$ref" text as written.
  std::string reference;
  // PointerNotUtf8: length of the decoded pointer's valid prefix, and of the invalid sequence
  // after it (none when the text ends inside a sequence).
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;

  bool operator==(const HydrateError&) const = default;
};

// The JSON pointer of a reference's fragment: every leading "#" removed, then percent escapes
// decoded (a "%" without two hexadecimal digits stays); the lookup then reads "~1" and "~0" in
// each segment. Every walk that follows a reference decodes it here, so a reference written
// with escapes finds the same target in all of them. Fails when the decoded text is not UTF-8.
[[nodiscard]] std::expected<std::string, json::Utf8Error> fragment_pointer(
    std::string_view reference);

// The value the reference's fragment designates inside `root`, or null.
const json::Value* follow_fragment(const json::Value& root, std::string_view reference);

// The references inside the document values that hydrations copy, found once per value and
// shared by every later hydration in the same build. The values are the root's own and stay
// alive with it, so their identity keys them.
class HydrationMemo {
 public:
  struct Reference {
    std::string text;     // as written
    std::string pointer;  // decoded; empty when the text is not a local pointer that decodes
    std::string holder;   // location of the object holding it, relative to the value
    bool usable = false;  // begins with "#/" and decodes to UTF-8
  };
  // Every string "$ref" inside `value`, in no particular order.
  const std::vector<Reference>& references_in(const json::Value& value);
  // The copies that a schema whose only reference text is the key receives, as top-level
  // members: every such schema shares them, so each costs a reference count and not a walk.
  absl::flat_hash_map<std::string, std::vector<json::Member>>& copies_by_reference() {
    return copies_;
  }

 private:
  absl::flat_hash_map<const void*, std::vector<Reference>> found_;
  absl::flat_hash_map<std::string, std::vector<json::Member>> copies_;
};

// Returns the schema with the targets of its local references added as top-level members
// ("components", "definitions", ...), or the first reference that cannot be followed. Any
// reference that does not begin with "#/" fails, also inside a copied value. With a memo, the
// copied values are not walked again once the memo knows their references.
[[nodiscard]] std::expected<json::Value, HydrateError> hydrate_refs(json::Value schema,
                                                                    const json::Value& root,
                                                                    HydrationMemo* memo = nullptr);

}  // namespace palomint::openapi
