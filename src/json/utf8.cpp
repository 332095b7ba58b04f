/*
 * Checks, repairs and trims UTF-8. Every scan goes through sequence_length, which returns a
 * well-formed sequence's length or, on failure, how many bytes the maximal invalid subsequence
 * spans; utf8_lossy replaces that span with one U+FFFD, and find_utf8_error reports it. decode_at
 * and sequence_start_before assume valid text and serve the White_Space trimming, which works
 * inward from both ends.
 */
#include "json/utf8.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace palomint::json {

namespace {

// Length of the well-formed sequence starting at `i`, or 0. On 0, `*consumed` is the
// length of the maximal invalid subsequence to replace (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t* consumed) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  unsigned char lead = byte(i);
  std::size_t need;
  // These bounds apply to the second byte only; later continuation bytes always take 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Under E0, a second byte below A0 would be an overlong form.
    if (lead == 0xE0) lo = 0xA0;
    // Under ED, A0 and above would encode surrogates.
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    // Under F0, a second byte below 90 would be overlong.
    if (lead == 0xF0) lo = 0x90;
    // Under F4, 90 and above would pass U+10FFFF.
    if (lead == 0xF4) hi = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Running out counts the k bytes seen as the invalid part: "E2 82" at the end gives consumed
    // 2.
    if (i + k >= s.size()) {
      *consumed = k;
      return 0;
    }
    unsigned char c = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    // The bad byte is left out of the replaced run: "E2 41" gives consumed 1, and "A" is read
    // next.
    if (c < min || c > max) {
      *consumed = k;
      return 0;
    }
  }
  return need + 1;
}

// The caller guarantees eight readable bytes; no high bit set in the word means all eight are
// ASCII.
bool all_ascii(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes) noexcept {
  if (bytes.empty()) return 0;
  std::size_t consumed = 0;
  return sequence_length(bytes, 0, &consumed);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size() && all_ascii(bytes.data() + i)) {
      i += 8;
      continue;
    }
    std::size_t consumed = 0;
    std::size_t length = sequence_length(bytes, i, &consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t length = sequence_length(bytes, i, &consumed);
    if (length == 0) {
      auto lead = static_cast<unsigned char>(bytes[i]);
      // Only a valid lead whose bytes all fitted up to the end counts as a truncation; any other
      // failure gets a length.
      if (i + consumed >= bytes.size() && lead >= 0xC2 && lead <= 0xF4) {
        // Every byte up to the end fitted: the text stops inside a sequence.
        return Utf8Error{i, std::nullopt};
      }
      return Utf8Error{i, consumed};
    }
    i += length;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    std::size_t length = sequence_length(bytes, i, &consumed);
    if (length == 0) {
      // "E2 82 41" yields one U+FFFD and then "A".
      out.append("\xEF\xBF\xBD");
      i += consumed;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string_view utf8_lossy_view(std::string_view bytes, std::string& storage) {
  if (is_valid_utf8(bytes)) return bytes;
  storage = utf8_lossy(bytes);
  return storage;
}

namespace {

// The code point of the valid sequence at `i` and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) noexcept {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The mask keeps the lead's payload bits: for length 3, 0x7F >> 3 is 0x0F.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < s.size(); ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  return {c, length};
}

// Start of the sequence ending just before `end`.
std::size_t sequence_start_before(std::string_view s, std::size_t end) noexcept {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, length] = decode_at(text, begin);
    if (!is_unicode_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // Stopping at begin makes a text that is all White_Space come out as an empty view.
  while (end > begin) {
    std::size_t start = sequence_start_before(text, end);
    if (!is_unicode_white_space(decode_at(text, start).first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_unicode_white_space_only(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    auto [c, length] = decode_at(text, i);
    if (!is_unicode_white_space(c)) return false;
    i += length;
  }
  return true;
}

}  // namespace palomint::json
