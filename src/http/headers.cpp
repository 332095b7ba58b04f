#include "http/headers.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <new>

#include "json/utf8.h"

namespace palomint::http {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string fold_header_name(std::string_view name) {
  // Bytes that are not UTF-8 have no folding; lower-casing their ASCII keeps them distinct.
  if (is_ascii(name) || !json::is_valid_utf8(name)) {
    std::string out(name);
    for (char& c : out) c = ascii_lower(c);
    return out;
  }
  std::string out;
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  wide.foldCase(U_FOLD_CASE_DEFAULT);
  // ICU marks a string it had no memory for as bogus.
  if (wide.isBogus()) throw std::bad_alloc();
  wide.toUTF8String(out);
  return out;
}

bool same_header_name(std::string_view a, std::string_view b) {
  // While both are ASCII, folding is lower-casing, byte for byte: a difference there is a
  // difference of the folded names, since no folding is empty. Past a wider character the
  // folded lengths may differ, so both are folded.
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (((x | y) & 0x80) != 0) return fold_header_name(a) == fold_header_name(b);
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  if (a.size() == b.size()) return true;
  const std::string_view rest = a.size() > b.size() ? a.substr(common) : b.substr(common);
  return !is_ascii(rest) && fold_header_name(a) == fold_header_name(b);
}

std::optional<std::size_t> HeaderMap::find(std::string_view name) const {
  if (!index_.empty()) {
    auto found = index_.find(fold_header_name(name));
    if (found == index_.end()) return std::nullopt;
    return found->second;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (same_header_name(entries_[i].name, name)) return i;
  }
  return std::nullopt;
}

void HeaderMap::insert(std::string name, std::string value) {
  if (std::optional<std::size_t> at = find(name)) {
    entries_[*at].value = std::move(value);
    return;
  }
  const auto position = static_cast<std::uint32_t>(entries_.size());
  if (!index_.empty()) {
    index_.emplace(fold_header_name(name), position);
  } else if (entries_.size() == kScanned) {
    index_.reserve(kScanned * 2);
    for (std::uint32_t i = 0; i < position; ++i) {
      index_.emplace(fold_header_name(entries_[i].name), i);
    }
    index_.emplace(fold_header_name(name), position);
  }
  entries_.push_back(Entry{std::move(name), std::move(value)});
}

const std::string* HeaderMap::get_ignore_case(std::string_view name) const {
  std::optional<std::size_t> at = find(name);
  return at ? &entries_[*at].value : nullptr;
}

}  // namespace palomint::http
