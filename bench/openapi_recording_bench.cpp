// Recording exchanges (no keyword tracing) and computing the coverage statistics on a
// generated description of about a thousand operations.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "openapi/recording/recording.h"
#include "openapi/report/statistics.h"
#include "spec_generator.h"

namespace palomint::bench {
namespace {

using http::HttpMethod;
using openapi::CoverageModel;
using openapi::Interaction;

constexpr int kResources = 200;

// The generated description: state.range(0) components, of which the operations share a
// few, each pulling in a short chain of neighbours.
std::unique_ptr<CoverageModel> build_model(benchmark::State& state, int components) {
  // Both benchmarks build from the same 200 resources, and only the component count varies.
  const std::string text = generate_spec_json(kResources, components);
  state.counters["json_bytes"] = static_cast<double>(text.size());
  const json::Value document = *json::read_json(text);
  return std::make_unique<CoverageModel>(
      openapi::build_coverage_model(document, std::nullopt, std::nullopt));
}

// The exchanges a test suite makes: lists with paging, reads, writes with bodies, deletes.
std::vector<Interaction> make_exchanges() {
  std::vector<Interaction> exchanges;
  for (int i = 0; i < 512; ++i) {
    // 7919 and 200 share no factor, so each run of 200 consecutive i visits every resource once;
    // i=1 gives 119 and i=2 gives 38, and 512 exchanges hit each resource two or three times.
    int r = (i * 7919) % kResources;
    HttpMethod method = HttpMethod::GET;
    std::string url;
    std::optional<std::string> body;
    http::HeaderMap headers;
    std::uint16_t status = 200;
    // i % 4 cycles through lists, reads, creates and deletes, so each makes up a quarter of the
    // 512.
    switch (i % 4) {
      case 0:
        // Since i is a multiple of 4 here, limit = i % 50 runs through the even values 0 to 48.
        url = fmt::format("https://api.example.com/v1/resource{}?limit={}&offset=40", r, i % 50);
        headers.insert("X-Request-Id", "3f2c9a1e-77b0-4c1d-9b1e-1f0c2a3b4c5d");
        break;
      case 1:
        url = fmt::format("https://api.example.com/v1/resource{}/item-{:08}", r, i);
        // Reads fall on i % 8 being 1 or 5, so half of them answer 404.
        status = i % 8 == 1 ? 404 : 200;
        break;
      case 2:
        method = HttpMethod::POST;
        url = fmt::format("https://api.example.com/v1/resource{}", r);
        body = R"({"id":"x","name":"n"})";
        headers.insert("Content-Type", "application/json");
        status = 201;
        break;
      default:
        method = HttpMethod::DELETE;
        url = fmt::format("https://api.example.com/v1/resource{}/item-{:08}", r, i);
        status = 204;
        break;
    }
    Interaction interaction =
        *Interaction::create(method, url, std::move(body), std::move(headers));
    openapi::RecordedResponse response;
    response.status = status;
    response.elapsed = 0.002f;
    response.headers.insert("Content-Type", "application/json");
    interaction.response = std::move(response);
    // Timestamps rise by one second per exchange in their order.
    interaction.timestamp = 1.7e9 + i;
    exchanges.push_back(std::move(interaction));
  }
  return exchanges;
}

// state.range(0) is the number of components.
void BM_RecordPlainInteraction(benchmark::State& state) {
  std::unique_ptr<CoverageModel> model = build_model(state, static_cast<int>(state.range(0)));
  const std::vector<Interaction> exchanges = make_exchanges();
  // The index wraps at 512, so long runs replay the same exchanges in turn.
  std::size_t i = 0;
  for (auto _ : state) {
    openapi::record_plain_interaction(*model, exchanges[i]);
    i = (i + 1) % exchanges.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordPlainInteraction)->Arg(2800);

void BM_CoverageStatistics(benchmark::State& state) {
  std::unique_ptr<CoverageModel> model = build_model(state, static_cast<int>(state.range(0)));
  // All 512 exchanges are recorded once before timing, so the statistics run over a populated
  // model that does not change between passes.
  for (const Interaction& exchange : make_exchanges()) {
    openapi::record_plain_interaction(*model, exchange);
  }
  std::size_t operations = 0;
  for (const auto& path : model->paths) operations += path.entry.size();
  // Keyword entries are summed over parameters, declared response contents and the default
  // response's contents, giving the size the statistics must walk.
  std::size_t entries = 0;
  for (const auto& path : model->paths) {
    for (const auto& [method, op] : path.entry.operations()) {
      for (const auto& p : op.parameters) entries += p.keywords.size();
      for (const auto& r : op.responses.declared) {
        for (const auto& c : r.contents) entries += c.keywords.size();
      }
      for (const auto& c : op.responses.default_response.contents) {
        entries += c.keywords.size();
      }
    }
  }
  state.counters["operations"] = static_cast<double>(operations);
  state.counters["keyword_entries"] = static_cast<double>(entries);
  for (auto _ : state) {
    // Every pass computes the statistics from scratch on the same model.
    benchmark::DoNotOptimize(openapi::CoverageStatistics::compute(*model));
  }
}
BENCHMARK(BM_CoverageStatistics)->Arg(2800)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palomint::bench

BENCHMARK_MAIN();
