/*
 * Reads the attributes of a declared parameter object that its inventory builder needs. Collection
 * formats and path styles are looked up in small word tables through one template, which falls
 * back to the table's first entry when the attribute is missing or not a string. Query styles go
 * through parse_style_word instead and default to form. The Swagger 2.0 schema is gathered from
 * the parameter's own members and then made self-contained by hydrate_refs. A form body's
 * coercions come from each property schema's types combined with its entry in "encoding".
 */
#include "openapi/build/parameter_readers.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "openapi/schema/type_inference.h"

namespace palomint::openapi {

namespace {

// Pairs a spelling with its code. Tables of these are scanned in order, and the first entry
// doubles as the default.
template <typename Code>
struct Word {
  std::string_view text;
  Code code;
};

// "csv" is listed first, so an absent or non-string collectionFormat reads as csv.
constexpr Word<CollectionFormat> kCollectionFormats[] = {
    {"csv", CollectionFormat::csv},     {"ssv", CollectionFormat::ssv},
    {"tsv", CollectionFormat::tsv},     {"pipes", CollectionFormat::pipes},
    {"multi", CollectionFormat::multi},
};
// Without "multi", which a value that cannot repeat has no use for.
constexpr std::span<const Word<CollectionFormat>> kSimpleCollectionFormats(kCollectionFormats, 4);

// "simple" is listed first, so it is the path style used when "style" is absent.
constexpr Word<PathStyle> kPathStyles[] = {
    {"simple", PathStyle::simple}, {"label", PathStyle::label}, {"matrix", PathStyle::matrix}};

// The attribute's string value, or none when it is absent or not a string.
std::optional<std::string_view> string_attribute(const json::Value& parameter,
                                                 std::string_view attribute) {
  const json::Value* value = parameter.find(attribute);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

template <typename Code>
std::expected<Code, SpecError> read_code(const json::Value& parameter, std::string_view attribute,
                                         std::span<const Word<Code>> words) {
  std::optional<std::string_view> text = string_attribute(parameter, attribute);
  // A missing or non-string attribute is not an error: it takes the first word's code, so a path
  // parameter without "style" gets PathStyle::simple.
  if (!text) return words.front().code;
  for (const Word<Code>& word : words) {
    if (word.text == *text) return word.code;
  }
  // Matching is exact and case-sensitive. For example, "multi" on a path parameter misses the
  // four-word table and gives InvalidValue{"multi", "collectionFormat"}.
  return std::unexpected(SpecError{SpecError::InvalidValue{std::string(*text), attribute}});
}

}  // namespace

std::string parameter_target(ParameterLocation location, std::string_view name) {
  return fmt::format("{} parameter {}", parameter_location_name(location), name);
}

std::expected<CollectionFormat, SpecError> read_collection_format(const json::Value& parameter) {
  return read_code<CollectionFormat>(parameter, "collectionFormat", kCollectionFormats);
}

std::expected<CollectionFormat, SpecError> read_simple_collection_format(
    const json::Value& parameter) {
  return read_code<CollectionFormat>(parameter, "collectionFormat", kSimpleCollectionFormats);
}

std::expected<PathStyle, SpecError> read_path_style(const json::Value& parameter) {
  return read_code<PathStyle>(parameter, "style", kPathStyles);
}

std::expected<ParsingStyle, SpecError> read_query_style(const json::Value& parameter) {
  std::optional<std::string_view> text = string_attribute(parameter, "style");
  // Only a missing or non-string "style" falls back to form. Any string, including an empty one,
  // must be a word parse_style_word knows.
  if (!text) return ParsingStyle::form;
  return parse_style_word(*text);
}

std::expected<json::Value, HydrateError> build_swagger2_parameter_schema(
    const json::Value& parameter, std::span<const std::string_view> keywords,
    const json::Value& root) {
  // Members are copied in the order of `keywords`, not the parameter's own order, and absent ones
  // are skipped. A parameter carrying none of them yields an empty object.
  std::vector<json::Member> members;
  for (std::string_view keyword : keywords) {
    if (const json::Value* value = parameter.find(keyword)) {
      members.push_back({json::Value::string(keyword), *value});
    }
  }
  return hydrate_refs(json::Value::object(std::move(members)), root);
}

std::expected<ParsingStyle, SpecError> parse_style_word(std::string_view text) {
  if (std::optional<ParsingStyle> style = parse_query_style(text)) return *style;
  return std::unexpected(SpecError{SpecError::InvalidValue{std::string(text), "style"}});
}

PropertyCoercions build_property_coercions(const json::Value& schema, const json::Value* encoding) {
  PropertyCoercions table;
  const json::Value* properties = schema.find("properties");
  // A schema without an object "properties" gives an empty table, whatever the encoding says.
  if (properties == nullptr || !properties->is_object()) return table;
  for (const json::Member& m : properties->members()) {
    const json::Value* entry = encoding != nullptr ? encoding->find(m.name()) : nullptr;
    auto types = collect_schema_types(m.value);
    // A property whose schema yields no types gets no entry. The same happens below when its
    // encoding "style" is an unknown word, so the table can hold fewer entries than there are
    // properties.
    if (!types) continue;
    ParameterCoercion word;
    word.types = *types;
    word.string_wins = prefers_string_reading(m.value) ? 1 : 0;
    word.style = ParsingStyle::form;
    const json::Value* style = entry != nullptr ? entry->find("style") : nullptr;
    if (style != nullptr && style->is_string()) {
      auto parsed = parse_style_word(style->as_string());
      if (!parsed) continue;
      word.style = *parsed;
    }
    const json::Value* explode = entry != nullptr ? entry->find("explode") : nullptr;
    if (explode != nullptr && explode->is_bool()) {
      word.explode = explode->as_bool() ? 1 : 0;
    } else {
      // Without a boolean "explode", form explodes and every other style does not. For example,
      // style "pipeDelimited" with no explode gives explode 0.
      word.explode = word.style == ParsingStyle::form ? 1 : 0;
    }
    table.emplace(std::string(m.name()), word);
  }
  return table;
}

}  // namespace palomint::openapi
