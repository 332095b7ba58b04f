// XML bodies at the scale of a real description (Stripe's, from the shared corpus; skipped when
// it is absent): the hints of every body schema built as the model build builds them, a
// charge sent as application/xml converted and traced, and hostile bodies read in time
// linear in their size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "openapi/recording/exchange.h"
#include "openapi/recording/xml_body.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/xml_hints.h"
#include "referencing/pointer.h"

namespace palomint::bench {
namespace {

// The corpus beside the checkout, or beside a worktree one level further down.
const json::Value* stripe() {
  // The search tries PALOMINT_CORPUS first when it is set, then the two relative places. A file
  // that opens but does not parse falls through to the next place, and the result, found or not,
  // is fixed for the whole process.
  static const std::optional<json::Value> document = []() -> std::optional<json::Value> {
    std::vector<std::filesystem::path> places = {"../shared/corpus/stripe.com.json",
                                                 "../../shared/corpus/stripe.com.json"};
    if (const char* corpus = std::getenv("PALOMINT_CORPUS")) {
      places.insert(places.begin(), std::filesystem::path(corpus) / "stripe.com.json");
    }
    for (const auto& place : places) {
      std::ifstream in(place, std::ios::binary);
      if (!in) continue;
      std::stringstream text;
      text << in.rdbuf();
      // The first place that both opens and parses ends the search.
      if (auto value = json::read_json(text.str())) return std::move(*value);
    }
    return std::nullopt;
  }();
  // Callers get null when no place held a readable corpus and skip their benchmark.
  return document ? &*document : nullptr;
}

// Every content schema of every operation, hydrated as the model build hydrates them.
std::vector<json::Value> stripe_body_schemas(const json::Value& document) {
  std::vector<json::Value> schemas;
  // One memo is shared by every hydration in the walk.
  openapi::HydrationMemo memo;
  auto add = [&](const json::Value* content) {
    if (content == nullptr) return;
    for (const json::Member& media : content->members()) {
      const json::Value* schema = media.value.find("schema");
      if (schema == nullptr) continue;
      // Schemas that fail to hydrate are dropped, so the count can be lower than the number of
      // media types.
      if (auto hydrated = openapi::hydrate_refs(*schema, document, &memo)) {
        schemas.push_back(std::move(*hydrated));
      }
    }
  };
  // The document must have a "paths" object, because its lookup is used without a check.
  for (const json::Member& path : document.find("paths")->members()) {
    for (const json::Member& operation : path.value.members()) {
      // Members of a path item that are not objects, such as a "parameters" array, are skipped as
      // non-operations.
      if (!operation.value.is_object()) continue;
      if (const json::Value* body = operation.value.find("requestBody")) add(body->find("content"));
      if (const json::Value* responses = operation.value.find("responses")) {
        // Every response's content is added, the "default" response included.
        for (const json::Member& response : responses->members()) {
          add(response.value.find("content"));
        }
      }
    }
  }
  return schemas;
}

std::size_t heap_in_use() {
  // uordblks from glibc is the number of heap bytes currently allocated.
  return mallinfo2().uordblks;
}

void BM_StripeHintsOfEveryBody(benchmark::State& state) {
  const json::Value* document = stripe();
  if (document == nullptr) {
    state.SkipWithError("no corpus");
    return;
  }
  const std::vector<json::Value> schemas = stripe_body_schemas(*document);
  std::size_t places = 0, retained = 0;
  for (auto _ : state) {
    const std::size_t before = heap_in_use();
    // A fresh graph is shared by every schema's hints within one pass, so places counts the
    // distinct places across all bodies.
    auto graph = std::make_shared<openapi::XmlHintGraph>();
    std::vector<openapi::XmlHints> hints;
    hints.reserve(schemas.size());
    for (const json::Value& schema : schemas) {
      hints.push_back(openapi::collect_xml_hints(schema, graph));
    }
    places = graph->size();
    // The difference is taken while the graph and all hints are still alive, so it is what they
    // keep on the heap.
    retained = heap_in_use() - before;
    benchmark::DoNotOptimize(hints);
  }
  state.counters["bodies"] = static_cast<double>(schemas.size());
  state.counters["places"] = static_cast<double>(places);
  state.counters["retained_MB"] = static_cast<double>(retained) / 1e6;
}
BENCHMARK(BM_StripeHintsOfEveryBody)->Unit(benchmark::kMillisecond);

// An instance of a Stripe schema as XML, the way an API sends one: expandable references as
// their ids, nested objects expanded a few levels, lists with one item, and of the payment
// method details only the card.
class InstanceWriter {
 public:
  // Only a reference to the root is kept, so the document must outlive the writer.
  explicit InstanceWriter(const json::Value& root) : root_(root) {}

  std::string write(const json::Value& schema, std::string_view name) {
    std::string out;
    element(schema, name, 0, out);
    return out;
  }

 private:
  // "$ref" is looked up as a JSON pointer after its first character, the '#', is dropped, and
  // chains are followed. A reference that does not resolve leaves the schema as it was.
  const json::Value& resolve(const json::Value& schema) const {
    const json::Value* ref = schema.find("$ref");
    if (ref == nullptr || !ref->is_string()) return schema;
    const json::Value* target = referencing::pointer_lookup(root_, ref->as_string().substr(1));
    return target != nullptr ? resolve(*target) : schema;
  }

  // Of "anyOf" branches: an id for an expandable object, else the first branch.
  const json::Value& choose(const json::Value& schema, int depth) const {
    const json::Value& resolved = resolve(schema);
    const json::Value* branches = resolved.find("anyOf");
    if (branches == nullptr) branches = resolved.find("oneOf");
    if (branches == nullptr || branches->empty()) return resolved;
    for (const json::Value& branch : branches->items()) {
      const json::Value* type = resolve(branch).find("type");
      if (type != nullptr && type->is_string() && type->as_string() == "string" && depth > 0) {
        return resolve(branch);
      }
    }
    return choose(branches->items()[0], depth);
  }

  // A list writes its single item under the list's own name, with no wrapper, and lists below
  // depth 3 are dropped. Objects list their properties only up to depth 3; deeper objects get an
  // empty tag, or two fixed children when they allow additional properties.
  void element(const json::Value& schema, std::string_view name, int depth, std::string& out) {
    const json::Value& chosen = choose(schema, depth);
    const json::Value* type = chosen.find("type");
    // A schema without a string type is written as an object.
    std::string_view kind = type != nullptr && type->is_string() ? type->as_string() : "object";
    if (kind == "array") {
      const json::Value* items = chosen.find("items");
      if (items == nullptr || depth > 3) return;
      element(*items, name, depth + 1, out);
      return;
    }
    out.append("<").append(name).append(">");
    if (kind == "object") {
      const json::Value* properties = chosen.find("properties");
      if (properties != nullptr && depth <= 3) {
        for (const json::Member& member : properties->members()) {
          // Inside payment_method_details only the card and type members are written.
          if (name == "payment_method_details" && member.name() != "card" &&
              member.name() != "type") {
            continue;
          }
          element(member.value, member.name(), depth + 1, out);
        }
      } else if (chosen.find("additionalProperties") != nullptr) {
        out.append("<order_id>6735</order_id><channel>web</channel>");
      }
    } else if (const json::Value* values = chosen.find("enum");
               values && !values->empty() && values->items()[0].is_string()) {
      out.append(values->items()[0].as_string());
    } else if (kind == "integer") {
      out.append("1702394857");
    } else if (kind == "number") {
      out.append("12.5");
    } else if (kind == "boolean") {
      out.append("true");
    } else {
      // Any other kind, strings included, gets one fixed id-like text.
      out.append("ch_3OMjd2LkdIwHu7ix0");
    }
    out.append("</").append(name).append(">");
  }

  const json::Value& root_;
};

// Stripe's components with one operation taking `component` as an XML request body.
class TracedXmlBody {
 public:
  TracedXmlBody(const json::Value& stripe, std::string_view component) {
    // The one operation's body is a reference into the corpus's components, so the model hydrates
    // it as it would any real body.
    auto paths = json::read_json(R"({"/b": {"post": {"requestBody": {"content": {
        "application/xml": {"schema": {"$ref": "#/components/schemas/)" +
                                 std::string(component) + R"("}}}},
        "responses": {"200": {"description": "ok"}}}}})");
    // The whole corpus is copied and only its paths are replaced, so every component stays
    // reachable.
    json::Value document = stripe;
    document.set_member("paths", *paths);
    model_ = std::make_unique<openapi::CoverageModel>(
        openapi::build_coverage_model(document, std::nullopt, std::nullopt));
    for (const auto& [method, operation] : model_->paths.find("/b")->operations()) {
      for (openapi::Parameter& parameter : operation.parameters) {
        if (parameter.is_body()) body_ = &parameter;
      }
    }
    if (body_ == nullptr || !body_->validator) std::abort();
    // The instance is written from the unhydrated component, because the writer follows references
    // itself.
    const json::Value* schema = stripe.find("components")->find("schemas")->find(component);
    http::HeaderMap headers;
    headers.insert("Content-Type", "application/xml");
    interaction_ = *openapi::Interaction::create(http::HttpMethod::POST, "http://h/b",
                                                 InstanceWriter(stripe).write(*schema, component),
                                                 std::move(headers));
  }

  void record(double timestamp) {
    // As a recording does: what it changed is logged, then kept.
    openapi::RecordJournal::Scope recording(journal_);
    openapi::parse_parameter(openapi::PathCaptures{}, interaction_, query_, *body_, timestamp,
                             journal_);
    recording.keep();
  }
  // The keyword locations some outcome was counted at.
  std::size_t traced() const {
    std::size_t count = 0;
    // A location counts once if it has any outcome, valid or invalid, with the bool added as 0 or
    // 1.
    for (const auto& [location, entry] : body_->keywords) count += entry.valid + entry.invalid > 0;
    return count;
  }
  std::size_t locations() const { return body_->keywords.size(); }
  std::size_t body_size() const { return interaction_.body->size(); }

 private:
  std::unique_ptr<openapi::CoverageModel> model_;
  openapi::Parameter* body_ = nullptr;
  openapi::Interaction interaction_;
  openapi::QueryValues query_;
  openapi::RecordJournal journal_;
};

void BM_StripeChargeXmlTraced(benchmark::State& state) {
  const json::Value* document = stripe();
  if (document == nullptr) {
    state.SkipWithError("no corpus");
    return;
  }
  TracedXmlBody body(*document, "charge");
  // This untimed first record makes the timed passes measure repeat recordings at timestamps 2, 3
  // and so on.
  body.record(1.0);
  double timestamp = 2.0;
  for (auto _ : state) body.record(timestamp++);
  state.counters["body_KB"] = static_cast<double>(body.body_size()) / 1e3;
  state.counters["traced"] = static_cast<double>(body.traced());
  state.counters["locations"] = static_cast<double>(body.locations());
}
BENCHMARK(BM_StripeChargeXmlTraced)->Unit(benchmark::kMicrosecond);

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  // Reserving piece.size() * times bytes lets the appends fill the string without reallocating.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Hostile bodies of about `size` units: each is read to its end or its first refusal.
std::string hostile(int kind, std::size_t size) {
  switch (kind) {
    case 0: {  // entities that would expand to 10^size bytes
      // e0 is "ha" and each e_i is ten references to e_(i-1), so with size 10, e9 would expand to
      // 2·10^9 bytes from under a kilobyte of text. size must be at least 1.
      std::string dtd = "<!DOCTYPE r [<!ENTITY e0 \"ha\">";
      for (std::size_t i = 1; i < size; ++i) {
        dtd += "<!ENTITY e" + std::to_string(i) + " \"" +
               repeat("&e" + std::to_string(i - 1) + ";", 10) + "\">";
      }
      return dtd + "]><r>&e" + std::to_string(size - 1) + ";</r>";
    }
    case 1:  // an external entity, and a document type with a long internal subset
      // The same external entity declaration is repeated `size` times, so the internal subset
      // grows linearly.
      return "<!DOCTYPE r [" + repeat("<!ENTITY x SYSTEM \"file:///etc/passwd\">", size) +
             "]><r>&x;</r>";
    case 2:  // nesting
      // `size` nested elements, closed in order.
      return repeat("<a>", size) + repeat("</a>", size);
    case 3: {  // attributes on one tag
      std::string tag = "<r";
      // `size` distinct attributes, a0="0" to a(size-1), on one self-closing tag.
      for (std::size_t i = 0; i < size; ++i) {
        tag += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
      }
      return tag + "/>";
    }
    case 4:  // siblings
      // Each sibling is 8 bytes, so 6250000 of them make a 50 MB body.
      return "<r>" + repeat("<i>1</i>", size) + "</r>";
    default:  // one large text
      // At 8 bytes a repeat, 6250000 repeats make one 50 MB text.
      return "<r>" + repeat("abcdefgh", size) + "</r>";
  }
}

void BM_XmlHostile(benchmark::State& state) {
  const std::string body =
      hostile(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  // The hints make i a list of integers, so the siblings case converts to one long list instead of
  // repeated keys.
  const openapi::XmlHints hints = openapi::collect_xml_hints(*json::read_json(
      R"({"type": "object", "properties": {"i": {"type": "array", "items": {"type": "integer"}}}})"));
  bool read = false;
  for (auto _ : state) {
    auto value = openapi::xml_to_json(body, hints);
    // Only the last pass's outcome is kept, and a refusal shows as read = 0.
    read = value.has_value();
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["read"] = read ? 1 : 0;
}
// Each pair is kind and size. The two 6250000 cases are bodies of about 50 MB, so the time per
// byte can be compared with the smaller sizes.
BENCHMARK(BM_XmlHostile)
    ->ArgNames({"kind", "n"})
    ->Args({0, 10})
    ->Args({0, 100})
    ->Args({1, 1000})
    ->Args({1, 100000})
    ->Args({2, 1000})
    ->Args({2, 100000})
    ->Args({3, 10000})
    ->Args({3, 100000})
    ->Args({4, 10000})
    ->Args({4, 100000})
    ->Args({4, 6250000})
    ->Args({5, 6250000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palomint::bench
BENCHMARK_MAIN();
