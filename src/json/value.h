// The JSON document value: immutable once built, subtrees shared by reference count.
//
// A Value is one machine word. Null and booleans are tagged words without a node; every
// other kind points at a reference-counted node, so copying a Value (and with it a whole
// subtree) costs one atomic increment. Editing goes through the copy-on-write members,
// which clone a node only when another Value still shares it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace palomint::json {

enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

// Nesting limit of every reader: the 128th level of arrays or objects is an error.
inline constexpr int kMaxDepth = 127;

struct Member;

namespace detail {
struct Node {
  std::atomic<std::uint32_t> refs;
  Kind kind;
  bool in_chunk;       // carved from a reader's chunk rather than allocated alone
  std::uint64_t size;  // text bytes (without the trailing NUL), items or members
};
}  // namespace detail

class Value {
 public:
  Value() noexcept : bits_(kNullBits) {}
  Value(const Value& other) noexcept : bits_(other.bits_) { retain(); }
  Value(Value&& other) noexcept : bits_(std::exchange(other.bits_, kNullBits)) {}
  Value& operator=(const Value& other) noexcept {
    Value copy(other);
    std::swap(bits_, copy.bits_);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    Value moved(std::move(other));
    std::swap(bits_, moved.bits_);
    return *this;
  }
  ~Value() { release(); }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept { return Value(b ? kTrueBits : kFalseBits); }
  static Value string(std::string_view text);
  // A number from its decimal text; none when the text is not a JSON number.
  static std::optional<Value> number(std::string_view text);
  // The caller guarantees JSON number syntax (readers that already checked it).
  static Value number_unchecked(std::string_view text);
  static Value integer(std::int64_t v);
  static Value unsigned_integer(std::uint64_t v);
  static Value array(std::vector<Value> items);
  // Members are put in the byte order of their names; of repeated names the last one wins.
  static Value object(std::vector<Member> members);

  Kind kind() const noexcept {
    return is_tagged() ? (bits_ == kNullBits ? Kind::Null : Kind::Boolean) : node()->kind;
  }
  bool is_null() const noexcept { return bits_ == kNullBits; }
  bool is_bool() const noexcept { return bits_ == kTrueBits || bits_ == kFalseBits; }
  bool is_number() const noexcept { return kind() == Kind::Number; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors answer with an empty or false value for another kind, never crash.
  bool as_bool() const noexcept { return bits_ == kTrueBits; }
  std::string_view number_text() const noexcept {
    return is_number() ? text_unchecked() : std::string_view();
  }
  std::string_view as_string() const noexcept {
    return is_string() ? text_unchecked() : std::string_view();
  }
  std::span<const Value> items() const noexcept;
  std::span<const Member> members() const noexcept;
  // Items of an array, members of an object, bytes of a string or number text; else 0.
  std::size_t size() const noexcept { return is_tagged() ? 0 : node()->size; }
  bool empty() const noexcept { return size() == 0; }

  // Object member by exact name (binary search over the ordered members).
  const Value* find(std::string_view name) const noexcept;
  const Value* at(std::size_t index) const noexcept;

  // True when both handles hold the same node (or the same null or boolean).
  bool same_node(const Value& other) const noexcept { return bits_ == other.bits_; }
  // Number of handles sharing this node (1 for null and booleans).
  std::uint32_t use_count() const noexcept {
    return is_tagged() ? 1 : node()->refs.load(std::memory_order_relaxed);
  }

  // Copy-on-write editing: the node is cloned first when another handle shares it.
  // Inserts the member or replaces the value of an existing one; false on a non-object.
  bool set_member(std::string_view name, Value value);
  // Removes the member; false when absent or not an object.
  bool erase_member(std::string_view name);
  // Mutable member value, or null when absent or not an object.
  Value* find_mut(std::string_view name);
  // Mutable items of an array (empty span for other kinds).
  std::span<Value> items_mut();
  // Member values may be changed through this span; names must not be.
  std::span<Member> members_mut();
  bool push_item(Value value);
  bool erase_item(std::size_t index);

 private:
  static constexpr std::uintptr_t kNullBits = 1;
  static constexpr std::uintptr_t kFalseBits = 3;
  static constexpr std::uintptr_t kTrueBits = 5;

  explicit Value(std::uintptr_t bits) noexcept : bits_(bits) {}
  explicit Value(detail::Node* node) noexcept : bits_(reinterpret_cast<std::uintptr_t>(node)) {}

  bool is_tagged() const noexcept { return (bits_ & 1) != 0; }
  detail::Node* node() const noexcept { return reinterpret_cast<detail::Node*>(bits_); }
  // The payload follows the node header: text bytes, items or members.
  const char* payload() const noexcept {
    return reinterpret_cast<const char*>(node()) + sizeof(detail::Node);
  }
  std::string_view text_unchecked() const noexcept {
    return {payload(), static_cast<std::size_t>(node()->size)};
  }
  void retain() const noexcept {
    if (!is_tagged()) node()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (!is_tagged() && node()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(node());
  }
  static void destroy(detail::Node* node) noexcept;
  void make_unique();

  friend class TreeBuilder;
  friend detail::Node* node_of(const Value&);
  std::uintptr_t bits_;
};

struct Member {
  Value key;  // always a string
  Value value;
  std::string_view name() const noexcept { return key.as_string(); }
};

inline std::span<const Value> Value::items() const noexcept {
  if (!is_array()) return {};
  return {std::launder(reinterpret_cast<const Value*>(payload())),
          static_cast<std::size_t>(node()->size)};
}

inline std::span<const Member> Value::members() const noexcept {
  if (!is_object()) return {};
  return {std::launder(reinterpret_cast<const Member*>(payload())),
          static_cast<std::size_t>(node()->size)};
}

// Builds values bottom-up on a stack: the readers and the Python conversion feed it.
// Short strings and numbers are interned within one build, so a document that repeats
// "type": "string" ten thousand times holds each text once.
class TreeBuilder {
 public:
  TreeBuilder();
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;
  struct Arena;  // where the nodes of one build are carved from

  void push(Value value) { stack_.push_back(std::move(value)); }
  void push_string(std::string_view text);
  void push_number(std::string_view text);  // JSON number syntax already checked
  // Pops `count` values and pushes the array made of them.
  void end_array(std::size_t count);
  // Pops `count` key/value pairs (key pushed first) and pushes the object.
  void end_object(std::size_t count);
  std::size_t stack_size() const noexcept { return stack_.size(); }
  const Value& top() const { return stack_.back(); }
  // The single finished value (null when nothing was pushed).
  Value finish();

 private:
  struct Interned;
  Value intern(Kind kind, std::string_view text);
  std::vector<Value> stack_;
  std::unique_ptr<Arena> arena_;
  std::unique_ptr<Interned> interned_;  // made once the build has pushed enough texts
  std::size_t plain_texts_ = 0;
};

// Compact JSON text: no blanks, members in stored order, numbers as their text.
std::string to_json(const Value& value);
void write_json(const Value& value, std::string& out);
// The text as one JSON string, quoted, with the escapes JSON requires and no others.
void write_json_string(std::string_view text, std::string& out);

// True when the text is one JSON number (an optional '-', integer digits without a
// superfluous leading zero, an optional fraction and exponent).
bool is_json_number(std::string_view text) noexcept;

}  // namespace palomint::json
