#include "openapi/schema/openapi_keywords.h"

#include <uriparser/Uri.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "json/numbers.h"
#include "jsonschema/error.h"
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
  bool check(const json::Value& instance) const override {
    if (applies == Applies::Strings && !instance.is_string()) return true;
    return valid(instance);
  }
  bool applies_to(const json::Value& instance) const override {
    return applies == Applies::Everything || instance.is_string();
  }
};

bool always(const json::Value&) {
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool uuid(const json::Value& instance) {
  return is_hyphenated_uuid(instance.as_string());
}

bool uuid4(const json::Value& instance) {
  std::string_view text = instance.as_string();
  if (!is_hyphenated_uuid(text) || text[14] != '4') return false;
  char variant = text[19];
  return variant == '8' || variant == '9' || variant == 'a' || variant == 'b' || variant == 'A' ||
         variant == 'B';
}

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
  if (!instance.is_number()) return false;
  std::string_view text = instance.number_text();
  if (is_integer_text(text)) {
    std::optional<std::int64_t> value = json::read_i64(text);
    return value && *value >= low && *value <= high;
  }
  std::optional<double> value = json::read_finite_double(text);
  if (!value || !std::isfinite(*value)) return false;
  if (std::fabs(*value) > 9007199254740992.0 || std::trunc(*value) != *value) return false;
  return *value >= static_cast<double>(low) && *value <= static_cast<double>(high);
}

bool finite_double(const json::Value& instance) {
  if (!instance.is_number()) return false;
  std::optional<double> value = json::read_finite_double(instance.number_text());
  return value && std::isfinite(*value);
}

// RFC 3986 reference syntax; an IRI's non-ASCII characters count as unreserved, so they are
// percent-encoded before the parse.
bool parses_as_reference(std::string_view text, bool ascii_only, bool scheme_required) {
  std::string encoded;
  encoded.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      encoded.push_back(c);
      continue;
    }
    if (ascii_only) return false;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    encoded.push_back('%');
    encoded.push_back(kDigits[byte >> 4]);
    encoded.push_back(kDigits[byte & 0xF]);
  }
  UriUriA uri{};
  const char* error_position = nullptr;
  bool parsed = uriParseSingleUriExA(&uri, encoded.data(), encoded.data() + encoded.size(),
                                     &error_position) == URI_SUCCESS;
  bool has_scheme = parsed && uri.scheme.first != nullptr;
  if (parsed) uriFreeUriMembersA(&uri);
  return parsed && (has_scheme || !scheme_required);
}

bool iri(const json::Value& instance) {
  return parses_as_reference(instance.as_string(), false, true);
}
bool iri_reference(const json::Value& instance) {
  return parses_as_reference(instance.as_string(), false, false);
}
bool uri_reference(const json::Value& instance) {
  return parses_as_reference(instance.as_string(), true, false);
}

// --- keywords --------------------------------------------------------------------------

BoxedValidationError custom_error(std::string message, json::Value instance,
                                  Location schema_location) {
  return std::make_unique<ValidationError>(
      jsonschema::EvaluationPath::from_schema_location(),
      ValidationErrorKind::Custom{std::string(), std::move(message)},
      jsonschema::ErrorInstance::owned(std::move(instance)), Location(),
      std::move(schema_location));
}

// One keyword holding a single check; its only error carries `message`.
class SingleCheckKeyword : public CustomKeyword {
 public:
  BoxedValidationError validate(const json::Value& instance) const final {
    if (is_valid(instance)) return nullptr;
    return custom_error(std::string(message()), instance, Location());
  }
  BoxedErrorIterator iter_errors(const json::Value& instance) const final {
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
    return !(instance.is_null() || (instance.is_string() && instance.as_string() == "null"));
  }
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
    return std::make_unique<ExampleKeyword>(value);
  }
};

struct Registrations {
  std::array<std::pair<std::string_view, std::shared_ptr<const FormatChecker>>, 10> formats{{
      {"binary", std::make_shared<Checker<Applies::Strings, always>>()},
      {"byte", std::make_shared<Checker<Applies::Strings, always>>()},
      {"uuid", std::make_shared<Checker<Applies::Strings, uuid>>()},
      {"uuid4", std::make_shared<Checker<Applies::Strings, uuid4>>()},
      {"int64",
       std::make_shared<Checker<Applies::Everything, signed_integer<INT64_MIN, INT64_MAX>>>()},
      {"int32",
       std::make_shared<Checker<Applies::Everything, signed_integer<INT32_MIN, INT32_MAX>>>()},
      {"double", std::make_shared<Checker<Applies::Everything, finite_double>>()},
      {"iri", std::make_shared<Checker<Applies::Strings, iri>>()},
      {"iri-reference", std::make_shared<Checker<Applies::Strings, iri_reference>>()},
      {"uri-reference", std::make_shared<Checker<Applies::Strings, uri_reference>>()},
  }};
  std::shared_ptr<const CustomKeywordFactory> nullable = std::make_shared<NullableFactory>();
  std::shared_ptr<const CustomKeywordFactory> example = std::make_shared<ExampleFactory>();
};

}  // namespace

void register_openapi_keywords(jsonschema::ValidationOptions& options) {
  static const Registrations registrations;
  for (const auto& [name, checker] : registrations.formats) {
    options.add_format(std::string(name), checker);
  }
  options.add_keyword("nullable", registrations.nullable);
  options.add_keyword("x-nullable", registrations.nullable);
  options.add_keyword("example", registrations.example);
  options.add_keyword("default", registrations.example);
}

}  // namespace palomint::openapi
