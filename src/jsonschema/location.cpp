/*
 * Builds, joins and caches the reference-counted JSON-pointer texts of Location. Every new text is
 * sized first, allocated as one block (a header followed by its bytes) and then written in place
 * by a fill callback. join and join_index append one property or index segment, and concat glues
 * two texts. LazyLocation::to_location turns a stack chain of links into one text, reusing the
 * shared /0 to /15 locations. RefTracker::chain_path caches, on each tracker, the relative
 * locations from the outermost reference down, and evaluation_path_of pairs that chain with the
 * part of a keyword location below the reference target.
 */
#include "jsonschema/location.h"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <new>

#include "json/internal_error.h"
#include "json/value.h"

namespace palomint::jsonschema {

namespace {

// Counts the bytes a property name takes once escaped: each "~" or "/" grows from one byte to two,
// so "a/b~" needs 6.
std::size_t escaped_size(std::string_view segment) noexcept {
  std::size_t size = segment.size();
  for (char c : segment) size += (c == '~' || c == '/') ? 1 : 0;
  return size;
}

// Writes exactly what escaped_size counted, "~" as "~0" and "/" as "~1", and returns the new end;
// out must have room for that many bytes.
char* write_escaped(char* out, std::string_view segment) noexcept {
  for (char c : segment) {
    if (c == '~' || c == '/') {
      *out++ = '~';
      *out++ = c == '~' ? '0' : '1';
    } else {
      *out++ = c;
    }
  }
  return out;
}

// At least one digit, so 0 gives "0"; for 1234 the loop divides three times and returns 4.
std::size_t decimal_size(std::uint64_t value) noexcept {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// to_chars writes only the digits, exactly decimal_size(value) of them, which the caller has
// already reserved; a uint64 never needs more than 20.
char* write_decimal(char* out, std::uint64_t value) noexcept {
  return std::to_chars(out, out + 20, value).ptr;
}

// Size and writer of one LazyLocation segment must agree, since to_location places each segment by
// its size before writing it.
std::size_t segment_size(const LocationSegment& segment) noexcept {
  return segment.is_index() ? decimal_size(segment.index_value())
                            : escaped_size(segment.property_name());
}

char* write_segment(char* out, const LocationSegment& segment) noexcept {
  return segment.is_index() ? write_decimal(out, segment.index_value())
                            : write_escaped(out, segment.property_name());
}

}  // namespace

template <typename Fill>
Location Location::build(std::size_t size, Fill&& fill) {
  // An empty text gets no block, which keeps the rule that every empty Location holds a null
  // block.
  if (size == 0) return Location();
  // One allocation holds the header and then the text, which text() reaches just past the header;
  // there is no terminating null, so the text is read only through the stored size.
  void* memory = ::operator new(sizeof(detail::LocationBlock) + size);
  // The block starts with one reference, owned by the returned Location.
  auto* block = new (memory) detail::LocationBlock{{1}, size};
  fill(block->text());
  return Location(block);
}

Location::Location(std::string_view text)
    : Location(build(text.size(), [&](char* out) { std::memcpy(out, text.data(), text.size()); })) {
}

void Location::release() noexcept {
  // Only the owner that drops the last reference destroys and frees the block; acq_rel orders the
  // other owners' earlier uses before the free.
  if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~LocationBlock();
    ::operator delete(block_);
  }
}

Location Location::join(std::string_view segment) const {
  std::string_view base = as_str();
  // Base, one "/", then the escaped segment: joining "a/b" to "/x" gives "/x/a~1b", 2 + 1 + 4 = 7
  // bytes.
  return build(base.size() + 1 + escaped_size(segment), [&](char* out) {
    out = std::copy(base.begin(), base.end(), out);
    *out++ = '/';
    write_escaped(out, segment);
  });
}

Location Location::join_index(std::uint64_t index) const {
  std::string_view base = as_str();
  // Index 12 joined to the root gives "/12", 0 + 1 + 2 = 3 bytes.
  return build(base.size() + 1 + decimal_size(index), [&](char* out) {
    out = std::copy(base.begin(), base.end(), out);
    *out++ = '/';
    write_decimal(out, index);
  });
}

Location Location::concat(const Location& first, const Location& second) {
  // The early returns share the existing block instead of copying, so concat("/a", empty) shares
  // its text with "/a".
  if (second.empty()) return first;
  if (first.empty()) return second;
  std::string_view a = first.as_str();
  std::string_view b = second.as_str();
  return build(a.size() + b.size(), [&](char* out) {
    out = std::copy(a.begin(), a.end(), out);
    std::copy(b.begin(), b.end(), out);
  });
}

std::string Location::debug_string() const {
  std::string out = "Location(";
  json::write_json_string(as_str(), out);
  out += ')';
  return out;
}

const Location& index_location(std::uint64_t index) {
  // Never freed: errors and events of any thread may hold these until the process ends.
  static const std::array<Location, 16>* const table = [] {
    auto* built = new std::array<Location, 16>();
    for (std::uint64_t i = 0; i < built->size(); ++i) (*built)[i] = Location().join_index(i);
    return built;
  }();
  // Callers must stay below 16, as to_location checks before calling.
  if (index >= table->size()) throw_internal_error("index location out of range");
  return (*table)[index];
}

Location LazyLocation::to_location() const {
  if (parent_ == nullptr) return Location();
  // A direct index child of the root below 16 reuses the shared entry instead of allocating.
  if (parent_->parent_ == nullptr && segment_.is_index() && segment_.index_value() < 16) {
    return index_location(segment_.index_value());
  }
  std::size_t size = 0;
  // One "/" plus the segment for each link up to the root: root → "a" → 3 gives 2 + 2 = 4 bytes
  // for "/a/3".
  for (const LazyLocation* link = this; link->parent_ != nullptr; link = link->parent_) {
    size += 1 + segment_size(link->segment_);
  }
  // The links run from this one up to the root, so the text is written from its end.
  return Location::build(size, [&](char* text) {
    char* end = text + size;
    for (const LazyLocation* link = this; link->parent_ != nullptr; link = link->parent_) {
      // For "/a/3": end 4 drops to 3, "3" goes at 3 and "/" at 2; then "a" goes at 1 and "/" at 0.
      end -= segment_size(link->segment_);
      write_segment(end, link->segment_);
      *--end = '/';
    }
  });
}

const Location& RefTracker::chain_path() const {
  if (chain_path_) return *chain_path_;
  // Fill the missing ancestors from the outermost down, without recursing.
  absl::InlinedVector<const RefTracker*, 16> missing;
  // Stops at the first ancestor with a cached path, or past the outermost tracker; up to 16
  // trackers fit without a heap allocation.
  for (const RefTracker* tracker = this; tracker != nullptr && !tracker->chain_path_;
       tracker = tracker->parent_) {
    missing.push_back(tracker);
  }
  // Outermost first, so each parent's chain_path_ is already set when concat reads it; a tracker
  // with no parent takes its relative location alone.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const RefTracker& tracker = **it;
    tracker.chain_path_ =
        tracker.parent_ != nullptr
            ? Location::concat(*tracker.parent_->chain_path_, *tracker.relative_location_)
            : *tracker.relative_location_;
  }
  return *chain_path_;
}

Location EvaluationPath::resolve(const Location& schema_location) const {
  switch (form_) {
    case Form::FromSchemaLocation:
      return schema_location;
    case Form::Explicit:
      return path_;
    case Form::Tracked:
      break;
  }
  // Only the Tracked form joins, once, and later calls return the same cached text.
  if (!joined_) joined_ = Location::concat(path_, suffix_);
  return *joined_;
}

EvaluationPath evaluation_path_of(const RefTracker& tracker, const Location& keyword_location) {
  std::string_view keyword = keyword_location.as_str();
  std::string_view target = tracker.target_location().as_str();
  // Only whole segments are stripped: /$defs/x is no prefix of /$defs/xy/type. A keyword
  // outside the target (or any keyword under a target at the resource root) keeps it all.
  std::string_view rest = keyword.substr(std::min(target.size(), keyword.size()));
  bool inside =
      !target.empty() && keyword.starts_with(target) && (rest.empty() || rest.front() == '/');
  // A keyword equal to the target leaves an empty rest, and so the empty location as suffix.
  Location suffix = inside ? Location(rest) : keyword_location;
  return EvaluationPath::tracked(tracker.chain_path(), std::move(suffix));
}

}  // namespace palomint::jsonschema
