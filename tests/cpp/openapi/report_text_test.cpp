/*
 * Checks the plain-text coverage table that render_text_report builds from a CoverageModel, and
 * the escaping that append_terminal_safe applies to text taken from the document. The helpers
 * build a model of operations and parameters, and every parameter carries the same set of keyword
 * entries. Each test then compares the rendered string with an exact expected text, or searches it
 * for a row, the total or the uncovered list. The options control colouring, width, skipped rows
 * and the trailing list of uncovered parameters. sample_model returns a new model on each call, so
 * no test sees another's changes.
 */
#include "openapi/report/report_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {
namespace {

using http::HttpMethod;
using Kind = KeywordEntryKind;

// Builds one parameter with the given hit count. A body parameter is named by its media type in
// BodyParameterFields instead of name, and that media type is what the uncovered list later prints
// for it.
Parameter parameter(ParameterLocation location, std::string name, std::uint64_t hits,
                    bool fully_covered = true) {
  Parameter p;
  p.location = location;
  if (location == ParameterLocation::body) {
    BodyParameterFields fields;
    fields.media_type = std::move(name);
    p.fields = std::move(fields);
  } else {
    p.name = std::move(name);
  }
  p.hits = hits;
  // The second value of the /type entry is 1 or 0 depending on fully_covered. A parameter that was
  // hit but has 0 here is reported under Partial, not Cover, as POST /pets is below.
  p.keywords.insert_or_replace("/type", {1, fully_covered ? 1u : 0u, 0, 0.0, Kind::Keyword, 0});
  // Never counted: a reference, an example value and an unsupported location.
  p.keywords.insert_or_replace("/$ref", {0, 0, 0, 0.0, Kind::Keyword, 0});
  p.keywords.insert_or_replace("/example", {0, 0, 0, 0.0, Kind::AnnotationValue, 0});
  p.keywords.insert_or_replace("/pattern", {0, 0, 0, 0.0, Kind::Unsupported, 0});
  return p;
}

// Registers the path, appends one operation for method and returns a reference into the model,
// which the caller fills in straight away.
Operation& add_operation(CoverageModel& model, std::string_view path, HttpMethod method) {
  return *register_path(model, path).push_operation(method);
}

// GET /pets: 1 of 4 covered; POST /pets: its body partial; GET /pets/{id}: all covered;
// GET /health: no parameters.
CoverageModel sample_model() {
  // The first argument is four here, the number of operations added below, and each other test
  // passes the number it adds; one later test still appends a fifth operation to this model.
  CoverageModel model(4, std::nullopt, std::nullopt);
  Operation& list = add_operation(model, "/pets", HttpMethod::GET);
  list.parameters.push_back(parameter(ParameterLocation::query, "limit", 2));
  list.parameters.push_back(parameter(ParameterLocation::query, "offset", 0));
  list.parameters.push_back(parameter(ParameterLocation::header, "X-Trace", 0));
  list.parameters.push_back(parameter(ParameterLocation::query, "tag", 0));
  Operation& create = add_operation(model, "/pets", HttpMethod::POST);
  create.parameters.push_back(parameter(ParameterLocation::body, "application/json", 1, false));
  Operation& read = add_operation(model, "/pets/{id}", HttpMethod::GET);
  read.parameters.push_back(parameter(ParameterLocation::path, "id", 3));
  add_operation(model, "/health", HttpMethod::GET);
  return model;
}

// Each numeric column is three spaces plus its widest cell or header: Params 9, Missed 9, Partial
// 10, and Cover 10 because of "100.00%". The Operation column takes the rest, 68 - 38 = 30. The
// total covers 2 of 6 parameters (limit and id), which gives 33.33%.
TEST(TextReport, RendersSampleAtNaturalWidth) {
  const std::string expected =
      "Operation                        Params   Missed   Partial     Cover\n"
      "--------------------------------------------------------------------\n"
      "GET /pets                             4        3         0    25.00%\n"
      "POST /pets                            1        0         1     0.00%\n"
      "GET /pets/{id}                        1        0         0   100.00%\n"
      "GET /health                           0        0         0         -\n"
      "--------------------------------------------------------------------\n"
      "TOTAL                                 6        3         1    33.33%";
  EXPECT_EQ(render_text_report(sample_model(), {.width = 68, .colored = false}), expected);
}

// With colouring left at its default, Missed, Partial and Cover get one escape per row, chosen by
// the row's cover and not by the count itself. GET /pets/{id} shows its zero missed in escape 32,
// while GET /pets shows its zero partial in escape 31. Params is never coloured, and GET /health,
// whose cover is "-", stays plain.
TEST(TextReport, ColoursMissedPartialAndCoverByCoverage) {
  const std::string expected =
      "Operation                        Params   Missed   Partial     Cover\n"
      "--------------------------------------------------------------------\n"
      "GET /pets                             4        \x1b[31m3\x1b[0m         \x1b[31m0\x1b[0m    "
      "\x1b[31m25.00%\x1b[0m\n"
      "POST /pets                            1        \x1b[31m0\x1b[0m         \x1b[31m1\x1b[0m    "
      " \x1b[31m0.00%\x1b[0m\n"
      "GET /pets/{id}                        1        \x1b[32m0\x1b[0m         \x1b[32m0\x1b[0m   "
      "\x1b[32m100.00%\x1b[0m\n"
      "GET /health                           0        0         0         -\n"
      "--------------------------------------------------------------------\n"
      "TOTAL                                 6        \x1b[31m3\x1b[0m         \x1b[31m1\x1b[0m    "
      "\x1b[31m33.33%\x1b[0m";
  EXPECT_EQ(render_text_report(sample_model(), {.width = 68}), expected);
}

TEST(TextReport, LeavesOutRowsAsAsked) {
  struct Case {
    std::string_view name;
    TextReportOptions options;
    std::vector<std::string_view> labels;
    std::string_view total;  // the words of the last line
  };
  // skip_covered hides GET /pets/{id} at 100% and GET /health, which has no parameters. skip_empty
  // hides only GET /health. In both cases the total stays 6 3 1 33.33%.
  const Case cases[] = {
      {"skip covered keeps covered parameters in the total",
       {.width = 68, .colored = false, .skip_covered = true},
       {"GET /pets ", "POST /pets "},
       "TOTAL 6 3 1 33.33%"},
      {"skip empty drops unseen operations from the total",
       {.width = 68, .colored = false, .skip_empty = true},
       {"GET /pets ", "POST /pets ", "GET /pets/{id} "},
       "TOTAL 6 3 1 33.33%"},
  };
  for (const Case& c : cases) {
    const std::string text = render_text_report(sample_model(), c.options);
    std::vector<std::string_view> labels;
    for (std::string_view label :
         {"GET /pets ", "POST /pets ", "GET /pets/{id} ", "GET /health "}) {
      // Each label is searched for after a newline and with its trailing space. This way "GET
      // /pets " cannot match the start of "GET /pets/{id}", and only the starts of rows count.
      if (text.find(std::string("\n") + std::string(label)) != std::string::npos) {
        labels.push_back(label);
      }
    }
    EXPECT_EQ(labels, c.labels) << c.name;
    std::string words;
    // Reduces the last line to its words: leading spaces are dropped and each run of spaces
    // becomes one, so "TOTAL    6" becomes "TOTAL 6". The check therefore does not depend on
    // column widths.
    for (char ch : text.substr(text.rfind('\n') + 1)) {
      if (ch != ' ' || (!words.empty() && words.back() != ' ')) words += ch;
    }
    EXPECT_EQ(words, c.total) << c.name << "\n" << text;
  }
}

// The only parameter of GET /a was never hit, so skip_empty removes that operation from the rows,
// from the total (2 parameters, not 3) and from the uncovered list, which names only r of GET /b.
// Cover's widest cell is "50.00%", so that column is 9 wide and Operation widens to 31.
TEST(TextReport, SkipEmptyDropsNeverCalledOperationsEverywhere) {
  CoverageModel model(2, std::nullopt, std::nullopt);
  Operation& unseen = add_operation(model, "/a", HttpMethod::GET);
  unseen.parameters.push_back(parameter(ParameterLocation::query, "q", 0));
  Operation& seen = add_operation(model, "/b", HttpMethod::GET);
  seen.parameters.push_back(parameter(ParameterLocation::query, "q", 1));
  seen.parameters.push_back(parameter(ParameterLocation::query, "r", 0));
  const std::string expected =
      "Operation                         Params   Missed   Partial    Cover\n"
      "--------------------------------------------------------------------\n"
      "GET /b                                 2        1         0   50.00%\n"
      "--------------------------------------------------------------------\n"
      "TOTAL                                  2        1         0   50.00%\n"
      "\n"
      "Uncovered Parameters:\n"
      "GET /b:\n"
      "    query: r";
  EXPECT_EQ(render_text_report(
                model, {.width = 68, .show_missing = true, .colored = false, .skip_empty = true}),
            expected);
}

// Only parameters with zero hits are listed. GET /pets gives offset and tag on its query line and
// X-Trace on its header line. POST /pets, which was hit but is partial, adds no entry, and neither
// does a fully covered row.
TEST(TextReport, ListsUncoveredParametersGroupedByLocation) {
  const std::string table_end =
      "TOTAL                                 6        3         1    33.33%";
  const std::string expected = table_end +
                               "\n\nUncovered Parameters:"
                               "\nGET /pets:"
                               "\n    query: offset, tag"
                               "\n    header: X-Trace";
  const std::string text =
      render_text_report(sample_model(), {.width = 68, .show_missing = true, .colored = false});
  EXPECT_TRUE(text.ends_with(expected)) << text;
}

// The list is appended even at width 0. An unseen body parameter is listed under body by its media
// type.
TEST(TextReport, ListsUnseenBodiesByMediaType) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  add_operation(model, "/up", HttpMethod::PUT)
      .parameters.push_back(parameter(ParameterLocation::body, "text/plain", 0));
  const std::string text =
      render_text_report(model, {.width = 0, .show_missing = true, .colored = false});
  EXPECT_TRUE(text.ends_with("\n\nUncovered Parameters:\nPUT /up:\n    body: text/plain")) << text;
}

// q was hit but is partial, so nothing is uncovered and show_missing adds no heading. The two
// renderings must therefore be equal, colour escapes included.
TEST(TextReport, OmitsUncoveredListWhenNothingIsMissed) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  add_operation(model, "/a", HttpMethod::GET)
      .parameters.push_back(parameter(ParameterLocation::query, "q", 1, false));
  const std::string with = render_text_report(model, {.width = 68, .show_missing = true});
  EXPECT_EQ(with, render_text_report(model, {.width = 68}));
}

// With no operations there is no row, no second rule and no uncovered heading, even though
// show_missing is set. Cover is only as wide as its header (8), so Operation grows to 32. The
// total's "-" and its zero counts stay uncoloured.
TEST(TextReport, EmptyModelGivesHeaderRuleAndTotal) {
  CoverageModel model(0, std::nullopt, std::nullopt);
  const std::string expected =
      "Operation                          Params   Missed   Partial   Cover\n"
      "--------------------------------------------------------------------\n"
      "TOTAL                                   0        0         0       -";
  EXPECT_EQ(render_text_report(model, {.width = 68, .show_missing = true}), expected);
}

TEST(TextReport, FormatsCoverWithTwoDecimalsAndColoursByUnroundedValue) {
  struct Case {
    std::uint64_t covered, missed;
    std::string_view cell;
  };
  const Case cases[] = {
      {2, 1, "\x1b[31m66.67%\x1b[0m"},         {1, 31, "\x1b[31m3.12%\x1b[0m"},
      {79996, 20004, "\x1b[31m80.00%\x1b[0m"}, {99999, 1, "\x1b[33m100.00%\x1b[0m"},
      {4, 1, "\x1b[33m80.00%\x1b[0m"},         {3, 0, "\x1b[32m100.00%\x1b[0m"},
  };
  for (const Case& c : cases) {
    CoverageModel model(1, std::nullopt, std::nullopt);
    Operation& op = add_operation(model, "/a", HttpMethod::GET);
    // Counts stand in for parameters: one seen covered parameter or one unseen each.
    op.parameters.reserve(c.covered + c.missed);
    for (std::uint64_t i = 0; i < c.covered; ++i) {
      op.parameters.push_back(parameter(ParameterLocation::query, "c", 1));
    }
    for (std::uint64_t i = 0; i < c.missed; ++i) {
      op.parameters.push_back(parameter(ParameterLocation::query, "m", 0));
    }
    const std::string text = render_text_report(model, {.width = 80});
    EXPECT_NE(text.find(std::string(c.cell)), std::string::npos) << c.cell;
  }
}

TEST(TextReport, NarrowsOnlyTheOperationColumnAndKeepsEveryNumber) {
  CoverageModel model = sample_model();
  // This path is longer than any other label and ends in multibyte characters, so its label wraps
  // onto a second line. Its path parameter is hit, so the total becomes 7 parameters with 3
  // covered, which is 42.86%.
  add_operation(model, "/stores/{storeId}/orders/日本語", HttpMethod::DELETE)
      .parameters.push_back(parameter(ParameterLocation::path, "storeId", 1));
  struct Case {
    std::uint64_t width;
    std::string_view text;
  };
  // Columns 30, 9, 9, 10, 10 wide: the Operation column gives way, down to 28 columns, its
  // labels wrapping; then the table stays wider than asked, every count still whole.
  const Case cases[] = {
      {68,
       "Operation                        Params   Missed   Partial     Cover\n"
       "--------------------------------------------------------------------\n"
       "GET /pets                             4        3         0    25.00%\n"
       "POST /pets                            1        0         1     0.00%\n"
       "GET /pets/{id}                        1        0         0   100.00%\n"
       "GET /health                           0        0         0         -\n"
       "DELETE /stores/{storeId}/order        1        0         0   100.00%\n"
       "s/日本語                                                            \n"
       "--------------------------------------------------------------------\n"
       "TOTAL                                 7        3         1    42.86%"},
      {66,
       "Operation                      Params   Missed   Partial     Cover\n"
       "------------------------------------------------------------------\n"
       "GET /pets                           4        3         0    25.00%\n"
       "POST /pets                          1        0         1     0.00%\n"
       "GET /pets/{id}                      1        0         0   100.00%\n"
       "GET /health                         0        0         0         -\n"
       "DELETE /stores/{storeId}/ord        1        0         0   100.00%\n"
       "ers/日本語                                                        \n"
       "------------------------------------------------------------------\n"
       "TOTAL                               7        3         1    42.86%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_text_report(model, {.width = c.width, .colored = false}), c.text) << c.width;
  }
  // Any width below 66, zero included, gives the same 66-column table, because the Operation
  // column shrinks no further than 28.
  for (std::uint64_t width : {0, 12, 40, 65}) {
    EXPECT_EQ(render_text_report(model, {.width = width, .colored = false}), cases[1].text)
        << width;
  }
}

TEST(TextReport, EscapesControlCharactersOfTheDocument) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  add_operation(model,
                "/a\x1b[2J\n\xc2\x9b"
                "b",
                HttpMethod::GET)
      .parameters.push_back(parameter(ParameterLocation::query, "q\x07", 0));
  // colored is false so that any 0x1b byte in the output could only come from the document's own
  // text.
  const std::string text =
      render_text_report(model, {.width = 68, .show_missing = true, .colored = false});
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  EXPECT_NE(text.find("\nGET /a\\x1b[2J\\x0a\\u{9b}b      "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nGET /a\\x1b[2J\\x0a\\u{9b}b:\n    query: q\\x07")) << text;
}

TEST(TerminalSafeText, EscapesC0DeleteAndC1Only) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"/plain/{id}", "/plain/{id}"},
      {"a\tb\rc\0d"sv, "a\\x09b\\x0dc\\x00d"},
      {"\x7f", "\\x7f"},
      {"\xc2\x80\xc2\x9f\xc2\xa0é日", "\\u{80}\\u{9f}\xc2\xa0é日"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_terminal_safe(out, c.text);
    EXPECT_EQ(out, c.shown);
  }
}

}  // namespace
}  // namespace palomint::openapi
