// The "uniqueItems" keyword and the uniqueness test it shares with "dependentRequired" and the
// meta-schema checks.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/type_keywords.h"

namespace palomint::jsonschema {

// Deep equality with the exact number rule of "const" and "enum" at every depth: 1 equals
// 1.0, but 0 and 1e-1000001 differ. Allocation-free up to a nesting of 32 levels.
bool values_equal_exactly(const json::Value& a, const json::Value& b);

// A hash under which values that values_equal_exactly finds equal hash alike.
std::size_t hash_value_exactly(const json::Value& value);

// True when no two of the values are equal (values_equal_exactly). Pairwise up to 15 values,
// without allocation; a hash set from 16 on.
bool items_are_unique(std::span<const json::Value> items);

class UniqueItemsValidator final : public LeafKeywordValidator<UniqueItemsValidator> {
 public:
  using LeafKeywordValidator::LeafKeywordValidator;

  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_array();
  }
  bool holds(const json::Value& instance) const {
    return !instance.is_array() || items_are_unique(instance.items());
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::UniqueItems{};
  }
};

// "uniqueItems" at the schema object located at `at`: a validator for true, nothing for any
// other value.
[[nodiscard]] CompileResult build_unique_items(const Location& at, const json::Value& value);

[[nodiscard]] CompileResult compile_unique_items(const CompileContext& context,
                                                 const json::Value& parent,
                                                 const json::Value& value);

}  // namespace palomint::jsonschema
