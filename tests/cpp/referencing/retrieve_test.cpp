/*
 * Exercises retrieval of JSON documents by URI in three settings: file URIs read from a per-test
 * temporary directory, HTTP URLs answered by a LoopbackServer, and schemes or settings the
 * retriever turns away. Most cases go through expect_outcome. It parses the URI against the
 * default base and calls retrieve. It then compares either the compact serialization of the result
 * or the error kind and a part of its message. The FileRetrieval fixture makes a fresh directory
 * in SetUp and deletes it in TearDown, so files written by one test never reach another.
 */
#include "referencing/retrieve.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/loopback_server.h"

namespace palomint::referencing {
namespace {

using testing::LoopbackServer;
using testing::Response;

Uri uri_of(std::string_view text) {
  // A URI that fails to parse is reported as a non-fatal failure that names the text, so a bad
  // case is visible in the output.
  std::expected<Uri, ReferencingError> uri = parse_uri_against_default_base(text);
  EXPECT_TRUE(uri.has_value()) << text;
  return std::move(*uri);
}

// Either the compact JSON of the document or the kind of failure and a part of
// its text.
struct Outcome {
  // When set, retrieval must succeed and give exactly this text, and kind and message_part are not
  // looked at.
  std::optional<std::string_view> document;
  // Defaults to Json, so a failure case that names no kind expects a JSON error.
  RetrieveErrorKind kind = RetrieveErrorKind::Json;
  // The empty default is found at position 0 of any message, so cases that give no part pass the
  // substring check.
  std::string_view message_part = "";
};

void expect_outcome(const Retrieve& retriever, std::string_view uri, const Outcome& expected) {
  std::expected<json::Value, RetrieveError> got = retriever.retrieve(uri_of(uri));
  if (expected.document) {
    // ASSERT inside a void helper returns only from the helper, so the caller's loop still goes on
    // to the next case.
    ASSERT_TRUE(got.has_value()) << uri << ": " << got.error().debug_string();
    // The cases show that members come back ordered by name ("b" before "type") and that 2.50
    // keeps its written digits.
    EXPECT_EQ(json::to_json(*got), *expected.document) << uri;
  } else {
    ASSERT_FALSE(got.has_value()) << uri << " gave " << json::to_json(*got);
    EXPECT_EQ(got.error().kind(), expected.kind) << uri << ": " << got.error().debug_string();
    EXPECT_NE(got.error().message().find(expected.message_part), std::string::npos)
        << uri << ": " << got.error().message();
  }
}

class FileRetrieval : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "retrieve-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why the mutable buffer of pattern is
    // passed.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(std::string_view name, std::string_view content) {
    std::filesystem::path path = dir_ / std::string(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned. Binary mode keeps bytes such as the "\n\t" of blank.json unchanged.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(FileRetrieval, ReadsThePathAsWritten) {
  write("doc.json", R"( {"type": "integer", "b": [1, 2.50]} )");
  // Both spellings exist so the outcome shows which name is opened: the expected {"literal":true}
  // means the %20 in the URI is not decoded.
  write("a%20b.json", R"({"literal": true})");
  write("a b.json", R"({"decoded": true})");
  write("trailing.json", R"({"a": 1} x)");
  write("blank.json", " \n\t ");
  // 129 nested arrays, which the cases below expect to fail as a Json error.
  write("deep.json", std::string(129, '[') + std::string(129, ']'));
  // A directory read as a document is expected as a Json error whose message contains "directory".
  std::filesystem::create_directory(dir_ / "folder");
  const std::string dir = dir_.string();

  struct Case {
    std::string uri;
    Outcome outcome;
  };
  const Case cases[] = {
      {"file://" + dir + "/doc.json", {R"({"b":[1,2.50],"type":"integer"})"}},
      // The authority and the query are not looked at.
      {"file://localhost" + dir + "/doc.json", {R"({"b":[1,2.50],"type":"integer"})"}},
      {"file://" + dir + "/doc.json?v=2", {R"({"b":[1,2.50],"type":"integer"})"}},
      {"file://" + dir + "/a%20b.json", {R"({"literal":true})"}},
      {"file://" + dir + "/missing.json", {std::nullopt, RetrieveErrorKind::Io, "No such file"}},
      {"file://" + dir + "/trailing.json", {std::nullopt, RetrieveErrorKind::Json}},
      {"file://" + dir + "/blank.json", {std::nullopt, RetrieveErrorKind::Json}},
      {"file://" + dir + "/deep.json", {std::nullopt, RetrieveErrorKind::Json}},
      {"file://" + dir + "/folder", {std::nullopt, RetrieveErrorKind::Json, "directory"}},
  };
  DefaultRetriever retriever;
  for (const Case& c : cases) expect_outcome(retriever, c.uri, c.outcome);
}

TEST_F(FileRetrieval, UnreadableFileIsAnOsError) {
  // Permission bits do not stop root, so the expected failure cannot happen there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const std::string path = write("secret.json", "{}");
  // Mode 0 removes every permission bit, so opening fails with "Permission denied", reported as
  // Io.
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  expect_outcome(DefaultRetriever(), "file://" + path,
                 {std::nullopt, RetrieveErrorKind::Io, "Permission denied"});
}

TEST_F(FileRetrieval, NonFetchingRetrieverRefusesEverything) {
  const std::string path = write("doc.json", "{}");
  // An existing file and an https URL get the same message and debug string, so the refusal
  // depends neither on the scheme nor on whether the target exists.
  for (const std::string& uri : {"file://" + path, std::string("https://example.com/s.json")}) {
    std::expected<json::Value, RetrieveError> got = NonFetchingRetriever().retrieve(uri_of(uri));
    ASSERT_FALSE(got.has_value()) << uri;
    EXPECT_EQ(got.error().message(), "Default retriever does not fetch resources");
    EXPECT_EQ(got.error().debug_string(), "DefaultRetrieverError");
  }
}

// The retriever of a description that came from a URL: no file is opened for it, whatever
// the path, while http documents are still fetched.
TEST_F(FileRetrieval, FilesAreRefusedWhereLocalFilesAreNotRead) {
  const std::string path = write("doc.json", "{}");
  // Built with false, this retriever shows the refusing behaviour described above.
  const DefaultRetriever remote(false);
  // The missing file also gives Refused rather than Io, so the refusal comes before any attempt to
  // open the path.
  for (const std::string& uri : {"file://" + path, "file://" + dir_.string() + "/missing.json",
                                 std::string("file:///etc/hostname")}) {
    expect_outcome(remote, uri,
                   {std::nullopt, RetrieveErrorKind::Refused,
                    "a description loaded from a URL reads no local files"});
  }
  LoopbackServer server;
  server.serve("/schema.json", Response{.body = {R"({"type": "string"})"}});
  // The same retriever still fetches over http.
  expect_outcome(remote, server.url("/schema.json"), {R"({"type":"string"})"});
}

TEST(Retrieval, UnknownSchemesAreNamed) {
  DefaultRetriever retriever;
  for (std::string_view scheme : {"ftp", "urn", "json-schema"}) {
    // The urn case has no authority, so it is written without "//". The message names only the
    // scheme.
    const std::string uri = scheme == "urn" ? "urn:example:x" : std::string(scheme) + "://host/x";
    std::expected<json::Value, RetrieveError> got = retriever.retrieve(uri_of(uri));
    ASSERT_FALSE(got.has_value()) << uri;
    EXPECT_EQ(got.error().kind(), RetrieveErrorKind::UnknownScheme);
    EXPECT_EQ(got.error().message(), "Unknown scheme " + std::string(scheme));
  }
}

TEST(Retrieval, HttpDocumentsAndFailures) {
  LoopbackServer server;
  server.serve("/schema.json", Response{.headers = {{"Content-Type", "application/json"}},
                                        .body = {R"({"$id": "x", )", R"("type": "string"})"}});
  server.serve("/moved", testing::redirect(301, "/schema.json"));
  // A 301 to a path on the same server is followed, while a 302 to a file URI ends as an Http
  // error mentioning the redirect.
  server.serve("/to-file", testing::redirect(302, "file:///etc/hostname"));
  // A JSON content type and body do not rescue a 404, so the status decides the outcome before the
  // body is decoded.
  server.serve("/missing", Response{.status_line = "HTTP/1.1 404 Not Found",
                                    .headers = {{"Content-Type", "application/json"}},
                                    .body = {R"({"error": "not found"})"}});
  server.serve("/broken",
               Response{.status_line = "HTTP/1.1 500 Internal Server Error", .body = {"{}"}});
  // A status outside the usual range is still an Http error, and the message carries both the code
  // and the reason text.
  server.serve("/odd", Response{.status_line = "HTTP/1.1 600 Odd", .body = {"{}"}});
  server.serve("/page", Response{.headers = {{"Content-Type", "text/html"}},
                                 .body = {"<html><body>Schema</body></html>"}});
  // Like the html page, the default Response is expected to fail as a Json decoding error.
  server.serve("/empty", Response{});

  struct Case {
    std::string_view target;
    Outcome outcome;
  };
  const Case cases[] = {
      {"/schema.json", {R"({"$id":"x","type":"string"})"}},
      {"/moved", {R"({"$id":"x","type":"string"})"}},
      {"/to-file", {std::nullopt, RetrieveErrorKind::Http, "redirect"}},
      {"/missing", {std::nullopt, RetrieveErrorKind::Http, "404"}},
      {"/broken", {std::nullopt, RetrieveErrorKind::Http, "500"}},
      {"/odd", {std::nullopt, RetrieveErrorKind::Http, "HTTP status error (600 Odd)"}},
      {"/page", {std::nullopt, RetrieveErrorKind::Json, "error decoding response body"}},
      {"/empty", {std::nullopt, RetrieveErrorKind::Json, "error decoding response body"}},
  };
  DefaultRetriever retriever;
  for (const Case& c : cases) expect_outcome(retriever, server.url(c.target), c.outcome);
}

TEST(Retrieval, RefusedConnectionIsAnHttpError) {
  std::string url;
  {
    // The server goes out of scope before retrieve is called, so the URL is used after the server
    // is gone. Any message is accepted as long as the kind is Http.
    LoopbackServer closed;
    url = closed.url("/schema.json");
  }
  expect_outcome(DefaultRetriever(), url, {std::nullopt, RetrieveErrorKind::Http});
}

}  // namespace
}  // namespace palomint::referencing
