// Values that a method returns, written down in C++ while it holds the map and made into
// Python objects once it has let go of it. Making Python objects may start the garbage
// collector, whose finalizers may let other threads run (closing a socket does), and those
// threads must never find the map held by a method that is only building its result.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/hash_tables.h"
#include "python/binding.h"

namespace palomint::python {

// One value as a flat sequence of items: scalars, and containers opened and closed around
// theirs. Every item inside a dict carries a key, a string literal (it outlives the values);
// items of lists and tuples carry none.
class PlainValues {
 public:
  void none(const char* key) { items_.push_back({Kind::none, 0, key, 0}); }
  void text(const char* key, std::string_view value);
  // A text that many items repeat from one place in memory (a path template that every gap
  // of its operations names): kept once and made into one Python object that they all
  // share, so the result grows with the texts' sum, not with their product.
  void shared_text(const char* key, std::string_view value);
  void count(const char* key, std::uint64_t value) {
    items_.push_back({Kind::count, 0, key, value});
  }
  void number(const char* key, double value) {
    items_.push_back({Kind::number, 0, key, std::bit_cast<std::uint64_t>(value)});
  }
  void begin_dict(const char* key = nullptr) { items_.push_back({Kind::dict, 0, key, 0}); }
  void begin_list(const char* key = nullptr) { items_.push_back({Kind::list, 0, key, 0}); }
  void begin_tuple(const char* key = nullptr) { items_.push_back({Kind::tuple, 0, key, 0}); }
  void end() { items_.push_back({Kind::end, 0, nullptr, 0}); }
  // Room for `items` more items and `text_bytes` more bytes of text, where a caller knows.
  void reserve(std::size_t items, std::size_t text_bytes) {
    items_.reserve(items_.size() + items);
    texts_.reserve(texts_.size() + text_bytes);
  }

  // The Python object of the first value written, with everything inside it.
  Ref to_python() const;

 private:
  enum class Kind : std::uint8_t { none, text, shared_text, count, number, dict, list, tuple, end };
  struct Item {
    Kind kind;
    std::uint32_t size;  // of a text
    const char* key;
    std::uint64_t value;  // a count, a number's bits, or a text's offset in texts_
  };

  std::vector<Item> items_;
  std::string texts_;
  // Where each shared text's source (its address and size) was kept in texts_.
  FlatHashMap<std::pair<const char*, std::size_t>, std::uint64_t> shared_;
};

}  // namespace palomint::python
