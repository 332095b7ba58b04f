// The "format" keyword: named format validators, formats registered by the caller, and
// the annotation-only validator used when formats do not assert.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "jsonschema/format/datetime.h"
#include "jsonschema/format/email.h"
#include "jsonschema/format/hostname.h"
#include "jsonschema/format/identifiers.h"
#include "jsonschema/format/ip.h"
#include "jsonschema/format/uri.h"
#include "jsonschema/keyword.h"
#include "jsonschema/options.h"

namespace palomint::jsonschema {

// Always valid; carries a keyword's value as the annotation of a string instance.
class AnnotationValidator final : public Validate {
 public:
  AnnotationValidator(json::Value value, Location location) noexcept
      : value_(std::move(value)), location_(std::move(location)) {}

  BoxedErrorIterator iter_errors(const json::Value&, const LazyLocation&, const RefTracker*,
                                 ValidationContext&) const override {
    return std::make_unique<EmptyErrorIterator>();
  }
  bool is_valid(const json::Value&, ValidationContext&) const override { return true; }
  BoxedValidationError validate(const json::Value&, const LazyLocation&, const RefTracker*,
                                ValidationContext&) const override {
    return nullptr;
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation&, const RefTracker*,
                            ValidationContext&) const override {
    // Non-string instances get no annotation, which matches applies_to_type below.
    if (!instance.is_string()) return EvaluationResult::valid();
    return EvaluationResult::valid({}, value_);
  }
  const Location& location() const noexcept override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_string();
  }
  bool trace(const json::Value& instance, const LazyLocation& instance_location,
             TraceCallback callback, ValidationContext&) const override {
    callback.report(instance_location, location_,
                    instance.is_string() ? TraceOutcome::Valid : TraceOutcome::NotApplicable);
    // Reports valid for strings and not-applicable for everything else; the result is always true.
    return true;
  }
  const json::Value& value() const noexcept { return value_; }

 private:
  json::Value value_;
  Location location_;
};

// The operations every named format shares. Derived supplies
//   bool check(std::string_view text, ValidationContext&) const
// and kConstrainsEveryType: whether a non-string instance counts as checked (outcome 0)
// rather than not applicable.
template <typename Derived>
class FormatValidatorFrame : public Validate {
 public:
  // The name is stored as a JSON string, so evaluate can return it as the annotation and validate
  // can read it back as text.
  FormatValidatorFrame(Location location, std::string_view name)
      : location_(std::move(location)), format_name_(json::Value::string(name)) {}

  // Errors come from validate, so a format check yields at most one error per instance.
  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& instance_location,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const override {
    BoxedValidationError error = validate(instance, instance_location, tracker, context);
    if (!error) return std::make_unique<EmptyErrorIterator>();
    return std::make_unique<SingleErrorIterator>(std::move(error));
  }
  bool is_valid(const json::Value& instance, ValidationContext& context) const override {
    // A non-string passes here whatever kConstrainsEveryType says; that flag changes only
    // applies_to_type and the trace outcome.
    return !instance.is_string() || derived().check(instance.as_string(), context);
  }
  [[nodiscard]] BoxedValidationError validate(const json::Value& instance,
                                              const LazyLocation& instance_location,
                                              const RefTracker* tracker,
                                              ValidationContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    // Without a tracker, the error carries an empty evaluation path.
    return ValidationError::format(
        location_, tracker != nullptr ? evaluation_path_of(*tracker, location_) : EvaluationPath(),
        instance_location.to_location(), instance, format_name_.as_string());
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& instance_location,
                            const RefTracker* tracker, ValidationContext& context) const override {
    // Non-strings are valid and carry no annotation; strings carry the format name as their
    // annotation whether they pass or fail.
    if (!instance.is_string()) return EvaluationResult::valid();
    BoxedValidationError error = validate(instance, instance_location, tracker, context);
    if (!error) return EvaluationResult::valid({}, format_name_);
    return EvaluationResult::invalid({error->describe()}, {}, format_name_);
  }
  const Location& location() const noexcept override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    // The email and regex validators set the flag, so they claim every instance type here even
    // though they inspect only strings.
    return Derived::kConstrainsEveryType || instance.is_string();
  }
  bool trace(const json::Value& instance, const LazyLocation& instance_location,
             TraceCallback callback, ValidationContext& context) const override {
    // Mirrors is_valid: a non-string returns true and is reported as valid or not-applicable
    // according to the flag.
    if (!instance.is_string()) {
      callback.report(
          instance_location, location_,
          Derived::kConstrainsEveryType ? TraceOutcome::Valid : TraceOutcome::NotApplicable);
      return true;
    }
    const bool valid = derived().check(instance.as_string(), context);
    callback.report(instance_location, location_, trace_outcome(valid));
    return valid;
  }
  std::string_view format_name() const noexcept { return format_name_.as_string(); }

 private:
  // The downcast is sound only because each Derived passes itself as the template argument.
  const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }
  Location location_;
  json::Value format_name_;
};

// A format decided by a pure function of the string's text.
template <bool (*Check)(std::string_view)>
class TextFormatValidator final : public FormatValidatorFrame<TextFormatValidator<Check>> {
 public:
  // Text formats report non-strings as not applicable.
  static constexpr bool kConstrainsEveryType = false;
  using FormatValidatorFrame<TextFormatValidator>::FormatValidatorFrame;
  bool check(std::string_view text, ValidationContext&) const { return Check(text); }
};

// The two flags separate the four forms. The first is true for both uri forms and false for both
// iri forms; the second is true only for the forms without "reference".
inline bool is_valid_uri_format(std::string_view text) {
  return is_valid_uri(text, true, true);
}
inline bool is_valid_uri_reference_format(std::string_view text) {
  return is_valid_uri(text, true, false);
}
inline bool is_valid_iri_format(std::string_view text) {
  return is_valid_uri(text, false, true);
}
inline bool is_valid_iri_reference_format(std::string_view text) {
  return is_valid_uri(text, false, false);
}

using DateFormatValidator = TextFormatValidator<is_valid_date>;
using DateTimeFormatValidator = TextFormatValidator<is_valid_date_time>;
using DurationFormatValidator = TextFormatValidator<is_valid_duration>;
using TimeFormatValidator = TextFormatValidator<is_valid_time>;
using HostnameAsciiFormatValidator = TextFormatValidator<is_valid_hostname_ascii>;
using HostnameFormatValidator = TextFormatValidator<is_valid_hostname_labels>;
using IdnHostnameFormatValidator = TextFormatValidator<is_valid_idn_hostname>;
using Ipv4FormatValidator = TextFormatValidator<is_valid_ipv4>;
using Ipv6FormatValidator = TextFormatValidator<is_valid_ipv6>;
using UriFormatValidator = TextFormatValidator<is_valid_uri_format>;
using UriReferenceFormatValidator = TextFormatValidator<is_valid_uri_reference_format>;
using IriFormatValidator = TextFormatValidator<is_valid_iri_format>;
using IriReferenceFormatValidator = TextFormatValidator<is_valid_iri_reference_format>;
using UriTemplateFormatValidator = TextFormatValidator<is_valid_uri_template>;
using JsonPointerFormatValidator = TextFormatValidator<is_valid_json_pointer>;
using RelativeJsonPointerFormatValidator = TextFormatValidator<is_valid_relative_json_pointer>;
using UuidFormatValidator = TextFormatValidator<is_valid_uuid>;

// "email" and "idn-email", with the caller's e-mail settings copied at compile time.
template <bool Idn>
class EmailValidator final : public FormatValidatorFrame<EmailValidator<Idn>> {
 public:
  // Setting this flag makes a non-string instance trace as valid rather than not applicable.
  static constexpr bool kConstrainsEveryType = true;
  EmailValidator(Location location, std::string_view name,
                 std::optional<EmailOptions> email_options)
      : FormatValidatorFrame<EmailValidator>(std::move(location), name),
        email_options_(email_options) {}
  bool check(std::string_view text, ValidationContext&) const {
    // Idn is fixed per instantiation, so each class ever calls only one of the two checks.
    return Idn ? is_valid_idn_email(text, email_options_) : is_valid_email(text, email_options_);
  }

 private:
  // Holds the settings copied at compile time; when empty, the email functions fall back to a
  // default-built EmailOptions.
  std::optional<EmailOptions> email_options_;
};
using EmailFormatValidator = EmailValidator<false>;
using IdnEmailFormatValidator = EmailValidator<true>;

// "regex": its verdicts are cached in the validation context.
class RegexFormatValidator final : public FormatValidatorFrame<RegexFormatValidator> {
 public:
  static constexpr bool kConstrainsEveryType = true;
  using FormatValidatorFrame::FormatValidatorFrame;
  bool check(std::string_view text, ValidationContext& context) const {
    // Of the built-in checks, only this one uses the validation context.
    return is_valid_regex(text, context);
  }
};

// A format registered by the caller; the checker decides what a non-string means.
class CustomFormatValidator final : public Validate {
 public:
  // format_name_ is built from name_ after name_ has been moved in, so name_ must stay declared
  // before format_name_.
  CustomFormatValidator(std::string name, Location location,
                        std::shared_ptr<const FormatChecker> checker)
      : name_(std::move(name)),
        location_(std::move(location)),
        format_name_(json::Value::string(name_)),
        checker_(std::move(checker)) {}

  // Declares the methods defined out of line: iter_errors, is_valid, validate, evaluate and trace.
  PALOMINT_VALIDATE_OVERRIDES;
  const Location& location() const noexcept override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    // Applicability comes from the caller's checker, the same source that trace uses.
    return checker_->applies_to(instance);
  }

 private:
  std::string name_;
  Location location_;
  json::Value format_name_;
  // Shared ownership lets one registered checker back several compiled validators.
  std::shared_ptr<const FormatChecker> checker_;
};

// Whether the validator itself knows the format name under the draft.
bool is_builtin_format(std::string_view name, referencing::Draft draft) noexcept;

// The parent schema object is not read.
[[nodiscard]] CompileResult compile_format(const CompileContext& context, const json::Value& parent,
                                           const json::Value& value);

}  // namespace palomint::jsonschema
