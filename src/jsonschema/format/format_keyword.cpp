/*
 * Turns a schema's "format" value into a validator. compile_format first decides whether formats
 * assert at all; if they do not, the name becomes an annotation only. Otherwise a checker that the
 * caller registered under that name takes precedence. Next comes a built-in from kBuiltinFormats
 * whose first draft is not later than the schema's draft, and then the caller's checker for
 * unknown names. If none of these applies, the keyword is either dropped or compilation fails. The
 * methods of CustomFormatValidator, each driven by the caller's FormatChecker, are also defined
 * here.
 */
#include "jsonschema/format/format_keyword.h"

#include <fmt/format.h>

#include <array>

#include "jsonschema/options.h"
#include "referencing/draft.h"

namespace palomint::jsonschema {

namespace {

using referencing::Draft;
using Kind = ValidationErrorKind;

using MakeFormat = BoxedValidator (*)(const CompileContext& context, Location location,
                                      std::string_view name);

// Builds a validator that needs only the location and the name; it ignores the compile context.
template <typename V>
BoxedValidator make(const CompileContext&, Location location, std::string_view name) {
  return std::make_unique<V>(std::move(location), name);
}

template <typename V>
BoxedValidator make_email(const CompileContext& context, Location location, std::string_view name) {
  return std::make_unique<V>(std::move(location), name, context.config->email_options());
}

// Drafts 4 and 6 know only the letters-digits-hyphen rule.
BoxedValidator make_hostname(const CompileContext& context, Location location,
                             std::string_view name) {
  // Later drafts get HostnameFormatValidator, which additionally decodes and checks labels that
  // begin with "xn--".
  if (context.draft <= Draft::Draft6)
    return make<HostnameAsciiFormatValidator>(context, location, name);
  return make<HostnameFormatValidator>(context, std::move(location), name);
}

struct BuiltinFormat {
  std::string_view name;
  Draft first;  // known from this draft on, the unknown draft included
  MakeFormat make;
};

// The array size must match the number of entries. Each factory has the MakeFormat signature, so
// the email and hostname entries use their own factories to read the context.
constexpr std::array<BuiltinFormat, 19> kBuiltinFormats = {{
    {"date", Draft::Draft4, make<DateFormatValidator>},
    {"date-time", Draft::Draft4, make<DateTimeFormatValidator>},
    {"duration", Draft::Draft201909, make<DurationFormatValidator>},
    {"email", Draft::Draft4, make_email<EmailFormatValidator>},
    {"hostname", Draft::Draft4, make_hostname},
    {"idn-email", Draft::Draft4, make_email<IdnEmailFormatValidator>},
    {"idn-hostname", Draft::Draft7, make<IdnHostnameFormatValidator>},
    {"ipv4", Draft::Draft4, make<Ipv4FormatValidator>},
    {"ipv6", Draft::Draft4, make<Ipv6FormatValidator>},
    {"iri", Draft::Draft7, make<IriFormatValidator>},
    {"iri-reference", Draft::Draft7, make<IriReferenceFormatValidator>},
    {"json-pointer", Draft::Draft6, make<JsonPointerFormatValidator>},
    {"regex", Draft::Draft4, make<RegexFormatValidator>},
    {"relative-json-pointer", Draft::Draft7, make<RelativeJsonPointerFormatValidator>},
    {"time", Draft::Draft4, make<TimeFormatValidator>},
    {"uri", Draft::Draft4, make<UriFormatValidator>},
    {"uri-reference", Draft::Draft6, make<UriReferenceFormatValidator>},
    {"uri-template", Draft::Draft6, make<UriTemplateFormatValidator>},
    {"uuid", Draft::Draft201909, make<UuidFormatValidator>},
}};

// Names compared only with the built-in names of the same length.
const BuiltinFormat* find_builtin_format(std::string_view name, Draft draft) noexcept {
  for (const BuiltinFormat& format : kBuiltinFormats) {
    if (format.name.size() == name.size() && format.name == name) {
      // A name that matches under an older draft returns nullptr immediately: "duration" under
      // Draft7 is not a built-in, so compile_format falls through to its unknown-format handling.
      return draft >= format.first ? &format : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

bool is_builtin_format(std::string_view name, Draft draft) noexcept {
  return find_builtin_format(name, draft) != nullptr;
}

BoxedErrorIterator CustomFormatValidator::iter_errors(const json::Value& instance,
                                                      const LazyLocation& instance_location,
                                                      const RefTracker* tracker,
                                                      ValidationContext& context) const {
  BoxedValidationError error = validate(instance, instance_location, tracker, context);
  // A passing instance yields an empty iterator and a failing one yields exactly one error.
  if (!error) return std::make_unique<EmptyErrorIterator>();
  return std::make_unique<SingleErrorIterator>(std::move(error));
}

bool CustomFormatValidator::is_valid(const json::Value& instance, ValidationContext&) const {
  return checker_->check(instance);
}

BoxedValidationError CustomFormatValidator::validate(const json::Value& instance,
                                                     const LazyLocation& instance_location,
                                                     const RefTracker* tracker,
                                                     ValidationContext&) const {
  if (checker_->check(instance)) return nullptr;
  return ValidationError::create(Kind::Format{name_}, instance, instance_location, location_,
                                 tracker);
}

EvaluationResult CustomFormatValidator::evaluate(const json::Value& instance,
                                                 const LazyLocation& instance_location,
                                                 const RefTracker* tracker,
                                                 ValidationContext& context) const {
  std::optional<json::Value> annotation;
  // The annotation is the format name and is attached only for string instances; it accompanies
  // both the valid and the invalid result.
  if (instance.is_string()) annotation = format_name_;
  BoxedValidationError error = validate(instance, instance_location, tracker, context);
  if (!error) return EvaluationResult::valid({}, std::move(annotation));
  return EvaluationResult::invalid({error->describe()}, {}, std::move(annotation));
}

bool CustomFormatValidator::trace(const json::Value& instance,
                                  const LazyLocation& instance_location, TraceCallback callback,
                                  ValidationContext&) const {
  const bool valid = checker_->check(instance);
  // The checker's applies_to decides whether the trace reports not-applicable, but the method
  // still returns the checker's verdict in that case.
  const TraceOutcome outcome =
      checker_->applies_to(instance) ? trace_outcome(valid) : TraceOutcome::NotApplicable;
  callback.report(instance_location, location_, outcome);
  return valid;
}

CompileResult compile_format(const CompileContext& context, const json::Value&,
                             const json::Value& value) {
  Location location = context.location.join("format");
  if (!value.is_string()) {
    return std::unexpected(
        keyword_value_error(Kind::Type{JsonType(JsonType::String)}, value, location));
  }
  const std::string_view name = value.as_string();
  const ValidationOptions& options = *context.config;
  // When no explicit setting exists, formats assert only for Draft7 and older drafts; later drafts
  // receive only the annotation.
  if (!options.validate_formats().value_or(context.draft <= Draft::Draft7)) {
    return std::make_unique<AnnotationValidator>(json::Value::string(name), std::move(location));
  }
  // A checker registered under a name takes precedence over a built-in format with the same name.
  if (auto custom = options.format_checker(name)) {
    return std::make_unique<CustomFormatValidator>(std::string(custom->name), std::move(location),
                                                   std::move(custom->checker));
  }
  if (const BuiltinFormat* format = find_builtin_format(name, context.draft)) {
    return format->make(context, std::move(location), format->name);
  }
  if (const auto& unknown = options.unknown_format_checker()) {
    return std::make_unique<CustomFormatValidator>(std::string(name), std::move(location), unknown);
  }
  // Returns no validator rather than an error, so the unknown format is ignored.
  if (options.ignore_unknown_formats()) return nullptr;
  return std::unexpected(keyword_value_error(
      Kind::Custom{"", fmt::format("Unknown format: '{}'. Adjust configuration to ignore "
                                   "unrecognized formats",
                                   name)},
      value, location));
}

}  // namespace palomint::jsonschema
