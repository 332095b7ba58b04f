// The checks of the 2019-09 and 2020-12 meta-schemas, written once over the mode (the sink)
// and the draft (its traits: vocabulary tables, scope entries, anchor pattern, root members).
// A meta-schema of these drafts is a root that applies vocabulary meta-schemas; every nested
// schema goes back, through the draft's "$recursiveRef" or "$dynamicRef" scope, to the
// outermost anchored resource, which is the root check of the same mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "json/numbers.h"
#include "json/value.h"
#include "jsonschema/location.h"
#include "jsonschema/meta/classic_checks.h"
#include "jsonschema/meta/frame.h"

namespace palomint::jsonschema::meta {

// What a member of a vocabulary meta-schema asks of its value.
enum class VocabularyTest : std::uint8_t {
  String,
  Boolean,
  Number,
  Array,
  AnchorString,         // a string, then the draft's anchor pattern at `second`
  Identifier,           // a string, then "^[^#]*#?$" at `second`
  BooleanMap,           // an object whose member values are booleans (`second`)
  Schema,               // the scope's reference to the whole meta-schema
  SchemaMap,            // an object of schemas
  SchemaArray,          // "/$defs/schemaArray"
  SchemaOrSchemaArray,  // 2019-09 "items"
  Integer,              // "/$defs/nonNegativeInteger"
  MultipleOf,
  StringArray,        // "/$defs/stringArray"
  DependentRequired,  // an object of string arrays
  Type,
  Dependencies,  // the root's deprecated "dependencies"
};

struct VocabularyRule {
  std::string_view name;
  VocabularyTest test;
  std::string_view path = {};    // the type test's path, or the `anyOf` path
  std::string_view second = {};  // the pattern's path, or the test of a map's members
};

inline constexpr std::string_view kIdentifierPattern = "^[^#]*#?$";

// "^[^#]*#?$": at most one "#", and only as the last byte.
inline bool matches_identifier_pattern(std::string_view text) noexcept {
  const std::size_t hash = text.find('#');
  return hash == std::string_view::npos || hash + 1 == text.size();
}

inline bool is_ascii_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "^[A-Za-z<first>][-A-Za-z0-9<rest>]*$" with an end-only "$": the anchor patterns of both
// drafts differ only in the extra bytes they take.
inline bool matches_anchor_pattern(std::string_view text, std::string_view first_extra,
                                   std::string_view rest_extra) noexcept {
  if (text.empty()) return false;
  if (!is_ascii_letter(text[0]) && first_extra.find(text[0]) == std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-') continue;
    if (rest_extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Draft traits D provide, beside the classic ones used by the shared definitions
// (kPaths, kIntegerTypePath, kIntegerMinimumPath, is_integer, simple_types):
//   Entry<Sink>                  the scope entry type
//   entry(check) -> Entry        an anchored entry for a resource's check
//   resolves(entry) -> bool      whether a reference site takes this entry
//   kAnchorPattern, matches_anchor(text)
//   vocabularies(value, location, sink) -> bool   every vocabulary body, in order
//   root_rule(name) -> const VocabularyRule*      the root's own members
// `VocabularyDraft` gives all but the anchor pattern.

// "$recursiveRef": "#" takes the outermost resource that declares "$recursiveAnchor": true.
struct RecursiveScope {
  template <typename Sink>
  using Entry = RecursiveScopeEntry<Sink>;
  template <typename Sink>
  static Entry<Sink> entry(MetaCheckFunction<Sink> check) {
    return {check, true};
  }
  template <typename Sink>
  static bool resolves(const Entry<Sink>& entry) {
    return entry.anchor;
  }
};

// "$dynamicRef": "#meta" takes the outermost resource that declares "$dynamicAnchor": "meta".
struct DynamicScope {
  template <typename Sink>
  using Entry = DynamicScopeEntry<Sink>;
  template <typename Sink>
  static Entry<Sink> entry(MetaCheckFunction<Sink> check) {
    return {"meta", check};
  }
  template <typename Sink>
  static bool resolves(const Entry<Sink>& entry) {
    return entry.anchor == "meta";
  }
};

template <typename D, typename Sink>
bool check_reference_site(const json::Value& value, const LazyLocation& location, Sink& sink);

// Pushes a resource's entries for as long as it lives: its `is_valid` check on the
// `is_valid` stack and, in the other modes, its check of the mode on that mode's stack.
template <typename D, typename Resource, typename Sink>
class ResourceScope {
 public:
  ResourceScope() : is_valid_(D::entry(&Resource::template run<MetaIsValid>)) {
    if constexpr (!std::is_same_v<Sink, MetaIsValid>) {
      own_.emplace(D::entry(&Resource::template run<Sink>));
    }
  }
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;

 private:
  MetaScopePush<typename D::template Entry<MetaIsValid>> is_valid_;
  std::optional<MetaScopePush<typename D::template Entry<Sink>>> own_;
};

// The reference site and the schema array as callables, for the branches of an `anyOf`;
// the definitions shared with the classic drafts come from their routines.
template <typename D>
struct VocabularyRoutines : Routines<D> {
  static constexpr auto site = [](const json::Value& v, const LazyLocation& at, auto& sink) {
    return check_reference_site<D>(v, at, sink);
  };
  static constexpr auto schema_array = [](const json::Value& v, const LazyLocation& at,
                                          auto& sink) {
    return check_schema_array<D>(v, at, sink, site);
  };
};

// Every member value of an object through `each`, after the object's type test.
template <typename Sink, typename Each>
bool check_map(std::string_view type_path, const json::Value& value, const LazyLocation& location,
               Sink& sink, Each&& each) {
  if (!value.is_object()) return fail_type(sink, type_path, value, location, JsonType::Object);
  for (const json::Member& member : value.members()) {
    if (!each(member.value, location.push(member.name()))) return false;
  }
  return true;
}

template <typename D, typename Sink>
bool check_vocabulary_member(const VocabularyRule& rule, const json::Value& value,
                             const LazyLocation& location, Sink& sink) {
  using R = VocabularyRoutines<D>;
  using T = VocabularyTest;
  switch (rule.test) {
    case T::String:
      return value.is_string() || fail_type(sink, rule.path, value, location, JsonType::String);
    case T::Boolean:
      return value.is_bool() || fail_type(sink, rule.path, value, location, JsonType::Boolean);
    case T::Number:
      return value.is_number() || fail_type(sink, rule.path, value, location, JsonType::Number);
    case T::Array:
      return value.is_array() || fail_type(sink, rule.path, value, location, JsonType::Array);
    case T::AnchorString:
    case T::Identifier: {
      if (!value.is_string()) return fail_type(sink, rule.path, value, location, JsonType::String);
      const bool anchor = rule.test == T::AnchorString;
      const std::string_view text = value.as_string();
      if (anchor ? D::matches_anchor(text) : matches_identifier_pattern(text)) return true;
      return sink.fail([&] {
        return meta_pattern_error(rule.second, location.to_location(), value,
                                  anchor ? D::kAnchorPattern : kIdentifierPattern);
      });
    }
    case T::BooleanMap:
      return check_map(
          rule.path, value, location, sink, [&](const json::Value& v, const LazyLocation& at) {
            return v.is_bool() || fail_type(sink, rule.second, v, at, JsonType::Boolean);
          });
    case T::Schema:
      return check_reference_site<D>(value, location, sink);
    case T::SchemaMap:
      return check_map(rule.path, value, location, sink,
                       [&](const json::Value& v, const LazyLocation& at) {
                         return check_reference_site<D>(v, at, sink);
                       });
    case T::SchemaArray:
      return check_schema_array<D>(value, location, sink, R::site);
    case T::SchemaOrSchemaArray:
      return meta_any_of(rule.path, value, location, sink, R::site, R::schema_array);
    case T::Integer:
      return check_integer<D>(value, location, sink);
    case T::MultipleOf:
      return check_multiple_of(rule.path, value, location, sink);
    case T::StringArray:
      return check_string_array<D>(value, location, sink);
    case T::DependentRequired:
      return check_map(rule.path, value, location, sink,
                       [&](const json::Value& v, const LazyLocation& at) {
                         return check_string_array<D>(v, at, sink);
                       });
    case T::Type:
      return meta_any_of(rule.path, value, location, sink, R::simple_type, R::simple_types_array);
    case T::Dependencies:
      return check_map(rule.path, value, location, sink,
                       [&](const json::Value& v, const LazyLocation& at) {
                         return meta_any_of(rule.second, v, at, sink, R::site, R::string_array);
                       });
  }
  return true;
}

// The members of an object that `find` knows, in byte order of their names.
template <typename D, typename Find, typename Sink>
bool check_members(const json::Value& object, const LazyLocation& location, Sink& sink,
                   Find&& find) {
  for (const json::Member& member : object.members()) {
    const VocabularyRule* rule = find(member.name());
    if (rule == nullptr) continue;
    if (!check_vocabulary_member<D>(*rule, member.value, location.push(member.name()), sink)) {
      return false;
    }
  }
  return true;
}

// One vocabulary meta-schema: an object or a boolean, then the members of its table.
template <typename D, const auto& Table>
struct VocabularyCheck {
  // The vocabulary's tests, without its scope entries: the root runs them inside its own.
  template <typename Sink>
  static bool body(const json::Value& value, const LazyLocation& location, Sink& sink) {
    if (value.is_bool()) return true;
    if (!value.is_object()) {
      return sink.fail([&] { return meta_root_type_error(location.to_location(), value); });
    }
    return check_members<D>(value, location, sink,
                            [](std::string_view name) { return Table.find(name); });
  }
  // The vocabulary as a resource of its own.
  template <typename Sink>
  static bool run(const json::Value& value, const LazyLocation& location, Sink& sink) {
    const ResourceScope<D, VocabularyCheck, Sink> scope;
    return body(value, location, sink);
  }
};

// A draft from 2019-09 on: its scope, its root's own members and its vocabularies in the
// order the root applies them; the definitions are the same in both.
template <typename Self, typename Scope, const auto& RootTable, const auto&... Tables>
struct VocabularyDraft : Scope {
  static constexpr bool kBooleanSchemas = true;
  static constexpr bool kStringArrayMinItems = false;
  static constexpr const DefinitionPaths& kPaths = kDefsPaths;
  static constexpr std::string_view kIntegerTypePath = "/$defs/nonNegativeInteger/type";
  static constexpr std::string_view kIntegerMinimumPath = "/$defs/nonNegativeInteger/minimum";
  static bool is_integer(std::string_view text) { return json::number_text_is_integer(text); }
  static const json::Value& simple_types() { return meta_simple_types(); }

  template <typename Sink>
  static bool vocabularies(const json::Value& value, const LazyLocation& at, Sink& sink) {
    return (VocabularyCheck<Self, Tables>::body(value, at, sink) && ...);
  }
  static const VocabularyRule* root_rule(std::string_view name) { return RootTable.find(name); }
};

// The root meta-schema: every vocabulary in the draft's order, its "type", then its own
// members.
template <typename D>
struct RootCheck {
  template <typename Sink>
  static bool run(const json::Value& value, const LazyLocation& location, Sink& sink) {
    const ResourceScope<D, RootCheck, Sink> scope;
    const MetaNesting nesting(sink);
    if (nesting.too_deep()) {
      return sink.fail([&] { return meta_nesting_error(location.to_location(), value); });
    }
    if (!D::vocabularies(value, location, sink)) return false;
    if (value.is_bool()) return true;
    if (!value.is_object()) {
      return sink.fail([&] { return meta_root_type_error(location.to_location(), value); });
    }
    return check_members<D>(value, location, sink, D::root_rule);
  }
};

// A "$recursiveRef": "#" or "$dynamicRef": "#meta": the outermost entry that the draft's
// scope resolves to, under the recursion guard. With no entry at all (a check run outside
// the entry), the root check of the mode, which pushes its own entries.
template <typename D, typename Sink>
bool check_reference_site(const json::Value& value, const LazyLocation& location, Sink& sink) {
  using Entry = typename D::template Entry<Sink>;
  const std::optional<Entry> found = MetaScopeStack<Entry>::of_thread()->find_first(
      [](const Entry& entry) { return D::resolves(entry); });
  const MetaCheckFunction<Sink> target = found ? found->check : &RootCheck<D>::template run<Sink>;
  const MetaRecursionGuard guard(target, value);
  if (guard.already_under_way()) return true;
  return target(value, location, sink);
}

// A resource's check in the three modes, as the named entry points give them.
template <typename Resource>
bool resource_is_valid(const json::Value& value) {
  MetaIsValid sink;
  return Resource::run(value, LazyLocation(), sink);
}

template <typename Resource>
[[nodiscard]] BoxedValidationError resource_validate(const json::Value& value,
                                                     const LazyLocation& location) {
  MetaFirstError sink;
  Resource::run(value, location, sink);
  return std::move(sink.error);
}

template <typename Resource>
void resource_iter_errors(const json::Value& value, const LazyLocation& location,
                          MetaErrorList& errors) {
  MetaAllErrors sink(errors);
  Resource::run(value, location, sink);
}

// The entry: the root's entries on all three stacks, then the root in first-error mode.
template <typename D>
[[nodiscard]] BoxedValidationError check_entry(const json::Value& schema) {
  using Root = RootCheck<D>;
  const MetaScopePush<typename D::template Entry<MetaIsValid>> is_valid(
      D::entry(&Root::template run<MetaIsValid>));
  const MetaScopePush<typename D::template Entry<MetaFirstError>> validate(
      D::entry(&Root::template run<MetaFirstError>));
  const MetaScopePush<typename D::template Entry<MetaAllErrors>> iter_errors(
      D::entry(&Root::template run<MetaAllErrors>));
  return resource_validate<Root>(schema, LazyLocation());
}

}  // namespace palomint::jsonschema::meta
