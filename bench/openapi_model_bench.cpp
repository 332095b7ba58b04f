// Building the coverage model of a large generated description: about a thousand operations
// in ten megabytes of JSON whose schemas share components from hundreds of places.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstddef>
#include <string>

#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "spec_generator.h"

namespace palomint::bench {
namespace {

// ru_maxrss is the peak resident size in kilobytes on Linux, so dividing by 1024 gives megabytes.
// For example, 524288 gives 512.
double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

const std::string& spec_text() {
  // The function-local static generates the description once and shares it between both
  // benchmarks.
  static const std::string text = generate_spec_json();
  return text;
}

void BM_ReadSpec(benchmark::State& state) {
  const std::string& text = spec_text();
  for (auto _ : state) {
    auto document = json::read_json(text);
    benchmark::DoNotOptimize(document);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_ReadSpec)->Unit(benchmark::kMillisecond);

void BM_BuildModel(benchmark::State& state) {
  // The document is read once before timing, so each pass times only the model build.
  const json::Value document = *json::read_json(spec_text());
  std::size_t operations = 0;
  std::size_t problems = 0;
  for (auto _ : state) {
    openapi::CoverageModel model =
        openapi::build_coverage_model(document, std::nullopt, "generated.json");
    // Counting operations and problems is kept out of the timed part of each pass.
    state.PauseTiming();
    operations = 0;
    for (const openapi::RegisteredPath& path : model.paths) operations += path.entry.size();
    problems = model.build_problems.size();
    state.ResumeTiming();
  }
  state.counters["operations"] = static_cast<double>(operations);
  state.counters["problems"] = static_cast<double>(problems);
  state.counters["peak_rss_MB"] = peak_rss_mb();
}
// The run is fixed at three iterations, each building the full model.
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace palomint::bench

BENCHMARK_MAIN();
