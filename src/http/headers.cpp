#include "http/headers.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "json/utf8.h"

namespace palomint::http {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::string fold_header_name(std::string_view name) {
  std::string out;
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Bytes that are not UTF-8 have no folding; lower-casing their ASCII keeps them distinct.
  if (ascii || !json::is_valid_utf8(name)) {
    out.reserve(name.size());
    for (char c : name) out += ascii_lower(c);
    return out;
  }
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .foldCase(U_FOLD_CASE_DEFAULT)
      .toUTF8String(out);
  return out;
}

void HeaderMap::insert(std::string_view name, std::string value) {
  auto [it, inserted] = entries_.try_emplace(fold_header_name(name));
  if (inserted) it->second.name = std::string(name);
  it->second.value = std::move(value);
}

const std::string* HeaderMap::get_ignore_case(std::string_view name) const {
  auto found = entries_.find(fold_header_name(name));
  return found == entries_.end() ? nullptr : &found->second.value;
}

}  // namespace palomint::http
