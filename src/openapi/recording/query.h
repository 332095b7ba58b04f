// The query of one recorded request, parsed once and read by every query parameter of the
// operation according to its serialization style.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/url.h"
#include "json/text_map.h"
#include "openapi/model/vocabulary.h"

namespace palomint::openapi {

using QueryValueList = absl::InlinedVector<std::string, 4>;

// A field base[...]: its brackets after the base ("[a][0]", "[]") and its value.
struct BracketField {
  std::string brackets;
  std::string value;
};
using BracketFields = absl::InlinedVector<BracketField, 2>;

struct QueryValues {
  // Decoded name to its decoded values in query order; every list holds at least one.
  json::TextMap<QueryValueList> by_name;
  // For names base[...], only when brackets are collected: base to its fields in query order.
  json::TextMap<BracketFields> by_bracket;

  void clear() {
    by_name.clear();
    by_bracket.clear();
  }
};

// Adds every name/value pair of the query (the text after "?", without it). Nothing here
// fails: malformed escapes stay literal and invalid UTF-8 becomes U+FFFD.
void parse_query_string(QueryValues& values, std::optional<std::string_view> query,
                        bool collect_brackets);
inline void parse_query_string(QueryValues& values, const http::Url& url, bool collect_brackets) {
  parse_query_string(values, url.query(), collect_brackets);
}

// application/x-www-form-urlencoded decoding of one name or value: "+" is a space, "%XX" a
// byte, and the bytes are read as UTF-8 with invalid sequences replaced.
std::string decode_form_component(std::string_view text);

// (member, first value) for every key name.member of `by_name`, in the map's order; none
// when there is no such key. The texts view `by_name`.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> collect_dotted_members(
    const json::TextMap<QueryValueList>& by_name, std::string_view name);

// How the raw value of an OpenAPI 3 query parameter is taken from `QueryValues`.
enum class QueryReading : std::uint8_t {
  BracketObject,  // the `by_bracket` fields under the name, as one object or array
  ValueArray,     // every value under the name, as one array
  MemberObject,   // the schema's properties by their own names, else the dotted members
  FirstValue,     // the first value under the name only
};

QueryReading query_reading(ParsingStyle style, bool explode, bool array_type,
                           bool object_type) noexcept;

}  // namespace palomint::openapi
