/*
 * Exercises SchemaNode and its reference machinery with small hand-built keyword validators rather
 * than compiled schemas. Check, Applicator and Member stand in for leaf keywords, "allOf"/"anyOf"
 * and single-member "properties". Helper functions wrap them in KeywordNodeEntry lists and
 * SchemaNodes. PendingCell and PendingTarget tie a node back to itself to form recursive schemas.
 * trace_events turns trace callbacks into Event triples that are compared against expected
 * protocol sequences, and most tests then require is_valid, validate, iter_errors and evaluate to
 * reach the same verdict and to leave the context's reference guard empty. Further tests cover
 * short-circuiting, boolean nodes, absolute keyword locations, error order, the reference memo and
 * depth bound, cell misuse, and CustomKeywordValidator placement.
 */
#include "jsonschema/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/internal_error.h"
#include "json/reader.h"
#include "referencing/uri.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using K = ValidationErrorKind;
using referencing::SharedUri;
// Short names for the three trace outcomes, so the expected event lists below stay readable.
constexpr TraceOutcome V = TraceOutcome::Valid;
constexpr TraceOutcome I = TraceOutcome::Invalid;
constexpr TraceOutcome N = TraceOutcome::NotApplicable;

using testing::parse;

// An absent text maps to an absent URI, so cases can leave a base or keyword URI out; present text
// is resolved against the default base, and a parse failure is reported as a test failure.
std::optional<SharedUri> uri(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = referencing::parse_uri_against_default_base(*text);
  EXPECT_TRUE(parsed.has_value()) << *text;
  return SharedUri(std::move(*parsed));
}

bool anything(const json::Value&) {
  return true;
}
bool nothing(const json::Value&) {
  return false;
}
bool is_string(const json::Value& v) {
  return v.is_string();
}
bool is_number(const json::Value& v) {
  return v.is_number();
}
bool is_object(const json::Value& v) {
  return v.is_object();
}
// Looks only at the number's leading sign in its text, so "3" passes and "-1" fails; "-0" also
// fails. It is meant for numbers only, which is why it is paired with is_number as the `applies`
// predicate.
bool non_negative(const json::Value& v) {
  return !v.number_text().starts_with('-');
}

// A keyword without subschemas: `accepts` decides for the instances that `applies` selects.
class Check final : public Validate {
 public:
  using Predicate = bool (*)(const json::Value&);
  // `runs`, when given, counts is_valid calls so tests can see whether a keyword was skipped.
  // `own_uri` becomes the absolute keyword location of each error this keyword makes, which can
  // override the one its entry lends.
  Check(std::string_view location, Predicate accepts, Predicate applies = anything,
        int* runs = nullptr, std::optional<SharedUri> own_uri = std::nullopt)
      : location_(location),
        accepts_(accepts),
        applies_(applies),
        runs_(runs),
        own_uri_(std::move(own_uri)) {}

  // Yields at most one error, taken from validate, so iter_errors and validate never disagree for
  // this keyword.
  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& at,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const override {
    BoxedValidationError error = validate(instance, at, tracker, context);
    if (!error) return std::make_unique<EmptyErrorIterator>();
    return std::make_unique<SingleErrorIterator>(std::move(error));
  }
  // Only this path bumps the counter; validate, iter_errors and trace do not, so counts in the
  // tests measure is_valid calls alone.
  bool is_valid(const json::Value& instance, ValidationContext&) const override {
    if (runs_ != nullptr) ++*runs_;
    return holds(instance);
  }
  // On failure builds a Custom error at this keyword's location. The absolute location is set from
  // own_uri_ even when it is empty, leaving the enclosing entry to supply one (see
  // EntriesLendTheirAbsoluteLocation).
  BoxedValidationError validate(const json::Value& instance, const LazyLocation& at,
                                const RefTracker* tracker, ValidationContext&) const override {
    if (holds(instance)) return nullptr;
    BoxedValidationError error =
        ValidationError::create(K::Custom{"check", "rejected"}, instance, at, location_, tracker);
    error->absolute_keyword_location = own_uri_;
    return error;
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& at,
                            const RefTracker* tracker, ValidationContext& context) const override {
    return evaluate_leaf(*this, instance, at, tracker, context);
  }
  const Location& location() const override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return applies_(instance);
  }
  // The expected events in NodeTrace show the leaf helper reporting NotApplicable when
  // applies_to_type is false, e.g. "/minimum" on the string "a".
  bool trace(const json::Value& instance, const LazyLocation& at, TraceCallback callback,
             ValidationContext& context) const override {
    return trace_leaf(*this, instance, at, callback, context);
  }

 private:
  // Instances outside the `applies` set always hold. Example: accepts = non_negative, applies =
  // is_number on "a" gives !false || ... = true, while on "-1" it gives !true || false = false.
  bool holds(const json::Value& instance) const {
    return !applies_(instance) || accepts_(instance);
  }
  Location location_;
  Predicate accepts_;
  Predicate applies_;
  int* runs_;
  std::optional<SharedUri> own_uri_;
};

// "allOf" or "anyOf": traces every subschema, reports each one's outcome, then its own.
class Applicator final : public Validate {
 public:
  // `any` selects "anyOf" semantics; otherwise every subschema must hold, as in "allOf".
  Applicator(std::string_view location, bool any, std::vector<SchemaNode> subschemas)
      : location_(location), any_(any), subschemas_(std::move(subschemas)) {}

  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& at,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const override {
    BoxedValidationError error = validate(instance, at, tracker, context);
    if (!error) return std::make_unique<EmptyErrorIterator>();
    return std::make_unique<SingleErrorIterator>(std::move(error));
  }
  bool is_valid(const json::Value& instance, ValidationContext& context) const override {
    auto holds = [&](const SchemaNode& node) { return node.is_valid(instance, context); };
    return any_ ? std::ranges::any_of(subschemas_, holds) : std::ranges::all_of(subschemas_, holds);
  }
  // A valid instance costs one is_valid pass and no error. "anyOf" fails with one error of its
  // own; "allOf" instead returns the first failing subschema's error, so the error's location is
  // that subschema's, not "/allOf".
  BoxedValidationError validate(const json::Value& instance, const LazyLocation& at,
                                const RefTracker* tracker,
                                ValidationContext& context) const override {
    if (is_valid(instance, context)) return nullptr;
    if (any_) return ValidationError::create(K::AnyOf{}, instance, at, location_, tracker);
    for (const SchemaNode& node : subschemas_) {
      if (BoxedValidationError error = node.validate(instance, at, tracker, context)) return error;
    }
    return nullptr;
  }
  // Every subschema is evaluated before the verdict so the result carries all children; a failure
  // adds no error of its own, only the failing children.
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& at,
                            const RefTracker* tracker, ValidationContext& context) const override {
    std::vector<EvaluationNode> children;
    for (const SchemaNode& node : subschemas_) {
      children.push_back(build_evaluation_node(node, instance, at, tracker, context));
    }
    if (is_valid(instance, context)) return EvaluationResult::valid(std::move(children));
    return EvaluationResult::invalid({}, std::move(children));
  }
  const Location& location() const override { return location_; }
  // Unlike is_valid, this traces every subschema without stopping, so "anyOf traces the branch
  // after a match" sees "/anyOf/1" even though "/anyOf/0" already matched. Each subschema's
  // outcome is reported at its location, then the applicator's own. A false boolean subschema
  // therefore shows "/allOf/0" twice: once from itself and once from here.
  bool trace(const json::Value& instance, const LazyLocation& at, TraceCallback callback,
             ValidationContext& context) const override {
    bool any_valid = false;
    bool all_valid = true;
    for (const SchemaNode& node : subschemas_) {
      bool valid = node.trace(instance, at, callback, context);
      callback.report(at, node.location(), trace_outcome(valid));
      any_valid = any_valid || valid;
      all_valid = all_valid && valid;
    }
    bool valid = any_ ? any_valid : all_valid;
    callback.report(at, location_, trace_outcome(valid));
    return valid;
  }

 private:
  Location location_;
  bool any_;
  std::vector<SchemaNode> subschemas_;
};

// "properties" with a single member: its value, when present, must match the subschema.
class Member final : public Validate {
 public:
  // Stands for "properties" with one member: only `name` is looked up, and its subschema sees the
  // member's value at the instance location extended by that name.
  Member(std::string_view location, std::string name, SchemaNode subschema)
      : location_(location), name_(std::move(name)), subschema_(std::move(subschema)) {}

  // A missing member yields no errors at all; a present one forwards the subschema's errors with
  // the instance location pushed by the member name, e.g. "/next".
  BoxedErrorIterator iter_errors(const json::Value& instance, const LazyLocation& at,
                                 const RefTracker* tracker,
                                 ValidationContext& context) const override {
    const json::Value* value = instance.find(name_);
    if (value == nullptr) return std::make_unique<EmptyErrorIterator>();
    return subschema_.iter_errors(*value, at.push(name_), tracker, context);
  }
  bool is_valid(const json::Value& instance, ValidationContext& context) const override {
    const json::Value* value = instance.find(name_);
    return value == nullptr || subschema_.is_valid(*value, context);
  }
  BoxedValidationError validate(const json::Value& instance, const LazyLocation& at,
                                const RefTracker* tracker,
                                ValidationContext& context) const override {
    const json::Value* value = instance.find(name_);
    return value == nullptr ? nullptr
                            : subschema_.validate(*value, at.push(name_), tracker, context);
  }
  EvaluationResult evaluate(const json::Value& instance, const LazyLocation& at,
                            const RefTracker* tracker, ValidationContext& context) const override {
    return evaluate_leaf(*this, instance, at, tracker, context);
  }
  const Location& location() const override { return location_; }
  bool applies_to_type(const json::Value& instance) const noexcept override {
    return instance.is_object();
  }
  // A non-object reports NotApplicable and counts as valid, as at "/next/next" when its value is
  // 1. An absent member is valid without tracing anything, which ends the linked-list recursion at
  // {}. The own report comes after the subschema's, so "/properties" events appear bottom-up.
  bool trace(const json::Value& instance, const LazyLocation& at, TraceCallback callback,
             ValidationContext& context) const override {
    if (!applies_to_type(instance)) {
      callback.report(at, location_, N);
      return true;
    }
    const json::Value* value = instance.find(name_);
    bool valid = value == nullptr || subschema_.trace(*value, at.push(name_), callback, context);
    callback.report(at, location_, trace_outcome(valid));
    return valid;
  }

 private:
  Location location_;
  std::string name_;
  SchemaNode subschema_;
};

// Accepts or rejects everything; a rejection yields a Custom error and a MinLength error.
class TestKeyword final : public CustomKeyword {
 public:
  // `never_fails` controls only never_fails_trace; the verdicts of validate, is_valid and
  // iter_errors depend on `accepts` alone.
  TestKeyword(bool accepts, bool never_fails) : accepts_(accepts), never_fails_(never_fails) {}
  BoxedValidationError validate(const json::Value&) const override {
    return accepts_ ? nullptr : error(K::Custom{"inner", "bad value"});
  }
  bool is_valid(const json::Value&) const override { return accepts_; }
  // A rejection yields two errors in a fixed order, Custom then MinLength{2}, so
  // ErrorsArePlacedAtTheWrapper can check that the wrapper keeps both and their order.
  BoxedErrorIterator iter_errors(const json::Value&) const override {
    std::vector<BoxedValidationError> errors;
    if (!accepts_) {
      errors.push_back(error(K::Custom{"inner", "bad value"}));
      errors.push_back(error(K::MinLength{2}));
    }
    return std::make_unique<ErrorListIterator>(std::move(errors));
  }
  bool never_fails_trace() const override { return never_fails_; }

 private:
  // Errors start with no location and an owned instance "q"; ErrorsArePlacedAtTheWrapper expects
  // the wrapper to replace both with the real item and its locations.
  static BoxedValidationError error(ValidationErrorKind kind) {
    BoxedValidationError made = ValidationError::without_location(std::move(kind));
    made->instance = ErrorInstance::owned(json::Value::string("q"));
    return made;
  }
  bool accepts_;
  bool never_fails_;
};

// The location is copied out before the validator is moved into the entry, so the entry and the
// validator report the same keyword location.
KeywordNodeEntry entry(BoxedValidator validator, std::optional<SharedUri> absolute = std::nullopt) {
  Location location = validator->location();
  return KeywordNodeEntry(std::move(validator), std::move(location), std::move(absolute));
}

// A plain keyword entry with no run counter, no own URI and no absolute location.
KeywordNodeEntry check(std::string_view location, Check::Predicate accepts,
                       Check::Predicate applies = anything) {
  return entry(std::make_unique<Check>(location, accepts, applies));
}

// A reference to a node still being compiled.
KeywordNodeEntry pending(std::shared_ptr<const PendingCell> cell, std::string_view location) {
  // The entry's validator resolves through the shared cell, which may still be empty here and must
  // be initialized before any validation reaches it.
  return KeywordNodeEntry(std::make_unique<PendingTarget>(std::move(cell)), Location(location),
                          std::nullopt);
}

// The fold pushes entries in argument order, which is the order keywords run and report errors in.
template <typename... Entries>
SchemaNode node(std::string_view location, Entries... entries) {
  std::vector<KeywordNodeEntry> list;
  (list.push_back(std::move(entries)), ...);
  return SchemaNode::keywords(std::move(list), std::nullopt, Location(location), std::nullopt);
}

// Wraps the applicator in a root node at "", which is why traces end with an extra "" event after
// "/anyOf" or "/allOf".
SchemaNode applicator(std::string_view location, bool any, std::vector<SchemaNode> subschemas) {
  return node("", entry(std::make_unique<Applicator>(location, any, std::move(subschemas))));
}

// {"anyOf": [{"$ref": "#"}]}
SchemaNode any_of_itself() {
  // The cell is created empty so the reference inside the root can be built before the root
  // exists; initialize then closes the cycle. A second initialize on the same cell aborts (see
  // MisuseOfTheCellAborts).
  auto cell = std::make_shared<PendingCell>();
  SchemaNode root = applicator("/anyOf", true, {node("/anyOf/0", pending(cell, "/anyOf/0/$ref"))});
  cell->initialize(root);
  return root;
}

// {"type": "object", "properties": {"next": {"$ref": "#"}}}
SchemaNode linked_list() {
  // Same cycle as any_of_itself, but each pass through the reference moves one level down the
  // instance, so depth is limited by the instance rather than by the schema.
  auto cell = std::make_shared<PendingCell>();
  SchemaNode next = node("/properties/next", pending(cell, "/properties/next/$ref"));
  SchemaNode root = node("", check("/type", is_object),
                         entry(std::make_unique<Member>("/properties", "next", std::move(next))));
  cell->initialize(root);
  return root;
}

// Builds from the inside out: depth 0 gives {}, and depth 2 gives {"next":{"next":{}}}, which
// needs the reference to be followed twice.
json::Value nested(std::size_t depth) {
  json::Value value = json::Value::object({});
  for (std::size_t i = 0; i < depth; ++i) {
    std::vector<json::Member> members;
    members.push_back({json::Value::string("next"), std::move(value)});
    value = json::Value::object(std::move(members));
  }
  return value;
}

// One trace callback, flattened to strings; the outcome is printed as an int so mismatches show
// readably in gtest output.
struct Event {
  std::string instance;
  std::string keyword;
  TraceOutcome outcome;
  bool operator==(const Event&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Event& e) {
    return out << "(" << e.instance << ", " << e.keyword << ", " << static_cast<int>(e.outcome)
               << ")";
  }
};

// `valid` is an out-parameter so callers can compare the event list and the verdict separately;
// trace_root's result is unwrapped with value().
std::vector<Event> trace_events(const SchemaNode& root, const json::Value& instance, bool& valid) {
  std::vector<Event> events;
  auto record = [&](const TraceEvent& event) {
    events.push_back({std::string(event.instance_location.to_location().as_str()),
                      std::string(event.keyword_location.as_str()), event.outcome});
  };
  valid = trace_root(root, instance, record).value();
  return events;
}

// In the linked-list cases "/type" is reported top-down as each level is entered, while
// "/properties" is reported bottom-up once the level's subtree is done. In "re-entered target
// counts as valid", the second visit to the same instance through "$ref" is cut short and counted
// as valid, so the trace ends rather than looping.
TEST(NodeTrace, EventsFollowTheProtocolOrder) {
  struct Case {
    std::string_view name;
    SchemaNode schema;
    std::string_view instance;
    std::vector<Event> events;
    bool valid;
  };
  const Case cases[] = {
      {"true", SchemaNode::boolean(true, Location(), std::nullopt), "1", {{"", "", V}}, true},
      {"false",
       SchemaNode::boolean(false, Location(), std::nullopt),
       "1",
       {{"", "", I}, {"", "", I}},
       false},
      {"type fails, minimum does not apply",
       node("", check("/type", is_number), check("/minimum", non_negative, is_number)),
       R"("a")",
       {{"", "/type", I}, {"", "/minimum", N}, {"", "", I}},
       false},
      {"minimum fails after type",
       node("", check("/type", is_number), check("/minimum", non_negative, is_number)),
       "-1",
       {{"", "/type", V}, {"", "/minimum", I}, {"", "", I}},
       false},
      {"allOf with false",
       applicator("/allOf", false, {SchemaNode::boolean(false, Location("/allOf/0"), {})}),
       "null",
       {{"", "/allOf/0", I}, {"", "/allOf/0", I}, {"", "/allOf", I}, {"", "", I}},
       false},
      {"anyOf traces the branch after a match",
       applicator("/anyOf", true,
                  {node("/anyOf/0", check("/anyOf/0/type", is_string)),
                   node("/anyOf/1", check("/anyOf/1/type", is_number))}),
       R"("a")",
       {{"", "/anyOf/0/type", V},
        {"", "/anyOf/0", V},
        {"", "/anyOf/1/type", I},
        {"", "/anyOf/1", I},
        {"", "/anyOf", V},
        {"", "", V}},
       true},
      {"re-entered target counts as valid",
       any_of_itself(),
       "[1]",
       {{"", "/anyOf/0", V},
        {"", "/anyOf", V},
        {"", "/anyOf/0", V},
        {"", "/anyOf", V},
        {"", "", V}},
       true},
      {"reference followed once per level",
       linked_list(),
       R"({"next":{"next":{}}})",
       {{"", "/type", V},
        {"/next", "/type", V},
        {"/next/next", "/type", V},
        {"/next/next", "/properties", V},
        {"/next", "/properties", V},
        {"", "/properties", V},
        {"", "", V}},
       true},
      {"failure deep in a recursive schema",
       linked_list(),
       R"({"next":{"next":1}})",
       {{"", "/type", V},
        {"/next", "/type", V},
        {"/next/next", "/type", I},
        {"/next/next", "/properties", N},
        {"/next", "/properties", I},
        {"", "/properties", I},
        {"", "", I}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value instance = parse(c.instance);
    bool traced = false;
    EXPECT_EQ(trace_events(c.schema, instance, traced), c.events);
    EXPECT_EQ(traced, c.valid);

    // Every operation agrees with the trace, terminates, and leaves the guards empty.
    ValidationContext context;
    // Each operation runs on one shared context, so an unbalanced guard from any of them would
    // show up in the final emptiness check.
    EXPECT_EQ(c.schema.is_valid(instance, context), c.valid);
    EXPECT_EQ(c.schema.validate(instance, LazyLocation(), nullptr, context) == nullptr, c.valid);
    EXPECT_EQ(c.schema.iter_errors(instance, LazyLocation(), nullptr, context)->next() == nullptr,
              c.valid);
    EXPECT_EQ(c.schema.evaluate(instance, LazyLocation(), nullptr, context).is_valid(), c.valid);
    // An empty guard shows that every reference entered during the four operations was also left.
    EXPECT_TRUE(context.reference_guard.empty());
  }
}

// "a" fails "/type", so "/minimum" never runs (0 runs); 3 and -3 both pass "/type" and run
// "/minimum" once, and only -3 fails it. "/type" always runs exactly once.
TEST(NodeIsValid, StopsAtTheFirstFailingKeyword) {
  struct Case {
    std::string_view instance;
    int minimum_runs;
    bool valid;
  };
  const Case cases[] = {{R"("a")", 0, false}, {"3", 1, true}, {"-3", 1, false}};
  for (const Case& c : cases) {
    int type_runs = 0;
    int minimum_runs = 0;
    SchemaNode schema =
        node("", entry(std::make_unique<Check>("/type", is_number, anything, &type_runs)),
             entry(std::make_unique<Check>("/minimum", non_negative, is_number, &minimum_runs)));
    ValidationContext context;
    EXPECT_EQ(schema.is_valid(parse(c.instance), context), c.valid) << c.instance;
    EXPECT_EQ(type_runs, 1) << c.instance;
    EXPECT_EQ(minimum_runs, c.minimum_runs) << c.instance;
  }
}

TEST(BooleanNode, FalseYieldsOneErrorAtTheNode) {
  struct Case {
    bool value;
    std::optional<std::string_view> base;
    std::optional<std::string_view> absolute;  // of the error
  };
  const Case cases[] = {
      {true, "http://example.com/s.json", std::nullopt},
      {false, "http://example.com/s.json", "http://example.com/s.json"},
      {false, "json-schema:///", std::nullopt},
  };
  json::Value instance = parse(R"({"a":[1]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.value_or("none"));
    SchemaNode schema = SchemaNode::boolean(c.value, Location("/not"), uri(c.base));
    ValidationContext context;
    LazyLocation root;
    LazyLocation at = root.push("a");
    BoxedErrorIterator errors = schema.iter_errors(instance, at, nullptr, context);
    std::vector<BoxedValidationError> all = collect_errors(*errors);
    ASSERT_EQ(all.size(), c.value ? 0u : 1u);
    if (c.value) continue;
    const ValidationError& error = *all.front();
    EXPECT_NE(error.kind.get_if<K::FalseSchema>(), nullptr);
    EXPECT_EQ(error.schema_location.as_str(), "/not");
    EXPECT_EQ(error.instance_location.as_str(), "/a");
    EXPECT_EQ(error.evaluation_path.form(), EvaluationPath::Form::FromSchemaLocation);
    ASSERT_EQ(error.absolute_keyword_location.has_value(), c.absolute.has_value());
    if (c.absolute) {
      EXPECT_EQ(error.absolute_keyword_location->text(), *c.absolute);
    }
    EXPECT_EQ(error.message(), R"(False schema does not allow {"a":[1]})");
  }
}

// The keyword's own URI wins over the entry's; when the keyword sets none, the entry lends its
// URI; when both are absent the error has none. All three error paths must agree.
TEST(NodeErrors, EntriesLendTheirAbsoluteLocation) {
  struct Case {
    std::optional<std::string_view> entry_uri, own_uri, expected;
  };
  const Case cases[] = {
      {"http://example.com/s.json#/type", std::nullopt, "http://example.com/s.json#/type"},
      {"http://example.com/s.json#/type", "http://other.com/o.json#/x",
       "http://other.com/o.json#/x"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  json::Value instance = parse("1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry_uri.value_or("none"));
    // A lambda because each node needs a fresh entry: entries own their validator and are moved
    // into the node.
    auto failing = [&] {
      return entry(std::make_unique<Check>("/type", nothing, anything, nullptr, uri(c.own_uri)),
                   uri(c.entry_uri));
    };
    SchemaNode single = node("", failing());
    // The second keyword always passes, so only one error arises; the case checks the lending also
    // happens when a node holds several entries.
    SchemaNode several = node("", failing(), check("/minimum", anything));
    ValidationContext context;
    std::vector<BoxedValidationError> found;
    found.push_back(single.validate(instance, LazyLocation(), nullptr, context));
    found.push_back(single.iter_errors(instance, LazyLocation(), nullptr, context)->next());
    found.push_back(several.iter_errors(instance, LazyLocation(), nullptr, context)->next());
    for (const BoxedValidationError& error : found) {
      ASSERT_NE(error, nullptr);
      ASSERT_EQ(error->absolute_keyword_location.has_value(), c.expected.has_value());
      if (c.expected) {
        EXPECT_EQ(error->absolute_keyword_location->text(), *c.expected);
      }
    }
  }
}

// Both node kinds must report failures in entry order, and validate must return the first one,
// "/a".
TEST(NodeErrors, ComeInEntryOrder) {
  auto entries = [] {
    std::vector<KeywordNodeEntry> list;
    for (std::string_view at : {"/a", "/b", "/c"}) list.push_back(check(at, nothing));
    return list;
  };
  const SchemaNode nodes[] = {
      SchemaNode::keywords(entries(), std::nullopt, Location(), std::nullopt),
      SchemaNode::array(entries(), Location(), std::nullopt),
  };
  json::Value instance = parse("null");
  for (const SchemaNode& schema : nodes) {
    ValidationContext context;
    BoxedErrorIterator errors = schema.iter_errors(instance, LazyLocation(), nullptr, context);
    std::vector<std::string> locations;
    while (BoxedValidationError error = errors->next()) {
      locations.emplace_back(error->schema_location.as_str());
    }
    EXPECT_EQ(locations, (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(schema.validate(instance, LazyLocation(), nullptr, context)->schema_location, "/a");
  }
}

// Containers are memoized per context: {"a":1} and [1] run the target's keyword once over two
// calls. Scalars "1" and "s" run it on every call (2 runs). The guard must be empty after both
// calls.
TEST(PendingTarget, MemoSparesRevalidatingContainers) {
  struct Case {
    std::string_view instance;
    bool valid;
    int runs;  // of the target's keyword, over two calls with one context
  };
  const Case cases[] = {
      {R"({"a":1})", true, 1},
      {"[1]", false, 1},
      {"1", false, 2},
      {R"("s")", false, 2},
  };
  for (const Case& c : cases) {
    int runs = 0;
    auto cell = std::make_shared<PendingCell>();
    SchemaNode target = node(
        "/$defs/n", entry(std::make_unique<Check>("/$defs/n/type", is_object, anything, &runs)));
    cell->initialize(target);
    PendingTarget reference(cell);
    json::Value instance = parse(c.instance);
    ValidationContext context;
    EXPECT_EQ(reference.is_valid(instance, context), c.valid) << c.instance;
    EXPECT_EQ(reference.is_valid(instance, context), c.valid) << c.instance;
    EXPECT_EQ(runs, c.runs) << c.instance;
    EXPECT_TRUE(context.reference_guard.empty());
  }
}

// Each action must throw InternalError with exactly the listed text; returning normally counts as
// a failure.
TEST(PendingTarget, MisuseOfTheCellAborts) {
  struct Case {
    std::string_view message;
    std::function<void()> action;
  };
  json::Value instance = parse("{}");
  const Case cases[] = {
      {"pending node accessed before initialization",
       [&] {
         ValidationContext context;
         PendingTarget(std::make_shared<PendingCell>()).is_valid(instance, context);
       }},
      {"pending node accessed before initialization",
       [] { PendingTarget(std::make_shared<PendingCell>()).location(); }},
      {"pending node initialized twice",
       [] {
         PendingCell cell;
         SchemaNode target = node("/a");
         cell.initialize(target);
         cell.initialize(target);
       }},
      {"pending schema target dropped",
       [&] {
         // The cell is initialized with a temporary node that is destroyed at the end of that
         // statement, so the later trace finds its target gone.
         auto cell = std::make_shared<PendingCell>();
         cell->initialize(node("/a"));
         ValidationContext context;
         PendingTarget(cell).trace(instance, LazyLocation(),
                                   TraceCallback(nullptr, [](void*, const TraceEvent&) {}),
                                   context);
       }},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      ADD_FAILURE() << "no abort: " << c.message;
    } catch (const InternalError& error) {
      EXPECT_EQ(std::string_view(error.what()), c.message);
    }
  }
}

// Every entry point must give the same verdict: kMaxReferenceDepth nested levels are still valid
// and one more is not. The validate error is reported at "$ref" with a fixed message, and the
// 20000-level instance must also end with false.
TEST(PendingTarget, DeepInstancesStopAtTheReferenceBound) {
  struct Case {
    std::size_t depth;
    bool valid;
  };
  const Case cases[] = {
      {100, true}, {kMaxReferenceDepth, true}, {kMaxReferenceDepth + 1, false}, {20000, false}};
  Validator validator(linked_list(), referencing::Draft::Draft202012);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    json::Value instance = nested(c.depth);
    EXPECT_EQ(validator.is_valid(instance), c.valid);
    std::size_t events = 0;
    auto count = [&](const TraceEvent&) { ++events; };
    EXPECT_EQ(validator.trace(instance, count), c.valid);
    EXPECT_EQ(validator.evaluate(instance).valid, c.valid);
    BoxedValidationError error = validator.validate(instance);
    ASSERT_EQ(error == nullptr, c.valid);
    if (error) {
      EXPECT_EQ(error->keyword(), "$ref");
      EXPECT_EQ(error->message(), "Reference nesting exceeds 512 instance levels");
    }
  }
}

// A rejecting keyword is still reported as Invalid, but with never_fails set the overall trace
// stays valid; is_valid ignores that flag and follows `accepts` alone.
TEST(CustomKeywordValidator, NeverFailingKeywordsReportButKeepTheTraceValid) {
  struct Case {
    bool accepts, never_fails;
    TraceOutcome outcome;
    bool traced;
  };
  const Case cases[] = {
      {false, true, I, true},
      {false, false, I, false},
      {true, false, V, true},
  };
  for (const Case& c : cases) {
    SchemaNode schema =
        node("", check("/type", anything),
             entry(std::make_unique<CustomKeywordValidator>(
                 "x-example", std::make_unique<TestKeyword>(c.accepts, c.never_fails),
                 Location("/x-example"))));
    bool traced = false;
    std::vector<Event> expected = {
        {"", "/type", V}, {"", "/x-example", c.outcome}, {"", "", trace_outcome(c.traced)}};
    EXPECT_EQ(trace_events(schema, parse("1"), traced), expected);
    EXPECT_EQ(traced, c.traced);
    ValidationContext context;
    EXPECT_EQ(schema.is_valid(parse("1"), context), c.accepts);
  }
}

// Both errors from TestKeyword must end up pointing at the real item and at the wrapper's
// location. The first takes the wrapper's keyword name, not its own "inner", and the message of
// the second quotes "zz" rather than "q".
TEST(CustomKeywordValidator, ErrorsArePlacedAtTheWrapper) {
  CustomKeywordValidator keyword("x-check", std::make_unique<TestKeyword>(false, false),
                                 Location("/x-check"));
  json::Value instance = parse(R"({"a":["zz"]})");
  const json::Value& item = *instance.find("a")->at(0);
  LazyLocation root;
  LazyLocation in_a = root.push("a");
  // Pushing index 0 under "a" gives the instance location "/a/0" that every error must carry.
  LazyLocation at = in_a.push(std::uint64_t{0});
  ValidationContext context;

  std::vector<BoxedValidationError> errors =
      collect_errors(*keyword.iter_errors(item, at, nullptr, context));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]->describe().keyword, "x-check");
  EXPECT_EQ(errors[0]->describe().message, "bad value");
  EXPECT_EQ(errors[1]->describe().keyword, "minLength");
  EXPECT_EQ(errors[1]->describe().message, R"("zz" is shorter than 2 characters)");
  for (const BoxedValidationError& error : errors) {
    EXPECT_EQ(&error->instance.get(), &item);
    EXPECT_EQ(error->instance_location.as_str(), "/a/0");
    EXPECT_EQ(error->schema_location.as_str(), "/x-check");
    EXPECT_EQ(error->evaluation_path.form(), EvaluationPath::Form::FromSchemaLocation);
    EXPECT_FALSE(error->absolute_keyword_location.has_value());
  }
  // validate returns only the first of the two errors, carrying the wrapper's keyword name, while
  // evaluate keeps both.
  EXPECT_EQ(keyword.validate(item, at, nullptr, context)->describe().keyword, "x-check");
  EvaluationResult result = keyword.evaluate(item, at, nullptr, context);
  EXPECT_FALSE(result.is_valid());
  EXPECT_EQ(result.errors().size(), 2u);
}

}  // namespace
}  // namespace palomint::jsonschema
