/*
 * Renders coverage as a Markdown summary: a headline, count badges, a fenced block of bar lines
 * per dimension, then tables of untested and tested operations, left-out path items, untraced
 * pieces and errors, and a footer. render_markdown_report walks every operation once. It turns
 * each operation into an OperationRow of counts with count_operation, gives the row a category
 * with row_category, adds the counts to MarkdownTotals, and collects reason lines. Only after that
 * walk does it split the rows into untested and tested pointer lists, sort them and write each
 * section. The category chooses both a row's emoji and its sort place, while is_weak decides the
 * partial count. Method names, paths and reasons reach table cells through
 * write_markdown_code_span.
 */
#include "openapi/report/report_markdown.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "openapi/report/report_model.h"
#include "openapi/report/report_text.h"
#include "openapi/report/statistics.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;

constexpr std::string_view kRedEmoji = "🔴";
constexpr std::string_view kYellowEmoji = "🟡";
constexpr std::string_view kGreenEmoji = "🟢";
constexpr std::string_view kCrossEmoji = "❌";
constexpr std::string_view kCheckEmoji = "✅";
// A section shows ten rows in its table and up to forty more folded in a details block, so it
// lists at most fifty rows.
constexpr std::size_t kTableRows = 10;
constexpr std::size_t kDetailsRows = 40;
// The bar has twenty cells, so each cell stands for five percent.
constexpr int kBarCells = 20;

// covered never exceeds total, because each covered increment in count_operation sits beside a
// total increment. reached is set only for parameters and keywords.
struct Count {
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  std::uint64_t reached = 0;  // parameters sent, keywords met by some value
};

// Parameters, keywords, responses, examples: the order of the dimension bits.
constexpr std::array<std::uint8_t, 4> kDimensionBits = {
    CoverageDimensions::kParameters, CoverageDimensions::kKeywords, CoverageDimensions::kResponses,
    CoverageDimensions::kExamples};
// Each label is padded to twelve characters, the width of "Operations  ", so the bars start in one
// column.
constexpr std::array<std::string_view, 4> kDimensionLabels = {"Parameters  ", "Keywords    ",
                                                              "Responses   ", "Examples    "};
constexpr std::array<std::string_view, 4> kDimensionHeaders = {" | Parameters", " | Keywords",
                                                               " | Responses", " | Examples"};

struct OperationRow {
  HttpMethod method;
  std::string_view path;
  std::uint64_t hits = 0;
  std::uint64_t errors = 0;         // distinct messages recorded with record_error
  std::uint64_t left_out = 0;       // pieces whose schema is not traced
  std::array<Count, 4> dimensions;  // parameters, keywords, responses, examples
  // The value comes from row_category: 0 is red, 1 is yellow, 2 and 3 are green, and 3 marks a row
  // without parameters.
  int category = 0;

  const Count& parameters() const { return dimensions[0]; }
  // A recorded error or a piece left out of tracing: partial whatever the coverage.
  bool flagged() const { return errors > 0 || left_out > 0; }
};

struct MarkdownTotals {
  std::uint64_t operations_tested = 0;
  std::uint64_t operations_total = 0;
  std::array<Count, 4> dimensions;
};

// The counts are per parameter and per keyword entry. Keyword entries count toward keywords,
// annotation values count toward examples, and declared responses plus the default count toward
// responses. Other entry kinds are not counted.
OperationRow count_operation(HttpMethod method, std::string_view path, const Operation& op) {
  OperationRow row{.method = method,
                   .path = path,
                   .hits = op.hits,
                   .errors = op.errors.size(),
                   .left_out = op.untraced_schemas.size(),
                   .dimensions = {}};
  Count& parameters = row.dimensions[0];
  Count& keywords = row.dimensions[1];
  Count& responses = row.dimensions[2];
  Count& examples = row.dimensions[3];
  for (const Parameter& parameter : op.parameters) {
    bool all_full = true;
    for (const auto& [location, entry] : parameter.keywords) {
      if (entry.kind == KeywordEntryKind::Keyword) {
        // The "/$ref" entry is skipped entirely, so it neither adds to the keyword total nor
        // clears all_full.
        if (location == "/$ref") continue;
        ++keywords.total;
        if (entry.valid > 0 || entry.invalid > 0) ++keywords.reached;
        if (entry.covered()) {
          ++keywords.covered;
        } else {
          all_full = false;
        }
      } else if (entry.kind == KeywordEntryKind::AnnotationValue) {
        ++examples.total;
        if (entry.valid > 0) ++examples.covered;
      }
    }
    ++parameters.total;
    // piece_reading combines hits, left_out and all_full. not_reached leaves reached alone, and
    // only full counts the parameter as covered.
    const PieceReading reading = piece_reading(parameter.hits, parameter.left_out, all_full);
    if (reading != PieceReading::not_reached) ++parameters.reached;
    if (reading == PieceReading::full) ++parameters.covered;
  }
  // Unread pieces raise only the total, which lowers the ratio. For example, two fully covered
  // parameters plus one unread piece give 2/3.
  parameters.total += op.unread_pieces;
  for (const DeclaredResponse& response : op.responses.declared) {
    ++responses.total;
    if (response.hits > 0) ++responses.covered;
  }
  if (op.responses.has_default) {
    ++responses.total;
    if (op.responses.default_response.hits > 0) ++responses.covered;
  }
  // Unusable response keys likewise count in the total and can never be covered.
  responses.total += op.responses.unusable_keys;
  return row;
}

// This requires parameters().total > 0; both callers check it first.
double parameter_ratio(const OperationRow& row) {
  return static_cast<double>(row.parameters().covered) /
         static_cast<double>(row.parameters().total);
}

// A recorded error or a piece left out of tracing makes an operation partial whatever its
// coverage, as the HTML page shows it.
int row_category(const OperationRow& row, double weak_threshold) {
  // The zero-coverage test comes before flagged, so a flagged row with nothing covered stays red.
  // With a threshold of 0.5, a row with 1 of 3 covered has ratio 0.33 and lands in category 1.
  if (row.parameters().total > 0 && row.parameters().covered == 0) return 0;
  if (row.flagged()) return 1;
  if (row.parameters().total == 0) return 3;
  if (weak_threshold > parameter_ratio(row)) return 1;
  return 2;
}

// A row with parameters but none covered is weak only when the threshold is above zero or the row
// is flagged.
bool is_weak(const OperationRow& row, double weak_threshold) {
  return row.flagged() || (row.parameters().total > 0 && weak_threshold > parameter_ratio(row));
}

std::string_view category_emoji(int category) {
  switch (category) {
    case 0:
      return kRedEmoji;
    case 1:
      return kYellowEmoji;
    default:
      return kGreenEmoji;
  }
}

// Untested operations are listed with DELETE first, then PATCH, POST, GET and every other method.
int untested_method_rank(HttpMethod method) {
  switch (method) {
    case HttpMethod::DELETE:
      return 0;
    case HttpMethod::PATCH:
      return 1;
    case HttpMethod::POST:
      return 2;
    case HttpMethod::GET:
      return 3;
    default:
      return 4;
  }
}

template <class... Args>
void append(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// Zero takes the plural, as in "All 0 operations tested."
std::string_view noun(std::uint64_t n) {
  return n == 1 ? "operation" : "operations";
}

// This is the width of the "covered/total" text, used to right-align the pairs of every summary
// line.
std::size_t pair_width(const Count& count) {
  return fmt::formatted_size("{}/{}", count.covered, count.total);
}

// Example: 7/9 gives a ratio of 0.78, round(15.6) = 16 filled cells and "78%". A line with a zero
// total shows an empty bar and an em dash instead.
void write_summary_line(std::string& out, std::string_view label, const Count& count,
                        std::size_t width) {
  out += label;
  if (count.total == 0) {
    for (int i = 0; i < kBarCells; ++i) out += "░";
    append(out, "  {:>{}}\n", "—", width);
    return;
  }
  const double ratio = static_cast<double>(count.covered) / static_cast<double>(count.total);
  const int filled = std::min(kBarCells, static_cast<int>(std::round(kBarCells * ratio)));
  for (int i = 0; i < filled; ++i) out += "█";
  for (int i = filled; i < kBarCells; ++i) out += "░";
  append(out, "  {:>{}}  {:>4}%\n", fmt::format("{}/{}", count.covered, count.total), width,
         static_cast<long long>(std::round(100.0 * ratio)));
}

// The warnings are based on the totals of all operations, and only the parameter and keyword
// dimensions are checked.
void write_zero_coverage_warnings(std::string& out, const MarkdownTotals& totals) {
  const Count& parameters = totals.dimensions[0];
  const Count& keywords = totals.dimensions[1];
  // "None were tested" only when nothing was sent: sent but not covered is said as such.
  if (parameters.total > 0 && parameters.covered == 0) {
    if (parameters.reached == 0) {
      append(
          out,
          "> ⚠️ **Parameter coverage is 0%** — {} parameters defined but none were tested.\n",
          parameters.total);
    } else {
      append(
          out,
          "> ⚠️ **Parameter coverage is 0%** — {} of {} parameters were sent, but none with "
          "both valid and invalid values.\n",
          parameters.reached, parameters.total);
    }
  }
  if (keywords.total > 0 && keywords.covered == 0) {
    if (keywords.reached == 0) {
      append(out,
             "> ⚠️ **Keyword coverage is 0%** — {} keywords defined but none were tested.\n",
             keywords.total);
    } else {
      append(out,
             "> ⚠️ **Keyword coverage is 0%** — {} of {} keywords were reached, but none was "
             "tested both ways.\n",
             keywords.reached, keywords.total);
    }
  }
}

// Only the dimensions selected in columns get a header cell, and the emoji and dimension columns
// are centred.
void write_table_header(std::string& out, CoverageDimensions columns) {
  out += "| | Method | Path";
  for (std::size_t d = 0; d < kDimensionBits.size(); ++d) {
    if (columns.contains(kDimensionBits[d])) out += kDimensionHeaders[d];
  }
  out += " |\n|:---:|--------|------";
  for (std::uint8_t bit : kDimensionBits) {
    if (columns.contains(bit)) out += "|:---:";
  }
  out += "|\n";
}

// Error and "not traced" notes go into the path cell, so the column count stays the same as the
// header's.
void write_row_start(std::string& out, std::string_view emoji, const OperationRow& row) {
  append(out, "| {} | ", emoji);
  write_markdown_code_span(out, http::method_name(row.method));
  out += " | ";
  write_markdown_code_span(out, row.path);
  if (row.errors > 0)
    append(out, " ⚠️ {} {}", row.errors, row.errors == 1 ? "error" : "errors");
  if (row.left_out > 0) append(out, " ⚠️ {} not traced", row.left_out);
}

// Every shown dimension is written with 0 as the covered count, whatever the row's own covered
// value.
void write_untested_row(std::string& out, const OperationRow& row, CoverageDimensions columns) {
  write_row_start(out, kCrossEmoji, row);
  for (std::size_t d = 0; d < kDimensionBits.size(); ++d) {
    if (columns.contains(kDimensionBits[d])) append(out, " | 0/{}", row.dimensions[d].total);
  }
  out += " |\n";
}

void write_tested_row(std::string& out, const OperationRow& row, CoverageDimensions columns) {
  write_row_start(out, category_emoji(row.category), row);
  for (std::size_t d = 0; d < kDimensionBits.size(); ++d) {
    if (columns.contains(kDimensionBits[d])) {
      append(out, " | {}/{}", row.dimensions[d].covered, row.dimensions[d].total);
    }
  }
  out += " |\n";
}

// The first ten rows, up to forty more folded away, then a count of the rest.
template <class WriteRow>
void write_section_rows(std::string& out, std::span<const OperationRow* const> rows,
                        const std::optional<std::string>& report_url, CoverageDimensions columns,
                        WriteRow write_row) {
  // Example: 73 rows give 10 in the table, 40 in the details block and "… and 23 more".
  const std::size_t k = rows.size();
  write_table_header(out, columns);
  for (std::size_t i = 0; i < std::min(k, kTableRows); ++i) write_row(out, *rows[i], columns);
  if (k > kTableRows) {
    const std::size_t more = std::min(k - kTableRows, kDetailsRows);
    append(out, "\n<details>\n<summary>{} more</summary>\n\n", more);
    write_table_header(out, columns);
    for (std::size_t i = kTableRows; i < kTableRows + more; ++i) {
      write_row(out, *rows[i], columns);
    }
    out += "\n</details>\n";
  }
  const std::size_t listed = kTableRows + kDetailsRows;
  if (k > listed) {
    if (report_url) {
      append(out, "\n… and {} more — [view full report]({})\n", k - listed, *report_url);
    } else {
      append(out, "\n… and {} more\n", k - listed);
    }
  }
}

void write_untested_section(std::string& out, std::span<const OperationRow* const> rows,
                            const std::optional<std::string>& report_url,
                            CoverageDimensions columns) {
  append(out, "### {} Untested ({})\n\n", kCrossEmoji, rows.size());
  write_section_rows(out, rows, report_url, columns, write_untested_row);
}

void write_tested_section(std::string& out, std::span<const OperationRow* const> rows,
                          const std::optional<std::string>& report_url,
                          CoverageDimensions columns) {
  // The heading takes the worst category among the rows: red if any row is category 0. Callers
  // pass only non-empty spans.
  int lowest = 3;
  for (const OperationRow* row : rows) lowest = std::min(lowest, row->category);
  append(out, "### {} Tested ({})\n\n", category_emoji(lowest), rows.size());
  write_section_rows(out, rows, report_url, columns, write_tested_row);
}

void write_left_out_section(std::string& out, std::span<const LeftOutPathItem> left_out) {
  append(
      out,
      "### ⚠️ Path items left out ({})\n\n| Path | $ref | Reason |\n|------|------|--------|\n",
      left_out.size());
  for (const LeftOutPathItem& item : left_out) {
    out += "| ";
    write_markdown_code_span(out, item.path);
    out += " | ";
    write_markdown_code_span(out, item.reference);
    out += " | ";
    write_markdown_code_span(out, item.reason);
    out += " |\n";
  }
}

// One line of the reasons a row reads partial: an error recorded for it, or a piece left out.
struct ReasonLine {
  HttpMethod method;
  std::string_view path;
  std::string_view piece;  // empty for an error
  std::string_view reason;
};

// Why the rows marked "⚠️" read partial, each reason cut to kShownReasonBytes; as many lines as
// the tables show, then a count of the rest.
void write_reasons_section(std::string& out, std::span<const ReasonLine> lines,
                           std::string_view title, bool pieces,
                           const std::optional<std::string>& report_url) {
  append(out, "### ⚠️ {} ({})\n\n", title, lines.size());
  out += pieces ? "| Method | Path | Piece | Reason |\n|--------|------|-------|--------|\n"
                : "| Method | Path | Error |\n|--------|------|-------|\n";
  // Reason lines are not folded; up to fifty go into the one table and the rest are counted.
  const std::size_t listed = std::min(lines.size(), kTableRows + kDetailsRows);
  // One scratch buffer is handed to shown_reason for every line, so it is reused rather than
  // allocated per line.
  std::string scratch;
  for (std::size_t i = 0; i < listed; ++i) {
    const ReasonLine& line = lines[i];
    out += "| ";
    write_markdown_code_span(out, http::method_name(line.method));
    out += " | ";
    write_markdown_code_span(out, line.path);
    if (pieces) {
      out += " | ";
      write_markdown_code_span(out, line.piece);
    }
    out += " | ";
    write_markdown_code_span(out, shown_reason(line.reason, scratch));
    out += " |\n";
  }
  if (lines.size() > listed) {
    if (report_url) {
      append(out, "\n… and {} more — [view full report]({})\n", lines.size() - listed, *report_url);
    } else {
      append(out, "\n… and {} more\n", lines.size() - listed);
    }
  }
}

void write_markdown_footer(std::string& out, const MarkdownReportOptions& options) {
  if (options.report_url) {
    append(out, "📊 [View full report]({}) | Powered by [Palomint]({}) v{}\n", *options.report_url,
           kPalomintSiteUrl, kPalomintVersion);
  } else {
    append(out, "Powered by [Palomint]({}) v{}\n", kPalomintSiteUrl, kPalomintVersion);
  }
  if (options.sub_text) append(out, "\n<sub>{}</sub>\n", *options.sub_text);
}

// n includes left-out path items while operations_tested never does, so those items read as
// untested. Example: three hit operations and one left-out item give "1 of 4 operations untested."
void write_headline(std::string& out, const MarkdownTotals& totals, std::uint64_t weak,
                    bool pull_request) {
  const std::uint64_t n = totals.operations_total;
  const std::uint64_t untested = n - totals.operations_tested;
  const Count& parameters = totals.dimensions[0];
  // The n > 0 test keeps an empty registry out of this branch. With n at zero, the code reaches
  // "All 0 operations tested."
  if (untested == n && n > 0) {
    if (pull_request) {
      append(out, "## Merging this PR will leave all {} {} untested. Please review.\n", n, noun(n));
    } else {
      append(out, "## All {} {} untested. Please review.\n", n, noun(n));
    }
  } else if (untested > 0) {
    if (pull_request) {
      append(out, "## Merging this PR will leave {} of {} {} untested. Please review.\n", untested,
             n, noun(n));
    } else {
      append(out, "## {} of {} {} untested. Please review.\n", untested, n, noun(n));
    }
  } else if (parameters.total > 0 && parameters.covered == 0) {
    if (pull_request) {
      append(out,
             "## Merging this PR leaves all {} {} tested — but 0% parameter coverage. Please "
             "review.\n",
             n, noun(n));
    } else {
      append(out, "## All {} {} tested — but 0% parameter coverage. Please review.\n", n, noun(n));
    }
  } else if (weak > 0) {
    if (pull_request) {
      append(out,
             "## Merging this PR leaves all {} {} tested — {} with partial coverage. Please "
             "review.\n",
             n, noun(n), weak);
    } else {
      append(out, "## All {} {} tested — {} with partial coverage. Please review.\n", n, noun(n),
             weak);
    }
  } else {
    append(out, "## All {} {} tested.\n", n, noun(n));
  }
}

}  // namespace

void write_markdown_code_span(std::string& out, std::string_view raw) {
  // A line break reads as a blank, as a table cell holds one line; every other control
  // character is written as the text report writes it, so none reaches the comment raw.
  std::string shown;
  shown.reserve(raw.size());
  for (std::size_t start = 0;;) {
    // Each CR or LF becomes its own blank, so "\r\n" leaves two blanks.
    const std::size_t feed = raw.find_first_of("\r\n", start);
    append_terminal_safe(
        shown,
        raw.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
    if (feed == std::string_view::npos) break;
    shown += ' ';
    start = feed + 1;
  }
  const std::string_view text = shown;
  std::size_t longest_run = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest_run = std::max(longest_run, run);
  }
  // The fence is one backtick longer than the longest run inside: "a``b" gets the fence "```".
  const std::string fence(longest_run + 1, '`');
  // A code span strips one blank from each end when both ends have one, and would merge a
  // backtick at either end into the fence.
  const bool pad = !text.empty() && (text.front() == '`' || text.back() == '`' ||
                                     (text.front() == ' ' && text.back() == ' ' &&
                                      text.find_first_not_of(' ') != std::string_view::npos));
  out += fence;
  if (pad) out += ' ';
  for (char c : text) {
    // A pipe is escaped so that it does not end the table cell.
    if (c == '|') out += '\\';
    out += c;
  }
  if (pad) out += ' ';
  out += fence;
}

std::string render_markdown_report(const PathRegistry& paths, const MarkdownReportOptions& options,
                                   std::span<const LeftOutPathItem> left_out) {
  std::vector<OperationRow> rows;
  MarkdownTotals totals;
  std::vector<ReasonLine> untraced;
  std::vector<ReasonLine> errors;
  for (const RegisteredPath& path : paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      for (const UntracedSchema& piece : operation.untraced_schemas) {
        untraced.push_back({method, path.key, piece.target, piece.reason});
      }
      // Only this operation's errors are sorted, so the operations stay in registry order.
      const std::size_t first_error = errors.size();
      for (const std::string& error : operation.errors) {
        errors.push_back({method, path.key, {}, error});
      }
      // Byte order, as the JSON report lists them.
      std::stable_sort(
          errors.begin() + static_cast<std::ptrdiff_t>(first_error), errors.end(),
          [](const ReasonLine& a, const ReasonLine& b) { return a.reason < b.reason; });
      OperationRow row = count_operation(method, path.key, operation);
      row.category = row_category(row, options.weak_threshold);
      ++totals.operations_total;
      if (row.hits > 0) ++totals.operations_tested;
      for (std::size_t d = 0; d < row.dimensions.size(); ++d) {
        totals.dimensions[d].covered += row.dimensions[d].covered;
        totals.dimensions[d].total += row.dimensions[d].total;
        totals.dimensions[d].reached += row.dimensions[d].reached;
      }
      rows.push_back(row);
    }
  }
  // Left-out path items count in the operation total but can never be tested.
  totals.operations_total += left_out.size();

  // Pointers into rows are taken only after rows has stopped growing. Another push_back could move
  // its elements and leave the pointers dangling.
  std::vector<const OperationRow*> untested;
  std::vector<const OperationRow*> tested;
  std::uint64_t weak = 0;
  bool red_partial = false;
  for (const OperationRow& row : rows) {
    if (row.hits == 0) {
      untested.push_back(&row);
      continue;
    }
    tested.push_back(&row);
    if (!is_weak(row, options.weak_threshold)) continue;
    ++weak;
    // A single category 0 row among the weak ones turns the partial badge red.
    if (row.category == 0) red_partial = true;
  }
  // Tested operations that are not weak are counted as simply tested.
  const std::uint64_t ok = tested.size() - weak;

  std::string out;
  out.reserve(4096 + rows.size() * 16);
  // An HTML comment line, which rendered Markdown does not display.
  out += "<!-- palomint-coverage-report -->\n";
  write_headline(out, totals, weak, options.is_pull_request);

  out += "\n";
  // When nothing is untested, weak or left out, only the tested badge is written.
  if (untested.empty() && weak == 0 && left_out.empty()) {
    append(out, "`{} {}` tested\n", kCheckEmoji, ok);
  } else {
    // The two trailing blanks make a Markdown hard line break, so each badge sits on its own line.
    if (!untested.empty()) append(out, "`{} {}` untested  \n", kCrossEmoji, untested.size());
    if (!left_out.empty()) {
      append(out, "`⚠️ {}` {} left out  \n", left_out.size(),
             left_out.size() == 1 ? "path item" : "path items");
    }
    if (weak > 0) {
      append(out, "`{} {}` partial  \n", red_partial ? kRedEmoji : kYellowEmoji, weak);
    }
    if (ok > 0) append(out, "`{} {}` tested\n", kCheckEmoji, ok);
  }

  // The operations line compares tested with total operations; its reached count stays zero.
  const Count operations{totals.operations_tested, totals.operations_total};
  std::size_t width = 0;
  if (operations.total > 0) width = pair_width(operations);
  for (std::size_t d = 0; d < kDimensionBits.size(); ++d) {
    if (options.columns.contains(kDimensionBits[d]) && totals.dimensions[d].total > 0) {
      width = std::max(width, pair_width(totals.dimensions[d]));
    }
  }
  // When no shown line has a total, the width of 1 still fits the em dash.
  if (width == 0) width = 1;
  // The bars sit in a fenced block so that they render in a fixed-width font.
  out += "\n```\n";
  write_summary_line(out, "Operations  ", operations, width);
  for (std::size_t d = 0; d < kDimensionBits.size(); ++d) {
    if (options.columns.contains(kDimensionBits[d])) {
      write_summary_line(out, kDimensionLabels[d], totals.dimensions[d], width);
    }
  }
  out += "```\n";
  write_zero_coverage_warnings(out, totals);
  out += "\n";

  if (!untested.empty()) {
    // Untested rows are ordered by method rank, then by path in byte order.
    std::stable_sort(untested.begin(), untested.end(),
                     [](const OperationRow* a, const OperationRow* b) {
                       const int ra = untested_method_rank(a->method);
                       const int rb = untested_method_rank(b->method);
                       if (ra != rb) return ra < rb;
                       return a->path < b->path;
                     });
    out += "---\n\n";
    write_untested_section(out, untested, options.report_url, options.columns);
    out += "\n";
  }
  if (!left_out.empty()) {
    // The separator rule is written once, before whichever of the untested or left-out sections
    // comes first.
    if (untested.empty()) out += "---\n\n";
    write_left_out_section(out, left_out);
    out += "\n";
  }
  if (!tested.empty()) {
    // Tested rows go red first, then yellow, then green, with rows without parameters (category 3)
    // last; ties are ordered by path.
    std::stable_sort(tested.begin(), tested.end(),
                     [](const OperationRow* a, const OperationRow* b) {
                       if (a->category != b->category) return a->category < b->category;
                       return a->path < b->path;
                     });
    write_tested_section(out, tested, options.report_url, options.columns);
    out += "\n";
  }
  if (!untraced.empty()) {
    write_reasons_section(out, untraced, "Not traced", true, options.report_url);
    out += "\n";
  }
  if (!errors.empty()) {
    write_reasons_section(out, errors, "Errors", false, options.report_url);
    out += "\n";
  }
  // The footer always follows a separator rule, even when no section was written.
  out += "---\n\n";
  write_markdown_footer(out, options);
  return out;
}

}  // namespace palomint::openapi
