/*
 * Validates host names at three levels. is_valid_hostname_ascii applies length limits and the
 * letters-digits-hyphen rule to each dot-separated label. is_valid_hostname_labels also requires
 * that any label with hyphens in its third and fourth places be an "xn--" label whose Punycode
 * decodes to code points that pass is_valid_idn_label. is_valid_idn_hostname converts the input to
 * ASCII through ICU's UTS #46 processing, applies the label rules to the result, converts that
 * back to Unicode and checks each label's code points again. The two global ICU objects are shared
 * by every IDN call.
 */
#include "jsonschema/format/hostname.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "http/idna.h"

namespace palomint::jsonschema {

namespace {

constexpr std::size_t kMaxHostnameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

// Indexed by unsigned byte; only ASCII letters, digits and '-' map to true.
constexpr std::array<bool, 256> kHostnameBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  }
  return table;
}();

// Calls `visit` with every label; stops at the first it refuses.
template <typename Visit>
bool each_label(std::string_view text, Visit&& visit) {
  // Empty text yields one empty label, and "a..b" yields an empty middle label; this is how empty
  // labels reach the visitor and get refused.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!visit(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_ascii_label(std::string_view label) noexcept {
  if (label.empty() || label.size() > kMaxLabelLength) return false;
  // A hyphen may appear only inside a label: "-a" and "a-" fail, while "a-b" passes.
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label,
                             [](char c) { return kHostnameBytes[static_cast<unsigned char>(c)]; });
}

// A decoded label; a label of 63 bytes decodes to at most 63 code points.
struct DecodedLabel {
  std::array<char32_t, kMaxLabelLength> code_points;
  std::size_t size = 0;
  std::span<const char32_t> view() const noexcept { return {code_points.data(), size}; }
};

// RFC 3492 parameters.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;

// Adapts the Punycode bias. For adapt(1400, 1, true): 1400 / kDamp gives 2, adding 2 / 1 gives 4,
// the loop is skipped because 4 ≤ 455, and the result is 36·4/42 = 3.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) noexcept {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int punycode_digit(char c) noexcept {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

bool decode_punycode(std::string_view input, DecodedLabel& out) noexcept {
  std::size_t in = 0;
  // The last hyphen ends the basic code points. A hyphen at position 0 is not treated as a
  // delimiter; it then reaches the digit loop and is refused there.
  const std::size_t delimiter = input.rfind('-');
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t j = 0; j < delimiter; ++j) {
      const auto c = static_cast<unsigned char>(input[j]);
      if (c >= 0x80) return false;
      // This cannot overrun: the only caller passes the text after "xn--" from a label already
      // limited to 63 bytes.
      out.code_points[out.size++] = c;
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (in < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return false;
      const int digit = punycode_digit(input[in++]);
      if (digit < 0) return false;
      const auto d = static_cast<std::uint32_t>(digit);
      // Each product and sum is checked against kMaxInt before it is formed, so overlong runs of
      // digits are refused instead of wrapping around.
      if (d > (kMaxInt - i) / w) return false;
      i += d * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    const auto points = static_cast<std::uint32_t>(out.size + 1);
    // points counts the code point about to be inserted; the first delta is divided by kDamp, and
    // later deltas only by 2.
    bias = adapt(i - old_i, points, old_i == 0);
    if (i / points > kMaxInt - n) return false;
    n += i / points;
    i %= points;
    // Refuses values beyond the Unicode range and surrogate values.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    if (out.size == out.code_points.size()) return false;
    // Shifts the tail one slot right so that n can be inserted at position i; i is below points,
    // so the index stays in bounds.
    std::copy_backward(out.code_points.begin() + i, out.code_points.begin() + out.size,
                       out.code_points.begin() + out.size + 1);
    out.code_points[i] = n;
    ++out.size;
    ++i;
  }
  return true;
}

// Must stay sorted in ascending order, because is_virama searches it with binary_search.
constexpr std::array<char32_t, 50> kViramas = {
    0x094D,  0x09CD,  0x0A4D,  0x0ACD,  0x0B4D,  0x0BCD,  0x0C4D,  0x0CCD,  0x0D4D,  0x0DCA,
    0x0E3A,  0x0F84,  0x1039,  0x1714,  0x1734,  0x17D2,  0x1A60,  0x1B44,  0x1BAA,  0x1BF2,
    0x1BF3,  0x2D7F,  0xA806,  0xA8C4,  0xA953,  0xABED,  0x10A3F, 0x11046, 0x1107F, 0x110B9,
    0x11133, 0x111C0, 0x11235, 0x112EA, 0x1134D, 0x11442, 0x114C2, 0x115BF, 0x1163F, 0x116B6,
    0x1172B, 0x11839, 0x119E0, 0x11A34, 0x11A47, 0x11A99, 0x11C3F, 0x11D44, 0x11D45, 0x11D97};

bool is_virama(char32_t c) noexcept {
  return std::binary_search(kViramas.begin(), kViramas.end(), c);
}

bool is_mark(char32_t c) noexcept {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool has_letter_digit_or_mark_category(char32_t c) noexcept {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_LOWERCASE_LETTER:
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

// Non-transitional processing keeps the deviation characters (ß, ς, ZWJ, ZWNJ) instead of
// mapping them away, so CONTEXTJ decides on the joiners.
constinit http::Uts46 uts46(UIDNA_USE_STD3_RULES | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE | UIDNA_CHECK_CONTEXTJ);
constinit http::Uts46 uts46_to_unicode(UIDNA_NONTRANSITIONAL_TO_UNICODE);

using Converter = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                              UErrorCode*);

// The converted text and whether the conversion reported any error.
struct Conversion {
  std::string text;
  bool clean = false;
};

Conversion convert(const UIDNA* idna, Converter function, std::string_view text) {
  Conversion result;
  // A null converter, or text whose four-fold buffer would exceed int32_t, yields a result with
  // clean set to false.
  if (idna == nullptr || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return result;
  // Four bytes per input byte plus some slack usually suffice. If not, ICU reports the needed
  // length and the call is repeated once with a buffer of that size.
  result.text.resize(text.size() * 4 + 16);
  UErrorCode status = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length =
      function(idna, text.data(), static_cast<int32_t>(text.size()), result.text.data(),
               static_cast<int32_t>(result.text.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.text.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    length = function(idna, text.data(), static_cast<int32_t>(text.size()), result.text.data(),
                      static_cast<int32_t>(result.text.size()), &info, &status);
  }
  // Running out of memory throws; any other failure returns clean as false, and callers treat that
  // as invalid.
  http::throw_if_out_of_memory(status);
  if (U_FAILURE(status)) return result;
  result.text.resize(static_cast<std::size_t>(length));
  result.clean = info.errors == 0;
  return result;
}

}  // namespace

bool is_valid_hostname_ascii(std::string_view text) noexcept {
  // A trailing dot is refused, so "example.com." fails even though its labels pass.
  if (text.empty() || text.size() > kMaxHostnameLength || text.back() == '.') return false;
  return each_label(text, is_ascii_label);
}

bool is_valid_hostname_labels(std::string_view text) noexcept {
  if (!is_valid_hostname_ascii(text)) return false;
  return each_label(text, [](std::string_view label) {
    // Labels that are shorter than four bytes, or that lack "--" in the third and fourth places,
    // need no further check. The prefix comparison is case-sensitive, so "XN--abc" and "ab--c" are
    // both refused.
    if (label.size() < 4 || label[2] != '-' || label[3] != '-') return true;
    if (label[0] != 'x' || label[1] != 'n') return false;
    DecodedLabel decoded;
    return decode_punycode(label.substr(4), decoded) && is_valid_idn_label(decoded.view());
  });
}

bool is_valid_idn_label(std::span<const char32_t> label) noexcept {
  if (!label.empty() && is_mark(label.front())) return false;
  bool arabic_indic = false;
  bool extended_arabic_indic = false;
  bool katakana_middle_dot = false;
  bool kana_or_han = false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    const char32_t previous = i > 0 ? label[i - 1] : 0;
    const bool has_next = i + 1 < label.size();
    const char32_t next = has_next ? label[i + 1] : 0;
    // Each branch ties a code point to its surroundings; for example, 0x00B7 needs an 'l' on both
    // sides, so a label that ends with 0x00B7 fails.
    if (c == 0x00B7) {
      if (previous != 'l' || next != 'l') return false;
    } else if (c == 0x0375) {
      if (!has_next || next < 0x0370 || next > 0x03FF) return false;
    } else if (c == 0x05F3 || c == 0x05F4) {
      if (previous < 0x0590 || previous > 0x05FF) return false;
    } else if (c == 0x200D) {
      if (!is_virama(previous)) return false;
    } else if (c == 0x30FB) {
      katakana_middle_dot = true;
    } else if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF)) {
      kana_or_han = true;
    } else if (c == 0x0640 || c == 0x07FA) {
      return false;
    } else if (c >= 0x0660 && c <= 0x0669) {
      arabic_indic = true;
    } else if (c >= 0x06F0 && c <= 0x06F9) {
      extended_arabic_indic = true;
    } else if (c == 0x06FD || c == 0x06FE || c == 0x0F0B || c == 0x200C || c == 0x3007) {
      // valid exceptions
    } else if (c == 0x302E || c == 0x302F || (c >= 0x3031 && c <= 0x3035) || c == 0x303B) {
      return false;
    } else if (c < 0x80) {
      // ASCII is settled by the host-name rules
    } else if (!has_letter_digit_or_mark_category(c)) {
      return false;
    }
  }
  // Code points from both digit ranges may not appear together in one label, and 0x30FB requires
  // at least one code point from the kana or Han ranges somewhere in the label.
  if (arabic_indic && extended_arabic_indic) return false;
  return !katakana_middle_dot || kana_or_han;
}

bool is_valid_idn_hostname(std::string_view text) {
  const Conversion ascii = convert(uts46.get(), uidna_nameToASCII_UTF8, text);
  // Any error reported by ICU, or an ASCII form that fails the label rules, makes the text
  // invalid.
  if (!ascii.clean || !is_valid_hostname_labels(ascii.text)) return false;
  const Conversion unicode = convert(uts46_to_unicode.get(), uidna_nameToUnicodeUTF8, ascii.text);
  std::vector<char32_t> label;
  // Converting back to Unicode lets the code-point rules apply to labels written in Unicode as
  // well as to "xn--" labels.
  return each_label(unicode.text, [&label](std::string_view part) {
    if (part.empty()) return false;
    label.clear();
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(part.size());) {
      UChar32 c = 0;
      U8_NEXT(part.data(), i, static_cast<std::int32_t>(part.size()), c);
      // U8_NEXT yields a negative value for ill-formed UTF-8, and that fails the label.
      if (c < 0) return false;
      label.push_back(static_cast<char32_t>(c));
    }
    return is_valid_idn_label(label);
  });
}

}  // namespace palomint::jsonschema
