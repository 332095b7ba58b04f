// "unevaluatedProperties" and "unevaluatedItems". Each gathers, when compiled, a record of what
// its sibling keywords and the subschemas applied in place (through references too) evaluate,
// and at validation marks the members or items those evaluate, testing them silently.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/name_matcher.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "jsonschema/output.h"
#include "jsonschema/pattern_properties.h"

namespace palomint::jsonschema {

// A subschema applied in place: compiled for its validity, with its own record.
template <typename Record>
struct InPlaceBranch {
  SchemaNode node;
  const Record* record;
};

template <typename Record>
struct ConditionalRecords {
  SchemaNode condition;
  const Record* if_ = nullptr;
  const Record* then_ = nullptr;  // none when "then" is no object
  const Record* else_ = nullptr;
};

// Records refer to one another by address, within the arena of the validator that owns them
// or in that of an enclosing collection whose schema a recursive one refers back to, so a
// reference back to a record still being collected costs no copy and no ownership cycle.
// The fields the keywords share come first.
template <typename Record>
struct InPlaceRecords {
  const Record* ref_ = nullptr;
  const Record* dynamic_ref = nullptr;
  const Record* recursive_ref = nullptr;
  std::optional<SchemaNode> unevaluated;
  std::optional<ConditionalRecords<Record>> conditional;
  std::vector<InPlaceBranch<Record>> all_of;
  std::vector<InPlaceBranch<Record>> any_of;
  std::vector<InPlaceBranch<Record>> one_of;
};

struct PropertyValidators : InPlaceRecords<PropertyValidators> {
  std::vector<std::string> properties;  // in byte order, merged with an object's members
  std::optional<SchemaNode> additional;
  std::vector<PatternEntry<AnyNameMatcher>> pattern_properties;
  std::vector<std::pair<std::string, const PropertyValidators*>> dependent;
};

struct ItemValidators : InPlaceRecords<ItemValidators> {
  std::optional<std::uint64_t> items_limit;
  std::optional<std::uint64_t> prefix_items_limit;
  std::optional<SchemaNode> contains;
  bool items_all = false;
};

// One class for both keywords; Record says which.
template <typename Record>
class UnevaluatedValidator final
    : public KeywordValidator<UnevaluatedValidator<Record>,
                              std::is_same_v<Record, PropertyValidators> ? Applies::Objects
                                                                         : Applies::Arrays> {
  static constexpr Applies kScope =
      std::is_same_v<Record, PropertyValidators> ? Applies::Objects : Applies::Arrays;

 public:
  using Arena = std::shared_ptr<const RecordArena<Record>>;

  // `lenders` are the arenas of enclosing collections whose records this one shares.
  UnevaluatedValidator(Arena arena, const Record* record,
                       std::vector<std::weak_ptr<const RecordArena<Record>>> lenders,
                       Location location);

  const Record& record() const noexcept { return *record_; }

 private:
  friend class KeywordValidator<UnevaluatedValidator, kScope>;

  PALOMINT_KEYWORD_OPERATIONS;

  // The lenders, held for one call. An enclosing collection belongs to a validator that holds
  // this one, so a lender is gone only when that invariant is broken.
  absl::InlinedVector<Arena, 2> hold_lenders() const;

  Arena arena_;
  const Record* record_;
  // Held weakly: each lender's records hold, through their nodes, this validator.
  std::vector<std::weak_ptr<const RecordArena<Record>>> lenders_;
};

using UnevaluatedPropertiesValidator = UnevaluatedValidator<PropertyValidators>;
using UnevaluatedItemsValidator = UnevaluatedValidator<ItemValidators>;

[[nodiscard]] CompileResult compile_unevaluated_properties(const CompileContext& context,
                                                           const json::Value& parent,
                                                           const json::Value& value);
[[nodiscard]] CompileResult compile_unevaluated_items(const CompileContext& context,
                                                      const json::Value& parent,
                                                      const json::Value& value);

}  // namespace palomint::jsonschema
