/*
 * Checks CoverageStatistics::compute and the helpers that order the report. Helpers build a
 * CoverageModel of operations whose parameters and response bodies hold KeywordMaps filled from
 * compact Entry records. compute then tallies operations, parameters, keywords, examples,
 * responses and response keywords, with timelines of first-seen times. finish_timeline sorts
 * timeline points and merges equal times. sort_coverage_gaps and stable_sort_uncovered_keywords
 * order report rows stably by a derived key.
 */
#include "openapi/report/statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {
namespace {

using http::HttpMethod;
using Kind = KeywordEntryKind;

// Compact description of one keyword entry; the defaults describe a plain keyword that no value
// has reached.
struct Entry {
  std::string_view location;
  Kind kind = Kind::Keyword;
  Satisfiability requirement = Satisfiability::Normal;
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
  double first_covered = 0.0;
};

// insert_or_replace is keyed by location, so a later Entry with the same location replaces an
// earlier one. The third KeywordEntry field is always 0 here, and the requirement is stored as its
// underlying byte.
KeywordMap map_of(const std::vector<Entry>& entries) {
  KeywordMap map;
  for (const Entry& e : entries) {
    map.insert_or_replace(std::string(e.location),
                          KeywordEntry{e.valid, e.invalid, 0, e.first_covered, e.kind,
                                       static_cast<std::uint8_t>(e.requirement)});
  }
  return map;
}

// Adds an operation for method under path and returns it so the test can fill in its hits,
// responses and parameters.
Operation& add_operation(CoverageModel& model, std::string_view path, HttpMethod method) {
  return *register_path(model, path).push_operation(method);
}

Parameter parameter_with(const std::vector<Entry>& entries, double completed_at = 0.0,
                         std::uint64_t hits = 0, bool left_out = false) {
  Parameter p;
  p.keywords = map_of(entries);
  p.completed_at = completed_at;
  p.hits = hits;
  p.left_out = left_out;
  return p;
}

// A model with no paths must give zero for every total, zero elapsed time, and empty timelines.
TEST(CoverageStatistics, EmptyModelCountsNothing) {
  CoverageModel model(0, std::nullopt, std::nullopt);
  CoverageStatistics stats = CoverageStatistics::compute(model);
  EXPECT_EQ(stats.operations.total, 0u);
  EXPECT_EQ(stats.parameters.total, 0u);
  EXPECT_EQ(stats.keywords.total, 0u);
  EXPECT_EQ(stats.examples.total, 0u);
  EXPECT_EQ(stats.responses.total, 0u);
  EXPECT_EQ(stats.responses.elapsed_total_seconds, 0.0f);
  EXPECT_EQ(stats.response_keywords.total, 0u);
  for (const auto* timeline :
       {&stats.operations.timeline, &stats.parameters.timeline, &stats.keywords.timeline,
        &stats.examples.timeline, &stats.responses.timeline}) {
    EXPECT_TRUE(timeline->empty());
  }
}

// positive, negative, partial, full, total of keywords; then seen, total of examples.
using KeywordTally = std::array<std::uint64_t, 7>;

// Each case is one entry on one parameter. Valid outcomes count as positive and invalid ones as
// negative. With the Normal requirement, having both makes the entry full and having one makes it
// partial. A Positive or Negative requirement is full with outcomes on its own side only and
// partial with the other side only. A root-level "$ref", SchemaRoot, ListMember and Unsupported
// entries count nowhere, while a nested "$ref" is an ordinary keyword. AnnotationValue entries
// count as examples, seen once a valid value reached them.
TEST(CoverageStatistics, ClassifiesKeywordEntries) {
  using S = Satisfiability;
  struct Case {
    Entry entry;
    KeywordTally tally;
  };
  const Case cases[] = {
      {{"/maximum", Kind::Keyword, S::Normal}, {0, 0, 0, 0, 1, 0, 0}},
      {{"/maximum", Kind::Keyword, S::Normal, 3, 0}, {1, 0, 1, 0, 1, 0, 0}},
      {{"/maximum", Kind::Keyword, S::Normal, 1, 1}, {1, 1, 0, 1, 1, 0, 0}},
      {{"/maximum", Kind::Keyword, S::Positive, 3, 0}, {1, 0, 0, 1, 1, 0, 0}},
      {{"/maximum", Kind::Keyword, S::Positive, 0, 2}, {0, 1, 1, 0, 1, 0, 0}},
      {{"/maximum", Kind::Keyword, S::Negative, 0, 2}, {0, 1, 0, 1, 1, 0, 0}},
      {{"/maximum", Kind::Keyword, S::Negative, 2, 0}, {1, 0, 1, 0, 1, 0, 0}},
      {{"/$ref", Kind::Keyword, S::Normal, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
      {{"/properties/id/$ref", Kind::Keyword, S::Normal, 1, 1}, {1, 1, 0, 1, 1, 0, 0}},
      {{"/$ref", Kind::SchemaRoot, S::Normal, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
      {{"/enum/0", Kind::ListMember, S::Normal, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
      {{"/pattern", Kind::Unsupported, S::Normal, 1, 1}, {0, 0, 0, 0, 0, 0, 0}},
      {{"/example", Kind::AnnotationValue, S::Normal, 0, 1}, {0, 0, 0, 0, 0, 0, 1}},
      {{"/example", Kind::AnnotationValue, S::Normal, 1, 0}, {0, 0, 0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    // A fresh model per case keeps one case's tallies from adding to the next.
    CoverageModel model(1, std::nullopt, std::nullopt);
    add_operation(model, "/a", HttpMethod::GET).parameters.push_back(parameter_with({c.entry}));
    CoverageStatistics stats = CoverageStatistics::compute(model);
    const KeywordTally tally = {stats.keywords.positive, stats.keywords.negative,
                                stats.keywords.partial,  stats.keywords.full,
                                stats.keywords.total,    stats.examples.seen,
                                stats.examples.total};
    EXPECT_EQ(tally, c.tally) << c.entry.location << " " << static_cast<int>(c.entry.kind) << " "
                              << static_cast<int>(c.entry.requirement) << " " << c.entry.valid
                              << "/" << c.entry.invalid;
  }
}

// Positive and negative by the root's outcomes; full and partial as every view reads a piece:
// once sent, by its keywords alone, whether or not anything was traced.
TEST(CoverageStatistics, GradesParametersByRootAndCompleteness) {
  using S = Satisfiability;
  const Entry full{"/type", Kind::Keyword, S::Normal, 1, 1};
  const Entry partial{"/type", Kind::Keyword, S::Normal, 1, 0};
  const Entry valid_root{"", Kind::SchemaRoot, S::Normal, 1, 0};
  const Entry invalid_root{"", Kind::SchemaRoot, S::Normal, 0, 1};
  const Entry nested_root{"/items", Kind::SchemaRoot, S::Normal, 1, 1};
  struct Case {
    std::string_view name;
    std::vector<Entry> entries;
    double completed_at;
    std::uint64_t hits;
    std::array<std::uint64_t, 5> tally;  // positive, negative, partial, full, total
    std::size_t timeline_points;
    bool left_out = false;
  };
  const Entry never{"/type", Kind::Keyword, S::Normal, 0, 0};
  const Entry unsupported{"/type", Kind::Unsupported, S::Normal, 0, 0};
  // Positive and negative follow only the SchemaRoot at location "", so the one at "/items" leaves
  // them at zero. A parameter that was sent and has nothing coverable, or only Unsupported
  // entries, is full; one with a keyword never reached, or a left-out schema, is partial. With no
  // hits it is neither. Only the full cases with completed_at 50.0 add a timeline point.
  const Case cases[] = {
      {"valid values, every keyword full", {valid_root, full}, 50.0, 2, {1, 0, 0, 1, 1}, 1},
      {"valid values, a keyword partial", {valid_root, partial}, 0.0, 1, {1, 0, 1, 0, 1}, 0},
      {"only invalid values", {invalid_root, full}, 50.0, 2, {0, 1, 0, 1, 1}, 1},
      {"only invalid values, a keyword partial",
       {invalid_root, partial},
       0.0,
       1,
       {0, 1, 1, 0, 1},
       0},
      {"never reached, nothing to cover", {}, 0.0, 0, {0, 0, 0, 0, 1}, 0},
      {"a nested root does not reach the parameter",
       {nested_root, full},
       0.0,
       0,
       {0, 0, 0, 0, 1},
       0},
      {"sent untraced, nothing to cover", {unsupported}, 50.0, 1, {0, 0, 0, 1, 1}, 1},
      {"sent untraced, a keyword never reached", {never}, 0.0, 1, {0, 0, 1, 0, 1}, 0},
      {"sent, its schema left out", {}, 0.0, 1, {0, 0, 1, 0, 1}, 0, true},
  };
  for (const Case& c : cases) {
    CoverageModel model(1, std::nullopt, std::nullopt);
    Operation& operation = add_operation(model, "/a", HttpMethod::GET);
    operation.parameters.push_back(parameter_with(c.entries, c.completed_at, c.hits, c.left_out));
    CoverageStatistics stats = CoverageStatistics::compute(model);
    const CoverageStatistics::GradedCounts& p = stats.parameters;
    EXPECT_EQ((std::array{p.positive, p.negative, p.partial, p.full, p.total}), c.tally) << c.name;
    EXPECT_EQ(p.timeline.size(), c.timeline_points) << c.name;
    // piece_reading must agree with compute on whether this same parameter is full or partial.
    const PieceReading reading = piece_reading(operation.parameters.front());
    EXPECT_EQ(reading == PieceReading::full, p.full == 1) << c.name;
    EXPECT_EQ(reading == PieceReading::partial, p.partial == 1) << c.name;
  }
}

TEST(CoverageStatistics, CountsOperationsAndResponses) {
  // Expected results: operations total 3 and seen 2, with both seen ones first at 100.0, so they
  // merge into one point of count 2. Responses total 3, made of the two declared responses and the
  // default counted because has_default is set. POST's default is ignored despite 7 hits because
  // has_default stays false there. Elapsed time is 0.25 + 0.5 = 0.75, which is exact in float. The
  // unexpected 503 adds nothing to the totals, the seen count, the elapsed time or the timeline.
  CoverageModel model(3, std::nullopt, std::nullopt);
  Operation& get = add_operation(model, "/a", HttpMethod::GET);
  get.hits = 2;
  get.first_seen = 100.0;
  DeclaredResponse ok;
  ok.hits = 2;
  ok.first_seen = 100.0;
  ok.elapsed_sum = 0.25f;
  BodyContent content;
  // Of these five, the root "$ref" and the SchemaRoot are not counted, leaving 3 response
  // keywords. Two of them have outcomes and so are reached, and only "/type" has an invalid
  // outcome and so is violated.
  content.keywords = map_of({{"/$ref", Kind::Keyword, Satisfiability::Normal, 1, 1},
                             {"/properties/a/$ref", Kind::Keyword, Satisfiability::Normal, 1, 0},
                             {"/type", Kind::Keyword, Satisfiability::Normal, 0, 1},
                             {"/minimum", Kind::Keyword},
                             {"", Kind::SchemaRoot, Satisfiability::Normal, 1, 1}});
  ok.contents.push_back(std::move(content));
  get.responses.declared.push_back(std::move(ok));
  get.responses.declared.push_back(DeclaredResponse{});  // never hit
  get.responses.default_response.hits = 1;
  get.responses.default_response.first_seen = 90.0;
  get.responses.default_response.elapsed_sum = 0.5f;
  get.responses.has_default = true;
  get.responses.unexpected.push_back(UnexpectedStatus{503, 95.0, 5, 1.0f});

  Operation& post = add_operation(model, "/a", HttpMethod::POST);
  post.hits = 1;
  post.first_seen = 100.0;
  post.responses.default_response.hits = 7;  // not declared: a placeholder
  add_operation(model, "/b", HttpMethod::GET);

  CoverageStatistics stats = CoverageStatistics::compute(model);
  EXPECT_EQ(stats.operations.total, 3u);
  EXPECT_EQ(stats.operations.seen, 2u);
  EXPECT_EQ(stats.operations.timeline, (std::vector<TimelinePoint>{{100.0, 2}}));
  EXPECT_EQ(stats.responses.total, 3u);
  EXPECT_EQ(stats.responses.seen, 2u);
  EXPECT_EQ(stats.responses.elapsed_total_seconds, 0.75f);
  EXPECT_EQ(stats.responses.timeline, (std::vector<TimelinePoint>{{90.0, 1}, {100.0, 1}}));
  EXPECT_EQ(stats.response_keywords.total, 3u);
  EXPECT_EQ(stats.response_keywords.reached, 2u);
  EXPECT_EQ(stats.response_keywords.violated, 1u);
}

TEST(FinishTimeline, SortsAndMergesEqualTimes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<TimelinePoint> points;
    std::vector<TimelinePoint> expected;
  };
  // Equal times merge by adding counts: 1.0 appears twice and becomes count 2, 3.0 becomes 1 + 2 =
  // 3. -0.0 stays a separate point placed between -1.0 and 0.0. A sum past the uint64 maximum
  // stays at the maximum. NaN sorts last.
  const Case cases[] = {
      {{}, {}},
      {{{5.0, 1}}, {{5.0, 1}}},
      {{{3.0, 1}, {1.0, 1}, {3.0, 2}, {2.0, 1}, {1.0, 1}}, {{1.0, 2}, {2.0, 1}, {3.0, 3}}},
      {{{0.0, 1}, {-0.0, 1}, {-1.0, 1}}, {{-1.0, 1}, {-0.0, 1}, {0.0, 1}}},
      {{{7.0, kMax}, {7.0, 2}}, {{7.0, kMax}}},
      {{{nan, 1}, {1.0, 1}}, {{1.0, 1}, {nan, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<TimelinePoint> timeline = c.points;
    finish_timeline(timeline);
    ASSERT_EQ(timeline.size(), c.expected.size());
    for (std::size_t i = 0; i < timeline.size(); ++i) {
      // signbit tells -0.0 from 0.0, which == cannot, and NaN is matched through isnan because NaN
      // never equals itself.
      EXPECT_EQ(std::signbit(timeline[i].time), std::signbit(c.expected[i].time));
      EXPECT_TRUE(timeline[i].time == c.expected[i].time ||
                  (std::isnan(timeline[i].time) && std::isnan(c.expected[i].time)));
      EXPECT_EQ(timeline[i].count, c.expected[i].count);
    }
  }
}

TEST(FinishTimeline, ManyPointsSortLikeFew) {
  std::vector<TimelinePoint> timeline;
  // Because 37 and 25 share no factor, i and i + 25 give the same residue. The 100 values
  // therefore cover 0 to 24 exactly four times each (for example i = 1 gives 12, i = 2 gives 74 %
  // 25 = 24).
  for (int i = 0; i < 100; ++i) timeline.push_back({static_cast<double>((i * 37) % 25), 1});
  finish_timeline(timeline);
  ASSERT_EQ(timeline.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(timeline[i].time, i);
    EXPECT_EQ(timeline[i].count, 4u);
  }
}

// One report row; gap_sort_key takes its fields to build the sort key.
struct Gap {
  std::string path;
  HttpMethod method;
  GapKind kind;
  std::string parameter;
  std::string schema_path;
};

// Paths compare bytewise, so "/B" comes before "/a", "/a/b" after "/a", and the multibyte path
// comes last. Within a path the order runs by method (DELETE, GET, POST), then kind, then
// parameter ("id" before "idx"), then schema path.
TEST(SortCoverageGaps, StableByPathMethodKindParameterSchemaPath) {
  using K = GapKind;
  // Listed in the expected order; the input is this list reversed, then sorted.
  std::vector<Gap> expected = {
      // A path item left out compares no method: it leads the gaps of its path.
      {"/B", HttpMethod::PUT, K::path_item_left_out, "", ""},
      {"/B", HttpMethod::GET, K::operation_unseen, "", ""},
      {"/a", HttpMethod::DELETE, K::operation_unseen, "", ""},
      {"/a", HttpMethod::GET, K::operation_unseen, "", ""},
      // Response gaps compare no parameter: they keep their input order.
      {"/a", HttpMethod::GET, K::response_uncovered, "z", ""},
      {"/a", HttpMethod::GET, K::response_uncovered, "a", ""},
      {"/a", HttpMethod::GET, K::parameter_uncovered, "id", "/x"},
      {"/a", HttpMethod::GET, K::parameter_uncovered, "idx", ""},
      {"/a", HttpMethod::GET, K::keyword_miss, "id", ""},
      {"/a", HttpMethod::GET, K::keyword_miss, "id", "/maximum"},
      {"/a", HttpMethod::GET, K::keyword_needs_valid, "id", "/minimum"},
      {"/a", HttpMethod::GET, K::keyword_needs_invalid, "id", "/type"},
      // Examples compare no schema path.
      {"/a", HttpMethod::GET, K::example_unseen, "id", "/z"},
      {"/a", HttpMethod::GET, K::example_unseen, "id", "/a"},
      {"/a", HttpMethod::POST, K::operation_unseen, "", ""},
      {"/a/b", HttpMethod::GET, K::operation_unseen, "", ""},
      {"/\xC3\xA9", HttpMethod::GET, K::operation_unseen, "", ""},
  };
  // The 17 expected rows reversed put the equal-key example pair at indices 3 and 4 and the
  // equal-key response pair at 11 and 12. Reversing those two ranges restores the pairs' expected
  // relative order in the input, so a stable sort must leave them as they are.
  std::vector<Gap> gaps(expected.rbegin(), expected.rend());
  // Equal keys must stay in input order, which the reversal turned around.
  std::reverse(gaps.begin() + 3, gaps.begin() + 5);
  std::reverse(gaps.begin() + 11, gaps.begin() + 13);
  sort_coverage_gaps(std::span<Gap>(gaps), [](const Gap& g) {
    return gap_sort_key(g.path, g.method, g.kind, g.parameter, g.schema_path);
  });
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_EQ(gaps[i].path, expected[i].path) << i;
    EXPECT_EQ(gaps[i].method, expected[i].method) << i;
    EXPECT_EQ(gaps[i].kind, expected[i].kind) << i;
    EXPECT_EQ(gaps[i].parameter, expected[i].parameter) << i;
    EXPECT_EQ(gaps[i].schema_path, expected[i].schema_path) << i;
  }
}

TEST(SortCoverageGaps, EqualKeysKeepTheirInputOrderInLongLists) {
  // Response gaps do not compare the parameter, so these 40 are all equal under the order.
  std::vector<Gap> gaps;
  // The parameters run "40" down to "1". After DELETE moves to the front, gaps[i] must hold 41 -
  // i, so i = 1 is "40".
  for (int i = 40; i > 0; --i) {
    gaps.push_back({"/a", HttpMethod::GET, GapKind::response_uncovered, std::to_string(i), ""});
  }
  gaps.push_back({"/a", HttpMethod::DELETE, GapKind::operation_unseen, "", ""});
  sort_coverage_gaps(std::span<Gap>(gaps), [](const Gap& g) {
    return gap_sort_key(g.path, g.method, g.kind, g.parameter, g.schema_path);
  });
  EXPECT_EQ(gaps.front().method, HttpMethod::DELETE);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(gaps[i].parameter, std::to_string(41 - i));
}

TEST(StableSortUncoveredKeywords, ByPathMethodParameterSchemaPath) {
  struct Keyword {
    std::string_view path, method, parameter, schema_path;
    int id;
  };
  std::vector<Keyword> keywords = {
      {"/a", "GET", "q", "/type", 0},    {"/a", "GET", "q", "/maximum", 1},
      {"/a", "DELETE", "q", "/type", 2}, {"/a", "GET", "p", "/type", 3},
      {"/B", "GET", "q", "/type", 4},    {"/a", "GET", "q", "/maximum", 5},
      {"/a", "GET", "q", "/max", 6},
  };
  // The method is compared as text, so "DELETE" precedes "GET". Expected ids: "/B" (4) first, then
  // DELETE (2), parameter "p" (3), and then "/max" (6) before "/maximum" (1, 5) before "/type"
  // (0). Ids 1 and 5 have equal keys and keep their input order.
  stable_sort_uncovered_keywords(std::span<Keyword>(keywords), [](const Keyword& k) {
    return UncoveredKeywordKey{k.path, k.method, k.parameter, k.schema_path};
  });
  std::vector<int> order;
  for (const Keyword& k : keywords) order.push_back(k.id);
  EXPECT_EQ(order, (std::vector<int>{4, 2, 3, 6, 1, 5, 0}));
}

}  // namespace
}  // namespace palomint::openapi
