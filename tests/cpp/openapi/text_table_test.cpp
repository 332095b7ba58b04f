/*
 * Checks the plain-text layout used by reports. display_width counts the terminal columns a string
 * occupies, wrap_line cuts a line into pieces no wider than a limit, and TextTable lays rows out
 * in columns fitted to a requested width, wrapping cells, colouring them and drawing rules. Widths
 * are measured in columns: escape sequences take none and wide characters take two, so colour and
 * CJK text still align.
 */
#include "openapi/report/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {
namespace {

TEST(DisplayWidth, CountsWhatATerminalShows) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  // CSI colour codes and an OSC 8 hyperlink take no columns, so only "12" and "link" count. Tab
  // and DEL count zero, CJK and full-width forms count two each, a combining accent adds nothing,
  // and a stray invalid byte counts one.
  const Case cases[] = {
      {"", 0},
      {"GET /pets", 9},
      {"\x1b[31m12\x1b[0m", 2},
      {"\x1b]8;;https://x.test\x07link\x1b]8;;\x1b\\", 4},
      {"a\tb\x7f", 2},
      {"日本", 4},
      {"ＡＢ", 4},
      {"e\xcc\x81", 1},  // e with a combining acute accent
      {"\xc2\x85x", 1},  // a C1 control
      {"é✓", 2},
      {"\xff", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(display_width(c.text), c.width) << c.text;
}

TEST(WrapLine, CutsBetweenCharactersAndKeepsEscapesWhole) {
  struct Case {
    std::string_view line;
    std::size_t width;
    std::vector<std::string_view> pieces;
  };
  // Width 0 gives no pieces while an empty line gives one empty piece. A wide character wider than
  // the limit still gets a piece of its own. An escape sequence stays with the text before it, and
  // a combining mark stays with its base letter.
  const Case cases[] = {
      {"Partial", 3, {"Par", "tia", "l"}},
      {"Partial", 7, {"Partial"}},
      {"Partial", 0, {}},
      {"", 2, {""}},
      {"日本語", 3, {"日", "本", "語"}},
      {"日本語", 4, {"日本", "語"}},
      {"日x", 1, {"日", "x"}},
      {"ab\x1b[1mcd", 2, {"ab\x1b[1m", "cd"}},
      {"e\xcc\x81"
       "f",
       1,
       {"e\xcc\x81", "f"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap_line(c.line, c.width), c.pieces) << c.line << " at " << c.width;
  }
}

TextTable sample_table() {
  // The cell {"7", 32} carries colour 32, which render wraps as "\x1b[32m" … "\x1b[0m". The two
  // rules are drawn below rows 0 and 1.
  TextTable table({{TextAlign::left, 0, 10}, {TextAlign::right, 3, 0}});
  table.add_row({{"Name"}, {"Count"}});
  table.add_row({{"alpha"}, {"7", 32}});
  table.add_row({{"total"}, {"12"}});
  table.add_rule_below(0);
  table.add_rule_below(1);
  return table;
}

TEST(TextTable, FitsToTheRequestedWidth) {
  struct Case {
    std::size_t width;
    std::string_view text;
  };
  // At 20, the 2 extra columns go to the 10-wide first column. At 16, the second column shrinks
  // from 3 + 5 to 3 + 3, so "Count" wraps as "Cou"/"nt". At 9 the second column is down to its 3
  // padding columns and the first takes the remaining 6. At 5 the first keeps only 2, and at 0
  // only the padding is left.
  const Case cases[] = {
      // Natural width: 10 + 3 + 5.
      {18,
       "Name         Count\n"
       "------------------\n"
       "alpha            \x1b[32m7\x1b[0m\n"
       "------------------\n"
       "total           12"},
      // Widening goes to the widest column.
      {20,
       "Name           Count\n"
       "--------------------\n"
       "alpha              \x1b[32m7\x1b[0m\n"
       "--------------------\n"
       "total             12"},
      // The narrower column loses width first, wrapping its header.
      {16,
       "Name         Cou\n"
       "              nt\n"
       "----------------\n"
       "alpha          \x1b[32m7\x1b[0m\n"
       "----------------\n"
       "total         12"},
      // Down to its padding, where it shows nothing; then the other column narrows.
      {9,
       "Name     \n"
       "---------\n"
       "alpha    \n"
       "---------\n"
       "total    "},
      {5,
       "Na   \n"
       "me   \n"
       "-----\n"
       "al   \n"
       "ph   \n"
       "a    \n"
       "-----\n"
       "to   \n"
       "ta   \n"
       "l    "},
      {0,
       "   \n"
       "---\n"
       "   \n"
       "---\n"
       "   "},
  };
  for (const Case& c : cases) EXPECT_EQ(sample_table().render(c.width), c.text) << c.width;
}

TEST(TextTable, NarrowsOnlyDownToEachColumnsLeastWidth) {
  // The natural width is 6 + 3 + 3 = 12. At 10, the third column first narrows to 2, its padding
  // plus least width 1, and the first then narrows to 5. At 8 the first reaches its least width of
  // 3. The kept middle column stays 3 wide, so asking for 0 still gives 8 columns.
  TextTable table({{TextAlign::left, 0, 0, 3},
                   {TextAlign::right, 1, 0, TextColumn::kKeepWidth},
                   {TextAlign::right, 1, 0, 1}});
  table.add_row({{"abcdef"}, {"12"}, {"xy"}});
  // The narrower narrowable column goes first; the kept one never narrows, so below 3 + 3 + 2
  // the table stays wider than asked.
  EXPECT_EQ(table.render(10), "abcde 12 x\nf        y");
  EXPECT_EQ(table.render(8), "abc 12 x\ndef    y");
  EXPECT_EQ(table.render(0), "abc 12 x\ndef    y");
}

TEST(TextTable, KeepsColourOnEveryPieceAndIgnoresItInWidths) {
  TextTable table({{TextAlign::right, 1, 0}});
  table.add_row({{"abcd", 31}});
  // Width 3 leaves 2 columns after the 1 of padding, so "abcd" wraps into two pieces, and each
  // piece gets its own colour start and reset.
  EXPECT_EQ(table.render(5), " \x1b[31mabcd\x1b[0m");
  EXPECT_EQ(table.render(3), " \x1b[31mab\x1b[0m\n \x1b[31mcd\x1b[0m");
}

TEST(TextTable, AlignsWideCharactersByDisplayWidth) {
  TextTable table({{TextAlign::left, 0, 0}, {TextAlign::right, 1, 0}});
  table.add_row({{"日本"}, {"1"}});
  table.add_row({{"abc"}, {"22"}});
  // "日本" is 4 columns wide, so the first column is 4 and "abc" gets one space of padding. The
  // second column is its padding of 1 plus "22", giving 7.
  EXPECT_EQ(table.render(7), "日本  1\nabc  22");
}

TEST(TextTable, MergesRulesRequestedTwiceForOneRow) {
  TextTable table({{TextAlign::left, 0, 0}});
  table.add_row({{"head"}});
  table.add_rule_below(0);
  table.add_rule_below(0);
  table.add_row({{"x"}});
  // Two requests for a rule below row 0 produce a single rule line.
  EXPECT_EQ(table.render(4), "head\n----\nx   ");
}

}  // namespace
}  // namespace palomint::openapi
