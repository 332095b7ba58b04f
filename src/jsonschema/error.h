// The validator's one error record: keyword violations, schema compile failures and
// reference-resolution failures, with the fixed message of each kind.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"
#include "jsonschema/location.h"
#include "jsonschema/types.h"
#include "referencing/error.h"
#include "referencing/uri.h"

namespace palomint::jsonschema {

class ValidationError;
// Errors always travel as one heap record with a single owner.
using BoxedValidationError = std::unique_ptr<ValidationError>;

enum class PatternFailure : std::uint8_t { Parse, Compile, Execution };

// What went wrong, with the data its message needs. Kinds 0 to 34 are keyword kinds, in
// the order of the alternatives; Referencing comes last.
class ValidationErrorKind {
 public:
  struct AdditionalItems {
    std::uint64_t limit;  // number of items allowed
  };
  struct AdditionalProperties {
    std::vector<std::string> unexpected;
  };
  // The errors of every branch, one list per branch in branch order.
  using BranchErrors = std::vector<std::vector<BoxedValidationError>>;
  struct AnyOf {
    BranchErrors context;
  };
  struct PatternEngineError {
    PatternFailure failure;
    std::size_t position;  // parse failures only
    std::string detail;    // the engine's own text
  };
  struct PatternEvaluationFailed {
    std::string message;
    static PatternEvaluationFailed for_pattern(std::string_view pattern);
  };
  struct Const {
    json::Value expected;
  };
  struct Contains {};
  struct ContentEncoding {
    std::string content_encoding;
  };
  struct ContentMediaType {
    std::string content_media_type;
  };
  struct Custom {
    std::string keyword;
    std::string message;
  };
  struct Enum {
    json::Value options;  // the "enum" array
  };
  struct ExclusiveMaximum {
    json::Value limit;
  };
  struct ExclusiveMinimum {
    json::Value limit;
  };
  struct FalseSchema {};
  struct Format {
    std::string format;
  };
  struct ContentNotUtf8 {
    std::string bytes;  // the decoded content
    std::size_t valid_up_to;
    // Length of the bad sequence; none when the input ended inside a sequence.
    std::optional<std::uint8_t> error_len;
  };
  struct MaxItems {
    std::uint64_t limit;
  };
  struct Maximum {
    json::Value limit;
  };
  struct MaxLength {
    std::uint64_t limit;
  };
  struct MaxProperties {
    std::uint64_t limit;
  };
  struct MinItems {
    std::uint64_t limit;
  };
  struct Minimum {
    json::Value limit;
  };
  struct MinLength {
    std::uint64_t limit;
  };
  struct MinProperties {
    std::uint64_t limit;
  };
  struct MultipleOf {
    json::Value multiple_of;
  };
  struct Not {
    json::Value schema;
  };
  struct OneOfMultipleValid {
    BranchErrors context;  // a valid branch has an empty list
  };
  struct OneOfNotValid {
    BranchErrors context;
  };
  struct Pattern {
    std::string pattern;
  };
  struct PropertyNames {
    BoxedValidationError error;  // the error of the property name
  };
  struct Required {
    json::Value property;  // a JSON string
  };
  struct Type {
    std::variant<JsonType, JsonTypeSet> expected;
  };
  struct UnevaluatedItems {
    std::vector<std::string> unexpected;
  };
  struct UnevaluatedProperties {
    std::vector<std::string> unexpected;
  };
  struct UniqueItems {};
  struct Referencing {
    referencing::ReferencingError error;
  };

  using Data =
      std::variant<AdditionalItems, AdditionalProperties, AnyOf, PatternEngineError,
                   PatternEvaluationFailed, Const, Contains, ContentEncoding, ContentMediaType,
                   Custom, Enum, ExclusiveMaximum, ExclusiveMinimum, FalseSchema, Format,
                   ContentNotUtf8, MaxItems, Maximum, MaxLength, MaxProperties, MinItems, Minimum,
                   MinLength, MinProperties, MultipleOf, Not, OneOfMultipleValid, OneOfNotValid,
                   Pattern, PropertyNames, Required, Type, UnevaluatedItems, UnevaluatedProperties,
                   UniqueItems, Referencing>;
  static constexpr std::size_t kReferencing = 35;

  template <typename T>
  requires(!std::same_as<std::remove_cvref_t<T>, ValidationErrorKind> &&
           std::is_constructible_v<Data, std::in_place_type_t<std::remove_cvref_t<T>>, T>)
      ValidationErrorKind(T&& data)  // NOLINT(google-explicit-constructor): each kind converts
      : data_(std::in_place_type<std::remove_cvref_t<T>>, std::forward<T>(data)) {}
  ValidationErrorKind(ValidationErrorKind&&) noexcept;
  ValidationErrorKind& operator=(ValidationErrorKind&&) noexcept;
  ~ValidationErrorKind();

  // 0 to 34 for the keyword kinds, kReferencing for Referencing.
  std::size_t number() const noexcept { return data_.index(); }
  const Data& data() const noexcept { return data_; }
  Data& data() noexcept { return data_; }
  template <typename T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&data_);
  }
  template <typename T>
  T* get_if() noexcept {
    return std::get_if<T>(&data_);
  }
  // The keyword the kind reports: its own for Custom, "$ref" for Referencing.
  std::string_view keyword() const noexcept;

 private:
  Data data_;
};

// The instance of an error: borrowed from the validated document, or owned. An owned value
// shares the document's immutable nodes, so it stays valid after the document is dropped.
class ErrorInstance {
 public:
  static ErrorInstance borrowed(const json::Value& value) noexcept {
    return ErrorInstance(&value, json::Value());
  }
  static ErrorInstance owned(json::Value value) noexcept {
    return ErrorInstance(nullptr, std::move(value));
  }

  const json::Value& get() const noexcept { return borrowed_ ? *borrowed_ : owned_; }
  bool is_borrowed() const noexcept { return borrowed_ != nullptr; }
  void make_owned() noexcept {
    if (borrowed_) owned_ = *std::exchange(borrowed_, nullptr);
  }

 private:
  ErrorInstance(const json::Value* borrowed, json::Value owned) noexcept
      : borrowed_(borrowed), owned_(std::move(owned)) {}
  const json::Value* borrowed_;
  json::Value owned_;
};

struct ErrorDescription {
  std::string keyword;
  std::string message;
};

class ValidationError {
 public:
  ValidationError(EvaluationPath evaluation_path, ValidationErrorKind kind, ErrorInstance instance,
                  Location instance_location, Location schema_location,
                  std::optional<referencing::SharedUri> absolute_keyword_location = std::nullopt)
      : evaluation_path(std::move(evaluation_path)),
        kind(std::move(kind)),
        instance(std::move(instance)),
        instance_location(std::move(instance_location)),
        schema_location(std::move(schema_location)),
        absolute_keyword_location(std::move(absolute_keyword_location)) {}

  // A keyword's violation: the instance borrowed, its location made from the path, and the
  // evaluation path from the tracker when a reference led here.
  [[nodiscard]] static BoxedValidationError create(ValidationErrorKind kind,
                                                   const json::Value& instance,
                                                   const LazyLocation& instance_path,
                                                   Location schema_location,
                                                   const RefTracker* tracker);
  [[nodiscard]] static BoxedValidationError format(Location schema_location,
                                                   EvaluationPath evaluation_path,
                                                   Location instance_location,
                                                   const json::Value& instance,
                                                   std::string_view format);
  // An error with no place in an instance: an owned null instance and empty locations.
  [[nodiscard]] static BoxedValidationError without_location(ValidationErrorKind kind);
  // Cuts every tie to the validated document (nested errors included) and fixes the
  // evaluation path in its explicit form.
  [[nodiscard]] static BoxedValidationError into_owned(BoxedValidationError error);

  std::string_view keyword() const noexcept { return kind.keyword(); }
  std::string message() const;
  ErrorDescription describe() const { return {std::string(keyword()), message()}; }
  // The whole evaluation path.
  Location full_evaluation_path() const { return evaluation_path.resolve(schema_location); }

  EvaluationPath evaluation_path;
  ValidationErrorKind kind;
  ErrorInstance instance;
  Location instance_location;
  Location schema_location;
  // Absent under a "json-schema" base URI.
  std::optional<referencing::SharedUri> absolute_keyword_location;
};

// A request parser's custom keyword error re-made at its place: a Custom kind takes the given
// keyword name, any other kind stays; instance borrowed at the root; path explicit.
[[nodiscard]] BoxedValidationError custom_validation_error(BoxedValidationError error,
                                                           const json::Value& instance,
                                                           Location schema_location,
                                                           std::string_view keyword);

struct ErrorSizeHint {
  std::size_t lower;
  std::optional<std::size_t> upper;
  bool operator==(const ErrorSizeHint&) const = default;
};

// What iter_errors returns: errors one at a time, each handed over to the caller.
class ErrorIterator {
 public:
  virtual ~ErrorIterator() = default;
  // The next error, or null when there are no more.
  [[nodiscard]] virtual BoxedValidationError next() = 0;
  virtual ErrorSizeHint size_hint() const = 0;
  // Drops up to `count` errors.
  virtual void skip(std::size_t count) {
    while (count-- > 0 && next()) {
    }
  }
};
using BoxedErrorIterator = std::unique_ptr<ErrorIterator>;

class EmptyErrorIterator final : public ErrorIterator {
 public:
  [[nodiscard]] BoxedValidationError next() override { return nullptr; }
  ErrorSizeHint size_hint() const override { return {0, 0}; }
  void skip(std::size_t) override {}
};

class SingleErrorIterator final : public ErrorIterator {
 public:
  explicit SingleErrorIterator(BoxedValidationError error) noexcept : error_(std::move(error)) {}
  [[nodiscard]] BoxedValidationError next() override { return std::move(error_); }
  ErrorSizeHint size_hint() const override {
    std::size_t size = error_ ? 1 : 0;
    return {size, size};
  }
  void skip(std::size_t count) override {
    if (count > 0) error_.reset();
  }

 private:
  BoxedValidationError error_;
};

class ErrorListIterator final : public ErrorIterator {
 public:
  explicit ErrorListIterator(std::vector<BoxedValidationError> errors) noexcept
      : errors_(std::move(errors)) {}
  [[nodiscard]] BoxedValidationError next() override {
    return next_ < errors_.size() ? std::move(errors_[next_++]) : nullptr;
  }
  ErrorSizeHint size_hint() const override {
    std::size_t size = errors_.size() - next_;
    return {size, size};
  }
  void skip(std::size_t count) override;

 private:
  std::vector<BoxedValidationError> errors_;
  std::size_t next_ = 0;
};

}  // namespace palomint::jsonschema
