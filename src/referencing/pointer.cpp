/*
 * Handles the text side of JSON pointers. pointer_lookup splits a pointer at each "/", unescapes
 * each token with unescape_pointer_segment, and steps through objects by key and through arrays by
 * decimal index. write_escaped_segment performs the reverse escaping when a pointer is built.
 * is_fragment_char and percent_encode_fragment then turn the pointer text into URI fragment text.
 */
#include "referencing/pointer.h"

#include <charconv>

namespace palomint::referencing {

namespace {

// A plain decimal index: digits only, no sign, no leading zero, fits in 64 bits.
bool parse_index(std::string_view token, std::size_t& index) {
  // Rejects "" and any multi-digit token that starts with 0. For example, "01" fails while "0"
  // gives index 0.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // A token longer than the digits uint64 can hold, such as "99999999999999999999", makes
  // from_chars report out of range. The lookup then fails.
  if (ec != std::errc() || end != token.data() + token.size()) return false;
  // Matters only where size_t is narrower than 64 bits. There, an index such as "4294967296" is
  // refused instead of being truncated.
  if (value > static_cast<std::uint64_t>(SIZE_MAX)) return false;
  index = static_cast<std::size_t>(value);
  return true;
}

}  // namespace

const json::Value* pointer_lookup(const json::Value& root, std::string_view pointer) noexcept {
  if (pointer.empty()) return &root;
  if (pointer[0] != '/') return nullptr;
  const json::Value* current = &root;
  // Reused for every token. A token view may point into it, but each view is used before the next
  // iteration overwrites it.
  std::string scratch;
  // For "/a/b", the first token is "a" (start 1, slash at 2) and the second is "b" (start 3, no
  // slash). A trailing "/" produces a last token "", which is looked up as the empty key.
  std::size_t start = 1;
  for (;;) {
    std::size_t slash = pointer.find('/', start);
    std::string_view raw = pointer.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string_view token = unescape_pointer_segment(raw, scratch);
    if (current->is_object()) {
      current = current->find(token);
    } else if (current->is_array()) {
      std::size_t index = 0;
      current = parse_index(token, index) ? current->at(index) : nullptr;
    } else {
      // A scalar has no children, so any token after it makes the lookup fail.
      current = nullptr;
    }
    // Ends on the first failed step or after the last token, whichever comes first.
    if (current == nullptr || slash == std::string_view::npos) return current;
    start = slash + 1;
  }
}

std::string_view unescape_pointer_segment(std::string_view token, std::string& scratch) {
  std::size_t tilde = token.find('~');
  if (tilde == std::string_view::npos) return token;
  // Text before the first "~" is copied unchanged. The loop then decodes from that "~" onward.
  scratch.assign(token.substr(0, tilde));
  for (std::size_t i = tilde; i < token.size(); ++i) {
    char c = token[i];
    if (c != '~') {
      scratch.push_back(c);
      continue;
    }
    if (i + 1 == token.size()) {
      scratch.push_back('~');
    } else if (token[i + 1] == '0') {
      scratch.push_back('~');
      ++i;
    } else if (token[i + 1] == '1') {
      scratch.push_back('/');
      ++i;
    } else {
      // A "~" followed by anything other than 0 or 1 is kept as written, and the next character is
      // copied on the following iteration. So "a~1b" gives "a/b", while "~2" stays "~2".
      scratch.push_back('~');
    }
  }
  return scratch;
}

// Escapes "~" before reading the next character, so "~1" in a name becomes "~01". Unescaping that
// gives back "~1".
void write_escaped_segment(std::string& out, std::string_view token) {
  for (char c : token) {
    if (c == '~') {
      out.append("~0");
    } else if (c == '/') {
      out.append("~1");
    } else {
      out.push_back(c);
    }
  }
}

bool is_fragment_char(char ch) noexcept {
  unsigned char c = static_cast<unsigned char>(ch);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

void percent_encode_fragment(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // "?" is allowed in fragments but encoded here all the same.
    if (is_fragment_char(ch) && ch != '?') {
      out.push_back(ch);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(ch);
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    // Writes the high nibble first, then the low nibble, as uppercase hex. A space (0x20) becomes
    // "%20".
    out.push_back(kHex[c & 0xF]);
  }
}

}  // namespace palomint::referencing
