// The rewrites that prepare a tracked schema for its validator.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "json/hash_tables.h"
#include "json/value.h"

namespace palomint::openapi {

// What the rewrites made of values that tracked schemas share (the reference targets that
// hydration copies in hold the document's own values), so each is rewritten once per build.
// Remembered values are held, so their identity cannot be taken by another value.
class RewriteMemo {
 public:
  enum class Rewrite : std::uint8_t { Xml, XmlComponents, ReadOnly, Types, NestedDialects };

  // The remembered result of `which` for `value`, or `run()`'s, remembered.
  template <class Run>
  std::optional<json::Value> once(Rewrite which, const json::Value& value, Run&& run) {
    const void* identity = value.is_object()  ? static_cast<const void*>(value.members().data())
                           : value.is_array() ? static_cast<const void*>(value.items().data())
                                              : nullptr;
    if (identity == nullptr) return run();
    auto key = std::pair(identity, static_cast<std::uint8_t>(which));
    if (auto found = done_.find(key); found != done_.end()) return found->second.result;
    std::optional<json::Value> result = run();
    done_.emplace(key, Done{value, result});
    return result;
  }

 private:
  struct Done {
    json::Value value;
    std::optional<json::Value> result;
  };
  FlatHashMap<std::pair<const void*, std::uint8_t>, Done> done_;
};

// Whether a schema member holds data (examples, defaults, enums, extensions), not schemas.
bool holds_data(std::string_view name);

// Rewrites in place. Subtrees that need no change stay shared with where they came from.
// With a memo, a value that is shared beyond the schema is rewritten once per build.
void strip_xml_keywords(json::Value& schema, RewriteMemo* memo = nullptr);
void remove_read_only_properties(json::Value& schema, RewriteMemo* memo = nullptr);
// The type rewrites of the draft-4 dialects: `nullable: true` (OpenAPI 3.0) and
// `x-nullable: true` (Swagger 2.0) let null through the schema's own `type`, so null is
// traced as valid there (an `enum` still has to list null); the Swagger 2.0 type "file",
// which no draft knows, is left out. Data members (examples, defaults, enums, extensions) are
// not walked. False when the schema nests too deep to be walked whole.
[[nodiscard]] bool rewrite_draft4_types(json::Value& schema, RewriteMemo* memo = nullptr);
// Only the "$schema" at a tracked schema's top is read: every string "$schema" below it (in
// the reference targets copied in, whatever the text) is removed; examples, defaults, enums
// and consts are left alone.
// True when something was removed.
bool remove_nested_dialects(json::Value& schema, RewriteMemo* memo = nullptr);

}  // namespace palomint::openapi
