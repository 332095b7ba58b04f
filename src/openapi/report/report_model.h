// The structured account of one test run's coverage, rebuilt from the coverage model on
// every call: per-operation reports in registry order and a summary that adds them up. Texts
// are views into the model, so a report must be used before the model changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "openapi/model/model.h"
#include "openapi/model/parameter.h"
#include "openapi/model/response_contents.h"
#include "openapi/routing/router.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {

inline constexpr std::string_view kReportSchemaUrl =
    "https://palomint.dev/schemas/coverage-report.v1.json";
inline constexpr std::string_view kReportFormatVersion = "1.0";
// The project version from CMakeLists.txt, which pyproject.toml reads too.
inline constexpr std::string_view kPalomintVersion = PALOMINT_VERSION;
inline constexpr std::string_view kPalomintSiteUrl = "https://palomint.dev";

// covered / total × 100, dividing first; none when total is 0.
std::optional<double> coverage_percent(std::uint64_t covered, std::uint64_t total) noexcept;

struct CountSummary {
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  std::optional<double> percent{};
  bool operator==(const CountSummary&) const = default;
};

struct PartialSummary {
  std::uint64_t covered = 0;
  std::uint64_t partial = 0;
  std::uint64_t total = 0;
  std::optional<double> percent{};
  bool operator==(const PartialSummary&) const = default;
};

struct ResponseKeywordSummary {
  std::uint64_t reached = 0;
  std::uint64_t violated = 0;
  std::uint64_t total = 0;
  std::optional<double> percent{};
  bool operator==(const ResponseKeywordSummary&) const = default;
};

struct OperationCoverage {
  PartialSummary parameters;
  PartialSummary keywords;
  CountSummary examples;
  CountSummary responses;
  ResponseKeywordSummary response_keywords;
  bool operator==(const OperationCoverage&) const = default;
};

struct ReportSummary {
  CountSummary operations;
  PartialSummary parameters;
  PartialSummary keywords;
  CountSummary examples;
  CountSummary responses;
  ResponseKeywordSummary response_keywords;
  bool operator==(const ReportSummary&) const = default;
};

enum class KeywordState : std::uint8_t { full = 0, partial = 1, miss = 2, unsupported = 3 };
enum class BodyKeywordState : std::uint8_t {
  not_reached = 0,
  conforming = 1,
  violating = 2,
  mixed = 3,
};

std::string_view keyword_state_name(KeywordState state) noexcept;
std::string_view body_keyword_state_name(BodyKeywordState state) noexcept;

struct KeywordReport {
  std::string_view schema_path;
  KeywordState state = KeywordState::miss;
  std::optional<std::uint64_t> valid{};
  std::optional<std::uint64_t> invalid{};
  std::optional<UnsupportedReason> reason{};
  bool operator==(const KeywordReport&) const = default;
};

// Texts written out for a report's views (the locations of shared entries), held while any
// copy of the report lives; they are not part of the report's value.
class ReportTexts {
 public:
  ReportTexts() = default;
  // A copy shares the texts and writes further ones elsewhere.
  ReportTexts(const ReportTexts& other) : chunks_(other.chunks_) {}
  ReportTexts& operator=(const ReportTexts& other) {
    chunks_ = other.chunks_;
    next_ = nullptr;
    left_ = 0;
    return *this;
  }
  ReportTexts(ReportTexts&&) noexcept = default;
  ReportTexts& operator=(ReportTexts&&) noexcept = default;

  std::string_view keep(std::string_view text);
  bool operator==(const ReportTexts&) const { return true; }

 private:
  std::vector<std::shared_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct ParameterReport {
  ParameterLocation location = ParameterLocation::path;
  // The media type when the location is body, the name otherwise.
  std::string_view identifier;
  std::uint64_t hits = 0;
  PartialSummary coverage{};
  std::vector<KeywordReport> keywords{};  // by schema path
  ReportTexts texts{};

  bool is_media_type() const noexcept { return location == ParameterLocation::body; }
  bool operator==(const ParameterReport&) const = default;
};

struct BodyKeywordReport {
  std::string_view schema_path;
  BodyKeywordState state = BodyKeywordState::not_reached;
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
  bool operator==(const BodyKeywordReport&) const = default;
};

struct BodyReport {
  std::string_view media_type;  // the essence; the key as written where keys share one
  std::uint64_t hits = 0;
  ResponseKeywordSummary coverage{};
  std::vector<BodyKeywordReport> keywords{};  // violating and mixed only, by schema path
  ReportTexts texts{};
  bool operator==(const BodyReport&) const = default;
};

struct ResponseReport {
  std::string status;  // "200", "2XX", "default", or the code of an unexpected status
  std::uint64_t hits = 0;
  std::optional<float> avg_elapsed_ms{};
  std::vector<BodyReport> bodies{};
  bool operator==(const ResponseReport&) const = default;
};

struct ShadowedWarning {
  std::string_view by;  // path key of the template that hides this one
  bool operator==(const ShadowedWarning&) const = default;
};
struct UnroutableWarning {
  UnroutableReason reason = UnroutableReason::multiple_params_in_segment;
  bool operator==(const UnroutableWarning&) const = default;
};
// A schema of the operation that is left out of the figures: its validator cannot be built.
struct UntracedSchemaWarning {
  std::string_view target;
  std::string_view reason;
  bool operator==(const UntracedSchemaWarning&) const = default;
};
using OperationWarning = std::variant<ShadowedWarning, UnroutableWarning, UntracedSchemaWarning>;

struct OperationReport {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> operation_id{};
  std::uint64_t hits = 0;
  std::vector<OperationWarning> warnings{};
  OperationCoverage coverage{};
  std::vector<ParameterReport> parameters{};
  std::vector<ResponseReport> responses{};  // declared in stored order, then "default"
  std::vector<ResponseReport> unexpected_responses{};
  std::vector<std::string_view> errors{};  // byte order
  bool operator==(const OperationReport&) const = default;
};

// A moment in UTC, as seconds and nanoseconds since the Unix epoch.
struct ReportTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;  // below 1e9
};

ReportTime report_time_now();

// "2025-03-07T09:04:05Z", with ".5" or ".000000012" before the "Z" for a fraction.
std::string format_generated_at(ReportTime time);

struct CoverageReport {
  std::string_view schema_url = kReportSchemaUrl;
  std::string_view format_version = kReportFormatVersion;
  std::string_view palomint_version = kPalomintVersion;
  std::optional<std::string_view> schema_location;
  std::string generated_at;
  ReportSummary summary;
  std::vector<OperationReport> operations;
  std::vector<LeftOutPathItem> left_out_path_items;
};

// The report of every operation, with `generated_at` taken from `now`.
CoverageReport build_coverage_report(const CoverageModel& model, ReportTime now);

// One operation's report under the given method and path texts.
OperationReport build_operation_report(std::string_view method, std::string_view path,
                                       const Operation& operation,
                                       std::optional<UnroutableReason> reason);

BodyReport build_body_report(const BodyContent& content);

// Adds one operation's counters to a summary; finish_summary then sets the percentages.
void add_to_summary(ReportSummary& summary, const OperationReport& operation);
void add_to_summary(ReportSummary& summary, std::uint64_t hits, const OperationCoverage& coverage);
// The counters build_operation_report gives, without listing a keyword: what the summary
// of a report written in one pass needs before the operations.
OperationCoverage count_operation_coverage(const Operation& operation);
void finish_summary(ReportSummary& summary);
// Counts each path item left out as an operation never called.
void add_left_out_path_items(ReportSummary& summary, const CoverageModel& model);

// The bytes of a reason a Markdown or text report shows at most: a recorded error may be long.
inline constexpr std::size_t kShownReasonBytes = 300;

// The reason as a report line shows it: whole when short, else its first kShownReasonBytes cut
// at a character and ended with "…" (written into `scratch`).
std::string_view shown_reason(std::string_view reason, std::string& scratch);

// The reason the router refused a path key, if any.
std::optional<UnroutableReason> unroutable_reason_of(const CoverageModel& model,
                                                     std::string_view key);

// The operation reports of a model one at a time, in the order of build_coverage_report.
class OperationReports {
 public:
  explicit OperationReports(const CoverageModel& model) noexcept : model_(&model) {}

  std::optional<OperationReport> next();

 private:
  const CoverageModel* model_;
  std::size_t path_ = 0;
  std::size_t slot_ = 0;
  std::optional<UnroutableReason> reason_;
};

}  // namespace palomint::openapi
