// Reading speed of the JSON and YAML readers, memory of the document value, and the cost of
// sharing a subtree.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "json/reader.h"
#include "spec_generator.h"

namespace palomint::bench {
namespace {

// The generated text is built once, on the first call, and every benchmark reuses it, so
// generating the spec never falls inside a timed loop.
const std::string& spec_json() {
  static const std::string text = generate_spec_json();
  return text;
}

void emit_yaml(const json::Value& v, int indent, std::string& out);

// emit_yaml also sends empty objects and arrays here; they come out as {} and [], which are valid
// flow-style YAML inside the block document.
void emit_scalar(const json::Value& v, std::string& out) {
  if (v.is_string()) {
    json::write_json(v, out);  // a JSON string is a double-quoted YAML scalar
  } else {
    json::write_json(v, out);
  }
}

// Block-style YAML, the form hand-written descriptions use.
void emit_yaml(const json::Value& v, int indent, std::string& out) {
  std::string pad(static_cast<std::size_t>(indent), ' ');
  // Callers recurse only into non-empty containers, so only a scalar or an empty container at the
  // root emits nothing.
  if (v.is_object() && !v.empty()) {
    for (const json::Member& m : v.members()) {
      out += pad;
      // Keys go through the JSON writer, so every key is double-quoted and escaped, e.g. "id": 5.
      json::write_json(m.key, out);
      out += ':';
      if ((m.value.is_object() || m.value.is_array()) && !m.value.empty()) {
        out += '\n';
        emit_yaml(m.value, indent + 2, out);
      } else {
        out += ' ';
        emit_scalar(m.value, out);
        out += '\n';
      }
    }
  } else if (v.is_array() && !v.empty()) {
    for (const json::Value& item : v.items()) {
      out += pad;
      out += "-";
      // A nested container starts on the next line, two spaces deeper, e.g. "-" then "  name: ..."
      // rather than the compact "- name:" form.
      if ((item.is_object() || item.is_array()) && !item.empty()) {
        out += '\n';
        emit_yaml(item, indent + 2, out);
      } else {
        out += ' ';
        emit_scalar(item, out);
        out += '\n';
      }
    }
  }
}

const std::string& spec_yaml() {
  static const std::string text = [] {
    std::string out;
    // The JSON text is parsed and re-emitted, so both readers see the same document; the
    // dereference relies on the generated text parsing.
    emit_yaml(*json::read_json(spec_json()), 0, out);
    return out;
  }();
  return text;
}

void BM_ReadJson(benchmark::State& state) {
  const std::string& text = spec_json();
  for (auto _ : state) {
    auto value = json::read_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

void BM_ReadYaml(benchmark::State& state) {
  const std::string& text = spec_yaml();
  for (auto _ : state) {
    auto value = json::read_yaml(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadYaml)->Unit(benchmark::kMillisecond);

// Heap held by the value once the reader's scratch state is gone, against the text size.
void BM_ValueMemory(benchmark::State& state) {
  const std::string& text = spec_json();
  double ratio = 0;
  for (auto _ : state) {
    auto in_use = [] {
      struct mallinfo2 info = mallinfo2();
      return info.uordblks + info.hblkhd;  // heap and separately mapped blocks
    };
    std::size_t before = in_use();
    auto value = json::read_json(text);
    std::size_t after = in_use();
    // The value is still alive when after is read, so its blocks count. Each iteration overwrites
    // ratio, so the counter reports the last of the three runs.
    ratio = static_cast<double>(after - before) / static_cast<double>(text.size());
    benchmark::DoNotOptimize(value);
  }
  state.counters["memory_per_text_byte"] = ratio;
}
BENCHMARK(BM_ValueMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CopySharedSubtree(benchmark::State& state) {
  json::Value doc = *json::read_json(spec_json());
  // Both find results are dereferenced unchecked, so the generated spec must hold
  // components.schemas.
  const json::Value& schemas = *doc.find("components")->find("schemas");
  for (auto _ : state) {
    json::Value copy = schemas;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopySharedSubtree);

void BM_WriteJson(benchmark::State& state) {
  json::Value doc = *json::read_json(spec_json());
  for (auto _ : state) {
    std::string out = json::to_json(doc);
    benchmark::DoNotOptimize(out);
  }
  // Throughput is measured against the input JSON size, not the written output, so it compares
  // directly with BM_ReadJson.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * spec_json().size()));
}
BENCHMARK(BM_WriteJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palomint::bench

BENCHMARK_MAIN();
