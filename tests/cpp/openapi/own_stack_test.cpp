// Work run on a stack of our own, on the calling thread: a load there hands the thread back
// at its looks at the off switch and must end as it does on the caller's stack. The
// sanitizer run checks these switches too, which it sees only when they are announced.
#include "json/own_stack.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "http/cancel.h"
#include "openapi/build/model_build.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::array<std::size_t, 2> kSizes = {64 * kMiB, 16 * kMiB};

// A request body naming d0 of components d0 ... d{links}, each a $ref to the next.
std::string chain(int links) {
  std::string schemas;
  for (int i = 0; i < links; ++i) {
    schemas += "\"d" + std::to_string(i) + R"(":{"$ref":"#/components/schemas/d)" +
               std::to_string(i + 1) + "\"},";
  }
  schemas += "\"d" + std::to_string(links) + R"(":{"type":"integer","minimum":1})";
  return R"({"openapi":"3.0.3","paths":{"/a":{"post":{"requestBody":{"content":{)"
         R"("application/json":{"schema":{"$ref":"#/components/schemas/d0"}}}},)"
         R"("responses":{"200":{"description":"ok"}}}}},"components":{"schemas":{)" +
         schemas + "}}}";
}

// What a build made, in a form two builds can be compared by.
std::vector<std::string> summary(const CoverageModel& model) {
  std::vector<std::string> out;
  for (const RegisteredPath& path : model.paths) {
    for (auto [method, operation] : path.entry.operations()) {
      out.push_back(path.key + " " + std::string(http::method_name(method)) + " parameters " +
                    std::to_string(operation.parameters.size()) + " untraced " +
                    std::to_string(operation.untraced_schemas.size()));
    }
  }
  return out;
}

thread_local json::StackRun* pausing = nullptr;

void pause_here() {
  pausing->pause();
}

TEST(OwnStack, LoadsHandingTheThreadBackAtEachLookEndAsOnTheCallersStack) {
  struct Case {
    std::string_view name;
    std::string document;
  };
  const Case cases[] = {
      {"one operation", R"({"openapi":"3.0.3","paths":{"/a":{"get":{"responses":{}}}}})"},
      {"509 $ref links", chain(509)},
  };
  const json::OwnStack stack(kSizes);
  ASSERT_FALSE(stack.empty());
  for (const Case& c : cases) {
    const json::Value document = parse(c.document);
    const CoverageModel direct = build_coverage_model(document, std::nullopt, std::nullopt);
    std::optional<CoverageModel> built;
    const std::atomic<bool> flag{false};
    const std::function<void()> work = [&] {
      const http::CancelScope scope(flag, &pause_here);
      built = build_coverage_model(document, std::nullopt, std::nullopt);
    };
    json::StackRun run(stack.bytes(), work);
    pausing = &run;
    int pauses = 0;
    while (!run.resume()) ++pauses;
    pausing = nullptr;
    ASSERT_TRUE(built.has_value()) << c.name;
    EXPECT_EQ(summary(*built), summary(direct)) << c.name;
    EXPECT_FALSE(summary(direct).empty()) << c.name;
    EXPECT_GT(pauses, 0) << c.name;
  }
}

TEST(OwnStack, WorkEndsOnItsCallersStack) {
  struct Case {
    std::string_view name;
    std::function<void()> work;
    bool throws;
  };
  const json::OwnStack stack(kSizes);
  ASSERT_FALSE(stack.empty());
  const auto low = reinterpret_cast<std::uintptr_t>(stack.bytes().data());
  std::size_t room_inside = 0;
  const Case cases[] = {
      {"returns", [&] { room_inside = json::stack_room(); }, false},
      {"throws",
       [&] {
         room_inside = json::stack_room();
         throw std::runtime_error("thrown on its own stack");
       },
       true},
  };
  for (const Case& c : cases) {
    room_inside = 0;
    bool thrown = false;
    try {
      json::StackRun::run(stack.bytes(), c.work);
    } catch (const std::runtime_error& error) {
      thrown = true;
      EXPECT_STREQ(error.what(), "thrown on its own stack") << c.name;
    }
    EXPECT_EQ(thrown, c.throws) << c.name;
    // The room inside is measured on the stack it ran on, and the caller's again after.
    EXPECT_GT(room_inside, stack.bytes().size() - 64 * 1024) << c.name;
    EXPECT_LE(room_inside, stack.bytes().size()) << c.name;
    const char here = 0;
    const auto caller = reinterpret_cast<std::uintptr_t>(&here);
    EXPECT_TRUE(caller < low || caller > low + stack.bytes().size()) << c.name;
    EXPECT_GT(json::stack_room(), 0U) << c.name;
  }
}

}  // namespace
}  // namespace palomint::openapi
