// The hand-made meta-schema checks against the general validator compiled from the embedded
// meta-schemas of every draft (2019-09 and 2020-12 with their vocabulary meta-schemas), over every
// schema and instance of the JSON Schema Test Suite and the meta-schemas themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "jsonschema/meta/checks.h"
#include "referencing/meta.h"
#include "referencing/registry.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {
namespace {

namespace fs = std::filesystem;
using referencing::Draft;

fs::path suite_root() {
  if (const char* dir = std::getenv("PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR")) return dir;
#ifdef PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR
  return PALOMINT_JSON_SCHEMA_TEST_SUITE_DIR;
#else
  return {};
#endif
}

// Keywords the meta-schemas use whose validators the compiler may not have yet.
constexpr KeywordKind kNeeded[] = {KeywordKind::AllOf,
                                   KeywordKind::AnyOf,
                                   KeywordKind::Items,
                                   KeywordKind::Not,
                                   KeywordKind::Dependencies,
                                   KeywordKind::PatternProperties,
                                   KeywordKind::AdditionalProperties,
                                   KeywordKind::Format};
// What the 2019-09 and 2020-12 meta-schemas add, besides their reference back to the root.
constexpr KeywordKind kNeededModern[] = {KeywordKind::AllOf, KeywordKind::AnyOf,
                                         KeywordKind::AdditionalProperties,
                                         KeywordKind::PropertyNames};

struct DraftCase {
  Draft draft;
  const char* folder;
  BoxedValidationError (*check)(const json::Value&);
  // A member the checks treat apart from the embedded document: draft 4's "enum" need
  // only be an array; the embedded draft 7 document lacks "writeOnly".
  const char* deviating_member;
  // Whether the checks assert the meta-schemas' formats. From 2019-09 they do not: "uri",
  // "uri-reference" and "regex" are annotations there, so the general validator runs
  // without format assertion too, and the two agree on every member.
  bool formats = true;
};

void PrintTo(const DraftCase& c, std::ostream* os) {
  *os << c.folder;
}

// Every JSON value of the suite files: the schemas and the instances.
void collect_values(const json::Value& value, std::vector<json::Value>& out) {
  if (!value.is_array()) return;
  for (const json::Value& group : value.items()) {
    if (const json::Value* schema = group.find("schema")) out.push_back(*schema);
    const json::Value* tests = group.find("tests");
    if (tests == nullptr) continue;
    for (const json::Value& test : tests->items()) {
      if (const json::Value* data = test.find("data")) out.push_back(*data);
    }
  }
}

std::vector<json::Value> corpus(const fs::path& folder) {
  std::vector<json::Value> values;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    std::ifstream file(it->path());
    std::stringstream text;
    text << file.rdbuf();
    if (auto parsed = json::read_json(text.str())) collect_values(*parsed, values);
  }
  return values;
}

bool mentions(const json::Value& value, std::string_view name) {
  if (value.is_array()) {
    for (const json::Value& item : value.items()) {
      if (mentions(item, name)) return true;
    }
  }
  for (const json::Member& member : value.members()) {
    if (member.name() == name || mentions(member.value, name)) return true;
  }
  return false;
}

class MetaDifferential : public ::testing::TestWithParam<DraftCase> {};

TEST_P(MetaDifferential, SameVerdictsAsTheCompiledMetaSchema) {
  const DraftCase& c = GetParam();
  const bool modern = c.draft == Draft::Draft201909 || c.draft == Draft::Draft202012;
  std::vector<KeywordKind> needed(std::begin(kNeeded), std::end(kNeeded));
  if (modern) needed.insert(needed.end(), std::begin(kNeededModern), std::end(kNeededModern));
  if (c.draft == Draft::Draft201909) needed.push_back(KeywordKind::RecursiveRef);
  if (c.draft == Draft::Draft202012) needed.push_back(KeywordKind::DynamicRef);
  for (KeywordKind kind : needed) {
    if (keyword_compile_function(kind, c.draft, referencing::default_vocabularies(c.draft)) ==
        nullptr) {
      GTEST_SKIP() << "the compiler has no validator for \"" << keyword_name(kind)
                   << "\" yet, so the meta-schema cannot be compiled faithfully";
    }
  }
  const fs::path root = suite_root();
  std::error_code missing;
  if (root.empty() || !fs::is_directory(root / "tests" / c.folder, missing)) {
    GTEST_SKIP() << "no JSON Schema Test Suite at '" << root.string() << "'";
  }

  // The root meta-schema comes first; the vocabulary meta-schemas it refers to follow.
  const referencing::MetaSchemaEntry& meta = referencing::meta_schemas_for_draft(c.draft).front();
  std::optional<referencing::RegistryBuilder> builder(std::in_place);
  for (const auto& entry : referencing::meta_schemas_for_draft(c.draft)) {
    auto added = referencing::register_schema_resource(std::move(*builder), entry.uri,
                                                       *entry.document, c.draft);
    ASSERT_TRUE(added.has_value());
    builder.emplace(std::move(*added));
  }
  auto registry = std::move(*builder).prepare();
  ASSERT_TRUE(registry.has_value());
  ValidationOptions options;
  options.set_validate_formats(c.formats);
  auto validator = build_validator(options, *meta.document, c.draft, *registry);
  ASSERT_TRUE(validator.has_value()) << validator.error()->message();

  std::vector<json::Value> values = corpus(root / "tests" / c.folder);
  for (const auto& entry : referencing::meta_schemas_for_draft(c.draft)) {
    values.push_back(*entry.document);
  }
  std::size_t disagreements = 0;
  for (const json::Value& value : values) {
    const bool general = validator->is_valid(value);
    const bool ours = c.check(value) == nullptr;
    if (general == ours || (*c.deviating_member != 0 && mentions(value, c.deviating_member))) {
      continue;
    }
    if (++disagreements <= 20) {
      ADD_FAILURE() << json::to_json(value) << ": general " << general << ", meta check " << ours;
    }
  }
  EXPECT_EQ(disagreements, 0u) << "of " << values.size() << " values";
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, MetaDifferential,
    ::testing::Values(
        DraftCase{Draft::Draft4, "draft4", check_meta_schema_draft4, "enum"},
        DraftCase{Draft::Draft6, "draft6", check_meta_schema_draft6, ""},
        DraftCase{Draft::Draft7, "draft7", check_meta_schema_draft7, "writeOnly"},
        DraftCase{Draft::Draft201909, "draft2019-09", check_meta_schema_draft201909, "", false},
        DraftCase{Draft::Draft202012, "draft2020-12", check_meta_schema_draft202012, "", false}),
    [](const auto& info) {
      std::string name = info.param.folder;
      std::erase(name, '-');
      return name;
    });

}  // namespace
}  // namespace palomint::jsonschema
