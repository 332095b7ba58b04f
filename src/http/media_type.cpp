/*
 * Parses media types into a lower-case essence with the slash and suffix positions and an ordered
 * parameter list, then judges them by specificity, range containment, closeness to a concrete type
 * and a rank that adds the key's parameters.
 */
#include "http/media_type.h"

#include <algorithm>

namespace palomint::http {

namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace

std::optional<MediaType> MediaType::parse(std::string_view text) {
  std::size_t i = 0, n = text.size();
  auto skip_blanks = [&] {
    while (i < n && is_blank(text[i])) ++i;
  };
  auto token = [&] {
    std::size_t start = i;
    while (i < n && is_token_char(text[i])) ++i;
    return text.substr(start, i - start);
  };
  skip_blanks();
  std::string_view type = token();
  if (type.empty() || i >= n || text[i] != '/') return std::nullopt;
  ++i;
  std::string_view subtype = token();
  if (subtype.empty()) return std::nullopt;

  MediaType result;
  result.essence_ = lowered(type);
  // slash_ is the length of the lowered type, which is also the index of the slash in essence_.
  result.slash_ = result.essence_.size();
  result.essence_.push_back('/');
  result.essence_ += lowered(subtype);
  // Only the last "+" counts, with characters on both sides: for "application/atom+xml" slash_ is
  // 11, plus is 4 and plus_ is 16; "a/+xml" and "a/xml+" get no suffix.
  std::size_t plus = subtype.rfind('+');
  if (plus != std::string_view::npos && plus > 0 && plus + 1 < subtype.size()) {
    result.plus_ = result.slash_ + 1 + plus;
  }

  skip_blanks();
  // After the subtype, anything but blanks and semicolon-led parameters fails, so "text/html x" is
  // rejected.
  while (i < n) {
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_blanks();
    if (i == n) break;  // a trailing semicolon is common enough to forgive
    // Empty parameters between doubled semicolons are skipped; the next pass consumes the
    // semicolon.
    if (text[i] == ';') continue;
    std::string_view name = token();
    if (name.empty() || i >= n || text[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < n && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally; an unclosed quoted string fails.
        if (c == '\\' && i < n) c = text[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      std::string_view raw = token();
      if (raw.empty()) return std::nullopt;
      value.assign(raw);
    }
    // Names are lowered but values kept as written; a repeated name is kept twice and parameter()
    // finds the first.
    result.parameters_.emplace_back(lowered(name), std::move(value));
    skip_blanks();
  }
  return result;
}

std::optional<std::string_view> MediaType::parameter(std::string_view lower_name) const {
  for (const auto& [name, value] : parameters_) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

std::pair<std::string_view, std::string_view> media_type_parts(const MediaType& media_type) {
  return {media_type.type(), media_type.subtype_with_suffix()};
}

bool is_json_media_type(std::string_view type, std::string_view subtype) {
  if (type == "text") return subtype == "json";
  if (type != "application") return false;
  if (subtype == "json" || subtype == "jwt" || subtype == "x-json" || subtype == "jose+jwe")
    return true;
  return subtype.size() > 4 && subtype.ends_with("+json");
}

bool is_xml_media_type(std::string_view type, std::string_view subtype) {
  return subtype == "xml" && (type == "text" || type == "application");
}

// Cases go by total length: up to two subtype characters always pass, length 8 excludes
// "text/xml", length 9 excludes json, yaml and "+xml" subtypes, and longer texts fail only on a
// +xml, +json or +yaml ending, all case-sensitive.
bool is_plain_text_media_type(std::string_view text) {
  if (text.size() < 5 || !text.starts_with("text/")) return false;
  switch (text.size()) {
    case 5:
    case 6:
    case 7:
      return true;
    case 8:
      return !text.ends_with("xml");
    case 9:
      return !(text.ends_with("json") || text.ends_with("yaml") || text.ends_with("+xml"));
    default:
      return !(text.ends_with("+xml") || text.ends_with("+json") || text.ends_with("+yaml"));
  }
}

std::uint8_t media_type_specificity(const MediaType& media_type) {
  std::uint8_t rank = 0;
  if (media_type.type() != "*") ++rank;
  if (media_type.subtype() != "*") ++rank;
  return rank;
}

bool holds_media_types(const MediaType& key) {
  constexpr auto npos = std::string_view::npos;
  if (key.type() == "*") return key.subtype_with_suffix() == "*";
  if (key.type().find('*') != npos || key.suffix().find('*') != npos) return false;
  return key.subtype() == "*" || key.subtype().find('*') == npos;
}

std::uint8_t media_range_closeness(const MediaType& key, const MediaType& concrete) {
  if (key.essence() == concrete.essence()) return 4;
  if (key.subtype() != "*") return 0;
  if (key.type() == "*") return key.suffix().empty() ? 1 : 0;
  if (key.type() != concrete.type()) return 0;
  if (key.suffix().empty()) return 2;
  return key.suffix() == concrete.suffix() ? 3 : 0;
}

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// A closeness of 0 returns the default rank, which select_content_key never picks as it needs best
// < rank. For body "text/plain; charset=UTF-8", key "text/plain; charset=utf-8" ranks (4, 1),
// "text/plain" (4, 0), "text/plain; charset=latin1" (4, -1).
ContentKeyRank rank_content_key(const MediaType& key, const MediaType& sent) {
  ContentKeyRank rank{.closeness = media_range_closeness(key, sent)};
  if (rank.closeness == 0) return rank;
  for (const auto& [name, value] : key.parameters()) {
    std::optional<std::string_view> carried = sent.parameter(name);
    if (!carried) return rank;
    if (name == "charset" ? !same_ignoring_case(*carried, value) : *carried != value) return rank;
  }
  rank.carried = static_cast<std::int32_t>(key.parameters().size());
  return rank;
}

}  // namespace palomint::http
