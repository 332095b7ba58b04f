// JSON type codes shared by the keyword validators and the request parser: one bit per type.
#pragma once

#include <fmt/format.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

namespace palomint::jsonschema {

class JsonType {
 public:
  // None stands for no type wherever a type is optional.
  enum Code : std::uint8_t {
    None = 0,
    Null = 1,
    Boolean = 2,
    Integer = 4,
    Number = 8,
    String = 16,
    Array = 32,
    Object = 64,
  };

  constexpr JsonType() noexcept = default;
  constexpr JsonType(Code code) noexcept : code_(code) {}
  constexpr operator Code() const noexcept { return code_; }
  constexpr std::uint8_t bits() const noexcept { return code_; }

  // Exactly one of the seven lower-case names, byte for byte; None for anything else.
  static constexpr JsonType from_name(std::string_view name) noexcept {
    for (JsonType type : kAll) {
      if (type.name() == name) return type;
    }
    return None;
  }
  // The type's name; empty for None.
  constexpr std::string_view name() const noexcept {
    switch (code_) {
      case Null:
        return "null";
      case Boolean:
        return "boolean";
      case Integer:
        return "integer";
      case Number:
        return "number";
      case String:
        return "string";
      case Array:
        return "array";
      case Object:
        return "object";
      case None:
        break;
    }
    return {};
  }

 private:
  static constexpr Code kAll[] = {Null, Boolean, Integer, Number, String, Array, Object};
  Code code_ = None;
};

// A union of JsonType bits. Bit 7 is never set on sound state; iterating or printing a set
// that holds it aborts.
class JsonTypeSet {
 public:
  constexpr JsonTypeSet() noexcept = default;
  constexpr JsonTypeSet(std::initializer_list<JsonType> types) noexcept {
    for (JsonType type : types) bits_ |= type.bits();
  }
  static constexpr JsonTypeSet from_bits(std::uint8_t bits) noexcept {
    JsonTypeSet set;
    set.bits_ = bits;
    return set;
  }

  constexpr JsonTypeSet& insert(JsonType type) noexcept {
    bits_ |= type.bits();
    return *this;
  }
  constexpr bool contains(JsonType type) const noexcept {
    return type != JsonType::None && (bits_ & type.bits()) == type.bits();
  }
  constexpr bool empty() const noexcept { return bits_ == 0; }
  constexpr std::size_t size() const noexcept { return std::popcount(bits_); }
  constexpr std::uint8_t bits() const noexcept { return bits_; }
  friend constexpr bool operator==(JsonTypeSet, JsonTypeSet) noexcept = default;

  // Yields the contained types from the lowest bit to the highest.
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = JsonType;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = JsonType;

    constexpr iterator() noexcept = default;
    JsonType operator*() const;
    constexpr iterator& operator++() noexcept {
      rest_ &= static_cast<std::uint8_t>(rest_ - 1);
      return *this;
    }
    constexpr iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend constexpr bool operator==(iterator, iterator) noexcept = default;

   private:
    friend class JsonTypeSet;
    constexpr explicit iterator(std::uint8_t rest) noexcept : rest_(rest) {}
    std::uint8_t rest_ = 0;
  };
  constexpr iterator begin() const noexcept { return iterator(bits_); }
  constexpr iterator end() const noexcept { return iterator(0); }

  // "(" then the type names in iteration order separated by ", ", then ")".
  std::string to_string() const;

 private:
  std::uint8_t bits_ = 0;
};

}  // namespace palomint::jsonschema

template <>
struct fmt::formatter<palomint::jsonschema::JsonType> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(palomint::jsonschema::JsonType type, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(type.name(), ctx);
  }
};

template <>
struct fmt::formatter<palomint::jsonschema::JsonTypeSet> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(palomint::jsonschema::JsonTypeSet set, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(set.to_string(), ctx);
  }
};
