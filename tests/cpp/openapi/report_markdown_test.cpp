/*
 * Checks the Markdown summary built for pull-request comments. It covers the headline and count
 * lines, the per-dimension bar chart, the sorted untested and tested tables, folding of long
 * tables, column selection, zero-coverage warnings, and escaping of any text that comes from
 * outside. Tests build a CoverageModel through add_operation, which gives each parameter exactly
 * one /type keyword. They render from model.paths with MarkdownReportOptions, and either compare
 * whole text or search for fragments with find. write_markdown_code_span, which formats paths
 * inside table cells, is checked on its own.
 */
#include "openapi/report/report_markdown.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {
namespace {

using http::HttpMethod;
using Kind = KeywordEntryKind;

// Describes one parameter for add_operation: hits is how often it was sent, and full adds the
// second keyword count that turns its keyword from partial into covered.
struct Seen {
  std::uint64_t hits;
  bool full;  // its one keyword fully covered
};

// Every keyword gets a first count of 1, so it counts as reached even when the parameter has 0
// hits; only full sets the second count. The operation is returned so callers can add errors,
// responses or more parameters.
Operation& add_operation(CoverageModel& model, std::string_view path, HttpMethod method,
                         std::uint64_t hits, const std::vector<Seen>& parameters) {
  Operation& op = *register_path(model, path).push_operation(method);
  op.hits = hits;
  for (const Seen& seen : parameters) {
    Parameter& p = op.parameters.emplace_back();
    p.hits = seen.hits;
    p.keywords.insert_or_replace("/type", {1, seen.full ? 1u : 0u, 0, 0.0, Kind::Keyword, 0});
  }
  return op;
}

// Returns the 0-based line index of text without its newline. When no newline remains, find gives
// npos, npos + 1 wraps to 0, and nothing is removed, so an index past the end yields the last
// line.
std::string_view line_at(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

// Zero operations reads as all tested. Each bar is empty, with an em dash in place of the count
// and percent.
TEST(MarkdownReport, EmptyModel) {
  CoverageModel model(0, std::nullopt, std::nullopt);
  const std::string expected =
      "<!-- palomint-coverage-report -->\n"
      "## All 0 operations tested.\n"
      "\n"
      "`✅ 0` tested\n"
      "\n"
      "```\n"
      "Operations  ░░░░░░░░░░░░░░░░░░░░  —\n"
      "Parameters  ░░░░░░░░░░░░░░░░░░░░  —\n"
      "Keywords    ░░░░░░░░░░░░░░░░░░░░  —\n"
      "Responses   ░░░░░░░░░░░░░░░░░░░░  —\n"
      "Examples    ░░░░░░░░░░░░░░░░░░░░  —\n"
      "```\n"
      "\n"
      "---\n"
      "\n"
      "Powered by [Palomint](https://palomint.dev) v0.23.4\n";
  EXPECT_EQ(render_markdown_report(model.paths, {}), expected);
}

// Untested: PUT /b, GET /a. Tested: GET /c fully, DELETE /c with half its parameters,
// POST /a with none of them.
CoverageModel sample_model() {
  CoverageModel model(3, std::nullopt, std::nullopt);
  add_operation(model, "/b", HttpMethod::PUT, 0, {{0, false}});
  add_operation(model, "/c", HttpMethod::GET, 2, {{1, true}});
  Operation& del = add_operation(model, "/c", HttpMethod::DELETE, 1, {{1, true}, {0, false}});
  // One declared response that was hit, plus a default that never was, gives DELETE /c its 1/2
  // responses.
  del.responses.declared.emplace_back().hits = 1;
  del.responses.has_default = true;
  Operation& get = add_operation(model, "/a", HttpMethod::GET, 0, {});
  // This parameter's only entry is an annotation with zero counts. It shows as 0/1 parameters and
  // 0/1 examples, and adds no keyword (0/0).
  get.parameters.emplace_back().keywords.insert_or_replace(
      "/default", {0, 0, 0, 0.0, Kind::AnnotationValue, 0});
  // POST /a is hit, yet both parameters count as uncovered. One was never sent, and the other was
  // sent but its keyword lacks the second count, so it shows 0/2 parameters and 0/2 keywords.
  add_operation(model, "/a", HttpMethod::POST, 5, {{0, false}, {1, false}});
  return model;
}

TEST(MarkdownReport, RendersSample) {
  MarkdownReportOptions options;
  options.report_url = "https://ci.test/r/1";
  options.sub_text = "run 7";
  const std::string expected =
      "<!-- palomint-coverage-report -->\n"
      "## 2 of 5 operations untested. Please review.\n"
      "\n"
      "`❌ 2` untested  \n"
      "`🔴 2` partial  \n"
      "`✅ 1` tested\n"
      "\n"
      "```\n"
      "Operations  ████████████░░░░░░░░  3/5    60%\n"
      "Parameters  ██████░░░░░░░░░░░░░░  2/7    29%\n"
      "Keywords    ███████░░░░░░░░░░░░░  2/6    33%\n"
      "Responses   ██████████░░░░░░░░░░  1/2    50%\n"
      "Examples    ░░░░░░░░░░░░░░░░░░░░  0/1     0%\n"
      "```\n"
      "\n"
      "---\n"
      "\n"
      "### ❌ Untested (2)\n"
      "\n"
      "| | Method | Path | Parameters | Keywords | Responses | Examples |\n"
      "|:---:|--------|------|:---:|:---:|:---:|:---:|\n"
      "| ❌ | `GET` | `/a` | 0/1 | 0/0 | 0/0 | 0/1 |\n"
      "| ❌ | `PUT` | `/b` | 0/1 | 0/1 | 0/0 | 0/0 |\n"
      "\n"
      "### 🔴 Tested (3)\n"
      "\n"
      "| | Method | Path | Parameters | Keywords | Responses | Examples |\n"
      "|:---:|--------|------|:---:|:---:|:---:|:---:|\n"
      "| 🔴 | `POST` | `/a` | 0/2 | 0/2 | 0/0 | 0/0 |\n"
      "| 🟡 | `DELETE` | `/c` | 1/2 | 1/2 | 1/2 | 0/0 |\n"
      "| 🟢 | `GET` | `/c` | 1/1 | 1/1 | 0/0 | 0/0 |\n"
      "\n"
      "---\n"
      "\n"
      "📊 [View full report](https://ci.test/r/1) | Powered by [Palomint](https://palomint.dev) "
      "v0.23.4\n"
      "\n"
      "<sub>run 7</sub>\n";
  EXPECT_EQ(render_markdown_report(sample_model().paths, options), expected);
}

TEST(MarkdownReport, SelectedColumnsOnly) {
  MarkdownReportOptions options;
  // The selected bits limit both the chart and the table to these dimensions. Operations stays in
  // the chart regardless.
  options.columns.bits = CoverageDimensions::kParameters | CoverageDimensions::kExamples;
  const std::string text = render_markdown_report(sample_model().paths, options);
  EXPECT_NE(text.find("```\n"
                      "Operations  ████████████░░░░░░░░  3/5    60%\n"
                      "Parameters  ██████░░░░░░░░░░░░░░  2/7    29%\n"
                      "Examples    ░░░░░░░░░░░░░░░░░░░░  0/1     0%\n"
                      "```\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("| | Method | Path | Parameters | Examples |\n"
                      "|:---:|--------|------|:---:|:---:|\n"
                      "| ❌ | `GET` | `/a` | 0/1 | 0/1 |\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("| 🟡 | `DELETE` | `/c` | 1/2 | 0/0 |\n"), std::string::npos) << text;
}

// Each case varies the operations, the weak threshold and the pull-request flag, then checks the
// headline on the second line and the count lines between the first two blank lines. Thresholds
// are strict: 1 of 2 parameters covered (0.5) is weak under 0.6 but not at 0.5. A threshold of 0
// marks nothing weak, not even 0% parameter coverage. A wholly uncovered operation gets the 0%
// headline and a red mark; a partly covered one gets a yellow mark.
TEST(MarkdownReport, HeadlinesAndCountLines) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::uint64_t, std::vector<Seen>>> operations;  // hits, parameters
    double threshold;
    bool pull_request;
    std::string_view headline;
    std::string_view counts;
  };
  const Case cases[] = {
      {"one untested",
       {{0, {}}},
       1.0,
       false,
       "## All 1 operation untested. Please review.",
       "`❌ 1` untested  \n"},
      {"all untested, pull request",
       {{0, {}}, {0, {}}},
       1.0,
       true,
       "## Merging this PR will leave all 2 operations untested. Please review.",
       "`❌ 2` untested  \n"},
      {"some untested, pull request",
       {{0, {}}, {1, {}}},
       1.0,
       true,
       "## Merging this PR will leave 1 of 2 operations untested. Please review.",
       "`❌ 1` untested  \n`✅ 1` tested\n"},
      {"no parameter covered",
       {{1, {{0, false}}}, {1, {}}},
       1.0,
       false,
       "## All 2 operations tested — but 0% parameter coverage. Please review.",
       "`🔴 1` partial  \n`✅ 1` tested\n"},
      {"no parameter covered, pull request",
       {{1, {{0, false}}}},
       1.0,
       true,
       "## Merging this PR leaves all 1 operation tested — but 0% parameter coverage. Please "
       "review.",
       "`🔴 1` partial  \n"},
      {"weak",
       {{1, {{1, true}, {0, false}}}, {1, {{1, true}}}},
       1.0,
       false,
       "## All 2 operations tested — 1 with partial coverage. Please review.",
       "`🟡 1` partial  \n`✅ 1` tested\n"},
      {"weak, pull request",
       {{1, {{1, true}, {0, false}}}},
       1.0,
       true,
       "## Merging this PR leaves all 1 operation tested — 1 with partial coverage. Please "
       "review.",
       "`🟡 1` partial  \n"},
      {"weak under a lower threshold",
       {{1, {{1, true}, {0, false}}}},
       0.6,
       false,
       "## All 1 operation tested — 1 with partial coverage. Please review.",
       "`🟡 1` partial  \n"},
      {"not weak at the threshold",
       {{1, {{1, true}, {0, false}}}},
       0.5,
       false,
       "## All 1 operation tested.",
       "`✅ 1` tested\n"},
      {"zero threshold",
       {{1, {{1, true}, {0, false}}}, {1, {{0, false}}}, {1, {{1, true}}}},
       0.0,
       false,
       "## All 3 operations tested.",
       "`✅ 3` tested\n"},
  };
  for (const Case& c : cases) {
    CoverageModel model(1, std::nullopt, std::nullopt);
    for (std::size_t i = 0; i < c.operations.size(); ++i) {
      add_operation(model, fmt::format("/p{}", i), HttpMethod::GET, c.operations[i].first,
                    c.operations[i].second);
    }
    MarkdownReportOptions options;
    options.weak_threshold = c.threshold;
    options.is_pull_request = c.pull_request;
    const std::string text = render_markdown_report(model.paths, options);
    EXPECT_EQ(line_at(text, 1), c.headline) << c.name;
    // The counts block starts after the first blank line. The + 1 keeps the last count line's
    // newline in the compared substring.
    const std::size_t counts = text.find("\n\n") + 2;
    EXPECT_EQ(text.substr(counts, text.find("\n\n", counts) + 1 - counts), c.counts) << c.name;
  }
}

// A hit operation with errors counts as partial under either threshold, even when fully covered.
// An unhit one stays untested. Each path is followed by its error count, singular or plural. In
// the tested table the zero-coverage /none precedes /bare and /full.
TEST(MarkdownReport, OperationsWithErrorsArePartialAndShowTheirCount) {
  CoverageModel model(4, std::nullopt, std::nullopt);
  add_operation(model, "/full", HttpMethod::GET, 1, {{1, true}}).errors.insert("boom");
  add_operation(model, "/none", HttpMethod::GET, 1, {{0, false}}).errors.insert("boom");
  Operation& bare = add_operation(model, "/bare", HttpMethod::GET, 1, {});
  bare.errors.insert("one");
  bare.errors.insert("two");
  add_operation(model, "/never", HttpMethod::GET, 0, {{0, false}}).errors.insert("boom");
  // Even a threshold of 0, which counts no operation as weak, leaves them partial.
  for (double threshold : {1.0, 0.0}) {
    MarkdownReportOptions options;
    options.weak_threshold = threshold;
    const std::string text = render_markdown_report(model.paths, options);
    EXPECT_NE(text.find("`❌ 1` untested  \n"
                        "`🔴 3` partial  \n"
                        "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("| ❌ | `GET` | `/never` ⚠️ 1 error | 0/1 |"), std::string::npos)
        << text;
    EXPECT_NE(text.find("### 🔴 Tested (3)\n"
                        "\n"
                        "| | Method | Path | Parameters | Keywords | Responses | Examples |\n"
                        "|:---:|--------|------|:---:|:---:|:---:|:---:|\n"
                        "| 🔴 | `GET` | `/none` ⚠️ 1 error | 0/1 | 0/1 | 0/0 | 0/0 |\n"
                        "| 🟡 | `GET` | `/bare` ⚠️ 2 errors | 0/0 | 0/0 | 0/0 | 0/0 |\n"
                        "| 🟡 | `GET` | `/full` ⚠️ 1 error | 1/1 | 1/1 | 0/0 | 0/0 |\n"),
              std::string::npos)
        << text;
  }
}

// Threshold 0 makes no operation weak, yet the row marks still tell zero coverage from full. The
// red /z row is listed before the green /a row even though its path sorts later.
TEST(MarkdownReport, ZeroThresholdStillSortsUncoveredOperationsFirst) {
  CoverageModel model(2, std::nullopt, std::nullopt);
  add_operation(model, "/a", HttpMethod::GET, 1, {{1, true}});
  add_operation(model, "/z", HttpMethod::GET, 1, {{0, false}});
  MarkdownReportOptions options;
  options.weak_threshold = 0.0;
  const std::string text = render_markdown_report(model.paths, options);
  EXPECT_NE(text.find("### 🔴 Tested (2)\n"), std::string::npos) << text;
  EXPECT_LT(text.find("| 🔴 | `GET` | `/z`"), text.find("| 🟢 | `GET` | `/a`")) << text;
}

// The parameter and keyword warnings below the chart are about the whole model and appear even
// with only Responses selected. They report 2 of 2 keywords reached because add_operation sets the
// first count even for unsent parameters.
TEST(MarkdownReport, WarnsAboutZeroCoverageWhateverTheColumns) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  add_operation(model, "/a", HttpMethod::GET, 0, {{0, false}, {0, false}});
  MarkdownReportOptions options;
  options.columns.bits = CoverageDimensions::kResponses;
  const std::string text = render_markdown_report(model.paths, options);
  EXPECT_NE(
      text.find("```\n"
                "> ⚠️ **Parameter coverage is 0%** — 2 parameters defined but none were "
                "tested.\n"
                "> ⚠️ **Keyword coverage is 0%** — 2 of 2 keywords were reached, but none "
                "was tested both ways.\n"
                "\n---\n"),
      std::string::npos)
      << text;
  // The responses total is 0: an em dash that does not widen the pair column.
  EXPECT_NE(text.find("Operations  ░░░░░░░░░░░░░░░░░░░░  0/1     0%\n"
                      "Responses   ░░░░░░░░░░░░░░░░░░░░    —\n"),
            std::string::npos)
      << text;
}

// The warnings say what happened: nothing sent, or sent without covering anything.
TEST(MarkdownReport, ZeroCoverageWarningsTellSentFromUntested) {
  struct Case {
    std::string_view name;
    std::uint64_t parameter_hits;
    std::uint32_t valid;
    std::string_view warnings;
  };
  // NothingSent leaves both the parameter hits and the keyword's valid count at 0.
  // AllSentNoneCovered sends each parameter and gives each /minimum a valid count alone, which is
  // reached but not covered, so each warning takes its second wording.
  const Case cases[] = {
      {"NothingSent", 0, 0,
       "> ⚠️ **Parameter coverage is 0%** — 3 parameters defined but none were tested.\n"
       "> ⚠️ **Keyword coverage is 0%** — 3 keywords defined but none were tested.\n"},
      {"AllSentNoneCovered", 1, 1,
       "> ⚠️ **Parameter coverage is 0%** — 3 of 3 parameters were sent, but none with both "
       "valid and invalid values.\n"
       "> ⚠️ **Keyword coverage is 0%** — 3 of 3 keywords were reached, but none was tested "
       "both ways.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverageModel model(1, std::nullopt, std::nullopt);
    Operation& op = *register_path(model, "/a").push_operation(HttpMethod::GET);
    op.hits = 1;
    for (int i = 0; i < 3; ++i) {
      Parameter& p = op.parameters.emplace_back();
      p.hits = c.parameter_hits;
      p.keywords.insert_or_replace("/minimum", {c.valid, 0, 0, 0.0, Kind::Keyword, 0});
    }
    const std::string text = render_markdown_report(model.paths, {});
    // The warnings follow the chart's closing fence directly and end before a blank line.
    EXPECT_NE(text.find(std::string("```\n") + std::string(c.warnings) + "\n"), std::string::npos)
        << text;
  }
}

TEST(MarkdownReport, RoundsHalvesAwayFromZero) {
  struct Case {
    std::uint64_t covered, total;
    std::string_view line;
  };
  const Case cases[] = {
      {1, 8, "Parameters  ███░░░░░░░░░░░░░░░░░  1/8    13%"},
      {1, 40, "Parameters  █░░░░░░░░░░░░░░░░░░░  1/40     3%"},
      {1, 200, "Parameters  ░░░░░░░░░░░░░░░░░░░░  1/200     1%"},
      {39, 40, "Parameters  ████████████████████  39/40    98%"},
  };
  for (const Case& c : cases) {
    CoverageModel model(1, std::nullopt, std::nullopt);
    // Starts with total unsent parameters, then marks the first covered of them as sent and fully
    // covered.
    std::vector<Seen> parameters(c.total, Seen{0, false});
    for (std::uint64_t i = 0; i < c.covered; ++i) parameters[i] = {1, true};
    add_operation(model, "/a", HttpMethod::GET, 1, parameters);
    MarkdownReportOptions options;
    options.columns.bits = CoverageDimensions::kParameters;
    const std::string text = render_markdown_report(model.paths, options);
    EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << text;
  }
}

// The first 10 untested rows stay visible, and the next ones, up to 40, fold into a details block.
// At most 50 rows are listed. Any further rows are counted in an overflow line that links the
// report URL.
TEST(MarkdownReport, FoldsLongSections) {
  struct Case {
    std::size_t untested;
    std::size_t in_details;  // 0: no details block
    std::string_view overflow;
  };
  const Case cases[] = {
      {10, 0, ""},
      {11, 1, ""},
      {50, 40, ""},
      {51, 40, "\n… and 1 more — [view full report](https://ci.test)\n"},
      {60, 40, "\n… and 10 more — [view full report](https://ci.test)\n"},
  };
  for (const Case& c : cases) {
    CoverageModel model(c.untested, std::nullopt, std::nullopt);
    for (std::size_t i = 0; i < c.untested; ++i) {
      // Two-digit padding makes the path order match the numeric index, so the cutoffs land on
      // known paths.
      add_operation(model, fmt::format("/p{:02}", i), HttpMethod::GET, 0, {});
    }
    MarkdownReportOptions options;
    options.report_url = "https://ci.test";
    const std::string text = render_markdown_report(model.paths, options);
    const std::size_t details = text.find("\n<details>\n");
    if (c.in_details == 0) {
      EXPECT_EQ(details, std::string::npos) << c.untested;
    } else {
      // The tenth row, /p09, ends the visible table just before the details block opens. Its
      // summary states how many rows it holds.
      EXPECT_NE(text.find(fmt::format("| `GET` | `/p{:02}` |", 9) +
                          " 0/0 | 0/0 | 0/0 | 0/0 |\n\n<details>\n"
                          "<summary>" +
                          std::to_string(c.in_details) + " more</summary>\n\n| |"),
                std::string::npos)
          << text;
      // The last folded row is /p(9 + in_details), directly before </details>.
      EXPECT_NE(text.find(fmt::format("`/p{:02}` | 0/0 | 0/0 | 0/0 | 0/0 |\n\n</details>\n",
                                      9 + c.in_details)),
                std::string::npos)
          << text;
    }
    const std::size_t listed = std::min<std::size_t>(c.untested, 50);
    // listed is the index of the first path not shown, so it must appear nowhere, not even in the
    // overflow line.
    EXPECT_EQ(text.find(fmt::format("`/p{:02}`", listed)), std::string::npos) << c.untested;
    EXPECT_NE(text.find(std::string(c.overflow) + "\n---\n\n📊"), std::string::npos) << text;
  }
}

// Without a report URL, the overflow line has no link, and the footer starts directly with the
// powered-by line.
TEST(MarkdownReport, OverflowLineWithoutReportUrl) {
  CoverageModel model(51, std::nullopt, std::nullopt);
  for (int i = 0; i < 51; ++i)
    add_operation(model, fmt::format("/p{:02}", i), HttpMethod::GET, 0, {});
  const std::string text = render_markdown_report(model.paths, {});
  EXPECT_NE(text.find("\n</details>\n\n… and 1 more\n\n---\n\nPowered by"), std::string::npos)
      << text;
}

// Untested rows sort by a fixed method rank (DELETE, PATCH, POST, GET, PUT) and only then by path,
// with /a before /ab before /b.
TEST(MarkdownReport, SortsUntestedByMethodRankThenPath) {
  CoverageModel model(4, std::nullopt, std::nullopt);
  for (std::string_view path : {"/b", "/a", "/ab"}) {
    for (HttpMethod m : {HttpMethod::PUT, HttpMethod::GET, HttpMethod::POST, HttpMethod::PATCH,
                         HttpMethod::DELETE}) {
      add_operation(model, path, m, 0, {});
    }
  }
  MarkdownReportOptions options;
  options.columns.bits = CoverageDimensions::kParameters;
  const std::string text = render_markdown_report(model.paths, options);
  std::vector<std::string> order;
  // Only the parameter column is selected, so each untested row's method and path cells end right
  // before " | 0/0".
  const std::string_view marker = "| ❌ | ";
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    order.push_back(text.substr(start, text.find(" | 0/0", at) - start));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "`DELETE` | `/a`", "`DELETE` | `/ab`", "`DELETE` | `/b`", "`PATCH` | `/a`",
                       "`PATCH` | `/ab`", "`PATCH` | `/b`", "`POST` | `/a`", "`POST` | `/ab`",
                       "`POST` | `/b`", "`GET` | `/a`", "`GET` | `/ab`", "`GET` | `/b`",
                       "`PUT` | `/a`", "`PUT` | `/ab`", "`PUT` | `/b`"}));
}

// Two equally covered operations on one path keep their declaration order, PUT before DELETE,
// unlike untested rows, which rank DELETE first.
TEST(MarkdownReport, KeepsDeclarationOrderOnOnePath) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  add_operation(model, "/p", HttpMethod::PUT, 1, {{1, true}, {0, false}});
  add_operation(model, "/p", HttpMethod::DELETE, 1, {{1, true}, {0, false}});
  const std::string text = render_markdown_report(model.paths, {});
  EXPECT_LT(text.find("| 🟡 | `PUT` | `/p`"), text.find("| 🟡 | `DELETE` | `/p`")) << text;
}

// The fence is one backtick longer than the longest backtick run inside the text. One space of
// padding is added when the text begins or ends with a backtick or a space, but text made only of
// spaces is left unpadded. Pipes get a backslash so the cell cannot split. Line feeds and carriage
// returns each become a space, and other control bytes become \xNN.
TEST(MarkdownCodeSpan, KeepsTableCellsIntact) {
  struct Case {
    std::string_view text;
    std::string_view span;
  };
  const Case cases[] = {
      {"/pets/{id}", "`/pets/{id}`"},
      {"/a|b", "`/a\\|b`"},
      {"/a`b", "``/a`b``"},
      {"/a``b`", "``` /a``b` ```"},
      {"`x", "`` `x ``"},
      {"/a\nb", "`/a b`"},
      {"/a\r\n\x1b|b", "`/a  \\x1b\\|b`"},
      {"\n\x07\n", "`  \\x07  `"},
      {" x ", "`  x  `"},
      {"  ", "`  `"},
      {"", "``"},
  };
  for (const Case& c : cases) {
    std::string out;
    write_markdown_code_span(out, c.text);
    EXPECT_EQ(out, c.span) << c.text;
  }
}

// The bytes of a control character in the output: C0 but the line feed, DEL, C1 (U+0080 to
// U+009F, as UTF-8).
bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C0 bytes other than the line feed, and DEL, are flagged.
    if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
    // In UTF-8, 0xC2 followed by a byte from 0x80 to 0x9F encodes U+0080 to U+009F, the C1
    // controls.
    if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// Keys, reasons and messages come from the description or the traffic: none of their control
// characters may reach a pull-request comment raw.
TEST(MarkdownReport, WritesControlCharactersOfEveryOutsideTextEscaped) {
  enum class Place {
    key,
    error,
    piece,
    piece_reason,
    left_out_path,
    left_out_ref,
    left_out_reason
  };
  struct Character {
    std::string_view name;
    std::string_view raw;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  const Character characters[] = {
      {"ESC", "\x1b[2J"sv, "\\x1b[2J"}, {"BEL", "\x07"sv, "\\x07"},
      {"NUL", "\0"sv, "\\x00"},         {"TAB", "\t"sv, "\\x09"},
      {"DEL", "\x7f"sv, "\\x7f"},       {"CSI", "\xc2\x9b"sv, "\\u{9b}"},
      {"BS", "\x08"sv, "\\x08"},
  };
  const std::pair<Place, std::string_view> places[] = {
      {Place::key, "key"},
      {Place::error, "error"},
      {Place::piece, "not traced piece"},
      {Place::piece_reason, "not traced reason"},
      {Place::left_out_path, "left-out path"},
      {Place::left_out_ref, "left-out $ref"},
      {Place::left_out_reason, "left-out reason"},
  };
  // Each character is placed, one at a time, in each outside text. The report must hold no raw
  // control byte and must show the escaped form between the a and b markers.
  for (const Character& c : characters) {
    for (const auto& [place, place_name] : places) {
      const std::string text = fmt::format("a{}b", c.raw);
      // Puts the marked text only where the current place is under test and a plain value
      // elsewhere, so a failure names a single place.
      const auto at = [&](Place p, std::string_view plain) {
        return p == place ? text : std::string(plain);
      };
      CoverageModel model(1, std::nullopt, std::nullopt);
      Operation& op = add_operation(model, at(Place::key, "/k"), HttpMethod::GET, 1, {{1, true}});
      op.errors.insert(at(Place::error, "boom"));
      op.untraced_schemas.push_back({.target = at(Place::piece, "query parameter q"),
                                     .reason = at(Place::piece_reason, "why")});
      // Left-out path items are the third argument to render_markdown_report; each field of the
      // item is one place.
      const LeftOutPathItem left_out[] = {{at(Place::left_out_path, "/gone"),
                                           at(Place::left_out_ref, "#/x"),
                                           at(Place::left_out_reason, "unresolvable")}};
      const std::string report = render_markdown_report(model.paths, {}, left_out);
      EXPECT_FALSE(holds_control(report)) << c.name << " in the " << place_name << "\n" << report;
      EXPECT_NE(report.find(fmt::format("a{}b", c.shown)), std::string::npos)
          << c.name << " in the " << place_name << "\n"
          << report;
    }
  }
}

TEST(MarkdownReport, EscapesPathsInsideTableCells) {
  CoverageModel model(1, std::nullopt, std::nullopt);
  // The path has a pipe and backticks, so the expected cell has an escaped pipe, a two-backtick
  // fence, and space padding because the text ends with a backtick.
  add_operation(model, "/a|`b`", HttpMethod::GET, 0, {});
  const std::string text = render_markdown_report(model.paths, {});
  EXPECT_NE(text.find("| ❌ | `GET` | `` /a\\|`b` `` | 0/0 | 0/0 | 0/0 | 0/0 |\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace palomint::openapi
