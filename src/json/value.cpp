#include "json/value.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace palomint::json {

namespace {

using detail::Node;

constexpr std::size_t kHeader = sizeof(Node);
static_assert(kHeader % alignof(Value) == 0);
static_assert(alignof(Node) >= 2, "the low bit of a node pointer tags null and booleans");

Node* init_node(void* memory, Kind kind, std::uint64_t size, bool in_chunk) {
  Node* node = new (memory) Node;
  node->refs.store(1, std::memory_order_relaxed);
  node->kind = kind;
  node->in_chunk = in_chunk;
  node->size = size;
  return node;
}

// Readers carve nodes from 64 KiB chunks instead of one allocation each. A chunk counts its
// live nodes and frees itself with the last one, so values stay independently shareable.
constexpr std::size_t kChunkSize = std::size_t(1) << 16;
constexpr std::size_t kChunkHeader = 16;
constexpr std::size_t kLargestChunkNode = kChunkSize / 8;
// Counted into a chunk while it is being filled, so early frees cannot reach zero.
constexpr std::uint64_t kFillingBias = std::uint64_t(1) << 62;

struct ChunkHeader {
  std::atomic<std::uint64_t> live;
};

ChunkHeader* chunk_of(Node* node) {
  return reinterpret_cast<ChunkHeader*>(reinterpret_cast<std::uintptr_t>(node) & ~(kChunkSize - 1));
}

void release_chunk_count(ChunkHeader* chunk, std::uint64_t delta_down) {
  if (chunk->live.fetch_sub(delta_down, std::memory_order_acq_rel) == delta_down) {
    chunk->~ChunkHeader();
    std::free(chunk);
  }
}

}  // namespace

struct TreeBuilder::Arena {
  ChunkHeader* chunk = nullptr;
  std::size_t offset = 0;
  std::uint64_t carved = 0;

  ~Arena() { retire(); }

  void retire() {
    if (chunk == nullptr) return;
    // Replace the bias by the true number of nodes carved.
    release_chunk_count(chunk, kFillingBias - carved);
    chunk = nullptr;
  }

  void* carve(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t(7);
    if (chunk == nullptr || offset + bytes > kChunkSize) {
      retire();
      void* memory = std::aligned_alloc(kChunkSize, kChunkSize);
      if (memory == nullptr) throw std::bad_alloc();
      chunk = new (memory) ChunkHeader{kFillingBias};
      offset = kChunkHeader;
      carved = 0;
    }
    void* at = reinterpret_cast<char*>(chunk) + offset;
    offset += bytes;
    ++carved;
    return at;
  }
};

namespace {

Node* allocate(Kind kind, std::uint64_t size, std::size_t payload_bytes,
               TreeBuilder::Arena* arena = nullptr) {
  std::size_t bytes = kHeader + payload_bytes;
  if (arena != nullptr && bytes <= kLargestChunkNode) {
    return init_node(arena->carve(bytes), kind, size, true);
  }
  void* memory = std::malloc(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  return init_node(memory, kind, size, false);
}

char* text_payload(Node* node) {
  return reinterpret_cast<char*>(node) + kHeader;
}
Value* item_payload(Node* node) {
  return std::launder(reinterpret_cast<Value*>(reinterpret_cast<char*>(node) + kHeader));
}
Member* member_payload(Node* node) {
  return std::launder(reinterpret_cast<Member*>(reinterpret_cast<char*>(node) + kHeader));
}

Node* make_text(Kind kind, std::string_view text, TreeBuilder::Arena* arena = nullptr) {
  Node* node = allocate(kind, text.size(), text.size() + 1, arena);
  char* out = text_payload(node);
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return node;
}

// The first eight bytes as a big-endian number, zero-padded: comparing these orders two
// names by their bytes unless the first eight are alike.
std::uint64_t prefix_word(std::string_view s) {
  std::uint64_t v = 0;
  if (s.size() >= 8) {
    std::memcpy(&v, s.data(), 8);
    return __builtin_bswap64(v);
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    v |= std::uint64_t(static_cast<unsigned char>(s[i])) << (56 - 8 * i);
  }
  return v;
}

struct SortKey {
  std::uint64_t prefix;
  std::uint32_t index;
};

// Orders members by name bytes and drops earlier duplicates (the last one wins); returns
// the new count. Members past it are left moved-from (null).
std::size_t order_members(Member* first, std::size_t count) {
  Member* last = first + count;
  auto not_increasing = [](const Member& a, const Member& b) { return !(a.name() < b.name()); };
  if (std::adjacent_find(first, last, not_increasing) == last) return count;
  // Sort small keys instead of members: most names differ in their first eight bytes.
  SortKey inline_keys[64];
  std::vector<SortKey> heap_keys;
  SortKey* keys = inline_keys;
  if (count > 64) {
    heap_keys.resize(count);
    keys = heap_keys.data();
  }
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = {prefix_word(first[i].name()), static_cast<std::uint32_t>(i)};
  }
  std::sort(keys, keys + count, [first](const SortKey& a, const SortKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    std::string_view x = first[a.index].name(), y = first[b.index].name();
    if (x != y) return x < y;
    return a.index < b.index;  // equal names keep their order, so the last one is last
  });
  // Members are two handles each: moving them through raw storage costs no allocation for
  // the common small object.
  alignas(Member) unsigned char inline_storage[64 * sizeof(Member)];
  std::unique_ptr<unsigned char[]> heap_storage;
  unsigned char* storage = inline_storage;
  if (count > 64) {
    heap_storage.reset(new unsigned char[count * sizeof(Member)]);
    storage = heap_storage.get();
  }
  Member* sorted = reinterpret_cast<Member*>(storage);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && first[keys[i + 1].index].name() == first[keys[i].index].name()) continue;
    new (sorted + kept++) Member(std::move(first[keys[i].index]));
  }
  for (std::size_t i = 0; i < kept; ++i) {
    first[i] = std::move(sorted[i]);
    sorted[i].~Member();
  }
  for (std::size_t i = kept; i < count; ++i) first[i] = Member{};
  return kept;
}

void order_members(std::vector<Member>& members) {
  members.resize(order_members(members.data(), members.size()));
}

template <typename It>
Node* make_array(It first, std::size_t count, TreeBuilder::Arena* arena = nullptr) {
  Node* node = allocate(Kind::Array, count, count * sizeof(Value), arena);
  Value* out = item_payload(node);
  for (std::size_t i = 0; i < count; ++i, ++first) new (out + i) Value(std::move(*first));
  return node;
}

Node* make_object(std::vector<Member>& members) {
  Node* node = allocate(Kind::Object, members.size(), members.size() * sizeof(Member));
  Member* out = member_payload(node);
  for (std::size_t i = 0; i < members.size(); ++i) new (out + i) Member(std::move(members[i]));
  return node;
}

}  // namespace

Node* node_of(const Value& value) {
  return value.is_tagged() ? nullptr : value.node();
}

namespace {

// Frees the nodes of one value. Its nodes mostly lie in one chunk: the chunk's count drops
// once for each run of them. Nodes deeper than a fixed depth wait in a list, so that freeing
// a value nested however deep (built in code, not read) keeps the stack bounded.
class Teardown {
 public:
  Teardown() = default;
  Teardown(const Teardown&) = delete;
  Teardown& operator=(const Teardown&) = delete;
  ~Teardown() { flush(); }

  void run(Node* node) noexcept {
    destroy(node, 0);
    while (!deferred_.empty()) {
      Node* next = deferred_.back();
      deferred_.pop_back();
      destroy(next, 0);
    }
  }

 private:
  static constexpr unsigned kMaxDepth = 128;

  // Drops a child in place of its destructor, so that its chunk joins the run. The sole owner
  // takes no atomic step: no other thread holds the node to retain it meanwhile.
  void drop(const Value& child, unsigned depth) noexcept {
    Node* held = node_of(child);
    if (held == nullptr || (held->refs.load(std::memory_order_acquire) != 1 &&
                            held->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)) {
      return;
    }
    if (depth < kMaxDepth) {
      destroy(held, depth + 1);
    } else {
      deferred_.push_back(held);
    }
  }

  void destroy(Node* node, unsigned depth) noexcept {
    if (node->kind == Kind::Array) {
      const Value* items = item_payload(node);
      for (std::uint64_t i = 0; i < node->size; ++i) drop(items[i], depth);
    } else if (node->kind == Kind::Object) {
      const Member* members = member_payload(node);
      for (std::uint64_t i = 0; i < node->size; ++i) {
        drop(members[i].key, depth);
        drop(members[i].value, depth);
      }
    }
    bool in_chunk = node->in_chunk;
    node->~Node();
    if (in_chunk) {
      add(chunk_of(node));
    } else {
      std::free(node);
    }
  }

  void add(ChunkHeader* chunk) {
    if (chunk != chunk_) {
      flush();
      chunk_ = chunk;
    }
    ++count_;
  }

  void flush() {
    if (chunk_ != nullptr) release_chunk_count(chunk_, count_);
    chunk_ = nullptr;
    count_ = 0;
  }

  ChunkHeader* chunk_ = nullptr;
  std::uint64_t count_ = 0;
  std::vector<Node*> deferred_;
};

}  // namespace

void Value::destroy(Node* node) noexcept {
  Teardown().run(node);
}

Value Value::string(std::string_view text) {
  return Value(make_text(Kind::String, text));
}

std::optional<Value> Value::number(std::string_view text) {
  if (!is_json_number(text)) return std::nullopt;
  return number_unchecked(text);
}

Value Value::number_unchecked(std::string_view text) {
  return Value(make_text(Kind::Number, text));
}

Value Value::integer(std::int64_t v) {
  return number_unchecked(std::to_string(v));
}

Value Value::unsigned_integer(std::uint64_t v) {
  return number_unchecked(std::to_string(v));
}

Value Value::array(std::vector<Value> items) {
  return Value(make_array(items.begin(), items.size()));
}

Value Value::object(std::vector<Member> members) {
  order_members(members);
  return Value(make_object(members));
}

const Value* Value::find(std::string_view name) const noexcept {
  auto members = this->members();
  auto it = std::lower_bound(members.begin(), members.end(), name,
                             [](const Member& m, std::string_view n) { return m.name() < n; });
  if (it == members.end() || it->name() != name) return nullptr;
  return &it->value;
}

const Value* Value::at(std::size_t index) const noexcept {
  auto items = this->items();
  return index < items.size() ? &items[index] : nullptr;
}

void Value::make_unique() {
  if (is_tagged() || node()->refs.load(std::memory_order_acquire) == 1) return;
  Node* old = node();
  Node* copy = nullptr;
  switch (old->kind) {
    case Kind::Array: {
      copy = allocate(Kind::Array, old->size, old->size * sizeof(Value));
      const Value* from = item_payload(old);
      Value* to = item_payload(copy);
      for (std::uint64_t i = 0; i < old->size; ++i) new (to + i) Value(from[i]);
      break;
    }
    case Kind::Object: {
      copy = allocate(Kind::Object, old->size, old->size * sizeof(Member));
      const Member* from = member_payload(old);
      Member* to = member_payload(copy);
      for (std::uint64_t i = 0; i < old->size; ++i) new (to + i) Member(from[i]);
      break;
    }
    default:
      copy = make_text(old->kind, text_unchecked());
      break;
  }
  *this = Value(copy);
}

bool Value::set_member(std::string_view name, Value value) {
  if (!is_object()) return false;
  if (Value* existing = find_mut(name)) {
    *existing = std::move(value);
    return true;
  }
  std::vector<Member> members(this->members().begin(), this->members().end());
  auto it = std::lower_bound(members.begin(), members.end(), name,
                             [](const Member& m, std::string_view n) { return m.name() < n; });
  members.insert(it, Member{Value::string(name), std::move(value)});
  *this = Value(make_object(members));
  return true;
}

bool Value::erase_member(std::string_view name) {
  if (find(name) == nullptr) return false;
  std::vector<Member> members;
  members.reserve(size() - 1);
  for (const Member& m : this->members()) {
    if (m.name() != name) members.push_back(m);
  }
  *this = Value(make_object(members));
  return true;
}

Value* Value::find_mut(std::string_view name) {
  if (find(name) == nullptr) return nullptr;
  make_unique();
  return const_cast<Value*>(find(name));
}

std::span<Value> Value::items_mut() {
  if (!is_array()) return {};
  make_unique();
  return {item_payload(node()), static_cast<std::size_t>(node()->size)};
}

std::span<Member> Value::members_mut() {
  if (!is_object()) return {};
  make_unique();
  return {member_payload(node()), static_cast<std::size_t>(node()->size)};
}

bool Value::push_item(Value value) {
  if (!is_array()) return false;
  std::vector<Value> items(this->items().begin(), this->items().end());
  items.push_back(std::move(value));
  *this = Value(make_array(items.begin(), items.size()));
  return true;
}

bool Value::erase_item(std::size_t index) {
  if (index >= items().size()) return false;
  std::vector<Value> items(this->items().begin(), this->items().end());
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
  *this = Value(make_array(items.begin(), items.size()));
  return true;
}

// ---------------------------------------------------------------------------------------
// TreeBuilder

namespace {
// Longer texts are rarely repeated (descriptions); interning them would only cost hashing.
constexpr std::size_t kInternLimit = 48;
}  // namespace

// A direct-mapped cache rather than a hash map: most repeats are near each other (the same
// keys in every schema), and a missed repeat only costs a second copy of a short text.
struct TreeBuilder::Interned {
  static constexpr int kBits = 12;
  Value slots[2][1u << kBits];
  // The first and last eight bytes and the length of each slot's text: together they are
  // the whole of any text up to 16 bytes, and a miss is decided without touching the node.
  struct Key {
    std::uint64_t head = 0, tail = 0, size = ~0ULL;
  };
  Key keys[2][1u << kBits];
};

TreeBuilder::TreeBuilder() : arena_(std::make_unique<Arena>()) {}
TreeBuilder::~TreeBuilder() {
  // Every value must let go of its node before the arena hands its chunk back.
  interned_.reset();
  stack_.clear();
  arena_.reset();
}

namespace {
std::uint64_t load_up_to_8(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
    return v;
  }
  // Byte by byte: a partial copy into a word stalls the load that follows it.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}
}  // namespace

Value TreeBuilder::intern(Kind kind, std::string_view text) {
  if (interned_ == nullptr) {
    // The table costs more to set up than a small document (a recorded body) repeats.
    constexpr std::size_t kTextsBeforeInterning = 512;
    if (++plain_texts_ < kTextsBeforeInterning) return Value(make_text(kind, text, arena_.get()));
    interned_ = std::make_unique<Interned>();
  }
  std::size_t n = text.size();
  std::uint64_t head = load_up_to_8(text.data(), n);
  std::uint64_t tail = n > 8 ? load_up_to_8(text.data() + n - 8, 8) : 0;
  std::uint64_t h =
      (head * 0x9E3779B97F4A7C15ULL) ^ (tail * 0xC2B2AE3D27D4EB4FULL) ^ (n * 0x165667B19E3779F9ULL);
  int table = kind == Kind::String ? 0 : 1;
  std::size_t index = h >> (64 - Interned::kBits);
  Value& slot = interned_->slots[table][index];
  Interned::Key& key = interned_->keys[table][index];
  if (key.size == n && key.head == head && key.tail == tail &&
      (n <= 16 || std::memcmp(slot.text_unchecked().data() + 8, text.data() + 8, n - 16) == 0)) {
    return slot;
  }
  slot = Value(make_text(kind, text, arena_.get()));
  key = {head, tail, n};
  return slot;
}

void TreeBuilder::push_string(std::string_view text) {
  stack_.push_back(text.size() <= kInternLimit
                       ? intern(Kind::String, text)
                       : Value(make_text(Kind::String, text, arena_.get())));
}

void TreeBuilder::push_number(std::string_view text) {
  stack_.push_back(text.size() <= kInternLimit
                       ? intern(Kind::Number, text)
                       : Value(make_text(Kind::Number, text, arena_.get())));
}

void TreeBuilder::end_array(std::size_t count) {
  auto first = stack_.end() - static_cast<std::ptrdiff_t>(count);
  Value made(make_array(first, count, arena_.get()));
  stack_.erase(first, stack_.end());
  stack_.push_back(std::move(made));
}

void TreeBuilder::end_object(std::size_t count) {
  auto first = stack_.end() - static_cast<std::ptrdiff_t>(2 * count);
  Node* node = allocate(Kind::Object, count, count * sizeof(Member), arena_.get());
  Member* out = member_payload(node);
  for (std::size_t i = 0; i < count; ++i) {
    new (out + i) Member{std::move(first[2 * i]), std::move(first[2 * i + 1])};
  }
  // Duplicates removed leave null members past the new size: harmless to keep unreleased
  // since moved-from values own nothing.
  node->size = order_members(out, count);
  stack_.erase(first, stack_.end());
  stack_.push_back(Value(node));
}

Value TreeBuilder::finish() {
  if (stack_.empty()) return Value();
  Value result = std::move(stack_.back());
  stack_.clear();
  return result;
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

// The position of the first byte at or after `from` that needs an escape (a control byte, a
// quote or a backslash), or the size; eight bytes are tested at a time.
std::size_t first_escape_candidate(std::string_view text, std::size_t from) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    // A byte below 0x20, or a zero byte after the xor; bytes of 0x80 and above never match.
    const std::uint64_t hits =
        ((word - kOnes * 0x20) | (quote - kOnes) | (backslash - kOnes)) & ~word & kHighs;
    if (hits != 0) break;
  }
  for (; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == '"' || byte == '\\') return i;
  }
  return text.size();
}

}  // namespace

void write_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (true) {
    i = first_escape_candidate(text, i);
    if (i == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    out.append(text, run, i - run);
    run = ++i;
    switch (byte) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
        break;
    }
  }
  out.append(text, run);
  out.push_back('"');
}

void write_json(const Value& root, std::string& out) {
  // An explicit stack: edited values are not bound by the readers' nesting limit.
  struct Frame {
    const Value* container;
    std::size_t next;
  };
  std::vector<Frame> stack;
  const Value* current = &root;
  for (;;) {
    if (current != nullptr) {
      switch (current->kind()) {
        case Kind::Null:
          out.append("null");
          break;
        case Kind::Boolean:
          out.append(current->as_bool() ? "true" : "false");
          break;
        case Kind::Number:
          out.append(current->number_text());
          break;
        case Kind::String:
          write_json_string(current->as_string(), out);
          break;
        case Kind::Array:
          out.push_back('[');
          stack.push_back({current, 0});
          break;
        case Kind::Object:
          out.push_back('{');
          stack.push_back({current, 0});
          break;
      }
      current = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.next == top.container->size()) {
      out.push_back(top.container->is_array() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    if (top.next > 0) out.push_back(',');
    if (top.container->is_array()) {
      current = &top.container->items()[top.next];
    } else {
      const Member& m = top.container->members()[top.next];
      write_json_string(m.name(), out);
      out.push_back(':');
      current = &m.value;
    }
    ++top.next;
  }
}

std::string to_json(const Value& value) {
  std::string out;
  write_json(value, out);
  return out;
}

bool is_json_number(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto digit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
  if (i < n && text[i] == '-') ++i;
  if (!digit(i)) return false;
  if (text[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && text[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

}  // namespace palomint::json
