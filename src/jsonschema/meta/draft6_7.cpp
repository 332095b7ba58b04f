// The draft-06 and draft-07 meta-schemas as checks. Their formats are asserted: "$id" and
// "$ref" are URI references, "$schema" a URI, "pattern" and the names of
// "patternProperties" regular expressions. Draft 7 adds eight members to draft 6's.
#include <array>

#include "json/thread_owned.h"
#include "jsonschema/meta/checks.h"
#include "jsonschema/meta/classic_checks.h"

namespace palomint::jsonschema {

namespace {

using meta::Format;
using meta::Rule;
using meta::Test;
namespace rules = meta::rules;

// The three members whose format is asserted. Each must first be a string (the type path) and then
// pass its format (the format path): $id and $ref as URI references, and $schema as a URI with a
// scheme.
constexpr Rule kId{"$id", Test::StringFormat, "/properties/$id/type", "/properties/$id/format",
                   Format::UriReference};
constexpr Rule kRef{"$ref", Test::StringFormat, "/properties/$ref/type", "/properties/$ref/format",
                    Format::UriReference};
constexpr Rule kSchema{"$schema", Test::StringFormat, "/properties/$schema/type",
                       "/properties/$schema/format", Format::Uri};

// The members both drafts share, in byte order; draft 7 merges its own into them.
constexpr std::array<Rule, 38> kDraft6Rules = {{
    kId,
    kRef,
    kSchema,
    {"additionalItems", Test::Schema, {}},
    {"additionalProperties", Test::Schema, {}},
    rules::kAllOf,
    rules::kAnyOf,
    {"const", Test::Anything, {}},
    {"contains", Test::Schema, {}},
    {"default", Test::Anything, {}},
    rules::kDefinitions,
    rules::kDependencies,
    rules::kDescription,
    rules::kEnum,
    {"examples", Test::Array, "/properties/examples/type"},
    {"exclusiveMaximum", Test::Number, "/properties/exclusiveMaximum/type"},
    {"exclusiveMinimum", Test::Number, "/properties/exclusiveMinimum/type"},
    rules::kFormat,
    rules::kItems,
    rules::kMaxItems,
    rules::kMaxLength,
    rules::kMaxProperties,
    rules::kMaximum,
    rules::kMinItems,
    rules::kMinLength,
    rules::kMinProperties,
    rules::kMinimum,
    rules::kMultipleOf,
    rules::kNot,
    rules::kOneOf,
    rules::kPattern,
    {"patternProperties", Test::PatternProperties, "/properties/patternProperties/type",
     "/properties/patternProperties/propertyNames/format"},
    rules::kProperties,
    {"propertyNames", Test::Schema, {}},
    rules::kRequired,
    rules::kTitle,
    rules::kType,
    rules::kUniqueItems,
}};

// The eight draft-07 members, appended after the 38 shared rules to make kDraft7Rules.
constexpr std::array<Rule, 8> kDraft7Only = {{
    {"$comment", Test::String, "/properties/$comment/type"},
    {"contentEncoding", Test::String, "/properties/contentEncoding/type"},
    {"contentMediaType", Test::String, "/properties/contentMediaType/type"},
    {"else", Test::Schema, {}},
    {"if", Test::Schema, {}},
    {"readOnly", Test::Boolean, "/properties/readOnly/type"},
    {"then", Test::Schema, {}},
    {"writeOnly", Test::Boolean, "/properties/writeOnly/type"},
}};

// Builds the 46 draft-07 rules in a constant expression. Slots 0 to 37 copy kDraft6Rules and slots
// 38 to 45 copy kDraft7Only, so the size must equal 38 + 8 for every slot to be filled.
constexpr std::array<Rule, 46> kDraft7Rules = [] {
  std::array<Rule, 46> rules{};
  for (std::size_t i = 0; i < kDraft6Rules.size(); ++i) rules[i] = kDraft6Rules[i];
  for (std::size_t i = 0; i < kDraft7Only.size(); ++i)
    rules[kDraft6Rules.size() + i] = kDraft7Only[i];
  return rules;
}();

constexpr MetaRuleTable kDraft6Table(kDraft6Rules);
constexpr MetaRuleTable kDraft7Table(kDraft7Rules);

// A thread's "uri" and "uri-reference" verdicts, emptied at the start of each check of the
// draft; the in-use mark guards against re-entry on the thread.
struct UriVerdicts {
  // Two caches are needed because one text can get two verdicts. For example, "#a" parses but has
  // no scheme, so it passes as a URI reference and fails as a URI.
  MetaFormatCache uri;
  MetaFormatCache uri_reference;
  // Set while test runs, so a nested call on the same thread meets the mark through MetaInUse.
  bool in_use = false;

  // Empties both caches but leaves in_use alone. check_meta_schema_draft6 and
  // check_meta_schema_draft7 call it at their start, so verdicts build up within one check.
  void clear() {
    uri.clear();
    uri_reference.clear();
  }
  // Answers from the cache chosen by require_scheme. On a miss it parses once with meta_parse_uri
  // and stores the verdict under the text.
  bool test(bool require_scheme, std::string_view text) {
    const MetaInUse hold(in_use, "meta-schema URI verdicts already in use");
    MetaFormatCache& cache = require_scheme ? uri : uri_reference;
    if (auto found = cache.find(text); found != cache.end()) return found->second;
    const bool verdict = meta_parse_uri(text, require_scheme);
    meta_format_cache_insert(cache, text, verdict);
    return verdict;
  }
};

// Gives one UriVerdicts per thread for each draft number, because the function-local static is
// separate in uri_verdicts<6> and uri_verdicts<7>.
template <int Number>
UriVerdicts& uri_verdicts() {
  static json::ThreadOwned<UriVerdicts> owned;
  return owned.get_or_throw();
}

// The policy type for drafts 6 and 7, read by the shared root checks. Number picks the rule table,
// the simple type list and the verdict caches.
template <int Number>
struct ClassicDraft {
  // Both drafts accept true and false as schemas and allow an empty string array. Integer members
  // report against nonNegativeInteger.
  static constexpr bool kBooleanSchemas = true;
  static constexpr bool kStringArrayMinItems = false;
  static constexpr const meta::DefinitionPaths& kPaths = meta::kDefinitionsPaths;
  static constexpr std::string_view kIntegerTypePath = "/definitions/nonNegativeInteger/type";
  static constexpr std::string_view kIntegerMinimumPath = "/definitions/nonNegativeInteger/minimum";

  static bool is_integer(std::string_view text) { return json::number_text_is_integer(text); }
  static const Rule* find_rule(std::string_view name) {
    // Number is fixed at compile time, so only one table is ever searched. Rules marked Anything
    // (const and default) come back as null, the same answer a name with no rule gets.
    const Rule* rule = Number == 6 ? kDraft6Table.find(name) : kDraft7Table.find(name);
    return rule != nullptr && rule->test != Test::Anything ? rule : nullptr;
  }
  // is_uri needs a scheme and is_uri_reference does not. Both go through this thread's cache for
  // the draft.
  static bool is_uri(std::string_view text) { return uri_verdicts<Number>().test(true, text); }
  static bool is_uri_reference(std::string_view text) {
    return uri_verdicts<Number>().test(false, text);
  }
  static const json::Value& simple_types() {
    return Number == 6 ? meta_draft6_simple_types() : meta_draft7_simple_types();
  }
  // Drafts 6 and 7 state no dependencies between members, so the prelude always lets the check go
  // on.
  template <typename Sink>
  static bool prelude(const json::Value&, const LazyLocation&, Sink&) {
    return true;
  }
};

using Draft6 = ClassicDraft<6>;
using Draft7 = ClassicDraft<7>;

}  // namespace

// Both drafts return the same shared list of simple type names.
const json::Value& meta_draft6_simple_types() {
  return meta_simple_types();
}

const json::Value& meta_draft7_simple_types() {
  return meta_simple_types();
}

bool meta_draft6_root_is_valid(const json::Value& value) {
  return meta::root_is_valid<Draft6>(value);
}
BoxedValidationError meta_draft6_root_validate(const json::Value& value,
                                               const LazyLocation& location) {
  return meta::root_validate<Draft6>(value, location);
}
void meta_draft6_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors) {
  meta::root_iter_errors<Draft6>(value, location, errors);
}

bool meta_draft7_root_is_valid(const json::Value& value) {
  return meta::root_is_valid<Draft7>(value);
}
// Named subschema_validate, but it runs the same root validation that meta_draft6_root_validate
// runs for draft 6.
BoxedValidationError meta_draft7_subschema_validate(const json::Value& value,
                                                    const LazyLocation& location) {
  return meta::root_validate<Draft7>(value, location);
}
void meta_draft7_root_iter_errors(const json::Value& value, const LazyLocation& location,
                                  MetaErrorList& errors) {
  meta::root_iter_errors<Draft7>(value, location, errors);
}

// Clears this thread's draft-06 URI verdicts first, so none carry over from an earlier check.
// Calling meta_draft6_root_validate directly skips this step and reuses whatever is already
// cached.
BoxedValidationError check_meta_schema_draft6(const json::Value& schema) {
  uri_verdicts<6>().clear();
  return meta_draft6_root_validate(schema, LazyLocation());
}

// The same as for draft 6, but using the draft-07 caches and meta_draft7_subschema_validate.
BoxedValidationError check_meta_schema_draft7(const json::Value& schema) {
  uri_verdicts<7>().clear();
  return meta_draft7_subschema_validate(schema, LazyLocation());
}

}  // namespace palomint::jsonschema
