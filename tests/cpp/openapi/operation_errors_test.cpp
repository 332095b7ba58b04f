/*
 * Checks that a recorded error reaches an operation's error set only when the call's method and
 * path template name an operation of the model, and that buffering also keeps every call, in
 * order, for drain_errors. make_state builds a model with one GET operation, errors_of reads that
 * operation's errors sorted, and each case runs with buffering off and on.
 */
#include "openapi/recording/operation_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"

namespace palomint::openapi {
namespace {

using http::HttpMethod;

// The /api server url becomes the base path, so the model keys the operation as /api/users/{id}.
// buffering decides whether record_error_impl also queues each call.
CoverageState make_state(bool buffering) {
  constexpr std::string_view kDocument = R"({"openapi":"3.0.3","servers":[{"url":"/api"}],
    "paths":{"/users/{id}":{"get":{"responses":{}}}}})";
  return CoverageState::create(
      build_coverage_model(*json::read_json(kDocument), std::nullopt, std::nullopt), buffering,
      std::nullopt, std::nullopt, std::nullopt);
}

std::vector<std::string> errors_of(const CoverageState& state) {
  // Dereferences without checks, relying on make_state's document always holding this path with a
  // GET slot.
  const Operation& op = *state.model.paths.find("/api/users/{id}")->method_slot(HttpMethod::GET);
  std::vector<std::string> errors(op.errors.begin(), op.errors.end());
  // Sorting makes the comparison independent of storage order: the second case records b before a
  // and expects a, b.
  std::sort(errors.begin(), errors.end());
  return errors;
}

struct Call {
  HttpMethod method;
  std::string_view path;
  std::string_view message;
};

TEST(RecordErrorImpl, NamesTheOperationByTemplateAndMethod) {
  struct Case {
    std::vector<Call> calls;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{{HttpMethod::GET, "/users/{id}", "boom"}, {HttpMethod::GET, "/users/{id}", "boom"}},
       {"boom"}},
      {{{HttpMethod::GET, "/users/{id}", "b"}, {HttpMethod::GET, "/users/{id}", "a"}}, {"a", "b"}},
      // The base path is added, never stripped; concrete paths name nothing.
      {{{HttpMethod::GET, "/api/users/{id}", "x"}, {HttpMethod::GET, "/users/5", "y"}}, {}},
      {{{HttpMethod::POST, "/users/{id}", "x"}}, {}},
  };
  for (const Case& c : cases) {
    for (bool buffering : {false, true}) {
      CoverageState state = make_state(buffering);
      for (const Call& call : c.calls) {
        record_error_impl(state, call.method, call.path, std::string(call.message));
      }
      // Equal messages collapse to one entry. Paths already carrying /api, concrete paths and
      // methods with no operation add nothing.
      EXPECT_EQ(errors_of(state), c.expected) << c.calls.front().path;

      std::vector<BufferedError> drained = drain_errors(state);
      // Buffering queues even calls that matched no operation, so the drained count equals the
      // call count.
      ASSERT_EQ(drained.size(), buffering ? c.calls.size() : 0u);
      for (std::size_t i = 0; i < drained.size(); ++i) {
        EXPECT_EQ(drained[i].path, c.calls[i].path);
        EXPECT_EQ(drained[i].message, c.calls[i].message);
        EXPECT_EQ(drained[i].method, c.calls[i].method);
      }
      EXPECT_TRUE(state.error_buffer.empty());
    }
  }
}

}  // namespace
}  // namespace palomint::openapi
