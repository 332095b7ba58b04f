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

// Fitting wraps the Operation column down to this many columns; the number columns keep the
// width of their widest cell, so no count is ever cut.
inline constexpr std::uint64_t kTextReportOperationLeastWidth = 28;

// The narrowest width that holds a table of counts up to six digits: the Operation column at
// its least width, the number columns as wide as their headers and Cover as wide as
// "100.00%". A table with wider cells stays wider than asked.
inline constexpr std::uint64_t kTextReportMinWidth = kTextReportOperationLeastWidth + (3 + 6) +
                                                     (3 + 6) + (3 + 7) +
                                                     (3 + 7);  // Params, Missed, Partial, Cover

std::string render_text_report(const CoverageModel& model, const TextReportOptions& options);

// Appends `text` with control characters (C0, DEL and C1) written as "\x1b" or "\u{85}", so
// that text from a document cannot drive the terminal (nor hide in a Markdown comment).
void append_terminal_safe(std::string& out, std::string_view text);

}  // namespace palomint::openapi
