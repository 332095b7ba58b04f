// Media types ("type/subtype+suffix; name=value"), as content keys and Content-Type headers
// spell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palomint::http {

class MediaType {
 public:
  // Accepts a type, a slash and a subtype, optionally a "+" suffix, then parameters after
  // semicolons, all made of token characters (parameter values may be quoted strings), or
  // the full wildcard "*/*". Blanks may surround the whole text and the semicolons.
  static std::optional<MediaType> parse(std::string_view text);

  // Type, slash, subtype and any suffix, in lower case.
  std::string_view essence() const { return essence_; }
  std::string_view type() const { return std::string_view(essence_).substr(0, slash_); }
  // The subtype with any suffix (what follows the slash in the essence).
  std::string_view subtype_with_suffix() const {
    return std::string_view(essence_).substr(slash_ + 1);
  }
  // The subtype up to the suffix.
  std::string_view subtype() const {
    return std::string_view(essence_).substr(slash_ + 1, plus_ == npos ? npos : plus_ - slash_ - 1);
  }
  // The suffix after the last "+" of the subtype, or empty.
  std::string_view suffix() const {
    return plus_ == npos ? std::string_view() : std::string_view(essence_).substr(plus_ + 1);
  }
  // Parameter names in lower case; values as written (quoted strings unquoted).
  const std::vector<std::pair<std::string, std::string>>& parameters() const { return parameters_; }
  std::optional<std::string_view> parameter(std::string_view lower_name) const;

 private:
  static constexpr std::size_t npos = std::string_view::npos;
  std::string essence_;
  std::size_t slash_ = 0;
  std::size_t plus_ = npos;  // position in essence_ of the suffix's "+", or npos
  std::vector<std::pair<std::string, std::string>> parameters_;
};

// The type and the subtype with its suffix, from the essence.
std::pair<std::string_view, std::string_view> media_type_parts(const MediaType& media_type);

// JSON-like (type, subtype) pairs, compared byte for byte: pass the lower-case parts.
bool is_json_media_type(std::string_view type, std::string_view subtype);

// The XML (type, subtype) pairs read as XML bodies: text/xml and application/xml; suffixed
// types such as application/atom+xml are not.
bool is_xml_media_type(std::string_view type, std::string_view subtype);

// Plain-text media types, judged on the text exactly as written (no parsing).
bool is_plain_text_media_type(std::string_view text);

// 0 for the full wildcard, 1 for a concrete type with a wildcard subtype, 2 when both are
// concrete; a suffix does not make a wildcard subtype concrete.
std::uint8_t media_type_specificity(const MediaType& media_type);

// Whether a content key is a media type or a range that holds some: a "*" stands only for a
// whole subtype ("type/*", "type/*+suffix") or for both parts ("*/*"). "*/*+json" and "*/json"
// hold none.
bool holds_media_types(const MediaType& key);

// How closely a content key holds a concrete media type: 4 for the same essence, 3 for a
// "type/*+suffix" range of its type and suffix, 2 for "type/*" of its type, 1 for "*/*", 0
// when the key does not hold it. The closest key a body's type finds is the one it is read under.
std::uint8_t media_range_closeness(const MediaType& key, const MediaType& concrete);

// How closely a content key holds a body's media type, compared as a whole: the closeness
// first, then how many of the key's parameters the type carries (-1 when it lacks one). Keys
// of one closeness share one essence, so the parameters decide among keys of one essence.
struct ContentKeyRank {
  std::uint8_t closeness = 0;  // 0: the key does not hold the type
  std::int32_t carried = -1;

  auto operator<=>(const ContentKeyRank&) const = default;
};

// The rank of `key` for a body of the concrete type `sent`. A parameter is carried when `sent`
// has it with an equal value; a charset's value is compared without letter case.
ContentKeyRank rank_content_key(const MediaType& key, const MediaType& sent);

// The position of the key a body of `sent` goes to among `keys` (each projected to its parsed
// media type by `key_of`), or npos. A body goes to one key: the best ranked, the first of
// equal ones. A range sent as a content type names no type and goes nowhere.
template <class Keys, class KeyOf>
std::size_t select_content_key(const Keys& keys, const MediaType& sent, KeyOf key_of) {
  std::size_t chosen = std::string_view::npos;
  if (media_type_specificity(sent) != 2) return chosen;
  ContentKeyRank best;
  std::size_t at = 0;
  for (const auto& key : keys) {
    if (ContentKeyRank rank = rank_content_key(key_of(key), sent); best < rank) {
      best = rank;
      chosen = at;
    }
    ++at;
  }
  return chosen;
}

}  // namespace palomint::http
