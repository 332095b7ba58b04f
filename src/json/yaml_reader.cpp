#include <fmt/format.h>
#include <gmpxx.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "json/hash_tables.h"
#include "json/reader.h"

namespace palomint::json {

namespace {

// Nodes that aliases may add on top of the document's own: enough for any real
// description that reuses anchored schemas, far below what would exhaust memory or time
// in a later walk over the expanded tree.
constexpr std::uint64_t kAliasExpansionLimit = 1'000'000;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string strip_leading_zeros(std::string_view digits) {
  std::size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

std::optional<std::string> radix_integer(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    bool ok =
        base == 8 ? (c >= '0' && c <= '7') : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return std::nullopt;
  }
  // Those of 64 bits need no arithmetic of GMP, which ends the process where memory runs out.
  std::uint64_t small = 0;
  const char* end = digits.data() + digits.size();
  if (auto [stop, error] = std::from_chars(digits.data(), end, small, base);
      error == std::errc() && stop == end) {
    return std::to_string(small);
  }
  mpz_class value;
  if (value.set_str(std::string(digits), base) != 0) return std::nullopt;
  return value.get_str(10);
}

// The JSON number text of a plain scalar that the core schema reads as an integer or a
// finite float, or none.
std::optional<std::string> core_schema_number(std::string_view s) {
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return radix_integer(s.substr(2), 8);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return radix_integer(s.substr(2), 16);
  std::string out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') out.push_back('-');
    ++i;
  }
  std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  std::string_view int_digits = s.substr(int_start, i - int_start);
  bool has_dot = false;
  std::string_view frac_digits;
  if (i < s.size() && s[i] == '.') {
    has_dot = true;
    std::size_t frac_start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_digits = s.substr(frac_start, i - frac_start);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  // ".5" is a float, "5." too, but "." and a lone sign are not numbers.
  std::string_view exponent;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t exp_start = i++;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_digits) return std::nullopt;
    exponent = s.substr(exp_start, i - exp_start);
  }
  if (i != s.size()) return std::nullopt;
  out += int_digits.empty() ? std::string("0") : strip_leading_zeros(int_digits);
  if (has_dot) {
    out.push_back('.');
    out += frac_digits.empty() ? std::string_view("0") : frac_digits;
  }
  out += exponent;
  return out;
}

bool is_core_null(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> core_bool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

struct Frame {
  bool mapping;
  std::size_t count = 0;  // items, or completed key/value pairs
  bool expect_key = true;
  std::string anchor;
  std::uint64_t weight = 1;  // nodes under this one, aliases expanded
  int height = 0;            // levels of nesting under this one, aliases expanded
};

// An event freed however the step that reads it ends, memory running out among them. The
// parser clears it before anything else, so it is left uninitialized here.
struct Event {
  yaml_event_t event;
  Event() = default;
  ~Event() { yaml_event_delete(&event); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

struct Anchored {
  Value value;
  std::uint64_t weight;
  int height;  // 0 for a scalar, 1 for a container of scalars
};

class YamlReader {
 public:
  YamlReader(std::string_view text, StopCheck stop) : stop_(stop) {
    // Fails only where its buffers cannot be had, and then has freed what it took.
    if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~YamlReader() { yaml_parser_delete(&parser_); }
  YamlReader(const YamlReader&) = delete;
  YamlReader& operator=(const YamlReader&) = delete;

  std::expected<Value, std::string> read() {
    int documents = 0;
    for (;;) {
      if (stop_ != nullptr && (++events_ & 1023U) == 0 && stop_()) {
        return std::unexpected(std::string("called off"));
      }
      Event held;
      yaml_event_t& event = held.event;
      if (!yaml_parser_parse(&parser_, &event)) {
        if (parser_.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
        return std::unexpected(parser_error());
      }
      // A parser past its end or its error yields no event, and would forever.
      if (event.type == YAML_NO_EVENT)
        return std::unexpected(std::string("no event in the stream"));
      std::optional<std::string> error;
      bool done = false;
      switch (event.type) {
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1) {
            error = at(event.start_mark, "more than one document in the stream");
          }
          break;
        case YAML_STREAM_END_EVENT:
          done = true;
          break;
        case YAML_SCALAR_EVENT:
          error = scalar(event);
          break;
        case YAML_ALIAS_EVENT:
          error = alias(event);
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          error = start(event);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          end();
          break;
        default:
          break;
      }
      if (error) return std::unexpected(*error);
      if (done) break;
    }
    if (documents == 0) return std::unexpected(std::string("no document in the stream"));
    return builder_.finish();
  }

 private:
  static std::string at(const yaml_mark_t& mark, std::string_view problem) {
    return fmt::format("{} at line {} column {}", problem, mark.line + 1, mark.column + 1);
  }

  std::string parser_error() const {
    std::string problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
    if (parser_.context != nullptr) problem = fmt::format("{} {}", parser_.context, problem);
    return at(parser_.problem_mark, problem);
  }

  // A mapping key must be a scalar; it is taken as its text.
  bool at_key() const {
    return !frames_.empty() && frames_.back().mapping && frames_.back().expect_key;
  }

  // Accounts for a finished node of `weight` and `height` in its parent.
  void added(std::uint64_t weight, int height = 0) {
    if (frames_.empty()) return;
    Frame& parent = frames_.back();
    parent.weight += weight;
    parent.height = std::max(parent.height, height);
    if (!parent.mapping) {
      ++parent.count;
    } else if (parent.expect_key) {
      parent.expect_key = false;
    } else {
      parent.expect_key = true;
      ++parent.count;
    }
  }

  void remember(const unsigned char* anchor, const Value& value, std::uint64_t weight) {
    if (anchor == nullptr) return;
    anchors_[reinterpret_cast<const char*>(anchor)] = Anchored{value, weight, 0};
  }

  std::optional<std::string> scalar(const yaml_event_t& event) {
    std::string_view text(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
    if (at_key()) {
      builder_.push_string(text);
      added(1);
      return std::nullopt;
    }
    const char* tag = reinterpret_cast<const char*>(event.data.scalar.tag);
    bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    bool as_string = !plain || (tag != nullptr && (tag == kStrTag || std::string_view(tag) == "!"));
    if (!as_string && is_core_null(text)) {
      builder_.push(Value());
    } else if (auto b = as_string ? std::nullopt : core_bool(text)) {
      builder_.push(Value::boolean(*b));
    } else if (auto number = as_string ? std::nullopt : core_schema_number(text)) {
      builder_.push_number(*number);
    } else {
      builder_.push_string(text);
    }
    if (event.data.scalar.anchor != nullptr) {
      remember(event.data.scalar.anchor, builder_.top(), 1);
    }
    added(1);
    return std::nullopt;
  }

  std::optional<std::string> alias(const yaml_event_t& event) {
    auto it = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
    if (it == anchors_.end()) return at(event.start_mark, "unknown anchor");
    if (at_key()) {
      if (!it->second.value.is_string()) return at(event.start_mark, "mapping key is not a scalar");
      builder_.push(it->second.value);
      added(1);
      return std::nullopt;
    }
    expanded_ += it->second.weight;
    if (expanded_ > kAliasExpansionLimit) {
      return at(event.start_mark, "aliases expand beyond the repetition limit");
    }
    // The expanded value nests as deeply as written-out text would, and every later walk
    // over it (writers, conversions, copies) is bounded by the same limit.
    if (static_cast<int>(frames_.size()) + it->second.height > kMaxDepth) {
      return at(event.start_mark, "recursion limit exceeded");
    }
    builder_.push(it->second.value);
    added(it->second.weight, it->second.height);
    return std::nullopt;
  }

  std::optional<std::string> start(const yaml_event_t& event) {
    if (at_key()) return at(event.start_mark, "mapping key is not a scalar");
    if (static_cast<int>(frames_.size()) >= kMaxDepth) {
      return at(event.start_mark, "recursion limit exceeded");
    }
    Frame frame;
    frame.mapping = event.type == YAML_MAPPING_START_EVENT;
    const unsigned char* anchor =
        frame.mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
    if (anchor != nullptr) frame.anchor = reinterpret_cast<const char*>(anchor);
    frames_.push_back(std::move(frame));
    return std::nullopt;
  }

  void end() {
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    if (frame.mapping) {
      builder_.end_object(frame.count);
    } else {
      builder_.end_array(frame.count);
    }
    const int height = frame.height + 1;
    if (!frame.anchor.empty()) {
      anchors_[frame.anchor] = Anchored{builder_.top(), frame.weight, height};
    }
    added(frame.weight, height);
  }

  yaml_parser_t parser_;
  TreeBuilder builder_;
  std::vector<Frame> frames_;
  FlatHashMap<std::string, Anchored> anchors_;
  std::uint64_t expanded_ = 0;
  StopCheck stop_;
  std::uint32_t events_ = 0;
};

}  // namespace

std::expected<Value, std::string> read_yaml(std::string_view text) {
  return YamlReader(text, nullptr).read();
}

std::expected<Value, std::string> read_yaml(std::string_view text, StopCheck stop) {
  return YamlReader(text, stop).read();
}

}  // namespace palomint::json
