/*
 * Builds the traced Parameter of each parameter kind from three parts: a compiled validator, a
 * keyword inventory with the pre-registrations that kind needs, and the reading fields of its
 * location. Plain parameters (path, query, header, cookie and form fields) go through build_plain.
 * It caches the schema-derived part per model build in a memo keyed on the schema text, draft,
 * location and relaxation, and gives each parameter a copy of the cached keyword map.
 * Content-declared parameters and Swagger bodies are built afresh each time through the same
 * build_inventory steps. The register_* helpers mark chosen locations Positive before the full map
 * build.
 */
#include "openapi/build/parameter_inventories.h"

#include <absl/hash/hash.h>

#include <algorithm>
#include <span>
#include <utility>

#include "http/media_type.h"
#include "json/hash_tables.h"
#include "json/numbers.h"
#include "openapi/build/parameter_readers.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/parameter_validator.h"
#include "openapi/schema/preregistration.h"
#include "openapi/schema/type_inference.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

// A type name with a value the collection refused is reported with that value; any other failure
// is reported as a "type" that should be a string.
SpecError type_name_problem(const TypeNameError& error) {
  if (error.invalid_value) return SpecError{SpecError::InvalidValue{*error.invalid_value, "type"}};
  return SpecError{SpecError::InvalidType{"type", jsonschema::JsonType::String}};
}

using referencing::Draft;

// insert_or_replace lets a later registration at the same location overwrite an earlier one.
void register_positive(KeywordMap& map, std::string location, KeywordEntryKind kind) {
  KeywordEntry entry;
  entry.kind = kind;
  entry.requirement = static_cast<std::uint8_t>(Satisfiability::Positive);
  map.insert_or_replace(std::move(location), entry);
}

// An unsigned decimal equal to 1: an optional "+", then digits only ("01" counts, "1.0" not).
bool reads_as_one(const json::Value* value) {
  // The number's source text is read, not its value: "+1", "01" and "001" are one, while "1.0",
  // "1e0", "-1" and "0" are not.
  if (value == nullptr || !value->is_number()) return false;
  std::string_view text = value->number_text();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // Leading zeros are stripped. For an all-zero text such as "000", find_first_not_of gives npos,
  // the min removes the whole text, and the "" that is left is not one.
  text.remove_prefix(std::min(text.find_first_not_of('0'), text.size()));
  return text == "1";
}

// The inventory fails only on a reference that hydration let through or on nesting beyond any
// real schema: a problem of the document, reported with the inventory's message as response
// contents report it.
SpecError inventory_error(std::string message) {
  return SpecError{SpecError::InvalidValue{std::move(message), "schema"}};
}

// A schema whose validator cannot be built leaves its parameter out: its entries could never
// be covered.
SpecError untraced_schema(std::shared_ptr<const jsonschema::ValidationError> error,
                          std::string target) {
  return SpecError{SpecError::SchemaBuildError{std::move(error), std::move(target)}};
}

// The map steps every builder shares: its pre-registrations first, then the whole schema,
// promotion, the client-managed relaxation where asked, and the unsupported patterns last so
// they replace whatever was written at their locations.
template <typename Preregister>
std::expected<KeywordMap, SpecError> build_inventory(const json::Value& schema, Draft draft,
                                                     const ParameterValidator& validator,
                                                     Preregister&& preregister,
                                                     bool relax_client_managed) {
  KeywordMap map;
  preregister(map);
  // Each build gets a fresh visit set, and the map build is given no shared component inventories,
  // so parameter maps never use them.
  VisitedTargets visited;
  // Its reference targets keep the document's dialect.
  if (std::optional<std::string> error = build_keyword_map(
          schema, schema, static_cast<std::uint8_t>(tracked_schema_draft(draft, schema)), visited,
          std::string(), map, nullptr, static_cast<std::uint8_t>(draft))) {
    return std::unexpected(inventory_error(std::move(*error)));
  }
  promote_positive_entries(map);
  if (relax_client_managed) {
    // The client picks the value, so one outcome is all a test can give. A location that can
    // never pass keeps asking for its invalid outcome: asking for a valid one instead would
    // leave it uncovered for good.
    map.update_each([](std::string_view, KeywordEntry& entry) {
      // Unsupported and all other entry kinds are never relaxed, and only entries still Normal
      // change.
      bool relaxable = entry.kind == KeywordEntryKind::Keyword ||
                       entry.kind == KeywordEntryKind::ListMember ||
                       entry.kind == KeywordEntryKind::SchemaRoot;
      if (relaxable && entry.satisfiability() == Satisfiability::Normal) {
        entry.requirement = static_cast<std::uint8_t>(Satisfiability::Positive);
      }
    });
  }
  add_unsupported_patterns(map, validator.removed_patterns);
  return map;
}

// This is true only for a schema with exactly one member, "type": "file"; with any other member
// present, the schema is read like any other form field schema.
bool is_file_type_only(const json::Value& schema) {
  if (!schema.is_object() || schema.size() != 1) return false;
  const json::Value* type = schema.find("type");
  return type != nullptr && type->as_string() == "file";
}

// Whatever a plain parameter's schema, location and draft decide, and the client-managed
// relaxation: the same for every parameter built from an equal schema there.
struct PlainTemplate {
  json::Value schema;  // as prepared for the compile
  std::shared_ptr<const CompiledSchema> validator;
  // Why the schema did not compile; nothing else is then built.
  std::shared_ptr<const jsonschema::ValidationError> error;
  KeywordMap keywords;
  // The types collect_schema_types finds, copied into each parameter's coercion fields.
  jsonschema::JsonTypeSet types;
  // 1 when prefers_string_reading holds for the schema, else 0.
  std::uint8_t string_wins = 0;
};

// A compile failure is a successful result with only `error` set, so build_plain can cache it. A
// failure of the map build or of the type collection returns a SpecError instead, which is not
// cached.
std::expected<PlainTemplate, SpecError> build_plain_template(json::Value schema, Draft draft,
                                                             ParameterLocation location,
                                                             bool relax) {
  // The compile leaves the "file" type out of its own copy; the stored schema keeps it.
  ParameterValidator validator = build_parameter_validator(schema, draft, SchemaSide::Request);
  PlainTemplate shape;
  if (validator.error) {
    shape.error = std::move(validator.error);
    return shape;
  }

  auto preregister = [&](KeywordMap& map) {
    // A bare "file" form field registers only its root and /type, and other form schemas register
    // their positive entries; both then register container types. The other locations register
    // container types before positive entries, with path parameters registering their minLength of
    // one first.
    if (location == ParameterLocation::form_data) {
      if (is_file_type_only(schema)) {
        register_positive(map, "", KeywordEntryKind::SchemaRoot);
        register_positive(map, "/type", KeywordEntryKind::Keyword);
      } else {
        register_positive_entries(schema, schema, map, "");
      }
      register_container_type_entries(schema, map);
      return;
    }
    if (location == ParameterLocation::path) register_path_min_length_entry(schema, map);
    register_container_type_entries(schema, map);
    register_positive_entries(schema, schema, map, "");
  };
  std::expected<KeywordMap, SpecError> keywords =
      build_inventory(schema, draft, validator, preregister, relax);
  if (!keywords) return std::unexpected(std::move(keywords.error()));

  // Type collection runs after the map build, so a schema with bad type names still costs the full
  // build before it fails.
  std::expected<jsonschema::JsonTypeSet, TypeNameError> types = collect_schema_types(schema);
  if (!types) return std::unexpected(type_name_problem(types.error()));
  shape.string_wins = prefers_string_reading(schema) ? 1 : 0;
  shape.types = *types;
  shape.keywords = std::move(*keywords);
  shape.validator = std::move(validator.validator);
  shape.schema = std::move(schema);
  return shape;
}

// Equal to the byte, so that what a build reads of the texts cannot tell them apart: 1 and
// 1.0 are different schemas here. Beyond the depth bound only shared subtrees count as equal.
bool same_schema_text(const json::Value& left, const json::Value& right, int depth) {
  // Shared nodes short-circuit. Otherwise kind and size must match first, which also keeps the
  // index loops below within both sides.
  if (left.same_node(right)) return true;
  if (left.kind() != right.kind() || left.size() != right.size() || depth > 256) return false;
  switch (left.kind()) {
    case json::Kind::Number:
      return left.number_text() == right.number_text();
    case json::Kind::String:
      return left.as_string() == right.as_string();
    case json::Kind::Array: {
      std::span<const json::Value> a = left.items();
      std::span<const json::Value> b = right.items();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_schema_text(a[i], b[i], depth + 1)) return false;
      }
      return true;
    }
    case json::Kind::Object: {
      std::span<const json::Member> a = left.members();
      std::span<const json::Member> b = right.members();
      // Members are compared in order, so {"a":1,"b":2} and {"b":2,"a":1} differ; the cost is only
      // a memo miss.
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name() != b[i].name() || !same_schema_text(a[i].value, b[i].value, depth + 1)) {
          return false;
        }
      }
      return true;
    }
    default:
      return false;  // null and booleans are equal only as the same word
  }
}

struct PlainKey {
  // This is taken from the parameter's schema before that schema is moved into the template build.
  json::Value schema;  // as written, before preparation
  Draft draft;
  ParameterLocation location;
  bool relax;
};

struct PlainKeyHash {
  std::size_t operator()(const PlainKey& key) const {
    // Hashes the same four fields PlainKeyEq compares.
    return absl::HashOf(json::hash_json_value(key.schema), key.draft, key.location, key.relax);
  }
};

struct PlainKeyEq {
  bool operator()(const PlainKey& left, const PlainKey& right) const {
    return left.draft == right.draft && left.location == right.location &&
           left.relax == right.relax && same_schema_text(left.schema, right.schema, 0);
  }
};

// The templates of one model build: a parameter repeated across operations (a shared
// "$ref", or the same inline schema) costs a lookup and a copy of its keyword map.
struct ParameterMemo {
  // Templates are boxed so that the pointer build_plain holds stays valid while the table grows.
  FlatHashMap<PlainKey, std::unique_ptr<PlainTemplate>, PlainKeyHash, PlainKeyEq> plain;
};

// Returns null when build_parameter_memo offers no slot, and every parameter is then built afresh.
// Otherwise the memo is created on first use and kept in the slot.
ParameterMemo* current_parameter_memo() {
  std::shared_ptr<void>* slot = build_parameter_memo();
  if (slot == nullptr) return nullptr;
  if (*slot == nullptr) *slot = std::make_shared<ParameterMemo>();
  return static_cast<ParameterMemo*>(slot->get());
}

ParameterResult build_plain(ParameterDialect dialect, ParameterLocation location, std::string name,
                            std::uint8_t serialization, std::optional<std::uint8_t> style,
                            json::Value schema, Draft draft) {
  // Host, Content-Length and Transfer-Encoding headers, in any letter case, get the relaxed map,
  // and the relaxation is part of the cache key.
  bool relax = location == ParameterLocation::header && is_client_managed_header(name);
  ParameterMemo* memo = current_parameter_memo();
  PlainTemplate built;
  const PlainTemplate* shape = nullptr;
  if (memo != nullptr) {
    // The key copies the schema before it is moved into the build below.
    PlainKey key{schema, draft, location, relax};
    auto found = memo->plain.find(key);
    if (found == memo->plain.end()) {
      std::expected<PlainTemplate, SpecError> made =
          build_plain_template(std::move(schema), draft, location, relax);
      // Failures other than the compile's are rare: they are built again each time.
      if (!made) return std::unexpected(std::move(made.error()));
      auto boxed = std::make_unique<PlainTemplate>(std::move(*made));
      found = memo->plain.emplace(std::move(key), std::move(boxed)).first;
    }
    shape = found->second.get();
  } else {
    std::expected<PlainTemplate, SpecError> made =
        build_plain_template(std::move(schema), draft, location, relax);
    if (!made) return std::unexpected(std::move(made.error()));
    built = std::move(*made);
    shape = &built;
  }
  // A cached compile failure shows up here for every parameter that shares the schema, each one
  // named with its own location and name.
  if (shape->error) {
    return std::unexpected(untraced_schema(shape->error, parameter_target(location, name)));
  }

  PlainParameterFields fields;
  fields.coercion.string_wins = shape->string_wins;
  fields.coercion.types = shape->types;
  // Holds the explode flag for OpenAPI 3 or the collection format for Swagger 2.0, each as one
  // byte from the byte helpers.
  fields.serialization = serialization;
  fields.style = style;

  // A copy of the template's map has counters of its own and starts with no trace memo.
  return traced_parameter(dialect, location, std::move(name),
                          memo != nullptr ? shape->keywords : std::move(built.keywords),
                          shape->schema, shape->validator, std::move(fields));
}

// Turns the flag or enum code each builder passes into the one-byte serialization and style
// fields.
constexpr std::uint8_t byte(bool flag) {
  return flag ? 1 : 0;
}
template <typename Code>
constexpr std::uint8_t byte(Code code) {
  return static_cast<std::uint8_t>(code);
}

}  // namespace

// Path style goes into `style` and explode into serialization; query does the same with its
// parsing style, while header and cookie carry no style.
ParameterResult build_openapi3_path_keywords(std::string name, bool explode, PathStyle style,
                                             json::Value schema, Draft draft) {
  return build_plain(ParameterDialect::openapi3, ParameterLocation::path, std::move(name),
                     byte(explode), byte(style), std::move(schema), draft);
}

ParameterResult build_openapi3_query_keywords(std::string name, bool explode, ParsingStyle style,
                                              json::Value schema, Draft draft) {
  return build_plain(ParameterDialect::openapi3, ParameterLocation::query, std::move(name),
                     byte(explode), byte(style), std::move(schema), draft);
}

ParameterResult build_openapi3_header_keywords(std::string name, bool explode, json::Value schema,
                                               Draft draft) {
  return build_plain(ParameterDialect::openapi3, ParameterLocation::header, std::move(name),
                     byte(explode), std::nullopt, std::move(schema), draft);
}

ParameterResult build_openapi3_cookie_keywords(std::string name, bool explode, json::Value schema,
                                               Draft draft) {
  return build_plain(ParameterDialect::openapi3, ParameterLocation::cookie, std::move(name),
                     byte(explode), std::nullopt, std::move(schema), draft);
}

// Not memoized. Only a JSON reading keeps the entries traceable; any other reading resets every
// entry to Unsupported with the reason UntraceableMediaType.
ParameterResult build_openapi3_content_keywords(std::string name, ParameterLocation location,
                                                ContentReading reading, json::Value schema,
                                                Draft draft) {
  ParameterValidator validator = build_parameter_validator(schema, draft, SchemaSide::Request);
  if (validator.error) {
    return std::unexpected(untraced_schema(validator.error, parameter_target(location, name)));
  }
  std::expected<KeywordMap, SpecError> keywords = build_inventory(
      schema, draft, validator,
      [&](KeywordMap& map) { register_binary_schema_entries(schema, map); }, false);
  if (!keywords) return std::unexpected(std::move(keywords.error()));
  if (reading != ContentReading::json) {
    keywords->reset_every_entry(KeywordEntryKind::Unsupported,
                                static_cast<std::uint8_t>(UnsupportedReason::UntraceableMediaType),
                                nullptr);
  }

  PlainParameterFields fields;
  fields.content = reading;

  return traced_parameter(ParameterDialect::openapi3, location, std::move(name),
                          std::move(*keywords), std::move(schema), std::move(validator.validator),
                          std::move(fields));
}

// Swagger 2.0 parameters keep the collection format in serialization and have no style.
ParameterResult build_swagger2_path_keywords(std::string name, CollectionFormat format,
                                             json::Value schema, Draft draft) {
  return build_plain(ParameterDialect::swagger2, ParameterLocation::path, std::move(name),
                     byte(format), std::nullopt, std::move(schema), draft);
}

ParameterResult build_swagger2_query_keywords(std::string name, CollectionFormat format,
                                              json::Value schema, Draft draft) {
  return build_plain(ParameterDialect::swagger2, ParameterLocation::query, std::move(name),
                     byte(format), std::nullopt, std::move(schema), draft);
}

ParameterResult build_swagger2_header_keywords(std::string name, CollectionFormat format,
                                               json::Value schema, Draft draft) {
  return build_plain(ParameterDialect::swagger2, ParameterLocation::header, std::move(name),
                     byte(format), std::nullopt, std::move(schema), draft);
}

ParameterResult build_swagger2_form_keywords(std::string name, CollectionFormat format,
                                             json::Value schema, Draft draft) {
  return build_plain(ParameterDialect::swagger2, ParameterLocation::form_data, std::move(name),
                     byte(format), std::nullopt, std::move(schema), draft);
}

ParameterResult build_swagger2_body_keywords(std::string name, std::string media_type,
                                             json::Value schema,
                                             std::optional<std::string_view> form_media_type,
                                             Draft draft,
                                             const std::shared_ptr<XmlHintGraph>& xml_graph) {
  // Collected first: the validator build removes the "xml" members they come from. The
  // request's content type alone decides whether the body is read as XML.
  XmlHints xml_hints = collect_xml_hints(schema, xml_graph);
  ParameterValidator validator = build_parameter_validator(schema, draft, SchemaSide::Request);
  if (validator.error) {
    return std::unexpected(
        untraced_schema(validator.error, parameter_target(ParameterLocation::body, name)));
  }

  // With no form media type, the body gets binary-schema entries. URL-encoded and multipart forms
  // add form and container entries, plain text adds its positive entries, and anything else gets
  // binary entries.
  auto preregister = [&](KeywordMap& map) {
    if (!form_media_type) {
      register_binary_schema_entries(schema, map);
    } else if (*form_media_type == "application/x-www-form-urlencoded") {
      register_form_body_entries(schema, map);
      register_container_type_entries(schema, map);
    } else if (form_media_type->starts_with("multipart/")) {
      register_binary_schema_entries(schema, map);
      register_form_body_entries(schema, map);
      register_container_type_entries(schema, map);
    } else if (http::is_plain_text_media_type(*form_media_type)) {
      register_positive_entries(schema, schema, map, "");
    } else {
      register_binary_schema_entries(schema, map);
    }
  };
  std::expected<KeywordMap, SpecError> keywords =
      build_inventory(schema, draft, validator, preregister, false);
  if (!keywords) return std::unexpected(std::move(keywords.error()));

  BodyParameterFields fields;
  fields.media_type = std::move(media_type);
  // No encoding object is passed, so coercions come from the schema alone.
  fields.property_coercions = build_property_coercions(schema, nullptr);
  fields.xml_hints = std::move(xml_hints);

  return traced_parameter(ParameterDialect::swagger2, ParameterLocation::body, std::move(name),
                          std::move(*keywords), std::move(schema), std::move(validator.validator),
                          std::move(fields));
}

// Follows "$ref" chains inside the parameter schema itself, looking each pointer up against that
// schema's root, and registers the minLength of the last target. Example: {"$ref": "#/$defs/id",
// "$defs": {"id": {"minLength": 1}}} registers "/$defs/id/minLength", and a minLength of one on
// the root registers "/minLength".
void register_path_min_length_entry(const json::Value& schema, KeywordMap& map) {
  const json::Value* current = &schema;
  std::string pointer;
  // A chain that comes back to a schema it already left registers nothing.
  FlatHashSet<const json::Value*> followed;
  for (;;) {
    if (!current->is_object()) return;
    const json::Value* ref = current->find("$ref");
    if (ref == nullptr || !ref->is_string()) break;
    // A schema met twice ends the walk without registering anything.
    if (!followed.insert(current).second) return;
    std::expected<std::string, json::Utf8Error> decoded = fragment_pointer(ref->as_string());
    // A fragment that fails to decode, or a target that is not found or not an object, also
    // registers nothing.
    if (!decoded) return;
    const json::Value* target = referencing::pointer_lookup(schema, *decoded);
    if (target == nullptr || !target->is_object()) return;
    current = target;
    pointer = std::move(*decoded);
  }
  if (reads_as_one(current->find("minLength"))) {
    register_positive(map, pointer + "/minLength", KeywordEntryKind::Keyword);
  }
}

// Looks only at the root "type", a string or an array of names. With "object" or "array" among
// them, /type is registered, and with "array" also a minItems that reads as one. Example: "type":
// ["array", "null"], "minItems": 1 registers /type and /minItems.
void register_container_type_entries(const json::Value& schema, KeywordMap& map) {
  if (!schema.is_object()) return;
  const json::Value* type = schema.find("type");
  if (type == nullptr) return;
  bool container = false;
  bool array = false;
  auto note = [&](const json::Value& name) {
    if (!name.is_string()) return;
    container = container || name.as_string() == "object" || name.as_string() == "array";
    array = array || name.as_string() == "array";
  };
  if (type->is_string()) {
    note(*type);
  } else {
    for (const json::Value& name : type->items()) note(name);
  }
  if (!container) return;
  register_positive(map, "/type", KeywordEntryKind::Keyword);
  if (array && reads_as_one(schema.find("minItems"))) {
    register_positive(map, "/minItems", KeywordEntryKind::Keyword);
  }
}

// Compares ASCII case-insensitively by lowering only the given name, since the three listed names
// are already lower case: "Content-Length" matches, "Content-Length " does not.
bool is_client_managed_header(std::string_view name) noexcept {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::string_view managed : {"host", "content-length", "transfer-encoding"}) {
    if (name.size() == managed.size() &&
        std::equal(name.begin(), name.end(), managed.begin(),
                   [&](char a, char b) { return lower(a) == b; })) {
      return true;
    }
  }
  return false;
}

}  // namespace palomint::openapi
