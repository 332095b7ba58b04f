// Dynamic references resolve by the dynamic scope the walk reaches them through, also where the
// compile meets a target again while that target is still being compiled, whatever order the
// schema lists its entries in.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/compiler.h"
#include "referencing/registry.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::parse;

// Base URI for a root without "$id": ScopeWalk keys such a root under it, and Built registers
// every schema under it.
constexpr std::string_view kDefaultBase = "json-schema:///";

// A slow reading of the rule, for schemas whose resources sit in the root's "$defs" and are
// entered through references only: the schema is walked at validation time and each dynamic
// reference resolved from the resources entered on the way, with nothing compiled or kept.
class ScopeWalk {
 public:
  ScopeWalk(const json::Value& root, Draft draft) : draft_(draft) {
    base_ = std::string(id_of(root).value_or(kDefaultBase));
    resources_[base_] = &root;
    if (const json::Value* defs = root.find("$defs")) {
      for (const json::Member& member : defs->members()) {
        if (auto id = id_of(member.value)) resources_[resolve(base_, *id)] = &member.value;
      }
    }
  }

  // None where the walk does not end: a cycle that consumes nothing has no verdict.
  std::optional<bool> valid(const json::Value& instance) {
    // The counters restart on each call, so one ScopeWalk can judge many instances, as the random
    // test does.
    steps_ = 0;
    depth_ = 0;
    // The scope starts with the root resource, so the root is always the outermost entry a dynamic
    // reference can pick.
    std::vector<std::string> scope{base_};
    // Only Endless is caught here; an unresolvable reference's out_of_range reaches the caller.
    // When Endless unwinds, the scope entries pushed by follow are never popped, but this local
    // vector is discarded with them.
    try {
      return walk(*resources_.at(base_), instance, scope).valid;
    } catch (const Endless&) {
      return std::nullopt;
    }
  }

 private:
  // Thrown by walk when the step or depth limit is passed; valid() turns it into no verdict.
  struct Endless {};
  // A schema's result together with the property names it evaluated; the names feed a later
  // "unevaluatedProperties".
  struct Outcome {
    bool valid = true;
    std::set<std::string> evaluated;  // property names, for "unevaluatedProperties"
  };

  // Boolean schemas and non-string "$id" values count as no id.
  static std::optional<std::string_view> id_of(const json::Value& schema) {
    const json::Value* id = schema.is_object() ? schema.find("$id") : nullptr;
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return id->as_string();
  }
  static std::string resolve(std::string_view base, std::string_view uri) {
    if (uri.empty()) return std::string(base);
    if (uri.find(':') != std::string_view::npos) return std::string(uri);
    return std::string(base.substr(0, base.rfind('/') + 1)) + std::string(uri);
  }
  // True only for an exact string match of the keyword's value.
  static bool declares(const json::Value& resource, std::string_view keyword,
                       std::string_view name) {
    const json::Value* anchor = resource.find(keyword);
    return anchor != nullptr && anchor->is_string() && anchor->as_string() == name;
  }
  // Only a literal true counts; a missing or non-boolean flag does not.
  static bool recursive_anchor(const json::Value& resource) {
    const json::Value* flag = resource.find("$recursiveAnchor");
    return flag != nullptr && flag->is_bool() && flag->as_bool();
  }

  // The resource and schema a reference names, before any dynamic rule.
  std::pair<std::string, const json::Value*> target(std::string_view base,
                                                    std::string_view reference) const {
    // Without '#', `hash` is the reference's length, so the whole text is the URI and the fragment
    // is empty. For "d#n", hash is 1, the URI is "d" resolved, and the fragment is "n".
    const std::size_t hash = std::min(reference.find('#'), reference.size());
    std::string uri = resolve(base, reference.substr(0, hash));
    const std::string_view fragment = reference.substr(std::min(hash + 1, reference.size()));
    // Throws out_of_range when the URI names no indexed resource.
    const json::Value* schema = resources_.at(uri);
    // A JSON Pointer fragment is followed one '/'-separated segment at a time through find, e.g.
    // "/properties/x" looks up "properties" and then "x".
    if (fragment.starts_with('/')) {
      for (std::size_t at = 1; at <= fragment.size();) {
        const std::size_t end = std::min(fragment.find('/', at), fragment.size());
        schema = schema->find(fragment.substr(at, end - at));
        at = end + 1;
      }
    } else if (!fragment.empty() && !declares(*schema, "$anchor", fragment) &&
               !declares(*schema, "$dynamicAnchor", fragment)) {
      schema = nullptr;
    }
    // An unresolved reference is reported as an exception carrying the reference text.
    if (schema == nullptr) throw std::out_of_range(std::string(reference));
    return {std::move(uri), schema};
  }

  Outcome follow(const std::string& resource, const json::Value& schema,
                 const json::Value& instance, std::vector<std::string>& scope) {
    // A reference inside the same resource adds no scope entry. Only a change of resource pushes
    // one, and it is popped once the walk returns, so siblings see the scope unchanged.
    const bool enters = scope.back() != resource;
    if (enters) scope.push_back(resource);
    Outcome outcome = walk(schema, instance, scope);
    if (enters) scope.pop_back();
    return outcome;
  }

  Outcome reference(std::string_view keyword, std::string_view text, const json::Value& instance,
                    std::vector<std::string>& scope) {
    // The reference is resolved against the innermost resource of the scope, where the walk
    // currently is.
    auto [resource, schema] = target(scope.back(), text);
    if (keyword == "$dynamicRef") {
      // The outermost resource of the scope declaring the dynamic anchor named takes it.
      const std::string_view name = text.substr(std::min(text.find('#') + 1, text.size()));
      // The dynamic rule applies only when the statically resolved resource itself declares the
      // named "$dynamicAnchor". An empty name or a pointer fragment leaves the plain target.
      if (!name.empty() && !name.starts_with('/') &&
          declares(*resources_.at(resource), "$dynamicAnchor", name)) {
        // The scope is read from the front, so the first declaring resource found is the outermost
        // one. The target becomes that resource's root.
        for (const std::string& outer : scope) {
          if (declares(*resources_.at(outer), "$dynamicAnchor", name)) {
            resource = outer;
            schema = resources_.at(outer);
            break;
          }
        }
      }
    } else if (keyword == "$recursiveRef" && recursive_anchor(*schema)) {
      // The run of recursive anchors that ends at the current resource, to its outermost.
      for (std::size_t i = scope.size() - 1;
           i-- > 0 && recursive_anchor(*resources_.at(scope[i]));) {
        resource = scope[i];
        schema = resources_.at(scope[i]);
      }
    }
    // Whatever rule chose the target, entering it goes through follow, so the scope grows only
    // when the resource changes.
    return follow(resource, *schema, instance, scope);
  }

  Outcome walk(const json::Value& schema, const json::Value& instance,
               std::vector<std::string>& scope) {
    // Limits of 20000 schema visits per valid() call and 200 open object schemas. A cycle that
    // consumes no instance hits one of them and gets no verdict.
    if (++steps_ > 20000 || depth_ > 200) throw Endless{};
    // Boolean schemas return before Nested is built, so they never count toward depth.
    if (schema.is_bool()) return Outcome{schema.as_bool(), {}};
    // Scoped guard: it raises depth_ on entry and lowers it on every exit, exceptions included.
    struct Nested {
      std::size_t& depth;
      explicit Nested(std::size_t& at) : depth(++at) {}
      ~Nested() { --depth; }
    } nested(depth_);
    Outcome outcome;
    // Validity is ANDed in, but names are merged only from passing inner results, so a failing
    // subschema evaluates nothing for this one.
    const auto take = [&](const Outcome& inner) {
      outcome.valid = outcome.valid && inner.valid;
      if (inner.valid) outcome.evaluated.insert(inner.evaluated.begin(), inner.evaluated.end());
    };
    // Only "object", "array", "string" and "integer" are told apart; any other type name passes.
    if (const json::Value* type = schema.find("type")) {
      const std::string_view name = type->as_string();
      // An integer is a number whose text has no '.', 'e' or 'E': "2" counts, "2.0" and "2e0" do
      // not.
      const bool integer = instance.is_number() &&
                           instance.number_text().find_first_of(".eE") == std::string_view::npos;
      outcome.valid = name == "object"    ? instance.is_object()
                      : name == "array"   ? instance.is_array()
                      : name == "string"  ? instance.is_string()
                      : name == "integer" ? integer
                                          : true;
    }
    // Compared by number text, so only a number written exactly as the constant matches, e.g. "1"
    // but not "1.0".
    if (const json::Value* constant = schema.find("const")) {
      outcome.valid = outcome.valid && instance.is_number() &&
                      instance.number_text() == constant->number_text();
    }
    if (const json::Value* properties = schema.find("properties"); instance.is_object()) {
      for (const json::Member& member :
           properties ? properties->members() : std::span<const json::Member>()) {
        if (const json::Value* value = instance.find(member.name())) {
          take(walk(member.value, *value, scope));
          outcome.evaluated.insert(std::string(member.name()));
        }
      }
    }
    if (const json::Value* items = schema.find("items")) {
      for (const json::Value& item : instance.items()) take(walk(*items, item, scope));
    }
    // All three reference keywords are tried in this order. "$ref" is always known. "$dynamicRef"
    // is known only in 2020-12. "$recursiveRef" is known only otherwise: for 2019-09 the test
    // reads (false == false), so it is true. The kUnknownInTheDraft row relies on 2019-09 ignoring
    // "$dynamicRef".
    for (std::string_view keyword : {"$ref", "$dynamicRef", "$recursiveRef"}) {
      const bool known =
          keyword == "$ref" || (keyword == "$dynamicRef") == (draft_ == Draft::Draft202012);
      if (const json::Value* text = schema.find(keyword); text != nullptr && known) {
        take(reference(keyword, text->as_string(), instance, scope));
      }
    }
    if (const json::Value* all = schema.find("allOf")) {
      for (const json::Value& branch : all->items()) take(walk(branch, instance, scope));
    }
    // Every branch is walked without stopping early, because names from all passing branches are
    // needed. anyOf needs one or more passing branches and oneOf exactly one. With two passing
    // under oneOf, `passed` is invalid, so take keeps none of its names.
    for (std::string_view keyword : {"anyOf", "oneOf"}) {
      const json::Value* branches = schema.find(keyword);
      if (branches == nullptr) continue;
      Outcome passed;
      std::size_t passing = 0;
      for (const json::Value& branch : branches->items()) {
        Outcome inner = walk(branch, instance, scope);
        if (!inner.valid) continue;
        ++passing;
        passed.evaluated.insert(inner.evaluated.begin(), inner.evaluated.end());
      }
      passed.valid = keyword == "anyOf" ? passing > 0 : passing == 1;
      take(passed);
    }
    // The negated schema's names are never taken, whatever its result.
    if (const json::Value* negated = schema.find("not")) {
      outcome.valid = outcome.valid && !walk(*negated, instance, scope).valid;
    }
    // Checked after every other keyword, so `evaluated` already holds names from properties,
    // references and applicators. Each remaining member is walked against the keyword's schema and
    // then counted as evaluated; with false, the first such member fails the schema.
    if (const json::Value* rest = schema.find("unevaluatedProperties"); instance.is_object()) {
      for (const json::Member& member :
           rest ? instance.members() : std::span<const json::Member>()) {
        if (outcome.evaluated.contains(std::string(member.name()))) continue;
        take(walk(*rest, member.value, scope));
        outcome.evaluated.insert(std::string(member.name()));
      }
    }
    // A failing schema reports no evaluated names to whatever applied it.
    if (!outcome.valid) outcome.evaluated.clear();
    return outcome;
  }

  Draft draft_;
  std::string base_;
  // Absolute resource URI to that resource's root inside the walked schema.
  std::map<std::string, const json::Value*, std::less<>> resources_;
  // Counts walk calls in the current valid() call.
  std::size_t steps_ = 0;
  // Object schemas currently open on the walk.
  std::size_t depth_ = 0;
};

// The compiled validator's verdict, the same in every operation; none when they disagree.
struct Built {
  // Owns the parsed schema the registry and validator are built from; the test hands it to
  // ScopeWalk as well.
  json::Value schema;
  // Set only when registration and prepare succeed. It is declared before the validator, so it is
  // destroyed after it.
  std::optional<referencing::Registry> registry;
  std::optional<Validator> validator;
  // The reason the build stopped, shown by the test's assertion; empty on success.
  std::string failure;

  Built(std::string_view text, Draft draft) : schema(parse(text)) {
    auto builder = referencing::register_schema_resource({}, kDefaultBase, schema, draft);
    if (!builder) {
      failure = "not registered";
      return;
    }
    auto prepared = std::move(*builder).prepare();
    if (!prepared) {
      failure = prepared.error().message();
      return;
    }
    registry.emplace(std::move(*prepared));
    ValidationOptions options;
    // The schema is not validated against its metaschema before compiling.
    options.validate_schema = false;
    auto built = build_validator(options, schema, draft, *registry);
    if (!built) {
      failure = built.error()->message();
      return;
    }
    validator.emplace(std::move(*built));
  }

  // Requires a built validator, which the callers assert. Runs the five operations on the
  // instance. Valid means validate returns null, errors is empty and evaluate reports valid. Any
  // disagreement yields none, which fails the caller's comparison with the expected verdict.
  std::optional<bool> verdict(const json::Value& instance) const {
    const bool valid = validator->is_valid(instance);
    auto ignore = [](const TraceEvent&) {};
    const bool traced = validator->trace(instance, ignore);
    if (traced != valid || (validator->validate(instance) == nullptr) != valid ||
        validator->errors(instance).empty() != valid ||
        validator->evaluate(instance).valid != valid) {
      return std::nullopt;
    }
    return valid;
  }
};

// The schema with the array under `key` in its root in the order `order` gives.
std::string in_order(const json::Value& schema, std::string_view key,
                     const std::vector<std::size_t>& order) {
  // Members keep their order; only the array under `key` is rebuilt, entry `order[k]` going to
  // place k, so order {1, 0} swaps two entries.
  std::vector<json::Member> members(schema.members().begin(), schema.members().end());
  for (json::Member& member : members) {
    if (member.name() != key) continue;
    std::vector<json::Value> entries;
    for (std::size_t at : order) entries.push_back(member.value.items()[at]);
    member.value = json::Value::array(std::move(entries));
  }
  return json::to_json(json::Value::object(std::move(members)));
}

// Every order of the entries under the root's `key`; the schema alone without one.
std::vector<std::string> every_order(std::string_view text, std::string_view key) {
  const json::Value schema = parse(text);
  const json::Value* entries = key.empty() ? nullptr : schema.find(key);
  // Without a key, or without that member, the original text is the only order, unreserialized.
  if (entries == nullptr) return {std::string(text)};
  std::vector<std::size_t> order(entries->items().size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<std::string> texts;
  // next_permutation from the sorted identity walks all n! orders before returning false, e.g. 3
  // allOf entries give 6 texts, the first being the listed order.
  do {
    texts.push_back(in_order(schema, key, order));
  } while (std::next_permutation(order.begin(), order.end()));
  return texts;
}

// One hand-worked case: the verdict the row expects for its instance, under every order of its
// root entries.
struct Row {
  std::string_view name;
  Draft draft;
  std::string_view schema;
  std::string_view entries;  // the root's keyword whose entries are put in every order
  std::string_view instance;
  bool valid;
};

// Short names for the two drafts the rows and the random test use.
constexpr Draft k2019 = Draft::Draft201909;
constexpr Draft k2020 = Draft::Draft202012;

// P, D and B: inside B the anchor "n" that P's "x" reads is B's.
constexpr std::string_view kThroughB = R"({
  "$defs": {
    "P": {"$id": "https://t.test/p", "type": "object",
          "properties": {"x": {"$dynamicRef": "d#n"}, "b": {"$dynamicRef": "b"}}},
    "D": {"$id": "https://t.test/d", "$dynamicAnchor": "n", "type": "integer"},
    "B": {"$id": "https://t.test/b", "$dynamicAnchor": "n", "type": "object",
          "properties": {"p": {"$dynamicRef": "p"}}}},
  "$dynamicRef": "https://t.test/p"})";
// R2 takes its "p" from the run of recursive anchors it is reached in: the root's when entered
// from the root, its own when entered from R1, which holds none.
constexpr std::string_view kRecursiveRun = R"({
  "$schema": "https://json-schema.org/draft/2019-09/schema", "$id": "https://t.test/root",
  "$recursiveAnchor": true,
  "$defs": {"R1": {"$id": "r1", "properties": {"e": {"$ref": "r2"}}},
            "R2": {"$id": "r2", "$recursiveAnchor": true,
                   "properties": {"p": {"$recursiveRef": "#"}}}},
  "oneOf": [{"$ref": "r2"}, {"$ref": "r1"}]})";
// Three anchors: "n" by N1 and N2, "m" by M and M2, "o" by O alone. S reads all three, with N2
// and M2 as the defaults; N1 and M hold an "s" that leads back to S, and S leads to N1.
constexpr std::string_view kThreeAnchors = R"({
  "$id": "https://t.test/root",
  "$defs": {
    "S": {"$id": "s", "type": "object", "properties": {
            "n": {"$dynamicRef": "n2#n"}, "m": {"$dynamicRef": "m2#m"}, "o": {"$dynamicRef": "o#o"},
            "via": {"$ref": "n1"}}},
    "N1": {"$id": "n1", "$dynamicAnchor": "n", "type": "object",
           "properties": {"s": {"$ref": "s"}}},
    "N2": {"$id": "n2", "$dynamicAnchor": "n", "type": "integer"},
    "M": {"$id": "m", "$dynamicAnchor": "m", "type": "object",
          "properties": {"s": {"$ref": "s"}}},
    "M2": {"$id": "m2", "$dynamicAnchor": "m", "type": "integer"},
    "O": {"$id": "o", "$dynamicAnchor": "o", "type": "integer"}},
  "allOf": [{"$ref": "s"}, {"$ref": "m"}]})";
// Sibling resources A and C each supply "n" to the list L they enter, and refer to each other:
// L's items are the outermost of L, A and C on the way.
constexpr std::string_view kSiblings = R"({
  "$id": "https://t.test/root",
  "$defs": {
    "L": {"$id": "l", "$dynamicAnchor": "n", "type": "array", "items": {"$dynamicRef": "#n"}},
    "A": {"$id": "a", "$dynamicAnchor": "n", "anyOf": [
            {"type": "integer"}, {"$ref": "l"},
            {"type": "object", "properties": {"c": {"$ref": "c"}}}]},
    "C": {"$id": "c", "$dynamicAnchor": "n", "anyOf": [
            {"type": "object", "properties": {"a": {"$ref": "a"}}}, {"$ref": "l"}]}},
  "properties": {"list": {"$ref": "l"}, "a": {"$ref": "a"}, "c": {"$ref": "c"}}})";
// A "$ref" chain to a "$dynamicRef" under "unevaluatedProperties": the strict resource T
// supplies "node" to the tree it refers to, so the tree's kids are strict below T only.
constexpr std::string_view kStrictChain = R"({
  "$id": "https://t.test/root",
  "$defs": {
    "Tree": {"$id": "tree", "$dynamicAnchor": "node", "type": "object",
             "properties": {"kids": {"type": "array", "items": {"$ref": "hop"}}}},
    "Hop": {"$id": "hop", "$ref": "hop2"},
    "Hop2": {"$id": "hop2", "$dynamicRef": "tree#node"},
    "T": {"$id": "t", "$dynamicAnchor": "node", "$ref": "tree",
          "unevaluatedProperties": false}},
  "allOf": [{"properties": {"free": {"$ref": "tree"}}}, {"properties": {"strict": {"$ref": "t"}}}]})";
// The same chain in 2019-09, through "$recursiveRef".
constexpr std::string_view kStrictChain2019 = R"({
  "$schema": "https://json-schema.org/draft/2019-09/schema", "$id": "https://t.test/root",
  "$defs": {
    "Tree": {"$id": "tree", "$recursiveAnchor": true, "type": "object",
             "properties": {"kids": {"type": "array", "items": {"$recursiveRef": "#"}}}},
    "T": {"$id": "t", "$recursiveAnchor": true, "$ref": "tree",
          "unevaluatedProperties": false}},
  "allOf": [{"properties": {"free": {"$ref": "tree"}}}, {"properties": {"strict": {"$ref": "t"}}}]})";

// 2019-09 knows no "$dynamicRef": its entry evaluates nothing.
constexpr std::string_view kUnknownInTheDraft = R"({
  "$schema": "https://json-schema.org/draft/2019-09/schema", "$id": "https://t.test/root",
  "$defs": {"R1": {"$id": "r1", "properties": {"a": true}}},
  "allOf": [{"$dynamicRef": "r1"}], "unevaluatedProperties": false})";

// Rows naming an entries keyword run once per order of that array; the others run once on their
// text as written.
const Row kRows[] = {
    {"through B, x read by B's n", k2020, kThroughB, "", R"({"x": 1, "b": {"p": {"x": 1}}})",
     false},
    {"through B, an object for B's n", k2020, kThroughB, "", R"({"b": {"p": {"x": {}}}})", true},
    {"through B, D's n at the top", k2020, kThroughB, "", R"({"x": {}})", false},
    {"through B, twice", k2020, kThroughB, "", R"({"b": {"p": {"b": {"p": {"x": {}}}}}})", true},
    {"recursive run, R1 holds none", k2019, kRecursiveRun, "oneOf", R"({"e": {"p": 1}})", false},
    {"recursive run, p an object", k2019, kRecursiveRun, "oneOf", R"({"e": {"p": {}}})", false},
    {"recursive run, R2 alone", k2019, kRecursiveRun, "oneOf", R"({"p": 1})", true},
    {"three anchors, the defaults", k2020, kThreeAnchors, "allOf", R"({"n": 2, "m": 3, "o": 4})",
     true},
    {"three anchors, n from N1 below via", k2020, kThreeAnchors, "allOf",
     R"({"via": {"s": {"n": 2}}})", false},
    {"three anchors, an object for N1's n", k2020, kThreeAnchors, "allOf",
     R"({"via": {"s": {"n": {}}}})", true},
    {"three anchors, m from M", k2020, kThreeAnchors, "allOf", R"({"s": {"m": 3}})", false},
    {"three anchors, M's m and N1's n below M", k2020, kThreeAnchors, "allOf",
     R"({"m": 3, "s": {"m": {}, "via": {"s": {"n": {}, "m": {}}}}})", true},
    {"three anchors, M2's m at the top", k2020, kThreeAnchors, "allOf", R"({"m": {}})", false},
    {"siblings, lists of lists", k2020, kSiblings, "", R"({"list": [[], [[]]]})", true},
    {"siblings, L's own n", k2020, kSiblings, "", R"({"list": [1]})", false},
    {"siblings, A's n below A", k2020, kSiblings, "", R"({"a": [1, [2]]})", true},
    {"siblings, C's n below C and A", k2020, kSiblings, "", R"({"c": [{"a": [1]}]})", false},
    {"siblings, A directly below C", k2020, kSiblings, "", R"({"c": [{"a": 1}]})", true},
    {"siblings, A's n below A and C", k2020, kSiblings, "", R"({"a": [{"c": [1]}]})", true},
    {"siblings, C's n twice below C", k2020, kSiblings, "", R"({"c": [{"a": [{"c": 1}]}]})", true},
    {"strict chain, free", k2020, kStrictChain, "allOf", R"({"free": {"kids": [{"x": 1}]}})", true},
    {"strict chain, strict kids", k2020, kStrictChain, "allOf",
     R"({"strict": {"kids": [{"x": 1}]}})", false},
    {"strict chain, both", k2020, kStrictChain, "allOf",
     R"({"free": {"kids": [{"kids": [{"x": 1}]}]}, "strict": {"kids": [{"kids": []}]}})", true},
    {"2019-09, a dynamic reference evaluates nothing", k2019, kUnknownInTheDraft, "", R"({"a": 1})",
     false},
    {"strict chain 2019, free", k2019, kStrictChain2019, "allOf",
     R"({"free": {"kids": [{"x": 1}]}})", true},
    {"strict chain 2019, strict kids", k2019, kStrictChain2019, "allOf",
     R"({"strict": {"kids": [{"x": 1}]}})", false},
};

TEST(DynamicScope, VerdictsFollowTheScopeInEveryEntryOrder) {
  for (const Row& row : kRows) {
    for (const std::string& schema : every_order(row.schema, row.entries)) {
      SCOPED_TRACE(fmt::format("{}: {} with {}", row.name, schema, row.instance));
      // Each order is compiled afresh, so the compiled verdict cannot depend on the order entries
      // were met in.
      const Built built(schema, row.draft);
      ASSERT_TRUE(built.validator) << built.failure;
      // Fails both on a wrong verdict and on any disagreement between the five operations, which
      // verdict reports as none.
      EXPECT_EQ(built.verdict(parse(row.instance)), row.valid);
      // The slow reading agrees with each row's verdict, worked out by hand.
      EXPECT_EQ(ScopeWalk(built.schema, row.draft).valid(parse(row.instance)), row.valid);
    }
  }
}

// Small random schemas: a root with a few entries and 3 to 5 resources in "$defs" that declare
// dynamic or recursive anchors and refer to each other through every kind of reference, in
// place and below properties; each verdict is the slow reading's, with the root's entries in
// either order.
class RandomSchemas {
 public:
  // A fixed seed gives the same schema and instance sequence on each run with the same standard
  // library.
  RandomSchemas(unsigned seed, Draft draft) : random_(seed), draft_(draft) {}

  std::vector<std::string> schema() {
    // 3 to 5 resources, each kept in anchors_ with its anchor or "". This must be filled before
    // any reference() call, which reads it.
    const std::size_t count = 3 + pick(3);
    anchors_.assign(count, "");
    for (std::size_t i = 0; i < count; ++i) {
      // Each resource gets an anchor with chance 3 in 5. In 2020-12 the name is drawn from "nnmo",
      // so "n" comes twice as often and is more often shared; 2019-09 marks only that a recursive
      // anchor is present.
      if (pick(5) < 3) anchors_[i] = draft_ == k2020 ? std::string(1, "nnmo"[pick(4)]) : "yes";
    }
    std::string defs;
    for (std::size_t i = 0; i < count; ++i) {
      std::string members = fmt::format(R"("$id": "https://t.test/r{}")", i);
      if (!anchors_[i].empty()) {
        members += draft_ == k2020 ? fmt::format(R"(, "$dynamicAnchor": "{}")", anchors_[i])
                                   : R"(, "$recursiveAnchor": true)";
      }
      if (pick(2) == 0) members += R"(, "type": "object")";
      if (pick(3) == 0) members += R"(, "const": 1)";
      std::string properties;
      for (std::string_view name : {"a", "b"}) {
        if (pick(3) == 0) continue;
        properties += fmt::format(R"({}"{}": {})", properties.empty() ? "" : ", ", name, value());
      }
      if (!properties.empty()) members += fmt::format(R"(, "properties": {{{}}})", properties);
      if (pick(4) == 0) members += fmt::format(R"(, "allOf": [{}])", reference());
      if (pick(4) == 0) members += fmt::format(R"(, "anyOf": [{}, {}])", reference(), value());
      if (pick(4) == 0) members += R"(, "unevaluatedProperties": false)";
      defs += fmt::format(R"({}"R{}": {{{}}})", defs.empty() ? "" : ", ", i, members);
    }
    std::vector<std::string> entries;
    // Two or three root entries; at the root, references use absolute URIs.
    for (std::size_t i = 0, n = 2 + pick(2); i < n; ++i) entries.push_back(reference(true));
    const std::string_view keyword = std::array{"oneOf", "anyOf", "allOf"}[pick(3)];
    // Half the roots declare an anchor too, so the root can capture a dynamic reference as the
    // outermost resource.
    const std::string root_anchor = pick(2) == 0 ? ""
                                    : draft_ == k2020
                                        ? fmt::format(R"("$dynamicAnchor": "{}", )", "nmo"[pick(3)])
                                        : R"("$recursiveAnchor": true, )";
    // 2019-09 schemas name their dialect; 2020-12 ones carry none.
    const std::string_view dialect =
        draft_ == k2020 ? "" : R"("$schema": "https://json-schema.org/draft/2019-09/schema", )";
    const std::string_view rest = pick(3) == 0 ? R"(, "unevaluatedProperties": false)" : "";
    const auto render = [&](const std::vector<std::string>& listed) {
      std::string joined;
      for (const std::string& entry : listed) joined += (joined.empty() ? "" : ", ") + entry;
      return fmt::format(R"({{{}"$id": "https://t.test/root", {}"$defs": {{{}}}, "{}": [{}]{}}})",
                         dialect, root_anchor, defs, keyword, joined, rest);
    };
    // Returns two texts that differ only in the entry order: listed and reversed. With two entries
    // these are both orders; with three, two of the six.
    return {render(entries), render(std::vector<std::string>(entries.rbegin(), entries.rend()))};
  }

  std::string instance(int depth = 0) {
    // Below depth 2 only the three leaves are drawn, so nesting ends by depth 4. Otherwise case 3
    // wraps one instance in an array and cases 4 and 5 make an object. Its "c" appears in no
    // generated "properties", so only "unevaluatedProperties" judges it.
    switch (depth > 2 ? pick(3) : pick(6)) {
      case 0:
        return "1";
      case 1:
        return "2";
      case 2:
        return "{}";
      case 3:
        return fmt::format("[{}]", instance(depth + 1));
      default: {
        std::string members;
        for (std::string_view name : {"a", "b", "c"}) {
          if (pick(2) == 0) continue;
          members +=
              fmt::format(R"({}"{}": {})", members.empty() ? "" : ", ", name, instance(depth + 1));
        }
        return "{" + members + "}";
      }
    }
  }

 private:
  std::size_t pick(std::size_t n) {
    // Uniform in [0, n - 1]; n must be at least 1.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  // A reference to a random resource: plain, dynamic to an anchor a resource declares (so
  // the scope decides its target), or dynamic without one.
  std::string reference(bool at_root = false) {
    // Kind 0 is a plain "$ref". Kinds 1 and 2 are dynamic to an anchor, so they step cyclically to
    // the next resource declaring one; if none does, they fall through to a plain "$ref". Kind 3
    // is an anchorless dynamic reference.
    std::size_t to = pick(anchors_.size());
    const std::size_t kind = pick(4);
    if (kind == 1 || kind == 2) {
      for (std::size_t tries = 0; anchors_[to].empty() && tries < anchors_.size(); ++tries) {
        to = (to + 1) % anchors_.size();
      }
    }
    const std::string uri = fmt::format("https://t.test/r{}", to);
    const std::string target(at_root ? std::string_view(uri) : std::string_view(uri).substr(15));
    if ((kind == 1 || kind == 2) && draft_ == k2020 && !anchors_[to].empty()) {
      return fmt::format(R"({{"$dynamicRef": "{}#{}"}})", target, anchors_[to]);
    }
    // In 2019-09, kind 3 becomes "$recursiveRef" below the root. At the root it stays
    // "$dynamicRef", which that draft ignores.
    if (kind == 3 && draft_ == k2019 && !at_root) return R"({"$recursiveRef": "#"})";
    if (kind == 3) return fmt::format(R"({{"$dynamicRef": "{}"}})", target);
    return fmt::format(R"({{"$ref": "{}"}})", target);
  }

  std::string value() {
    // One in five is an integer type, one in five an array of references, and the rest a bare
    // reference.
    switch (pick(5)) {
      case 0:
        return R"({"type": "integer"})";
      case 1:
        return R"({"type": "array", "items": )" + reference() + "}";
      default:
        return reference();
    }
  }

  std::mt19937 random_;
  Draft draft_;
  // The anchor of each resource in the schema being built, "" for none; reference() reads it.
  std::vector<std::string> anchors_;
};

TEST(DynamicScope, RandomSchemasFollowTheScopeInEitherEntryOrder) {
  std::size_t checked = 0;
  for (const Draft draft : {k2020, k2019}) {
    // One fixed seed per draft keeps failures repeatable.
    RandomSchemas schemas(draft == k2020 ? 72 : 7219, draft);
    for (int round = 0; round < 400; ++round) {
      const std::vector<std::string> orders = schemas.schema();
      std::vector<std::string> instances;
      // The same six instances are judged under both entry orders of the round's schema.
      for (int i = 0; i < 6; ++i) instances.push_back(schemas.instance());
      for (const std::string& schema : orders) {
        const Built built(schema, draft);
        ASSERT_TRUE(built.validator) << schema << ": " << built.failure;
        // The slow walk reads the schema the compiler was given, in this order.
        ScopeWalk walk(built.schema, draft);
        for (const std::string& text : instances) {
          const json::Value instance = parse(text);
          const std::optional<bool> expected = walk.valid(instance);
          // Instances the slow walk cannot judge, because a cycle consumes no instance, are
          // skipped, not counted.
          if (!expected) continue;
          ++checked;
          EXPECT_EQ(built.verdict(instance), expected) << schema << " with " << text;
        }
      }
    }
  }
  // Cycles that consume nothing are left out; most cases have a verdict.
  EXPECT_GT(checked, 4000u);
}

}  // namespace
}  // namespace palomint::jsonschema
