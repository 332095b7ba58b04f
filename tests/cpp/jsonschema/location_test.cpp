/*
 * Tests Location, a JSON Pointer text that join and join_index extend into a new value without
 * touching the base, and whose copies share one text. concat returns an operand's own text when
 * the other is empty. LazyLocation is a chain of links, each pointing at its parent, that
 * to_location turns into a Location. RefTracker links record $ref hops, and evaluation_path_of
 * combines their chain with a keyword location into an EvaluationPath, whose resolve gives the
 * full path in one of three forms.
 */
#include "jsonschema/location.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace palomint::jsonschema {
namespace {

// join escapes "~" as "~0" and "/" as "~1", so "a/b~c" becomes "/a~1b~0c" and "~1" becomes "/~01".
// Spaces, percent signs and non-ASCII bytes are kept as they are, and an empty segment still adds
// a "/".
TEST(LocationJoin, EscapesSegmentsAndWritesIndexes) {
  struct Case {
    std::string_view base, segment, expected;
  };
  const Case cases[] = {
      {"", "a/b~c", "/a~1b~0c"},
      {"/x", "", "/x/"},
      {"", "~1", "/~01"},
      {"/a", "b c%", "/a/b c%"},
      {"/a", "\xc3\xbc", "/a/\xc3\xbc"},
  };
  for (const Case& c : cases) {
    Location base(c.base);
    EXPECT_EQ(base.join(c.segment).as_str(), c.expected) << c.base << " + " << c.segment;
    EXPECT_EQ(base.as_str(), c.base);
  }
  // join_index writes the index in decimal. The last case, the largest 64-bit value, must appear
  // in full.
  EXPECT_EQ(Location("/items").join_index(0).as_str(), "/items/0");
  EXPECT_EQ(Location().join_index(10).as_str(), "/10");
  EXPECT_EQ(Location("/a").join_index(18446744073709551615u).as_str(), "/a/18446744073709551615");
}

// When either operand is empty, concat hands back the other one's text instead of building a new
// one; otherwise it joins the two, leaving both inputs as they were.
TEST(LocationConcat, SharesWhenNothingIsAdded) {
  Location a("/a");
  Location b("/b");
  EXPECT_TRUE(Location::concat(a, Location()).shares_text_with(a));
  EXPECT_TRUE(Location::concat(Location(), b).shares_text_with(b));
  Location joined = Location::concat(a, b);
  EXPECT_EQ(joined.as_str(), "/a/b");
  EXPECT_EQ(a.as_str(), "/a");
}

TEST(LocationText, EqualityAndForms) {
  EXPECT_EQ(Location("/a~1b"), Location("/a~1b"));
  EXPECT_FALSE(Location("/a") == Location("/b"));
  // An empty Location shares its text with empty_location().
  EXPECT_TRUE(Location("").shares_text_with(empty_location()));
  EXPECT_TRUE(Location().empty());
  EXPECT_EQ(fmt::format("[{}]", Location("/a/0")), "[/a/0]");
  // debug_string escapes quotes, backslashes and newlines inside the quoted text.
  EXPECT_EQ(Location("/a\"b\\c\n").debug_string(), R"(Location("/a\"b\\c\n"))");
  EXPECT_EQ(Location().debug_string(), R"(Location(""))");
}

// Three copies and a moved-to Location all share one text, and that text stays readable after the
// original and the moved one have left scope.
TEST(LocationCopies, ShareOneTextAndOutliveTheOriginal) {
  std::vector<Location> copies;
  {
    Location original = Location("/defs").join("x");
    for (int i = 0; i < 3; ++i) copies.push_back(original);
    Location moved = std::move(original);
    EXPECT_TRUE(moved.shares_text_with(copies[0]));
  }
  for (const Location& copy : copies) EXPECT_EQ(copy.as_str(), "/defs/x");
}

// A path of links kept alive together, since each link points at its parent.
class Path {
 public:
  // The first link is a root with no segment.
  Path() { links_.emplace_back(); }
  Path& property(std::string_view name) {
    // Each new link refers to links_.back(). A deque keeps existing elements at their addresses on
    // emplace_back, whereas a growing vector would move them and leave parent references dangling.
    links_.emplace_back(LocationSegment::property(name), links_.back());
    return *this;
  }
  Path& index(std::uint64_t i) {
    links_.emplace_back(LocationSegment::index(i), links_.back());
    return *this;
  }
  const LazyLocation& leaf() const { return links_.back(); }

 private:
  std::deque<LazyLocation> links_;
};

TEST(LazyLocationText, BuildsThePointerOfThePath) {
  struct Case {
    Path path;
    std::string_view expected;
  };
  // std::move turns the Path& returned by the chained calls into an rvalue, so each Case's path is
  // move-constructed from the temporary.
  Case cases[] = {
      {Path(), ""},
      {std::move(Path().index(0)), "/0"},
      {std::move(Path().index(16)), "/16"},
      {std::move(Path().property("x")), "/x"},
      {std::move(Path().property("~1")), "/~01"},
      {std::move(Path().property("")), "/"},
      {std::move(Path().property("a").index(0).property("b/c").index(12)), "/a/0/b~1c/12"},
      {std::move(Path().index(3).index(4)), "/3/4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path.leaf().to_location().as_str(), c.expected);
}

// The root's text is shared with empty_location(). Index 15 under the root yields the same shared
// text on every call, while index 16 gets a fresh text each time.
TEST(LazyLocationText, SharesTheRootAndTheFirstSixteenIndexes) {
  EXPECT_TRUE(LazyLocation().to_location().shares_text_with(empty_location()));
  LazyLocation root;
  Location fifteen = root.push(std::uint64_t{15}).to_location();
  EXPECT_EQ(fifteen.as_str(), "/15");
  EXPECT_TRUE(fifteen.shares_text_with(root.push(std::uint64_t{15}).to_location()));
  Location sixteen = root.push(std::uint64_t{16}).to_location();
  EXPECT_FALSE(sixteen.shares_text_with(root.push(std::uint64_t{16}).to_location()));
}

// Lengths around 16 check that no path is cut there. Steps with i % 3 == 1 are indexes; the others
// are properties, named "p~i" when i % 3 == 0 and empty otherwise, so escaping and empty segments
// are both exercised. The expected value is built step by step with join and join_index.
TEST(LazyLocationText, LongPathsAreNotCut) {
  for (int length : {15, 16, 17, 40}) {
    Path path;
    Location expected;
    std::vector<std::string> names;
    for (int i = 0; i < length; ++i) names.push_back(i % 3 == 0 ? "p~" + std::to_string(i) : "");
    for (int i = 0; i < length; ++i) {
      if (i % 3 == 1) {
        path.index(static_cast<std::uint64_t>(i));
        expected = expected.join_index(static_cast<std::uint64_t>(i));
      } else {
        path.property(names[i]);
        expected = expected.join(names[i]);
      }
    }
    EXPECT_EQ(path.leaf().to_location(), expected) << length;
  }
}

// Each tracker takes a hop's relative location and target, with the previous tracker as parent.
// evaluation_path_of strips the innermost target from the front of the keyword location and
// appends the rest to the chain of relative paths. For target "/$defs/x" and keyword
// "/$defs/x/type", the suffix "/type" follows "/properties/a/$ref".
TEST(EvaluationPathOf, JoinsTheChainAndTheSuffix) {
  struct Hop {
    std::string_view relative, target;
  };
  struct Case {
    std::vector<Hop> hops;  // outermost reference first
    std::string_view keyword;
    std::string_view expected;
  };
  const Case cases[] = {
      {{{"/properties/a/$ref", "/$defs/x"}}, "/$defs/x/type", "/properties/a/$ref/type"},
      {{{"/properties/a/$ref", "/$defs/x"}, {"/$ref", "/$defs/y"}},
       "/$defs/y/minimum",
       "/properties/a/$ref/$ref/minimum"},
      // A reference to the resource root keeps the whole keyword location.
      {{{"/items/$ref", ""}}, "/type", "/items/$ref/type"},
      {{{"/$ref", "/$defs/x"}}, "/$defs/x", "/$ref"},
      // Only whole segments of the target are stripped.
      {{{"/$ref", "/$defs/x"}}, "/$defs/xy/type", "/$ref/$defs/xy/type"},
      {{{"/$ref", "/$defs/x"}}, "/other", "/$ref/other"},
  };
  for (const Case& c : cases) {
    std::vector<Location> locations;
    // Reserving up front keeps the vector from reallocating, so the Locations handed to earlier
    // trackers stay where they are while later hops are added. The deque likewise keeps
    // &trackers.back() valid as a parent.
    locations.reserve(c.hops.size() * 2);
    std::deque<RefTracker> trackers;
    for (const Hop& hop : c.hops) {
      locations.emplace_back(hop.relative);
      locations.emplace_back(hop.target);
      trackers.emplace_back(locations[locations.size() - 2], locations.back(),
                            trackers.empty() ? nullptr : &trackers.back());
    }
    Location keyword(c.keyword);
    EvaluationPath path = evaluation_path_of(trackers.back(), keyword);
    EXPECT_EQ(path.form(), EvaluationPath::Form::Tracked);
    EXPECT_EQ(path.resolve(keyword).as_str(), c.expected) << c.keyword;
  }
}

// Asking the inner tracker first also computes the outer one's chain. The outer chain, having no
// parent, shares its relative location's text, and repeated calls return the same text. The path
// made inside the block still resolves after both trackers are gone.
TEST(RefTrackerChain, IsComputedOnceAndOutlivesTheTracker) {
  Location outer_relative("/a/$ref"), outer_target("/$defs/a");
  Location inner_relative("/b/$ref"), inner_target("/$defs/b");
  EvaluationPath path;
  {
    RefTracker outer(outer_relative, outer_target, nullptr);
    RefTracker inner(inner_relative, inner_target, &outer);
    // Asking the inner one first fills the outer one on the way.
    EXPECT_EQ(inner.chain_path().as_str(), "/a/$ref/b/$ref");
    EXPECT_TRUE(outer.chain_path().shares_text_with(outer_relative));
    EXPECT_TRUE(inner.chain_path().shares_text_with(inner.chain_path()));
    path = evaluation_path_of(inner, Location("/$defs/b/type"));
  }
  // Resolving against an empty Location still gives the whole path, because the tracked form keeps
  // its own suffix.
  EXPECT_EQ(path.resolve(Location()).as_str(), "/a/$ref/b/$ref/type");
}

// The default form resolves to the schema location it is given, sharing its text. explicit_path
// ignores that location. tracked with an empty suffix returns the chain's own text, and with a
// suffix it returns the same joined text on repeated calls.
TEST(EvaluationPathForms, ResolveToTheWholePath) {
  Location schema("/properties/x/type");
  EXPECT_TRUE(EvaluationPath().resolve(schema).shares_text_with(schema));
  EXPECT_EQ(EvaluationPath::explicit_path(Location("/e")).resolve(schema).as_str(), "/e");
  Location chain("/$ref");
  EvaluationPath tracked = EvaluationPath::tracked(chain, Location());
  EXPECT_TRUE(tracked.resolve(schema).shares_text_with(chain));
  EvaluationPath joined = EvaluationPath::tracked(chain, Location("/type"));
  EXPECT_TRUE(joined.resolve(schema).shares_text_with(joined.resolve(schema)));
}

}  // namespace
}  // namespace palomint::jsonschema
