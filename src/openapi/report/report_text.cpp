/*
 * Builds the plain-text coverage report: a five-column table with one row per operation and a
 * TOTAL row, followed by optional sections for unreached parameters, untraced pieces, errors and
 * left-out path items. render_text_report walks every path and operation once. Each operation's
 * parameters are classified into counts that feed both its row and the running totals, and
 * operations with untraced pieces or errors are collected by pointer for the later sections. The
 * table is rendered before any section is appended, so those sections always follow it. Text taken
 * from the document passes through append_terminal_safe before it reaches the output.
 */
#include "openapi/report/report_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "http/methods.h"
#include "openapi/report/report_model.h"
#include "openapi/report/statistics.h"
#include "openapi/report/text_table.h"

namespace palomint::openapi {
namespace {

constexpr std::size_t kOperationMinWidth = 30;
constexpr std::size_t kNumberPadding = 3;
// ANSI foreground colour codes for red, green and yellow; cover_color returns 0 instead when
// colouring is off or there is no cover.
constexpr std::uint8_t kRed = 31;
constexpr std::uint8_t kGreen = 32;
constexpr std::uint8_t kYellow = 33;

// Tallies for one operation, or for the TOTAL row; any_hit is set only by a declared parameter
// that some request reached.
struct ParameterCounts {
  std::uint64_t missed = 0;
  std::uint64_t partial = 0;
  std::uint64_t covered = 0;
  bool any_hit = false;

  std::uint64_t params() const { return missed + partial + covered; }
};

ParameterCounts classify_parameters(const Operation& operation) {
  ParameterCounts counts;
  for (const Parameter& parameter : operation.parameters) {
    const PieceReading reading = piece_reading(parameter);
    if (reading == PieceReading::not_reached) {
      ++counts.missed;
      continue;
    }
    count_reading(reading, counts.covered, counts.partial);
    counts.any_hit = true;
  }
  // Unread pieces count as missed without setting any_hit, so they lower the cover but never keep
  // a row under skip_empty.
  counts.missed += operation.unread_pieces;
  return counts;
}

std::uint8_t cover_color(std::optional<double> cover, bool colored) {
  if (!colored || !cover) return 0;
  // Green only when every counted parameter is covered, which makes covered / params exactly 1 and
  // the cover exactly 100; from 80 up to below that is yellow, the rest red.
  if (std::abs(*cover - 100.0) < 2.220446049250313e-16) return kGreen;
  if (*cover >= 80.0) return kYellow;
  return kRed;
}

std::vector<TextCell> row_cells(std::string label, const ParameterCounts& counts, bool colored) {
  const std::uint64_t params = counts.params();
  std::optional<double> cover;
  if (params > 0) {
    // Example: 3 covered of 4 params gives 75.00%, coloured red; 0 params leaves cover empty, so
    // the cell shows "-" and the colour is 0.
    cover = static_cast<double>(counts.covered) / static_cast<double>(params) * 100.0;
  }
  const std::uint8_t color = cover_color(cover, colored);
  std::vector<TextCell> cells;
  cells.reserve(5);
  cells.push_back({std::move(label), 0});
  cells.push_back({fmt::format("{}", params), 0});
  // Missed, Partial and Cover share the cover's colour, while the label and Params get 0.
  cells.push_back({fmt::format("{}", counts.missed), color});
  cells.push_back({fmt::format("{}", counts.partial), color});
  cells.push_back({cover ? fmt::format("{:.2f}%", *cover) : std::string("-"), color});
  return cells;
}

std::string operation_label(http::HttpMethod method, std::string_view key,
                            const Operation& operation) {
  // Gives for example "GET /pets (2 not traced) (1 error)"; only the key is escaped, not the
  // method name.
  std::string label(http::method_name(method));
  label += ' ';
  append_terminal_safe(label, key);
  if (!operation.untraced_schemas.empty()) {
    fmt::format_to(std::back_inserter(label), " ({} not traced)",
                   operation.untraced_schemas.size());
  }
  if (!operation.errors.empty()) {
    fmt::format_to(std::back_inserter(label), " ({} {})", operation.errors.size(),
                   operation.errors.size() == 1 ? "error" : "errors");
  }
  return label;
}

// An operation with pieces left out of tracing, met while the table is made.
struct UntracedOperation {
  http::HttpMethod method;
  std::string_view key;
  // Points into the model, as key does, so these records are valid only while the model passed to
  // render_text_report lives.
  const std::vector<UntracedSchema>* pieces;
};

// Every piece left out of tracing, under its operation, with why: the figures cannot cover it.
void append_untraced_pieces(std::string& out, std::span<const UntracedOperation> operations) {
  if (operations.empty()) return;
  out += "\n\nNot Traced:";
  for (const UntracedOperation& operation : operations) {
    out += '\n';
    out += http::method_name(operation.method);
    out += ' ';
    append_terminal_safe(out, operation.key);
    out += ':';
    for (const UntracedSchema& untraced : *operation.pieces) {
      out += "\n    ";
      append_terminal_safe(out, untraced.target);
      out += ": ";
      append_terminal_safe(out, untraced.reason);
    }
  }
}

// An operation with recorded errors, met while the table is made.
struct ErroredOperation {
  http::HttpMethod method;
  std::string_view key;
  const TextSet* errors;
};

// Every error recorded for an operation, in byte order and cut to kShownReasonBytes: why the
// operation is partial.
void append_errors(std::string& out, std::span<const ErroredOperation> operations) {
  if (operations.empty()) return;
  out += "\n\nErrors:";
  std::vector<std::string_view> messages;
  // One buffer handed to shown_reason for every message, reused across messages and operations.
  std::string scratch;
  for (const ErroredOperation& operation : operations) {
    out += '\n';
    out += http::method_name(operation.method);
    out += ' ';
    append_terminal_safe(out, operation.key);
    out += ':';
    // Copied into views and sorted per operation, so the listed order does not follow the
    // TextSet's iteration; the vector is reused across operations.
    messages.assign(operation.errors->begin(), operation.errors->end());
    std::ranges::sort(messages);
    for (std::string_view message : messages) {
      out += "\n    ";
      append_terminal_safe(out, shown_reason(message, scratch));
    }
  }
}

// Per operation, lists the parameters no request reached, grouped by location in the order each
// location first appears; the heading is written once, and only if some operation has such a
// parameter. Operations dropped by skip_covered have none, since any unreached parameter counts as
// missed, so they print nothing here either.
void append_uncovered_parameters(std::string& out, const CoverageModel& model,
                                 const TextReportOptions& options) {
  bool heading = false;
  std::vector<std::pair<ParameterLocation, std::vector<std::string_view>>> groups;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      // Applies the table's skip_empty rule, so this section names no operation the table dropped
      // for having no hit.
      if (options.skip_empty && !classify_parameters(operation).any_hit) continue;
      // groups is rebuilt for each operation; it holds one entry per distinct location, which
      // keeps the linear search short.
      groups.clear();
      for (const Parameter& parameter : operation.parameters) {
        if (piece_reached(parameter)) continue;
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == parameter.location; });
        if (group == groups.end()) {
          groups.push_back({parameter.location, {}});
          group = std::prev(groups.end());
        }
        group->second.push_back(parameter.label());
      }
      if (groups.empty()) continue;
      if (!heading) {
        out += "\n\nUncovered Parameters:";
        heading = true;
      }
      out += '\n';
      out += http::method_name(method);
      out += ' ';
      append_terminal_safe(out, path.key);
      out += ':';
      for (const auto& [location, names] : groups) {
        out += "\n    ";
        out += parameter_location_name(location);
        out += ": ";
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (i > 0) out += ", ";
          append_terminal_safe(out, names[i]);
        }
      }
    }
  }
}

// Path items whose "$ref" built nothing: the table cannot show what they declare.
void append_left_out_path_items(std::string& out, const CoverageModel& model) {
  out += "\n\nPath items left out:";
  for (const LeftOutPathItem& item : model.left_out_path_items) {
    out += '\n';
    append_terminal_safe(out, item.path);
    out += ": ";
    append_terminal_safe(out, item.reason);
  }
}

}  // namespace

void append_terminal_safe(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != 0x7F && !c1) continue;
    out.append(text, run, i - run);
    if (c1) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                     static_cast<unsigned char>(text[i + 1]));
      // Skips the second byte of the C1 pair, which the escape already stands for.
      ++i;
    } else {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    }
    run = i + 1;
  }
  // Flushes what follows the last control byte, or the whole text if it had none.
  out.append(text, run);
}

std::string render_text_report(const CoverageModel& model, const TextReportOptions& options) {
  constexpr std::size_t keep = TextColumn::kKeepWidth;
  TextTable table({
      {TextAlign::left, 0, kOperationMinWidth, kTextReportOperationLeastWidth},
      {TextAlign::right, kNumberPadding, 0, keep},
      {TextAlign::right, kNumberPadding, 0, keep},
      {TextAlign::right, kNumberPadding, 0, keep},
      {TextAlign::right, kNumberPadding, 0, keep},
  });
  table.add_row({{"Operation"}, {"Params"}, {"Missed"}, {"Partial"}, {"Cover"}});

  // Totals still take the covered parameters of rows that skip_covered drops, so TOTAL keeps the
  // model's cover, but they take nothing from operations that skip_empty drops.
  ParameterCounts totals;
  std::vector<UntracedOperation> untraced;
  std::vector<ErroredOperation> errored;
  for (const RegisteredPath& path : model.paths) {
    for (const auto& [method, operation] : path.entry.operations()) {
      const ParameterCounts counts = classify_parameters(operation);
      const bool left_out = !operation.untraced_schemas.empty();
      if (left_out) untraced.push_back({method, path.key, &operation.untraced_schemas});
      if (!operation.errors.empty()) errored.push_back({method, path.key, &operation.errors});
      // A piece left out or an error recorded keeps the row: the operation is partial.
      const bool flagged = left_out || !operation.errors.empty();
      // skip_covered drops only a row with nothing missed, nothing partial and nothing flagged. It
      // is checked before skip_empty, so such a row still adds to the totals.
      if (counts.missed == 0 && counts.partial == 0 && !flagged && options.skip_covered) {
        totals.covered += counts.covered;
        continue;
      }
      if (!counts.any_hit && options.skip_empty) continue;
      table.add_row(
          row_cells(operation_label(method, path.key, operation), counts, options.colored));
      totals.missed += counts.missed;
      totals.partial += counts.partial;
      totals.covered += counts.covered;
    }
  }
  table.add_rule_below(0);
  // Rules go under the header and under the last operation row; when no operation row was added,
  // both name row 0.
  table.add_rule_below(table.row_count() - 1);
  table.add_row(row_cells("TOTAL", totals, options.colored));

  std::string out = table.render(options.width);
  // Uncovered parameters are listed only when asked for and when the model has any path.
  if (options.show_missing && !model.paths.empty()) {
    append_uncovered_parameters(out, model, options);
  }
  append_untraced_pieces(out, untraced);
  append_errors(out, errored);
  if (!model.left_out_path_items.empty()) append_left_out_path_items(out, model);
  return out;
}

}  // namespace palomint::openapi
