// Runs the JSON Schema Test Suite over drafts 4, 6, 7, 2019-09 and 2020-12 and prints how
// many cases pass, per file and per draft. The required cases are a gate: the run fails when
// one fails that the list of expected failures does not name. Listed cases that pass now, or
// that the suite no longer has, are reported so the list only shrinks. The optional files are
// measured and never gated. The exit status is 77 (skipped) when the suite cannot be found.
//
// Usage: jsonschema_suite [-v] [--expected FILE] [--write-expected] [SUITE_ROOT]
//   SUITE_ROOT holds tests/ and remotes/; -v lists every failing case on stderr;
//   --expected names the list (one "draft/file.json | group | test" line per case);
//   --write-expected rewrites that list from this run's failing required cases.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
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
#include "support/checked_build.h"

#ifndef PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR
#define PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR "../shared/json-schema-test-suite"
#endif
#ifndef PALOMINT_JSON_SCHEMA_SUITE_EXPECTED_FAILURES
#define PALOMINT_JSON_SCHEMA_SUITE_EXPECTED_FAILURES "tests/cpp/suite/expected_failures.txt"
#endif

namespace {

namespace fs = std::filesystem;
namespace json = palomint::json;
namespace jsonschema = palomint::jsonschema;
namespace referencing = palomint::referencing;
using referencing::Draft;

constexpr std::string_view kRemotePrefix = "http://localhost:1234/";
constexpr int kFailed = 1;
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

// One line per case, "draft/file.json | group description | test description", so the list
// of expected failures reads and diffs one case per line.
std::string case_key(std::string_view label, std::string_view group, std::string_view test) {
  std::string key;
  key.reserve(label.size() + group.size() + test.size() + 6);
  key.append(label).append(" | ").append(group).append(" | ").append(test);
  std::ranges::replace(key, '\n', ' ');
  std::ranges::replace(key, '\r', ' ');
  return key;
}

// The keys of the cases run, when the caller gates on them.
struct CaseKeys {
  std::vector<std::string> passed;
  std::vector<std::string> failed;
};

class SuiteRunner {
 public:
  SuiteRunner(std::shared_ptr<const referencing::Retrieve> remotes, bool verbose)
      : remotes_(std::move(remotes)), verbose_(verbose) {}

  // Every case of one file; `label` names the file in the output. A file or group that cannot
  // be read counts as one failed case, so a broken suite cannot pass the gate.
  Tally run_file(const fs::path& path, const std::string& label, Draft draft,
                 CaseKeys* keys) const {
    Recorder recorder{label, keys, {}};
    auto document = read_document(path);
    if (!document || !document->is_array()) {
      std::fprintf(stderr, "%s: not a suite file: %s\n", label.c_str(),
                   document ? "not an array" : document.error().c_str());
      recorder.add("(file)", "not a suite file", false);
      return recorder.tally;
    }
    for (const json::Value& group : document->items()) run_group(group, draft, recorder);
    return recorder.tally;
  }

 private:
  // Counts the cases of one file and keeps their keys.
  struct Recorder {
    const std::string& label;
    CaseKeys* keys;
    Tally tally;

    void add(std::string_view group, std::string_view test, bool passed) {
      ++(passed ? tally.passed : tally.failed);
      if (keys != nullptr) {
        (passed ? keys->passed : keys->failed).push_back(case_key(label, group, test));
      }
    }
  };

  void run_group(const json::Value& group, Draft draft, Recorder& recorder) const {
    const std::string& label = recorder.label;
    const std::string_view description = string_member(group, "description");
    const json::Value* schema = group.is_object() ? group.find("schema") : nullptr;
    const json::Value* tests = group.is_object() ? group.find("tests") : nullptr;
    if (schema == nullptr || tests == nullptr || !tests->is_array()) {
      std::fprintf(stderr, "%s: malformed test group\n", label.c_str());
      recorder.add(description, "(malformed group)", false);
      return;
    }

    // The optional format files test formats as assertions, whatever the draft's default.
    const bool assert_formats = label.find("/optional/format/") != std::string::npos;
    auto built = build(*schema, draft, assert_formats);
    if (!built && verbose_) {
      std::fprintf(stderr, "%s | %.*s: schema not built: %s\n", label.c_str(),
                   static_cast<int>(description.size()), description.data(), built.error().c_str());
    }
    for (const json::Value& test : tests->items()) {
      const std::string_view name = string_member(test, "description");
      // Every case of a schema that does not compile counts as failed.
      if (!built) {
        recorder.add(description, name, false);
        continue;
      }
      const jsonschema::Validator& validator = built->validator;
      const json::Value* data = test.is_object() ? test.find("data") : nullptr;
      const json::Value* valid = test.is_object() ? test.find("valid") : nullptr;
      if (data == nullptr || valid == nullptr || !valid->is_bool()) {
        recorder.add(description, name, false);
        continue;
      }
      const bool expected = valid->as_bool();
      const bool quick = validator.is_valid(*data);
      // The error paths must agree with the boolean one.
      const bool first = validator.validate(*data) == nullptr;
      const bool all = validator.errors(*data).empty();
      const bool passed = quick == expected && first == expected && all == expected;
      recorder.add(description, name, passed);
      if (!passed && verbose_) {
        auto word = [](bool valid) { return valid ? "valid" : "invalid"; };
        std::fprintf(stderr, "%s | %.*s | %.*s: expected %s, is_valid %s, validate %s, errors %s\n",
                     label.c_str(), static_cast<int>(description.size()), description.data(),
                     static_cast<int>(name.size()), name.data(), word(expected), word(quick),
                     word(first), word(all));
      }
    }
  }

  // The validator keeps its registry beside it, at a fixed address.
  struct Built {
    std::unique_ptr<referencing::Registry> registry;
    jsonschema::Validator validator;
  };

  // The schema registered under its own base URI, with the remotes behind the registry.
  std::expected<Built, std::string> build(const json::Value& schema, Draft draft,
                                          bool assert_formats) const {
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
    jsonschema::ValidationOptions options;
    if (assert_formats) options.set_validate_formats(true);
    auto validator = palomint::testing::checked_build(options, schema, draft, *registry);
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

// Required files first, then the optional ones with their subfolders, each set tallied apart;
// only the required cases' keys go to `keys`.
DraftTally run_draft(const SuiteRunner& runner, const fs::path& tests, const DraftFolder& folder,
                     CaseKeys& keys) {
  const fs::path draft_dir = tests / folder.name;
  std::error_code error;
  if (!fs::is_directory(draft_dir, error)) {
    // A missing draft fails the gate rather than passing with nothing run.
    std::fprintf(stderr, "%s: no such folder\n", draft_dir.string().c_str());
    keys.failed.push_back(case_key(folder.name, "(folder)", "no such folder"));
    return {.required = {.passed = 0, .failed = 1}, .optional = {}};
  }
  Tally required;
  for (const fs::path& file : json_files(draft_dir)) {
    const std::string label = std::string(folder.name) + "/" + file.filename().string();
    const Tally tally = runner.run_file(file, label, folder.draft, &keys);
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
      const Tally tally = runner.run_file(file, label, folder.draft, nullptr);
      print_tally(label, tally);
      optional += tally;
    }
  }

  return {required, optional};
}

// The list of expected failures: one case key per line; blank lines and lines starting with
// '#' are left out. Sorted, so it compares with a run's failures as a multiset.
std::expected<std::vector<std::string>, std::string> read_expected(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::unexpected("cannot read " + path.string());
  std::vector<std::string> keys;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    keys.push_back(std::move(line));
  }
  std::ranges::sort(keys);
  return keys;
}

bool write_expected(const fs::path& path, const std::vector<std::string>& failed) {
  std::ofstream out(path, std::ios::trunc);
  out << "# Required JSON Schema Test Suite cases that fail today, one per line:\n"
         "# draft/file.json | group description | test description\n"
         "# Regenerate with: jsonschema_suite --write-expected (then review the diff).\n";
  for (const std::string& key : failed) out << key << '\n';
  return static_cast<bool>(out.flush());
}

// The keys in `left` that `right` lacks; both sorted.
std::vector<std::string> missing_from(const std::vector<std::string>& left,
                                      const std::vector<std::string>& right) {
  std::vector<std::string> result;
  std::ranges::set_difference(left, right, std::back_inserter(result));
  return result;
}

void print_keys(std::string_view heading, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  std::printf("%.*s (%zu):\n", static_cast<int>(heading.size()), heading.data(), keys.size());
  for (const std::string& key : keys) std::printf("  %s\n", key.c_str());
}

// Compares the run with the list: fails only on required cases that fail unlisted.
int gate(CaseKeys keys, const std::vector<std::string>& expected, const fs::path& list) {
  std::ranges::sort(keys.passed);
  std::ranges::sort(keys.failed);
  const std::vector<std::string> unexpected = missing_from(keys.failed, expected);
  const std::vector<std::string> listed_not_failing = missing_from(expected, keys.failed);
  std::vector<std::string> now_passing;
  std::vector<std::string> not_in_suite;
  for (const std::string& key : listed_not_failing) {
    (std::ranges::binary_search(keys.passed, key) ? now_passing : not_in_suite).push_back(key);
  }
  const std::string name = list.filename().string();
  print_keys("now passing, remove from " + name, now_passing);
  print_keys("not in the suite, remove from " + name, not_in_suite);
  print_keys("failing and not in " + name, unexpected);
  std::printf(
      "expected failures: %zu listed, %zu still failing, %zu now passing, %zu not in the "
      "suite; %zu unexpected failures\n",
      expected.size(), expected.size() - listed_not_failing.size(), now_passing.size(),
      not_in_suite.size(), unexpected.size());
  return unexpected.empty() ? 0 : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  bool rewrite = false;
  fs::path root = PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR;
  fs::path list = PALOMINT_JSON_SCHEMA_SUITE_EXPECTED_FAILURES;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-v") {
      verbose = true;
    } else if (argument == "--write-expected") {
      rewrite = true;
    } else if (argument == "--expected" && i + 1 < argc) {
      list = argv[++i];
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
  std::vector<std::string> expected;
  if (!rewrite) {
    auto read = read_expected(list);
    if (!read) {
      std::fprintf(stderr, "expected failures: %s\n", read.error().c_str());
      return kFailed;
    }
    expected = std::move(*read);
  }

  const SuiteRunner runner(std::make_shared<RemoteDocuments>(root / "remotes"), verbose);
  CaseKeys keys;
  std::array<DraftTally, kDrafts.size()> totals;
  for (std::size_t i = 0; i < kDrafts.size(); ++i) {
    totals[i] = run_draft(runner, root / "tests", kDrafts[i], keys);
  }
  for (std::size_t i = 0; i < kDrafts.size(); ++i) print_tally(kDrafts[i].name, totals[i].required);
  for (std::size_t i = 0; i < kDrafts.size(); ++i) {
    print_tally(std::string(kDrafts[i].name) + " optional", totals[i].optional);
  }

  if (rewrite) {
    std::ranges::sort(keys.failed);
    if (!write_expected(list, keys.failed)) {
      std::fprintf(stderr, "expected failures: cannot write %s\n", list.string().c_str());
      return kFailed;
    }
    std::printf("expected failures: %zu written to %s\n", keys.failed.size(),
                list.string().c_str());
    return 0;
  }
  return gate(std::move(keys), expected, list);
}
