// A load called off (Ctrl-C) must end inside the long steps of a build, not only between path
// items, and leave the build's shared memos fit for what comes after.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/cancel.h"
#include "json/value.h"
#include "openapi/build/model_build.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/schema_compile.h"
#include "openapi/schema/xml_hints.h"
#include "referencing/retrieve.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using referencing::Draft;
using testing::parse;

// Enough members that each walk below takes more than one look at the flag.
std::string wide_schema(int properties) {
  std::string out = R"({"type":"object","xml":{"name":"Root"},"properties":{)";
  for (int i = 0; i < properties; ++i) {
    if (i > 0) out += ',';
    out += "\"p" + std::to_string(i) + "\":{\"$ref\":\"#/components/schemas/Leaf\"}";
  }
  return out + "}}";
}

const json::Value& document() {
  static const json::Value kDocument = parse(
      R"({"components":{"schemas":{"Leaf":{"type":"string","maxLength":3,"xml":{"attribute":true}}}}})");
  return kDocument;
}

std::shared_ptr<const referencing::Retrieve> no_fetching() {
  return std::make_shared<referencing::NonFetchingRetriever>();
}

// Runs `step` under a flag that is already set when it starts, as a Ctrl-C that came while
// the step before was under way; true when the step ran to its end.
bool completes(bool called_off, const std::function<bool()>& step) {
  std::atomic<bool> flag{called_off};
  const http::CancelScope scope(flag);
  return step();
}

struct Step {
  std::string_view name;
  std::function<bool()> run;  // true when it ran to its end
};

TEST(CalledOff, EachLongStepEndsAtItsFirstLook) {
  const json::Value schema = parse(wide_schema(3000));
  const Step steps[] = {
      {"hydration",
       [&] {
         auto hydrated = hydrate_refs(schema, document());
         if (!hydrated) {
           EXPECT_EQ(hydrated.error().kind, HydrateError::Kind::CalledOff);
         }
         return hydrated.has_value();
       }},
      {"hydration through the build's memo",
       [&] {
         HydrationMemo memo;
         auto hydrated = hydrate_refs(schema, document(), &memo);
         if (!hydrated) {
           EXPECT_EQ(hydrated.error().kind, HydrateError::Kind::CalledOff);
         }
         return hydrated.has_value();
       }},
      {"keyword map",
       [&] {
         const json::Value hydrated = *hydrate_refs(schema, document());
         KeywordMap map;
         VisitedTargets visited;
         return !build_keyword_map(hydrated, hydrated, 4, visited, "", map).has_value();
       }},
      {"validator compile",
       [&] {
         json::Value hydrated = *hydrate_refs(schema, document());
         return compile_tracked_schema(hydrated, Draft::Draft4, no_fetching()).has_value();
       }},
      {"XML hints",
       [&] {
         const json::Value hydrated = *hydrate_refs(schema, document());
         return collect_xml_hints(hydrated).find("p2999") != nullptr;
       }},
  };
  for (const Step& step : steps) {
    EXPECT_TRUE(completes(false, step.run)) << step.name;
    EXPECT_FALSE(completes(true, step.run)) << step.name;
  }
}

// The promotions need the locations in order; a sort of many of them looks at the flag
// between runs of it, and the merged runs must give the order one sort gives.
TEST(CalledOff, LocationsSortedInRunsPromoteAsOneSort) {
  constexpr int kProperties = 20000;
  // The one property that can fail sorts first, so it lies in the first run and
  // "/properties", entered last, in the last: they meet only when the runs are merged.
  std::string text = R"({"properties":{"a0-b":{"not":{}})";
  for (int i = 0; i < kProperties; ++i) text += fmt::format(",\"a{}\":{{\"minLength\":0}}", i);
  text += R"(,"z":{"items":{"minLength":0}}}})";
  const json::Value schema = parse(text);
  auto promoted = [&](bool called_off) {
    KeywordMap map;
    VisitedTargets visited;
    EXPECT_FALSE(build_keyword_map(schema, schema, 4, visited, "", map).has_value());
    completes(called_off, [&] {
      promote_positive_entries(map);
      return true;
    });
    std::string out;
    for (std::string key : {"", "/properties", "/properties/a0-b", "/properties/a0",
                            "/properties/a12345", "/properties/z", "/properties/z/items"}) {
      const KeywordEntry* entry = map.get(key);
      out += entry == nullptr ? '?' : "=+-"[entry->requirement];
    }
    return out;
  };
  EXPECT_EQ(promoted(false), "==-++++");
  // Called off, nothing is raised.
  EXPECT_EQ(promoted(true), "==-====");
}

// Calling a build off leaves the build's memos and caches as they would be without it: what
// is asked of them afterwards gives what a fresh build gives.
TEST(CalledOff, MemosServeLaterWorkAsFreshOnes) {
  const json::Value schema = parse(wide_schema(3000));
  HydrationMemo memo;
  EXPECT_FALSE(
      completes(true, [&] { return hydrate_refs(schema, document(), &memo).has_value(); }));
  auto shared = hydrate_refs(schema, document(), &memo);
  auto fresh = hydrate_refs(schema, document());
  ASSERT_TRUE(shared && fresh);
  EXPECT_EQ(json::to_json(*shared), json::to_json(*fresh));

  TrackedSchemaCompiler compiler(no_fetching());
  json::Value hydrated = *fresh;
  EXPECT_FALSE(
      completes(true, [&] { return compiler.compile(hydrated, Draft::Draft4, 0).has_value(); }));
  auto built = compiler.compile(hydrated, Draft::Draft4, 0);
  ASSERT_TRUE(built);
  for (std::string_view instance : {R"({"p7":"abc"})", R"({"p7":"abcd"})", R"({"p2999":1})"}) {
    json::Value value = parse(instance);
    json::Value alone_schema = *fresh;
    auto alone = compile_tracked_schema(alone_schema, Draft::Draft4, no_fetching());
    ASSERT_TRUE(alone);
    EXPECT_EQ(built->validator.is_valid(value), alone->validator.is_valid(value)) << instance;
  }
}

}  // namespace
}  // namespace palomint::openapi
