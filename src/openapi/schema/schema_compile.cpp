#include "openapi/schema/schema_compile.h"

#include <charconv>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "jsonschema/compiler.h"
#include "jsonschema/meta/checks.h"
#include "jsonschema/options.h"
#include "openapi/schema/openapi_keywords.h"
#include "referencing/error.h"
#include "referencing/pointer.h"
#include "referencing/registry.h"
#include "referencing/vocabulary.h"

namespace palomint::openapi {
namespace {

using jsonschema::BoxedValidationError;

constexpr int kMaxAttempts = 5;

// The value the pointer designates, made unshared along the way; null when it leads nowhere.
json::Value* mutable_at(json::Value& root, std::string_view pointer) {
  json::Value* current = &root;
  std::string scratch;
  while (!pointer.empty() && current != nullptr) {
    pointer.remove_prefix(1);  // "/"
    std::size_t end = pointer.find('/');
    std::string_view token = referencing::unescape_pointer_segment(pointer.substr(0, end), scratch);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    if (current->is_object()) {
      current = current->find_mut(token);
    } else if (current->is_array()) {
      std::size_t index = 0;
      auto [last, error] = std::from_chars(token.data(), token.data() + token.size(), index);
      std::span<json::Value> items = current->items_mut();
      current = error == std::errc() && last == token.data() + token.size() && index < items.size()
                    ? &items[index]
                    : nullptr;
    } else {
      current = nullptr;
    }
  }
  return current;
}

// Splits "/a/b" into "/a" and the unescaped "b".
std::pair<std::string_view, std::string> split_last(std::string_view pointer) {
  std::size_t slash = pointer.rfind('/');
  std::string scratch;
  std::string name(referencing::unescape_pointer_segment(pointer.substr(slash + 1), scratch));
  return {pointer.substr(0, slash), std::move(name)};
}

// Removes the member at `pointer` when its parent is an object holding it.
std::optional<RemovedPattern> remove_member(json::Value& schema, std::string_view pointer) {
  if (pointer.empty()) return std::nullopt;
  auto [parent_pointer, name] = split_last(pointer);
  json::Value* parent = mutable_at(schema, parent_pointer);
  if (parent == nullptr || !parent->is_object()) return std::nullopt;
  const json::Value* value = parent->find(name);
  if (value == nullptr) return std::nullopt;
  RemovedPattern removed{std::string(pointer), *value};
  parent->erase_member(name);
  return removed;
}

// The pattern an error names: the meta-schema check's instance path or the compiler's schema
// location ending in "/pattern", or the compiler's location of a patternProperties key.
std::optional<RemovedPattern> remove_rejected_pattern(json::Value& schema,
                                                      const jsonschema::ValidationError& error) {
  for (std::string_view location :
       {error.instance_location.as_str(), error.schema_location.as_str()}) {
    if (location.ends_with("/pattern")) {
      if (auto removed = remove_member(schema, location)) return removed;
    }
  }
  std::string_view location = error.schema_location.as_str();
  std::size_t slash = location.rfind('/');
  if (slash != std::string_view::npos &&
      location.substr(0, slash).ends_with("/patternProperties")) {
    return remove_member(schema, location);
  }
  return std::nullopt;
}

bool is_true_member(const json::Value& schema, std::string_view name) {
  const json::Value* value = schema.find(name);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// Values that are data, not schemas.
bool holds_data(std::string_view name) {
  return name == "example" || name == "examples" || name == "default" || name == "enum" ||
         name == "const" || name.starts_with("x-");
}

// The type rewrites of the draft-4 documents: `nullable: true` (OpenAPI 3.0) and
// `x-nullable: true` (Swagger 2.0) let null through the schema's own `type`, so null is
// traced as valid there (an `enum` still has to list null); the Swagger 2.0 type "file",
// which no draft knows, is left out of the compiled copy and credited by the tracer.
void rewrite_types(json::Value& value, int depth) {
  constexpr int kMaxDepth = 256;
  if (depth > kMaxDepth) return;  // deeper than any document the readers accept
  if (value.is_array()) {
    for (json::Value& item : value.items_mut()) rewrite_types(item, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (json::Member& member : value.members_mut()) {
    if (!holds_data(member.name())) rewrite_types(member.value, depth + 1);
  }
  if (const json::Value* type = value.find("type");
      type != nullptr && type->is_string() && type->as_string() == "file") {
    value.erase_member("type");
  }
  if (!is_true_member(value, "nullable") && !is_true_member(value, "x-nullable")) return;
  json::Value* type = value.find_mut("type");
  if (type == nullptr) return;
  if (type->is_string() && type->as_string() != "null") {
    *type = json::Value::array({*type, json::Value::string("null")});
  } else if (type->is_array()) {
    for (const json::Value& name : type->items()) {
      if (name.is_string() && name.as_string() == "null") return;
    }
    type->push_item(json::Value::string("null"));
  }
}

BoxedValidationError referencing_error(referencing::ReferencingError error) {
  return jsonschema::ValidationError::without_location(
      jsonschema::ValidationErrorKind::Referencing{std::move(error)});
}

bool is_retrieval_failure(const jsonschema::ValidationError& error) {
  const auto* referencing = error.kind.get_if<jsonschema::ValidationErrorKind::Referencing>();
  return referencing != nullptr &&
         referencing->error.kind() == referencing::ReferencingErrorKind::Unretrievable;
}

std::expected<jsonschema::Validator, BoxedValidationError> attempt(
    const json::Value& original, referencing::Draft draft,
    const std::shared_ptr<const referencing::Retrieve>& retriever, json::Value& schema) {
  // Draft 4 compiles Swagger 2.0 and OpenAPI 3.0 schemas. The rewrites keep every other
  // member where it was, so the check's error locations hold in the original too.
  schema = original;
  if (draft == referencing::Draft::Draft4) rewrite_types(schema, 0);
  if (BoxedValidationError error = jsonschema::check_schema_against_meta_schema(schema, draft)) {
    return std::unexpected(std::move(error));
  }
  std::string base(referencing::kDefaultBaseUri);
  if (auto id = referencing::draft_id_of(draft, schema)) {
    std::string_view text = *id;
    while (text.ends_with('#')) text.remove_suffix(1);
    base = std::string(text);
  }
  referencing::RegistryBuilder builder;
  builder.set_retriever(retriever);
  builder.set_draft(draft);
  auto registered = referencing::register_schema_resource(std::move(builder), base, schema, draft);
  if (!registered) return std::unexpected(referencing_error(std::move(registered.error())));
  auto registry = std::move(*registered).prepare();
  if (!registry) return std::unexpected(referencing_error(std::move(registry.error())));
  jsonschema::ValidationOptions options;
  options.validate_schema = false;  // checked above, where its error names the member
  register_openapi_keywords(options);
  return jsonschema::build_validator(options, schema, draft, *registry);
}

}  // namespace

std::expected<json::Value, referencing::RetrieveError> RetainingRetriever::retrieve(
    const referencing::Uri& uri) const {
  {
    std::lock_guard lock(mutex_);
    if (auto found = documents_.find(uri.text()); found != documents_.end()) {
      return found->second;
    }
  }
  auto document = inner_->retrieve(uri);
  if (document) {
    std::lock_guard lock(mutex_);
    documents_.try_emplace(std::string(uri.text()), *document);
  }
  return document;
}

std::expected<TrackedSchemaBuild, BoxedValidationError> compile_tracked_schema(
    json::Value& schema, referencing::Draft draft,
    std::shared_ptr<const referencing::Retrieve> retriever) {
  std::vector<RemovedPattern> removed;
  int failures = 0;
  while (true) {
    json::Value compiled;
    auto built = attempt(schema, draft, retriever, compiled);
    if (built) {
      for (const RemovedPattern& pattern : removed) {
        auto [parent_pointer, name] = split_last(pattern.location);
        if (json::Value* parent = mutable_at(schema, parent_pointer)) {
          parent->set_member(name, pattern.value);
        }
      }
      return TrackedSchemaBuild{std::move(*built), std::move(removed), std::move(compiled)};
    }
    // Each removal takes one member out, so removals end.
    if (auto pattern = remove_rejected_pattern(schema, *built.error())) {
      removed.push_back(std::move(*pattern));
      continue;
    }
    if (!is_retrieval_failure(*built.error()) || ++failures >= kMaxAttempts) {
      return std::unexpected(std::move(built.error()));
    }
  }
}

}  // namespace palomint::openapi
