// Parsing the URL of one recorded exchange: it runs once per request on a test suite's hot
// path, so the common short URL must cost little more than copying its text.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <string_view>

#include "counted_allocations.h"
#include "http/url.h"

namespace palomint::bench {
namespace {

using http::Url;

// state.range(0) picks the URL.
constexpr std::string_view kUrls[] = {
    "http://localhost/users?limit=5",
    "http://testserver/v1/orders/3f2c9a1e-77b0-4c1d/items/42",
    "https://api.example.com:8443/search?q=red%20shoes&page=2#results",
    "http://localhost/a/./b/../c/%2e%2E/d e?x=<y>",
};

void BM_ParseUrl(benchmark::State& state) {
  const std::string_view input = kUrls[state.range(0)];
  state.SetLabel(std::string(input));
  run_counting_allocations(state, [&] { return Url::parse(input); });
}
BENCHMARK(BM_ParseUrl)->DenseRange(0, std::size(kUrls) - 1);

}  // namespace
}  // namespace palomint::bench

BENCHMARK_MAIN();
