// Making a tracked schema self-contained: every document value that its local references
// designate, directly or through other references, is copied into the schema at the pointer
// it has in the document. References stay as written, so they resolve with the schema as
// their root; copies share the document's subtrees instead of duplicating them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/hash_tables.h"
#include "json/text_map.h"
#include "json/utf8.h"
#include "json/value.h"

namespace palomint::openapi {

struct HydrateError {
  // CalledOff: the load the hydration belongs to was called off.
  enum class Kind : std::uint8_t { PointerNotUtf8, TargetNotFound, NonLocalRef, CalledOff };
  Kind kind = Kind::NonLocalRef;
  // The "$ref" text as written.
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

// What the hydrations of one build learn about the document: every reference target they
// met (a location in the document, found once) with the targets its own references lead to,
// and the copies a schema receives for a single reference target. The document outlives the
// memo, so its values are kept by address.
class HydrationMemo {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // The target at the decoded pointer, or kNone when the document has nothing there.
  std::uint32_t target(std::string_view pointer, const json::Value& root);
  // The copies, as top-level members, of every target reachable from `starts`; none when one
  // of them holds a reference that cannot be followed (the caller then walks to report it).
  std::optional<std::vector<json::Member>> copies_from(std::span<const std::uint32_t> starts,
                                                       const json::Value& root);

 private:
  // A location on the way to a target: the document value there, the step that reaches it.
  struct Place {
    const json::Value* document = nullptr;
    std::uint32_t parent = kNone;
    std::uint32_t position = 0;          // member or item index in the parent's document value
    std::uint32_t marked = 0;            // stamp of the build that copies it or something below it
    std::uint32_t whole = 0;             // stamp of the build that copies all of it
    std::vector<std::uint32_t> pending;  // this build's marked children, unordered
  };
  struct Target {
    std::string pointer;
    std::uint32_t place = kNone;
    bool walked = false;  // `next` and `fails` are known
    bool fails = false;   // holds a reference that cannot be followed
    std::uint32_t reached = 0;
    std::vector<std::uint32_t> next;  // targets of its references, beside places it holds
  };
  void walk(std::uint32_t target, const json::Value& root);
  // The marked children of the place in document order; the place forgets them.
  std::vector<std::uint32_t> ordered_pending(std::uint32_t place);
  void forget(std::uint32_t place);
  json::Value build(std::uint32_t place);

  std::vector<Place> places_;
  FlatHashMap<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> steps_;
  std::vector<Target> targets_;
  json::TextMap<std::uint32_t> by_pointer_;
  // Copies for a single starting target, shared by every schema that starts there alone.
  FlatHashMap<std::uint32_t, std::vector<json::Member>> copies_;
  std::uint32_t stamp_ = 0;
  std::vector<std::uint32_t> order_;  // scratch: positions to places
};

// Returns the schema with the targets of its local references added as top-level members
// ("components", "definitions", ...), or the first reference that cannot be followed. Any
// reference that does not begin with "#/" fails, also inside a copied value. With a memo, a
// copied value is walked once per build, and schemas starting from the same single target
// share their copies.
[[nodiscard]] std::expected<json::Value, HydrateError> hydrate_refs(json::Value schema,
                                                                    const json::Value& root,
                                                                    HydrationMemo* memo = nullptr);

}  // namespace palomint::openapi
