/*
 * Splits a query string on "&" and "=", form-decodes each name and value, and files every pair
 * under its decoded name and, when asked, also under the base of a bracketed name, for the
 * readings that query_reading selects. decode_into returns a view either of its input or of a
 * scratch string owned by the caller. Each decoded text must therefore be copied or used before
 * that scratch string is decoded into again.
 */
#include "openapi/recording/query.h"

#include <algorithm>

#include "json/percent.h"
#include "json/utf8.h"

namespace palomint::openapi {
namespace {

// Appends a value to the list under `key`, storing the key only when it is new.
template <class Map>
void append_value(Map& map, std::string_view key, std::string value) {
  auto found = map.find(key);
  // A key is turned into a std::string only when it is new; a repeated name reuses the stored key.
  if (found == map.end()) found = map.try_emplace(std::string(key)).first;
  found->second.push_back(std::move(value));
}

// The decoded text: a view of `text` itself when decoding changes nothing, which is the
// common case, else of `scratch`.
std::string_view decode_into(std::string_view text, std::string& scratch) {
  // Without "+" or "%", decoding changes no byte, so only the UTF-8 check remains.
  if (text.find_first_of("+%") == std::string_view::npos) {
    if (json::is_valid_utf8(text)) return text;
    scratch = json::utf8_lossy(text);
    return scratch;
  }
  // "+" is a space only where written as such: an escaped "%2B" stays a plus.
  std::string spaced(text);
  // Pluses are replaced before percent-decoding so that bytes produced by decoding are never
  // turned into spaces.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  std::string bytes = json::percent_decode(spaced);
  scratch = json::is_valid_utf8(bytes) ? std::move(bytes) : json::utf8_lossy(bytes);
  return scratch;
}

}  // namespace

std::string decode_form_component(std::string_view text) {
  std::string scratch;
  // The copy is needed because the view may point into `scratch`, which dies on return.
  return std::string(decode_into(text, scratch));
}

void parse_query_string(QueryValues& values, std::optional<std::string_view> query,
                        bool collect_brackets) {
  if (!query) return;
  // Names and values get separate scratch strings because `name` may still view name_scratch while
  // the value is decoded.
  std::string name_scratch;
  std::string value_scratch;
  std::string_view rest = *query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Skips the empty pieces left by "&&" or by a leading or trailing "&".
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = decode_into(piece.substr(0, eq), name_scratch);
    // A piece without "=" gets an empty value: "a" gives ("a", ""). The value is copied because
    // value_scratch is reused by the next piece.
    std::string value(eq == std::string_view::npos
                          ? std::string_view()
                          : decode_into(piece.substr(eq + 1), value_scratch));
    if (collect_brackets) {
      std::size_t open = name.find('[');
      // The check runs on the decoded name, so "%5B" counts as a bracket. A name with an empty
      // base, such as "[x]", is left out: "f[a][0]" files base "f" with brackets "[a][0]".
      if (open != std::string_view::npos && open > 0 && name.back() == ']') {
        std::string_view base = name.substr(0, open);
        auto found = values.by_bracket.find(base);
        if (found == values.by_bracket.end()) {
          found = values.by_bracket.try_emplace(std::string(base)).first;
        }
        // The value is copied, not moved, because it is still needed for by_name below.
        found->second.push_back(BracketField{std::string(name.substr(open)), value});
      }
    }
    append_value(values.by_name, name, std::move(value));
  }
}

std::optional<std::vector<std::pair<std::string_view, std::string_view>>> collect_dotted_members(
    const json::TextMap<QueryValueList>& by_name, std::string_view name) {
  std::vector<std::pair<std::string_view, std::string_view>> members;
  for (const auto& [key, list] : by_name) {
    // The length test makes the member non-empty: with name "a", the key "a.b" gives member "b",
    // while "a." gives nothing.
    if (key.size() > name.size() + 1 && key.starts_with(name) && key[name.size()] == '.') {
      // front() relies on every list in by_name holding at least one value. The views stay valid
      // only while the map is unchanged.
      members.emplace_back(std::string_view(key).substr(name.size() + 1), list.front());
    }
  }
  if (members.empty()) return std::nullopt;
  return members;
}

QueryReading query_reading(ParsingStyle style, bool explode, bool array_type,
                           bool object_type) noexcept {
  // deepObject wins whatever the explode flag says.
  if (style == ParsingStyle::deepObject) return QueryReading::BracketObject;
  if (explode && array_type) return QueryReading::ValueArray;
  if (explode && style == ParsingStyle::form && object_type) return QueryReading::MemberObject;
  // Everything else falls through here, including unexploded arrays and objects, and exploded
  // objects in styles other than form.
  return QueryReading::FirstValue;
}

}  // namespace palomint::openapi
