/*
 * Computes coverage statistics from a coverage map's model and turns them into Python values,
 * either as a dict of per-dimension counts or as a list of threshold violations. The model is
 * read, and everything needed from it is copied into local C++ values, before `map.release()`;
 * after that only those copies are used to build Python objects. Small helpers turn each
 * statistics struct into a dict and each timeline into a list of `(time, count)` tuples.
 * CheckThresholds relies on one shared order across `params`, the `dimensions` array,
 * `kPieceFigures` and its `i == 0` test for operations.
 */
#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/recording/coverage_state.h"
#include "openapi/report/statistics.h"
#include "python/coverage_map.h"
#include "python/map_methods.h"
#include "python/readers.h"
#include "python/values.h"

namespace palomint::python {

namespace {

using Stats = openapi::CoverageStatistics;
using Figure = openapi::UntracedSchema::Figure;

// The figure of pieces left out that each dimension of check_thresholds counts, in its order.
constexpr std::array<Figure, 6> kPieceFigures = {Figure::none,      Figure::parameters,
                                                 Figure::none,      Figure::none,
                                                 Figure::responses, Figure::response_keywords};

// Preallocates the list at full size and fills it by index; `PyList_SET_ITEM` takes over the
// tuple's reference, which is why the tuple is released from its `Ref` instead of being dropped.
Ref timeline_object(const std::vector<openapi::TimelinePoint>& timeline) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(timeline.size())));
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    Ref time = float_object(timeline[i].time);
    Ref count = count_object(timeline[i].count);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                    Ref::steal(PyTuple_Pack(2, time.get(), count.get())).release());
  }
  return list;
}

Ref seen_object(const Stats::SeenCounts& counts) {
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict.get(), "seen", count_object(counts.seen));
  set_item(dict.get(), "total", count_object(counts.total));
  set_item(dict.get(), "timeline", timeline_object(counts.timeline));
  return dict;
}

Ref graded_object(const Stats::GradedCounts& counts) {
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict.get(), "positive", count_object(counts.positive));
  set_item(dict.get(), "negative", count_object(counts.negative));
  set_item(dict.get(), "partial", count_object(counts.partial));
  set_item(dict.get(), "full", count_object(counts.full));
  set_item(dict.get(), "total", count_object(counts.total));
  set_item(dict.get(), "timeline", timeline_object(counts.timeline));
  return dict;
}

// `elapsed_total_seconds` is cast to double so it goes through the same `float_object` helper as
// the timeline times.
Ref responses_object(const Stats::ResponseCounts& counts) {
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict.get(), "seen", count_object(counts.seen));
  set_item(dict.get(), "total", count_object(counts.total));
  set_item(dict.get(), "elapsed_total_seconds",
           float_object(static_cast<double>(counts.elapsed_total_seconds)));
  set_item(dict.get(), "timeline", timeline_object(counts.timeline));
  return dict;
}

Ref response_keywords_object(const Stats::ResponseKeywordCounts& counts) {
  Ref dict = Ref::steal(PyDict_New());
  set_item(dict.get(), "reached", count_object(counts.reached));
  set_item(dict.get(), "violated", count_object(counts.violated));
  set_item(dict.get(), "total", count_object(counts.total));
  return dict;
}

// Covered and total of one dimension, in the order of the threshold parameters.
struct Dimension {
  std::uint64_t covered;
  std::uint64_t total;
};

}  // namespace

// The statistics are computed inside `with_stack_room` while the map is being read. The map is
// released before any Python objects are built, so the dict is made only from the local `stats`
// copy.
Ref members::Statistic::body(Replayed<CoverageMapObject> map) {
  const Stats stats = with_stack_room([&map] { return Stats::compute(map.read().model); });
  map.release();
  Ref result = Ref::steal(PyDict_New());
  set_item(result.get(), "operations", seen_object(stats.operations));
  set_item(result.get(), "parameters", graded_object(stats.parameters));
  set_item(result.get(), "keywords", graded_object(stats.keywords));
  set_item(result.get(), "examples", seen_object(stats.examples));
  set_item(result.get(), "responses", responses_object(stats.responses));
  set_item(result.get(), "response_keywords", response_keywords_object(stats.response_keywords));
  return result;
}

Ref members::CheckThresholds::body(Replayed<CoverageMapObject> map, Arguments<params> args) {
  // Each parameter names its dimension.
  constexpr std::size_t kDimensions = std::size(params);
  // An empty slot means no minimum was given, and that dimension is not checked at all.
  std::array<std::optional<double>, kDimensions> minimums;
  for (std::size_t i = 0; i < kDimensions; ++i) {
    PyObject* argument = args.at(i);
    // Arguments left out keep their slot empty instead of being treated as a minimum of 0.
    if (!given(argument)) continue;
    minimums[i] =
        convert_argument(params[i].name, [argument] { return float_from_object(argument); });
    // NaN would never fail, and a minimum outside the percentages always passes or always
    // fails: each is a mistake that must not pass a CI run unnoticed.
    if (!(*minimums[i] >= 0.0 && *minimums[i] <= 100.0)) {
      raise(PyExc_ValueError,
            fmt::format("argument '{}': a percentage from 0 to 100 is needed, got {}",
                        params[i].name, *minimums[i]));
    }
  }

  const Stats stats = with_stack_room([&map] { return Stats::compute(map.read().model); });
  // The left-out path names are copied out now because the model can only be read until
  // `map.release()` below.
  std::vector<std::string> left_out_paths;
  for (const openapi::LeftOutPathItem& item : map.read().model.left_out_path_items) {
    left_out_paths.push_back(item.path);
  }
  // Pieces left out of an operation, each named in the violation of the figure it counts in.
  struct LeftOutPiece {
    openapi::UntracedSchema::Figure figure;
    std::string_view method;
    std::string path;
    std::string target;
  };
  std::vector<LeftOutPiece> left_out_pieces;
  // Every untraced schema of every operation is recorded with its method, path and target, so the
  // violations can name it once the map has been released.
  for (const openapi::RegisteredPath& path : map.read().model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      for (const openapi::UntracedSchema& piece : operation.untraced_schemas) {
        left_out_pieces.push_back(
            {piece.figure, http::method_name(method), path.key, piece.target});
      }
    }
  }
  map.release();
  // The parameter, keyword and response-keyword rows count only fully covered or reached items as
  // covered, so a partial match does not raise the percentage.
  const std::array<Dimension, kDimensions> dimensions{{
      {stats.operations.seen, stats.operations.total},
      {stats.parameters.full, stats.parameters.total},
      {stats.keywords.full, stats.keywords.total},
      {stats.examples.seen, stats.examples.total},
      {stats.responses.seen, stats.responses.total},
      {stats.response_keywords.reached, stats.response_keywords.total},
  }};
  Ref result = Ref::steal(PyList_New(0));
  for (std::size_t i = 0; i < kDimensions; ++i) {
    const Dimension& dimension = dimensions[i];
    // A dimension with no items is skipped. This avoids dividing by zero, and it means an empty
    // dimension never fails, whatever its minimum.
    if (!minimums[i] || dimension.total == 0) continue;
    // For example, 3 covered of 4 gives 75.0, so a minimum of 80 fails and a minimum of 75 passes,
    // because only a minimum strictly above the actual value counts.
    const double actual =
        static_cast<double>(dimension.covered) / static_cast<double>(dimension.total) * 100.0;
    // A NaN minimum compares false and so never fails.
    if (!(*minimums[i] > actual)) continue;
    Ref violation = Ref::steal(PyDict_New());
    set_item(violation.get(), "dimension", text_object(params[i].name));
    set_item(violation.get(), "actual", float_object(actual));
    set_item(violation.get(), "minimum", float_object(*minimums[i]));
    // Each path item left out counts as an operation never called: say which.
    if (i == 0 && !left_out_paths.empty()) {
      Ref left_out = Ref::steal(PyList_New(0));
      for (const std::string& path : left_out_paths) append_item(left_out.get(), text_object(path));
      set_item(violation.get(), "left_out_path_items", left_out);
    }
    // Each piece left out counts as one never met in its figure: say which.
    Ref pieces;
    for (const LeftOutPiece& piece : left_out_pieces) {
      // The operations, keywords and examples rows map to `Figure::none`, so no pieces are ever
      // listed under them; pieces with figure none match no row either.
      if (piece.figure == Figure::none || piece.figure != kPieceFigures[i]) continue;
      if (!pieces) pieces = Ref::steal(PyList_New(0));
      Ref named = Ref::steal(PyDict_New());
      set_item(named.get(), "method", text_object(piece.method));
      set_item(named.get(), "path", text_object(piece.path));
      set_item(named.get(), "target", text_object(piece.target));
      append_item(pieces.get(), named);
    }
    if (pieces) set_item(violation.get(), "left_out_pieces", pieces);
    append_item(result.get(), violation);
  }
  return result;
}

}  // namespace palomint::python
