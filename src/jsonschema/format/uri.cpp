/*
 * Recognises URIs, URI references, IRIs and URI templates without building anything. UriRecogniser
 * moves one cursor through the text in a fixed order: optional scheme, optional "//" authority
 * (user info, host or bracketed literal, digit port), path, query after "?", fragment after "#".
 * Each component accepts the bytes of a per-byte class table plus the delimiters it adds. Unless
 * ascii_only is set, it also accepts non-ASCII code points from the RFC 3987 ranges. URI templates
 * are scanned separately: literal bytes one at a time, and each "{...}" as an optional operator
 * followed by comma-separated variable specifications.
 */
#include "jsonschema/format/uri.h"

#include <array>
#include <cstdint>
#include <optional>

#include "json/percent.h"
#include "json/utf8.h"
#include "jsonschema/format/ip.h"

namespace palomint::jsonschema {

namespace {

constexpr bool is_alpha(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// ASCII character classes of RFC 3986, as bits per byte.
enum : std::uint8_t {
  kUnreserved = 1,
  kSubDelim = 2,
  kScheme = 4,  // after the first letter
  // The delimiters that some components allow besides unreserved and sub-delims.
  kColon = 8,
  kSlashAt = 16,  // "/" and "@"
  kQuestion = 32,
};

// What each component allows besides unreserved characters, sub-delims and percent-encodings.
constexpr std::uint8_t kUserInfoExtra = kColon;
constexpr std::uint8_t kPathExtra = kColon | kSlashAt;
constexpr std::uint8_t kQueryExtra = kColon | kSlashAt | kQuestion;

constexpr std::array<std::uint8_t, 128> kClasses = [] {
  std::array<std::uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    // Letters and digits get both kUnreserved and kScheme; "+", "-" and "." below also get
    // kScheme, so "+" is at once a sub-delim and a scheme character.
    if (is_alpha(ch) || is_digit(ch)) table[c] |= kUnreserved | kScheme;
  }
  for (char c : std::string_view("-._~")) table[static_cast<std::size_t>(c)] |= kUnreserved;
  for (char c : std::string_view("!$&'()*+,;=")) table[static_cast<std::size_t>(c)] |= kSubDelim;
  for (char c : std::string_view("+-.")) table[static_cast<std::size_t>(c)] |= kScheme;
  table[':'] |= kColon;
  table['/'] |= kSlashAt;
  table['@'] |= kSlashAt;
  table['?'] |= kQuestion;
  return table;
}();

bool has_class(char c, std::uint8_t classes) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes of 128 and above belong to no class, which leaves non-ASCII bytes to read_one.
  return byte < 128 && (kClasses[byte] & classes) != 0;
}

// RFC 3987 ucschar and iprivate.
bool is_ucschar(char32_t c) noexcept {
  if (c >= 0xA0 && c <= 0xD7FF) return true;
  if (c >= 0xF900 && c <= 0xFDCF) return true;
  if (c >= 0xFDF0 && c <= 0xFFEF) return true;
  // 0x10000 to 0xEFFFD, without each plane's last two code points and 0xE0000 to 0xE0FFF.
  if (c >= 0x10000 && c <= 0xEFFFD) return (c & 0xFFFF) <= 0xFFFD && (c < 0xE0000 || c >= 0xE1000);
  return false;
}
bool is_iprivate(char32_t c) noexcept {
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
}

enum class Component : std::uint8_t { UserInfo, Host, Path, Query, Fragment };

class UriRecogniser {
 public:
  UriRecogniser(std::string_view text, bool ascii_only) noexcept
      : text_(text), ascii_only_(ascii_only) {}

  bool run(bool scheme_required) noexcept {
    const std::optional<bool> scheme = read_scheme();
    if (!scheme) return false;
    if (!*scheme && scheme_required) return false;
    // An authority follows only a "//" right after the scheme or at the start, so "a:/b" goes
    // straight to the path.
    if (text_.substr(at_).starts_with("//")) {
      at_ += 2;
      if (!read_authority()) return false;
    } else if (!*scheme) {
      // A relative path's first segment holds no ":", or it would read as a scheme.
      for (std::size_t i = at_;
           i < text_.size() && text_[i] != '/' && text_[i] != '?' && text_[i] != '#'; ++i) {
        // For example, "%41:x" has no scheme, since its scan stops at "%", and fails here; "./a:b"
        // passes because its first segment ends at "/".
        if (text_[i] == ':') return false;
      }
    }
    if (!read_while(Component::Path, kPathExtra)) return false;
    if (at_ < text_.size() && text_[at_] == '?') {
      ++at_;
      if (!read_while(Component::Query, kQueryExtra)) return false;
    }
    if (at_ < text_.size() && text_[at_] == '#') {
      ++at_;
      if (!read_while(Component::Fragment, kQueryExtra)) return false;
    }
    return at_ == text_.size();
  }

 private:
  // True when a scheme was read, false when there is none, nothing when the text fails.
  std::optional<bool> read_scheme() noexcept {
    std::size_t i = 0;
    while (i < text_.size() && has_class(text_[i], kScheme)) ++i;
    if (i == text_.size() || text_[i] != ':') return false;
    // A run of scheme characters ended by ":" must be nonempty and start with a letter. "1a:b"
    // fails outright instead of being read as a relative reference, while "a/b:c" stops at "/" and
    // has no scheme.
    if (i == 0 || !is_alpha(text_[0])) return std::nullopt;
    at_ = i + 1;
    return true;
  }

  bool read_authority() noexcept {
    std::size_t end = at_;
    while (end < text_.size() && text_[end] != '/' && text_[end] != '?' && text_[end] != '#') ++end;
    const std::string_view authority = text_.substr(at_, end - at_);
    const std::size_t at_sign = authority.find('@');
    if (at_sign != std::string_view::npos) {
      if (!read_until(Component::UserInfo, kUserInfoExtra, at_ + at_sign)) return false;
      // User info runs up to the first "@", and read_until leaves at_ on that "@". A second "@"
      // then fails in the host, whose extra classes are 0.
      ++at_;
    }
    if (at_ < end && text_[at_] == '[') {
      const std::size_t close = text_.find(']', at_);
      // The "]" must close inside the authority: "//[::1/x]" fails because "/" ends the authority
      // first.
      if (close == std::string_view::npos || close > end) return false;
      if (!is_ip_literal(text_.substr(at_ + 1, close - at_ - 1))) return false;
      at_ = close + 1;
    } else {
      std::size_t host_end = text_.find(':', at_);
      // The host ends at the first ":" in the authority, where the port starts. A reg-name host
      // allows only unreserved bytes, sub-delims and percent-encodings.
      if (host_end == std::string_view::npos || host_end > end) host_end = end;
      if (!read_until(Component::Host, 0, host_end)) return false;
    }
    if (at_ < end) {
      if (text_[at_] != ':') return false;
      // The port is any run of digits, possibly empty, with no range check: "//h:80" and "//h:"
      // pass, "//h:8a" fails, and so does "//[::1]x".
      for (++at_; at_ < end; ++at_) {
        if (!is_digit(text_[at_])) return false;
      }
    }
    return true;
  }

  static bool is_ip_literal(std::string_view inside) noexcept {
    if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
      std::size_t i = 1;
      while (i < inside.size() && json::hex_digit_value(inside[i]) >= 0) ++i;
      // IPvFuture needs "v", at least one hex digit, ".", then at least one unreserved, sub-delim
      // or ":" byte. "v1.x" passes, while "v.x" and "v1." fail.
      if (i == 1 || i == inside.size() || inside[i] != '.') return false;
      if (++i == inside.size()) return false;
      for (; i < inside.size(); ++i) {
        if (!has_class(inside[i], kUnreserved | kSubDelim) && inside[i] != ':') return false;
      }
      return true;
    }
    return is_valid_ipv6(inside);
  }

  // Reads the component's characters up to `end`, which must all belong to it.
  bool read_until(Component component, std::uint8_t extra, std::size_t end) noexcept {
    while (at_ < end) {
      if (!read_one(component, extra)) return false;
    }
    return true;
  }

  // Reads the component's characters as far as they go.
  bool read_while(Component component, std::uint8_t extra) noexcept {
    // The fast path steps over every byte that may stand unescaped; read_one sees only "%",
    // refused ASCII bytes and non-ASCII bytes.
    const std::uint8_t plain = kUnreserved | kSubDelim | extra;
    while (at_ < text_.size()) {
      // Most characters stand for themselves: step over them without the cases below.
      if (has_class(text_[at_], plain)) {
        ++at_;
        continue;
      }
      const char c = text_[at_];
      if (c == '?' && component == Component::Path) return true;
      // A path stops at "?" and every component except the fragment stops at "#", leaving the
      // delimiter for run. In the query and fragment, "?" is already plain through kQuestion.
      if (c == '#' && component != Component::Fragment) return true;
      if (!read_one(component, extra)) return false;
    }
    return true;
  }

  bool read_one(Component component, std::uint8_t extra) noexcept {
    const char c = text_[at_];
    if (c == '%') {
      // Both hex digits must lie inside the text, so a trailing "%4" fails.
      if (at_ + 2 >= text_.size() || json::hex_digit_value(text_[at_ + 1]) < 0 ||
          json::hex_digit_value(text_[at_ + 2]) < 0) {
        return false;
      }
      at_ += 3;
      return true;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      if (!has_class(c, kUnreserved | kSubDelim | extra)) return false;
      ++at_;
      return true;
    }
    if (ascii_only_) return false;
    const std::size_t length = json::utf8_sequence_length(text_.substr(at_));
    // A length of 0 is taken as a malformed sequence. The decoded code point must be a ucschar,
    // and private-use code points pass only in the query.
    if (length == 0) return false;
    const char32_t code_point = json::decode_utf8(text_.substr(at_), length);
    if (!is_ucschar(code_point) && !(component == Component::Query && is_iprivate(code_point))) {
      return false;
    }
    at_ += length;
    return true;
  }

  std::string_view text_;
  bool ascii_only_;
  std::size_t at_ = 0;
};

constexpr bool is_template_literal_refused(unsigned char c) noexcept {
  // Control bytes, space and DEL are refused. Bytes of 0x80 and above pass as literals, while "{"
  // and "%" are handled by the caller.
  if (c < 0x21 || c == 0x7F) return true;
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// "%" and two hexadecimal digits at `at`.
bool is_pct_encoded(std::string_view text, std::size_t at) noexcept {
  // at + 2 < size keeps both digit reads inside the text.
  return at + 2 < text.size() && text[at] == '%' && json::hex_digit_value(text[at + 1]) >= 0 &&
         json::hex_digit_value(text[at + 2]) >= 0;
}

// One or more name characters from `at`; false when there is none.
bool read_varchars(std::string_view text, std::size_t& at) noexcept {
  const std::size_t start = at;
  while (at < text.size()) {
    const char c = text[at];
    if (is_alpha(c) || is_digit(c) || c == '_') {
      ++at;
    } else if (c == '%') {
      if (!is_pct_encoded(text, at)) return false;
      at += 3;
    } else {
      break;
    }
  }
  // Returns false for an empty name, so "{}" and "{a.}" fail. It also returns false for a "%" that
  // is not followed by two hex digits.
  return at > start;
}

// A first byte from this set is the expression's operator, as in "{+path}" or "{?x,y}".
constexpr std::string_view kOperators = "+#./;?&=,!@|";

}  // namespace

bool is_valid_uri(std::string_view text, bool ascii_only, bool scheme_required) noexcept {
  return UriRecogniser(text, ascii_only).run(scheme_required);
}

bool parse_uri_template_varspec(std::string_view text, std::size_t& position) noexcept {
  std::size_t at = position;
  if (at >= text.size()) return false;
  if (!read_varchars(text, at)) return false;
  while (at < text.size() && text[at] == '.') {
    ++at;
    if (!read_varchars(text, at)) return false;
  }
  if (at < text.size()) {
    if (text[at] == '*') {
      ++at;
    } else if (text[at] == ':') {
      ++at;
      if (at == text.size() || text[at] < '1' || text[at] > '9') return false;
      // A prefix length is 1 to 4 digits with no leading zero, and digits_end caps the count at
      // four. ":9999" reads fully, while ":10000" stops after four digits and the caller fails at
      // the "0".
      const std::size_t digits_end = at + 4;
      ++at;
      while (at < text.size() && at < digits_end && is_digit(text[at])) ++at;
    }
  }
  // position moves only on success, so a failed specification leaves the caller's index unchanged.
  position = at;
  return true;
}

bool is_valid_uri_template(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (is_template_literal_refused(c)) return false;
    if (c == '%') {
      if (!is_pct_encoded(text, at)) return false;
      at += 3;
      continue;
    }
    if (c != '{') {
      ++at;
      continue;
    }
    // An expression may not end the text right after "{" or after its operator.
    if (++at == text.size()) return false;
    if (kOperators.find(text[at]) != std::string_view::npos) {
      if (++at == text.size()) return false;
    }
    while (true) {
      if (!parse_uri_template_varspec(text, at)) return false;
      // Text that ends inside an expression, as in "{a" or "{a,", fails.
      if (at == text.size()) return false;
      if (text[at] == ',') {
        ++at;
        continue;
      }
      if (text[at] != '}') return false;
      ++at;
      break;
    }
  }
  return true;
}

}  // namespace palomint::jsonschema
