// Builds that share one CompileCaches: each succeeds or fails as it would alone, and each
// validator holds whatever it reaches, whichever builds failed and whichever validators (and
// caches) went first.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "referencing/registry.h"
#include "support/json_text.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;
using testing::parse;

std::string_view defs_keyword(Draft draft) {
  return draft <= Draft::Draft7 ? "definitions" : "$defs";
}

// Definitions every root of one test shares, as the schemas of one description share their
// components: A, B and C refer to each other (through an unevaluated keyword from 2019-09 on),
// d0 ... d600 is a chain too long to compile from its start, and r0 ... r39 a ring whose
// member r5 also leads down a tail of 236 links.
json::Value shared_definitions(Draft draft) {
  const std::string at = fmt::format("#/{}/", defs_keyword(draft));
  const bool unevaluated = draft >= Draft::Draft201909;
  std::string text = "{";
  text +=
      fmt::format(R"("A": {{"type": "object", "additionalProperties": {{"$ref": "{}C"}}}},)", at);
  text += fmt::format(R"("B": {{"type": "object", "properties": {{"a": {{"$ref": "{}A"}}}}{}}},)",
                      at, unevaluated ? R"(, "unevaluatedProperties": false)" : "");
  text += fmt::format(R"("C": {{"type": "object", "properties": {{"a": {{"$ref": "{}B"}}}}{}}},)",
                      at, unevaluated ? R"(, "unevaluatedProperties": false)" : "");
  for (int i = 0; i < 600; ++i) text += fmt::format(R"("d{}": {{"$ref": "{}d{}"}},)", i, at, i + 1);
  text += R"("d600": {"type": "string"},)";
  for (int i = 0; i < 40; ++i) {
    const std::string next = fmt::format(R"({{"$ref": "{}r{}"}})", at, (i + 1) % 40);
    text +=
        i == 5
            ? fmt::format(
                  R"("r5": {{"type": "object", "properties": {{"n": {}, "t": {{"$ref": "{}t0"}}}}}},)",
                  next, at)
            : fmt::format(R"("r{}": {{"type": "object", "properties": {{"n": {}}}}},)", i, next);
  }
  for (int i = 0; i < 235; ++i) {
    text +=
        fmt::format(R"("t{}": {{"type": "object", "properties": {{"n": {{"$ref": "{}t{}"}}}}}},)",
                    i, at, i + 1);
  }
  text += R"("t235": {"type": "integer"},)";
  // Fourteen crossing cycles: L_j holds M_j and L_{j+1}; M_j nests 40 objects around a
  // reference back to L_{j-1}.
  for (int j = 0; j < 14; ++j) {
    std::string inner =
        j == 0 ? R"({"type": "integer"})" : fmt::format(R"({{"$ref": "{}L{}"}})", at, j - 1);
    for (int level = 0; level < 40; ++level)
      inner = fmt::format(R"({{"properties": {{"p": {}}}}})", inner);
    text += fmt::format(R"("M{}": {},)", j, inner);
    text += fmt::format(R"("L{}": {{"allOf": [{{"$ref": "{}M{}"}}{}]}}{})", j, at, j,
                        j + 1 < 14 ? fmt::format(R"(, {{"$ref": "{}L{}"}})", at, j + 1) : "",
                        j + 1 < 14 ? "," : "}");
  }
  return parse(text);
}

// A root schema around the shared definitions.
json::Value root_of(std::string_view text, Draft draft, const json::Value& definitions) {
  const json::Value own = parse(text);
  std::vector<json::Member> members(own.members().begin(), own.members().end());
  members.push_back(json::Member{json::Value::string(defs_keyword(draft)), definitions});
  return json::Value::object(std::move(members));
}

// Roots entering the definitions at different places and depths; the text "#/D/" stands for
// the definitions' place.
const std::vector<std::string> kRoots = {
    R"({"$ref": "#/D/C"})",
    R"({"$ref": "#/D/B"})",
    R"({"type": "object", "properties": {"p": {"$ref": "#/D/A"}}})",
    R"({"allOf": [{"$ref": "#/D/C"}], "properties": {"z": {"$ref": "#/D/d0"}}})",
    R"({"$ref": "#/D/d0"})",
    R"({"$ref": "#/D/d300"})",
    R"({"properties": {"p": {"properties": {"q": {"$ref": "#/D/d100"}}}}})",
    R"({"$ref": "#/D/r5"})",
    R"({"$ref": "#/D/r6"})",
    R"({"properties": {"p": {"$ref": "#/D/r5"}}})",
    R"({"properties": {"p": {"$ref": "#/D/B"}}, "pattern": "("})",
    R"({"$ref": "#/D/L0"})",
    R"({"$ref": "#/D/M13"})",
};

const std::vector<std::string_view> kInstances = {
    R"({"a": {"x": {"a": {"x": {}}}}})",  R"({"a": {"x": 5}})", R"({"a": {"x": {"a": 1}}})",
    R"({"p": {"x": {"a": {}}}})",         R"("text")",          R"({"n": {"n": {"t": 3}}})",
    R"({"p": {"n": {"t": {"n": "x"}}}})",
};

struct Fixture {
  explicit Fixture(Draft draft) : Fixture(draft, shared_definitions(draft), kRoots) {}
  Fixture(Draft draft, json::Value shared, const std::vector<std::string>& root_texts)
      : draft(draft), definitions(std::move(shared)) {
    // Registries refer to their roots where they stand.
    roots.reserve(root_texts.size());
    for (const std::string& text : root_texts) {
      std::string resolved = text;
      for (std::size_t at = 0; (at = resolved.find("#/D/", at)) != std::string::npos;) {
        resolved.replace(at, 4, fmt::format("#/{}/", defs_keyword(draft)));
      }
      roots.push_back(root_of(resolved, draft, definitions));
      auto builder =
          referencing::register_schema_resource({}, "json-schema:///", roots.back(), draft);
      EXPECT_TRUE(builder.has_value());
      auto prepared = std::move(*builder).prepare();
      EXPECT_TRUE(prepared.has_value());
      registries.push_back(std::move(*prepared));
    }
  }

  std::expected<Validator, BoxedValidationError> build(std::size_t root,
                                                       CompileCaches& caches) const {
    return build_validator(options, roots[root], draft, registries[root], caches);
  }
  std::expected<Validator, BoxedValidationError> alone(std::size_t root) const {
    return build_validator(options, roots[root], draft, registries[root]);
  }

  Draft draft;
  ValidationOptions options;
  json::Value definitions;
  std::vector<json::Value> roots;
  std::vector<referencing::Registry> registries;
};

std::string outcome_of(const std::expected<Validator, BoxedValidationError>& built) {
  if (built) return "built";
  return fmt::format("{} at {}", built.error()->message(), built.error()->schema_location.as_str());
}

const std::vector<Draft> kDrafts = {Draft::Draft4, Draft::Draft7, Draft::Draft201909,
                                    Draft::Draft202012};

// A validator that shares targets with one built before it still holds them once that one
// and the caches are gone: the cycle entered at C leaves B and A referring back to C.
TEST(SharedCompileCaches, ValidatorsOutliveTheOnesTheyShareWith) {
  for (Draft draft : kDrafts) {
    SCOPED_TRACE(fmt::format("draft {}", static_cast<int>(draft)));
    Fixture fixture(draft);
    // With a failed build between them too.
    for (const std::vector<std::size_t>& builds :
         std::vector<std::vector<std::size_t>>{{0, 1}, {3, 1}, {0, 3, 2}}) {
      auto caches = std::make_unique<CompileCaches>();
      std::vector<std::optional<Validator>> built;
      for (std::size_t root : builds) {
        auto result = fixture.build(root, *caches);
        ASSERT_EQ(outcome_of(result), outcome_of(fixture.alone(root))) << root;
        built.emplace_back(result ? std::optional<Validator>(std::move(*result)) : std::nullopt);
      }
      Validator last = std::move(*built.back());
      built.clear();
      caches.reset();
      const Validator fresh = std::move(*fixture.alone(builds.back()));
      for (std::string_view text : kInstances) {
        const json::Value instance = parse(text);
        EXPECT_EQ(last.is_valid(instance), fresh.is_valid(instance)) << text;
        EXPECT_EQ(last.errors(instance).size(), fresh.errors(instance).size()) << text;
      }
    }
  }
}

// Entered at the last of crossing cycles, a schema is too deep alone, though every node it
// reaches is short once a build entering at the first compiled them.
TEST(SharedCompileCaches, CrossingCyclesFailAsAlone) {
  for (Draft draft : kDrafts) {
    SCOPED_TRACE(fmt::format("draft {}", static_cast<int>(draft)));
    Fixture fixture(draft);
    const std::size_t first = kRoots.size() - 2;
    const std::size_t last = kRoots.size() - 1;
    ASSERT_EQ(outcome_of(fixture.alone(first)), "built");
    ASSERT_NE(outcome_of(fixture.alone(last)), "built");
    CompileCaches caches;
    ASSERT_EQ(outcome_of(fixture.build(first, caches)), "built");
    EXPECT_EQ(outcome_of(fixture.build(last, caches)), outcome_of(fixture.alone(last)));
  }
}

// Random sequences of builds over one set of caches, some failing, with validators and the
// caches dropped at random moments: every build ends as it would alone, and every validator
// still alive answers as a fresh one.
TEST(SharedCompileCaches, RandomSequencesOfBuildsAndDrops) {
  for (Draft draft : kDrafts) {
    Fixture fixture(draft);
    std::vector<std::string> alone;
    std::vector<std::optional<Validator>> fresh;
    for (std::size_t root = 0; root < kRoots.size(); ++root) {
      auto built = fixture.alone(root);
      alone.push_back(outcome_of(built));
      fresh.emplace_back(built ? std::optional<Validator>(std::move(*built)) : std::nullopt);
    }
    for (unsigned seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(fmt::format("draft {} seed {}", static_cast<int>(draft), seed));
      std::mt19937 random(seed);
      auto caches = std::make_unique<CompileCaches>();
      std::vector<std::pair<std::size_t, Validator>> live;
      for (int step = 0; step < 40; ++step) {
        const unsigned action = random() % 10;
        if (action < 6) {
          const std::size_t root = random() % kRoots.size();
          auto built = fixture.build(root, *caches);
          ASSERT_EQ(outcome_of(built), alone[root]) << "root " << root << " step " << step;
          if (built) live.emplace_back(root, std::move(*built));
        } else if (action < 9 && !live.empty()) {
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(random() % live.size()));
        } else {
          caches = std::make_unique<CompileCaches>();
        }
        for (const auto& [root, validator] : live) {
          const json::Value instance = parse(kInstances[random() % kInstances.size()]);
          ASSERT_EQ(validator.is_valid(instance), fresh[root]->is_valid(instance))
              << "root " << root << " step " << step;
        }
      }
    }
  }
}

// Definitions whose references form cycles, many of which consume no instance (through "not",
// the applicators, "if", "$ref" and "unevaluatedProperties"), others going down a member or
// an item.
std::string cyclic_definitions(std::mt19937& random, Draft draft, std::size_t count) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto to = [&] { return fmt::format(R"({{"$ref": "#/D/c{}"}})", pick(count)); };
  std::vector<std::string> shapes = {
      R"({"$ref": "#/D/c@0"})",
      R"({"not": @1})",
      R"({"allOf": [@1, @2]})",
      R"({"anyOf": [@1, {"type": "integer"}]})",
      R"({"oneOf": [@1, @2]})",
      R"({"type": "object", "properties": {"p": @1}})",
      R"({"items": @1})",
      R"({"patternProperties": {"^a": @1}, "minProperties": 1})",
      R"({"allOf": [{"$ref": "#/D/c@0"}], "minimum": 2})",
      R"({"anyOf": [@1, @2], "pattern": "^a"})",
      R"({"type": "string"})",
  };
  if (draft >= Draft::Draft7) shapes.push_back(R"({"if": @1, "then": @2, "else": {"not": @1}})");
  if (draft >= Draft::Draft201909) {
    shapes.push_back(
        R"({"allOf": [{"$ref": "#/D/c@0", "patternProperties": {"^a": {}}}], "unevaluatedProperties": {"type": "object"}})");
    shapes.push_back(R"({"allOf": [@1], "properties": {"b": true}, "unevaluatedProperties": @2})");
  }
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    std::string shape = shapes[pick(shapes.size())];
    const std::string fill[] = {std::to_string(pick(count)), to(), to()};
    for (std::size_t at = 0; (at = shape.find('@', at)) != std::string::npos;) {
      const std::string& with = fill[static_cast<std::size_t>(shape[at + 1] - '0')];
      shape.replace(at, 2, with);
      at += with.size();
    }
    text += fmt::format(R"("c{}": {})", i, shape);
    text += i + 1 < count ? "," : "}";
  }
  return text;
}

std::vector<std::string> traced_events(const Validator& validator, const json::Value& instance,
                                       bool& valid) {
  std::vector<std::string> events;
  auto record = [&](const TraceEvent& event) {
    events.push_back(fmt::format("{} {} {}", event.instance_location.to_location(),
                                 event.keyword_location, static_cast<int>(event.outcome)));
  };
  valid = validator.trace(instance, TraceCallback(record));
  return events;
}

// Everything one instance gets from a validator: its verdict, which the five operations must
// agree on, the errors and the trace events.
std::string answers(const Validator& validator, const json::Value& instance) {
  bool traced = false;
  const std::vector<std::string> events = traced_events(validator, instance, traced);
  const bool valid = validator.is_valid(instance);
  const BoxedValidationError first = validator.validate(instance);
  const std::vector<BoxedValidationError> all = validator.errors(instance);
  const bool evaluated = validator.evaluate(instance).valid;
  EXPECT_EQ(first == nullptr, valid);
  EXPECT_EQ(all.empty(), valid);
  EXPECT_EQ(evaluated, valid);
  EXPECT_EQ(traced, valid);
  std::string text = fmt::format("valid {}", valid);
  for (const BoxedValidationError& error : all) {
    text += fmt::format("\nerror {} at {}", error->message(), error->schema_location.as_str());
  }
  for (const std::string& event : events) text += "\nevent " + event;
  return text;
}

// Cycles that consume no instance are cut where the walk first comes back to a target with
// the same instance, whichever build compiled their nodes and wherever it entered them: every
// build over shared caches answers as alone, in every order, and the five operations agree.
TEST(SharedCompileCaches, CyclesThatConsumeNothingAnswerAsAlone) {
  const std::vector<std::string_view> instances = {"1",
                                                   "5",
                                                   R"("a")",
                                                   R"("b")",
                                                   "null",
                                                   "{}",
                                                   R"({"a": 1})",
                                                   R"({"p": 1})",
                                                   R"({"p": {"p": 2}})",
                                                   R"([1, {"a": true}])",
                                                   R"({"a": "x", "b": {}})"};
  for (Draft draft : kDrafts) {
    for (unsigned seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE(fmt::format("draft {} seed {}", static_cast<int>(draft), seed));
      std::mt19937 random(seed);
      const std::size_t count = 3 + random() % 4;
      std::string definitions = cyclic_definitions(random, draft, count);
      for (std::size_t at = 0; (at = definitions.find("#/D/", at)) != std::string::npos;) {
        definitions.replace(at, 4, fmt::format("#/{}/", defs_keyword(draft)));
      }
      std::vector<std::string> roots;
      for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t target = random() % count;
        roots.push_back(i % 2 == 0
                            ? fmt::format(R"({{"$ref": "#/D/c{}"}})", target)
                            : fmt::format(R"({{"allOf": [{{"$ref": "#/D/c{}"}}]}})", target));
      }
      const Fixture fixture(draft, parse(definitions), roots);
      std::vector<std::string> alone;
      for (std::size_t root = 0; root < roots.size(); ++root) {
        auto built = fixture.alone(root);
        std::string text = outcome_of(built);
        if (built) {
          for (std::string_view instance : instances)
            text += "\n" + answers(*built, parse(instance));
        }
        alone.push_back(std::move(text));
      }
      std::vector<std::size_t> order = {0, 1, 2, 3};
      do {
        CompileCaches caches;
        std::vector<std::optional<Validator>> built;
        for (std::size_t root : order) {
          auto result = fixture.build(root, caches);
          std::string text = outcome_of(result);
          if (result) {
            for (std::string_view instance : instances) {
              text += "\n" + answers(*result, parse(instance));
            }
          }
          ASSERT_EQ(text, alone[root]) << "root " << root << " in order " << order[0] << order[1]
                                       << order[2] << order[3] << "\n"
                                       << definitions;
        }
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
}

// Roots that each hold a resource under one identifier, with the same or other contents, and
// roots without an identifier that declare anchors of their own: each build answers as alone
// in every order, and the identifiers a root holds with other contents than a root built
// before it are named, with none named when it is built first.
struct HeldIdCase {
  std::string name;
  Draft draft;
  // Each root with what it holds under https://s.test/s, by a tag that tells contents apart.
  std::vector<std::pair<std::string, std::string>> roots;
  std::vector<std::pair<std::string_view, std::vector<bool>>> verdicts;  // per root
};

std::vector<HeldIdCase> held_id_cases() {
  const std::string s5 = R"("S": {"$id": "https://s.test/s", "$dynamicAnchor": "n", "const": 5})";
  const std::string s6 = R"("S": {"$id": "https://s.test/s", "$dynamicAnchor": "n", "const": 6})";
  const std::string dynamic =
      R"("type": "object", "properties": {"x": {"$dynamicRef": "https://s.test/s#n"}})";
  const std::string plain = R"("properties": {"x": {"$ref": "https://s.test/s"}})";
  const std::string recursive_s =
      R"("S": {"$id": "https://s.test/s", "$recursiveAnchor": true, "type": "object", "properties": {"x": {"$recursiveRef": "#"}}, "additionalProperties": false})";
  const std::string recursive_use =
      R"("type": "object", "properties": {"y": {"type": "integer"}, "s": {"$ref": "https://s.test/s"}})";
  return {
      // The root's own anchor is the outermost in its dynamic scope; the other root has none.
      {"same resource, one root declaring the anchor",
       Draft::Draft202012,
       {{fmt::format(R"({{"$dynamicAnchor": "n", "$defs": {{{}}}, {}}})", s5, dynamic), "5"},
        {fmt::format(R"({{"$defs": {{{}}}, {}}})", s5, dynamic), "5"}},
       {{R"({"x": 5})", {false, true}}, {R"({"x": {}})", {true, false}}, {"{}", {true, true}}}},
      {"other contents under one identifier",
       Draft::Draft202012,
       {{fmt::format(R"({{"$defs": {{{}}}, {}}})", s5, plain), "5"},
        {fmt::format(R"({{"$defs": {{{}}}, {}}})", s6, plain), "6"}},
       {{R"({"x": 5})", {true, false}}, {R"({"x": 6})", {false, true}}}},
      {"other contents and a root anchor",
       Draft::Draft202012,
       {{fmt::format(R"({{"$defs": {{{}}}, {}}})", s5, dynamic), "5"},
        {fmt::format(R"({{"$dynamicAnchor": "n", "$defs": {{{}}}, {}}})", s6, dynamic), "6"},
        {fmt::format(R"({{"$defs": {{{}}}, {}}})", s6, dynamic), "6"}},
       {{R"({"x": 5})", {true, false, false}},
        {R"({"x": 6})", {false, false, true}},
        {R"({"x": {}})", {false, true, false}}}},
      {"recursive anchors, one root recursive",
       Draft::Draft201909,
       {{fmt::format(R"({{"$recursiveAnchor": true, "$defs": {{{}}}, {}}})", recursive_s,
                     recursive_use),
         "r"},
        {fmt::format(R"({{"$defs": {{{}}}, {}}})", recursive_s, recursive_use), "r"}},
       {{R"({"s": {"x": {"y": 1}}})", {true, false}},
        {R"({"s": {"x": {"x": {}}}})", {true, true}}}},
      {"draft 7, other contents under one identifier",
       Draft::Draft7,
       {{R"({"definitions": {"S": {"$id": "https://s.test/s", "const": 5}}, "properties": {"x": {"$ref": "https://s.test/s"}}})",
         "5"},
        {R"({"definitions": {"S": {"$id": "https://s.test/s", "const": 6}}, "properties": {"x": {"$ref": "https://s.test/s"}}})",
         "6"},
        {R"({"definitions": {"S": {"$id": "https://s.test/s", "const": 5}}, "properties": {"x": {"$ref": "https://s.test/s"}}})",
         "5"}},
       {{R"({"x": 5})", {true, false, true}}, {R"({"x": 6})", {false, true, false}}}},
      {"draft 4, other contents under one identifier",
       Draft::Draft4,
       {{R"({"definitions": {"S": {"id": "https://s.test/s", "enum": [5]}}, "properties": {"x": {"$ref": "https://s.test/s"}}})",
         "5"},
        {R"({"definitions": {"S": {"id": "https://s.test/s", "enum": [6]}}, "properties": {"x": {"$ref": "https://s.test/s"}}})",
         "6"}},
       {{R"({"x": 5})", {true, false}}, {R"({"x": 6})", {false, true}}}},
  };
}

TEST(SharedCompileCaches, RootsHoldingOneIdentifierAnswerAsAlone) {
  for (const HeldIdCase& c : held_id_cases()) {
    SCOPED_TRACE(c.name);
    const ValidationOptions options;
    std::vector<json::Value> roots;
    std::vector<referencing::Registry> registries;
    roots.reserve(c.roots.size());
    for (const auto& [text, held] : c.roots) {
      roots.push_back(parse(text));
      auto builder =
          referencing::register_schema_resource({}, "json-schema:///", roots.back(), c.draft);
      ASSERT_TRUE(builder.has_value());
      auto prepared = std::move(*builder).prepare();
      ASSERT_TRUE(prepared.has_value());
      registries.push_back(std::move(*prepared));
    }
    for (std::size_t root = 0; root < roots.size(); ++root) {
      auto built = build_validator(options, roots[root], c.draft, registries[root]);
      ASSERT_TRUE(built.has_value()) << outcome_of(built);
      for (const auto& [instance, valid] : c.verdicts) {
        EXPECT_EQ(built->is_valid(parse(instance)), valid[root]) << "alone " << root << instance;
      }
    }
    std::vector<std::size_t> order(roots.size());
    std::iota(order.begin(), order.end(), 0);
    do {
      CompileCaches caches;
      std::vector<Validator> kept;
      std::optional<std::string> first_held;
      for (std::size_t root : order) {
        std::vector<std::string> clashes;
        auto built =
            build_validator(options, roots[root], c.draft, registries[root], caches, &clashes);
        ASSERT_TRUE(built.has_value()) << outcome_of(built);
        const std::string& held = c.roots[root].second;
        if (!first_held) first_held = held;
        EXPECT_EQ(clashes, held == *first_held ? std::vector<std::string>{}
                                               : std::vector<std::string>{"https://s.test/s"})
            << "root " << root;
        kept.push_back(std::move(*built));
      }
      // Checked once all are built, so that a later build cannot change an earlier one.
      for (std::size_t at = 0; at < order.size(); ++at) {
        for (const auto& [instance, valid] : c.verdicts) {
          EXPECT_EQ(kept[at].is_valid(parse(instance)), valid[order[at]])
              << "root " << order[at] << " built " << at << " in its order: " << instance;
        }
      }
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

}  // namespace
}  // namespace palomint::jsonschema
