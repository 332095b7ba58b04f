/*
 * Checks how trace_validation credits a KeywordMap as instances are validated against a compiled
 * schema. Each test parses a schema, compiles it into a Validator, and seeds a map of keyword
 * locations with map_of. It then traces instances through the validator's root with a time stamp
 * and a shared RecordJournal, and reads counts, first-coverage stamps and completion back from the
 * map. The parameterized cases cover list members, locations without entries, Positive entries
 * absent from the schema and per-item tracing. A second suite checks that walks cut by the
 * reference bound count nothing, and that a RecordJournal::Scope left without keep() restores the
 * map.
 */
#include "openapi/recording/keyword_tracer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/schema/schema_compile.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// One location to seed in the map; brace forms such as {"/type"} take the default kind Keyword and
// requirement Normal.
struct Entry {
  std::string_view key;
  KeywordEntryKind kind = KeywordEntryKind::Keyword;
  Satisfiability requirement = Satisfiability::Normal;
};

// Expected counters for one key; not_applicable defaults to 0, so most cases list only valid and
// invalid.
struct Counts {
  std::string_view key;
  std::uint64_t valid;
  std::uint64_t invalid;
  std::uint64_t not_applicable = 0;
};

// One parameterized trace: entries seed the map and each instance is traced once. Only the keys
// listed in expected are checked afterwards; other entries may hold any counts.
struct TraceCase {
  std::string_view name;
  std::string_view schema;
  std::vector<Entry> entries;
  std::vector<std::string_view> instances;
  std::vector<Counts> expected;
};

// Lets gtest show the case by its name alone in failure output.
void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr auto kMember = KeywordEntryKind::ListMember;
constexpr auto kRoot = KeywordEntryKind::SchemaRoot;
constexpr auto kPositive = Satisfiability::Positive;

// Builds the map in entry order through insert_if_absent, carrying each entry's kind and
// requirement.
KeywordMap map_of(const std::vector<Entry>& entries) {
  KeywordMap map;
  for (const Entry& entry : entries) map.insert_if_absent(entry.key, entry.kind, entry.requirement);
  return map;
}

// Compiles the schema as Draft 2020-12 with a NonFetchingRetriever and returns its validator; a
// failed compile is reported through EXPECT_TRUE. The schema is taken by non-const reference.
jsonschema::Validator compile(json::Value& schema) {
  auto built = compile_tracked_schema(schema, referencing::Draft::Draft202012,
                                      std::make_shared<referencing::NonFetchingRetriever>());
  EXPECT_TRUE(built.has_value());
  return std::move(built->validator);
}

class KeywordTracing : public ::testing::TestWithParam<TraceCase> {};

TEST_P(KeywordTracing, CountsOutcomesAndMembers) {
  const TraceCase& c = GetParam();
  json::Value schema = parse(c.schema);
  const jsonschema::Validator validator = compile(schema);
  KeywordMap map = map_of(c.entries);
  RecordJournal journal;
  for (std::string_view text : c.instances) {
    // Every instance is traced at time 100.0; the check is that the trace runs, not whether the
    // instance is valid.
    EXPECT_TRUE(
        trace_validation(map, schema, parse(text), validator.root(), 100.0, journal).has_value());
  }
  for (const Counts& expected : c.expected) {
    const KeywordEntry* entry = map.get(expected.key);
    // ASSERT stops the test before entry is dereferenced when the key has no slot.
    ASSERT_NE(entry, nullptr) << expected.key;
    EXPECT_EQ(entry->valid, expected.valid) << expected.key;
    EXPECT_EQ(entry->invalid, expected.invalid) << expected.key;
    EXPECT_EQ(entry->not_applicable, expected.not_applicable) << expected.key;
  }
}

// Type members rise in valid and invalid together: 5 and -7 bring both /type members to 2, 2,
// while 5.0 and 5.5 credit only /type/1. Enum credits valid on the first equal member only, so "1"
// gives /enum/0 1, 0 and leaves /enum/1 at 0, 0, and "3" counts as invalid at root and /enum. For
// [1, "a", 1] the integers give /items/type/0 2, 2 and "a" gives /items/type/1 1, 1. A Positive
// entry absent from the schema is credited only by the passing instance.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordTracing,
    ::testing::Values(
        TraceCase{"integral number credits integer and number",
                  R"({"type": ["integer", "number"]})",
                  {{"", kRoot}, {"/type"}, {"/type/0", kMember}, {"/type/1", kMember}},
                  {"5", "-7"},
                  {{"", 2, 0}, {"/type", 2, 0}, {"/type/0", 2, 2}, {"/type/1", 2, 2}}},
        TraceCase{"fraction or exponent credits number only",
                  R"({"type": ["integer", "number"]})",
                  {{"", kRoot}, {"/type"}, {"/type/0", kMember}, {"/type/1", kMember}},
                  {"5.0", "5.5"},
                  {{"/type/0", 0, 0}, {"/type/1", 2, 2}}},
        TraceCase{"enum credits the first equal member",
                  R"({"enum": [1, 1.0, 2]})",
                  {{"", kRoot},
                   {"/enum"},
                   {"/enum/0", kMember},
                   {"/enum/1", kMember},
                   {"/enum/2", kMember}},
                  {"1", "3"},
                  {{"", 1, 1}, {"/enum", 1, 1}, {"/enum/0", 1, 0}, {"/enum/1", 0, 0}}},
        TraceCase{"enum under propertyNames counts the keyword alone",
                  R"({"propertyNames": {"enum": ["a"]}})",
                  {{"", kRoot},
                   {"/propertyNames"},
                   {"/propertyNames/enum"},
                   {"/propertyNames/enum/0", kMember}},
                  {R"({"a": 1})"},
                  {{"", 1, 0}, {"/propertyNames/enum", 1, 0}, {"/propertyNames/enum/0", 0, 0}}},
        TraceCase{"location without entry is skipped",
                  R"({"type": "object", "minProperties": 1})",
                  {{"", kRoot}, {"/type"}},
                  {"{}", "[]"},
                  {{"", 0, 2}, {"/type", 1, 1}}},
        TraceCase{"member without entry is skipped",
                  R"({"enum": ["a", "b"]})",
                  {{"", kRoot}, {"/enum"}},
                  {R"("b")"},
                  {{"", 1, 0}, {"/enum", 1, 0}}},
        TraceCase{"passing location credits positive derived keywords",
                  R"({"properties": {"a": {"type": "string"}}})",
                  {{"", kRoot},
                   {"/properties"},
                   {"/additionalProperties", KeywordEntryKind::Keyword, kPositive},
                   {"/uniqueItems"},
                   {"/properties/a/type"}},
                  {R"({"a": "x"})", R"({"a": 1})"},
                  {{"", 1, 1}, {"/additionalProperties", 1, 0}, {"/uniqueItems", 0, 0}}},
        // A trace meets an item schema's locations once per item.
        TraceCase{"members of every item are credited",
                  R"({"items": {"type": ["integer", "string"], "enum": [1, "a"],
                      "properties": {"b": true}}})",
                  {{"", kRoot},
                   {"/items"},
                   {"/items/type"},
                   {"/items/type/0", kMember},
                   {"/items/type/1", kMember},
                   {"/items/enum"},
                   {"/items/enum/0", kMember},
                   {"/items/enum/1", kMember},
                   {"/items/additionalProperties", KeywordEntryKind::Keyword, kPositive}},
                  {R"([1, "a", 1])"},
                  {{"/items/type", 3, 0},
                   {"/items/type/0", 2, 2},
                   {"/items/type/1", 1, 1},
                   {"/items/enum/0", 2, 0},
                   {"/items/enum/1", 1, 0},
                   {"/items/additionalProperties", 1, 0}}},
        TraceCase{"dynamic reference targets are ignored",
                  R"({"$defs": {"s": {"$dynamicAnchor": "t", "type": "string"}},
                      "$dynamicRef": "#t"})",
                  {{"", kRoot}, {"/$dynamicRef"}, {"/$dynamicRef/type"}},
                  {R"("x")"},
                  {{"", 1, 0}, {"/$dynamicRef", 1, 0}, {"/$dynamicRef/type", 0, 0}}}),
    testing::ReadableName());

// "ab" and "abc" pass both keywords, so /minLength keeps first_covered 0.0. "a" fails minLength at
// 30 and stamps it; "1" fails /type at 40 and stamps it, after which the map is complete. The
// trace at 50 shows that neither stamp moves once set.
TEST(KeywordTracer, StampsFirstCoverageOnceAndCompletesTheMap) {
  json::Value schema = parse(R"({"type": "string", "minLength": 2})");
  const jsonschema::Validator validator = compile(schema);
  KeywordMap map = map_of({{"", kRoot}, {"/type"}, {"/minLength"}});
  RecordJournal journal;
  EXPECT_TRUE(
      trace_validation(map, schema, parse(R"("ab")"), validator.root(), 10.0, journal).has_value());
  EXPECT_TRUE(trace_validation(map, schema, parse(R"("abc")"), validator.root(), 20.0, journal)
                  .has_value());
  EXPECT_EQ(map.get("/minLength")->first_covered, 0.0);
  EXPECT_FALSE(map.complete);
  EXPECT_TRUE(
      trace_validation(map, schema, parse(R"("a")"), validator.root(), 30.0, journal).has_value());
  EXPECT_EQ(map.get("/minLength")->first_covered, 30.0);
  EXPECT_FALSE(map.complete);  // "/type" has passed only
  EXPECT_TRUE(
      trace_validation(map, schema, parse("1"), validator.root(), 40.0, journal).has_value());
  EXPECT_TRUE(
      trace_validation(map, schema, parse("2"), validator.root(), 50.0, journal).has_value());
  EXPECT_EQ(map.get("/minLength")->first_covered, 30.0);
  EXPECT_EQ(map.get("/type")->first_covered, 40.0);
  EXPECT_TRUE(map.complete);
}

// A recording that traces one map several times, some walks cut by the bound on references
// under way: each cut walk counts nothing, every other walk counts as alone, and a recording
// not kept leaves the map as it was.
struct WalksCase {
  std::string_view name;
  std::vector<bool> cut;  // per walk, in order
};

void PrintTo(const WalksCase& c, std::ostream* os) {
  *os << c.name;
}

class CutWalksInOneRecording : public ::testing::TestWithParam<WalksCase> {};

// Node, then `links` references back to Node under "child".
std::string chained_schema(std::size_t links) {
  // Builds "r0" through "r(links-1)", each a $ref to the next and the last back to "#". With links
  // 2 the defs read "r0": {"$ref": "#/$defs/r1"}, "r1": {"$ref": "#"}.
  std::string defs;
  for (std::size_t i = 0; i < links; ++i) {
    if (i != 0) defs += ", ";
    const std::string next = i + 1 < links ? "#/$defs/r" + std::to_string(i + 1) : "#";
    defs += "\"r" + std::to_string(i) + "\": {\"$ref\": \"" + next + "\"}";
  }
  return R"({"type": "object", "properties": {"kind": {"enum": ["a", "b"]},
             "child": {"$ref": "#/$defs/r0"}}, "$defs": {)" +
         defs + "}}";
}

// Wraps the leaf {"kind": "b"} in levels - 1 parents of kind "a". Levels 3 gives {"kind": "a",
// "child": {"kind": "a", "child": {"kind": "b"}}}; levels 0 or 1 give the leaf alone.
std::string nested_value(std::size_t levels) {
  std::string text = R"({"kind": "b"})";
  for (std::size_t i = 1; i < levels; ++i) text = R"({"kind": "a", "child": )" + text + "}";
  return text;
}

// Snapshot of one map slot. The defaulted == compares all five fields, flags included, so a
// restore check catches a change in per-slot state as well as in counters.
struct Counted {
  std::uint64_t valid, invalid, not_applicable;
  double first_covered;
  std::uint8_t flags;
  bool operator==(const Counted&) const = default;
};

void PrintTo(const Counted& c, std::ostream* os) {
  *os << "{" << c.valid << ", " << c.invalid << ", " << c.not_applicable << ", " << c.first_covered
      << ", flags " << int{c.flags} << "}";
}

// Reads the slots in index order, so two snapshots line up slot by slot only when their maps were
// seeded from the same entries, as every fresh() map is.
std::vector<Counted> counted(const KeywordMap& map) {
  std::vector<Counted> out;
  for (std::size_t slot = 0; slot < map.size(); ++slot) {
    const KeywordEntry& entry = map.entry_at(slot);
    out.push_back({entry.valid, entry.invalid, entry.not_applicable, entry.first_covered,
                   map.state_at(slot).flags});
  }
  return out;
}

TEST_P(CutWalksInOneRecording, CountOnlyTheWalksNotCut) {
  const WalksCase& c = GetParam();
  constexpr std::size_t kLinks = 400;
  json::Value schema = parse(chained_schema(kLinks));
  const jsonschema::Validator validator = compile(schema);
  const json::Value shallow = parse(nested_value(3));
  // The fewest levels whose walk the bound cuts: each level enters the chain and Node again.
  const json::Value deep =
      parse(nested_value((jsonschema::kMaxReferencesUnderWay - 1) / (kLinks + 1) + 3));
  // Every map comes from this one list, so their slots match when snapshots are compared.
  const auto fresh = [] {
    return map_of({{"", kRoot},
                   {"/type"},
                   {"/properties", KeywordEntryKind::Keyword, kPositive},
                   {"/properties/kind"},
                   {"/properties/kind/enum"},
                   {"/properties/kind/enum/0", kMember},
                   {"/properties/kind/enum/1", kMember},
                   {"/properties/child"},
                   {"/properties/child/$ref"},
                   {"/additionalProperties", KeywordEntryKind::Keyword, kPositive}});
  };
  // Once with every walk, once with the walks not cut alone, and once taken back whole after
  // a first recording that is kept.
  KeywordMap all = fresh();
  KeywordMap kept = fresh();
  KeywordMap taken_back = fresh();
  RecordJournal journal;
  // taken_back is traced once before any Scope, so `before` holds counts that are not all zero for
  // the restore check.
  ASSERT_TRUE(trace_validation(taken_back, schema, shallow, validator.root(), 1.0, journal));
  const std::vector<Counted> before = counted(taken_back);
  {
    RecordJournal::Scope recording(journal);
    for (std::size_t walk = 0; walk < c.cut.size(); ++walk) {
      // Walks are stamped 10, 20, 30 and so on, and kept reuses the same stamps, so first_covered
      // agrees between all and kept.
      const double at = 10.0 * static_cast<double>(walk + 1);
      const std::expected<void, jsonschema::BoundCut> traced = trace_validation(
          all, schema, c.cut[walk] ? deep : shallow, validator.root(), at, journal);
      // A cut walk returns BoundCut instead of a value; every other walk must succeed.
      EXPECT_EQ(traced.has_value(), !c.cut[walk]) << walk;
      if (!c.cut[walk]) {
        // kept sees only the shallow walks at the same times, giving the state all should reach if
        // cut walks count nothing.
        ASSERT_TRUE(trace_validation(kept, schema, shallow, validator.root(), at, journal));
      }
    }
    // The second scope below closes without this call, and that is the only difference between the
    // two recordings.
    recording.keep();
  }
  // Without this check, two untouched maps would also compare equal and pass the test.
  EXPECT_NE(counted(kept), counted(fresh()));
  EXPECT_EQ(counted(all), counted(kept));
  EXPECT_EQ(all.complete, kept.complete);
  {
    // The same walks are traced into taken_back in a Scope that is never kept. Results are
    // ignored, since the deep walks fail by design.
    RecordJournal::Scope recording(journal);
    for (std::size_t walk = 0; walk < c.cut.size(); ++walk) {
      (void)trace_validation(taken_back, schema, c.cut[walk] ? deep : shallow, validator.root(),
                             10.0 * static_cast<double>(walk + 1), journal);
    }
  }
  // Closing the scope without keep() must return every counter, stamp and flag to the snapshot
  // taken after the first trace.
  EXPECT_EQ(counted(taken_back), before);
}

// The orders place a cut walk after, before and between kept walks, and add a run with no cut at
// all.
INSTANTIATE_TEST_SUITE_P(Cases, CutWalksInOneRecording,
                         ::testing::Values(WalksCase{"cut after a kept walk", {false, true}},
                                           WalksCase{"cut before a kept walk", {true, false}},
                                           WalksCase{"cut between kept walks",
                                                     {false, true, false}},
                                           WalksCase{"kept between cuts", {true, false, true}},
                                           WalksCase{"kept walks alone", {false, false}}),
                         testing::ReadableName());

}  // namespace
}  // namespace palomint::openapi
