// The object member keywords "properties" and "required", with the fused validator that
// checks a two-name "required" in the same pass as its sibling "properties".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "jsonschema/output.h"
#include "referencing/uri.h"

namespace palomint::jsonschema {

// One member schema of "properties". The name shares the schema's key text, and keeps a
// view of it for the lookups on the hot path.
class PropertyEntry {
 public:
  PropertyEntry(json::Value name, SchemaNode node) noexcept
      : name(std::move(name)), node(std::move(node)), text_(this->name.as_string()) {}

  std::string_view name_text() const noexcept { return text_; }

  json::Value name;  // a string
  SchemaNode node;

 private:
  std::string_view text_;
};

// The members of a "properties" object compiled in name order, each at the context's
// location joined with "properties" and the name; or the first compile error.
[[nodiscard]] std::expected<std::vector<PropertyEntry>, BoxedValidationError>
compile_properties_list(const CompileContext& context, const json::Value& properties);

// From this many names on, "properties" holds them in a hash map by name.
inline constexpr std::size_t kPropertiesMapFrom = 15;

enum class PropertyLookup : std::uint8_t {
  List,  // each listed name is looked up in the instance
  Map,   // each instance member is looked up among the names
};

// "properties". Both lookups visit the present properties in the byte order of their names
// and trace the entries in that order.
template <PropertyLookup Lookup>
class PropertiesValidator final
    : public CompositeKeywordValidator<PropertiesValidator<Lookup>, std::vector<PropertyEntry>,
                                       Applies::Objects> {
 public:
  PropertiesValidator(std::vector<PropertyEntry> properties, Location location);

  std::span<const PropertyEntry> properties() const noexcept { return this->children(); }

 private:
  friend class KeywordValidator<PropertiesValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;

  // Calls visit(entry, member value) for every present property, in name order, until it
  // returns false; false when it was stopped.
  template <typename Visit>
  bool for_each_present(const json::Value& object, Visit&& visit) const;
  // for_each_present as a callable for the shared property operations.
  auto present_walk() const;

  struct NoIndex {};
  using Index =
      std::conditional_t<Lookup == PropertyLookup::Map, json::TextMap<std::uint32_t>, NoIndex>;

  [[no_unique_address]] Index index_;
};

using PropertiesListValidator = PropertiesValidator<PropertyLookup::List>;
using PropertiesMapValidator = PropertiesValidator<PropertyLookup::Map>;

// A required name with the location of its trace event.
class RequiredName {
 public:
  RequiredName() noexcept = default;
  RequiredName(json::Value name, Location location) noexcept
      : name(std::move(name)), location(std::move(location)), text_(this->name.as_string()) {}

  std::string_view text() const noexcept { return text_; }

  json::Value name;  // a string, shared with the schema
  Location location;

 private:
  std::string_view text_;
};

// "required" and the name lists of "dependencies" and "dependentRequired". One, two and three
// names sit in fixed arrays, other counts in a vector.
template <typename Names>
class RequiredNamesValidator final
    : public CompositeKeywordValidator<RequiredNamesValidator<Names>, Names, Applies::Objects> {
 public:
  RequiredNamesValidator(Names names, Location location);

  std::span<const RequiredName> names() const noexcept { return this->children(); }

 private:
  friend class KeywordValidator<RequiredNamesValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;

  // Distinct names: an object with fewer members lacks one of them.
  std::size_t distinct_;
};

using SingleRequiredValidator = RequiredNamesValidator<std::array<RequiredName, 1>>;
using RequiredTwoValidator = RequiredNamesValidator<std::array<RequiredName, 2>>;
using RequiredThreeValidator = RequiredNamesValidator<std::array<RequiredName, 3>>;
using RequiredValidator = RequiredNamesValidator<std::vector<RequiredName>>;

// "properties" with fewer than 15 names beside a "required" of exactly two names.
class PropertiesRequiredValidator final
    : public CompositeKeywordValidator<PropertiesRequiredValidator, std::vector<PropertyEntry>,
                                       Applies::Objects> {
 public:
  PropertiesRequiredValidator(std::vector<PropertyEntry> properties,
                              std::array<RequiredName, 2> required, Location required_location,
                              Location location,
                              std::optional<referencing::SharedUri> required_absolute_location);

  std::span<const PropertyEntry> properties() const noexcept { return children(); }
  std::span<const RequiredName> required() const noexcept { return required_; }
  const Location& required_location() const noexcept { return required_location_; }

  // Not applicable: the properties, each required name, then "required".
  void report_not_applicable(const LazyLocation& instance_location, TraceCallback callback) const;

 private:
  friend class KeywordValidator<PropertiesRequiredValidator, Applies::Objects>;

  PALOMINT_KEYWORD_OPERATIONS;

  std::array<RequiredName, 2> required_;
  std::size_t required_distinct_;
  Location required_location_;
  std::optional<referencing::SharedUri> required_absolute_location_;
};

// Whether the built-in keyword is compiled here: no custom keyword replaces it, the draft
// knows it and its vocabulary is enabled.
bool builtin_keyword_compiles(const CompileContext& context, KeywordKind kind);

// Whether "additionalProperties" (false or a schema) checks the named members itself, so that
// "properties" builds nothing.
bool additional_properties_covers_properties(const CompileContext& context,
                                             const json::Value& parent);
// Whether "properties" builds the fused validator for the sibling "required".
bool properties_fuses_required(const CompileContext& context, const json::Value& parent);
// Whether the "additionalProperties" false validators take over a one-name "required"; they
// must build their fused form exactly when this holds, or the name goes unchecked.
bool additional_properties_fuses_required(const CompileContext& context, const json::Value& parent);

// The validator of a list of required names at `location`, or the schema error of a value
// that is not an array of strings. Repeated names are accepted.
[[nodiscard]] CompileResult build_required_validator(const json::Value& value,
                                                     const Location& location);

[[nodiscard]] CompileResult compile_properties(const CompileContext& context,
                                               const json::Value& parent, const json::Value& value);
[[nodiscard]] CompileResult compile_required(const CompileContext& context,
                                             const json::Value& parent, const json::Value& value);

}  // namespace palomint::jsonschema
