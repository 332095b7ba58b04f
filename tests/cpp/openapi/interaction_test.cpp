/*
 * Checks that Interaction::create splits an absolute URL, keeps the method, an empty body and the
 * headers with no response yet, and rejects a relative URL.
 */
#include "openapi/recording/interaction.h"

#include <gtest/gtest.h>

namespace palomint::openapi {
namespace {

TEST(Interaction, CreateKeepsTheRequestPart) {
  http::HeaderMap headers;
  headers.insert("Accept", "*/*");
  auto interaction = Interaction::create(http::HttpMethod::POST, "http://testserver/pets?x=1",
                                         std::string(), std::move(headers));
  ASSERT_TRUE(interaction);
  // path() leaves out the query "?x=1".
  EXPECT_EQ(interaction->url.path(), "/pets");
  EXPECT_EQ(interaction->method, http::HttpMethod::POST);
  ASSERT_TRUE(interaction->body);  // an empty body is not an absent one
  EXPECT_TRUE(interaction->body->empty());
  EXPECT_EQ(*interaction->headers.get_ignore_case("accept"), "*/*");
  EXPECT_FALSE(interaction->response);

  // With no base given, a relative URL cannot be resolved, so create returns an error.
  auto relative = Interaction::create(http::HttpMethod::GET, "/users/1", std::nullopt, {});
  ASSERT_FALSE(relative);
  EXPECT_EQ(http::url_error_text(relative.error()), "relative URL without a base");
}

}  // namespace
}  // namespace palomint::openapi
