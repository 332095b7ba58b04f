// Totals per coverage dimension with timelines of the moments items were first reached, and
// the orders in which coverage gaps and uncovered keywords are listed.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "openapi/model/model.h"

namespace palomint::openapi {

// `count` items were first reached at `time` (seconds since the Unix epoch).
struct TimelinePoint {
  double time = 0.0;
  std::uint64_t count = 0;

  bool operator==(const TimelinePoint&) const = default;
};

// Sorts by time (IEEE 754 total order) and merges equal times, counts saturating.
void finish_timeline(std::vector<TimelinePoint>& timeline);

// How a parameter or a request body reads in every parameter figure: the summaries, each
// operation's coverage, statistic(), the gates, the four reports and coverage_gaps().
enum class PieceReading : std::uint8_t { not_reached, partial, full };

// Not reached until a request sends it. Sent, it is full when every keyword of its schema that
// can be traced is covered, so at once when it holds none (an untraceable media type, an empty
// schema), and partial otherwise; one whose schema is left out is never full. `covered` says
// whether every counted keyword of its map is covered.
constexpr PieceReading piece_reading(std::uint64_t hits, bool left_out, bool covered) noexcept {
  if (hits == 0) return PieceReading::not_reached;
  return covered && !left_out ? PieceReading::full : PieceReading::partial;
}

// The same, reading the parameter's keyword map when it was sent.
PieceReading piece_reading(const Parameter& parameter);

// Whether the parameter reads other than not reached, which its keywords do not decide.
constexpr bool piece_reached(const Parameter& parameter) noexcept {
  return piece_reading(parameter.hits, parameter.left_out, false) != PieceReading::not_reached;
}

// Counts a piece of that reading as `full` or `partial`; one not reached counts in neither.
constexpr void count_reading(PieceReading reading, std::uint64_t& full,
                             std::uint64_t& partial) noexcept {
  if (reading == PieceReading::full) {
    ++full;
  } else if (reading == PieceReading::partial) {
    ++partial;
  }
}

// Whether every counted keyword of the map (every keyword entry but the one at "/$ref") is
// covered; a map without any is.
bool every_keyword_covered(const KeywordMap& map);

struct CoverageStatistics {
  // Operations, and example and default values.
  struct SeenCounts {
    std::vector<TimelinePoint> timeline;
    std::uint64_t seen = 0;
    std::uint64_t total = 0;
  };
  // Parameters, and keyword locations.
  struct GradedCounts {
    std::vector<TimelinePoint> timeline;
    std::uint64_t positive = 0;
    std::uint64_t negative = 0;
    std::uint64_t partial = 0;
    std::uint64_t full = 0;
    std::uint64_t total = 0;
  };
  struct ResponseCounts {
    std::vector<TimelinePoint> timeline;
    std::uint64_t seen = 0;
    std::uint64_t total = 0;
    float elapsed_total_seconds = 0.0f;
  };
  struct ResponseKeywordCounts {
    std::uint64_t reached = 0;
    std::uint64_t violated = 0;
    std::uint64_t total = 0;
  };

  SeenCounts operations;
  GradedCounts parameters;
  GradedCounts keywords;
  SeenCounts examples;
  ResponseCounts responses;
  ResponseKeywordCounts response_keywords;

  // A snapshot of the model's coverage; reads the model only.
  static CoverageStatistics compute(const CoverageModel& model);
};

enum class GapKind : std::uint8_t {
  operation_unseen = 0,
  response_uncovered = 1,
  parameter_uncovered = 2,
  keyword_miss = 3,
  keyword_needs_valid = 4,
  keyword_needs_invalid = 5,
  example_unseen = 6,
  untraced_schema = 7,  // a declared piece whose schema is not traced, with why
  // A path item whose "$ref" built nothing; it has no method.
  path_item_left_out = 8,
  operation_error = 9,  // an error recorded for the operation, which makes it partial
};

// Byte order, a prefix first. The same text of the model, as the records of one path template
// or parameter share, is equal without reading it: sorting the many gaps of one long template
// must not compare the template over and over.
inline std::strong_ordering compare_text(std::string_view a, std::string_view b) noexcept {
  if (a.data() == b.data() && a.size() == b.size()) return std::strong_ordering::equal;
  return a <=> b;
}

// Where a coverage gap is listed.
struct GapSortKey {
  std::string_view path;
  std::string_view method;  // upper-case name, so DELETE sorts before GET
  GapKind kind = GapKind::operation_unseen;
  std::string_view parameter;
  std::string_view schema_path;

  std::strong_ordering operator<=>(const GapSortKey& other) const noexcept {
    if (auto c = compare_text(path, other.path); c != 0) return c;
    if (auto c = compare_text(method, other.method); c != 0) return c;
    if (auto c = kind <=> other.kind; c != 0) return c;
    if (auto c = compare_text(parameter, other.parameter); c != 0) return c;
    return compare_text(schema_path, other.schema_path);
  }
  bool operator==(const GapSortKey& other) const noexcept { return (*this <=> other) == 0; }
};

// The key of a gap; the parameter counts only for the parameter kinds and the schema path
// only for the keyword kinds, so other gaps of one operation keep their input order. The
// method counts for every kind but path_item_left_out.
GapSortKey gap_sort_key(std::string_view path, http::HttpMethod method, GapKind kind,
                        std::string_view parameter, std::string_view schema_path);

struct UncoveredKeywordKey {
  std::string_view path;
  std::string_view method;
  std::string_view parameter;
  std::string_view schema_path;

  std::strong_ordering operator<=>(const UncoveredKeywordKey& other) const noexcept {
    if (auto c = compare_text(path, other.path); c != 0) return c;
    if (auto c = compare_text(method, other.method); c != 0) return c;
    if (auto c = compare_text(parameter, other.parameter); c != 0) return c;
    return compare_text(schema_path, other.schema_path);
  }
  bool operator==(const UncoveredKeywordKey& other) const noexcept {
    return (*this <=> other) == 0;
  }
};

// Stable sort of records by the key `key_of` gives each one.
template <class Record, class KeyOf>
void stable_sort_by_key(std::span<Record> records, KeyOf key_of) {
  std::stable_sort(records.begin(), records.end(),
                   [&](const Record& a, const Record& b) { return key_of(a) < key_of(b); });
}

// Gap order: (path, method name, kind, parameter, schema path); `key_of` returns the record's
// gap_sort_key.
template <class Gap, class KeyOf>
void sort_coverage_gaps(std::span<Gap> gaps, KeyOf key_of) {
  stable_sort_by_key(gaps, key_of);
}

// Uncovered-keyword order: (path, method name, parameter, schema path).
template <class Keyword, class KeyOf>
void stable_sort_uncovered_keywords(std::span<Keyword> keywords, KeyOf key_of) {
  stable_sort_by_key(keywords, key_of);
}

}  // namespace palomint::openapi
