/*
 * Checks RefResolver's following of "$ref" values into the root document and into JSON files
 * written under a fresh temporary directory for each test. The tests cover how a reference splits
 * into file and pointer, the per-reference-text cache of read files, the base directory that path
 * item references switch and restore_base_dir undoes, chains of references with their cycle and
 * length bounds, and the sentences unfollowed_reference_reason builds from each error. Smaller
 * tests cover resolver defaults and parent_directory.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/numbers.h"
#include "json/reader.h"
#include "openapi/model/ref_resolver.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

namespace fs = std::filesystem;

using testing::parse;

// Creates missing parent directories and truncates, so a later write replaces a file's content, as
// the caching tests need.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs the test body in another working directory and comes back afterwards.
class WorkingDirectory {
 public:
  // Saves the current directory before changing it; the destructor switches back, so an ASSERT
  // that returns early still restores it.
  explicit WorkingDirectory(const fs::path& path) : saved_(fs::current_path()) {
    fs::current_path(path);
  }
  ~WorkingDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The root's limit parameter is named "root-limit" so tests can tell it from the "paths-limit" in
// paths/common.json.
constexpr std::string_view kRoot = R"({"components": {
  "schemas": {"Pet": {"type": "object"}},
  "parameters": {"limit": {"name": "root-limit"}}}})";

class RefResolverTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the trailing XXXXXX of pattern in place, so pattern then names the new
  // directory. The files supply what the cases need: JSON with a key holding '#', a nested paths
  // directory, truncated JSON, a YAML file that is not JSON, and a FIFO.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ref-resolver-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    specs_ = (dir_ / "specs").string();
    write_file(dir_ / "specs/pet.json", R"({"Pet": {"type": "object"}, "x#y": 1, "A": 1, "B": 2})");
    write_file(dir_ / "specs/paths/pets.json", R"({"pets": {"get": {}}})");
    write_file(dir_ / "specs/paths/common.json", R"({"limit": {"name": "paths-limit"}})");
    write_file(dir_ / "specs/bad.json", R"({"a": )");
    write_file(dir_ / "specs/doc.yaml", "a: 1\n");
    // Opening a FIFO to read would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((dir_ / "specs/pipe.json").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Placing the root at specs/openapi.json makes specs_ the base for relative file references.
  RefResolver resolver() {
    return RefResolver(parse(kRoot), SpecVersion::OpenApi30, specs_ + "/openapi.json");
  }

  fs::path dir_;
  std::string specs_;
};

// The expected outcome: the designated value as compact JSON, or the error.
struct Outcome {
  std::string value;
  std::optional<SpecError> error;
};

// An expected error must compare equal to the result's error; an expected value is parsed and
// compared with json_equal, so its spacing does not matter.
void expect_outcome(const std::expected<json::Value, SpecError>& result, const Outcome& expected,
                    std::string_view label) {
  if (expected.error) {
    ASSERT_FALSE(result.has_value()) << label << " gave " << json::to_json(*result);
    EXPECT_EQ(result.error(), *expected.error) << label;
  } else {
    ASSERT_TRUE(result.has_value())
        << label << " failed with kind " << static_cast<int>(result.error().kind());
    EXPECT_TRUE(json::json_equal(*result, parse(expected.value)))
        << label << " gave " << json::to_json(*result);
  }
}

Outcome value(std::string_view json) {
  return {std::string(json), std::nullopt};
}
// `hop`, as compact JSON, is the later reference of a chain that failed.
Outcome error(SpecError::Data data, std::optional<std::string> hop = std::nullopt) {
  SpecError error{std::move(data)};
  error.failed_hop = std::move(hop);
  return {{}, std::move(error)};
}

TEST_F(RefResolverTest, ResolvesReferences) {
  std::string pet_file = R"({"Pet": {"type": "object"}, "x#y": 1, "A": 1, "B": 2})";
  struct Case {
    std::string reference;  // JSON text of the "$ref" value
    Outcome outcome;
  };
  // Turns a string into its JSON text, quotes included, so string and non-string references share
  // one table.
  auto text = [](std::string_view reference) {
    return json::to_json(json::Value::string(reference));
  };
  const Case cases[] = {
      {text("#"), value(kRoot)},
      {text("#/components/schemas/Pet"), value(R"({"type": "object"})")},
      {text("#/components/schemas/Missing"),
       error(SpecError::PointerNotFound{"/components/schemas/Missing"})},
      {text("#Pet"), error(SpecError::PointerNotFound{"Pet"})},
      {"5", error(SpecError::RefNotString{"5"})},
      {R"({"a": 1})", error(SpecError::RefNotString{R"({"a":1})"})},
      {text("http://example.com/pet.json#/Pet"),
       error(SpecError::UnsupportedRef{"http://example.com/pet.json#/Pet"})},
      {text("https://example.com/pet.json#/Pet"),
       error(SpecError::UnsupportedRef{"https://example.com/pet.json#/Pet"})},
      {text("pet.json"), error(SpecError::UnsupportedRef{"pet.json"})},
      {text(""), error(SpecError::UnsupportedRef{""})},
      {text("pet.json#"), value(pet_file)},
      {text("pet.json#/Pet"), value(R"({"type": "object"})")},
      {text("pet.json#/x#y"), value("1")},
      {text(specs_ + "/pet.json#/A"), value("1")},
      {text("pet.json#/Missing"), error(SpecError::PointerNotFound{"/Missing"})},
      {text("missing.json#/a"),
       error(SpecError::RefFileError{"/a", specs_ + "/missing.json", kCantOpenFile})},
      {text("paths#/a"), error(SpecError::RefFileError{"/a", specs_ + "/paths", kCantOpenFile})},
      {text("HTTP://example.com/pet.json#/a"),
       error(
           SpecError::RefFileError{"/a", specs_ + "/HTTP://example.com/pet.json", kCantOpenFile})},
      {text("pipe.json#/a"),
       error(SpecError::RefFileError{"/a", specs_ + "/pipe.json", kCantOpenFile})},
      {text("bad.json#/a"),
       error(SpecError::RefFileError{"/a", specs_ + "/bad.json", kInvalidJsonInFile})},
      {text("doc.yaml#/a"),
       error(SpecError::RefFileError{"/a", specs_ + "/doc.yaml", kInvalidJsonInFile})},
  };
  RefResolver r = resolver();
  for (const Case& c : cases) {
    expect_outcome(r.resolve_ref(parse(c.reference), false), c.outcome, c.reference);
    // With switch_base off no reference, failing or not, moves the base directory.
    EXPECT_EQ(r.base_dir(), specs_) << c.reference;
  }
}

// The first read is cached under the text "pet.json", so after the rewrite "pet.json#/B" still
// gives the old 2, while "./pet.json" is another key and reads the new content: files are keyed by
// the reference's file text, not by the path it names.
TEST_F(RefResolverTest, ReadsEachFileOncePerKey) {
  RefResolver r = resolver();
  auto resolve = [&](std::string_view reference) {
    return r.resolve_ref(json::Value::string(reference), false);
  };
  expect_outcome(resolve("pet.json#/A"), value("1"), "first read");
  write_file(dir_ / "specs/pet.json", R"({"A": 10, "B": 20})");
  expect_outcome(resolve("pet.json#/B"), value("2"), "cached");
  expect_outcome(resolve("./pet.json#/A"), value("10"), "another key");

  // Failures leave no entry: the next reference tries again.
  expect_outcome(resolve("later.json#/a"),
                 error(SpecError::RefFileError{"/a", specs_ + "/later.json", kCantOpenFile}),
                 "missing");
  write_file(dir_ / "specs/later.json", R"({"a": true})");
  expect_outcome(resolve("later.json#/a"), value("true"), "created");
  expect_outcome(resolve("bad.json#/a"),
                 error(SpecError::RefFileError{"/a", specs_ + "/bad.json", kInvalidJsonInFile}),
                 "invalid");
  write_file(dir_ / "specs/bad.json", R"({"a": 3})");
  expect_outcome(resolve("bad.json#/a"), value("3"), "repaired");
}

// With switch_base set, a file reference moves the base to that file's directory; later file
// references resolve beside it while local pointers still read the root, and restore_base_dir
// undoes one switch.
TEST_F(RefResolverTest, PathItemReferenceSwitchesTheBaseDirectory) {
  RefResolver r = resolver();
  auto resolve = [&](std::string_view reference, bool switch_base) {
    return r.resolve_ref(json::Value::string(reference), switch_base);
  };
  expect_outcome(resolve("paths/pets.json#/pets", true), value(R"({"get": {}})"), "path item");
  EXPECT_EQ(r.base_dir(), specs_ + "/paths");
  expect_outcome(resolve("common.json#/limit", false), value(R"({"name": "paths-limit"})"),
                 "beside the path item");
  expect_outcome(resolve("#/components/parameters/limit", false),
                 value(R"({"name": "root-limit"})"), "local while switched");
  r.restore_base_dir();
  EXPECT_EQ(r.base_dir(), specs_);
  expect_outcome(resolve("common.json#/limit", false),
                 error(SpecError::RefFileError{"/limit", specs_ + "/common.json", kCantOpenFile}),
                 "after restore");

  // The switch happens also when the file cannot be opened.
  EXPECT_FALSE(resolve("nowhere/pets.json#/pets", true).has_value());
  EXPECT_EQ(r.base_dir(), specs_ + "/nowhere");
  r.restore_base_dir();
  EXPECT_EQ(r.base_dir(), specs_);
  // Restoring with no switch left keeps the resolver's own base directory.
  r.restore_base_dir();
  EXPECT_EQ(r.base_dir(), specs_);

  // Local references never switch.
  expect_outcome(resolve("#/components", true), value(R"({"schemas": {"Pet": {"type": "object"}},
      "parameters": {"limit": {"name": "root-limit"}}})"),
                 "local");
  EXPECT_EQ(r.base_dir(), specs_);
}

// alias.json holds one entry per kind of later hop: a chain across files, a local pointer,
// siblings beside "$ref", non-string references, a self reference spelled another way, a missing
// file two files away, and a path item.
TEST_F(RefResolverTest, FollowsAReferenceToAReferenceWhereItIsWritten) {
  write_file(dir_ / "specs/alias.json", R"({
    "Limit": {"$ref": "parts/limit.json#/Limit"},
    "Local": {"$ref": "#/components/parameters/limit", "description": "alias", "x-n": 1},
    "Named": {"$ref": "pet.json#/Pet", "name": "beside", "in": "query", "schema": {}},
    "Number": {"$ref": 5, "required": true},
    "Null": {"$ref": null},
    "Object": {"$ref": {"a": 1}},
    "Self": {"$ref": "../specs/alias.json#/Self"},
    "Broken": {"$ref": "parts/limit.json#/Broken"},
    "Pets": {"$ref": "paths/pets.json#/pets"}})");
  write_file(dir_ / "specs/parts/limit.json",
             R"({"Limit": {"$ref": "more.json#/Limit"}, "Broken": {"$ref": "gone.json#/x"}})");
  write_file(dir_ / "specs/parts/more.json", R"({"Limit": {"name": "file-limit"}})");
  // c0 leads into alias.json and on to the path item, and each c{i} points at c{i-1}, so
  // "#/chain/c{n}" adds n local hops in front of that chain.
  std::string chain = R"("c0": {"$ref": "alias.json#/Pets"})";
  for (std::size_t i = 1; i <= kMaxReferenceHops; ++i) {
    chain += fmt::format(R"(, "c{}": {{"$ref": "#/chain/c{}"}})", i, i - 1);
  }
  // The root holds the chain, the root-limit parameter, and a two-step loop between
  // components/parameters/a and the top-level b.
  RefResolver r(
      parse(fmt::format(R"({{"chain": {{{}}}, "components": {{"parameters": )"
                        R"({{"limit": {{"name": "root-limit"}}, "a": {{"$ref": "#/b"}}}}}},)"
                        R"( "b": {{"$ref": "#/components/parameters/a"}}}})",
                        chain)),
      SpecVersion::OpenApi31, specs_ + "/openapi.json");
  // Each hop is read against the file it is written in, so alias.json's "parts/limit.json" leads
  // to "more.json" inside parts, while a "#/..." pointer in a file reads the root. A failing later
  // hop is reported with its own "$ref" as failed_hop. The self reference is caught as a cycle
  // though spelled through "../specs", as is the root a-b loop. c29 resolves and c30 fails too
  // long at its last hop, so the bound falls between their lengths.
  const std::pair<std::string_view, Outcome> cases[] = {
      {"alias.json#/Limit", value(R"({"name": "file-limit"})")},
      {"alias.json#/Local", value(R"({"name": "root-limit"})")},
      // A hop builds as a first reference: what stands beside its "$ref" is not read.
      {"alias.json#/Named", value(R"({"type": "object"})")},
      {"alias.json#/Number", error(SpecError::RefNotString{"5"}, "5")},
      {"alias.json#/Null", error(SpecError::RefNotString{"null"}, "null")},
      {"alias.json#/Object", error(SpecError::RefNotString{R"({"a":1})"}, R"({"a":1})")},
      {"alias.json#/Self", error(SpecError::RefCycle{}, R"("../specs/alias.json#/Self")")},
      {"#/components/parameters/a", error(SpecError::RefCycle{}, R"("#/components/parameters/a")")},
      {"alias.json#/Broken",
       error(SpecError::RefFileError{"/x", specs_ + "/parts/gone.json", kCantOpenFile},
             R"("gone.json#/x")")},
      {"#/chain/c29", value(R"({"get": {}})")},
      {"#/chain/c30", error(SpecError::RefChainTooLong{}, R"("paths/pets.json#/pets")")},
  };
  for (const auto& [reference, outcome] : cases) {
    expect_outcome(r.resolve_ref(json::Value::string(reference), false), outcome, reference);
    EXPECT_EQ(r.base_dir(), specs_) << reference;
  }
  // The reason names the first reference and then the failing hop with its own cause; cases[6] and
  // cases[5] are the Self and Object rows.
  EXPECT_EQ(
      unfollowed_reference_reason(json::Value::string("alias.json#/Self"), *cases[6].second.error),
      R"($ref "alias.json#/Self" not followed: it leads to $ref "../specs/alias.json#/Self",)"
      R"( not followed: it leads back to a reference the chain has already followed)");
  EXPECT_EQ(unfollowed_reference_reason(json::Value::string("alias.json#/Object"),
                                        *cases[5].second.error),
            R"($ref "alias.json#/Object" not followed: it leads to $ref {"a":1}, not followed:)"
            R"( it is not a string)");

  // A path item's references resolve against the file its chain ends in.
  for (std::string_view start : {"#/chain/c0", "alias.json#/Pets"}) {
    expect_outcome(r.resolve_ref(json::Value::string(start), true), value(R"({"get": {}})"), start);
    EXPECT_EQ(r.base_dir(), specs_ + "/paths") << start;
    // A single restore undoes the switch of a whole chain followed by resolve_ref.
    r.restore_base_dir();
    EXPECT_EQ(r.base_dir(), specs_) << start;
  }
}

// A caller that reads what stands beside each reference (a path item) follows a chain one link
// at a time: each link is read against the file the one before it led to, switches the base to
// its own file's directory, and the chain's places and bound hold across the links.
TEST_F(RefResolverTest, FollowsAChainOneLinkAtATime) {
  // A carries both a "$ref" and a sibling, as a path item may, and resolve_link returns the whole
  // object.
  write_file(dir_ / "specs/hops/a.json",
             R"({"A": {"$ref": "../paths/pets.json#/pets", "get": {}}})");
  struct Link {
    json::Value reference;
    Outcome outcome;
    std::string base;  // the base directory after the link
  };
  const std::string hops = specs_ + "/hops";
  // Bases are joined without normalising, so the second link's base keeps "hops/../paths".
  const std::string paths = hops + "/../paths";
  // In the first chain a local link moves the base back to the root document's directory, and
  // coming back to hops/a.json is a cycle that still switches the base to hops. A non-string later
  // link fails with its text as failed_hop and leaves the base alone; a non-string first link gets
  // no failed_hop.
  const std::pair<std::string_view, std::vector<Link>> chains[] = {
      {"through files, back to the first",
       {{json::Value::string("hops/a.json#/A"),
         value(R"({"$ref": "../paths/pets.json#/pets", "get": {}})"), hops},
        {json::Value::string("../paths/pets.json#/pets"), value(R"({"get": {}})"), paths},
        {json::Value::string("#/components/parameters/limit"), value(R"({"name": "root-limit"})"),
         specs_},
        {json::Value::string("hops/a.json#/A"), error(SpecError::RefCycle{}, R"("hops/a.json#/A")"),
         hops}}},
      {"a later link that is not a string",
       {{json::Value::string("hops/a.json#/A"),
         value(R"({"$ref": "../paths/pets.json#/pets", "get": {}})"), hops},
        {parse("[1]"), error(SpecError::RefNotString{"[1]"}, "[1]"), hops}}},
      {"a first link that is not a string",
       {{parse("null"), error(SpecError::RefNotString{"null"}), specs_}}},
  };
  for (const auto& [label, links] : chains) {
    RefResolver r = resolver();
    ReferenceChain chain;
    for (const Link& link : links) {
      expect_outcome(r.resolve_link(link.reference, chain, true), link.outcome, label);
      EXPECT_EQ(r.base_dir(), link.base) << label;
    }
    // One restore per link brings the base back.
    for (std::size_t i = 0; i < links.size(); ++i) r.restore_base_dir();
    EXPECT_EQ(r.base_dir(), specs_) << label;
  }

  // The bound counts the links of the chain, not the calls of one.
  std::string chain_text;
  // Builds c0 up to c{kMaxReferenceHops}, each pointing at the next, so the chain never ends by
  // itself.
  for (std::size_t i = 0; i <= kMaxReferenceHops; ++i) {
    chain_text += fmt::format(R"({}"c{}": {{"$ref": "#/c{}"}})", i == 0 ? "" : ", ", i, i + 1);
  }
  RefResolver r(parse("{" + chain_text + "}"), SpecVersion::OpenApi31, specs_ + "/openapi.json");
  ReferenceChain chain;
  json::Value next = json::Value::string("#/c0");
  // Each call follows one link and the next "$ref" comes from its target; the first call past the
  // bound fails on "#/c32".
  for (std::size_t i = 0; i < kMaxReferenceHops; ++i) {
    auto target = r.resolve_link(next, chain, false);
    ASSERT_TRUE(target.has_value()) << i;
    next = *target->find("$ref");
  }
  expect_outcome(r.resolve_link(next, chain, false),
                 error(SpecError::RefChainTooLong{}, R"("#/c32")"), "past the bound");
}

TEST_F(RefResolverTest, WithoutLocationFilesResolveAgainstTheCurrentDirectory) {
  // With no location the base is the working directory at construction time, here specs_ through
  // WorkingDirectory.
  WorkingDirectory cwd(specs_);
  RefResolver r(parse(kRoot), SpecVersion::Swagger2, std::nullopt);
  EXPECT_EQ(r.base_dir(), fs::current_path().string());
  expect_outcome(r.resolve_ref(json::Value::string("pet.json#/A"), false), value("1"), "cwd");
}

TEST_F(RefResolverTest, DocumentFromUrlDoesNotReadLocalFiles) {
  // The file a path made of the URL text would name, relative to the working directory.
  write_file(dir_ / "https:/example.com/specs/pet.json", R"({"Pet": {"type": "string"}})");
  WorkingDirectory cwd(dir_);
  // For both URL schemes relative file references are unsupported, even with switch_base set and a
  // file at the matching local path; local pointers still resolve.
  for (std::string_view location :
       {"https://example.com/specs/openapi.json", "http://example.com/specs/openapi.json"}) {
    RefResolver r(parse(kRoot), SpecVersion::OpenApi31, location);
    for (std::string_view reference : {"pet.json#/Pet", "../specs/pet.json#/Pet"}) {
      expect_outcome(r.resolve_ref(json::Value::string(reference), true),
                     error(SpecError::UnsupportedRef{std::string(reference)}), reference);
    }
    expect_outcome(r.resolve_ref(json::Value::string("#/components/schemas/Pet"), false),
                   value(R"({"type": "object"})"), location);
  }
}

TEST_F(RefResolverTest, ReasonsForReferencesNotFollowed) {
  auto file = [&](std::string_view name) {
    return json::to_json(json::Value::string(specs_ + "/" + std::string(name)));
  };
  // Each row pairs a failing reference with the sentence built from its error; file errors quote
  // the full path as a JSON string, and a missing file, a directory and a FIFO share one wording.
  const std::pair<std::string, std::string> cases[] = {
      {R"("#/components/schemas/Gone")",
       R"($ref "#/components/schemas/Gone" not followed: nothing is at its pointer)"},
      {"5", "$ref 5 not followed: it is not a string"},
      {R"("https://example.com/p.json#/a")",
       R"($ref "https://example.com/p.json#/a" not followed: remote documents are not read)"},
      {R"("pet.json")",
       R"($ref "pet.json" not followed: a file is followed only with a "#" and a pointer)"},
      {R"("missing.json#/a")", R"($ref "missing.json#/a" not followed: )" + file("missing.json") +
                                   " is missing or not a regular file"},
      {R"("paths#/a")",
       R"($ref "paths#/a" not followed: )" + file("paths") + " is missing or not a regular file"},
      {R"("pipe.json#/a")", R"($ref "pipe.json#/a" not followed: )" + file("pipe.json") +
                                " is missing or not a regular file"},
      {R"("doc.yaml#/a")",
       R"($ref "doc.yaml#/a" not followed: )" + file("doc.yaml") + " is not JSON"},
      {R"("pet.json#/Missing")",
       R"($ref "pet.json#/Missing" not followed: nothing is at its pointer)"},
  };
  RefResolver r = resolver();
  for (const auto& [reference, reason] : cases) {
    json::Value value = parse(reference);
    auto result = r.resolve_ref(value, false);
    ASSERT_FALSE(result.has_value()) << reference;
    EXPECT_EQ(unfollowed_reference_reason(value, result.error()), reason) << reference;
  }
  // A file reference in a description located by URL gets its own reason, unlike a remote
  // reference in a local one.
  RefResolver remote(parse(kRoot), SpecVersion::OpenApi31, "https://example.com/openapi.json");
  json::Value reference = json::Value::string("pet.json#/Pet");
  EXPECT_EQ(unfollowed_reference_reason(reference, remote.resolve_ref(reference, false).error()),
            R"($ref "pet.json#/Pet" not followed: a description loaded from a URL has no files )"
            "to follow");

  using Kind = HydrateError::Kind;
  // Schema-level HydrateError kinds have their own wording, "#Pet" differing from another file's
  // reference, and the same text comes back when the error is wrapped in
  // SpecError::HydrationFailed.
  const std::pair<HydrateError, std::string_view> in_schemas[] = {
      {{Kind::NonLocalRef, "pet.json#/Pet", 0, std::nullopt},
       R"($ref "pet.json#/Pet" not followed: it names another file or document inside a schema)"},
      {{Kind::NonLocalRef, "#Pet", 0, std::nullopt},
       R"($ref "#Pet" not followed: inside a schema only pointers into the description )"
       R"(("#/...") are followed)"},
      {{Kind::TargetNotFound, "#/x", 0, std::nullopt},
       R"($ref "#/x" not followed: nothing is at its pointer)"},
      {{Kind::PointerNotUtf8, "#/x/%FF", 3, 1},
       R"($ref "#/x/%FF" not followed: its pointer is not UTF-8 once percent-decoded)"},
  };
  for (const auto& [error, reason] : in_schemas) {
    EXPECT_EQ(unfollowed_reference_reason(error), reason) << error.reference;
    EXPECT_EQ(unfollowed_reference_reason(json::Value::string(error.reference),
                                          SpecError{SpecError::HydrationFailed{error}}),
              reason)
        << error.reference;
  }
}

TEST(RefResolver, NewResolver) {
  // A new resolver keeps its version, takes its base from the location's directory, uses
  // application/json for bodies and no form type, and starts with no problems; take_problems hands
  // the list out and leaves it empty.
  RefResolver r(json::Value::object({}), SpecVersion::OpenApi31, "specs/openapi.json");
  EXPECT_EQ(r.version(), SpecVersion::OpenApi31);
  EXPECT_EQ(r.base_dir(), "specs");
  EXPECT_EQ(r.body_media_type(), "application/json");
  EXPECT_FALSE(r.form_media_type().has_value());
  EXPECT_TRUE(r.problems().empty());

  r.problems().push_back(
      {"/pets", SpecError{SpecError::MissingField{"name"}}, http::HttpMethod::GET});
  std::vector<BuildProblem> taken = r.take_problems();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].error.kind(), SpecError::Kind::MissingField);
  EXPECT_TRUE(r.problems().empty());

  // An empty location and a bare file name give an empty base, and "/" keeps "/" as the base
  // although parent_directory gives nothing for it.
  for (auto [location, base] : {std::pair{"", ""}, {"/", "/"}, {"openapi.json", ""}}) {
    EXPECT_EQ(RefResolver(json::Value(), SpecVersion::Swagger2, location).base_dir(), base)
        << location;
  }
}

TEST(ParentDirectory, Cases) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> parent;
  };
  // Trailing slashes are dropped first, so "a/b/" gives "a" and "specs/" gives ""; repeated
  // separators count as one; a file at the root has "/" as parent, a bare name has "", and an
  // empty path or one of only slashes has none.
  for (const Case& c : {Case{"specs/openapi.json", "specs"},
                        {"openapi.json", ""},
                        {"", std::nullopt},
                        {"/", std::nullopt},
                        {"//", std::nullopt},
                        {"/openapi.json", "/"},
                        {"specs/", ""},
                        {"a//b.json", "a"},
                        {"a/b/", "a"},
                        {"/a/b/c.json", "/a/b"}}) {
    EXPECT_EQ(parent_directory(c.path), c.parent) << c.path;
  }
}

}  // namespace
}  // namespace palomint::openapi
