// The keywords that apply subschemas to array elements: "items", "prefixItems",
// "additionalItems" and "contains" with its limits "minContains" and "maxContains".
#pragma once

#include <cstdint>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/output.h"
#include "jsonschema/types.h"

namespace palomint::jsonschema {

// Subschemas by position: "items" as an array, or "prefixItems" (which annotates how far
// it got).
enum class Positional : std::uint8_t { Items, Prefix };

template <Positional Form>
class PositionalItemsValidator final
    : public CompositeKeywordValidator<PositionalItemsValidator<Form>, std::vector<SchemaNode>,
                                       Applies::Arrays> {
 public:
  PositionalItemsValidator(std::vector<SchemaNode> schemas, Location location)
      : PositionalItemsValidator::CompositeKeywordValidator(std::move(schemas),
                                                            std::move(location)) {}

 private:
  friend class KeywordValidator<PositionalItemsValidator, Applies::Arrays>;

  PALOMINT_KEYWORD_OPERATIONS;
};

using ItemsArrayValidator = PositionalItemsValidator<Positional::Items>;
using PrefixItemsValidator = PositionalItemsValidator<Positional::Prefix>;

// One subschema for every element from `start` on.
enum class Tail : std::uint8_t {
  Items,            // "items" (start 0)
  AfterPrefix,      // "items" after "prefixItems"
  AdditionalItems,  // "additionalItems" after an "items" array
};

template <Tail Form>
class TailItemsValidator final
    : public CompositeKeywordValidator<TailItemsValidator<Form>, SchemaNode, Applies::Arrays> {
 public:
  TailItemsValidator(SchemaNode node, std::uint64_t start)
      : TailItemsValidator::CompositeKeywordValidator(node, node.location()), start_(start) {}

  std::uint64_t start() const noexcept { return start_; }

 private:
  friend class KeywordValidator<TailItemsValidator, Applies::Arrays>;

  PALOMINT_KEYWORD_OPERATIONS;

  std::uint64_t start_;
};

using ItemsSchemaValidator = TailItemsValidator<Tail::Items>;
using ItemsAfterPrefixValidator = TailItemsValidator<Tail::AfterPrefix>;
using AdditionalItemsSchemaValidator = TailItemsValidator<Tail::AdditionalItems>;

// "items": {"type": T} tested inline per element. Type is the expected JSON type; Draft4
// changes only the integer rule.
template <JsonType::Code Type, bool Draft4 = false>
class TypedItemsValidator final
    : public KeywordValidator<TypedItemsValidator<Type, Draft4>, Applies::Arrays> {
 public:
  TypedItemsValidator(Location type_location, Location location)
      : TypedItemsValidator::KeywordValidator(std::move(location)),
        type_location_(std::move(type_location)) {}

  const Location& type_location() const noexcept { return type_location_; }

  // A non-array reaches both the keyword and its "type".
  void report_not_applicable(const LazyLocation& instance_location, TraceCallback callback) const;

 private:
  friend class KeywordValidator<TypedItemsValidator, Applies::Arrays>;

  PALOMINT_KEYWORD_OPERATIONS;

  static bool admits(const json::Value& element);

  Location type_location_;
};

using ItemsNumberValidator = TypedItemsValidator<JsonType::Number>;
using ItemsStringValidator = TypedItemsValidator<JsonType::String>;
using ItemsBooleanValidator = TypedItemsValidator<JsonType::Boolean>;
using ItemsIntegerValidator = TypedItemsValidator<JsonType::Integer>;
using ItemsIntegerDraft4Validator = TypedItemsValidator<JsonType::Integer, true>;

// "additionalItems": false after an "items" array of `limit` subschemas.
class AdditionalItemsFalseValidator final
    : public LeafKeywordValidator<AdditionalItemsFalseValidator> {
 public:
  AdditionalItemsFalseValidator(Location location, std::uint64_t limit)
      : LeafKeywordValidator(std::move(location)), limit_(limit) {}

  bool holds(const json::Value& instance) const noexcept {
    return !instance.is_array() || instance.size() <= limit_;
  }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::AdditionalItems{limit_};
  }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_array();
  }

 private:
  std::uint64_t limit_;
};

// "contains", with the limits its siblings "minContains" and "maxContains" set (2019-09 on).
enum class ContainsLimits : std::uint8_t { None, Min, Max, MinMax };

struct ContainsBounds {
  std::uint64_t min = 1;
  std::uint64_t max = UINT64_MAX;
  Location min_location;
  Location max_location;
};

template <ContainsLimits Limits>
class BoundedContainsValidator final
    : public CompositeKeywordValidator<BoundedContainsValidator<Limits>, SchemaNode,
                                       Applies::Arrays> {
 public:
  BoundedContainsValidator(SchemaNode node, ContainsBounds bounds)
      : BoundedContainsValidator::CompositeKeywordValidator(node, node.location()),
        bounds_(std::move(bounds)) {}

  void report_not_applicable(const LazyLocation& instance_location, TraceCallback callback) const;

 private:
  friend class KeywordValidator<BoundedContainsValidator, Applies::Arrays>;

  PALOMINT_KEYWORD_OPERATIONS;

  static constexpr bool kMin = Limits == ContainsLimits::Min || Limits == ContainsLimits::MinMax;
  static constexpr bool kMax = Limits == ContainsLimits::Max || Limits == ContainsLimits::MinMax;

  // Counts matches, stopping once the verdict is known. A count above max ends the scan;
  // the location of the limit that failed, or null when valid.
  const Location* failed_limit(const json::Value& array, ValidationContext& context) const;

  ContainsBounds bounds_;
};

using ContainsValidator = BoundedContainsValidator<ContainsLimits::None>;
using MinContainsValidator = BoundedContainsValidator<ContainsLimits::Min>;
using MaxContainsValidator = BoundedContainsValidator<ContainsLimits::Max>;
using MinMaxContainsValidator = BoundedContainsValidator<ContainsLimits::MinMax>;

[[nodiscard]] CompileResult compile_items(const CompileContext& context, const json::Value& parent,
                                          const json::Value& value);
[[nodiscard]] CompileResult compile_prefix_items(const CompileContext& context,
                                                 const json::Value& parent,
                                                 const json::Value& value);
[[nodiscard]] CompileResult compile_additional_items(const CompileContext& context,
                                                     const json::Value& parent,
                                                     const json::Value& value);
[[nodiscard]] CompileResult compile_contains(const CompileContext& context,
                                             const json::Value& parent, const json::Value& value);

}  // namespace palomint::jsonschema
