// Values that a method returns, written down in C++ while it holds the map and made into
// Python objects once it has let go of it. Making Python objects may start the garbage
// collector, whose finalizers may let other threads run (closing a socket does), and those
// threads must never find the map held by a method that is only building its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "python/binding.h"

namespace palomint::python {

// One value as a flat sequence of items: scalars, and containers opened and closed around
// theirs. Every item inside a dict carries a key, a string literal (it outlives the values);
// items of lists and tuples carry none.
class PlainValues {
 public:
  void none(const char* key) { items_.push_back({.kind = Kind::none, .key = key}); }
  void text(const char* key, std::string_view value);
  void count(const char* key, std::uint64_t value) {
    items_.push_back({.kind = Kind::count, .key = key, .count = value});
  }
  void number(const char* key, double value) {
    items_.push_back({.kind = Kind::number, .key = key, .number = value});
  }
  void begin_dict(const char* key = nullptr) { items_.push_back({.kind = Kind::dict, .key = key}); }
  void begin_list(const char* key = nullptr) { items_.push_back({.kind = Kind::list, .key = key}); }
  void begin_tuple(const char* key = nullptr) {
    items_.push_back({.kind = Kind::tuple, .key = key});
  }
  void end() { items_.push_back({.kind = Kind::end}); }

  // The Python object of the first value written, with everything inside it.
  Ref to_python() const;

 private:
  enum class Kind : std::uint8_t { none, text, count, number, dict, list, tuple, end };
  struct Item {
    Kind kind;
    const char* key = nullptr;
    std::uint64_t count = 0;
    double number = 0;
    std::size_t offset = 0;  // of a text in texts_
    std::size_t size = 0;
  };

  std::vector<Item> items_;
  std::string texts_;
};

}  // namespace palomint::python
