// Making a tracked schema self-contained: every document value that its local references
// designate, directly or through other references, is copied into the schema at the pointer
// it has in the document. References stay as written, so they resolve with the schema as
// their root; copies share the document's subtrees instead of duplicating them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// Returns the schema with the targets of its local references added as top-level members
// ("components", "definitions", ...), or the first reference that cannot be followed. Any
// reference that does not begin with "#/" fails, also inside a copied value.
[[nodiscard]] std::expected<json::Value, HydrateError> hydrate_refs(json::Value schema,
                                                                    const json::Value& root);

}  // namespace palomint::openapi
