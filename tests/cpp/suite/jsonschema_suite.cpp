// Runs the JSON Schema Test Suite over drafts 4, 6, 7, 2019-09 and 2020-12 and prints how
// many cases pass, per file and per draft. The figures are a measurement: the exit status
// is 0 whatever they are, and 77 (skipped) only when the suite cannot be found.
//
// Usage: jsonschema_suite [-v] [SUITE_ROOT]
//   SUITE_ROOT holds tests/ and remotes/; -v lists every failing case on stderr.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "json/file.h"
#include "json/reader.h"
#include "json/value.h"
#include "jsonschema/compiler.h"
#include "jsonschema/error.h"
#include "jsonschema/options.h"
#include "referencing/draft.h"
#include "referencing/registry.h"
#include "referencing/retrieve.h"
#include "referencing/uri.h"
#include "referencing/vocabulary.h"

#ifndef PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR
#define PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR "../shared/json-schema-test-suite"
#endif

namespace {

namespace fs = std::filesystem;
namespace json = palomint::json;
namespace jsonschema = palomint::jsonschema;
namespace referencing = palomint::referencing;
using referencing::Draft;

constexpr std::string_view kRemotePrefix = "http://localhost:1234/";
constexpr int kSkipped = 77;

struct DraftFolder {
  std::string_view name;
  Draft draft;
};

constexpr std::array<DraftFolder, 5> kDrafts = {{
    {"draft4", Draft::Draft4},
    {"draft6", Draft::Draft6},
    {"draft7", Draft::Draft7},
    {"draft2019-09", Draft::Draft201909},
    {"draft2020-12", Draft::Draft202012},
}};

std::expected<json::Value, std::string> read_document(const fs::path& path) {
  auto text = json::read_whole_file(path.string());
  if (!text) return std::unexpected(text.error().text);
  return json::read_json(*text);
}

// The text a parsed URI has, so that served keys compare with the URIs the registry asks for.
std::string normalized_uri(std::string_view text) {
  auto uri = referencing::parse_uri_against_default_base(text);
  return uri ? std::string(uri->text()) : std::string(text);
}

// Serves the suite's remotes/ folder from memory, as if from http://localhost:1234/.
class RemoteDocuments final : public referencing::Retrieve {
 public:
  // Documents that do not parse are left out and reported.
  explicit RemoteDocuments(const fs::path& root) {
    std::error_code error;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file(error) && it->path().extension() == ".json") {
        files.push_back(it->path());
      }
    }
    for (const fs::path& file : files) {
      const std::string relative = fs::relative(file, root, error).generic_string();
      auto document = read_document(file);
      if (!document) {
        std::fprintf(stderr, "remotes/%s: %s\n", relative.c_str(), document.error().c_str());
        continue;
      }
      documents_.emplace(normalized_uri(std::string(kRemotePrefix) + relative),
                         std::move(*document));
    }
  }

  std::expected<json::Value, referencing::RetrieveError> retrieve(
      const referencing::Uri& uri) const override {
    auto found = documents_.find(uri.text());
    if (found == documents_.end()) {
      return std::unexpected(
          referencing::RetrieveError(referencing::RetrieveErrorKind::Http, "404 Not Found"));
    }
    return found->second;
  }

 private:
  std::map<std::string, json::Value, std::less<>> documents_;
};

struct Tally {
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;

  Tally& operator+=(const Tally& other) {
    passed += other.passed;
    failed += other.failed;
    return *this;
  }
};

void print_tally(std::string_view label, const Tally& tally) {
  std::printf("%.*s: %llu passed, %llu failed\n", static_cast<int>(label.size()), label.data(),
              static_cast<unsigned long long>(tally.passed),
              static_cast<unsigned long long>(tally.failed));
  std::fflush(stdout);
}

std::string_view string_member(const json::Value& object, std::string_view name) {
  const json::Value* member = object.is_object() ? object.find(name) : nullptr;
  return member != nullptr && member->is_string() ? member->as_string() : std::string_view();
}

class SuiteRunner {
 public:
  SuiteRunner(std::shared_ptr<const referencing::Retrieve> remotes, bool verbose)
      : remotes_(std::move(remotes)), verbose_(verbose) {}

  // Every case of one file; `label` names the file in the output.
  Tally run_file(const fs::path& path, const std::string& label, Draft draft) const {
    Tally tally;
    auto document = read_document(path);
    if (!document || !document->is_array()) {
      std::fprintf(stderr, "%s: not a suite file: %s\n", label.c_str(),
                   document ? "not an array" : document.error().c_str());
      return tally;
    }
    for (const json::Value& group : document->items()) tally += run_group(group, label, draft);
    return tally;
  }

 private:
  Tally run_group(const json::Value& group, const std::string& label, Draft draft) const {
    Tally tally;
    const json::Value* schema = group.is_object() ? group.find("schema") : nullptr;
    const json::Value* tests = group.is_object() ? group.find("tests") : nullptr;
    if (schema == nullptr || tests == nullptr || !tests->is_array()) {
      std::fprintf(stderr, "%s: malformed test group\n", label.c_str());
      return tally;
    }
    const std::string_view description = string_member(group, "description");

    auto built = build(*schema, draft);
    if (!built) {
      // Every case of a schema that does not compile counts as failed.
      tally.failed += tests->size();
      if (verbose_) {
        std::fprintf(stderr, "%s | %.*s: schema not built: %s\n", label.c_str(),
                     static_cast<int>(description.size()), description.data(),
                     built.error().c_str());
      }
      return tally;
    }
    const jsonschema::Validator& validator = built->validator;
    for (const json::Value& test : tests->items()) {
      const json::Value* data = test.is_object() ? test.find("data") : nullptr;
      const json::Value* valid = test.is_object() ? test.find("valid") : nullptr;
      if (data == nullptr || valid == nullptr || !valid->is_bool()) {
        ++tally.failed;
        continue;
      }
      const bool expected = valid->as_bool();
      const bool quick = validator.is_valid(*data);
      // The error paths must agree with the boolean one.
      const bool first = validator.validate(*data) == nullptr;
      const bool all = validator.errors(*data).empty();
      if (quick == expected && first == expected && all == expected) {
        ++tally.passed;
        continue;
      }
      ++tally.failed;
      if (verbose_) {
        const std::string_view name = string_member(test, "description");
        auto word = [](bool valid) { return valid ? "valid" : "invalid"; };
        std::fprintf(stderr, "%s | %.*s | %.*s: expected %s, is_valid %s, validate %s, errors %s\n",
                     label.c_str(), static_cast<int>(description.size()), description.data(),
                     static_cast<int>(name.size()), name.data(), word(expected), word(quick),
                     word(first), word(all));
      }
    }
    return tally;
  }

  // The validator keeps its registry beside it, at a fixed address.
  struct Built {
    std::unique_ptr<referencing::Registry> registry;
    jsonschema::Validator validator;
  };

  // The schema registered under its own base URI, with the remotes behind the registry.
  std::expected<Built, std::string> build(const json::Value& schema, Draft draft) const {
    std::string_view base = referencing::kDefaultBaseUri;
    if (auto id = referencing::draft_id_of(draft, schema)) {
      base = *id;
      while (base.ends_with('#')) base.remove_suffix(1);
    }
    referencing::RegistryBuilder builder;
    builder.set_retriever(remotes_);
    builder.set_draft(draft);
    auto registered =
        referencing::register_schema_resource(std::move(builder), base, schema, draft);
    if (!registered) return std::unexpected(registered.error().message());
    auto prepared = std::move(*registered).prepare();
    if (!prepared) return std::unexpected(prepared.error().message());
    auto registry = std::make_unique<referencing::Registry>(std::move(*prepared));
    const jsonschema::ValidationOptions options;
    auto validator = jsonschema::build_validator(options, schema, draft, *registry);
    if (!validator) return std::unexpected(validator.error()->message());
    return Built{std::move(registry), std::move(*validator)};
  }

  std::shared_ptr<const referencing::Retrieve> remotes_;
  bool verbose_;
};

// The suite files of one folder, sorted by name.
std::vector<fs::path> json_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".json") {
      files.push_back(it->path());
    }
  }
  std::ranges::sort(files);
  return files;
}

struct DraftTally {
  Tally required;
  Tally optional;
};

// Required files first, then the optional ones with their subfolders, each set tallied apart.
DraftTally run_draft(const SuiteRunner& runner, const fs::path& tests, const DraftFolder& folder) {
  const fs::path draft_dir = tests / folder.name;
  std::error_code error;
  if (!fs::is_directory(draft_dir, error)) {
    std::fprintf(stderr, "%s: no such folder\n", draft_dir.string().c_str());
    return {};
  }
  Tally required;
  for (const fs::path& file : json_files(draft_dir)) {
    const std::string label = std::string(folder.name) + "/" + file.filename().string();
    const Tally tally = runner.run_file(file, label, folder.draft);
    print_tally(label, tally);
    required += tally;
  }

  Tally optional;
  std::vector<fs::path> optional_dirs;
  const fs::path optional_root = draft_dir / "optional";
  if (fs::is_directory(optional_root, error)) {
    optional_dirs.push_back(optional_root);
    for (fs::recursive_directory_iterator it(optional_root, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_directory(error)) optional_dirs.push_back(it->path());
    }
    std::sort(optional_dirs.begin() + 1, optional_dirs.end());
  }
  for (const fs::path& dir : optional_dirs) {
    for (const fs::path& file : json_files(dir)) {
      const std::string label =
          std::string(folder.name) + "/" + fs::relative(file, draft_dir, error).generic_string();
      const Tally tally = runner.run_file(file, label, folder.draft);
      print_tally(label, tally);
      optional += tally;
    }
  }

  return {required, optional};
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  fs::path root = PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-v") {
      verbose = true;
    } else {
      root = argument;
    }
  }
  std::error_code error;
  if (!fs::is_directory(root / "tests", error)) {
    std::fprintf(stderr, "no JSON Schema Test Suite at %s (expected tests/ and remotes/ there)\n",
                 root.string().c_str());
    return kSkipped;
  }

  const SuiteRunner runner(std::make_shared<RemoteDocuments>(root / "remotes"), verbose);
  std::array<DraftTally, kDrafts.size()> totals;
  for (std::size_t i = 0; i < kDrafts.size(); ++i) {
    totals[i] = run_draft(runner, root / "tests", kDrafts[i]);
  }
  for (std::size_t i = 0; i < kDrafts.size(); ++i) print_tally(kDrafts[i].name, totals[i].required);
  for (std::size_t i = 0; i < kDrafts.size(); ++i) {
    print_tally(std::string(kDrafts[i].name) + " optional", totals[i].optional);
  }
  return 0;
}
