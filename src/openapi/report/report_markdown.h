// The Markdown summary for pull-request comments: a marker comment, a verdict, counts, text
// bars per dimension, zero-coverage warnings, tables of untested and tested operations and a
// footer.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "openapi/model/dimensions.h"
#include "openapi/model/model.h"

namespace palomint::openapi {

struct MarkdownReportOptions {
  std::optional<std::string> report_url;
  std::optional<std::string> sub_text;
  // An operation is weak when its parameter coverage ratio is strictly below this fraction.
  double weak_threshold = 1.0;
  CoverageDimensions columns{CoverageDimensions::kAll};
  bool is_pull_request = false;
};

// Each path item in `left_out` counts as one operation never called and is listed with why.
std::string render_markdown_report(const PathRegistry& paths, const MarkdownReportOptions& options,
                                   std::span<const LeftOutPathItem> left_out = {});

// `text` as a Markdown code span that survives a table cell: a fence longer than any run of
// backticks inside, "|" escaped, line breaks as blanks, other control characters as
// append_terminal_safe writes them.
void write_markdown_code_span(std::string& out, std::string_view text);

}  // namespace palomint::openapi
