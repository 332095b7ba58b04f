// One operation of the HTML report: its accordion row and the detail panel below it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/methods.h"
#include "openapi/model/model.h"
#include "openapi/report/html_schema.h"

namespace palomint::openapi {

// Counters of one page rendering, advanced by every operation block.
struct PageCounters {
  std::uint32_t operation_number = 0;
  std::uint32_t covered = 0;
  std::uint32_t partial = 0;
  std::uint32_t uncovered = 0;
  std::uint32_t deprecated = 0;
  SchemaViewState views;

  // The state chips count the rows shown at first, and deprecated rows start hidden.
  void count(std::string_view state, bool is_deprecated) {
    if (is_deprecated) {
      ++deprecated;
      return;
    }
    (state == "covered" ? covered : state == "partial" ? partial : uncovered) += 1;
  }
};

struct OperationBlockResult {
  std::string_view state;  // "covered", "partial" or "uncovered"
  std::uint64_t keywords_full = 0;
  std::uint64_t keywords_total = 0;
};

// The row state and keyword counts of an operation, without rendering it.
OperationBlockResult summarize_operation(const Operation& operation);

OperationBlockResult render_operation_block(std::string& out, std::string_view key,
                                            http::HttpMethod method, const Operation& operation,
                                            PageCounters& counters);

// A warning box of pieces left out, one line each: `label`, the piece's `name`, its reason.
template <class Item>
void write_left_out_box(std::string& out, std::string_view css_class, std::string_view label,
                        const std::vector<Item>& items, std::string Item::*name) {
  out += "<div class=\"";
  out += css_class;
  out += "\">";
  for (const Item& item : items) {
    if (&item != &items.front()) out += "<br>";
    out += label;
    escape_html_text(out, item.*name);
    out += " (";
    escape_html_text(out, item.reason);
    out += ")";
  }
  out += "</div>";
}

// Shortest decimal text that reads back as the same value, never in exponent form.
void write_plain_number(std::string& out, double value);
void write_plain_number(std::string& out, float value);

}  // namespace palomint::openapi
