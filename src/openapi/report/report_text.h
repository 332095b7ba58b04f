// The terminal report of parameter coverage: one row per operation and a "TOTAL" row,
// optionally coloured and fitted to a width, optionally followed by the parameters that no
// recorded request exercised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "openapi/model/model.h"

namespace palomint::openapi {

struct TextReportOptions {
  std::uint64_t width = 0;  // display columns
  bool show_missing = false;
  bool colored = true;
  bool skip_covered = false;
  bool skip_empty = false;
};

// The narrowest table that shows every column whole: the Operation column at its least width
// and each number column with its header; narrower tables blank whole columns.
inline constexpr std::uint64_t kTextReportMinWidth =
    30 + (3 + 6) + (3 + 6) + (3 + 7) + (3 + 5);  // Operation, Params, Missed, Partial, Cover

std::string render_text_report(const CoverageModel& model, const TextReportOptions& options);

// Appends `text` with control characters (C0, DEL and C1) written as "\x1b" or "\u{85}", so
// that text from a document cannot drive the terminal.
void append_terminal_safe(std::string& out, std::string_view text);

}  // namespace palomint::openapi
