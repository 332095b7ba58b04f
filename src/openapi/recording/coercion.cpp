/*
 * Turns raw parameter and form text into JSON values according to the types a schema allows.
 * typed_reading tries null, boolean, integer and then number. single_reading falls back to array,
 * object and then string, using the splitting rules of the Location: query, cookie, header, path
 * or Swagger 2.0 collection format. When several types are allowed, candidates collects every
 * reading the type set admits. StyleSettings carries explode plus one style byte, which also holds
 * path styles and collection formats by cast, so each encoder has a matching decoder. The public
 * functions mostly bind a Location and forward to these.
 */
#include "openapi/recording/coercion.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "json/never_destroyed.h"
#include "json/numbers.h"
#include "openapi/schema/type_inference.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

// Selects the splitting rules for arrays and objects; `swagger` is the form-data reading by
// Swagger 2.0 collection format.
enum class Location : std::uint8_t { query, cookie, header, path, swagger };

const json::Value& empty_schema() {
  static const NeverDestroyed<json::Value> schema(json::Value::object({}));
  return *schema;
}

// ASCII only and independent of locale.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lower` is already lower case.
bool equals_ignore_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) {
  // Empty text is not digits, so "-" or "+" alone never reads as an integer.
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Calls `visit` on every item between delimiters, empty items included.
template <class Visit>
void for_each_item(std::string_view text, char delimiter, Visit&& visit) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(delimiter, start);
    if (end == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

bool starts_with_double_zero(std::string_view text) {
  // Rejects "007" and "00.5" for both integers and numbers, while "0", "0.5" and "07" are still
  // accepted.
  return text.size() > 1 && text[0] == '0' && text[1] == '0';
}

std::optional<json::Value> read_null(std::string_view text, JsonTypeSet types) {
  if (types.contains(JsonType::Null) && equals_ignore_case(text, "null"))
    return json::Value::null();
  return std::nullopt;
}

std::optional<json::Value> read_boolean(std::string_view text, JsonTypeSet types) {
  if (!types.contains(JsonType::Boolean)) return std::nullopt;
  // Matched ignoring case. "1" and "0" are booleans too, and booleans are tried before integers,
  // so when both types are allowed "1" reads as true.
  for (std::string_view word : {"1", "on", "yes", "true"}) {
    if (equals_ignore_case(text, word)) return json::Value::boolean(true);
  }
  for (std::string_view word : {"0", "no", "off", "false"}) {
    if (equals_ignore_case(text, word)) return json::Value::boolean(false);
  }
  return std::nullopt;
}

bool numbers_blocked(ParameterCoercion coercion) {
  // Blocks only the integer and number readings: with a string-preferring word "123" stays a
  // string, but "true" and "null" are still read.
  return coercion.string_wins != 0 && coercion.types.contains(JsonType::String);
}

template <class Int>
std::optional<Int> parse_whole(std::string_view text) {
  Int value{};
  // The whole text must be consumed, and an out-of-range value is an error, so both give none.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<json::Value> read_integer(std::string_view text, JsonTypeSet types) {
  if (!types.contains(JsonType::Integer) || starts_with_double_zero(text)) return std::nullopt;
  // The digit check after "-" rejects "--1" and "-+1" before from_chars. A value below the int64
  // range gives none here, and read_number may still take it.
  if (!text.empty() && text[0] == '-') {
    if (!all_digits(text.substr(1))) return std::nullopt;
    std::optional<std::int64_t> value = parse_whole<std::int64_t>(text);
    if (!value) return std::nullopt;
    return json::Value::integer(*value);
  }
  // The "+" is stripped because from_chars does not take it: "+5" reads as unsigned 5.
  std::string_view digits = !text.empty() && text[0] == '+' ? text.substr(1) : text;
  if (!all_digits(digits)) return std::nullopt;
  std::optional<std::uint64_t> value = parse_whole<std::uint64_t>(digits);
  if (!value) return std::nullopt;
  return json::Value::unsigned_integer(*value);
}

// The shortest digits that read back to `value`, plain when the first significant digit's
// decimal exponent lies in [-5, 15] (always with a fraction), scientific otherwise.
json::Value finite_number(double value) {
  char buffer[40];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  int exponent = 0;
  // A leading "+" is skipped because from_chars rejects it; zero-padded exponents such as "03"
  // parse as 3.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  std::string text;
  // The sign is peeled off so the digits string holds only digits.
  if (!mantissa.empty() && mantissa.front() == '-') {
    text.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exponent < -5 || exponent > 15) {
    text.push_back(digits[0]);
    if (digits.size() > 1) {
      text.push_back('.');
      text.append(digits, 1);
    }
    text += exponent < 0 ? "e-" : "e+";
    text += std::to_string(exponent < 0 ? -exponent : exponent);
  } else if (exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
  } else {
    auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      text += digits;
      text.append(whole - digits.size(), '0');
      text += ".0";
    } else {
      text.append(digits, 0, whole);
      text.push_back('.');
      text.append(digits, whole);
    }
  }
  return json::Value::number_unchecked(text);
}

// Accepts an optional sign, digits, an optional fraction and an optional exponent that has digits;
// the whole or the fraction needs at least one digit. "inf", "infinity" and "nan" (any case) read
// as null.
std::optional<json::Value> read_number(std::string_view text, JsonTypeSet types) {
  if (!types.contains(JsonType::Number) || starts_with_double_zero(text)) return std::nullopt;
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (equals_ignore_case(rest, "inf") || equals_ignore_case(rest, "infinity") ||
      equals_ignore_case(rest, "nan")) {
    return json::Value::null();
  }
  std::size_t i = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i;
  std::string_view whole = rest.substr(0, i);
  std::string_view fraction;
  if (i < rest.size() && rest[i] == '.') {
    std::size_t begin = ++i;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    fraction = rest.substr(begin, i - begin);
  }
  // Rejects ".", "" and "e5".
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::string_view exponent;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    std::size_t begin = ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t digits = i;
    while (i < rest.size() && is_digit(rest[i])) ++i;
    if (i == digits) return std::nullopt;
    exponent = rest.substr(begin, i - begin);
  }
  // Trailing text such as "1.5x" makes the reading fail.
  if (i != rest.size()) return std::nullopt;

  // ".5" and "5." in the form the correctly rounding reader takes.
  std::string normalized;
  normalized.reserve(text.size() + 2);
  if (negative) normalized += '-';
  // ".5" becomes "0.5", and "5." becomes "5", which reads back as "5.0".
  normalized += whole.empty() ? std::string_view("0") : whole;
  if (!fraction.empty()) {
    normalized += '.';
    normalized += fraction;
  }
  if (!exponent.empty()) {
    normalized += 'e';
    normalized += exponent;
  }
  std::optional<double> value = json::read_finite_double(normalized);
  if (!value) return json::Value::null();  // overflowed to infinity
  return finite_number(*value);
}

// Null, boolean, integer and number, the readings every location shares.
std::optional<json::Value> typed_reading(std::string_view text, ParameterCoercion coercion) {
  if (auto value = read_null(text, coercion.types)) return value;
  if (auto value = read_boolean(text, coercion.types)) return value;
  if (numbers_blocked(coercion)) return std::nullopt;
  // Integer is tried before number, so "3" becomes an integer when Integer is allowed; with Number
  // alone it reads as "3.0".
  if (auto value = read_integer(text, coercion.types)) return value;
  return read_number(text, coercion.types);
}

StyleSettings explode_only(bool explode) {
  // The form style is a placeholder: cookie and header readings use only the explode flag.
  return StyleSettings{explode ? std::uint8_t{1} : std::uint8_t{0}, ParsingStyle::form};
}

// Declared ahead because array_reading and list_of call each other through single_reading.
json::Value list_of(Location location, std::string_view text, bool explode,
                    const json::Value& schema);

// Path styles travel in the style byte of StyleSettings; codes above label are matrix.
StyleSettings path_settings(bool explode, PathStyle style) {
  return StyleSettings{explode ? std::uint8_t{1} : std::uint8_t{0},
                       static_cast<ParsingStyle>(static_cast<std::uint8_t>(style))};
}
// Swagger 2.0 collection formats travel in the same byte.
StyleSettings collection_settings(CollectionFormat format) {
  return StyleSettings{1, static_cast<ParsingStyle>(static_cast<std::uint8_t>(format))};
}
CollectionFormat collection_format(StyleSettings settings) {
  // Decodes collection_settings; path_style below decodes path_settings.
  return static_cast<CollectionFormat>(static_cast<std::uint8_t>(settings.style));
}

PathStyle path_style(StyleSettings settings) {
  auto code = static_cast<std::uint8_t>(settings.style);
  return code >= 2 ? PathStyle::matrix : static_cast<PathStyle>(code);
}

std::string_view strip_leading(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  return text;
}

json::Value array_reading(Location location, std::string_view text, StyleSettings style,
                          const json::Value& schema) {
  switch (location) {
    case Location::query:
      return coerce_structured(style, text, false, schema);
    case Location::cookie:
      // An exploded cookie array is not split out of a single value and stays a string.
      if (style.explode != 0) return json::Value::string(text);
      return list_of(location, text, false, schema);
    case Location::header:
      return list_of(location, text, style.explode != 0, schema);
    case Location::path:
      return coerce_structured_path(style.explode != 0, path_style(style), text, false, schema);
    case Location::swagger:
      return split_collection_value(text, collection_format(style), schema);
  }
  return json::Value::string(text);
}

json::Value object_reading(Location location, std::string_view text, StyleSettings style,
                           const json::Value& schema) {
  switch (location) {
    case Location::query:
      return coerce_structured(style, text, true, schema);
    case Location::cookie:
      if (style.explode != 0) return json::Value::string(text);
      return parse_comma_pairs_object(text);
    case Location::header:
      // An exploded header object is "a=1,b=2"; an unexploded one alternates keys and values,
      // "a,1,b,2".
      if (style.explode != 0) return parse_key_value_items(text, ',');
      return parse_comma_pairs_object(text);
    case Location::path:
      return coerce_structured_path(style.explode != 0, path_style(style), text, true, schema);
    case Location::swagger:
      // Swagger 2.0 spells objects as lists too.
      return split_collection_value(text, collection_format(style), schema);
  }
  return json::Value::string(text);
}

json::Value single_reading(Location location, std::string_view text, ParameterCoercion coercion,
                           StyleSettings style, const json::Value& schema) {
  if (auto value = typed_reading(text, coercion)) return std::move(*value);
  // Array is checked before object, so a type set allowing both reads as an array.
  if (coercion.types.contains(JsonType::Array)) return array_reading(location, text, style, schema);
  if (coercion.types.contains(JsonType::Object)) {
    return object_reading(location, text, style, schema);
  }
  return json::Value::string(text);
}

json::Value read_items(Location location, std::string_view text, ParameterCoercion item_coercion,
                       StyleSettings style, const json::Value& item_schema, char delimiter) {
  std::vector<json::Value> items;
  for_each_item(text, delimiter, [&](std::string_view item) {
    // Items are read under an item coercion from which item_type_info removed Array and Object, so
    // an item is never split again.
    items.push_back(single_reading(location, item, item_coercion, style, item_schema));
  });
  return json::Value::array(std::move(items));
}

json::Value list_of(Location location, std::string_view text, bool explode,
                    const json::Value& schema) {
  ItemTypeInfo info = item_type_info(schema);
  return read_items(location, text, info.coercion, explode_only(explode), info.schema, ',');
}

void candidates(Location location, std::string_view text, ParameterCoercion coercion,
                StyleSettings style, const json::Value& schema, CandidateValues& out) {
  out.clear();
  JsonTypeSet types = coercion.types;
  // A single allowed type (or none) gives exactly one reading, string included.
  if (types.size() <= 1) {
    out.push_back(single_reading(location, text, coercion, style, schema));
    return;
  }
  if (auto value = read_null(text, types)) out.push_back(std::move(*value));
  if (auto value = read_boolean(text, types)) out.push_back(std::move(*value));
  if (!numbers_blocked(coercion)) {
    if (auto value = read_integer(text, types)) out.push_back(std::move(*value));
    if (auto value = read_number(text, types)) out.push_back(std::move(*value));
  }
  // With types {integer, string} and string_wins 0, "7" gives [7, "7"]; with string_wins 1, only
  // ["7"].
  if (types.contains(JsonType::String)) out.push_back(json::Value::string(text));
  if (types.contains(JsonType::Array)) out.push_back(array_reading(location, text, style, schema));
  if (types.contains(JsonType::Object)) {
    out.push_back(object_reading(location, text, style, schema));
  }
  // A text that no allowed type reads, such as "x" under {integer, boolean}, still yields its
  // string.
  if (out.empty()) out.push_back(json::Value::string(text));
}

}  // namespace

ParameterCoercion fallback_coercion() {
  // Every type is allowed but string wins, so numeric-looking text stays a string while null and
  // booleans are still read.
  ParameterCoercion word;
  word.types = JsonTypeSet{JsonType::Null,   JsonType::Boolean, JsonType::Integer, JsonType::Number,
                           JsonType::String, JsonType::Array,   JsonType::Object};
  word.string_wins = 1;
  return word;
}

ParameterCoercion coercion_for_schema(const json::Value& schema) {
  auto types = collect_schema_types(schema);
  // A schema whose types cannot be collected is read with the fallback word.
  if (!types) return fallback_coercion();
  ParameterCoercion word;
  word.types = *types;
  word.string_wins = prefers_string_reading(schema) ? 1 : 0;
  return word;
}

// Item readings never include Array or Object. String wins whenever items allow String, so items
// of ["integer","string"] keep "7" as a string.
ItemTypeInfo item_type_info(const json::Value& schema) {
  const json::Value* items = schema.is_object() ? schema.find("items") : nullptr;
  ItemTypeInfo info{items != nullptr ? *items : empty_schema(), ParameterCoercion{}};
  if (auto types = collect_schema_types(info.schema)) {
    info.coercion.types = JsonTypeSet::from_bits(
        types->bits() & ~(JsonTypeSet{JsonType::Array, JsonType::Object}.bits()));
    info.coercion.string_wins =
        prefers_string_reading(info.schema) || info.coercion.types.contains(JsonType::String) ? 1
                                                                                              : 0;
  } else {
    // Items whose types cannot be collected read as scalars with string winning.
    info.coercion.types = JsonTypeSet{JsonType::Null, JsonType::Boolean, JsonType::Integer,
                                      JsonType::Number, JsonType::String};
    info.coercion.string_wins = 1;
  }
  return info;
}

json::Value coerce_scalar(std::string_view text, ParameterCoercion coercion, StyleSettings style,
                          const json::Value& schema) {
  // Every scalar read through this entry uses query location rules.
  return single_reading(Location::query, text, coercion, style, schema);
}

json::Value coerce_structured(StyleSettings style, std::string_view text, bool want_object,
                              const json::Value& schema) {
  char delimiter = ',';
  // deepObject is never split, and exploded form, space- or pipe-delimited values arrive as
  // separate fields, so each is returned whole. Unexploded pipeDelimited "a|b" gives ["a", "b"].
  switch (style.style) {
    case ParsingStyle::deepObject:
      return json::Value::string(text);
    case ParsingStyle::spaceDelimited:
    case ParsingStyle::pipeDelimited:
      // These styles spell no object: an object wanted still splits into a list.
      if (style.explode != 0) return json::Value::string(text);
      delimiter = style.style == ParsingStyle::spaceDelimited ? ' ' : '|';
      break;
    case ParsingStyle::form:
      if (style.explode != 0) return json::Value::string(text);
      if (want_object) return parse_comma_pairs_object(text);
      break;
  }
  ItemTypeInfo info = item_type_info(schema);
  return read_items(Location::query, text, info.coercion, style, info.schema, delimiter);
}

// Items alternate key and value: "a,1,b" gives {"a": "1"}, dropping the unpaired key. Values stay
// strings, and empty text gives {}.
json::Value parse_comma_pairs_object(std::string_view text) {
  std::vector<json::Member> members;
  std::optional<std::string_view> key;
  if (!text.empty()) {
    for_each_item(text, ',', [&](std::string_view item) {
      if (!key) {
        key = item;
        return;
      }
      members.push_back(json::Member{json::Value::string(*key), json::Value::string(item)});
      key.reset();
    });
  }
  return json::Value::object(std::move(members));
}

// Items without "=" are skipped, so empty text gives {}. Each item splits at its first "=", so
// "a=b=c" gives {"a": "b=c"}.
json::Value parse_key_value_items(std::string_view text, char delimiter) {
  std::vector<json::Member> members;
  for_each_item(text, delimiter, [&](std::string_view item) {
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return;
    members.push_back(json::Member{json::Value::string(item.substr(0, equals)),
                                   json::Value::string(item.substr(equals + 1))});
  });
  return json::Value::object(std::move(members));
}

// The query, cookie, header, path and form entries below differ only in the Location and style
// byte they pass on.
void coerce_query_candidates(std::string_view text, ParameterCoercion coercion, StyleSettings style,
                             const json::Value& schema, CandidateValues& out) {
  candidates(Location::query, text, coercion, style, schema, out);
}

void coerce_cookie_candidates(std::string_view text, ParameterCoercion coercion, bool explode,
                              const json::Value& schema, CandidateValues& out) {
  candidates(Location::cookie, text, coercion, explode_only(explode), schema, out);
}

void coerce_header_candidates(std::string_view text, ParameterCoercion coercion, bool explode,
                              const json::Value& schema, CandidateValues& out) {
  candidates(Location::header, text, coercion, explode_only(explode), schema, out);
}

void coerce_path_candidates(std::string_view text, ParameterCoercion coercion, bool explode,
                            PathStyle style, const json::Value& schema, CandidateValues& out) {
  candidates(Location::path, text, coercion, path_settings(explode, style), schema, out);
}

json::Value coerce_scalar_for_form(std::string_view text, ParameterCoercion coercion,
                                   CollectionFormat format, const json::Value& schema) {
  return single_reading(Location::swagger, text, coercion, collection_settings(format), schema);
}

json::Value split_collection_value(std::string_view text, CollectionFormat format,
                                   const json::Value& schema) {
  char delimiter = ',';
  switch (format) {
    case CollectionFormat::multi:
      return json::Value::string(text);
    case CollectionFormat::csv:
      break;
    case CollectionFormat::ssv:
      delimiter = ' ';
      break;
    case CollectionFormat::tsv:
      delimiter = '\t';
      break;
    case CollectionFormat::pipes:
      delimiter = '|';
      break;
  }
  ItemTypeInfo info = item_type_info(schema);
  return read_items(Location::swagger, text, info.coercion, collection_settings(format),
                    info.schema, delimiter);
}

void coerce_form_candidates(std::string_view text, ParameterCoercion coercion,
                            CollectionFormat format, const json::Value& schema,
                            CandidateValues& out) {
  candidates(Location::swagger, text, coercion, collection_settings(format), schema, out);
}

json::Value coerce_cookie_value(std::string_view text, ParameterCoercion coercion, bool explode,
                                const json::Value& schema) {
  return single_reading(Location::cookie, text, coercion, explode_only(explode), schema);
}

json::Value coerce_header_value(std::string_view text, ParameterCoercion coercion, bool explode,
                                const json::Value& schema) {
  return single_reading(Location::header, text, coercion, explode_only(explode), schema);
}

// The caller supplies the item coercion and schema, and the list is split on commas whatever the
// explode flag.
json::Value coerce_cookie_list(std::string_view text, ParameterCoercion item_coercion, bool explode,
                               const json::Value& item_schema) {
  return read_items(Location::cookie, text, item_coercion, explode_only(explode), item_schema, ',');
}

json::Value coerce_header_list(std::string_view text, ParameterCoercion item_coercion, bool explode,
                               const json::Value& item_schema) {
  return read_items(Location::header, text, item_coercion, explode_only(explode), item_schema, ',');
}

json::Value coerce_scalar_path(std::string_view text, ParameterCoercion coercion, bool explode,
                               PathStyle style, const json::Value& schema) {
  return single_reading(Location::path, text, coercion, path_settings(explode, style), schema);
}

// Simple is "3,4"; label is ".3.4" exploded or ".3,4"; matrix is ";id=3;id=4" exploded or
// ";id=3,4". Matrix items stay strings, while simple and label items are typed by item_type_info.
json::Value coerce_structured_path(bool explode, PathStyle style, std::string_view text,
                                   bool want_object, const json::Value& schema) {
  StyleSettings settings = path_settings(explode, style);
  auto typed_items = [&](std::string_view rest, char delimiter) {
    ItemTypeInfo info = item_type_info(schema);
    return read_items(Location::path, rest, info.coercion, settings, info.schema, delimiter);
  };
  switch (style) {
    case PathStyle::simple:
      if (want_object) {
        return explode ? parse_key_value_items(text, ',') : parse_comma_pairs_object(text);
      }
      return typed_items(text, ',');
    case PathStyle::label: {
      std::string_view rest = strip_leading(text, '.');
      if (want_object) {
        return explode ? parse_key_value_items(rest, '.') : parse_comma_pairs_object(rest);
      }
      return typed_items(rest, explode ? '.' : ',');
    }
    case PathStyle::matrix:
      break;
  }
  std::string_view rest = strip_leading(text, ';');
  if (explode) {
    if (want_object) return parse_key_value_items(rest, ';');
    std::vector<json::Value> items;
    for_each_item(rest, ';', [&](std::string_view piece) {
      std::size_t equals = piece.find('=');
      if (equals != std::string_view::npos) {
        items.push_back(json::Value::string(piece.substr(equals + 1)));
      }
    });
    return json::Value::array(std::move(items));
  }
  // The name before "=" is not checked; a matrix value without "=" gives an empty array or object.
  std::size_t equals = rest.find('=');
  std::optional<std::string_view> values;
  if (equals != std::string_view::npos) values = rest.substr(equals + 1);
  if (want_object) {
    return values ? parse_comma_pairs_object(*values) : json::Value::object({});
  }
  return json::Value::array(matrix_string_items(values));
}

std::vector<json::Value> matrix_string_items(std::optional<std::string_view> text) {
  std::vector<json::Value> items;
  // None gives an empty array, while an empty text gives [""].
  if (!text) return items;
  for_each_item(*text, ',',
                [&](std::string_view item) { items.push_back(json::Value::string(item)); });
  return items;
}

// Members follow the schema's property order. Each takes the first of its repeated values, read
// under its own schema with default style settings.
json::Value exploded_query_object(const QueryValues& query, const json::Value& properties) {
  std::vector<json::Member> members;
  if (!properties.is_object()) return json::Value::object({});
  for (const json::Member& property : properties.members()) {
    auto found = query.by_name.find(property.name());
    if (found == query.by_name.end() || found->second.empty()) continue;
    members.push_back(json::Member{
        property.key, coerce_scalar(found->second.front(), coercion_for_schema(property.value),
                                    StyleSettings{}, property.value)});
  }
  return json::Value::object(std::move(members));
}

// Without "items", each value is read under the empty schema's fallback word, so numeric-looking
// text stays a string.
json::Value coerce_value_list(std::span<const std::string> values, const json::Value& schema) {
  const json::Value* items = schema.is_object() ? schema.find("items") : nullptr;
  const json::Value& item_schema = items != nullptr ? *items : empty_schema();
  ParameterCoercion coercion = coercion_for_schema(item_schema);
  std::vector<json::Value> array;
  array.reserve(values.size());
  for (const std::string& value : values) {
    array.push_back(coerce_scalar(value, coercion, StyleSettings{}, item_schema));
  }
  return json::Value::array(std::move(array));
}

}  // namespace palomint::openapi
