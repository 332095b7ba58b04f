/*
 * Fetches specification text from a loopback HTTP server and parses it. A body byte that is not
 * valid UTF-8 comes back as the replacement character. The YAML parser is chosen from the URL, and
 * a 4xx status becomes a Fetch error whose text names the status and the URL.
 */
#include <gtest/gtest.h>

#include "json/value.h"
#include "openapi/build/spec_text.h"
#include "support/loopback_server.h"

namespace palomint::openapi {
namespace {

using palomint::testing::LoopbackServer;
using palomint::testing::Response;

TEST(FetchSpecText, BodiesAreDecodedWithReplacementAndParsed) {
  LoopbackServer server;
  server.serve("/spec.yaml", Response{.body = {"openapi: 3.0.0\ntitle: caf\xE9\n"}});
  server.serve("/gone", Response{.status_line = "HTTP/1.1 404 Not Found", .body = {"{}"}});

  auto text = fetch_spec_text(server.url("/spec.yaml"));
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, "openapi: 3.0.0\ntitle: caf\xEF\xBF\xBD\n");
  // prefers_yaml looks at the URL, here one ending in .yaml, to pick YAML over JSON.
  auto doc = parse_spec_text(*text, prefers_yaml(server.url("/spec.yaml")));
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  EXPECT_EQ(json::to_json(*doc), "{\"openapi\":\"3.0.0\",\"title\":\"caf\xEF\xBF\xBD\"}");

  auto gone = fetch_spec_text(server.url("/gone"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, SpecLoadError::Kind::Fetch);
  // The error text quotes the full URL fetched, so it is built from server.url.
  EXPECT_EQ(gone.error().text(),
            "HTTP status client error (404 Not Found) for url (" + server.url("/gone") + ")");
}

}  // namespace
}  // namespace palomint::openapi
