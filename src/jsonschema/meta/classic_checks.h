// The checks of the draft 4, 6 and 7 meta-schemas, written once over the mode (the sink) and
// the draft (its traits: member table, integer rule, formats, simple type list). Every error
// names the literal path of the failed keyword in the draft's meta-schema.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/numbers.h"
#include "json/value.h"
#include "jsonschema/location.h"
#include "jsonschema/meta/frame.h"
#include "jsonschema/unique_items.h"
#include "jsonschema/value_keywords.h"

namespace palomint::jsonschema::meta {

// What a member of the meta-schema's "properties" asks of its value.
enum class Test : std::uint8_t {
  Anything,
  String,
  Boolean,
  Number,
  Array,
  StringFormat,  // a string, then `format` of the rule
  // A number above 0.
  MultipleOf,
  Integer,      // the draft's non-negative (draft 4: positive) integer
  StringArray,  // "#/definitions/stringArray"
  SchemaArray,  // "#/definitions/schemaArray"
  Schema,       // "#"
  // A boolean or a schema, tested as an anyOf at the rule's path.
  BooleanOrSchema,
  Schemas,  // an object of schemas: "definitions", "properties"
  // Names tested as regexes when the rule's second path is set, then each value as a schema.
  PatternProperties,
  // Each member value is a schema or a string array, tested as an anyOf at the second path.
  Dependencies,
  // A schema or a non-empty array of schemas, as an anyOf.
  Items,
  // One simple type name or an array of them, as an anyOf.
  Type,
};

// Read only by StringFormat rules; None means no format test.
enum class Format : std::uint8_t { None, Uri, UriReference, Regex };

// One entry of a draft's member table, found by name through D::find_rule; check_member dispatches
// on test and reads path, second and format as that test needs. Rules whose tests take their paths
// from the traits leave path empty.
struct Rule {
  std::string_view name;
  Test test;
  // The type test's path, or the `anyOf` path where the first test is an `anyOf`.
  std::string_view path;
  // The path of the second test: the format, the `anyOf` of "dependencies", the boolean
  // branch of "additionalItems", the names of "patternProperties" (empty: not tested).
  std::string_view second = {};
  Format format = Format::None;
};

// Where a meta-schema keeps its "stringArray" and "simpleTypes": "/definitions" up to
// draft 7, "/$defs" from 2019-09.
struct DefinitionPaths {
  std::string_view string_array_type;
  // Read only when D::kStringArrayMinItems is set, so the 2019-09 table leaves it empty.
  std::string_view string_array_min_items;
  std::string_view string_array_unique;
  std::string_view string_array_items_type;
  std::string_view simple_types_enum;
  std::string_view schema_array_type;
  std::string_view schema_array_min_items;
};
inline constexpr DefinitionPaths kDefinitionsPaths{
    "/definitions/stringArray/type",        "/definitions/stringArray/minItems",
    "/definitions/stringArray/uniqueItems", "/definitions/stringArray/items/type",
    "/definitions/simpleTypes/enum",        "/definitions/schemaArray/type",
    "/definitions/schemaArray/minItems"};
inline constexpr DefinitionPaths kDefsPaths{
    "/$defs/stringArray/type",        {},
    "/$defs/stringArray/uniqueItems", "/$defs/stringArray/items/type",
    "/$defs/simpleTypes/enum",        "/$defs/schemaArray/type",
    "/$defs/schemaArray/minItems"};
// The array branch of "type" is the second anyOf branch, at the same paths in every draft checked
// here.
constexpr std::string_view kTypeArrayType = "/properties/type/anyOf/1/type";
constexpr std::string_view kTypeArrayMinItems = "/properties/type/anyOf/1/minItems";
constexpr std::string_view kTypeArrayUnique = "/properties/type/anyOf/1/uniqueItems";

// Draft traits D provide:
//   kBooleanSchemas            true/false are schemas (drafts 6, 7)
//   kStringArrayMinItems       "stringArray" asks for one item at least (draft 4)
//   kIntegerTypePath, kIntegerMinimumPath
//   kPaths                     the draft's DefinitionPaths
//   is_integer(number text)
//   find_rule(name) -> const Rule*
//   is_uri(text), is_uri_reference(text)
//   simple_types() -> the draft's array of the seven names
//   prelude(object, location, sink) -> bool: tests of the root before its members

template <typename Sink>
bool fail_type(Sink& sink, std::string_view path, const json::Value& value,
               const LazyLocation& location, JsonType expected) {
  // The error, and with it the instance location's text, is made only if the sink calls the
  // lambda; callers stop when this returns false.
  return sink.fail([&] { return meta_type_error(path, location.to_location(), value, expected); });
}

template <typename D, typename Sink>
bool check_root(const json::Value& value, const LazyLocation& location, Sink& sink);

template <typename D, typename Sink>
bool check_integer(const json::Value& value, const LazyLocation& location, Sink& sink) {
  // A non-number fails the type test and nothing else is tested.
  if (!value.is_number()) {
    return fail_type(sink, D::kIntegerTypePath, value, location, JsonType::Integer);
  }
  const std::string_view text = value.number_text();
  // A text like "1.5" fails is_integer; if the sink goes on, the sign test still runs.
  if (!D::is_integer(text) &&
      !fail_type(sink, D::kIntegerTypePath, value, location, JsonType::Integer)) {
    return false;
  }
  // Below 0: a minus sign before a magnitude above 0 ("-0" and "-0.0" are 0).
  const bool negative =
      text.starts_with('-') && json::number_text_greater_than_u64(text.substr(1), 0);
  // The minimum error names meta_zero as the bound; "-3" fails here while "0" passes.
  return !negative || sink.fail([&] {
    return meta_minimum_error(D::kIntegerMinimumPath, location.to_location(), value, meta_zero());
  });
}

// A number above 0: "multipleOf".
template <typename Sink>
bool check_multiple_of(std::string_view type_path, const json::Value& value,
                       const LazyLocation& location, Sink& sink) {
  if (!value.is_number()) return fail_type(sink, type_path, value, location, JsonType::Number);
  // Zero fails along with negatives, since only a text above 0 passes; unlike the type path, the
  // minimum error's path is not passed in.
  return json::number_text_greater_than_u64(value.number_text(), 0) || sink.fail([&] {
    return meta_multiple_of_minimum_error(location.to_location(), value, meta_zero());
  });
}

template <typename D, typename Sink>
bool check_string_array(const json::Value& value, const LazyLocation& location, Sink& sink) {
  if (!value.is_array()) {
    return fail_type(sink, D::kPaths.string_array_type, value, location, JsonType::Array);
  }
  std::span<const json::Value> items = value.items();
  if constexpr (D::kStringArrayMinItems) {
    // An empty array ends the check at once; uniqueness and item tests would pass it anyway.
    if (items.empty()) {
      return sink.fail([&] {
        return meta_min_items_error(D::kPaths.string_array_min_items, location.to_location(),
                                    value);
      });
    }
  }
  // A duplicate ends the check only if the sink says so; otherwise the item types are still
  // tested.
  if (!items_are_unique(items) && !sink.fail([&] {
        return meta_unique_items_error(D::kPaths.string_array_unique, location.to_location(),
                                       value);
      })) {
    return false;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_string()) continue;
    // Each non-string item is reported at its own index: ["a", 1] reports the 1 at location/1.
    const LazyLocation item = location.push(i);
    if (!fail_type(sink, D::kPaths.string_array_items_type, items[i], item, JsonType::String)) {
      return false;
    }
  }
  return true;
}

// A non-empty array whose items each pass `item`: the draft's schema.
template <typename D, typename Sink, typename Item>
bool check_schema_array(const json::Value& value, const LazyLocation& location, Sink& sink,
                        Item&& item) {
  if (!value.is_array()) {
    return fail_type(sink, D::kPaths.schema_array_type, value, location, JsonType::Array);
  }
  std::span<const json::Value> items = value.items();
  // Unlike string arrays, an empty schema array fails under every draft.
  if (items.empty()) {
    return sink.fail([&] {
      return meta_min_items_error(D::kPaths.schema_array_min_items, location.to_location(), value);
    });
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Checking stops at the first item whose test returns false.
    if (!item(items[i], location.push(i), sink)) return false;
  }
  return true;
}

template <typename D, typename Sink>
bool check_simple_type(const json::Value& value, const LazyLocation& location, Sink& sink) {
  if (is_simple_type_name(value)) return true;
  return sink.fail([&] {
    // The schema location is built from the draft's enum path, the default EvaluationPath lets it
    // stand for the evaluation path, and the draft's simple type list is given as the allowed
    // values.
    return enum_error(Location(D::kPaths.simple_types_enum), EvaluationPath(),
                      location.to_location(), value, D::simple_types());
  });
}

template <typename D, typename Sink>
bool check_simple_types_array(const json::Value& value, const LazyLocation& location, Sink& sink) {
  if (!value.is_array()) return fail_type(sink, kTypeArrayType, value, location, JsonType::Array);
  std::span<const json::Value> items = value.items();
  if (items.empty()) {
    return sink.fail(
        [&] { return meta_min_items_error(kTypeArrayMinItems, location.to_location(), value); });
  }
  // As with string arrays, a duplicate stops the check only when the sink says so.
  if (!items_are_unique(items) && !sink.fail([&] {
        return meta_unique_items_error(kTypeArrayUnique, location.to_location(), value);
      })) {
    return false;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!check_simple_type<D>(items[i], location.push(i), sink)) return false;
  }
  return true;
}

// None always holds, so a StringFormat rule without a format tests only the string type.
template <typename D>
bool format_holds(Format format, std::string_view text) {
  switch (format) {
    case Format::None:
      return true;
    case Format::Uri:
      return D::is_uri(text);
    case Format::UriReference:
      return D::is_uri_reference(text);
    case Format::Regex:
      return meta_regex_is_valid(text);
  }
  return true;
}

// The name written into a format error; None yields an empty name.
constexpr std::string_view format_name(Format format) {
  switch (format) {
    case Format::Uri:
      return "uri";
    case Format::UriReference:
      return "uri-reference";
    case Format::Regex:
      return "regex";
    case Format::None:
      break;
  }
  return {};
}

// The routines of one draft as callables, for the branches of an `anyOf`.
template <typename D>
struct Routines {
  // The sink is taken as auto& so each routine accepts whichever sink it is handed, as the
  // branches of an anyOf need.
  static constexpr auto root = [](const json::Value& v, const LazyLocation& at, auto& sink) {
    return check_root<D>(v, at, sink);
  };
  static constexpr auto schema_array = [](const json::Value& v, const LazyLocation& at,
                                          auto& sink) {
    // Each item of a schema array is checked as a full schema of the draft.
    return check_schema_array<D>(v, at, sink, root);
  };
  static constexpr auto string_array = [](const json::Value& v, const LazyLocation& at,
                                          auto& sink) {
    return check_string_array<D>(v, at, sink);
  };
  static constexpr auto simple_type = [](const json::Value& v, const LazyLocation& at, auto& sink) {
    return check_simple_type<D>(v, at, sink);
  };
  static constexpr auto simple_types_array = [](const json::Value& v, const LazyLocation& at,
                                                auto& sink) {
    return check_simple_types_array<D>(v, at, sink);
  };
};

template <typename D, typename Sink>
bool check_member(const Rule& rule, const json::Value& value, const LazyLocation& location,
                  Sink& sink) {
  using R = Routines<D>;
  switch (rule.test) {
    case Test::Anything:
      return true;
    case Test::String:
      return value.is_string() || fail_type(sink, rule.path, value, location, JsonType::String);
    case Test::Boolean:
      return value.is_bool() || fail_type(sink, rule.path, value, location, JsonType::Boolean);
    case Test::Number:
      return value.is_number() || fail_type(sink, rule.path, value, location, JsonType::Number);
    case Test::Array:
      return value.is_array() || fail_type(sink, rule.path, value, location, JsonType::Array);
    case Test::StringFormat:
      if (!value.is_string()) return fail_type(sink, rule.path, value, location, JsonType::String);
      // The type is tested first; the format error is placed at the second path, e.g. "pattern"
      // failing a regex is reported at "/properties/pattern/format".
      return format_holds<D>(rule.format, value.as_string()) || sink.fail([&] {
        return meta_format_error(rule.second, location.to_location(), value,
                                 format_name(rule.format));
      });
    case Test::MultipleOf:
      return check_multiple_of(rule.path, value, location, sink);
    case Test::Integer:
      return check_integer<D>(value, location, sink);
    case Test::StringArray:
      return check_string_array<D>(value, location, sink);
    case Test::SchemaArray:
      return check_schema_array<D>(value, location, sink, R::root);
    case Test::Schema:
      return check_root<D>(value, location, sink);
    case Test::BooleanOrSchema: {
      // The boolean branch reports at the second path through whatever sink its anyOf hands it.
      auto boolean = [&rule](const json::Value& v, const LazyLocation& at, auto& inner) {
        return v.is_bool() || fail_type(inner, rule.second, v, at, JsonType::Boolean);
      };
      return meta_any_of(rule.path, value, location, sink, boolean, R::root);
    }
    case Test::Schemas:
      if (!value.is_object()) return fail_type(sink, rule.path, value, location, JsonType::Object);
      // Each value is checked as a schema at location/name; the names themselves are not tested.
      for (const json::Member& member : value.members()) {
        if (!check_root<D>(member.value, location.push(member.name()), sink)) return false;
      }
      return true;
    case Test::PatternProperties:
      if (!value.is_object()) return fail_type(sink, rule.path, value, location, JsonType::Object);
      // An empty second path means the draft leaves property names untested, and the regex pass is
      // skipped.
      if (!rule.second.empty()) {
        for (const json::Member& member : value.members()) {
          if (meta_regex_is_valid(member.name())) continue;
          if (!sink.fail([&] {
                // The name becomes a temporary string value; make_owned lets the error keep its
                // instance after the temporary is gone at the end of the lambda.
                const json::Value name = json::Value::string(member.name());
                BoxedValidationError error =
                    meta_format_error(rule.second, location.to_location(), name, "regex");
                error->instance.make_owned();
                return error;
              })) {
            return false;
          }
        }
      }
      // Values are checked only after all names, so name errors come first.
      for (const json::Member& member : value.members()) {
        if (!check_root<D>(member.value, location.push(member.name()), sink)) return false;
      }
      return true;
    case Test::Dependencies:
      if (!value.is_object()) return fail_type(sink, rule.path, value, location, JsonType::Object);
      for (const json::Member& member : value.members()) {
        // rule.path serves only the object type test; each value goes through the anyOf at the
        // second path, as a schema or a string array.
        if (!meta_any_of(rule.second, member.value, location.push(member.name()), sink, R::root,
                         R::string_array)) {
          return false;
        }
      }
      return true;
    case Test::Items:
      return meta_any_of(rule.path, value, location, sink, R::root, R::schema_array);
    case Test::Type:
      return meta_any_of(rule.path, value, location, sink, R::simple_type, R::simple_types_array);
  }
  // Reached only for a value outside the enumerators, which passes.
  return true;
}

template <typename D, typename Sink>
bool check_root(const json::Value& value, const LazyLocation& location, Sink& sink) {
  if (!value.is_object()) {
    // Drafts with boolean schemas accept true and false and report other types with the root type
    // error; older drafts report against "/type", expecting an object.
    if constexpr (D::kBooleanSchemas) {
      if (value.is_bool()) return true;
      return sink.fail([&] { return meta_root_type_error(location.to_location(), value); });
    } else {
      return fail_type(sink, "/type", value, location, JsonType::Object);
    }
  }
  // The nesting guard lives for this call; when too_deep() holds, a nesting error replaces every
  // other test of this object.
  const MetaNesting nesting(sink);
  if (nesting.too_deep()) {
    return sink.fail([&] { return meta_nesting_error(location.to_location(), value); });
  }
  // The draft's tests of the whole object come before its members; if they stop, no member is
  // tested.
  if (!D::prelude(value, location, sink)) return false;
  for (const json::Member& member : value.members()) {
    // Members without a rule are skipped; the rest are tested in the object's member order.
    const Rule* rule = D::find_rule(member.name());
    if (rule == nullptr) continue;
    if (!check_member<D>(*rule, member.value, location.push(member.name()), sink)) return false;
  }
  return true;
}

template <typename D>
bool root_is_valid(const json::Value& value) {
  MetaIsValid sink;
  // Validity always starts at the root location.
  return check_root<D>(value, LazyLocation(), sink);
}

template <typename D>
[[nodiscard]] BoxedValidationError root_validate(const json::Value& value,
                                                 const LazyLocation& location) {
  MetaFirstError sink;
  // The result of check_root is not needed; the sink's stored error, possibly null, is the answer.
  check_root<D>(value, location, sink);
  return std::move(sink.error);
}

template <typename D>
void root_iter_errors(const json::Value& value, const LazyLocation& location,
                      MetaErrorList& errors) {
  // Errors are appended to the caller's list.
  MetaAllErrors sink(errors);
  check_root<D>(value, location, sink);
}

// Members every draft's meta-schema states alike.
namespace rules {
// Schema array rules leave path empty, as their paths come from D::kPaths.
inline constexpr Rule kAllOf{"allOf", Test::SchemaArray, {}};
inline constexpr Rule kAnyOf{"anyOf", Test::SchemaArray, {}};
inline constexpr Rule kOneOf{"oneOf", Test::SchemaArray, {}};
inline constexpr Rule kNot{"not", Test::Schema, {}};
inline constexpr Rule kDefinitions{"definitions", Test::Schemas, "/properties/definitions/type"};
inline constexpr Rule kProperties{"properties", Test::Schemas, "/properties/properties/type"};
// The path serves the object type test, the second the anyOf of each value.
inline constexpr Rule kDependencies{"dependencies", Test::Dependencies,
                                    "/properties/dependencies/type",
                                    "/properties/dependencies/additionalProperties/anyOf"};
inline constexpr Rule kDescription{"description", Test::String, "/properties/description/type"};
inline constexpr Rule kTitle{"title", Test::String, "/properties/title/type"};
inline constexpr Rule kFormat{"format", Test::String, "/properties/format/type"};
inline constexpr Rule kEnum{"enum", Test::Array, "/properties/enum/type"};
inline constexpr Rule kItems{"items", Test::Items, "/properties/items/anyOf"};
// Every Integer rule reports at the draft's kIntegerTypePath and kIntegerMinimumPath, so path
// stays empty.
inline constexpr Rule kMaxItems{"maxItems", Test::Integer, {}};
inline constexpr Rule kMaxLength{"maxLength", Test::Integer, {}};
inline constexpr Rule kMaxProperties{"maxProperties", Test::Integer, {}};
inline constexpr Rule kMinItems{"minItems", Test::Integer, {}};
inline constexpr Rule kMinLength{"minLength", Test::Integer, {}};
inline constexpr Rule kMinProperties{"minProperties", Test::Integer, {}};
inline constexpr Rule kMaximum{"maximum", Test::Number, "/properties/maximum/type"};
inline constexpr Rule kMinimum{"minimum", Test::Number, "/properties/minimum/type"};
inline constexpr Rule kMultipleOf{"multipleOf", Test::MultipleOf, "/properties/multipleOf/type"};
// The type path, then the format path for a pattern that is not a valid regex.
inline constexpr Rule kPattern{"pattern", Test::StringFormat, "/properties/pattern/type",
                               "/properties/pattern/format", Format::Regex};
// Its paths come from the draft's stringArray definition.
inline constexpr Rule kRequired{"required", Test::StringArray, {}};
// The anyOf path of "type"; its branches report at the simple type and type array paths.
inline constexpr Rule kType{"type", Test::Type, "/properties/type/anyOf"};
inline constexpr Rule kUniqueItems{"uniqueItems", Test::Boolean, "/properties/uniqueItems/type"};
}  // namespace rules

}  // namespace palomint::jsonschema::meta
