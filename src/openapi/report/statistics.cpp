/*
 * Computes coverage totals over a whole model. CoverageStatistics::compute walks each operation's
 * parameters and responses into one shared stats object, then sorts and merges every timeline.
 * Keyword maps are read through visit_states: the first callback gets spans of entry states from a
 * starting slot, and the second gets counts of entries that never changed, which count as
 * unreached. Parameter readings follow the same piece_reading rules as the text report.
 * gap_sort_key builds the listing key of a coverage gap, blanking the fields its kind does not
 * name.
 */
#include "openapi/report/statistics.h"

#include <bit>
#include <limits>

namespace palomint::openapi {
namespace {

// IEEE 754 total order: negative values reversed below positive ones, NaNs at the ends.
std::int64_t total_order_key(double value) {
  auto bits = std::bit_cast<std::int64_t>(value);
  // For a negative value, bits >> 63 is all ones, and shifting it as unsigned leaves every bit but
  // the sign. The XOR therefore flips the magnitude bits, so larger magnitudes get smaller keys,
  // while positive values keep their bits. Example: -1.0 keys below -0.5, which keys below 0.5.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

void add_point(std::vector<TimelinePoint>& timeline, double time) {
  // A time of 0.0 adds no point, so the item counts in its totals without a timeline entry.
  if (time != 0.0) timeline.push_back(TimelinePoint{time, 1});
}

void count_parameter(const Parameter& parameter, CoverageStatistics& stats) {
  // complete stays true only while every counted keyword is covered; root_valid and root_invalid
  // come from the schema root entry.
  bool complete = true;
  bool root_valid = false;
  bool root_invalid = false;
  const KeywordMap& map = parameter.keywords;
  auto count_states = [&](std::size_t first, std::span<const EntryState> states) {
    for (std::size_t at = 0; at < states.size(); ++at) {
      const std::size_t slot = first + at;
      const EntryState state = states[at];
      switch (state.kind) {
        case KeywordEntryKind::Keyword: {
          // The keyword at the root "$ref" is left out of every keyword count.
          if (state.has(EntryState::kRootRef)) break;
          CoverageStatistics::GradedCounts& keywords = stats.keywords;
          ++keywords.total;
          if (state.has(EntryState::kTimed))
            add_point(keywords.timeline, map.entry_at(slot).first_covered);
          if (state.has(EntryState::kValid)) ++keywords.positive;
          if (state.has(EntryState::kInvalid)) ++keywords.negative;
          if (state.has(EntryState::kCovered)) {
            ++keywords.full;
          } else {
            complete = false;
            // A keyword hit by a valid or an invalid value but not covered counts as partial; one
            // hit by neither counts in total only.
            if (state.has(EntryState::kValid | EntryState::kInvalid)) ++keywords.partial;
          }
          break;
        }
        case KeywordEntryKind::AnnotationValue:
          ++stats.examples.total;
          if (state.has(EntryState::kValid)) {
            ++stats.examples.seen;
            if (state.has(EntryState::kTimed)) {
              add_point(stats.examples.timeline, map.entry_at(slot).first_covered);
            }
          }
          break;
        case KeywordEntryKind::SchemaRoot:
          // Only a SchemaRoot entry flagged kRoot sets the root flags; a later one overwrites an
          // earlier one.
          if (state.has(EntryState::kRoot)) {
            root_valid = state.has(EntryState::kValid);
            root_invalid = state.has(EntryState::kInvalid);
          }
          break;
        case KeywordEntryKind::ListMember:
        case KeywordEntryKind::Unsupported:
          break;
      }
    }
  };
  // Unchanged entries were never reached: they count, and none of them is covered.
  auto count_unchanged = [&](const KeywordMap::KindCounts& kinds) {
    const std::uint32_t keywords = kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)];
    stats.keywords.total += keywords;
    if (keywords > 0) complete = false;
    stats.examples.total += kinds[static_cast<std::size_t>(KeywordEntryKind::AnnotationValue)];
  };
  map.visit_states(count_states, count_unchanged);
  CoverageStatistics::GradedCounts& parameters = stats.parameters;
  ++parameters.total;
  if (root_valid) ++parameters.positive;
  if (root_invalid) ++parameters.negative;
  // Passing complete gives the same reading as piece_reading(parameter), since the covered flag
  // matters only when hits > 0 and the piece is not left out.
  count_reading(piece_reading(parameter.hits, parameter.left_out, complete), parameters.full,
                parameters.partial);
  // The completion point follows complete alone, not the reading; add_point drops a completed_at
  // of 0.0.
  if (complete) add_point(parameters.timeline, parameter.completed_at);
}

void count_response(const DeclaredResponse& response, CoverageStatistics& stats) {
  ++stats.responses.total;
  if (response.hits > 0) {
    ++stats.responses.seen;
    add_point(stats.responses.timeline, response.first_seen);
  }
  // elapsed_sum is added for every response, whether seen or not.
  stats.responses.elapsed_total_seconds += response.elapsed_sum;
  CoverageStatistics::ResponseKeywordCounts& counts = stats.response_keywords;
  for (const BodyContent& content : response.contents) {
    content.keywords.visit_states(
        [&](std::size_t, std::span<const EntryState> states) {
          for (const EntryState state : states) {
            if (state.kind != KeywordEntryKind::Keyword || state.has(EntryState::kRootRef)) {
              continue;
            }
            ++counts.total;
            // A keyword counts as reached when a valid or an invalid value hit it, and as violated
            // when an invalid one did.
            if (state.has(EntryState::kValid | EntryState::kInvalid)) ++counts.reached;
            if (state.has(EntryState::kInvalid)) ++counts.violated;
          }
        },
        [&](const KeywordMap::KindCounts& kinds) {
          counts.total += kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)];
        });
  }
  // Unread contents add to the total only, lowering the reached share.
  counts.total += unread_contents(response);
}

}  // namespace

bool every_keyword_covered(const KeywordMap& map) {
  bool covered = true;
  map.visit_states(
      [&](std::size_t, std::span<const EntryState> states) {
        for (const EntryState state : states) {
          if (state.kind == KeywordEntryKind::Keyword && !state.has(EntryState::kRootRef) &&
              !state.has(EntryState::kCovered)) {
            covered = false;
          }
        }
      },
      // Entries that never changed were never reached.
      [&](const KeywordMap::KindCounts& kinds) {
        if (kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)] > 0) covered = false;
      });
  return covered;
}

PieceReading piece_reading(const Parameter& parameter) {
  // Only a piece sent whose schema is traced needs its keywords read.
  const bool looked = parameter.hits > 0 && !parameter.left_out;
  return piece_reading(parameter.hits, parameter.left_out,
                       looked && every_keyword_covered(parameter.keywords));
}

void finish_timeline(std::vector<TimelinePoint>& timeline) {
  // Fewer than two points are already sorted and merged.
  if (timeline.size() < 2) return;
  std::stable_sort(timeline.begin(), timeline.end(),
                   [](const TimelinePoint& a, const TimelinePoint& b) {
                     return total_order_key(a.time) < total_order_key(b.time);
                   });
  std::size_t kept = 0;
  for (std::size_t i = 1; i < timeline.size(); ++i) {
    TimelinePoint& last = timeline[kept];
    if (total_order_key(timeline[i].time) == total_order_key(last.time)) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // Example: (5,1),(3,2),(5,4) sorts to (3,2),(5,1),(5,4) and merges to (3,2),(5,5); a sum
      // beyond the uint64 maximum stays at the maximum.
      last.count = timeline[i].count > kMax - last.count ? kMax : last.count + timeline[i].count;
    } else {
      // kept indexes the last merged point, so distinct times move down in place over merged ones.
      timeline[++kept] = timeline[i];
    }
  }
  timeline.resize(kept + 1);
}

CoverageStatistics CoverageStatistics::compute(const CoverageModel& model) {
  CoverageStatistics stats;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      for (const Parameter& parameter : operation.parameters) count_parameter(parameter, stats);
      for (const DeclaredResponse& response : operation.responses.declared) {
        count_response(response, stats);
      }
      if (operation.responses.has_default) {
        count_response(operation.responses.default_response, stats);
      }
      // Unread pieces and unusable response keys add to totals only, never to seen or covered
      // counts.
      stats.parameters.total += operation.unread_pieces;
      stats.responses.total += operation.responses.unusable_keys;
      ++stats.operations.total;
      if (operation.hits > 0) {
        ++stats.operations.seen;
        add_point(stats.operations.timeline, operation.first_seen);
      }
    }
  }
  // What a left-out path item declares is unknown: it counts as one operation never called.
  stats.operations.total += model.left_out_path_items.size();
  // Each timeline is sorted and merged once, after every point is in.
  for (std::vector<TimelinePoint>* timeline :
       {&stats.operations.timeline, &stats.parameters.timeline, &stats.keywords.timeline,
        &stats.examples.timeline, &stats.responses.timeline}) {
    finish_timeline(*timeline);
  }
  return stats;
}

GapSortKey gap_sort_key(std::string_view path, http::HttpMethod method, GapKind kind,
                        std::string_view parameter, std::string_view schema_path) {
  const auto code = static_cast<std::uint8_t>(kind);
  // Codes 2 to 6 (parameter_uncovered through example_unseen) name a parameter, and codes 3 to 5
  // (the keyword kinds) name a schema path. A blanked field ties, so the stable sort keeps input
  // order there.
  const bool names_parameter = code >= 2 && code <= 6;
  const bool names_keyword = code >= 3 && code <= 5;
  // A path item left out has no method: it sorts before the gaps of the operations beside it.
  const bool has_method = kind != GapKind::path_item_left_out;
  return GapSortKey{path, has_method ? http::method_name(method) : std::string_view(), kind,
                    names_parameter ? parameter : std::string_view(),
                    names_keyword ? schema_path : std::string_view()};
}

}  // namespace palomint::openapi
