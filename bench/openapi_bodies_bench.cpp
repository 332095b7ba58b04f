// Reading recorded multipart and XML bodies: a 1 MB multipart body of 10 parts split into its
// parts, and a 100 KB XML body of 1,000 elements converted to JSON under its schema's hints;
// then each as a recorded request body, read, converted and traced through its validator.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "http/multipart.h"
#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "openapi/recording/exchange.h"
#include "openapi/recording/xml_body.h"

namespace palomint::bench {
namespace {

// Each part gets a delimiter line, headers naming it file0, file1 and so on, a blank line, then
// `part_size` bytes in which every 97th byte, from offset 0, is a hyphen and the rest cycle
// through 'a' to 'z'. For 10 parts of 102400 bytes that is 1056 hyphens a part and about 1 MB in
// all.
std::string multipart_body(int parts, std::size_t part_size) {
  std::string body;
  for (int i = 0; i < parts; ++i) {
    // The boundary given to the reader and to the traced Content-Type is BoundaryXyz123 without
    // the two leading hyphens, which the delimiter line adds here.
    body += "--BoundaryXyz123\r\nContent-Disposition: form-data; name=\"file" + std::to_string(i) +
            "\"; filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    // Hyphens inside the content make the delimiter search stop and look.
    for (std::size_t k = 0; k < part_size; ++k) body += (k % 97 == 0) ? '-' : 'a' + k % 26;
    // Under the multipart format the CRLF before the next delimiter belongs to that delimiter, so
    // it closes the part without being counted as content.
    body += "\r\n";
  }
  // The closing delimiter is the boundary with "--" after it as well, which ends the last part.
  return body + "--BoundaryXyz123--\r\n";
}

void BM_MultipartTenParts(benchmark::State& state) {
  const std::string body = multipart_body(10, 100 * 1024);
  for (auto _ : state) {
    // The reader is rebuilt inside the loop, so each timed pass includes its setup as well as the
    // scan.
    http::MultipartReader reader(body, "BoundaryXyz123");
    std::size_t total = 0;
    while (true) {
      auto part = reader.next_part();
      // The result nests two levels, and the loop stops when either the outer result or the part
      // it holds is empty, so both a read failure and the end of the body end the scan.
      if (!part || !*part) break;
      total += (*part)->body.size();
    }
    benchmark::DoNotOptimize(total);
  }
  // Each iteration reads the whole body, so the rate is input bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MultipartTenParts)->Unit(benchmark::kMicrosecond);

// A 100 KB document of 1,000 pet elements, each with an attribute and three children.
std::string pets_xml() {
  std::string xml = "<?xml version=\"1.0\"?><pets>";
  for (int i = 0; i < 1000; ++i) {
    // The &amp; in every name is an entity the converter must decode, and i % 7 makes tags t0 to
    // t6, all of which match the schema's "^t[0-9]$".
    xml += "<pet id=\"" + std::to_string(i) + "\"><name>Pet number " + std::to_string(i) +
           " of the shop &amp; its friends</name><price>" + std::to_string(i) +
           ".25</price><tag>t" + std::to_string(i % 7) + "</tag></pet>";
  }
  return xml + "</pets>";
}

// The hints make id an attribute, tag a list although each pet has one, and pet a list whose
// maxItems of 5000 is well above the 1,000 pets written.
constexpr std::string_view kPetsSchema = R"({"type": "object", "properties": {"pet": {
    "type": "array", "maxItems": 5000, "items": {"type": "object", "required": ["id", "name"],
    "properties": {"id": {"type": "integer", "minimum": 0, "xml": {"attribute": true}},
      "name": {"type": "string", "maxLength": 100}, "price": {"type": "number", "minimum": 0},
      "tag": {"type": "array", "items": {"type": "string", "pattern": "^t[0-9]$"}}}}}}})";

void BM_XmlThousandElements(benchmark::State& state) {
  const std::string xml = pets_xml();
  auto schema = json::read_json(kPetsSchema);
  // Hints are gathered once before the loop, so the timing covers only the XML-to-JSON conversion.
  const openapi::XmlHints hints = openapi::collect_xml_hints(*schema);
  for (auto _ : state) {
    auto value = openapi::xml_to_json(xml, hints);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
  state.counters["body_bytes"] = static_cast<double>(xml.size());
}
BENCHMARK(BM_XmlThousandElements)->Unit(benchmark::kMicrosecond);

// One operation taking `schema` as its request body of `media_type`, built as users build
// descriptions; the recorded request carries `body`.
class TracedBody {
 public:
  // The media type and schema are spliced as raw text into a one-operation description, so
  // `schema` must be valid JSON or the read fails and the process aborts.
  TracedBody(std::string_view media_type, std::string_view schema, std::string_view content_type,
             std::string body) {
    auto document = json::read_json(R"({"openapi": "3.0.3", "paths": {"/b": {"post": {
        "requestBody": {"content": {")" +
                                    std::string(media_type) + R"(": {"schema": )" +
                                    std::string(schema) + R"(}}},
        "responses": {"200": {"description": "ok"}}}}}})");
    // Aborting keeps a broken setup from producing figures for an empty model.
    if (!document) std::abort();
    model_ = std::make_unique<openapi::CoverageModel>(
        openapi::build_coverage_model(*document, std::nullopt, std::nullopt));
    openapi::PathEntry* entry = model_->paths.find("/b");
    if (entry == nullptr) std::abort();
    // The last body parameter found is kept, and with one operation on /b there is at most one to
    // find.
    for (const auto& [method, operation] : entry->operations()) {
      for (openapi::Parameter& parameter : operation.parameters) {
        if (parameter.is_body()) body_ = &parameter;
      }
    }
    // A body without a validator would record nothing to trace, so it stops the run here.
    if (body_ == nullptr || !body_->validator) std::abort();
    http::HeaderMap headers;
    headers.insert("Content-Type", std::string(content_type));
    interaction_ = *openapi::Interaction::create(http::HttpMethod::POST, "http://h/b",
                                                 std::move(body), std::move(headers));
  }

  // The scope is opened on the journal before parsing and kept afterwards, the same order a
  // recording follows.
  void record(double timestamp) {
    // As a recording does: what it changed is logged, then kept.
    openapi::RecordJournal::Scope recording(journal_);
    openapi::parse_parameter(openapi::PathCaptures{}, interaction_, query_, *body_, timestamp,
                             journal_);
    recording.keep();
  }
  // Some keyword outcome was counted, so the figures are of a traced body.
  bool traced() const {
    // Only keyword locations ending in "/type" with at least one valid outcome are taken as proof
    // that the body was traced.
    for (const auto& [location, entry] : body_->keywords) {
      if (entry.valid > 0 && location.ends_with("/type")) return true;
    }
    return false;
  }
  std::size_t body_size() const { return interaction_.body->size(); }

 private:
  // The model lives behind a pointer so that body_, which points into it, stays at a fixed
  // address.
  std::unique_ptr<openapi::CoverageModel> model_;
  openapi::Parameter* body_ = nullptr;
  openapi::Interaction interaction_;
  openapi::QueryValues query_;
  openapi::RecordJournal journal_;
};

void run_traced(benchmark::State& state, TracedBody& body) {
  // The first record, at timestamp 1.0, happens before timing and is checked, so an untraced body
  // aborts instead of being measured.
  body.record(1.0);
  if (!body.traced()) std::abort();
  double timestamp = 2.0;
  // Every timed pass gets a later timestamp: 2.0, 3.0 and so on.
  for (auto _ : state) body.record(timestamp++);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.body_size()));
}

void BM_MultipartTenPartsTraced(benchmark::State& state) {
  std::string properties;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) properties += ",";
    // Each of file0 to file9 allows up to 200000 bytes, which is above the 102400-byte parts
    // written below.
    properties += R"("file)" + std::to_string(i) +
                  R"(": {"type": "string", "format": "binary", "maxLength": 200000})";
  }
  TracedBody body(
      "multipart/form-data",
      R"({"type": "object", "required": ["file0"], "properties": {)" + properties + "}}",
      "multipart/form-data; boundary=BoundaryXyz123", multipart_body(10, 100 * 1024));
  run_traced(state, body);
}
BENCHMARK(BM_MultipartTenPartsTraced)->Unit(benchmark::kMicrosecond);

void BM_XmlThousandElementsTraced(benchmark::State& state) {
  TracedBody body("application/xml", kPetsSchema, "application/xml", pets_xml());
  run_traced(state, body);
}
BENCHMARK(BM_XmlThousandElementsTraced)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace palomint::bench
BENCHMARK_MAIN();
