// Reading recorded multipart and XML bodies: a 1 MB multipart body of 10 parts split into its
// parts, and a 100 KB XML body of 1,000 elements converted to JSON under its schema's hints.
#include <benchmark/benchmark.h>

#include <string>

#include "http/multipart.h"
#include "json/reader.h"
#include "openapi/recording/xml_body.h"

namespace palomint::bench {
namespace {

std::string multipart_body(int parts, std::size_t part_size) {
  std::string body;
  for (int i = 0; i < parts; ++i) {
    body += "--BoundaryXyz123\r\nContent-Disposition: form-data; name=\"file" + std::to_string(i) +
            "\"; filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // Hyphens inside the content make the delimiter search stop and look.
    for (std::size_t k = 0; k < part_size; ++k) body += (k % 97 == 0) ? '-' : 'a' + k % 26;
    body += "\r\n";
  }
  return body + "--BoundaryXyz123--\r\n";
}

void BM_MultipartTenParts(benchmark::State& state) {
  const std::string body = multipart_body(10, 100 * 1024);
  for (auto _ : state) {
    http::MultipartReader reader(body, "BoundaryXyz123");
    std::size_t total = 0;
    while (true) {
      auto part = reader.next_part();
      if (!part || !*part) break;
      total += (*part)->body.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartTenParts)->Unit(benchmark::kMicrosecond);

void BM_XmlThousandElements(benchmark::State& state) {
  std::string xml = "<?xml version=\"1.0\"?><pets>";
  for (int i = 0; i < 1000; ++i) {
    xml += "<pet id=\"" + std::to_string(i) + "\"><name>Pet number " + std::to_string(i) +
           " of the shop &amp; its friends</name><price>" + std::to_string(i) +
           ".25</price><tag>t" + std::to_string(i % 7) + "</tag></pet>";
  }
  xml += "</pets>";
  auto schema = json::read_json(R"({"type": "object", "properties": {"pet": {"type": "array",
      "items": {"type": "object", "properties": {
        "id": {"type": "integer", "xml": {"attribute": true}}, "name": {"type": "string"},
        "price": {"type": "number"}, "tag": {"type": "array", "items": {"type": "string"}}}}}}})");
  const openapi::XmlHints hints = openapi::collect_xml_hints(*schema);
  for (auto _ : state) {
    auto value = openapi::xml_to_json(xml, hints);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
  state.counters["body_bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_XmlThousandElements)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace palomint::bench
BENCHMARK_MAIN();
