/*
 * Turns the coverage model into structured reports: per-operation reports in path-registry order,
 * each with parameter, response and body reports, plus a summary of their counters.
 * build_coverage_report and OperationReports::next both call build_operation_report. That call
 * visits each keyword map once, counting states and listing the keywords that are worth showing.
 * Each operation's counters are added to the summary with add_to_summary, then
 * add_left_out_path_items adds its totals, and finish_summary runs last, because only finish sets
 * the percentages. Locations of shared keyword entries are copied into the owning report's
 * ReportTexts, so those views live as long as some copy of that report.
 */
#include "openapi/report/report_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>

#include "http/methods.h"
#include "openapi/report/statistics.h"

namespace palomint::openapi {
namespace {

// Byte-wise a < b, eight bytes at a time: schema locations share long prefixes, and a library
// call per comparison dominated the sorts.
bool bytes_less(std::string_view a, std::string_view b) noexcept {
  // Compares eight-byte words loaded with memcpy, which needs no alignment, and falls back to
  // single bytes only for the tail.
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      // A little-endian load puts byte 0 lowest, so the swap is needed to make the first differing
      // byte decide. For example, "aaaaaaab" against "aaaaaaba" first differs at byte 6 ('a'
      // against 'b'); unswapped, byte 7 would dominate and the order would come out reversed.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y;
    }
  }
  // Bytes compare as unsigned so that the tail agrees with the word comparison: a byte of 0x80 or
  // more sorts after ASCII.
  for (; i < common; ++i) {
    if (a[i] != b[i]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
  }
  // When one text is a prefix of the other, the shorter one sorts first, so "ab" comes before
  // "abc".
  return a.size() < b.size();
}

// The sort is stable, so records with equal text keep the order in which they were visited.
template <class Record, class Text>
void sort_by_text(std::vector<Record>& records, Text Record::*text) {
  std::stable_sort(records.begin(), records.end(), [text](const Record& a, const Record& b) {
    return bytes_less(a.*text, b.*text);
  });
}

// Only `covered` counts toward the percentage. For example, covered 3, partial 1 and total 4 give
// 75, not 100.
void finish(PartialSummary& s) {
  s.percent = coverage_percent(s.covered, s.total);
}
void finish(CountSummary& s) {
  s.percent = coverage_percent(s.covered, s.total);
}
// Reached keywords include violated ones, so the percentage says how much of the schema was
// exercised, not how much conformed.
void finish(ResponseKeywordSummary& s) {
  s.percent = coverage_percent(s.reached, s.total);
}

// Percentages are not summed: call finish on the target after the last add.
void add(PartialSummary& to, const PartialSummary& from) {
  to.covered += from.covered;
  to.partial += from.partial;
  to.total += from.total;
}
void add(CountSummary& to, const CountSummary& from) {
  to.covered += from.covered;
  to.total += from.total;
}
void add(ResponseKeywordSummary& to, const ResponseKeywordSummary& from) {
  to.reached += from.reached;
  to.violated += from.violated;
  to.total += from.total;
}

// A parameter reads as every figure reads it, from its keywords counted here.
void add_parameter(OperationCoverage& coverage, const PartialSummary& keywords,
                   const Parameter& parameter) {
  // `keywords` must already hold this parameter's final counts. The flag is true when every
  // counted keyword is covered, including when none were counted.
  add(coverage.keywords, keywords);
  ++coverage.parameters.total;
  count_reading(
      piece_reading(parameter.hits, parameter.left_out, keywords.covered == keywords.total),
      coverage.parameters.covered, coverage.parameters.partial);
}

// Pieces that could not be read at all count as parameters never sent.
void add_unread_pieces(OperationCoverage& coverage, const Operation& operation) {
  // Only the total grows, so each unread piece lowers the parameter percentage.
  coverage.parameters.total += operation.unread_pieces;
}

// Dividing by the hit count and then multiplying by 1000 turns the summed seconds into
// milliseconds. For example, a sum of 0.3 over 3 hits gives 100.
std::optional<float> average_elapsed_ms(float elapsed_sum, std::uint64_t hits) {
  if (hits == 0) return std::nullopt;
  return elapsed_sum / static_cast<float>(hits) * 1000.0f;
}

// An entry to list, held by reference while its list is sorted, so that the sort moves little.
struct ListedEntry {
  // A view either into the map's own key or into the report's ReportTexts.
  std::string_view location;
  // Points into the keyword map, so it is valid only while that map is unchanged.
  const KeywordEntry* entry;
};

// Never returns full, because the caller counts covered keywords without listing them.
KeywordReport keyword_report(std::string_view location, const KeywordEntry& entry) {
  if (entry.kind == KeywordEntryKind::Unsupported) {
    return {location, KeywordState::unsupported, std::nullopt, std::nullopt,
            entry.requirement == 0 ? UnsupportedReason::InvalidPattern
                                   : UnsupportedReason::UntraceableMediaType};
  }
  // Any recorded outcome, valid or invalid, makes an uncovered keyword partial; one with no
  // outcome at all is a miss.
  if (entry.valid > 0 || entry.invalid > 0) {
    return {location, KeywordState::partial, entry.valid, entry.invalid, std::nullopt};
  }
  return {location, KeywordState::miss, std::nullopt, std::nullopt, std::nullopt};
}

// Locations of shared entries are written once per report rather than kept by the map, so
// a report over many schemas sharing components holds only one operation's texts at a time.
std::string_view location_of(const KeywordMap& map, std::size_t slot, ReportTexts& texts,
                             std::string& scratch) {
  // Slots below own_size keep their keys in the map. Later slots are written into `scratch` and
  // copied into `texts`, so the view survives the next reuse of `scratch`.
  if (slot < map.own_size()) return map.key_at(slot);
  map.write_key_at(slot, scratch);
  return texts.keep(scratch);
}

// Lists and counts the entries of one parameter's keyword map.
// `listed` is scratch space, reused across the parameters of an operation.
ParameterReport build_parameter_report(const Parameter& parameter, OperationCoverage& coverage,
                                       std::vector<ListedEntry>& listed) {
  ParameterReport report{
      .location = parameter.location, .identifier = parameter.label(), .hits = parameter.hits};
  PartialSummary& summary = report.coverage;
  // The buffer is emptied here because the caller reuses it for every parameter of the operation.
  listed.clear();
  std::string scratch;
  const KeywordMap& map = parameter.keywords;
  // States arrive in runs, and `first` is the slot of each run's first state.
  map.visit_all_states([&](std::size_t first, std::span<const EntryState> states) {
    for (std::size_t at = 0; at < states.size(); ++at) {
      const std::size_t slot = first + at;
      const EntryState state = states[at];
      switch (state.kind) {
        case KeywordEntryKind::Keyword:
          // Keywords marked as root references are neither counted nor listed.
          if (state.has(EntryState::kRootRef)) break;
          ++summary.total;
          // Covered keywords are counted but never listed.
          if (state.has(EntryState::kCovered)) {
            ++summary.covered;
            break;
          }
          // Both partial keywords and untouched ones are listed; only the partial ones are counted
          // as partial.
          if (state.has(EntryState::kValid | EntryState::kInvalid)) ++summary.partial;
          listed.push_back({location_of(map, slot, report.texts, scratch), &map.entry_at(slot)});
          break;
        // Annotation values feed the operation's example counts, not this parameter's summary.
        case KeywordEntryKind::AnnotationValue:
          ++coverage.examples.total;
          if (state.has(EntryState::kValid)) ++coverage.examples.covered;
          break;
        // Unsupported entries are listed but not counted in the total.
        case KeywordEntryKind::Unsupported:
          listed.push_back({location_of(map, slot, report.texts, scratch), &map.entry_at(slot)});
          break;
        case KeywordEntryKind::ListMember:
        case KeywordEntryKind::SchemaRoot:
          break;
      }
    }
  });
  sort_by_text(listed, &ListedEntry::location);
  report.keywords.reserve(listed.size());
  for (const ListedEntry& item : listed) {
    report.keywords.push_back(keyword_report(item.location, *item.entry));
  }
  // The parameter's own percentage is set before add_parameter passes its counts on to the
  // operation.
  finish(summary);
  add_parameter(coverage, summary, parameter);
  return report;
}

ResponseReport build_response_report(std::string status, const DeclaredResponse& response,
                                     OperationCoverage& coverage) {
  ResponseReport report{.status = std::move(status),
                        .hits = response.hits,
                        .avg_elapsed_ms = average_elapsed_ms(response.elapsed_sum, response.hits)};
  report.bodies.reserve(response.contents.size());
  for (const BodyContent& content : response.contents) {
    report.bodies.push_back(build_body_report(content));
    // Each body's counts are added to the operation's response-keyword figures.
    add(coverage.response_keywords, report.bodies.back().coverage);
  }
  // Contents that could not be read add to the total only.
  coverage.response_keywords.total += unread_contents(response);
  ++coverage.responses.total;
  // A response counts as covered once it has been hit.
  if (response.hits > 0) ++coverage.responses.covered;
  return report;
}

}  // namespace

// Hands out space from chunks like a bump allocator. If `text` does not fit in what remains, a new
// chunk of max(16 KiB, size) is started and the old remainder is abandoned. For example, with 100
// bytes left, a 200-byte text opens a 16384-byte chunk, leaving 16184; a 20000-byte text gets a
// chunk of exactly 20000. Old chunks stay in `chunks_`, so views handed out earlier remain valid.
std::string_view ReportTexts::keep(std::string_view text) {
  if (text.size() > left_) {
    constexpr std::size_t kChunk = 16 * 1024;
    const std::size_t size = std::max(kChunk, text.size());
    chunks_.push_back(std::make_shared_for_overwrite<char[]>(size));
    next_ = chunks_.back().get();
    left_ = size;
  }
  // Before any chunk exists `next_` is null, and memcpy from or to null is undefined even for zero
  // bytes.
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  const std::string_view kept(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

// An empty dimension has no percentage, rather than 0 or a division by zero. For example, 1 of 3
// gives 33.33….
std::optional<double> coverage_percent(std::uint64_t covered, std::uint64_t total) noexcept {
  if (total == 0) return std::nullopt;
  return static_cast<double>(covered) / static_cast<double>(total) * 100.0;
}

std::string_view keyword_state_name(KeywordState state) noexcept {
  switch (state) {
    case KeywordState::full:
      return "full";
    case KeywordState::partial:
      return "partial";
    case KeywordState::miss:
      return "miss";
    case KeywordState::unsupported:
      return "unsupported";
  }
  return "";
}

std::string_view body_keyword_state_name(BodyKeywordState state) noexcept {
  switch (state) {
    case BodyKeywordState::not_reached:
      return "not_reached";
    case BodyKeywordState::conforming:
      return "conforming";
    case BodyKeywordState::violating:
      return "violating";
    case BodyKeywordState::mixed:
      return "mixed";
  }
  return "";
}

ReportTime report_time_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor, unlike truncation, keeps the nanoseconds in [0, 1e9) before the epoch too: -1.5 s gives
  // -2 seconds and 500000000 nanoseconds.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  return {static_cast<std::int64_t>(seconds.count()), static_cast<std::uint32_t>(nanos.count())};
}

std::string format_generated_at(ReportTime time) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{time.seconds}};
  // Splits the moment into a calendar day and the time since that day's midnight.
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss clock{moment - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Without this check, nine zeros would all be trimmed and the text would end in ".Z".
  if (time.nanoseconds != 0) {
    // The fraction is padded to nine digits and then stripped of trailing zeros, so 120000000
    // becomes "12".
    std::string fraction = fmt::format("{:09}", time.nanoseconds);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

BodyReport build_body_report(const BodyContent& content) {
  BodyReport report{.media_type = content.label(), .hits = content.hits};
  ResponseKeywordSummary& summary = report.coverage;
  const KeywordMap& map = content.keywords;
  std::string scratch;
  // Runs only for segments that have outcomes. Root and root-reference keywords are skipped; every
  // other keyword adds to the total, reached needs any outcome, and violated needs an invalid one.
  auto count_states = [&](std::size_t first, std::span<const EntryState> states) {
    for (std::size_t at = 0; at < states.size(); ++at) {
      const EntryState state = states[at];
      if (state.kind != KeywordEntryKind::Keyword ||
          state.has(EntryState::kRoot | EntryState::kRootRef)) {
        continue;
      }
      ++summary.total;
      if (!state.has(EntryState::kValid | EntryState::kInvalid)) continue;
      ++summary.reached;
      if (!state.has(EntryState::kInvalid)) continue;
      ++summary.violated;
      const KeywordEntry& entry = map.entry_at(first + at);
      // Only violated keywords are listed: mixed when the entry also has valid outcomes, violating
      // otherwise.
      report.keywords.push_back(
          {location_of(map, first + at, report.texts, scratch),
           entry.valid > 0 ? BodyKeywordState::mixed : BodyKeywordState::violating, entry.valid,
           entry.invalid});
    }
  };
  // Unchanged entries were never reached: they only count.
  map.visit_states(count_states, [&](const KeywordMap::KindCounts& kinds) {
    // Unchanged segments add only their keyword count, since none of their entries were reached.
    summary.total += kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)];
  });
  sort_by_text(report.keywords, &BodyKeywordReport::schema_path);
  finish(summary);
  return report;
}

OperationReport build_operation_report(std::string_view method, std::string_view path,
                                       const Operation& operation,
                                       std::optional<UnroutableReason> reason) {
  OperationReport report{.method = method, .path = path, .hits = operation.hits};
  if (operation.operation_id) report.operation_id = *operation.operation_id;
  OperationCoverage& coverage = report.coverage;

  report.parameters.reserve(operation.parameters.size());
  // One scratch list is shared by all parameters, so its capacity is reused.
  std::vector<ListedEntry> listed;
  for (const Parameter& parameter : operation.parameters) {
    report.parameters.push_back(build_parameter_report(parameter, coverage, listed));
  }
  add_unread_pieces(coverage, operation);

  const ResponseSet& responses = operation.responses;
  // The extra slot is for "default", which is appended after the declared responses.
  report.responses.reserve(responses.declared.size() + (responses.has_default ? 1 : 0));
  for (const DeclaredResponse& response : responses.declared) {
    report.responses.push_back(
        build_response_report(std::string(response.pattern.as_str()), response, coverage));
  }
  if (responses.has_default) {
    report.responses.push_back(
        build_response_report("default", responses.default_response, coverage));
  }
  // Unusable response keys add to the total only, so they can never be covered.
  coverage.responses.total += responses.unusable_keys;
  report.unexpected_responses.reserve(responses.unexpected.size());
  // Unexpected statuses are reported but do not enter the response counts.
  for (const UnexpectedStatus& status : responses.unexpected) {
    report.unexpected_responses.push_back(
        {.status = fmt::format("{}", status.status),
         .hits = status.hits,
         .avg_elapsed_ms = average_elapsed_ms(status.elapsed_sum, status.hits)});
  }

  // The shadowing warning is shown only when the operation was never hit.
  if (operation.shadowed_by && operation.hits == 0) {
    report.warnings.emplace_back(ShadowedWarning{*operation.shadowed_by});
  }
  if (reason) report.warnings.emplace_back(UnroutableWarning{*reason});
  for (const UntracedSchema& untraced : operation.untraced_schemas) {
    report.warnings.emplace_back(UntracedSchemaWarning{untraced.target, untraced.reason});
  }

  report.errors.assign(operation.errors.begin(), operation.errors.end());
  // string_view compares as unsigned bytes, so this gives byte order.
  std::stable_sort(report.errors.begin(), report.errors.end());

  // Percentages come last, once every add to these counters has been made.
  finish(coverage.parameters);
  finish(coverage.keywords);
  finish(coverage.examples);
  finish(coverage.responses);
  finish(coverage.response_keywords);
  return report;
}

OperationCoverage count_operation_coverage(const Operation& operation) {
  OperationCoverage coverage;
  for (const Parameter& parameter : operation.parameters) {
    PartialSummary summary;
    // Counts the same states build_parameter_report does, without listing any of them.
    auto count_states = [&](std::size_t, std::span<const EntryState> states) {
      for (const EntryState state : states) {
        if (state.kind == KeywordEntryKind::Keyword) {
          if (state.has(EntryState::kRootRef)) continue;
          ++summary.total;
          if (state.has(EntryState::kCovered)) {
            ++summary.covered;
          } else if (state.has(EntryState::kValid | EntryState::kInvalid)) {
            ++summary.partial;
          }
        } else if (state.kind == KeywordEntryKind::AnnotationValue) {
          ++coverage.examples.total;
          if (state.has(EntryState::kValid)) ++coverage.examples.covered;
        }
      }
    };
    // An unchanged segment has no outcome anywhere: its entries only count.
    parameter.keywords.visit_states(count_states, [&](const KeywordMap::KindCounts& kinds) {
      // A segment with no outcomes adds to the totals only: nothing in it is covered, partial or
      // an example that was met.
      summary.total += kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)];
      coverage.examples.total += kinds[static_cast<std::size_t>(KeywordEntryKind::AnnotationValue)];
    });
    add_parameter(coverage, summary, parameter);
  }
  add_unread_pieces(coverage, operation);
  // Counts what build_response_report counts, without building any body reports.
  auto count_response = [&](const DeclaredResponse& response) {
    for (const BodyContent& content : response.contents) {
      content.keywords.visit_states(
          [&](std::size_t, std::span<const EntryState> states) {
            for (const EntryState state : states) {
              if (state.kind != KeywordEntryKind::Keyword ||
                  state.has(EntryState::kRoot | EntryState::kRootRef)) {
                continue;
              }
              ++coverage.response_keywords.total;
              if (!state.has(EntryState::kValid | EntryState::kInvalid)) continue;
              ++coverage.response_keywords.reached;
              if (state.has(EntryState::kInvalid)) ++coverage.response_keywords.violated;
            }
          },
          [&](const KeywordMap::KindCounts& kinds) {
            coverage.response_keywords.total +=
                kinds[static_cast<std::size_t>(KeywordEntryKind::Keyword)];
          });
    }
    coverage.response_keywords.total += unread_contents(response);
    ++coverage.responses.total;
    if (response.hits > 0) ++coverage.responses.covered;
  };
  for (const DeclaredResponse& response : operation.responses.declared) count_response(response);
  if (operation.responses.has_default) count_response(operation.responses.default_response);
  // Counted here too, so the totals match build_operation_report.
  coverage.responses.total += operation.responses.unusable_keys;
  return coverage;
}

void add_to_summary(ReportSummary& summary, std::uint64_t hits, const OperationCoverage& coverage) {
  ++summary.operations.total;
  // An operation is covered once it has been hit.
  if (hits > 0) ++summary.operations.covered;
  add(summary.parameters, coverage.parameters);
  add(summary.keywords, coverage.keywords);
  add(summary.examples, coverage.examples);
  add(summary.responses, coverage.responses);
  add(summary.response_keywords, coverage.response_keywords);
}

std::string_view shown_reason(std::string_view reason, std::string& scratch) {
  if (reason.size() <= kShownReasonBytes) return reason;
  // Steps back while the byte at `cut` is a UTF-8 continuation byte (10xxxxxx), so the cut falls
  // just before a character's first byte. For example, if byte 300 continues a two-byte character
  // that starts at 299, the result keeps 299 bytes. The returned view points into `scratch` when
  // shortened.
  std::size_t cut = kShownReasonBytes;
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  scratch.assign(reason.substr(0, cut));
  scratch += "…";
  return scratch;
}

std::optional<UnroutableReason> unroutable_reason_of(const CoverageModel& model,
                                                     std::string_view key) {
  const auto& reasons = model.routing.unroutable_reasons;
  // An empty table skips the lookup.
  if (reasons.empty()) return std::nullopt;
  auto found = reasons.find(key);
  if (found == reasons.end()) return std::nullopt;
  return found->second;
}

void add_to_summary(ReportSummary& summary, const OperationReport& operation) {
  add_to_summary(summary, operation.hits, operation.coverage);
}

void finish_summary(ReportSummary& summary) {
  finish(summary.operations);
  finish(summary.parameters);
  finish(summary.keywords);
  finish(summary.examples);
  finish(summary.responses);
  finish(summary.response_keywords);
}

void add_left_out_path_items(ReportSummary& summary, const CoverageModel& model) {
  // Each left-out path item adds one to the total and nothing to covered.
  summary.operations.total += model.left_out_path_items.size();
}

CoverageReport build_coverage_report(const CoverageModel& model, ReportTime now) {
  CoverageReport report;
  std::size_t operations = 0;
  // The reports are counted first so that the vector can be reserved once.
  for (const RegisteredPath& path : model.paths) operations += path.entry.size();
  report.operations.reserve(operations);

  ReportSummary& summary = report.summary;
  for (const RegisteredPath& path : model.paths) {
    // Looked up once per path and shared by all of its methods.
    const std::optional<UnroutableReason> reason = unroutable_reason_of(model, path.key);
    for (const auto& [method, operation] : path.entry.operations()) {
      report.operations.push_back(
          build_operation_report(http::method_name(method), path.key, operation, reason));
      add_to_summary(summary, report.operations.back());
    }
  }
  // This must come before finish_summary so that the percentage includes the left-out items.
  add_left_out_path_items(summary, model);
  finish_summary(summary);
  report.left_out_path_items = model.left_out_path_items;

  report.generated_at = format_generated_at(now);
  if (model.location) report.schema_location = *model.location;
  return report;
}

std::optional<OperationReport> OperationReports::next() {
  const PathRegistry& paths = model_->paths;
  // `path_` and `slot_` record where the previous call stopped. Once every path has been visited,
  // each call returns none.
  while (path_ < paths.size()) {
    const PathEntry& entry = paths.entry_at(path_);
    // Looked up when a path is entered and kept in `reason_` for that path's other methods.
    if (slot_ == 0) reason_ = unroutable_reason_of(*model_, paths.key_at(path_));
    if (slot_ < entry.size()) {
      const std::size_t slot = slot_++;
      return build_operation_report(http::method_name(entry.method_at(slot)), paths.key_at(path_),
                                    entry.operation_at(slot), reason_);
    }
    // A path with no operations is passed over here without yielding a report.
    ++path_;
    slot_ = 0;
  }
  return std::nullopt;
}

}  // namespace palomint::openapi
