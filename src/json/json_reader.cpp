// Our own JSON reader: library readers either turn numbers into doubles or refuse those
// beyond the double range, and the document value keeps every number's exact text.
#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/percent.h"
#include "json/reader.h"
#include "json/utf8.h"

namespace palomint::json {

namespace {

// The error of a value nested past kMaxDepth: the one error a well-formed text can meet.
constexpr const char* kTooDeep = "recursion limit exceeded";

// The byte 0x01 and the top bit of every byte, each repeated across a 64-bit word, for testing
// eight bytes at once.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Subtracting 1 from each byte sets a byte's top bit by borrowing only when that byte was zero; `&
// ~v` drops bytes whose top bit was already set. The result is nonzero exactly when some byte is
// zero, though bits above the first hit may be spurious.
constexpr std::uint64_t has_zero_byte(std::uint64_t v) {
  return (v - kOnes) & ~v & kHighs;
}

// True when any of eight string bytes is a quote, a backslash, a control or non-ASCII byte.
constexpr bool needs_attention(std::uint64_t word) {
  // The same borrow trick with 0x20: a byte 0x0A gives 0xEA with its top bit set, while 0x41 gives
  // 0x21 and is not flagged.
  std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHighs;
  // XOR with a repeated quote or backslash turns exactly those bytes into zero, so has_zero_byte
  // finds them; `word & kHighs` catches non-ASCII bytes.
  return (has_zero_byte(word ^ ('"' * kOnes)) | has_zero_byte(word ^ ('\\' * kOnes)) | below_space |
          (word & kHighs)) != 0;
}

// Only JSON's four blank bytes; a form feed or other whitespace is an error.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Parses iteratively with an explicit stack of open containers, so deep nesting cannot overflow
// the call stack. Scalars and member names are pushed to the builder as they are read, and each
// container is closed afterwards with its child count.
class JsonParser {
 public:
  // Reads `text` through raw pointers, so it must stay alive until parse returns.
  JsonParser(std::string_view text, StopCheck stop)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), stop_(stop) {}

  // On failure the message and position recorded by fail become the error text.
  std::expected<Value, std::string> parse() {
    if (!parse_document()) return std::unexpected(error_text());
    return builder_.finish();
  }

 private:
  // `count` is the number of values (or members) completed so far, handed to end_object or
  // end_array.
  struct Frame {
    bool object;
    std::size_t count;
  };

  // Returns false so callers can write `return fail(...)`; `message` is stored as a pointer and
  // must outlive the parser, as the literals passed here do.
  bool fail(const char* message, const char* at) {
    message_ = message;
    error_at_ = at;
    return false;
  }

  std::string error_text() const {
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < error_at_; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    return fmt::format("{} at line {} column {}", message_, line, error_at_ - line_start + 1);
  }

  void skip_blanks() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }

  bool parse_document() {
    std::vector<Frame> stack;
    skip_blanks();
    for (;;) {
      // A value starts at p_.
      if (stop_ != nullptr && (++values_ & 4095U) == 0 && stop_()) return fail("called off", p_);
      if (p_ == end_) return fail("EOF while parsing a value", p_);
      switch (*p_) {
        case '{':
        case '[': {
          // stack.size() is the number of enclosing open containers, so opening one more than
          // kMaxDepth fails here.
          if (static_cast<int>(stack.size()) >= kMaxDepth) return fail(kTooDeep, p_);
          bool object = *p_ == '{';
          ++p_;
          skip_blanks();
          // An empty container is closed at once with count 0 and never stacked; the break treats
          // it as a completed value.
          if (p_ < end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            if (object) {
              builder_.end_object(0);
            } else {
              builder_.end_array(0);
            }
            break;
          }
          stack.push_back({object, 0});
          if (object && !parse_key()) return false;
          // Skips the completion loop: the container's first value has not been read yet.
          continue;
        }
        case '"':
          if (!parse_string()) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          builder_.push(Value::boolean(true));
          break;
        case 'f':
          if (!literal("false")) return false;
          builder_.push(Value::boolean(false));
          break;
        case 'n':
          if (!literal("null")) return false;
          builder_.push(Value());
          break;
        default:
          if (*p_ == '-' || is_digit(*p_)) {
            if (!parse_number()) return false;
            break;
          }
          return fail("expected value", p_);
      }
      // A value has ended: close the containers it completes.
      for (;;) {
        if (stack.empty()) {
          skip_blanks();
          if (p_ != end_) return fail("trailing characters", p_);
          return true;
        }
        Frame& top = stack.back();
        // The value just read counts toward the innermost open container.
        ++top.count;
        skip_blanks();
        if (p_ == end_) {
          return fail(top.object ? "EOF while parsing an object" : "EOF while parsing a list", p_);
        }
        if (*p_ == ',') {
          ++p_;
          skip_blanks();
          if (top.object && !parse_key()) return false;
          // Back to read the next value; a trailing comma as in `[1,]` then fails with "expected
          // value" at the bracket.
          break;
        }
        if (*p_ != (top.object ? '}' : ']')) {
          return fail(top.object ? "expected `,` or `}`" : "expected `,` or `]`", p_);
        }
        ++p_;
        if (top.object) {
          builder_.end_object(top.count);
        } else {
          builder_.end_array(top.count);
        }
        // The closed container is itself a completed value, so the loop goes on to count it in its
        // parent.
        stack.pop_back();
      }
    }
  }

  // A member name and its colon; leaves p_ at the member's value.
  bool parse_key() {
    if (p_ == end_) return fail("EOF while parsing an object", p_);
    if (*p_ != '"') return fail("key must be a string", p_);
    if (!parse_string()) return false;
    skip_blanks();
    if (p_ == end_) return fail("EOF while parsing an object", p_);
    if (*p_ != ':') return fail("expected `:`", p_);
    ++p_;
    skip_blanks();
    return true;
  }

  bool literal(std::string_view word) {
    // The length check comes first, so memcmp never reads past the end: "tru" at the end of the
    // text fails.
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return fail("expected value", p_);
    }
    p_ += word.size();
    return true;
  }

  bool parse_number() {
    const char* start = p_;
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return fail("invalid number", p_);
    // A leading zero ends the integer part: in "01" the number is "0" and the "1" then fails as
    // trailing or unexpected characters.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number", p_);
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail("invalid number", p_);
      while (p_ < end_ && is_digit(*p_)) ++p_;
    }
    // The number's exact text is handed over; no conversion happens here.
    builder_.push_number({start, static_cast<std::size_t>(p_ - start)});
    return true;
  }

  // p_ is at the opening quote.
  bool parse_string() {
    // scratch_ is used only once a backslash is seen; a string without escapes is handed over as a
    // view of the source text.
    const char* start = ++p_;
    bool escaped = false;
    scratch_.clear();
    const char* chunk = start;
    for (;;) {
      skip_plain_ascii();
      if (p_ == end_) return fail("EOF while parsing a string", p_);
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
      }
      if (c >= 0x80) {
        // A non-ASCII byte must begin a whole valid UTF-8 sequence; length 0 means it does not.
        std::size_t length = utf8_sequence_length({p_, static_cast<std::size_t>(end_ - p_)});
        if (length == 0) return fail("invalid UTF-8", p_);
        p_ += length;
        continue;
      }
      // The word loop stops at the start of the word holding a flagged byte, and fewer than eight
      // trailing bytes are never scanned, so such plain bytes are stepped here one at a time.
      if (c != '\\') {
        ++p_;
        continue;
      }
      escaped = true;
      // Copies the plain run before the backslash; after the escape a new run starts at p_.
      scratch_.append(chunk, p_);
      if (!parse_escape()) return false;
      chunk = p_;
    }
    std::string_view text;
    if (escaped) {
      scratch_.append(chunk, p_);
      text = scratch_;
    } else {
      text = {start, static_cast<std::size_t>(p_ - start)};
    }
    ++p_;
    builder_.push_string(text);
    return true;
  }

  // Moves p_ to the next quote, backslash, control or non-ASCII byte, a block at a time:
  // plain ASCII runs are the common case.
  void skip_plain_ascii() {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed bytes: non-ASCII bytes are negative, so "below space" catches them too.
      __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                       _mm_cmplt_epi8(block, space));
      int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        // The lowest mask bit is the first flagged byte, so p_ lands exactly on it.
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, 8);
      if (needs_attention(word)) return;
      p_ += 8;
    }
  }

  // p_ is at the backslash; appends the decoded character to scratch_.
  bool parse_escape() {
    // `at` keeps the backslash's position so escape errors point at the escape's start.
    const char* at = p_++;
    if (p_ == end_) return fail("EOF while parsing a string", p_);
    char c = *p_++;
    switch (c) {
      case '"':
        scratch_.push_back('"');
        return true;
      case '\\':
        scratch_.push_back('\\');
        return true;
      case '/':
        scratch_.push_back('/');
        return true;
      case 'b':
        scratch_.push_back('\b');
        return true;
      case 'f':
        scratch_.push_back('\f');
        return true;
      case 'n':
        scratch_.push_back('\n');
        return true;
      case 'r':
        scratch_.push_back('\r');
        return true;
      case 't':
        scratch_.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape", at);
    }
    int unit = hex4();
    if (unit < 0) return false;
    std::uint32_t cp = static_cast<std::uint32_t>(unit);
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape", at);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        return fail("lone leading surrogate in hex escape", at);
      }
      p_ += 2;
      int low = hex4();
      if (low < 0) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape", at);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
    }
    append_utf8(scratch_, cp);
    return true;
  }

  int hex4() {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      // Returns -1 after recording the error; four hex digits give at most 0xFFFF, so a valid unit
      // is never negative.
      if (p_ == end_) return fail("EOF while parsing a string", p_), -1;
      int digit = hex_digit_value(*p_);
      if (digit < 0) return fail("invalid escape", p_), -1;
      value = value * 16 + digit;
      ++p_;
    }
    return value;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* message_ = "";
  const char* error_at_ = nullptr;
  // Reused across strings to keep its capacity.
  std::string scratch_;
  TreeBuilder builder_;
  StopCheck stop_;
  std::uint32_t values_ = 0;
};

}  // namespace

// Matches by prefix because error_text appends the line and column.
bool nests_too_deep(std::string_view error) noexcept {
  return error.starts_with(kTooDeep);
}

std::expected<Value, std::string> read_json(std::string_view text) {
  return JsonParser(text, nullptr).parse();
}

std::expected<Value, std::string> read_json(std::string_view text, StopCheck stop) {
  return JsonParser(text, stop).parse();
}

}  // namespace palomint::json
