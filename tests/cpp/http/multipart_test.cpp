/*
 * Tests MultipartReader, which gives one result per next_part call. A call yields an error, an
 * empty value at the end, or a part whose name, filename, content type and body are read from the
 * data. The table cases go through read_all, which turns the whole sequence of calls into one
 * string, so a single comparison covers every part and the way the pass stops. Further tests cover
 * find_boundary, multipart_boundary, very large and very many parts, and random input.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "support/case_name.h"

namespace palomint::http {
namespace {

// Every call's result until the end or an error: "part(name,filename,type|body)" with "-"
// for an absent text, "end", or the error's name.
std::string read_all(std::string_view data, std::string_view boundary) {
  MultipartReader reader(data, boundary);
  std::string out;
  auto text = [](const std::optional<std::string_view>& t) {
    return t ? std::string(*t) : std::string("-");
  };
  // After 100 calls the loop stops and appends "...", so a reader that never ends fails the
  // comparison instead of hanging the test.
  for (int calls = 0; calls < 100; ++calls) {
    auto result = reader.next_part();
    if (!out.empty()) out += ' ';
    // The outer result carries the error. An empty inner value means the data ended after a
    // closing delimiter.
    if (!result) return out + std::string(multipart_error_name(result.error()));
    if (!*result) return out + "end";
    const MultipartPart& part = **result;
    out += "part(" + text(part.name) + "," + text(part.filename) + "," + text(part.content_type()) +
           "|" + std::string(part.body) + ")";
  }
  return out + "...";
}

// The default boundary "B" matches the "--B" delimiter written in kHead and in most cases.
struct ReaderCase {
  std::string label;
  std::string data;
  std::string expected;
  std::string boundary = "B";
};
// gtest calls this to print a failing case, so only the label appears instead of the raw bytes.
void PrintTo(const ReaderCase& c, std::ostream* os) {
  *os << c.label;
}

// kHead + text starts a part named "a" whose body is that text.
const std::string kHead = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";

std::string header_lines(int count) {
  std::string lines;
  // With the content-disposition line added, 31 of these lines make 32 headers, which is accepted,
  // and 32 make 33, which is refused.
  for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  return lines;
}

class MultipartReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(MultipartReaderTest, ReadsPartsUntilEndOrError) {
  EXPECT_EQ(read_all(GetParam().data, GetParam().boundary), GetParam().expected);
}

// Text before the first delimiter is skipped, and a closing delimiter ends the pass whatever
// follows it. A delimiter line may end in blanks, but it needs CRLF. Parameter names match
// exactly, so "Name", "name =" and "filename*" are ignored. A quoted ";" still splits the
// parameter. Outer quote characters are stripped and inner ones kept. A missing
// content-disposition stops the pass even when a later part is valid. A bad content-type byte is
// replaced rather than refused. Only a CRLF before a delimiter is cut from the body; a lone LF
// stays. With boundary "abc", the delimiter in "---abc" starts at offset 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultipartReaderTest,
    ::testing::Values(
        ReaderCase{"empty data", "", "end"}, ReaderCase{"no delimiter", "hello", "NoBoundary"},
        ReaderCase{"closing delimiter first", "--B--garbage --B\r\n", "end"},
        ReaderCase{
            "two parts",
            kHead + "abc\r\n--B\r\ncontent-disposition: form-data; name=b\r\n\r\nxy\r\n--B--",
            "part(a,-,-|abc) part(b,-,-|xy) end"},
        ReaderCase{"preamble and blanks after the delimiter",
                   "preamble --B  \t\r\ncontent-disposition: form-data; name=a\r\n\r\nv\r\n--B--",
                   "part(a,-,-|v) end"},
        ReaderCase{"text after the delimiter", "--Bx\r\n", "NoCrlfAfterBoundary"},
        ReaderCase{"LF alone after the delimiter", "--B\n", "NoCrlfAfterBoundary"},
        ReaderCase{"data ends after the delimiter", "--B", "NoCrlfAfterBoundary"},
        ReaderCase{"headers without a blank line", "--B\r\ncontent-disposition: form-data\r\n",
                   "IncompleteHeaders"},
        ReaderCase{"32 header lines",
                   "--B\r\ncontent-disposition: form-data; name=a\r\n" + header_lines(31) +
                       "\r\nv\r\n--B--",
                   "part(a,-,-|v) end"},
        ReaderCase{"33 header lines",
                   "--B\r\ncontent-disposition: form-data; name=a\r\n" + header_lines(32) +
                       "\r\nv\r\n--B--",
                   "InvalidHeaders"},
        ReaderCase{"blank inside a header name", "--B\r\nContent Disposition: x\r\n\r\nv\r\n--B--",
                   "InvalidHeaders"},
        ReaderCase{"blank before the colon", "--B\r\ncontent-disposition : x\r\n\r\nv\r\n--B--",
                   "InvalidHeaders"},
        ReaderCase{"folded header line",
                   "--B\r\ncontent-disposition: form-data;\r\n name=a\r\n\r\nv\r\n--B--",
                   "InvalidHeaders"},
        ReaderCase{"control character in a value",
                   "--B\r\ncontent-disposition: form-data;\x01 name=a\r\n\r\nv\r\n--B--",
                   "InvalidHeaders"},
        ReaderCase{"upper-case header with name and filename",
                   "--B\r\nCONTENT-DISPOSITION: form-data; name=\"a\"; filename=\"x.txt\"\r\n\r\n"
                   "v\r\n--B--",
                   "part(a,x.txt,-|v) end"},
        ReaderCase{"semicolon inside quotes splits",
                   "--B\r\ncontent-disposition: form-data; name=\"a;b\"\r\n\r\nv\r\n--B--",
                   "part(a,-,-|v) end"},
        ReaderCase{"parameter names in other case or with blanks",
                   "--B\r\ncontent-disposition: form-data; Name=\"a\"; name = \"b\"; "
                   "filename*=UTF-8''x\r\n\r\nv\r\n--B--",
                   "part(-,-,-|v) end"},
        ReaderCase{"bare name is empty, later name wins",
                   "--B\r\ncontent-disposition: form-data; name=; name=a; name=b\r\n\r\nv\r\n--B--",
                   "part(b,-,-|v) end"},
        ReaderCase{
            "quote trimming",
            "--B\r\ncontent-disposition: form-data; name=\"\"a\"\"; filename=\"a\"b\"\r\n\r\n"
            "v\r\n--B\r\ncontent-disposition: form-data; name=\"\"\"\r\n\r\nw\r\n--B--",
            "part(a,a\"b,-|v) part(,-,-|w) end"},
        ReaderCase{"missing content-disposition ends the pass",
                   "--B\r\ncontent-type: text/plain\r\n\r\nv\r\n" + kHead + "w\r\n--B--",
                   "MissingContentDisposition"},
        ReaderCase{"content-disposition not UTF-8",
                   "--B\r\ncontent-disposition: form-data; name=\xFF\r\n\r\nv\r\n--B--",
                   "InvalidContentDisposition"},
        ReaderCase{
            "content type with an invalid byte",
            "--B\r\ncontent-disposition: form-data; name=a\r\ncontent-type: text/\xFF\r\n\r\n"
            "v\r\n--B--",
            "part(a,-,text/\xEF\xBF\xBD|v) end"},
        ReaderCase{"delimiter right after the headers", kHead + "--B--", "part(a,-,-|) end"},
        ReaderCase{"LF before the delimiter stays", kHead + "abc\n--B--", "part(a,-,-|abc\n) end"},
        ReaderCase{"no line end before the delimiter", kHead + "abc--B--", "part(a,-,-|abc) end"},
        ReaderCase{"last part without a delimiter", kHead + "abc", "NoBoundary"},
        ReaderCase{"last delimiter without closing hyphens", kHead + "abc\r\n--B",
                   "part(a,-,-|abc) NoCrlfAfterBoundary"},
        ReaderCase{"delimiter found after a hyphen",
                   "---abc\r\ncontent-disposition: form-data; name=a\r\n\r\nv\r\n--abc--",
                   "part(a,-,-|v) end", "abc"},
        ReaderCase{"empty boundary is refused", "--\r\ncontent-disposition: x; name=a\r\n\r\nv--",
                   "NoBoundary", ""}),
    testing::ReadableName());

// find_boundary returns the offset of "--" plus the boundary at or after the given position. In
// "---abc" it is found at 1. From 2, only "-abc" is left. "x--ab" is too short to hold "--abc".
TEST(MultipartReader, FindsDelimiterAnywhere) {
  MultipartReader reader("---abc", "abc");
  EXPECT_EQ(reader.find_boundary(0), 1u);
  EXPECT_EQ(reader.find_boundary(2), std::nullopt);
  EXPECT_EQ(MultipartReader("x--ab", "abc").find_boundary(0), std::nullopt);
}

TEST(MultipartBoundary, TakesTheFirstNonEmptyBoundaryParameter) {
  auto boundary = [](std::string_view text) -> std::string {
    auto type = MediaType::parse(text);
    auto found = multipart_boundary(*type);
    return found ? std::string(*found) : std::string("none");
  };
  // The first boundary parameter wins, and its quoted value keeps the blank inside it. A quoted
  // empty value counts as no boundary.
  EXPECT_EQ(boundary("multipart/form-data; boundary=\"a b\"; boundary=c"), "a b");
  EXPECT_EQ(boundary("multipart/form-data"), "none");
  EXPECT_EQ(boundary("multipart/form-data; boundary=\"\""), "none");
}

TEST(MultipartReader, LargeAndManyPartsStayBounded) {
  // A 10 MiB body comes back whole in a single part with its exact length.
  std::string big = kHead + std::string(10 * 1024 * 1024, 'x') + "\r\n--B--";
  MultipartReader big_reader(big, "B");
  auto part = big_reader.next_part();
  ASSERT_TRUE(part && *part);
  EXPECT_EQ((*part)->body.size(), 10u * 1024 * 1024);

  std::string many;
  // Each part is kHead plus "v" and CRLF, and one closing delimiter ends the data. Every one of
  // the 10000 calls must succeed before the end.
  for (int i = 0; i < 10000; ++i) many += kHead + "v\r\n";
  many += "--B--";
  MultipartReader reader(many, "B");
  int parts = 0;
  while (true) {
    auto next = reader.next_part();
    ASSERT_TRUE(next.has_value());
    if (!*next) break;
    ++parts;
  }
  EXPECT_EQ(parts, 10000);
}

// Random bodies built from the pieces the reader looks for: every pass ends, every call
// advances or stops, and every part lies inside the data.
TEST(MultipartReader, RandomInputEndsCleanly) {
  // The pieces are the delimiters, line ends, blanks, quotes, separators and invalid bytes that
  // the reader reacts to. Joining them at random reaches its edge cases far more often than random
  // bytes would.
  const std::string_view pieces[] = {
      "--B",      "--B--", "\r\n", "\n",
      "\r\n\r\n", " ",     "-",    "content-disposition: form-data; name=\"a\"",
      ":",        "x",     "\xFF", "content-type: \xC3",
      ";",        "\"",    "\t"};
  // A fixed seed makes every round, and any failure it prints, the same on each run.
  std::mt19937 random(20261214);
  for (int round = 0; round < 3000; ++round) {
    std::string data;
    // Each round joins 0 to 39 pieces.
    int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) data += pieces[random() % std::size(pieces)];
    MultipartReader reader(data, "B");
    for (int calls = 0;; ++calls) {
      // Reaching 1000 calls without an error or an end counts as a reader that does not advance,
      // and the failure message prints the data.
      ASSERT_LT(calls, 1000) << data;
      auto result = reader.next_part();
      if (!result || !*result) break;
      const MultipartPart& part = **result;
      // These checks hold only if the body points into the data buffer itself, not into a copy.
      EXPECT_GE(part.body.data(), data.data());
      EXPECT_LE(part.body.data() + part.body.size(), data.data() + data.size());
    }
  }
}

}  // namespace
}  // namespace palomint::http
