/*
 * Turns a coverage model into Python lists of plain dictionaries that name what the recorded
 * traffic left unexercised. collect_gaps walks every registered path and operation. For each it
 * emits gaps for an unseen operation, unhit responses, unreached parameters, uncovered keywords,
 * unseen examples, untraced schemas and errors, then adds left-out path items and sorts the lot.
 * write_gap then writes each gap with keys chosen by its kind. collect_uncovered and
 * write_uncovered do the same for keyword entries alone. Both entry points read the map, build
 * every value, and release the map before converting to Python objects.
 */
#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "openapi/model/model.h"
#include "openapi/model/parameter.h"
#include "openapi/recording/coverage_state.h"
#include "openapi/report/statistics.h"
#include "openapi/schema/keyword_map.h"
#include "python/coverage_map.h"
#include "python/map_methods.h"
#include "python/plain_values.h"

namespace palomint::python {

namespace {

using openapi::GapKind;
using openapi::KeywordEntry;
using openapi::KeywordEntryKind;
using openapi::Satisfiability;

// Which side of a keyword's coverage is missing: no hit at all, only valid inputs seen
// (needs_invalid), or only invalid inputs seen (needs_valid).
enum class UncoveredState : std::uint8_t { miss = 0, needs_invalid = 1, needs_valid = 2 };

// The texts point into the model, which the exclusive borrow keeps unchanged for the call.
struct Gap {
  // Which of these fields mean anything depends on kind; write_gap writes only the ones that kind
  // uses.
  std::string_view path;
  std::string_view detail;  // status text, location name, piece or "$ref" left out
  std::string_view parameter;
  std::string_view schema_path;
  std::string_view reason;  // why a piece or path item is left out
  // Defaults matter for left-out path items, which never set method; write_gap writes None for
  // them instead of this GET.
  GapKind kind = GapKind::operation_unseen;
  http::HttpMethod method = http::HttpMethod::GET;
  Satisfiability satisfiability = Satisfiability::Normal;
};

struct UncoveredKeyword {
  std::string_view path;
  std::string_view parameter;
  std::string_view schema_path;
  openapi::ParameterLocation location = openapi::ParameterLocation::path;
  http::HttpMethod method = http::HttpMethod::GET;
  UncoveredState state = UncoveredState::miss;
  Satisfiability satisfiability = Satisfiability::Normal;
};

// These strings are the values written under the "kind" key.
std::string_view gap_kind_name(GapKind kind) {
  switch (kind) {
    case GapKind::operation_unseen:
      return "operation_unseen";
    case GapKind::response_uncovered:
      return "response_uncovered";
    case GapKind::parameter_uncovered:
      return "parameter_uncovered";
    case GapKind::keyword_miss:
      return "keyword_miss";
    case GapKind::keyword_needs_valid:
      return "keyword_needs_valid";
    case GapKind::keyword_needs_invalid:
      return "keyword_needs_invalid";
    case GapKind::example_unseen:
      return "example_unseen";
    case GapKind::untraced_schema:
      return "untraced_schema";
    case GapKind::path_item_left_out:
      return "path_item_left_out";
    case GapKind::operation_error:
      return "operation_error";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

std::string_view satisfiability_name(Satisfiability satisfiability) {
  switch (satisfiability) {
    case Satisfiability::Normal:
      return "Normal";
    case Satisfiability::Positive:
      return "Positive";
    case Satisfiability::Negative:
      return "Negative";
  }
  return "Normal";
}

std::string_view state_name(UncoveredState state) {
  switch (state) {
    case UncoveredState::miss:
      return "miss";
    case UncoveredState::needs_invalid:
      return "needs_invalid";
    case UncoveredState::needs_valid:
      return "needs_valid";
  }
  return "miss";
}

// A keyword entry that can be listed: the root "/$ref" stands for its target and is not a
// keyword of its own.
bool listed_keyword(std::string_view location, const KeywordEntry& entry) {
  // Annotation values and entries with an empty location are excluded here as well.
  return entry.kind == KeywordEntryKind::Keyword && !location.empty() && location != "/$ref";
}

// The state of a keyword entry that is not fully covered; none when it is.
std::optional<UncoveredState> uncovered_state(const KeywordEntry& entry) {
  const Satisfiability requirement = entry.satisfiability();
  // Positive needs only a valid hit, Negative only an invalid one, Normal both. For example,
  // valid=3, invalid=0 is full under Positive but needs_invalid under Normal. valid=0, invalid=2
  // is full under Negative but needs_valid under Normal.
  const bool full =
      (entry.valid > 0 && (entry.invalid > 0 || requirement == Satisfiability::Positive)) ||
      (entry.valid == 0 && entry.invalid > 0 && requirement == Satisfiability::Negative);
  if (full) return std::nullopt;
  if (entry.valid > 0) return UncoveredState::needs_invalid;
  if (entry.invalid > 0) return UncoveredState::needs_valid;
  // Both counts zero gives miss whatever the requirement.
  return UncoveredState::miss;
}

GapKind gap_kind_of(UncoveredState state) {
  switch (state) {
    case UncoveredState::miss:
      return GapKind::keyword_miss;
    case UncoveredState::needs_invalid:
      return GapKind::keyword_needs_invalid;
    case UncoveredState::needs_valid:
      return GapKind::keyword_needs_valid;
  }
  return GapKind::keyword_miss;
}

// Each gap copies base (path and method), then adds the parameter's location name and label.
void collect_parameter_gaps(const Gap& base, const openapi::Parameter& parameter,
                            std::vector<Gap>& gaps) {
  Gap gap = base;
  gap.detail = openapi::parameter_location_name(parameter.location);
  gap.parameter = parameter.label();
  // An unreached parameter yields a single parameter_uncovered gap, and none of its keywords are
  // listed.
  if (!openapi::piece_reached(parameter)) {
    gap.kind = GapKind::parameter_uncovered;
    gaps.push_back(gap);
    return;
  }
  // One gap value is reused across entries, so each branch overwrites the fields it writes.
  for (const auto& [location, entry] : parameter.keywords) {
    if (entry.kind == KeywordEntryKind::AnnotationValue) {
      // An example counts as seen once it has a valid hit.
      if (entry.valid > 0) continue;
      gap.kind = GapKind::example_unseen;
      // Cleared because an earlier keyword entry may have left its location here.
      gap.schema_path = {};
      gaps.push_back(gap);
      continue;
    }
    if (!listed_keyword(location, entry)) continue;
    std::optional<UncoveredState> state = uncovered_state(entry);
    if (!state) continue;
    gap.kind = gap_kind_of(*state);
    gap.schema_path = location;
    gap.satisfiability = entry.satisfiability();
    gaps.push_back(gap);
  }
}

std::vector<Gap> collect_gaps(const openapi::CoverageModel& model) {
  std::vector<Gap> gaps;
  for (const openapi::RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      Gap base;
      base.path = path.key;
      base.method = method;
      // An unseen operation still goes on to list its response, parameter and other gaps.
      if (operation.hits == 0) {
        Gap gap = base;
        gap.kind = GapKind::operation_unseen;
        gaps.push_back(gap);
      }
      // Reused for every missing response; only detail changes.
      Gap response_gap = base;
      response_gap.kind = GapKind::response_uncovered;
      for (const openapi::DeclaredResponse& response : operation.responses.declared) {
        if (response.hits > 0) continue;
        // The status pattern text becomes detail, which write_gap writes as "status_code".
        response_gap.detail = response.pattern.as_str();
        gaps.push_back(response_gap);
      }
      // The default response is checked only when the operation declares one.
      if (operation.responses.has_default && operation.responses.default_response.hits == 0) {
        response_gap.detail = "default";
        gaps.push_back(response_gap);
      }
      for (const openapi::Parameter& parameter : operation.parameters) {
        collect_parameter_gaps(base, parameter, gaps);
      }
      for (const openapi::UntracedSchema& untraced : operation.untraced_schemas) {
        Gap gap = base;
        gap.kind = GapKind::untraced_schema;
        gap.detail = untraced.target;
        gap.reason = untraced.reason;
        gaps.push_back(gap);
      }
      // In byte order, as the reports list them.
      const std::size_t first_error = gaps.size();
      for (const std::string& error : operation.errors) {
        Gap gap = base;
        gap.kind = GapKind::operation_error;
        gap.reason = error;
        gaps.push_back(gap);
      }
      // Sorting starts at first_error, so only this operation's error gaps are reordered by
      // message. Being stable, equal messages keep their order.
      std::stable_sort(gaps.begin() + static_cast<std::ptrdiff_t>(first_error), gaps.end(),
                       [](const Gap& a, const Gap& b) { return a.reason < b.reason; });
    }
  }
  // Left-out path items belong to no operation, so they are added after all operations and carry
  // no parameter or schema path.
  for (const openapi::LeftOutPathItem& item : model.left_out_path_items) {
    Gap gap;
    gap.path = item.path;
    gap.kind = GapKind::path_item_left_out;
    gap.detail = item.reference;
    gap.reason = item.reason;
    gaps.push_back(gap);
  }
  // Final order is by path, then method, kind, parameter and schema path, as the key built here
  // gives it.
  openapi::sort_coverage_gaps(std::span<Gap>(gaps), [](const Gap& gap) {
    return openapi::gap_sort_key(gap.path, gap.method, gap.kind, gap.parameter, gap.schema_path);
  });
  return gaps;
}

// Every dict begins with kind, method and path; the remaining keys follow from the kind.
void write_gap(PlainValues& out, const Gap& gap) {
  out.begin_dict();
  out.text("kind", gap_kind_name(gap.kind));
  if (gap.kind == GapKind::path_item_left_out) {
    out.none("method");
  } else {
    out.text("method", http::method_name(gap.method));
  }
  out.shared_text("path", gap.path);
  switch (gap.kind) {
    case GapKind::path_item_left_out:
      // For a left-out path item, detail holds the reference it was given, written under "ref".
      out.text("ref", gap.detail);
      out.text("reason", gap.reason);
      break;
    // An unseen operation needs nothing beyond path and method.
    case GapKind::operation_unseen:
      break;
    case GapKind::response_uncovered:
      out.text("status_code", gap.detail);
      break;
    case GapKind::parameter_uncovered:
    case GapKind::example_unseen:
      out.text("location", gap.detail);
      out.shared_text("parameter", gap.parameter);
      break;
    case GapKind::keyword_miss:
    case GapKind::keyword_needs_valid:
    case GapKind::keyword_needs_invalid:
      out.text("location", gap.detail);
      out.shared_text("parameter", gap.parameter);
      out.text("schema_path", gap.schema_path);
      out.text("satisfiability", satisfiability_name(gap.satisfiability));
      break;
    // For an untraced schema, detail holds its target.
    case GapKind::untraced_schema:
      out.text("target", gap.detail);
      out.text("reason", gap.reason);
      break;
    case GapKind::operation_error:
      out.text("reason", gap.reason);
      break;
  }
  out.end();
}

// Uses the same keyword filter and state as the keyword gaps. It does not check whether the
// parameter was reached, and it skips annotation values, so keywords of unreached parameters are
// listed here even though the gap list reports only parameter_uncovered for them.
std::vector<UncoveredKeyword> collect_uncovered(const openapi::CoverageModel& model) {
  std::vector<UncoveredKeyword> keywords;
  for (const openapi::RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      for (const openapi::Parameter& parameter : operation.parameters) {
        for (const auto& [location, entry] : parameter.keywords) {
          if (!listed_keyword(location, entry)) continue;
          std::optional<UncoveredState> state = uncovered_state(entry);
          if (!state) continue;
          keywords.push_back(UncoveredKeyword{
              .path = path.key,
              .parameter = parameter.label(),
              .schema_path = location,
              .location = parameter.location,
              .method = method,
              .state = *state,
              .satisfiability = entry.satisfiability(),
          });
        }
      }
    }
  }
  openapi::stable_sort_uncovered_keywords(
      std::span<UncoveredKeyword>(keywords), [](const UncoveredKeyword& keyword) {
        // Methods are compared by their name text here, not by enum value.
        return openapi::UncoveredKeywordKey{keyword.path, http::method_name(keyword.method),
                                            keyword.parameter, keyword.schema_path};
      });
  return keywords;
}

// Unlike write_gap, every dict has the same seven keys, including the location name and the state.
void write_uncovered(PlainValues& out, const UncoveredKeyword& keyword) {
  out.begin_dict();
  out.text("method", http::method_name(keyword.method));
  out.shared_text("path", keyword.path);
  out.text("location", openapi::parameter_location_name(keyword.location));
  out.shared_text("parameter", keyword.parameter);
  out.text("schema_path", keyword.schema_path);
  out.text("state", state_name(keyword.state));
  out.text("satisfiability", satisfiability_name(keyword.satisfiability));
  out.end();
}

}  // namespace

// The texts are copied out of the model before the map is let go.
Ref members::CoverageGaps::body(Replayed<CoverageMapObject> map) {
  const std::vector<Gap> gaps = with_stack_room([&map] { return collect_gaps(map.read().model); });
  PlainValues values;
  values.reserve(gaps.size() * 10 + 2, gaps.size() * 128);
  values.begin_list();
  for (const Gap& gap : gaps) write_gap(values, gap);
  values.end();
  // Released only after every gap has been written, because the collected views point into the
  // model.
  map.release();
  // Python objects are built only after the map is released.
  return values.to_python();
}

// Follows the same read, build, release and convert order as CoverageGaps::body, over uncovered
// keywords instead of gaps.
Ref members::UncoveredKeywords::body(Replayed<CoverageMapObject> map) {
  const std::vector<UncoveredKeyword> keywords =
      with_stack_room([&map] { return collect_uncovered(map.read().model); });
  PlainValues values;
  values.reserve(keywords.size() * 9 + 2, keywords.size() * 128);
  values.begin_list();
  for (const UncoveredKeyword& keyword : keywords) write_uncovered(values, keyword);
  values.end();
  map.release();
  return values.to_python();
}

}  // namespace palomint::python
