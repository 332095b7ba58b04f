/*
 * Lays out rows of multi-line, optionally coloured cells as a borderless block of text of a
 * requested width. display_width and wrap_line both walk text through next_unit, which takes an
 * escape sequence as one zero-width unit and otherwise decodes one UTF-8 code point and sizes it
 * from ICU properties. render measures each column's widest line, narrows or widens the columns to
 * the target, and cuts every cell line that does not fit into pieces. It then writes each row as
 * many lines as its tallest cell needs, adding rules after the rows recorded in the sorted rules_.
 */
#include "openapi/report/text_table.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>

namespace palomint::openapi {
namespace {

constexpr char kEscape = '\x1b';

// One escape sequence or one character of a text.
struct Unit {
  std::size_t length = 0;
  std::size_t width = 0;
};

// A CSI ("ESC [") ends at its first byte in 0x40..0x7E, so "\x1b[31m" spans 5 bytes; an OSC ("ESC
// ]") ends at BEL or at ESC followed by a backslash; any other escape takes one more byte. An
// unterminated sequence runs to the end of the text, and a lone final ESC spans 1.
std::size_t escape_length(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  if (i >= text.size()) return i - pos;
  if (text[i] == '[') {
    for (++i; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte >= 0x40 && byte <= 0x7E) return i + 1 - pos;
    }
    return text.size() - pos;
  }
  if (text[i] == ']') {
    for (++i; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1 - pos;
      if (text[i] == kEscape && i + 1 < text.size() && text[i + 1] == '\\') return i + 2 - pos;
    }
    return text.size() - pos;
  }
  return 2;
}

std::size_t code_point_width(UChar32 c) {
  if (c < 0) return 1;  // a byte that is not UTF-8 shows as one replacement character
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF) return 0;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK) return 0;
  const int east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  if (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) return 2;
  return 1;
}

// ASCII skips decoding; otherwise U8_NEXT moves past one code point, or past an ill-formed
// sequence while setting c negative, which code_point_width counts as one column. The length is
// never 0, so the scanning loops always advance.
Unit next_unit(std::string_view text, std::size_t pos) {
  if (text[pos] == kEscape) return {escape_length(text, pos), 0};
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return {1, code_point_width(byte)};
  std::int32_t i = static_cast<std::int32_t>(pos);
  const auto length = static_cast<std::int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
  return {static_cast<std::size_t>(i) - pos, code_point_width(c)};
}

// Always yields at least one line: "" gives one empty line, and "a\n" gives "a" and "", which
// render shows as a second, blank line of the cell.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Escapes add no display width, so the fill counts only the piece, and a piece wider than
// content_width gets no fill. Empty pieces stay uncoloured, so blank cell lines emit no escapes.
void append_piece(std::string& out, std::string_view piece, std::size_t piece_width,
                  std::size_t content_width, TextAlign align, std::uint8_t color) {
  const std::size_t fill = content_width > piece_width ? content_width - piece_width : 0;
  if (align == TextAlign::right) out.append(fill, ' ');
  if (color != 0 && !piece.empty()) {
    fmt::format_to(std::back_inserter(out), "\x1b[{}m{}\x1b[0m", color, piece);
  } else {
    out += piece;
  }
  if (align == TextAlign::left) out.append(fill, ' ');
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Unit unit = next_unit(text, pos);
    width += unit.width;
    pos += unit.length;
  }
  return width;
}

// A piece ends only before a unit of nonzero width that would overflow a non-empty piece, so
// escapes and combining marks stay with the text before them: "a界b" at width 2 gives "a", "界",
// "b". An empty line gives one empty piece.
std::vector<std::string_view> wrap_line(std::string_view line, std::size_t width) {
  std::vector<std::string_view> pieces;
  if (width == 0) return pieces;
  std::size_t start = 0;
  std::size_t piece_width = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    const Unit unit = next_unit(line, pos);
    if (unit.width > 0 && piece_width > 0 && piece_width + unit.width > width) {
      pieces.push_back(line.substr(start, pos - start));
      start = pos;
      piece_width = 0;
    }
    piece_width += unit.width;
    pos += unit.length;
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

void TextTable::add_row(std::vector<TextCell> cells) {
  // Short rows get empty uncoloured cells and extra cells are dropped, so render can index every
  // row by every column.
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void TextTable::add_rule_below(std::size_t row) {
  auto at = std::lower_bound(rules_.begin(), rules_.end(), row);
  if (at == rules_.end() || *at != row) rules_.insert(at, row);
}

std::string TextTable::render(std::size_t width) const {
  const std::size_t column_count = columns_.size();
  std::vector<std::size_t> widths(column_count);
  for (std::size_t c = 0; c < column_count; ++c) {
    std::size_t content = columns_[c].min_width;
    for (const auto& row : rows_) {
      for (std::string_view line : split_lines(row[c].text)) {
        content = std::max(content, display_width(line));
      }
    }
    widths[c] = columns_[c].padding + content;
  }
  std::size_t total = 0;
  for (std::size_t w : widths) total += w;

  // Takes one column at a time from the narrowest column whose content is still wider than its
  // least_width, the later column on ties. With widths 4 and 10, least widths 2 and target 10, the
  // first goes 4, 3, 2 and drops out, then the second goes 10, 9, 8. kKeepWidth never qualifies.
  while (total > width) {
    std::size_t narrowest = column_count;
    for (std::size_t c = 0; c < column_count; ++c) {
      if (widths[c] - columns_[c].padding > columns_[c].least_width &&
          (narrowest == column_count || widths[c] <= widths[narrowest])) {
        narrowest = c;
      }
    }
    if (narrowest == column_count) break;
    --widths[narrowest];
    --total;
  }
  // For example, widths 5 and 10 for a target of 20 become 5 and 15.
  if (total < width && column_count > 0) {
    // The widest column stays the widest once widened, so it takes the whole difference.
    const auto widest = std::max_element(widths.begin(), widths.end());
    *widest += width - total;
    total = width;
  }

  std::string out;
  const auto append_rule = [&] {
    if (!out.empty()) out += '\n';
    out.append(total, '-');
  };
  struct Piece {
    std::string_view text;
    std::size_t width;
  };
  std::vector<std::vector<Piece>> cell_pieces(column_count);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::size_t height = 1;
    for (std::size_t c = 0; c < column_count; ++c) {
      const std::size_t content = widths[c] - columns_[c].padding;
      std::vector<Piece>& pieces = cell_pieces[c];
      pieces.clear();
      for (std::string_view line : split_lines(rows_[r][c].text)) {
        const std::size_t line_width = display_width(line);
        // A content width of 0 sends every line to wrap_line, which returns no piece, so the
        // column shows only its padding.
        if (line_width <= content && content > 0) {
          pieces.push_back({line, line_width});
          continue;
        }
        for (std::string_view piece : wrap_line(line, content)) {
          pieces.push_back({piece, display_width(piece)});
        }
      }
      height = std::max(height, pieces.size());
    }
    for (std::size_t line = 0; line < height; ++line) {
      if (r > 0 || line > 0) out += '\n';
      for (std::size_t c = 0; c < column_count; ++c) {
        const TextColumn& column = columns_[c];
        out.append(column.padding, ' ');
        const std::vector<Piece>& pieces = cell_pieces[c];
        // Cells with fewer pieces than the row's height show full-width blanks, which keeps the
        // later columns aligned.
        const Piece piece = line < pieces.size() ? pieces[line] : Piece{{}, 0};
        append_piece(out, piece.text, piece.width, widths[c] - column.padding, column.align,
                     rows_[r][c].color);
      }
    }
    if (std::binary_search(rules_.begin(), rules_.end(), r)) append_rule();
  }
  return out;
}

}  // namespace palomint::openapi
