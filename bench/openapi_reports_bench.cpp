// Rendering the JSON, Markdown, terminal and HTML reports of a generated description of about a
// thousand operations, after some exchanges were recorded against it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "openapi/recording/recording.h"
#include "openapi/report/html_page.h"
#include "openapi/report/report_json.h"
#include "openapi/report/report_markdown.h"
#include "openapi/report/report_text.h"
#include "spec_generator.h"

namespace palomint::bench {
namespace {

using http::HttpMethod;
using openapi::CoverageModel;

constexpr int kResources = 200;

// Built once: the description is large and the renderers only read the model.
const CoverageModel& shared_model() {
  // The lambda runs once at first call, and every renderer reads the same model afterwards.
  static const std::unique_ptr<CoverageModel> model = [] {
    const json::Value document = *json::read_json(generate_spec_json(kResources, 2800));
    auto built = std::make_unique<CoverageModel>(
        openapi::build_coverage_model(document, std::nullopt, std::nullopt));
    // Lists and reads of every other resource, so rows differ in coverage.
    for (int r = 0; r < kResources; r += 2) {
      for (const std::string& url :
           {fmt::format("https://api.example.com/v1/resource{}?limit=10", r),
            fmt::format("https://api.example.com/v1/resource{}/item-{:08}", r, r)}) {
        http::HeaderMap headers;
        headers.insert("X-Request-Id", "3f2c9a1e-77b0-4c1d-9b1e-1f0c2a3b4c5d");
        openapi::Interaction interaction =
            *openapi::Interaction::create(HttpMethod::GET, url, std::nullopt, std::move(headers));
        openapi::RecordedResponse response;
        // Resources 0, 10 up to 190 answer 404, so 20 resources and 40 exchanges record a
        // not-found status.
        response.status = r % 10 == 0 ? 404 : 200;
        response.elapsed = 0.003f;
        interaction.response = std::move(response);
        interaction.timestamp = 1.7e9 + r;
        openapi::record_plain_interaction(*built, interaction);
      }
    }
    return built;
  }();
  return *model;
}

// Operation counts are summed over the entry of every path and shown beside each report's time.
void count_operations(benchmark::State& state, const CoverageModel& model) {
  std::size_t operations = 0;
  for (const auto& path : model.paths) operations += path.entry.size();
  state.counters["operations"] = static_cast<double>(operations);
}

// The report model alone, without writing it.
void BM_ReportModel(benchmark::State& state) {
  const CoverageModel& model = shared_model();
  count_operations(state, model);
  std::size_t listed = 0;
  std::size_t longest = 0;
  for (auto _ : state) {
    // Each pass builds the report stamped with the current time.
    openapi::CoverageReport report =
        openapi::build_coverage_report(model, openapi::report_time_now());
    // listed is reset each pass and so ends with the last pass's total, while longest keeps the
    // maximum over all passes.
    listed = 0;
    for (const auto& op : report.operations) {
      for (const auto& p : op.parameters) {
        listed += p.keywords.size();
        longest = std::max(longest, p.keywords.size());
      }
    }
    benchmark::DoNotOptimize(report);
  }
  state.counters["listed_keywords"] = static_cast<double>(listed);
  state.counters["longest_list"] = static_cast<double>(longest);
}
BENCHMARK(BM_ReportModel)->Unit(benchmark::kMillisecond);

void BM_JsonReport(benchmark::State& state) {
  const CoverageModel& model = shared_model();
  count_operations(state, model);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = openapi::render_json_report(model, openapi::report_time_now());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonReport)->Unit(benchmark::kMillisecond);

void BM_MarkdownReport(benchmark::State& state) {
  const CoverageModel& model = shared_model();
  count_operations(state, model);
  openapi::MarkdownReportOptions options;
  // Unlike the other renderers, this one takes only the paths and the options.
  options.report_url = "https://ci.example.com/coverage";
  for (auto _ : state) {
    benchmark::DoNotOptimize(openapi::render_markdown_report(model.paths, options));
  }
}
BENCHMARK(BM_MarkdownReport)->Unit(benchmark::kMillisecond);

// state.range(0) is 1 with the uncovered-parameters list.
void BM_TextReport(benchmark::State& state) {
  const CoverageModel& model = shared_model();
  count_operations(state, model);
  // Arg 0 renders without the missing-parameter list and Arg 1 with it, both at a width of 100.
  const openapi::TextReportOptions options{.width = 100, .show_missing = state.range(0) == 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(openapi::render_text_report(model, options));
  }
}
BENCHMARK(BM_TextReport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The HTML page; "ratio" is its size over the JSON report's.
void BM_HtmlReport(benchmark::State& state) {
  const CoverageModel& model = shared_model();
  count_operations(state, model);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = openapi::render_html_report(model, {});
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // The JSON report is rendered once after the timed loop, for the ratio only. A 6 MB page over a
  // 2 MB JSON report gives a ratio of 3.
  const std::size_t json_bytes =
      openapi::render_json_report(model, openapi::report_time_now()).size();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(json_bytes);
}
BENCHMARK(BM_HtmlReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palomint::bench

BENCHMARK_MAIN();
