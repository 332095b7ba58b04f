// A borderless text table for terminals: per-column alignment and leading blanks, rules of
// "-" under chosen rows, a minimum content width per column, display widths that ignore ANSI
// escape sequences and count East Asian wide characters as 2, and fitting to a target width
// by narrowing the narrowest of the columns that allow it first (cells re-wrapped at character
// boundaries, colours kept on every piece) and widening the widest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {

// Columns a terminal uses to show `text`: escape sequences and control characters 0,
// combining marks 0, East Asian wide and fullwidth characters 2, everything else 1.
std::size_t display_width(std::string_view text);

// Pieces of `line` of at most `width` display columns, cut between characters and never
// inside an escape sequence; a character wider than `width` stands alone on its piece.
// A width of 0 gives no piece.
std::vector<std::string_view> wrap_line(std::string_view line, std::size_t width);

enum class TextAlign : std::uint8_t { left, right };

struct TextColumn {
  // A least width for columns whose cells must stay whole, such as numbers.
  static constexpr std::size_t kKeepWidth = std::numeric_limits<std::size_t>::max();

  TextAlign align = TextAlign::left;
  std::size_t padding = 0;    // blanks before the text, never narrowed away
  std::size_t min_width = 0;  // least content width before fitting
  // Least content width that fitting narrows the column to; a table that still does not fit
  // stays wider than asked.
  std::size_t least_width = 0;
};

struct TextCell {
  std::string text;  // lines separated by "\n"
  // ANSI colour code wrapped around every piece the cell shows; 0 for none.
  std::uint8_t color = 0;
};

class TextTable {
 public:
  explicit TextTable(std::vector<TextColumn> columns) : columns_(std::move(columns)) {}

  // The first row added is the header. Missing cells are empty.
  void add_row(std::vector<TextCell> cells);
  // A rule of "-" below row `row` (0 is the header); a second request there adds nothing.
  void add_rule_below(std::size_t row);
  std::size_t row_count() const noexcept { return rows_.size(); }

  // The table fitted to `width` display columns where the columns' least widths allow it;
  // lines joined by "\n", without a final line feed.
  std::string render(std::size_t width) const;

 private:
  std::vector<TextColumn> columns_;
  std::vector<std::vector<TextCell>> rows_;
  std::vector<std::size_t> rules_;  // ascending, distinct
};

}  // namespace palomint::openapi
