/*
 * Builds and reshapes validation errors and turns each error kind into its message text. render
 * dispatches on the kind's variant with one lambda per alternative, and uses append_names and
 * append_options for data shaped as lists. message first walks down nested property-name errors,
 * so the innermost error is the one rendered. Errors are made with a borrowed instance; into_owned
 * later copies every instance in the tree, including the branch errors of anyOf and oneOf, so the
 * record can outlive the validated document. kKeywords maps each variant index to the keyword name
 * that keyword() reports.
 */
#include "jsonschema/error.h"

#include <fmt/format.h>

#include "json/internal_error.h"

namespace palomint::jsonschema {

namespace {

using Kind = ValidationErrorKind;

// Inherits the call operator of every lambda it is built from, so std::visit picks the lambda
// whose parameter matches the active alternative.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the lambda types from the braced list that render passes in.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Quotes and comma-joins the names, then closes the parenthesis the caller opened: ["a", "b"]
// gives "'a', 'b' were unexpected)" and ["a"] gives "'a' was unexpected)".
void append_names(std::string& out, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  out += names.size() == 1 ? " was unexpected)" : " were unexpected)";
}

// "A", "A or B", "A, B or C", then "A, B or N other candidates".
void append_options(std::string& out, const json::Value& options) {
  if (!options.is_array()) throw_internal_error("Enum options must be a JSON array");
  std::span<const json::Value> items = options.items();
  // More than three options shows only the first two and a count of the rest, so five options 1 to
  // 5 give "1, 2 or 3 other candidates".
  if (items.size() > 3) {
    json::write_json(items[0], out);
    out += ", ";
    json::write_json(items[1], out);
    out += fmt::format(" or {} other candidates", items.size() - 2);
    return;
  }
  // Up to three options are listed in full, with " or " only before the last: [1, 2, 3] gives "1,
  // 2 or 3".
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    json::write_json(items[i], out);
  }
}

// shown serializes the instance only when called, so kinds that never print it skip that work.
// plural and plural_y pick the suffix from the limit: 1 gives "item" or "property", and any other
// value gives "items" or "properties".
std::string render(const ValidationErrorKind& kind, const json::Value& instance) {
  auto shown = [&] { return json::to_json(instance); };
  auto plural = [](std::uint64_t limit) { return limit == 1 ? "" : "s"; };
  auto plural_y = [](std::uint64_t limit) { return limit == 1 ? "y" : "ies"; };
  return std::visit(
      Overloaded{
          [&](const Kind::AdditionalItems& k) {
            if (!instance.is_array()) throw_internal_error("Always valid");
            std::span<const json::Value> items = instance.items();
            // Clamps the start to the array's length so a limit past the end indexes nothing; with
            // limit 2 and [1, 2, 3] only 3 is listed, followed by "was unexpected".
            std::size_t from = k.limit < items.size() ? k.limit : items.size();
            std::string out = "Additional items are not allowed (";
            for (std::size_t i = from; i < items.size(); ++i) {
              if (i > from) out += ", ";
              json::write_json(items[i], out);
            }
            out += items.size() - from == 1 ? " was unexpected)" : " were unexpected)";
            return out;
          },
          [&](const Kind::AdditionalProperties& k) {
            std::string out = "Additional properties are not allowed (";
            append_names(out, k.unexpected);
            return out;
          },
          [&](const Kind::AnyOf&) {
            return fmt::format(
                "{} is not valid under any of the schemas listed in the 'anyOf' keyword", shown());
          },
          [&](const Kind::PatternEngineError& k) {
            // Execution failures, and any value outside the three cases, leave the switch and take
            // the message after it.
            switch (k.failure) {
              case PatternFailure::Parse:
                return fmt::format("Parsing error at position {}: {}", k.position, k.detail);
              case PatternFailure::Compile:
                return fmt::format("Error compiling regex: {}", k.detail);
              case PatternFailure::Execution:
                break;
            }
            return fmt::format("Error executing regex: {}", k.detail);
          },
          [&](const Kind::PatternEvaluationFailed& k) { return k.message; },
          [&](const Kind::Const& k) {
            return fmt::format("{} was expected", json::to_json(k.expected));
          },
          [&](const Kind::Contains&) {
            return fmt::format("None of {} are valid under the given schema", shown());
          },
          [&](const Kind::ContentEncoding& k) {
            return fmt::format("{} is not compliant with \"{}\" content encoding", shown(),
                               k.content_encoding);
          },
          [&](const Kind::ContentMediaType& k) {
            return fmt::format("{} is not compliant with \"{}\" media type", shown(),
                               k.content_media_type);
          },
          [&](const Kind::Custom& k) { return k.message; },
          [&](const Kind::Enum& k) {
            std::string out = shown() + " is not one of ";
            append_options(out, k.options);
            return out;
          },
          [&](const Kind::ExclusiveMaximum& k) {
            return fmt::format("{} is greater than or equal to the maximum of {}", shown(),
                               json::to_json(k.limit));
          },
          [&](const Kind::ExclusiveMinimum& k) {
            return fmt::format("{} is less than or equal to the minimum of {}", shown(),
                               json::to_json(k.limit));
          },
          [&](const Kind::FalseSchema&) {
            return fmt::format("False schema does not allow {}", shown());
          },
          [&](const Kind::Format& k) {
            return fmt::format("{} is not a \"{}\"", shown(), k.format);
          },
          [&](const Kind::ContentNotUtf8& k) {
            // Without an error length the input ended inside a sequence, so the message calls it
            // incomplete instead of giving a byte count.
            if (!k.error_len) {
              return fmt::format("incomplete utf-8 byte sequence from index {}", k.valid_up_to);
            }
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *k.error_len,
                               k.valid_up_to);
          },
          [&](const Kind::MaxItems& k) {
            return fmt::format("{} has more than {} item{}", shown(), k.limit, plural(k.limit));
          },
          [&](const Kind::Maximum& k) {
            return fmt::format("{} is greater than the maximum of {}", shown(),
                               json::to_json(k.limit));
          },
          [&](const Kind::MaxLength& k) {
            return fmt::format("{} is longer than {} character{}", shown(), k.limit,
                               plural(k.limit));
          },
          [&](const Kind::MaxProperties& k) {
            return fmt::format("{} has more than {} propert{}", shown(), k.limit,
                               plural_y(k.limit));
          },
          [&](const Kind::MinItems& k) {
            return fmt::format("{} has less than {} item{}", shown(), k.limit, plural(k.limit));
          },
          [&](const Kind::Minimum& k) {
            return fmt::format("{} is less than the minimum of {}", shown(),
                               json::to_json(k.limit));
          },
          [&](const Kind::MinLength& k) {
            return fmt::format("{} is shorter than {} character{}", shown(), k.limit,
                               plural(k.limit));
          },
          [&](const Kind::MinProperties& k) {
            return fmt::format("{} has less than {} propert{}", shown(), k.limit,
                               plural_y(k.limit));
          },
          [&](const Kind::MultipleOf& k) {
            return fmt::format("{} is not a multiple of {}", shown(), json::to_json(k.multiple_of));
          },
          [&](const Kind::Not& k) {
            return fmt::format("{} is not allowed for {}", json::to_json(k.schema), shown());
          },
          [&](const Kind::OneOfMultipleValid&) {
            return fmt::format(
                "{} is valid under more than one of the schemas listed in the 'oneOf' keyword",
                shown());
          },
          [&](const Kind::OneOfNotValid&) {
            return fmt::format(
                "{} is not valid under any of the schemas listed in the 'oneOf' keyword", shown());
          },
          [&](const Kind::Pattern& k) {
            return fmt::format("{} does not match \"{}\"", shown(), k.pattern);
          },
          // Reached only for a property-name error whose inner error was taken away.
          [&](const Kind::PropertyNames&) { return std::string(); },
          [&](const Kind::Required& k) {
            return fmt::format("{} is a required property", json::to_json(k.property));
          },
          [&](const Kind::Type& k) {
            // A single expected type is quoted alone; a set lists each of its types quoted and
            // comma-separated, in the set's iteration order.
            if (const JsonType* type = std::get_if<JsonType>(&k.expected)) {
              return fmt::format("{} is not of type \"{}\"", shown(), type->name());
            }
            std::string out = shown() + " is not of types ";
            bool first = true;
            for (JsonType type : std::get<JsonTypeSet>(k.expected)) {
              if (!first) out += ", ";
              first = false;
              out += '"';
              out += type.name();
              out += '"';
            }
            return out;
          },
          [&](const Kind::UnevaluatedItems& k) {
            std::string out = "Unevaluated items are not allowed (";
            append_names(out, k.unexpected);
            return out;
          },
          [&](const Kind::UnevaluatedProperties& k) {
            std::string out = "Unevaluated properties are not allowed (";
            append_names(out, k.unexpected);
            return out;
          },
          [&](const Kind::UniqueItems&) {
            return fmt::format("{} has non-unique elements", shown());
          },
          [&](const Kind::Referencing& k) { return k.error.message(); },
      },
      kind.data());
}

// Keyword names indexed by the variant index of ValidationErrorKind::Data, in the same order as
// its alternatives; keyword() reads the entry at data_.index().
constexpr std::string_view kKeywords[] = {
    "additionalItems",
    "additionalProperties",
    "anyOf",
    "pattern",
    "pattern",
    "const",
    "contains",
    "contentEncoding",
    "contentMediaType",
    "",
    "enum",
    "exclusiveMaximum",
    "exclusiveMinimum",
    "falseSchema",
    "format",
    "contentEncoding",
    "maxItems",
    "maximum",
    "maxLength",
    "maxProperties",
    "minItems",
    "minimum",
    "minLength",
    "minProperties",
    "multipleOf",
    "not",
    "oneOf",
    "oneOf",
    "pattern",
    "propertyNames",
    "required",
    "type",
    "unevaluatedItems",
    "unevaluatedProperties",
    "uniqueItems",
    "$ref",
};
// Stops the build when an alternative is added or removed without the table changing, so every
// index keyword() uses stays in range.
static_assert(std::size(kKeywords) == std::variant_size_v<ValidationErrorKind::Data>);

}  // namespace

// Defined here rather than in the header because the kinds hold unique_ptr<ValidationError>, whose
// deleter needs the complete ValidationError type.
ValidationErrorKind::ValidationErrorKind(ValidationErrorKind&&) noexcept = default;
ValidationErrorKind& ValidationErrorKind::operator=(ValidationErrorKind&&) noexcept = default;
ValidationErrorKind::~ValidationErrorKind() = default;

ValidationErrorKind::PatternEvaluationFailed
ValidationErrorKind::PatternEvaluationFailed::for_pattern(std::string_view pattern) {
  return {fmt::format("Regex engine failed to evaluate pattern '{}'", pattern)};
}

std::string_view ValidationErrorKind::keyword() const noexcept {
  // Custom kinds carry their own keyword, so the table's Custom slot is never read.
  if (const Custom* custom = get_if<Custom>()) return custom->keyword;
  return kKeywords[data_.index()];
}

BoxedValidationError ValidationError::create(ValidationErrorKind kind, const json::Value& instance,
                                             const LazyLocation& instance_path,
                                             Location schema_location, const RefTracker* tracker) {
  // Without a tracker the evaluation path is the default one; with one, it is built from the
  // references followed to reach this schema location.
  EvaluationPath path =
      tracker != nullptr ? evaluation_path_of(*tracker, schema_location) : EvaluationPath();
  // The instance is only borrowed, so the validated document must stay alive until into_owned runs
  // or the error is dropped.
  return std::make_unique<ValidationError>(std::move(path), std::move(kind),
                                           ErrorInstance::borrowed(instance),
                                           instance_path.to_location(), std::move(schema_location));
}

BoxedValidationError ValidationError::format(Location schema_location,
                                             EvaluationPath evaluation_path,
                                             Location instance_location,
                                             const json::Value& instance, std::string_view format) {
  return std::make_unique<ValidationError>(
      std::move(evaluation_path), Kind::Format{std::string(format)},
      ErrorInstance::borrowed(instance), std::move(instance_location), std::move(schema_location));
}

BoxedValidationError ValidationError::without_location(ValidationErrorKind kind) {
  return std::make_unique<ValidationError>(EvaluationPath::explicit_path(empty_location()),
                                           std::move(kind), ErrorInstance::owned(json::Value()),
                                           empty_location(), empty_location());
}

namespace {

// Gives the per-branch error lists of anyOf and both oneOf kinds, or null for every kind without
// nested branch errors.
ValidationErrorKind::BranchErrors* branch_errors(ValidationErrorKind& kind) {
  if (auto* any_of = kind.get_if<Kind::AnyOf>()) return &any_of->context;
  if (auto* none = kind.get_if<Kind::OneOfNotValid>()) return &none->context;
  if (auto* several = kind.get_if<Kind::OneOfMultipleValid>()) return &several->context;
  return nullptr;
}

}  // namespace

BoxedValidationError ValidationError::into_owned(BoxedValidationError error) {
  // Property-name errors nest; walk the chain rather than recurse. Branch errors of an
  // `anyOf` or `oneOf` wait in a list of their own.
  std::vector<ValidationError*> pending;
  // Depth-first walk with an explicit stack: each step first follows a property-name error's inner
  // error and, when that chain ends, pops a pending branch error, so deep nesting does not grow
  // the call stack.
  for (ValidationError* current = error.get(); current != nullptr;) {
    current->instance.make_owned();
    // The full path is resolved from the old path and schema location before the explicit form
    // replaces it, so later reads no longer need the tracker's data.
    current->evaluation_path = EvaluationPath::explicit_path(current->full_evaluation_path());
    if (Kind::BranchErrors* branches = branch_errors(current->kind)) {
      for (auto& branch : *branches) {
        // These pointers stay valid because the walk never changes the lists that own the errors.
        for (BoxedValidationError& nested : branch) pending.push_back(nested.get());
      }
    }
    auto* names = current->kind.get_if<Kind::PropertyNames>();
    current = names != nullptr ? names->error.get() : nullptr;
    if (current == nullptr && !pending.empty()) {
      current = pending.back();
      pending.pop_back();
    }
  }
  return error;
}

std::string ValidationError::message() const {
  // A property-name error speaks with the message of the name's own error.
  const ValidationError* current = this;
  // Follows inner errors until one is not a property-name error or holds none; render then uses
  // that error's instance, which is the property name itself.
  while (const auto* names = current->kind.get_if<Kind::PropertyNames>()) {
    if (!names->error) break;
    current = names->error.get();
  }
  return render(current->kind, current->instance.get());
}

BoxedValidationError custom_validation_error(BoxedValidationError error,
                                             const json::Value& instance, Location schema_location,
                                             std::string_view keyword) {
  // A null error passes through as null.
  if (!error) return nullptr;
  // The kind is moved out before the old record is freed, so only the kind carries over while the
  // instance and locations are replaced.
  ValidationErrorKind kind = std::move(error->kind);
  if (auto* custom = kind.get_if<ValidationErrorKind::Custom>()) custom->keyword = keyword;
  error.reset();
  Location path = schema_location;
  // The evaluation path is the schema location itself, and the instance location is empty.
  return std::make_unique<ValidationError>(EvaluationPath::explicit_path(std::move(path)),
                                           std::move(kind), ErrorInstance::borrowed(instance),
                                           empty_location(), std::move(schema_location));
}

void ErrorListIterator::skip(std::size_t count) {
  // Compares count with the remaining size instead of adding it to next_, so a huge count cannot
  // wrap: with five errors, next_ at 3 and count 10, end is 5.
  std::size_t end = count < errors_.size() - next_ ? next_ + count : errors_.size();
  // Skipped errors are freed at once, and the next call to next() starts after them.
  for (; next_ < end; ++next_) errors_[next_].reset();
}

}  // namespace palomint::jsonschema
