/*
 * Unit checks of the model types. CoverageModel normalises its base path when constructed.
 * PathEntry holds at most nine operations in declaration order, with a fixed array of method
 * codes. PathRegistry keeps keys in insertion order with lookup by key. register_path joins the
 * base path and a template into the key it both stores and routes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/model/model.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;

TEST(CoverageModel, BasePathLosesTrailingSlashes) {
  struct Case {
    std::optional<std::string_view> given;
    std::optional<std::string_view> stored;
  };
  // Only trailing slashes go, all of them: "/" and "///" become "". An inner "//" survives, and an
  // absent base path stays absent.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"/", ""},
      {"///", ""},
      {"/api", "/api"},
      {"/api/", "/api"},
      {"/api//", "/api"},
      {"/a/b/", "/a/b"},
      {"/a//b", "/a//b"},
  };
  for (const Case& c : cases) {
    CoverageModel model(0, c.given, "spec.json");
    EXPECT_EQ(model.base_path, c.stored) << c.given.value_or("(none)");
    EXPECT_EQ(model.location, "spec.json");
  }
}

std::vector<HttpMethod> methods_of(const PathEntry& entry) {
  std::vector<HttpMethod> methods;
  for (auto [method, operation] : entry.operations()) methods.push_back(method);
  return methods;
}

TEST(PathEntry, KeepsDeclarationOrderAndFindsTheFirstOfAMethod) {
  PathEntry entry;
  EXPECT_TRUE(methods_of(entry).empty());
  EXPECT_EQ(entry.method_slot(HttpMethod::GET), nullptr);

  entry.push_operation(HttpMethod::PUT)->operation_id = "put";
  entry.push_operation(HttpMethod::DELETE)->operation_id = "delete";
  entry.push_operation(HttpMethod::GET)->operation_id = "first get";
  entry.push_operation(HttpMethod::GET)->operation_id = "second get";

  EXPECT_EQ(methods_of(entry),
            (std::vector{HttpMethod::PUT, HttpMethod::DELETE, HttpMethod::GET, HttpMethod::GET}));
  EXPECT_EQ(entry.method_slot(HttpMethod::GET)->operation_id, "first get");
  EXPECT_EQ(entry.method_slot(HttpMethod::DELETE)->operation_id, "delete");
  EXPECT_EQ(entry.method_slot(HttpMethod::POST), nullptr);
  // The array holds sixteen codes: one per pushed operation in declaration order, then zeros for
  // the unused entries. The two GET pushes share one code.
  const std::uint8_t codes[16] = {2, 8, 1, 1};
  EXPECT_TRUE(std::equal(entry.method_codes().begin(), entry.method_codes().end(), codes));
}

TEST(PathEntry, ATenthOperationFindsNoSlot) {
  PathEntry entry;
  // Nine pushes fill the entry. The tenth returns null instead of growing it, and the refused
  // method cannot be found afterwards.
  for (int i = 0; i < 9; ++i) ASSERT_NE(entry.push_operation(HttpMethod::GET), nullptr);
  EXPECT_TRUE(entry.full());
  EXPECT_EQ(entry.push_operation(HttpMethod::POST), nullptr);
  EXPECT_EQ(entry.size(), 9u);
  EXPECT_EQ(entry.method_slot(HttpMethod::POST), nullptr);
}

TEST(PathRegistry, KeepsRegistrationOrderAndFirstEntries) {
  PathRegistry registry;
  // entry_or_insert on a known key returns the stored entry, so "/b" keeps its GET and the
  // registry still holds two keys.
  registry.reserve(3);
  registry.entry_or_insert("/b").push_operation(HttpMethod::GET);
  registry.entry_or_insert("/a");
  PathEntry& again = registry.entry_or_insert("/b");
  EXPECT_EQ(again.size(), 1u);
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.key_at(0), "/b");
  EXPECT_EQ(registry.key_at(1), "/a");
  EXPECT_EQ(registry.index_of("/a"), 1u);
  EXPECT_EQ(registry.index_of("/c"), std::nullopt);
  EXPECT_EQ(registry.find("/c"), nullptr);
  // find points into the registry's own storage, at the same object that entry_at returns.
  EXPECT_EQ(registry.find("/b"), &registry.entry_at(0));
}

TEST(RegisterPath, KeysCarryTheBasePath) {
  struct Case {
    std::optional<std::string_view> base_path;
    std::string_view template_text;
    std::string_view key;
  };
  // The base path loses its trailing slash and the template is appended as is: "/api" plus
  // "x-internal" gives "/apix-internal", with no slash inserted.
  const Case cases[] = {
      {std::nullopt, "/users/{id}", "/users/{id}"},
      {"/", "/users/{id}", "/users/{id}"},
      {"/api/", "/users/{id}", "/api/users/{id}"},
      {"/api", "x-internal", "/apix-internal"},
  };
  for (const Case& c : cases) {
    CoverageModel model(1, c.base_path, std::nullopt);
    register_path(model, c.template_text).push_operation(HttpMethod::GET);
    ASSERT_EQ(model.paths.size(), 1u);
    EXPECT_EQ(model.paths.key_at(0), c.key);
    Captures captures;
    // The full key is used as the request path, so a "{id}" template must match its own literal
    // text and return that key.
    const std::string* routed = model.routing.router.find(c.key, captures);
    ASSERT_NE(routed, nullptr) << c.key;
    EXPECT_EQ(*routed, c.key);
  }
}

}  // namespace
}  // namespace palomint::openapi
