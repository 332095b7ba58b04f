/*
 * Compiles and runs the "properties" and "required" keywords. The property helpers take a walk
 * callable that finds the listed names present in an object instance, so validity, first error,
 * all errors and evaluation share one lookup. PropertiesValidator walks by list when it has few
 * entries and by a hash index otherwise. Required names are kept in a fixed array for one to three
 * names and in a vector for any other count. When "properties" sits beside a two-string "required"
 * and the conditions in properties_fuses_required hold, compile_properties builds one fused
 * validator, and compile_required must then build nothing so that neither keyword is checked
 * twice.
 */
#include "jsonschema/object_keywords.h"

#include "jsonschema/compiler.h"
#include "jsonschema/options.h"

#include <algorithm>
#include <memory>

#include "jsonschema/type_keywords.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;

// Byte order of names, as objects keep their members. Names are short, so a loop beats the
// library call.
int compare_names(std::string_view a, std::string_view b) noexcept {
  // Bytes compare as unsigned, so a name with a byte at or above 0x80 sorts after every ASCII
  // name; on a shared prefix the shorter name is first, e.g. "ab" before "abc" gives -1.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
    }
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Binary search that depends on the object's members being in compare_names order. Example with
// five members and the name at index 3: middle 2 is below it so low becomes 3, middle 4 is above
// so high becomes 4, and middle 3 matches.
const json::Value* find_member(const json::Value& object, std::string_view name) noexcept {
  std::span<const json::Member> members = object.members();
  std::size_t low = 0;
  std::size_t high = members.size();
  while (low < high) {
    // Written this way so that low + high cannot overflow.
    std::size_t middle = low + (high - low) / 2;
    int order = compare_names(members[middle].name(), name);
    if (order == 0) return &members[middle].value;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

// Calls match(entry, member value or null) for the entries in order until it returns false;
// false when it was stopped. Both sides are in name order, so an object not much larger than
// the list is merged with it in one pass; a larger one is searched per name.
template <typename Match>
bool match_entries(std::span<const PropertyEntry> properties, const json::Value& object,
                   Match&& match) {
  std::span<const json::Member> members = object.members();
  // A merge costs about members plus entries comparisons, a search about entries times log
  // members. With 3 entries the threshold is 14, so a 15-member object is searched name by name;
  // with no entries any object above 8 members takes this branch and returns true at once.
  if (members.size() > 2 * properties.size() + 8) {
    for (const PropertyEntry& entry : properties) {
      if (!match(entry, find_member(object, entry.name_text()))) return false;
    }
    return true;
  }
  // next only moves forward, so each member is passed at most once over the whole list. This needs
  // the entries in the same byte order, which holds because compile_properties_list builds them
  // from the schema object's members in order.
  std::size_t next = 0;
  for (const PropertyEntry& entry : properties) {
    const std::string_view name = entry.name_text();
    // The scan stops at the first member not below the name; order 0 there means it is that name.
    // A matched member is not skipped, and the next, greater name moves past it.
    int order = 1;
    while (next < members.size() && (order = compare_names(members[next].name(), name)) < 0) {
      ++next;
    }
    const json::Value* member =
        next < members.size() && order == 0 ? &members[next].value : nullptr;
    if (!match(entry, member)) return false;
  }
  return true;
}

// Operations over the present properties, whatever the lookup that finds them. Walk is
// called as walk(object, visit) with visit(entry, member value) -> continue.

template <typename Walk>
bool properties_valid(const Walk& walk, const json::Value& object, ValidationContext& context) {
  // A false visit stops the walk, so the result is false at the first invalid member and later
  // members go unchecked.
  return walk(object, [&](const PropertyEntry& entry, const json::Value& member) {
    return entry.node.is_valid(member, context);
  });
}

template <typename Walk>
[[nodiscard]] BoxedValidationError first_property_error(const Walk& walk, const json::Value& object,
                                                        const LazyLocation& instance_location,
                                                        const RefTracker* tracker,
                                                        ValidationContext& context) {
  // Each visit overwrites error and the walk stops once it is non-null, so the result is the error
  // of the first failing present property in walk order, or null when all pass.
  BoxedValidationError error;
  walk(object, [&](const PropertyEntry& entry, const json::Value& member) {
    error =
        entry.node.validate(member, instance_location.push(entry.name_text()), tracker, context);
    return error == nullptr;
  });
  return error;
}

template <typename Walk>
void gather_property_errors(const Walk& walk, const json::Value& object,
                            const LazyLocation& instance_location, const RefTracker* tracker,
                            ValidationContext& context, std::vector<BoxedValidationError>& out) {
  // Always continues, so every present property's iterator is drained into out, in walk order.
  walk(object, [&](const PropertyEntry& entry, const json::Value& member) {
    BoxedErrorIterator errors =
        entry.node.iter_errors(member, instance_location.push(entry.name_text()), tracker, context);
    while (BoxedValidationError error = errors->next()) out.push_back(std::move(error));
    return true;
  });
}

// The outcome of evaluating the present properties: one child node per present property, in walk
// order.
struct PropertiesEvaluation {
  std::vector<EvaluationNode> children;
  json::Value names;  // the present names, in order
  bool valid = true;

  // Invalid results carry no errors of their own: the children hold them.
  EvaluationResult into_result() && {
    // names travels with the result whether valid or not.
    if (valid) return EvaluationResult::valid(std::move(children), std::move(names));
    return EvaluationResult::invalid({}, std::move(children), std::move(names));
  }
};

template <typename Walk>
PropertiesEvaluation evaluate_properties(const Walk& walk, const json::Value& object,
                                         const LazyLocation& instance_location,
                                         const RefTracker* tracker, ValidationContext& context) {
  PropertiesEvaluation result;
  std::vector<json::Value> names;
  // Names are the schema's key values of the entries, gathered in walk order; both walks follow
  // byte order because objects keep their members that way.
  walk(object, [&](const PropertyEntry& entry, const json::Value& member) {
    EvaluationNode& child = result.children.emplace_back(build_evaluation_node(
        entry.node, member, instance_location.push(entry.name_text()), tracker, context));
    // Every child is still built after the first invalid one, so the result lists all present
    // properties.
    result.valid = result.valid && child.valid;
    names.push_back(entry.name);
    return true;
  });
  result.names = json::Value::array(std::move(names));
  return result;
}

// The events of the entries and of the keyword for an object instance.
bool trace_properties(std::span<const PropertyEntry> properties, const json::Value& object,
                      const LazyLocation& instance_location, const Location& location,
                      TraceCallback callback, ValidationContext& context) {
  // With no entries the keyword gets one NotApplicable event and passes.
  if (properties.empty()) {
    callback.report(instance_location, location, TraceOutcome::NotApplicable);
    return true;
  }
  // The keyword's own outcome is NotApplicable when none of the listed names occurs in the
  // instance.
  bool any_present = false;
  bool valid = true;
  // match_entries is called directly rather than through ListWalk so that absent entries still get
  // a NotApplicable event at their schema location.
  match_entries(properties, object, [&](const PropertyEntry& entry, const json::Value* member) {
    if (member == nullptr) {
      callback.report(instance_location, entry.node.location(), TraceOutcome::NotApplicable);
      return true;
    }
    any_present = true;
    // The subschema reports its own events first; then an event at the entry's location records
    // its result against the parent instance location.
    bool node_valid =
        entry.node.trace(*member, instance_location.push(entry.name_text()), callback, context);
    callback.report(instance_location, entry.node.location(), trace_outcome(node_valid));
    valid = valid && node_valid;
    return true;
  });
  callback.report(instance_location, location,
                  any_present ? trace_outcome(valid) : TraceOutcome::NotApplicable);
  return valid;
}

// Looks each listed name up in the instance, in list order.
struct ListWalk {
  std::span<const PropertyEntry> properties;

  template <typename Visit>
  bool operator()(const json::Value& object, Visit&& visit) const {
    // An empty object holds no listed name, so the list is not walked.
    if (object.empty()) return true;
    return match_entries(properties, object,
                         [&](const PropertyEntry& entry, const json::Value* member) {
                           // Absent names are skipped by returning true, so visit only sees
                           // members that exist.
                           return member == nullptr || visit(entry, *member);
                         });
  }
};

// Quadratic scan, each name checked against those before it; for ["a", "b", "a"] the result is 2.
std::size_t count_distinct(std::span<const RequiredName> names) {
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto earlier = names.begin() + static_cast<std::ptrdiff_t>(i);
    bool repeated = std::any_of(names.begin(), earlier, [&](const RequiredName& name) {
      return name.text() == names[i].text();
    });
    distinct += repeated ? 0 : 1;
  }
  return distinct;
}

bool all_present(std::span<const RequiredName> names, std::size_t distinct,
                 const json::Value& object) {
  // Quick rejection: an object with fewer members than distinct required names cannot hold them
  // all. Counting distinct names matters: for ["a", "b", "a"], {"a": 1, "b": 2} has 2 members and
  // must not be rejected for having fewer than 3.
  if (object.size() < distinct) return false;
  for (const RequiredName& name : names) {
    if (find_member(object, name.text()) == nullptr) return false;
  }
  return true;
}

[[nodiscard]] BoxedValidationError missing_error(const RequiredName& name,
                                                 const json::Value& object,
                                                 const LazyLocation& instance_location,
                                                 const Location& location,
                                                 const RefTracker* tracker) {
  // The error names the missing property and points at the whole object and at the keyword's
  // location, not at the name's own index.
  return ValidationError::create(Kind::Required{name.name}, object, instance_location, location,
                                 tracker);
}

[[nodiscard]] BoxedValidationError first_missing(std::span<const RequiredName> names,
                                                 const json::Value& object,
                                                 const LazyLocation& instance_location,
                                                 const Location& location,
                                                 const RefTracker* tracker) {
  // Names are checked in list order, so the first one absent is the one reported.
  for (const RequiredName& name : names) {
    if (find_member(object, name.text()) == nullptr) {
      return missing_error(name, object, instance_location, location, tracker);
    }
  }
  return nullptr;
}

void gather_missing(std::span<const RequiredName> names, const json::Value& object,
                    const LazyLocation& instance_location, const Location& location,
                    const RefTracker* tracker, std::vector<BoxedValidationError>& out) {
  // One error per absent name; a name listed twice and absent gives two errors.
  for (const RequiredName& name : names) {
    if (find_member(object, name.text()) == nullptr) {
      out.push_back(missing_error(name, object, instance_location, location, tracker));
    }
  }
}

// One event per name at its own location, then one at `location` for them all.
bool trace_names(std::span<const RequiredName> names, const json::Value& object,
                 const LazyLocation& instance_location, const Location& location,
                 TraceCallback callback) {
  // Unlike the error paths, every name is looked up and reported even after one is missing.
  bool valid = true;
  for (const RequiredName& name : names) {
    bool present = find_member(object, name.text()) != nullptr;
    callback.report(instance_location, name.location, trace_outcome(present));
    valid = valid && present;
  }
  callback.report(instance_location, location, trace_outcome(valid));
  return valid;
}

// The error carries the offending element but is placed at the keyword location rather than at the
// element's index.
[[nodiscard]] BoxedValidationError not_a_string(const json::Value& element,
                                                const Location& location) {
  return keyword_value_error(Kind::Type{JsonType(JsonType::String)}, element, location);
}

// Fills fixed slots with the names of a string array of that length.
template <std::size_t N>
[[nodiscard]] std::expected<std::array<RequiredName, N>, BoxedValidationError> fixed_names(
    std::span<const json::Value> elements, const Location& location) {
  // Requires at least N elements; build_required_validator only calls it with exactly N.
  std::array<RequiredName, N> names;
  for (std::size_t i = 0; i < N; ++i) {
    if (!elements[i].is_string()) return std::unexpected(not_a_string(elements[i], location));
    // Each name keeps its own location, the keyword location joined with its index, e.g. index 1
    // for the second name.
    names[i] = RequiredName{elements[i], location.join_index(i)};
  }
  return names;
}

template <std::size_t N>
[[nodiscard]] CompileResult build_fixed(std::span<const json::Value> elements,
                                        const Location& location) {
  // The first non-string element ends compilation with its Type error.
  auto names = fixed_names<N>(elements, location);
  if (!names) return std::unexpected(std::move(names.error()));
  return std::make_unique<RequiredNamesValidator<std::array<RequiredName, N>>>(std::move(*names),
                                                                               location);
}

// Only a present literal false counts; a missing member (null pointer) or any other value is not
// false.
bool is_false(const json::Value* value) {
  return value != nullptr && value->is_bool() && !value->as_bool();
}

bool is_string_array_of(const json::Value* value, std::size_t size) {
  // The size must match exactly and every item must be a string, so ["a", 1] fails and "required"
  // keeps its own compilation, where the type error is reported.
  if (value == nullptr || !value->is_array() || value->size() != size) return false;
  std::span<const json::Value> items = value->items();
  return std::all_of(items.begin(), items.end(),
                     [](const json::Value& item) { return item.is_string(); });
}

}  // namespace

std::expected<std::vector<PropertyEntry>, BoxedValidationError> compile_properties_list(
    const CompileContext& context, const json::Value& properties) {
  // Subschemas are compiled at "properties" followed by each member's name.
  const CompileContext at = context.at_keyword("properties");
  std::vector<PropertyEntry> entries;
  entries.reserve(properties.size());
  for (const json::Member& member : properties.members()) {
    // Each subschema is compiled with the draft that draft_for_value picks for that value,
    // starting from the context's draft.
    auto node = compile_subschema(at.at_keyword(member.name()), member.value,
                                  referencing::draft_for_value(context.draft, member.value));
    // The first subschema that fails to compile aborts the whole list with its error.
    if (!node) return std::unexpected(std::move(node.error()));
    entries.push_back(PropertyEntry{member.key, std::move(*node)});
  }
  return entries;
}

template <PropertyLookup Lookup>
PropertiesValidator<Lookup>::PropertiesValidator(std::vector<PropertyEntry> properties,
                                                 Location location)
    : PropertiesValidator::CompositeKeywordValidator(std::move(properties), std::move(location)) {
  // Only the Map lookup builds an index, from each entry's name text to its position in
  // children().
  if constexpr (Lookup == PropertyLookup::Map) {
    const std::vector<PropertyEntry>& entries = this->children();
    index_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      index_.emplace(entries[i].name_text(), static_cast<std::uint32_t>(i));
    }
  }
}

template <PropertyLookup Lookup>
template <typename Visit>
bool PropertiesValidator<Lookup>::for_each_present(const json::Value& object, Visit&& visit) const {
  // The list walk follows the schema's names; the map walk follows the instance's members and
  // hashes each one, so its cost tracks the instance size rather than the list.
  if constexpr (Lookup == PropertyLookup::List) {
    return ListWalk{this->children()}(object, visit);
  } else {
    for (const json::Member& member : object.members()) {
      auto found = index_.find(member.name());
      if (found != index_.end() && !visit(this->children()[found->second], member.value)) {
        return false;
      }
    }
    return true;
  }
}

template <PropertyLookup Lookup>
auto PropertiesValidator<Lookup>::present_walk() const {
  // Wraps for_each_present as a Walk so that the shared helpers work for either lookup.
  return
      [this](const json::Value& object, auto&& visit) { return for_each_present(object, visit); };
}

template <PropertyLookup Lookup>
void PropertiesValidator<Lookup>::gather_errors(const json::Value& instance,
                                                const LazyLocation& instance_location,
                                                const RefTracker* tracker,
                                                ValidationContext& context,
                                                std::vector<BoxedValidationError>& errors) const {
  // Errors are gathered from every present property, in walk order.
  gather_property_errors(present_walk(), instance, instance_location, tracker, context, errors);
}

template <PropertyLookup Lookup>
bool PropertiesValidator<Lookup>::valid(const json::Value& instance,
                                        ValidationContext& context) const {
  // Stops at the first invalid property.
  return properties_valid(present_walk(), instance, context);
}

template <PropertyLookup Lookup>
BoxedValidationError PropertiesValidator<Lookup>::first_error(const json::Value& instance,
                                                              const LazyLocation& instance_location,
                                                              const RefTracker* tracker,
                                                              ValidationContext& context) const {
  return first_property_error(present_walk(), instance, instance_location, tracker, context);
}

template <PropertyLookup Lookup>
EvaluationResult PropertiesValidator<Lookup>::evaluation(const json::Value& instance,
                                                         const LazyLocation& instance_location,
                                                         const RefTracker* tracker,
                                                         ValidationContext& context) const {
  PropertiesEvaluation result =
      evaluate_properties(present_walk(), instance, instance_location, tracker, context);
  return std::move(result).into_result();
}

template <PropertyLookup Lookup>
bool PropertiesValidator<Lookup>::traced(const json::Value& instance,
                                         const LazyLocation& instance_location,
                                         TraceCallback callback, ValidationContext& context) const {
  // Tracing always merges along the entry list, whatever the lookup, so trace events come in list
  // order for both instantiations.
  return trace_properties(this->children(), instance, instance_location, this->location(), callback,
                          context);
}

// The member definitions live in this file, so both lookups are instantiated here.
template class PropertiesValidator<PropertyLookup::List>;
template class PropertiesValidator<PropertyLookup::Map>;

template <typename Names>
RequiredNamesValidator<Names>::RequiredNamesValidator(Names names, Location location)
    : RequiredNamesValidator::CompositeKeywordValidator(std::move(names), std::move(location)),
      distinct_(count_distinct(this->children())) {}

template <typename Names>
void RequiredNamesValidator<Names>::gather_errors(const json::Value& instance,
                                                  const LazyLocation& instance_location,
                                                  const RefTracker* tracker, ValidationContext&,
                                                  std::vector<BoxedValidationError>& errors) const {
  gather_missing(this->children(), instance, instance_location, this->location(), tracker, errors);
}

template <typename Names>
bool RequiredNamesValidator<Names>::valid(const json::Value& instance, ValidationContext&) const {
  // Presence is all that counts here, so the validation context is not used.
  return all_present(this->children(), distinct_, instance);
}

template <typename Names>
BoxedValidationError RequiredNamesValidator<Names>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext&) const {
  return first_missing(this->children(), instance, instance_location, this->location(), tracker);
}

template <typename Names>
EvaluationResult RequiredNamesValidator<Names>::evaluation(const json::Value& instance,
                                                           const LazyLocation& instance_location,
                                                           const RefTracker* tracker,
                                                           ValidationContext& context) const {
  // A missing name yields a leaf result built from this validator's own errors, with no children.
  return evaluate_leaf(*this, instance, instance_location, tracker, context);
}

template <typename Names>
bool RequiredNamesValidator<Names>::traced(const json::Value& instance,
                                           const LazyLocation& instance_location,
                                           TraceCallback callback, ValidationContext&) const {
  return trace_names(this->children(), instance, instance_location, this->location(), callback);
}

// Arrays of one to three names come from build_fixed; every other count uses the vector form.
template class RequiredNamesValidator<std::array<RequiredName, 1>>;
template class RequiredNamesValidator<std::array<RequiredName, 2>>;
template class RequiredNamesValidator<std::array<RequiredName, 3>>;
template class RequiredNamesValidator<std::vector<RequiredName>>;

PropertiesRequiredValidator::PropertiesRequiredValidator(
    std::vector<PropertyEntry> properties, std::array<RequiredName, 2> required,
    Location required_location, Location location,
    std::optional<referencing::SharedUri> required_absolute_location)
    : CompositeKeywordValidator(std::move(properties), std::move(location)),
      required_(std::move(required)),
      required_distinct_(count_distinct(required_)),
      required_location_(std::move(required_location)),
      required_absolute_location_(std::move(required_absolute_location)) {}

void PropertiesRequiredValidator::gather_errors(const json::Value& instance,
                                                const LazyLocation& instance_location,
                                                const RefTracker* tracker,
                                                ValidationContext& context,
                                                std::vector<BoxedValidationError>& errors) const {
  // Missing-name errors come before property errors and sit at the "required" location, not at
  // "properties".
  gather_missing(required_, instance, instance_location, required_location_, tracker, errors);
  gather_property_errors(ListWalk{children()}, instance, instance_location, tracker, context,
                         errors);
}

bool PropertiesRequiredValidator::valid(const json::Value& instance,
                                        ValidationContext& context) const {
  // Required names are checked first: they cost only lookups, and && skips the subschemas when one
  // is missing.
  return all_present(required_, required_distinct_, instance) &&
         properties_valid(ListWalk{children()}, instance, context);
}

BoxedValidationError PropertiesRequiredValidator::first_error(const json::Value& instance,
                                                              const LazyLocation& instance_location,
                                                              const RefTracker* tracker,
                                                              ValidationContext& context) const {
  // A missing name takes precedence over any property error.
  if (BoxedValidationError error =
          first_missing(required_, instance, instance_location, required_location_, tracker)) {
    return error;
  }
  return first_property_error(ListWalk{children()}, instance, instance_location, tracker, context);
}

EvaluationResult PropertiesRequiredValidator::evaluation(const json::Value& instance,
                                                         const LazyLocation& instance_location,
                                                         const RefTracker* tracker,
                                                         ValidationContext& context) const {
  // Property children come first; a node for "required" is appended only when a name is missing.
  PropertiesEvaluation result =
      evaluate_properties(ListWalk{children()}, instance, instance_location, tracker, context);
  std::vector<BoxedValidationError> missing;
  gather_missing(required_, instance, instance_location, required_location_, tracker, missing);
  if (!missing.empty()) {
    // The appended node holds a description of every missing name and takes the schema and
    // absolute locations of "required", so its output matches that of a separate "required"
    // keyword.
    EvaluationNode& child = result.children.emplace_back();
    for (const BoxedValidationError& error : missing) child.errors.push_back(error->describe());
    child.evaluation_path = evaluation_path_at(required_location_, tracker);
    child.schema_location =
        absolute_location_with_fragment(required_location_, required_absolute_location_);
    child.instance_location = instance_location.to_location();
    child.absolute_uri = required_absolute_location_;
    child.valid = false;
    // Any missing name makes the whole result invalid even when every property passed.
    result.valid = false;
  }
  return std::move(result).into_result();
}

// Reports NotApplicable at every location that traced would report: the properties keyword, each
// required name, then the required keyword.
void PropertiesRequiredValidator::report_not_applicable(const LazyLocation& instance_location,
                                                        TraceCallback callback) const {
  callback.report(instance_location, location(), TraceOutcome::NotApplicable);
  for (const RequiredName& name : required_) {
    callback.report(instance_location, name.location, TraceOutcome::NotApplicable);
  }
  callback.report(instance_location, required_location_, TraceOutcome::NotApplicable);
}

bool PropertiesRequiredValidator::traced(const json::Value& instance,
                                         const LazyLocation& instance_location,
                                         TraceCallback callback, ValidationContext& context) const {
  // Both are traced into separate variables before being combined, so the required events are
  // reported even when a property fails.
  bool properties_valid =
      trace_properties(children(), instance, instance_location, location(), callback, context);
  bool names_present =
      trace_names(required_, instance, instance_location, required_location_, callback);
  return properties_valid && names_present;
}

bool builtin_keyword_compiles(const CompileContext& context, KeywordKind kind) {
  // True only when no custom factory is registered under the keyword's name and the draft and
  // vocabularies give it a built-in compile function, so fusion happens only where built-in
  // validators would otherwise handle both keywords.
  return context.config->keyword_factory(keyword_name(kind)) == nullptr &&
         keyword_compile_function(kind, context.draft, context.vocabularies) != nullptr;
}

bool additional_properties_covers_properties(const CompileContext& context,
                                             const json::Value& parent) {
  // Only an additionalProperties of literal false or a schema object counts.
  const json::Value* additional = parent.find("additionalProperties");
  if (additional == nullptr || !(is_false(additional) || additional->is_object())) return false;
  // When "additionalProperties" builds nothing, "properties" checks the members itself.
  return builtin_keyword_compiles(context, KeywordKind::AdditionalProperties);
}

bool properties_fuses_required(const CompileContext& context, const json::Value& parent) {
  // Example: {"properties": {"a": {}}, "required": ["a", "b"]} fuses when both keywords are built
  // in. Fusion needs the list lookup (fewer than kPropertiesMapFrom entries), no
  // patternProperties, and exactly two string names. compile_properties and compile_required both
  // ask this same question, so whenever it holds the check is built exactly once.
  const json::Value* properties = parent.find("properties");
  return properties != nullptr && properties->is_object() &&
         properties->size() < kPropertiesMapFrom && parent.find("patternProperties") == nullptr &&
         is_string_array_of(parent.find("required"), 2) &&
         builtin_keyword_compiles(context, KeywordKind::Properties) &&
         builtin_keyword_compiles(context, KeywordKind::Required) &&
         !additional_properties_covers_properties(context, parent);
}

bool additional_properties_fuses_required(const CompileContext& context,
                                          const json::Value& parent) {
  // Needs "properties" present (of any type), no patternProperties, additionalProperties exactly
  // false, and a one-string "required", with both keywords built in; compile_required then builds
  // nothing for that "required".
  return parent.find("properties") != nullptr && parent.find("patternProperties") == nullptr &&
         is_false(parent.find("additionalProperties")) &&
         is_string_array_of(parent.find("required"), 1) &&
         builtin_keyword_compiles(context, KeywordKind::AdditionalProperties) &&
         builtin_keyword_compiles(context, KeywordKind::Required);
}

CompileResult build_required_validator(const json::Value& value, const Location& location) {
  // A non-array value is a Type error that expects an array, placed at the keyword location.
  if (!value.is_array()) {
    return std::unexpected(
        keyword_value_error(Kind::Type{JsonType(JsonType::Array)}, value, location));
  }
  std::span<const json::Value> elements = value.items();
  // One to three names take the fixed-size forms; an empty array or four or more names fall
  // through to the vector form.
  switch (elements.size()) {
    case 1:
      return build_fixed<1>(elements, location);
    case 2:
      return build_fixed<2>(elements, location);
    case 3:
      return build_fixed<3>(elements, location);
    default:
      break;
  }
  std::vector<RequiredName> names;
  names.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].is_string()) return std::unexpected(not_a_string(elements[i], location));
    names.push_back(RequiredName{elements[i], location.join_index(i)});
  }
  // An empty name list gives a validator that accepts every object, since all_present finds
  // nothing to check.
  return std::make_unique<RequiredValidator>(std::move(names), location);
}

CompileResult compile_properties(const CompileContext& context, const json::Value& parent,
                                 const json::Value& value) {
  // In this case nothing is built and the value's type is not checked here.
  if (additional_properties_covers_properties(context, parent)) return nullptr;
  Location location = context.location.join("properties");
  if (!value.is_object()) {
    return std::unexpected(
        keyword_value_error(Kind::Type{JsonType(JsonType::Object)}, value, location));
  }
  auto properties = compile_properties_list(context, value);
  if (!properties) return std::unexpected(std::move(properties.error()));
  // Lists at or above kPropertiesMapFrom use the hash lookup and are never fused, which matches
  // the size condition in properties_fuses_required.
  if (properties->size() >= kPropertiesMapFrom) {
    return std::make_unique<PropertiesMapValidator>(std::move(*properties), std::move(location));
  }
  if (properties_fuses_required(context, parent)) {
    // The predicate has already confirmed that "required" exists and is an array of exactly two
    // strings, so the lookup and both indexes are in range.
    std::span<const json::Value> names = parent.find("required")->items();
    Location required_location = context.location.join("required");
    std::array<RequiredName, 2> required = {
        RequiredName{names[0], required_location.join_index(0)},
        RequiredName{names[1], required_location.join_index(1)}};
    // The absolute URI of the "required" location is resolved once at compile time for the
    // evaluation node appended when a name is missing.
    auto absolute =
        absolute_location_uri(context.base_uri(), context.caches->scratch, required_location);
    return std::make_unique<PropertiesRequiredValidator>(
        std::move(*properties), std::move(required), std::move(required_location),
        std::move(location), std::move(absolute));
  }
  return std::make_unique<PropertiesListValidator>(std::move(*properties), std::move(location));
}

CompileResult compile_required(const CompileContext& context, const json::Value& parent,
                               const json::Value& value) {
  // When fusion applies, "required" is either checked by the fused properties validator or
  // compiled elsewhere, so nothing is built here.
  if (value.is_array() && (properties_fuses_required(context, parent) ||
                           additional_properties_fuses_required(context, parent))) {
    return nullptr;
  }
  return build_required_validator(value, context.location.join("required"));
}

}  // namespace palomint::jsonschema
