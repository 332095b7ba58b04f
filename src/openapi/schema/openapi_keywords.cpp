/*
 * Supplies the OpenAPI format checkers and the `nullable`, `x-nullable`, `example` and `default`
 * keywords to a JSON Schema validator's options. Format checkers are `Checker` instantiations that
 * pair a scope (strings only, or every instance) with a predicate, and string predicates are built
 * by wrapping a text recogniser. Keywords derive from `SingleCheckKeyword`, which turns one
 * boolean check into zero or one custom error, and factories create them while the schema
 * compiles. One process-wide `Registrations` holds every shared checker and factory, and
 * `register_openapi_keywords` and `format_can_fail` both read it.
 */
#include "openapi/schema/openapi_keywords.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/never_destroyed.h"
#include "json/numbers.h"
#include "jsonschema/error.h"
#include "jsonschema/format/datetime.h"
#include "jsonschema/format/format_keyword.h"
#include "jsonschema/format/hostname.h"
#include "jsonschema/format/identifiers.h"
#include "jsonschema/format/uri.h"
#include "jsonschema/node.h"

namespace palomint::openapi {
namespace {

using jsonschema::BoxedErrorIterator;
using jsonschema::BoxedValidationError;
using jsonschema::CustomKeyword;
using jsonschema::CustomKeywordFactory;
using jsonschema::FormatChecker;
using jsonschema::Location;
using jsonschema::ValidationError;
using jsonschema::ValidationErrorKind;

// --- formats ---------------------------------------------------------------------------

enum class Applies : std::uint8_t { Strings, Everything };

// A checker of strings or of every instance; `valid` sees the instance only where it applies
// (non-strings pass a string checker).
template <Applies applies, bool (*valid)(const json::Value&)>
class Checker final : public FormatChecker {
 public:
  // A string-only checker passes every non-string here, so `valid` can read the instance as a
  // string without checking its type first.
  bool check(const json::Value& instance) const override {
    if (applies == Applies::Strings && !instance.is_string()) return true;
    return valid(instance);
  }
  bool applies_to(const json::Value& instance) const override {
    return applies == Applies::Everything || instance.is_string();
  }
};

// Used for formats that assert nothing, such as "binary", "byte" and any unknown name.
bool always(const json::Value&) {
  return true;
}

// A string checker over a text recogniser.
template <bool (*recognise)(std::string_view)>
bool text_check(const json::Value& instance) {
  // The `Checker` wrapper has already ruled out non-strings before this runs.
  return recognise(instance.as_string());
}

// In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 the variant digit. Version
// 4 requires '4' at 14 and a variant digit of 8, 9, a or b in either case. The indexing relies on
// `is_valid_uuid` accepting the text first.
bool is_valid_uuid4(std::string_view text) noexcept {
  if (!jsonschema::is_valid_uuid(text) || text[14] != '4') return false;
  char variant = text[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' ||
         variant == 'B';
}

// Allows one optional sign followed by at least one ASCII digit: "-12" passes, while "+", "" and
// "1e3" fail.
bool is_integer_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Integer texts by their exact value; any other text as a double that must be an integer no
// larger than 2^53 in magnitude.
template <std::int64_t low, std::int64_t high>
bool signed_integer(const json::Value& instance) {
  // These formats apply to every instance, so a string such as "12" fails int32 rather than
  // passing.
  if (!instance.is_number()) return false;
  std::string_view text = instance.number_text();
  if (is_integer_text(text)) {
    std::optional<std::int64_t> value = json::read_i64(text);
    // If the text does not fit in int64, `read_i64` yields nothing and the value fails. For int32,
    // "3000000000" reads exactly but fails the bound.
    return value && *value >= low && *value <= high;
  }
  std::optional<double> value = json::read_finite_double(text);
  if (!value || !std::isfinite(*value)) return false;
  // "1.0" passes as 1, "1.5" fails the truncation test, and "1e20" fails the magnitude test.
  if (std::fabs(*value) > 9007199254740992.0 || std::trunc(*value) != *value) return false;
  return *value >= static_cast<double>(low) && *value <= static_cast<double>(high);
}

// Rejects non-numbers and any numeric text that does not read as a finite double.
bool finite_double(const json::Value& instance) {
  if (!instance.is_number()) return false;
  std::optional<double> value = json::read_finite_double(instance.number_text());
  return value && std::isfinite(*value);
}

// --- keywords --------------------------------------------------------------------------

BoxedValidationError custom_error(std::string message, json::Value instance,
                                  Location schema_location) {
  // The error owns a copy of the instance and has an empty instance location and an empty first
  // field in its custom kind, so only `message` and `schema_location` tell errors apart.
  return std::make_unique<ValidationError>(
      jsonschema::EvaluationPath::from_schema_location(),
      ValidationErrorKind::Custom{std::string(), std::move(message)},
      jsonschema::ErrorInstance::owned(std::move(instance)), Location(),
      std::move(schema_location));
}

// One keyword holding a single check; its only error carries `message`.
class SingleCheckKeyword : public CustomKeyword {
 public:
  // `is_valid` comes from `CustomKeyword`, and each subclass overrides it. A passing instance
  // yields null, which means no error.
  BoxedValidationError validate(const json::Value& instance) const final {
    if (is_valid(instance)) return nullptr;
    return custom_error(std::string(message()), instance, Location());
  }
  BoxedErrorIterator iter_errors(const json::Value& instance) const final {
    // Built on `validate`, so iteration yields at most the one error that `validate` would return.
    return std::make_unique<jsonschema::SingleErrorIterator>(validate(instance));
  }

 private:
  virtual std::string_view message() const = 0;
};

class NullableKeyword final : public SingleCheckKeyword {
 public:
  explicit NullableKeyword(bool nullable) noexcept : nullable_(nullable) {}
  bool is_valid(const json::Value& instance) const override {
    if (nullable_) return true;
    // With nullable=false, JSON null fails, and so does the string "null".
    return !(instance.is_null() || (instance.is_string() && instance.as_string() == "null"));
  }
  // A rejection here is a real failure that tracing reports.
  bool never_fails_trace() const override { return false; }

 private:
  std::string_view message() const override { return "instance is null but nullable=false"; }
  bool nullable_;
};

// Documents a value; a recorded value that differs is traced, never rejected.
class ExampleKeyword final : public SingleCheckKeyword {
 public:
  explicit ExampleKeyword(json::Value value) noexcept : value_(std::move(value)) {}
  bool is_valid(const json::Value& instance) const override {
    // Comparison uses `json_equal` on the stored value and the instance.
    return json::json_equal(value_, instance);
  }
  bool never_fails_trace() const override { return true; }

 private:
  std::string_view message() const override { return "Example does not match"; }
  json::Value value_;
};

class NullableFactory final : public CustomKeywordFactory {
 public:
  std::expected<std::unique_ptr<CustomKeyword>, BoxedValidationError> init(
      const json::Value&, const json::Value& value, const Location& location,
      std::string_view) const override {
    if (!value.is_bool()) {
      // A non-boolean such as `"nullable": "yes"` fails schema compilation with an error at the
      // keyword's location.
      return std::unexpected(custom_error("`nullable` value should be boolean", value, location));
    }
    return std::make_unique<NullableKeyword>(value.as_bool());
  }
};

class ExampleFactory final : public CustomKeywordFactory {
 public:
  std::expected<std::unique_ptr<CustomKeyword>, BoxedValidationError> init(
      const json::Value&, const json::Value& value, const Location&,
      std::string_view) const override {
    // Any value is accepted and copied, because an example never rejects.
    return std::make_unique<ExampleKeyword>(value);
  }
};

struct Registrations {
  template <bool (*recognise)(std::string_view)>
  static std::shared_ptr<const FormatChecker> strings() {
    // Turns a recogniser over text into a shared checker that applies only to strings.
    return std::make_shared<Checker<Applies::Strings, text_check<recognise>>>();
  }

  // Entries here are registered after the validator's own formats, so a name that appears in both
  // uses this checker. "binary" and "byte" are listed only so that they pass everything.
  std::array<std::pair<std::string_view, std::shared_ptr<const FormatChecker>>, 15> formats{{
      {"binary", std::make_shared<Checker<Applies::Strings, always>>()},
      {"byte", std::make_shared<Checker<Applies::Strings, always>>()},
      {"uuid", strings<jsonschema::is_valid_uuid>()},
      {"uuid4", strings<is_valid_uuid4>()},
      {"int64",
       std::make_shared<Checker<Applies::Everything, signed_integer<INT64_MIN, INT64_MAX>>>()},
      {"int32",
       std::make_shared<Checker<Applies::Everything, signed_integer<INT32_MIN, INT32_MAX>>>()},
      {"double", std::make_shared<Checker<Applies::Everything, finite_double>>()},
      {"duration", strings<jsonschema::is_valid_duration>()},
      {"idn-hostname", strings<jsonschema::is_valid_idn_hostname>()},
      {"iri", strings<jsonschema::is_valid_iri_format>()},
      {"iri-reference", strings<jsonschema::is_valid_iri_reference_format>()},
      {"json-pointer", strings<jsonschema::is_valid_json_pointer>()},
      {"relative-json-pointer", strings<jsonschema::is_valid_relative_json_pointer>()},
      {"uri-reference", strings<jsonschema::is_valid_uri_reference_format>()},
      {"uri-template", strings<jsonschema::is_valid_uri_template>()},
  }};
  // A format nobody knows asserts nothing: every value that reaches it passes ("unix-time"
  // describes integers, "decimal" strings or numbers).
  std::shared_ptr<const FormatChecker> unknown =
      std::make_shared<Checker<Applies::Everything, always>>();
  // One factory serves both `nullable` and `x-nullable`, and `example` serves both `example` and
  // `default`.
  std::shared_ptr<const CustomKeywordFactory> nullable = std::make_shared<NullableFactory>();
  std::shared_ptr<const CustomKeywordFactory> example = std::make_shared<ExampleFactory>();
};

const Registrations& registrations() {
  // Built on the first call. The language makes initialisation of a function-local static run
  // once, even when several threads call it.
  static const NeverDestroyed<Registrations> registrations;
  return *registrations;
}

}  // namespace

// "binary" and "byte" are registered but accept every value, so they are excluded before the table
// lookup. Any other registered name, such as "int32", can fail. Names outside the table depend on
// whether the validator has them built in for `draft`, so "unix-time" can fail only under a draft
// that defines it.
bool format_can_fail(std::string_view name, referencing::Draft draft) {
  if (name == "binary" || name == "byte") return false;
  for (const auto& [known, checker] : registrations().formats) {
    if (known == name) return true;
  }
  return jsonschema::is_builtin_format(name, draft);
}

void register_openapi_keywords(jsonschema::ValidationOptions& options) {
  const Registrations& registrations = openapi::registrations();
  for (const auto& [name, checker] : registrations.formats) {
    // The order here matters: formats go in first, and the fallback for names outside this table
    // is set after them.
    options.add_format(std::string(name), checker);
  }
  options.set_unknown_format_checker(registrations.unknown);
  options.add_keyword("nullable", registrations.nullable);
  options.add_keyword("x-nullable", registrations.nullable);
  options.add_keyword("example", registrations.example);
  options.add_keyword("default", registrations.example);
}

}  // namespace palomint::openapi
