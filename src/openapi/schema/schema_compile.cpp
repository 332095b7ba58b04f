#include "openapi/schema/schema_compile.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "http/url.h"
#include "json/numbers.h"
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

// Whether the error rejects a regular expression: the "regex" format of the meta-schema check,
// or the compiler's pattern that does not compile.
bool rejects_regular_expression(const jsonschema::ValidationError& error) {
  const auto* format = error.kind.get_if<jsonschema::ValidationErrorKind::Format>();
  return format != nullptr && format->format == "regex";
}

// Whether the error rejects a value for asking a string: at a "pattern" location only the
// keyword's own value asks one, a subschema never does.
bool asks_a_string(const jsonschema::ValidationError& error) {
  const auto* type = error.kind.get_if<jsonschema::ValidationErrorKind::Type>();
  if (type == nullptr) return false;
  const auto* single = std::get_if<jsonschema::JsonType>(&type->expected);
  return single != nullptr && *single == jsonschema::JsonType::String;
}

// The pattern an error rejects: a "pattern" keyword whose value is no regular expression (at
// the meta-schema check's instance path or the compiler's schema location), or a
// patternProperties key that does not compile. What the error is decides, not only where it
// is: a property named "pattern" that is no schema, or a nesting too deep at a
// patternProperties member, fails the build like any other schema error.
std::optional<RemovedPattern> remove_rejected_pattern(json::Value& schema,
                                                      const jsonschema::ValidationError& error) {
  const bool regular_expression = rejects_regular_expression(error);
  if (!regular_expression && !asks_a_string(error)) return std::nullopt;
  for (std::string_view location :
       {error.instance_location.as_str(), error.schema_location.as_str()}) {
    if (location.ends_with("/pattern")) {
      if (auto removed = remove_member(schema, location)) return removed;
    }
  }
  std::string_view location = error.schema_location.as_str();
  std::size_t slash = location.rfind('/');
  if (regular_expression && slash != std::string_view::npos &&
      location.substr(0, slash).ends_with("/patternProperties")) {
    return remove_member(schema, location);
  }
  return std::nullopt;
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

// Keywords that give a schema resource a name or a base of its own, or resolve through one.
bool names_or_finds_resources(std::string_view name) {
  return name == "$id" || name == "id" || name == "$anchor" || name == "$dynamicAnchor" ||
         name == "$recursiveAnchor" || name == "$dynamicRef" || name == "$recursiveRef" ||
         name == "$schema";
}

// The server a URI names, without the credentials of its authority; empty for a URI without
// an authority.
std::string host_of(const referencing::Uri& uri) {
  if (uri.authority().empty()) return std::string();
  return fmt::format("{}://{}", uri.scheme(), http::split_user_info(uri.authority()).host_port);
}

}  // namespace

std::expected<json::Value, referencing::RetrieveError> RetainingRetriever::retrieve(
    const referencing::Uri& uri) const {
  const std::string host = host_of(uri);
  {
    std::lock_guard lock(mutex_);
    if (auto found = documents_.find(uri.text()); found != documents_.end()) {
      return found->second;
    }
    if (!host.empty() && stalled_hosts_.contains(host)) {
      return std::unexpected(referencing::RetrieveError(
          referencing::RetrieveErrorKind::TimedOut,
          fmt::format("error sending request for url ({}): {} timed out earlier in this load",
                      uri.text_without_fragment(), host)));
    }
  }
  auto document = inner_->retrieve(uri);
  std::lock_guard lock(mutex_);
  if (!document && document.error().kind() == referencing::RetrieveErrorKind::TimedOut &&
      !host.empty()) {
    stalled_hosts_.insert(host);
  }
  return documents_.try_emplace(std::string(uri.text()), std::move(document)).first->second;
}

struct TrackedSchemaCompiler::Group {
  int id = 0;
  referencing::Draft draft = referencing::Draft::Draft4;
  std::unique_ptr<jsonschema::CompileCaches> caches = std::make_unique<jsonschema::CompileCaches>();
  // Every schema compiled with the caches: their nodes are keyed by value identity.
  std::vector<json::Value> compiled;
};

bool TrackedSchemaCompiler::is_plain(const json::Value& value, int depth) {
  constexpr int kMaxDepth = 512;
  if (!value.is_object() && !value.is_array()) return true;
  if (value.size() == 0) return true;
  if (depth > kMaxDepth) return false;
  // Reference targets are shared by many schemas: each is looked at once.
  const bool shared = value.use_count() > 1;
  const void* identity = value.is_object() ? static_cast<const void*>(value.members().data())
                                           : static_cast<const void*>(value.items().data());
  if (shared) {
    if (auto found = plain_.find(identity); found != plain_.end()) return found->second;
  }
  bool plain = true;
  if (value.is_array()) {
    for (const json::Value& item : value.items()) {
      if (!(plain = is_plain(item, depth + 1))) break;
    }
  } else {
    for (const json::Member& member : value.members()) {
      const std::string_view name = member.name();
      if (holds_data(name)) continue;
      if (member.value.is_string()) {
        if (names_or_finds_resources(name) ||
            (name == "$ref" && !member.value.as_string().starts_with("#/"))) {
          plain = false;
          break;
        }
        continue;
      }
      if (!(plain = is_plain(member.value, depth + 1))) break;
    }
  }
  if (shared) {
    plain_.emplace(identity, plain);
    plain_held_.push_back(value);
  }
  return plain;
}

TrackedSchemaCompiler::TrackedSchemaCompiler(std::shared_ptr<const referencing::Retrieve> retriever)
    : retriever_(std::move(retriever)),
      options_(std::make_unique<jsonschema::ValidationOptions>()) {
  options_->validate_schema = false;  // checked first, where its error names the member
  // A documented format is a constraint in every draft: 2019-09 and 2020-12 would only annotate.
  options_->set_validate_formats(true);
  register_openapi_keywords(*options_);
}

TrackedSchemaCompiler::~TrackedSchemaCompiler() = default;

TrackedSchemaCompiler::Group& TrackedSchemaCompiler::group(int id, referencing::Draft draft) {
  for (const std::unique_ptr<Group>& known : groups_) {
    if (known->id == id && known->draft == draft) return *known;
  }
  groups_.push_back(std::make_unique<Group>());
  groups_.back()->id = id;
  groups_.back()->draft = draft;
  return *groups_.back();
}

std::expected<jsonschema::Validator, BoxedValidationError> TrackedSchemaCompiler::attempt(
    const json::Value& original, referencing::Draft draft, referencing::Draft target_draft,
    bool rewrite_types, Group& group, json::Value& schema, std::vector<std::string>& clashes) {
  // The rewrites keep every other member where it was, so the check's error locations hold
  // in the original too.
  schema = original;
  if (rewrite_types && !rewrite_draft4_types(schema, &rewrites_)) {
    return std::unexpected(jsonschema::ValidationError::without_location(
        jsonschema::ValidationErrorKind::Custom{"type", "Schema nesting too deep to rewrite"}));
  }
  if (BoxedValidationError error = jsonschema::check_schema_against_meta_schema(schema, draft)) {
    return std::unexpected(std::move(error));
  }
  // The schema's own draft is given to the compiler outright. Its "$schema" would make the
  // resource, and with it the reference targets copied into it, read under that draft's
  // vocabularies instead of the document's.
  if (draft != target_draft && schema.is_object()) schema.erase_member("$schema");
  std::string base(referencing::kDefaultBaseUri);
  if (auto id = referencing::draft_id_of(draft, schema)) {
    std::string_view text = *id;
    while (text.ends_with('#')) text.remove_suffix(1);
    base = std::string(text);
  }
  referencing::RegistryBuilder builder;
  builder.set_retriever(retriever_);
  builder.set_draft(target_draft);
  // Hydrated schemas refer only into themselves: without identifiers there is nothing a walk
  // over their reference targets could find. A "$schema" below the top is never read: in a
  // reference target it may hold any text, and the walk would take it for a URI.
  bool plain = is_plain(schema, 0);
  if (!plain && remove_nested_dialects(schema, &rewrites_)) plain = is_plain(schema, 0);
  builder.set_plain_documents(plain);
  // The resource's draft is the one its references resolve under: the targets copied into
  // the schema keep the document's dialect, whatever the schema's own "$schema" names.
  auto registered =
      referencing::register_schema_resource(std::move(builder), base, schema, target_draft);
  if (!registered) return std::unexpected(referencing_error(std::move(registered.error())));
  auto registry = std::move(*registered).prepare();
  if (!registry) return std::unexpected(referencing_error(std::move(registry.error())));
  // A failed build leaves only finished nodes in the caches, each compiled from a value the
  // group keeps.
  group.compiled.push_back(schema);
  return jsonschema::build_validator(*options_, schema, draft, *registry, *group.caches, &clashes);
}

std::expected<TrackedSchemaBuild, BoxedValidationError> TrackedSchemaCompiler::compile(
    json::Value& schema, referencing::Draft document_draft, int group_id) {
  // Draft 4 documents are Swagger 2.0 and OpenAPI 3.0 ones, whose own keywords are rewritten.
  const bool rewrite_types = document_draft == referencing::Draft::Draft4;
  const referencing::Draft draft = tracked_schema_draft(document_draft, schema);
  Group& shared = group(group_id, draft);
  std::vector<RemovedPattern> removed;
  int failures = 0;
  while (true) {
    json::Value compiled;
    std::vector<std::string> clashes;
    const std::uint32_t builds = shared.caches->editions_begun();
    auto built = attempt(schema, draft, document_draft, rewrite_types, shared, compiled, clashes);
    // Nodes compiled without a removed pattern stand for places other schemas hold with it:
    // a schema that reaches such a place compiles it itself and so lists the pattern, and one
    // that never compiles it does not.
    if (!removed.empty() && shared.caches->editions_begun() != builds) {
      shared.caches->forget_build();
    }
    if (built) {
      for (const RemovedPattern& pattern : removed) {
        auto [parent_pointer, name] = split_last(pattern.location);
        if (json::Value* parent = mutable_at(schema, parent_pointer)) {
          parent->set_member(name, pattern.value);
        }
      }
      return TrackedSchemaBuild{std::move(*built), std::move(removed), std::move(compiled),
                                std::move(clashes)};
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

referencing::Draft tracked_schema_draft(referencing::Draft document_draft,
                                        const json::Value& schema) noexcept {
  if (document_draft != referencing::Draft::Draft202012) return document_draft;
  // An unknown "$schema" keeps 2020-12, with the vocabularies its meta-schema declares.
  const referencing::Draft own = referencing::draft_for_value(document_draft, schema);
  return own == referencing::Draft::Unknown ? document_draft : own;
}

std::expected<TrackedSchemaBuild, BoxedValidationError> compile_tracked_schema(
    json::Value& schema, referencing::Draft draft,
    std::shared_ptr<const referencing::Retrieve> retriever) {
  TrackedSchemaCompiler compiler(std::move(retriever));
  return compiler.compile(schema, draft, 0);
}

}  // namespace palomint::openapi
