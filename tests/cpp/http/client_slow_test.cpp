// Real-time checks of the default ten-second time-outs; each test takes about ten seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http/client.h"
#include "support/loopback_server.h"

namespace palomint::http {
namespace {

using namespace std::chrono_literals;
using palomint::testing::LoopbackServer;
using palomint::testing::Response;

// Fetches `target` with the default options and expects `what` after about ten seconds.
void expect_default_timeout(const LoopbackServer& server, const std::string& target,
                            const std::string& what) {
  const auto start = std::chrono::steady_clock::now();
  auto result = http_get(server.url(target));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, what + " for url (" + server.url(target) + ")");
  EXPECT_GE(elapsed, 10s);
  EXPECT_LT(elapsed, 12s);
}

TEST(HttpGetSlow, HeadAfterElevenSecondsFails) {
  LoopbackServer server;
  server.serve("/late-head", Response{.body = {"{}"}, .head_delay = 11s});
  expect_default_timeout(server, "/late-head", "error sending request");
}

TEST(HttpGetSlow, BodyOverFifteenSecondsFails) {
  LoopbackServer server;
  server.serve("/slow-body",
               Response{.body = std::vector<std::string>(15, " "), .chunk_delay = 1s});
  expect_default_timeout(server, "/slow-body", "request or response body error");
}

}  // namespace
}  // namespace palomint::http
