// Locations of the validator: JSON-pointer texts of keywords and instances, the instance
// path built lazily on the stack while an instance is walked, and the chain of followed
// references that gives errors their evaluation path.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace palomint::jsonschema {

namespace detail {
struct LocationBlock {
  std::atomic<std::size_t> refs;
  std::size_t size;
  char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
};
}  // namespace detail

class LazyLocation;

// An immutable JSON-pointer text shared by atomic reference count. The empty text (the
// root) holds no block at all, so every empty location is the same value and costs nothing.
class Location {
 public:
  Location() noexcept = default;
  explicit Location(std::string_view text);
  Location(const Location& other) noexcept : block_(other.block_) { retain(); }
  Location(Location&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Location& operator=(const Location& other) noexcept {
    Location copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  Location& operator=(Location&& other) noexcept {
    Location moved(std::move(other));
    std::swap(block_, moved.block_);
    return *this;
  }
  ~Location() { release(); }

  std::string_view as_str() const noexcept {
    return block_ ? std::string_view(block_->text(), block_->size) : std::string_view();
  }
  std::size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return block_ == nullptr; }

  // This text, "/", then the segment with "~" written "~0" and "/" written "~1".
  Location join(std::string_view segment) const;
  // This text, "/", then the index in decimal.
  Location join_index(std::uint64_t index) const;
  // The first text directly followed by the second; the first itself when the second is empty.
  static Location concat(const Location& first, const Location& second);

  // True when both hold the very same shared text.
  bool shares_text_with(const Location& other) const noexcept { return block_ == other.block_; }
  // Location("<text quoted and escaped>").
  std::string debug_string() const;

  friend bool operator==(const Location& a, const Location& b) noexcept {
    return a.block_ == b.block_ || a.as_str() == b.as_str();
  }
  friend bool operator==(const Location& a, std::string_view b) noexcept { return a.as_str() == b; }
  template <typename H>
  friend H AbslHashValue(H state, const Location& location) {
    return H::combine(std::move(state), location.as_str());
  }

 private:
  friend class LazyLocation;
  explicit Location(detail::LocationBlock* block) noexcept : block_(block) {}
  // A new text of exactly `size` bytes written by `fill(char*)`.
  template <typename Fill>
  static Location build(std::size_t size, Fill&& fill);

  void retain() const noexcept {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept;

  detail::LocationBlock* block_ = nullptr;
};

// The shared empty location (the root).
inline Location empty_location() noexcept {
  return Location();
}
// The shared locations /0 to /15, built together on first use.
const Location& index_location(std::uint64_t index);

// One step from a value to a child: a borrowed property name or an array index.
class LocationSegment {
 public:
  static constexpr LocationSegment property(std::string_view name) noexcept {
    return LocationSegment(name.data(), name.size(), false);
  }
  static constexpr LocationSegment index(std::uint64_t index) noexcept {
    return LocationSegment(nullptr, index, true);
  }
  bool is_index() const noexcept { return is_index_; }
  std::string_view property_name() const noexcept {
    return is_index_ ? std::string_view() : std::string_view(name_, value_);
  }
  std::uint64_t index_value() const noexcept { return is_index_ ? value_ : 0; }

 private:
  constexpr LocationSegment(const char* name, std::uint64_t value, bool is_index) noexcept
      : name_(name), value_(value), is_index_(is_index) {}
  const char* name_;
  std::uint64_t value_;  // name length or index
  bool is_index_;
};

// One link of an instance path on the stack of the validator that descends into a child.
// It owns nothing and is valid only while the call that built it runs; the text is made
// only when an error or a trace event asks for it.
class LazyLocation {
 public:
  // The root: no parent, and its segment is never read.
  constexpr LazyLocation() noexcept : segment_(LocationSegment::index(0)), parent_(nullptr) {}
  LazyLocation(LocationSegment segment, const LazyLocation& parent) noexcept
      : segment_(segment), parent_(&parent) {}

  LazyLocation push(std::string_view property) const noexcept {
    return LazyLocation(LocationSegment::property(property), *this);
  }
  LazyLocation push(std::uint64_t index) const noexcept {
    return LazyLocation(LocationSegment::index(index), *this);
  }

  bool is_root() const noexcept { return parent_ == nullptr; }
  const LazyLocation* parent() const noexcept { return parent_; }
  const LocationSegment& segment() const noexcept { return segment_; }

  Location to_location() const;

 private:
  LocationSegment segment_;
  const LazyLocation* parent_;
};

// One reference followed while validating: built on the stack of a reference keyword when
// it hands the instance to its target. Both locations are borrowed from that keyword.
class RefTracker {
 public:
  RefTracker(const Location& relative_location, const Location& target_location,
             const RefTracker* parent) noexcept
      : relative_location_(&relative_location),
        target_location_(&target_location),
        parent_(parent) {}
  RefTracker(const RefTracker&) = delete;
  RefTracker& operator=(const RefTracker&) = delete;

  const Location& relative_location() const noexcept { return *relative_location_; }
  const Location& target_location() const noexcept { return *target_location_; }
  const RefTracker* parent() const noexcept { return parent_; }
  // The relative locations of every reference from the outermost one down to this one,
  // computed once on first use.
  const Location& chain_path() const;

 private:
  const Location* relative_location_;
  const Location* target_location_;
  const RefTracker* parent_;
  mutable std::optional<Location> chain_path_;
};

// Where an error sits on the way through the schema, references followed included.
class EvaluationPath {
 public:
  enum class Form : std::uint8_t { FromSchemaLocation = 0, Explicit = 1, Tracked = 2 };

  // The error's schema location stands for the path (no reference was followed).
  EvaluationPath() noexcept = default;
  static EvaluationPath from_schema_location() noexcept { return EvaluationPath(); }
  static EvaluationPath explicit_path(Location path) noexcept {
    return EvaluationPath(Form::Explicit, std::move(path), Location());
  }
  // The chain path of a tracker followed by a suffix, joined only when first asked for.
  static EvaluationPath tracked(Location chain_path, Location suffix) noexcept {
    return EvaluationPath(Form::Tracked, std::move(chain_path), std::move(suffix));
  }

  Form form() const noexcept { return form_; }
  // The explicit path, or the chain path of the tracked form.
  const Location& path() const noexcept { return path_; }
  const Location& suffix() const noexcept { return suffix_; }
  // The whole path; the schema location of the error answers for FromSchemaLocation.
  Location resolve(const Location& schema_location) const;

 private:
  EvaluationPath(Form form, Location path, Location suffix) noexcept
      : form_(form), path_(std::move(path)), suffix_(std::move(suffix)) {}
  Form form_ = Form::FromSchemaLocation;
  Location path_;
  Location suffix_;
  mutable std::optional<Location> joined_;
};

// The evaluation path of an error raised at `keyword_location` below the tracker: the chain
// path, then the keyword location without the target's location when it starts with it.
EvaluationPath evaluation_path_of(const RefTracker& tracker, const Location& keyword_location);

}  // namespace palomint::jsonschema

template <>
struct fmt::formatter<palomint::jsonschema::Location> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const palomint::jsonschema::Location& location, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(location.as_str(), ctx);
  }
};
