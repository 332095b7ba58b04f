// The HTML report: one self-contained page with coverage cards, filters, operations grouped
// by tag and an inline stylesheet, icon sprite and script.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "openapi/model/model.h"
#include "openapi/report/report_model.h"

namespace palomint::openapi {

struct HtmlReportOptions {
  std::optional<std::string> title;  // "Palomint Report" when absent
};

enum class CellState : std::uint8_t { neutral, uncovered, covered, partial };

// One coverage card's figures.
struct CoverageCell {
  CellState state = CellState::neutral;
  double percent = 0.0;      // covered ÷ total × 100, dividing first
  std::uint64_t tenths = 0;  // the shown percent in tenths, floored from the exact ratio
  std::string_view label;    // neutral and uncovered
  std::uint64_t covered = 0;
  std::uint64_t total = 0;
  std::string_view unit;
  bool wide = false;
  std::string_view state_class() const;
  std::string value() const;
  std::string caption() const;
};

CoverageCell coverage_cell_state(std::uint64_t covered, std::uint64_t total, std::string_view unit,
                                 std::string_view empty_text);

// The group an operation is listed under: key and display name.
struct GroupKey {
  std::string key;
  std::string name;
};
GroupKey operation_group(const Operation& operation, std::string_view registry_key);

std::string render_html_report(const CoverageModel& model, const HtmlReportOptions& options,
                               ReportTime now);
std::string render_html_report(const CoverageModel& model, const HtmlReportOptions& options);

}  // namespace palomint::openapi
