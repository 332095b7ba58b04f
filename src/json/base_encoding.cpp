/*
 * Decodes text in one of five base encodings by table lookup. Each byte maps to a symbol value
 * that is shifted into a bit buffer, and a byte is emitted each time eight bits are held. Layout
 * gives each encoding its alphabet, its bits per symbol and its block length, which decide the
 * padding rules and the check on the final leftover bits.
 */
#include "json/base_encoding.h"

#include <array>
#include <cstddef>

namespace palomint::json {

namespace {

using Alphabet = std::array<std::int8_t, 256>;

// Bytes absent from the symbols stay -1, so "=" and lowercase base16 digits are rejected at
// lookup.
constexpr Alphabet alphabet_of(std::string_view symbols) {
  Alphabet table{};
  table.fill(-1);
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    table[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr Alphabet kBase64 =
    alphabet_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
constexpr Alphabet kBase64Url =
    alphabet_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
constexpr Alphabet kBase32 = alphabet_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
constexpr Alphabet kBase32Hex = alphabet_of("0123456789ABCDEFGHIJKLMNOPQRSTUV");
constexpr Alphabet kBase16 = alphabet_of("0123456789ABCDEF");

struct Layout {
  const Alphabet* alphabet;
  unsigned bits;      // per symbol
  std::size_t block;  // symbols per padded block
};

Layout layout_of(BaseEncoding encoding) noexcept {
  switch (encoding) {
    case BaseEncoding::Base64:
      return {&kBase64, 6, 4};
    case BaseEncoding::Base64Url:
      return {&kBase64Url, 6, 4};
    case BaseEncoding::Base32:
      return {&kBase32, 5, 8};
    case BaseEncoding::Base32Hex:
      return {&kBase32Hex, 5, 8};
    case BaseEncoding::Base16:
      break;
  }
  return {&kBase16, 4, 2};
}

}  // namespace

bool base_decode(BaseEncoding encoding, std::string_view text, std::string* out) {
  const Layout layout = layout_of(encoding);
  // Unpadded text fails here: base64 "QQ" is not a whole block of 4, and base16 needs an even
  // length.
  if (text.size() % layout.block != 0) return false;
  std::size_t data = text.size();
  if (encoding != BaseEncoding::Base16) {
    while (data > 0 && text[data - 1] == '=') --data;
    // Padding fills the last block only, and never stands for a whole symbol's bits.
    const std::size_t padding = text.size() - data;
    if (padding >= layout.block) return false;
    // Padding is rejected when the data symbols it leaves carry a full symbol's worth of spare
    // bits. For base64, 2 padding characters leave 12 bits, 4 of them spare, so it is allowed; 3
    // padding characters leave 6 spare bits, so it is refused. For base32, 2 padding characters
    // leave 30 bits, 6 spare, which is refused.
    if (padding > 0 && ((layout.block - padding) * layout.bits) % 8 >= layout.bits) return false;
  }
  if (out != nullptr) out->reserve(out->size() + data * layout.bits / 8);
  std::uint32_t buffer = 0;
  unsigned held = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const std::int8_t value = (*layout.alphabet)[static_cast<unsigned char>(text[i])];
    if (value < 0) return false;
    buffer = (buffer << layout.bits) | static_cast<std::uint32_t>(value);
    held += layout.bits;
    // held stays below 8 after each byte is emitted, so only the low bits of buffer matter; for
    // base16 "4A", 4 then 8 bits are held and 0x4A is emitted.
    if (held >= 8) {
      held -= 8;
      if (out != nullptr) out->push_back(static_cast<char>((buffer >> held) & 0xFF));
    }
  }
  // Only the canonical encoding: the bits after the last byte are zero.
  return (buffer & ((1u << held) - 1)) == 0;
}

}  // namespace palomint::json
