// Routing one recorded request path to its path key, for descriptions of growing size: the
// cost must stay flat as the number of templates grows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "openapi/routing/router.h"

namespace palomint::bench {
namespace {

using openapi::LookupPath;
using openapi::RoutingTables;

// Five templates per resource, the shapes a REST description is made of.
RoutingTables make_tables(int resources) {
  // Each resource adds five templates, so resources=2 gives ten, such as
  // "/v1/resource1/{id}/items/{itemId}"; the doubled braces are fmt escapes for a literal brace.
  RoutingTables tables;
  for (int r = 0; r < resources; ++r) {
    openapi::register_route(tables, fmt::format("/v1/resource{}", r));
    openapi::register_route(tables, fmt::format("/v1/resource{}/search", r));
    openapi::register_route(tables, fmt::format("/v1/resource{}/{{id}}", r));
    openapi::register_route(tables, fmt::format("/v1/resource{}/{{id}}/items", r));
    openapi::register_route(tables, fmt::format("/v1/resource{}/{{id}}/items/{{itemId}}", r));
  }
  return tables;
}

std::vector<std::string> make_requests(int resources) {
  std::vector<std::string> paths;
  for (int i = 0; i < 512; ++i) {
    // Multiplying by 7919 scatters the requests over the resources instead of walking them in
    // order: with 20 resources, i=1 gives 7919 % 20 = 19.
    int r = (i * 7919) % resources;
    switch (i % 5) {
      case 0:
        paths.push_back(fmt::format("/v1/resource{}", r));
        break;
      case 1:
        paths.push_back(fmt::format("/v1/resource{}/search", r));
        break;
      case 2:
        // Here the id segment is a token with letters and dashes followed by a trailing slash, not
        // a plain number.
        paths.push_back(fmt::format("/v1/resource{}/3f2c9a1e-77b0-4c1d/", r));
        break;
      case 3:
        // The number stands in the id place, so i=3 gives "/v1/resourceR/3/items".
        paths.push_back(fmt::format("/v1/resource{}/{}/items", r, i));
        break;
      default:
        // i=4 gives "/v1/resourceR/4/items/12".
        paths.push_back(fmt::format("/v1/resource{}/{}/items/{}", r, i, i * 3));
        break;
    }
  }
  return paths;
}

// state.range(0) is the number of templates.
void BM_ResolveRoute(benchmark::State& state) {
  // The argument counts templates, and each resource has five, so Arg(10) gives 2 resources.
  const int resources = static_cast<int>(state.range(0)) / 5;
  const RoutingTables tables = make_tables(resources);
  const std::vector<std::string> paths = make_requests(resources);
  std::size_t i = 0;
  for (auto _ : state) {
    // make_requests always returns exactly 512 paths, so masking with 511 cycles through them
    // without a modulo: i=512 reads index 0 again.
    const std::string& path = paths[i++ & 511];
    // The lookup is built inside the loop, so its cost is part of each measured route.
    LookupPath lookup(tables, path, std::nullopt);
    auto match = openapi::resolve_route(tables, lookup.text());
    benchmark::DoNotOptimize(match);
  }
  // Each iteration routes one path, so the report shows routes per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveRoute)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_RegisterTemplates(benchmark::State& state) {
  for (auto _ : state) {
    // The tables are built and destroyed in each iteration: Arg(1000) gives 200 resources and 1000
    // templates.
    RoutingTables tables = make_tables(static_cast<int>(state.range(0)) / 5);
    benchmark::DoNotOptimize(tables);
  }
}
BENCHMARK(BM_RegisterTemplates)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palomint::bench

BENCHMARK_MAIN();
