/*
 * Tests how evaluation output is assembled. absolute_location_with_fragment joins a base URI with
 * a keyword location, and build_evaluation_node turns a SchemaNode into a tree of EvaluationNodes
 * with verdicts, paths, locations, errors and annotations. The schema nodes are built by hand
 * through node() and entry(), all based at kBase. Follow plays the part of a reference keyword, so
 * the output can be checked for both the followed path and the target's location.
 */
#include "jsonschema/output.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "jsonschema/node.h"
#include "referencing/uri.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::SharedUri;

constexpr std::string_view kBase = "http://example.com/s.json";

using testing::parse;

// nullopt passes through, so a case can stand for a node with no base URI. Other text is parsed
// against the default base, and a parse failure is recorded.
std::optional<SharedUri> uri(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = referencing::parse_uri_against_default_base(*text);
  EXPECT_TRUE(parsed.has_value()) << *text;
  return SharedUri(std::move(*parsed));
}

std::optional<SharedUri> base_at(std::string_view fragment) {
  return uri(std::string(kBase) + "#" + std::string(fragment));
}

// A reference keyword: hands the instance to its target with a tracker on the stack, and
// reports the target's location in the output.
class Follow final : public Validate {
 public:
  // relative_ and keyword_ both start from the keyword location: the tracker is given the first as
  // the followed path, and location() reports the second.
  Follow(std::string_view keyword_location, std::string_view target_location, SchemaNode target)
      : relative_(keyword_location),
        keyword_(keyword_location),
        target_location_(target_location),
        target_(std::move(target)) {}

  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& at,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const override {
    // The tracker lives in this stack frame, so the target's errors are collected into a list
    // before returning, and none is produced after here has gone.
    RefTracker here(relative_, target_location_, tracker);
    return std::make_unique<ErrorListIterator>(
        collect_errors(*target_.iter_errors(instance, at, &here, context)));
  }
  // is_valid and trace take no tracker, so they hand the instance straight to the target.
  bool is_valid(const json::Value& instance, ValidationContext& context) const override {
    return target_.is_valid(instance, context);
  }
  BoxedValidationError validate(const json::Value& instance, const LazyLocation& at,
                                const RefTracker* tracker,
                                ValidationContext& context) const override {
    RefTracker here(relative_, target_location_, tracker);
    return target_.validate(instance, at, &here, context);
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& at,
                            const RefTracker* tracker, ValidationContext& context) const override {
    RefTracker here(relative_, target_location_, tracker);
    return target_.evaluate(instance, at, &here, context);
  }
  // The output reports the target's location as this keyword's schema location, while location()
  // keeps the keyword's own path for evaluation paths.
  const Location* schema_location_override() const noexcept override { return &target_location_; }
  const Location& location() const override { return keyword_; }
  bool trace(const json::Value& instance, const LazyLocation& at, TraceCallback callback,
             ValidationContext& context) const override {
    return target_.trace(instance, at, callback, context);
  }

 private:
  Location relative_;
  Location keyword_;
  Location target_location_;
  SchemaNode target_;
};

// The location is read before the validator is moved into the entry; the entry's absolute URI is
// kBase with the given fragment.
KeywordNodeEntry entry(BoxedValidator validator, std::string_view absolute) {
  Location location = validator->location();
  return KeywordNodeEntry(std::move(validator), std::move(location), base_at(absolute));
}

// Wraps a single keyword entry into a keyword SchemaNode at the given location, based at kBase,
// with the annotations if any are given.
SchemaNode node(std::string_view location, KeywordNodeEntry only,
                std::optional<json::Value> annotations = std::nullopt) {
  std::vector<KeywordNodeEntry> entries;
  entries.push_back(std::move(only));
  return SchemaNode::keywords(std::move(entries), std::move(annotations), Location(location),
                              uri(kBase));
}

// Any fragment on the base is replaced by the location, and without a base the location stands
// alone. An empty location still leaves the "#", and characters such as space and % are not
// escaped.
TEST(AbsoluteLocationWithFragment, JoinsTheUriWithoutItsFragment) {
  struct Case {
    std::optional<std::string_view> uri;
    std::string_view location, expected;
  };
  const Case cases[] = {
      {kBase, "/properties/a", "http://example.com/s.json#/properties/a"},
      {kBase, "", "http://example.com/s.json#"},
      {std::nullopt, "/properties/a", "/properties/a"},
      {std::nullopt, "", ""},
      {"http://example.com/s.json#/$defs", "/x", "http://example.com/s.json#/x"},
      {kBase, "/a b%", "http://example.com/s.json#/a b%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(absolute_location_with_fragment(Location(c.location), uri(c.uri)).as_str(),
              c.expected)
        << c.uri.value_or("none") << " " << c.location;
  }
}

// The keyword is either a true boolean schema or a FalseValidator at /properties/a/type. The
// failure is reported only on the child, so the parent's own errors stay empty. The parent's
// annotations land in annotations when valid and in dropped_annotations when not, never in both.
// The parent's absolute_uri is bare kBase, while the child's carries the fragment from entry().
TEST(EvaluationOutput, KeywordNodeKeepsOrDropsItsAnnotations) {
  struct Case {
    bool keyword_holds;
    std::vector<std::string> child_messages;
  };
  const Case cases[] = {{true, {}}, {false, {"False schema does not allow 1"}}};
  json::Value title = parse(R"({"title":"T"})");
  json::Value instance = parse(R"({"a":1})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword_holds);
    Location at_type("/properties/a/type");
    BoxedValidator keyword = c.keyword_holds
                                 ? BoxedValidator(std::make_unique<SchemaNode>(
                                       SchemaNode::boolean(true, at_type, std::nullopt)))
                                 : BoxedValidator(std::make_unique<FalseValidator>(at_type));
    SchemaNode schema =
        node("/properties/a", entry(std::move(keyword), "/properties/a/type"), title);
    ValidationContext context;
    LazyLocation root;
    // root.push("a") yields the instance location "/a" that both the node and its child report.
    EvaluationNode out =
        build_evaluation_node(schema, *instance.find("a"), root.push("a"), nullptr, context);

    EXPECT_EQ(out.valid, c.keyword_holds);
    EXPECT_TRUE(out.errors.empty());
    EXPECT_EQ(out.evaluation_path.as_str(), "/properties/a");
    EXPECT_EQ(out.schema_location.as_str(), "http://example.com/s.json#/properties/a");
    EXPECT_EQ(out.instance_location.as_str(), "/a");
    ASSERT_TRUE(out.absolute_uri.has_value());
    EXPECT_EQ(out.absolute_uri->text(), kBase);
    const std::optional<json::Value>& kept =
        c.keyword_holds ? out.annotations : out.dropped_annotations;
    const std::optional<json::Value>& other =
        c.keyword_holds ? out.dropped_annotations : out.annotations;
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->same_node(title));
    EXPECT_FALSE(other.has_value());

    ASSERT_EQ(out.children.size(), 1u);
    const EvaluationNode& child = out.children.front();
    EXPECT_EQ(child.valid, c.keyword_holds);
    EXPECT_EQ(child.evaluation_path.as_str(), "/properties/a/type");
    EXPECT_EQ(child.schema_location.as_str(), "http://example.com/s.json#/properties/a/type");
    EXPECT_EQ(child.instance_location.as_str(), "/a");
    ASSERT_TRUE(child.absolute_uri.has_value());
    EXPECT_EQ(child.absolute_uri->text(), "http://example.com/s.json#/properties/a/type");
    std::vector<std::string> messages;
    for (const ErrorDescription& error : child.errors) messages.push_back(error.message);
    EXPECT_EQ(messages, c.child_messages);
  }
}

TEST(EvaluationOutput, ReferenceChildShowsTheTargetAndTheFollowedPath) {
  // {"properties": {"a": {"$ref": "#/$defs/x"}}, "$defs": {"x": false}} in short: the
  // reference sits directly in the root node.
  SchemaNode target =
      node("/$defs/x",
           entry(std::make_unique<FalseValidator>(Location("/$defs/x/type")), "/$defs/x/type"));
  SchemaNode root =
      node("", entry(std::make_unique<Follow>("/properties/a/$ref", "/$defs/x", target),
                     "/properties/a/$ref"));
  json::Value instance = parse("1");
  ValidationContext context;
  // The reference child's evaluation path is the followed $ref path and its schema location is the
  // target's. The FalseValidator under it gets the $ref path extended by its own last segment,
  // /type.
  EvaluationNode out = build_evaluation_node(root, instance, LazyLocation(), nullptr, context);

  EXPECT_FALSE(out.valid);
  EXPECT_EQ(out.schema_location.as_str(), "http://example.com/s.json#");
  ASSERT_EQ(out.children.size(), 1u);
  const EvaluationNode& reference = out.children.front();
  EXPECT_EQ(reference.schema_location.as_str(), "http://example.com/s.json#/$defs/x");
  EXPECT_EQ(reference.evaluation_path.as_str(), "/properties/a/$ref");
  ASSERT_EQ(reference.children.size(), 1u);
  const EvaluationNode& below = reference.children.front();
  EXPECT_EQ(below.evaluation_path.as_str(), "/properties/a/$ref/type");
  EXPECT_EQ(below.schema_location.as_str(), "http://example.com/s.json#/$defs/x/type");
  ASSERT_EQ(below.errors.size(), 1u);
  EXPECT_EQ(below.errors.front().keyword, "falseSchema");

  Location relative("/properties/a/$ref");
  Location target_location("/$defs/x");
  // Evaluating the target directly with the same kind of tracker that Follow pushes must give the
  // same path and location as the reference child. The context shared by both calls must end with
  // no reference guard entries.
  RefTracker tracker(relative, target_location, nullptr);
  EvaluationNode direct =
      build_evaluation_node(target, instance, LazyLocation(), &tracker, context);
  EXPECT_EQ(direct.evaluation_path.as_str(), "/properties/a/$ref");
  EXPECT_EQ(direct.schema_location.as_str(), "http://example.com/s.json#/$defs/x");
  EXPECT_TRUE(context.reference_guard.empty());
}

// A boolean node has no keyword children and reports kBase plus its own location. False carries
// one error naming the instance; true carries none.
TEST(EvaluationOutput, BooleanNodes) {
  json::Value instance = parse("[1]");
  for (bool value : {true, false}) {
    SchemaNode schema = SchemaNode::boolean(value, Location("/items"), uri(kBase));
    ValidationContext context;
    EvaluationNode out = build_evaluation_node(schema, instance, LazyLocation(), nullptr, context);
    EXPECT_EQ(out.valid, value);
    EXPECT_TRUE(out.children.empty());
    EXPECT_EQ(out.schema_location.as_str(), "http://example.com/s.json#/items");
    ASSERT_EQ(out.errors.size(), value ? 0u : 1u);
    if (!value) {
      EXPECT_EQ(out.errors.front().message, "False schema does not allow [1]");
    }
  }
}

}  // namespace
}  // namespace palomint::jsonschema
