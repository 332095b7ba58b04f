#include "openapi/model/response_contents.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/media_type.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/preregistration.h"
#include "openapi/schema/schema_compile.h"

namespace palomint::openapi {

namespace {

bool holds_xml_range(const http::MediaType& media_type) {
  const std::string_view essence = media_type.essence();
  return essence == "*/*" || essence == "application/*" || essence == "text/*";
}

}  // namespace

bool reads_body_type(std::string_view type, std::string_view subtype, BodySide side) {
  if (http::is_json_media_type(type, subtype) || http::is_xml_media_type(type, subtype)) {
    return true;
  }
  if (side == BodySide::response) return false;
  return type == "text" || type == "multipart" ||
         (type == "application" &&
          (subtype == "x-www-form-urlencoded" || subtype == "octet-stream"));
}

bool holds_readable_type(const http::MediaType& key, BodySide side) {
  if (!http::holds_media_types(key)) return false;
  const std::string_view type = key.type();
  if (type == "*") return true;
  if (key.subtype() != "*") return reads_body_type(type, key.subtype_with_suffix(), side);
  // A range of one type: "x" stands for any subtype it holds, JSON and XML for the ones read
  // by name.
  const std::string_view suffix = key.suffix();
  const std::string any = suffix.empty() ? std::string("x") : "x+" + std::string(suffix);
  return reads_body_type(type, any, side) ||
         (suffix.empty() &&
          (reads_body_type(type, "json", side) || reads_body_type(type, "xml", side)));
}

bool is_traceable_media_type(const http::MediaType& media_type) {
  return holds_readable_type(media_type, BodySide::response);
}

bool may_read_as_xml(const http::MediaType& media_type) {
  auto [type, subtype] = http::media_type_parts(media_type);
  return http::is_xml_media_type(type, subtype) || holds_xml_range(media_type);
}

// Every location of a body that is never read becomes unsupported, whatever it was.
void mark_untraceable(KeywordMap& map, ComponentInventories* shared) {
  map.reset_every_entry(KeywordEntryKind::Unsupported,
                        static_cast<std::uint8_t>(UnsupportedReason::UntraceableMediaType), shared);
}

namespace {

// Up to this many keys of one response, each pair is compared for a shared essence.
constexpr std::size_t kKeysComparedInPairs = 16;

// A declared media type whose schema is left out: it stays among the contents, untraced.
BodyContent left_out_content(BodyContent content) {
  content.left_out = true;
  content.schema = json::Value::object({});
  content.xml_source = json::Value();
  content.xml_hints = XmlHints{};
  return content;
}

std::optional<BodyContent> build_content(http::MediaType media_type, std::string key,
                                         const json::Value& schema, const json::Value& root,
                                         referencing::Draft draft, std::vector<SpecError>& problems,
                                         ComponentInventories* shared) {
  BodyContent content{.media_type = std::move(media_type), .key = std::move(key), .schema = {}};
  auto hydrated = hydrate_refs(schema, root, shared != nullptr ? &shared->hydration() : nullptr);
  if (!hydrated) {
    UntracedSchema left_out{std::string(content.label()),
                            unfollowed_reference_reason(hydrated.error())};
    problems.push_back(
        SpecError{SpecError::HydrationFailed{std::move(hydrated.error())}, std::move(left_out)});
    return left_out_content(std::move(content));
  }
  content.schema = std::move(*hydrated);
  // Before the validator build, which removes the "xml" members these come from; only a
  // body declared as XML, or under a range that holds XML, is read as XML. A range keeps the
  // schema for its first XML body, which few ranges ever see.
  if (auto [type, subtype] = http::media_type_parts(content.media_type);
      http::is_xml_media_type(type, subtype)) {
    content.xml_hints = collect_xml_hints(
        content.schema, shared != nullptr ? shared->xml_hints() : std::shared_ptr<XmlHintGraph>());
  } else if (may_read_as_xml(content.media_type)) {
    content.xml_source = content.schema;
  }
  // Property names are looked for only where there can be some: in the schema's own value or
  // in the document values copied into it.
  const bool names_properties = shared == nullptr || holds_member_named(schema, "propertyNames") ||
                                shared->document_names_properties(root);
  const json::Value prepared_from = content.schema;
  ParameterValidator validator =
      build_parameter_validator(content.schema, draft, SchemaSide::Response,
                                shared != nullptr ? &shared->rewrites() : nullptr);
  // Only a schema whose copies are still the document's values may share inventories.
  if (!content.schema.same_node(prepared_from)) shared = nullptr;
  if (validator.error) {
    problems.push_back(
        SpecError{SpecError::SchemaBuildError{validator.error, std::string(content.label())}});
    return left_out_content(std::move(content));
  }
  content.validator = std::move(validator.validator);

  // Its reference targets keep the document's dialect.
  const auto targets = static_cast<std::uint8_t>(draft);
  draft = tracked_schema_draft(draft, content.schema);
  KeywordMap& keywords = content.keywords;
  register_binary_schema_entries(content.schema, keywords);
  if (names_properties) {
    collect_schema_keywords(content.schema, static_cast<std::uint8_t>(draft), keywords, targets);
  }
  VisitedTargets visited;
  if (auto error =
          build_keyword_map(content.schema, content.schema, static_cast<std::uint8_t>(draft),
                            visited, "", keywords, shared, targets)) {
    problems.push_back(SpecError{SpecError::InvalidValue{std::move(*error), "schema"}});
    return std::nullopt;
  }
  promote_positive_entries(keywords);
  add_unsupported_patterns(keywords, validator.removed_patterns);
  if (!is_traceable_media_type(content.media_type)) mark_untraceable(keywords, shared);
  return content;
}

}  // namespace

std::vector<BodyContent> build_response_contents(const json::Value& response,
                                                 const json::Value& root, referencing::Draft draft,
                                                 std::vector<SpecError>& problems,
                                                 ComponentInventories* shared) {
  std::vector<BodyContent> contents;
  const json::Value* content = response.find("content");
  if (content == nullptr || !content->is_object()) return contents;
  struct Key {
    const json::Member* member;
    const json::Value* schema;
    http::MediaType media_type;
    bool shares_essence = false;
  };
  std::vector<Key> keys;
  keys.reserve(content->size());
  for (const json::Member& member : content->members()) {
    const json::Value* schema = member.value.is_object() ? member.value.find("schema") : nullptr;
    if (schema == nullptr) continue;
    std::optional<http::MediaType> media_type = http::MediaType::parse(member.name());
    if (!media_type || !http::holds_media_types(*media_type)) {
      // Never matched and never read: it counts as one body keyword never reached.
      SpecError error{SpecError::InvalidValue{std::string(member.name()), "content"}};
      error.left_out =
          UntracedSchema{std::string(member.name()), media_key_reason(member.name()), true};
      problems.push_back(std::move(error));
      continue;
    }
    keys.push_back(Key{&member, schema, std::move(*media_type)});
  }
  // Keys that share an essence are named as written. Few keys are compared in pairs; many,
  // in the order of their essences.
  auto same_essence = [&](std::size_t a, std::size_t b) {
    return keys[a].media_type.essence() == keys[b].media_type.essence();
  };
  if (keys.size() <= kKeysComparedInPairs) {
    for (std::size_t a = 0; a < keys.size(); ++a) {
      for (std::size_t b = a + 1; b < keys.size(); ++b) {
        if (same_essence(a, b)) keys[a].shares_essence = keys[b].shares_essence = true;
      }
    }
  } else {
    std::vector<std::size_t> order(keys.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, {}, [&](std::size_t at) { return keys[at].media_type.essence(); });
    for (std::size_t at = 1; at < order.size(); ++at) {
      if (same_essence(order[at], order[at - 1])) {
        keys[order[at]].shares_essence = keys[order[at - 1]].shares_essence = true;
      }
    }
  }
  contents.reserve(keys.size());
  for (Key& key : keys) {
    std::string written = key.shares_essence ? std::string(key.member->name()) : std::string();
    if (auto built = build_content(std::move(key.media_type), std::move(written), *key.schema, root,
                                   draft, problems, shared)) {
      contents.push_back(std::move(*built));
    }
  }
  std::stable_sort(contents.begin(), contents.end(),
                   [](const BodyContent& a, const BodyContent& b) {
                     return http::media_type_specificity(a.media_type) >
                            http::media_type_specificity(b.media_type);
                   });
  return contents;
}

}  // namespace palomint::openapi
