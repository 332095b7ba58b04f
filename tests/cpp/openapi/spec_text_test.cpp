/*
 * Checks how spec text is loaded. read_spec_file reads a whole file or returns a SpecLoadError of
 * kind ReadFile, carrying the system's message and a not-found flag. prefers_yaml chooses a reader
 * from the extension of a path's last name. parse_spec_text accepts text that either the JSON or
 * the YAML reader takes, and otherwise reports both errors with JSON first. The file tests use a
 * fixture that gives each test its own temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "json/value.h"
#include "openapi/build/spec_text.h"

namespace palomint::openapi {
namespace {

namespace fs = std::filesystem;

class SpecFiles : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in the buffer in place, so the string then holds the name
  // of the created directory; the ASSERT ends the test if no directory could be made.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "palomint-spec-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes the directory and everything write placed in it, so each test starts from
  // an empty directory.
  void TearDown() override { fs::remove_all(dir_); }

  // Creates parent directories so nested names like "sub/spec.json" work, and writes in binary so
  // the bytes land unchanged. The temporary ofstream is closed at the end of the statement, before
  // the caller reads the file back.
  std::string write(std::string_view name, std::string_view content) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  fs::path dir_;
};

TEST_F(SpecFiles, ReadsWholeFiles) {
  // Covers an empty file, which must read as empty text rather than an error, a short file, and a
  // 200,000-byte file that must come back whole.
  std::string big(200000, 'x');
  for (std::string_view content :
       {std::string_view(""), std::string_view("openapi: 3.0.0\n"), std::string_view(big)}) {
    auto text = read_spec_file(write("spec.yaml", content));
    ASSERT_TRUE(text.has_value()) << text.error().text();
    EXPECT_EQ(*text, content);
  }
}

TEST_F(SpecFiles, ReadErrorsCarryTheSystemText) {
  write("sub/spec.json", "{}");
  write("bad.json", "{\"a\":\"\xC3\x28\"}");
  struct Case {
    std::string path;
    std::string text;
    bool not_found;
  };
  // Only the missing file sets not_found. "sub/spec.json/x" walks through a regular file as if it
  // were a directory. The NUL path is built with an explicit length of 10 so the NUL stays inside
  // the string. bad.json holds a byte pair that is not valid UTF-8.
  const Case cases[] = {
      {(dir_ / "missing.json").string(),
       "Failed to read file: No such file or directory (os error 2)", true},
      {(dir_ / "sub").string(), "Failed to read file: Is a directory (os error 21)", false},
      {(dir_ / "sub/spec.json/x").string(), "Failed to read file: Not a directory (os error 20)",
       false},
      {std::string("spec\0.json", 10),
       "Failed to read file: file name contained an unexpected NUL byte", false},
      {(dir_ / "bad.json").string(), "Failed to read file: stream did not contain valid UTF-8",
       false},
  };
  for (const Case& c : cases) {
    auto text = read_spec_file(c.path);
    ASSERT_FALSE(text.has_value()) << c.path;
    EXPECT_EQ(text.error().kind, SpecLoadError::Kind::ReadFile);
    EXPECT_EQ(text.error().text(), c.text);
    EXPECT_EQ(text.error().not_found, c.not_found) << c.path;
  }
}

TEST(PrefersYaml, ByTheLastNamesExtension) {
  struct Case {
    std::string_view path;
    bool yaml;
  };
  // Trailing slashes and "." components are skipped to find the last name, ".." yields no
  // extension, matching is case-sensitive, and a name that is only ".yaml" counts as having no
  // extension.
  for (const Case& c : {Case{"api/spec.yaml", true},
                        {"spec.yml", true},
                        {"spec.tar.yaml", true},
                        {"spec.yaml/", true},
                        {"./spec.yaml/.", true},
                        {"a//spec.yml//", true},
                        {"spec.YAML", false},
                        {".yaml", false},
                        {"spec.json", false},
                        {"spec.", false},
                        {"spec", false},
                        {"", false},
                        {"/", false},
                        {"spec.yaml/..", false},
                        {"..", false},
                        {"x.yaml/spec.json", false}}) {
    EXPECT_EQ(prefers_yaml(c.path), c.yaml) << c.path;
  }
}

TEST(ParseSpecText, EitherReaderMayAccept) {
  struct Case {
    std::string_view text;
    bool prefer_yaml;
    std::string_view json;
  };
  // The preference only orders the attempts: YAML text parses with prefer_yaml false and JSON text
  // with it true. "1 2" is not JSON and becomes a YAML string, and JSON keeps "1.50" exactly as
  // written.
  for (const Case& c :
       {Case{"openapi: 3.1.0\npaths: {}\n", false, R"({"openapi":"3.1.0","paths":{}})"},
        {R"({"paths": {"/a": {}}})", true, R"({"paths":{"/a":{}}})"},
        {"1 2", false, "\"1 2\""},
        // YAML would read 1.0 as a float too; JSON keeps the text as written.
        {"{\"n\": 1.50}", false, R"({"n":1.50})"}}) {
    auto value = parse_spec_text(c.text, c.prefer_yaml);
    ASSERT_TRUE(value.has_value()) << c.text << value.error().text();
    EXPECT_EQ(json::to_json(*value), c.json);
  }
}

TEST(ParseSpecText, BothErrorsWithJsonFirst) {
  for (bool prefer_yaml : {false, true}) {
    // The unclosed flow sequence fails in both readers, so the error must carry both messages
    // whatever the preference.
    auto value = parse_spec_text("a: [1\n", prefer_yaml);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().kind, SpecLoadError::Kind::Parse);
    std::string text = value.error().text();
    // rfind with a start position of 0 can only match at the beginning, so this checks that the
    // text starts with the JSON part.
    EXPECT_EQ(text.rfind("Parse error:\n  JSON: ", 0), 0u) << text;
    std::size_t yaml_at = text.find("\n  YAML: ");
    ASSERT_NE(yaml_at, std::string::npos) << text;
    EXPECT_NE(text.find("at line 1 column 1"), std::string::npos) << text;  // the JSON error
    EXPECT_LT(text.find("JSON"), yaml_at);
  }
}

}  // namespace
}  // namespace palomint::openapi
