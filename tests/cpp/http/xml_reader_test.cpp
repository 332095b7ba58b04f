/*
 * Each test feeds markup to XmlReader and checks the outcome. The parameterized cases go through
 * `events`, which calls next() until end of input or an error and renders each event as one
 * compact token. The expected strings are compared whole, so they check both the order of events
 * and the point where an error ends the stream. Separate tests check the nesting cap,
 * parse_xml_attributes on good, malformed and very long inputs, and that random markup always ends
 * within a bounded number of calls.
 */
#include "http/xml_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/case_name.h"

namespace palomint::http {
namespace {

// The events up to the end of input as "kind:name:attributes:text" lines, or "error" last.
std::string events(std::string_view xml) {
  // Indexed by the event kind's integer value, so the order here must follow XmlEventKind's order;
  // a kind past the tenth entry would read outside the array.
  static constexpr std::string_view kNames[] = {"start",   "end",  "empty", "text",    "cdata",
                                                "comment", "decl", "pi",    "doctype", "eof"};
  XmlReader reader(xml);
  std::string out;
  // The 100-call cap keeps a reader that never reaches end of input from looping forever; the
  // string then lacks "eof" and the comparison fails.
  for (int i = 0; i < 100; ++i) {
    auto event = reader.next();
    // The separator goes in before the error check, so "<a></b>" renders "start:a error", while an
    // error on the first call gives a bare "error".
    if (!out.empty()) out += ' ';
    if (!event) return out + "error";
    out += std::string(kNames[static_cast<int>(event->kind)]);
    if (!event->name.empty()) out += ":" + std::string(event->name);
    if (!event->attributes.empty()) out += "[" + std::string(event->attributes) + "]";
    if (!event->text.empty()) out += "'" + std::string(event->text) + "'";
    if (event->kind == XmlEventKind::EndOfInput) return out;
  }
  return out;
}

struct EventCase {
  std::string label;
  std::string xml;
  std::string expected;
};
// gtest prints a failing parameter with this, so a failure names the case label rather than
// dumping its fields.
void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.label;
}

class XmlReaderTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(XmlReaderTest, Events) {
  EXPECT_EQ(events(GetParam().xml), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlReaderTest,
    ::testing::Values(
        EventCase{"prolog", "<?xml version='1.0'?><?pi x?><!-- a -- b --><r/>",
                  "decl'xml version='1.0'' pi'pi x' comment' a -- b ' empty:r eof"},
        EventCase{"attributes with quoted angle bracket", "<p:r a=\"x>y\" b='1'>t</p:r >",
                  "start:p:r[a=\"x>y\" b='1'] text't' end:p:r eof"},
        EventCase{"document type with internal subset never expanded",
                  "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>",
                  "doctype' x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]' start:x text'&e;' "
                  "end:x eof"},
        EventCase{"cdata", "<a><![CDATA[<&>]]></a>", "start:a cdata'<&>' end:a eof"},
        EventCase{"end tag closing nothing", "</a>", "error"},
        EventCase{"end tag of another element", "<a></b>", "start:a error"},
        EventCase{"ampersand without semicolon", "<a>x &amp y</a>", "start:a error"},
        EventCase{"unclosed tag", "<a b='1", "error"},
        EventCase{"unclosed processing instruction", "<?xml", "error"},
        EventCase{"unknown markup", "<!ELEMENT a>", "error"},
        EventCase{"empty name", "< a>", "error"}),
    testing::ReadableName());

// Each of the kMaxXmlDepth opening tags yields one start event; the following <b/> would sit one
// level deeper, so that call must fail with TooDeep rather than report an empty element.
TEST(XmlReader, RefusesNestingBeyondTheCap) {
  std::string xml;
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) xml += "<a>";
  xml += "<b/>";
  XmlReader reader(xml);
  for (std::size_t i = 0; i < kMaxXmlDepth; ++i) ASSERT_TRUE(reader.next().has_value());
  auto deeper = reader.next();
  ASSERT_FALSE(deeper.has_value());
  EXPECT_EQ(deeper.error(), XmlError::TooDeep);
}

TEST(XmlAttributes, ParsesOrRefuses) {
  std::vector<XmlAttribute> out;
  // Spaces around '=' and around the list are allowed, a prefixed name is one name, and the value
  // comes back undecoded.
  ASSERT_TRUE(parse_xml_attributes(" a = \"1\" p:a='&x;' ", out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].name, "p:a");
  EXPECT_EQ(out[1].value, "&x;");
  // Refused in order: a name with no '=', a missing value, an unquoted value, an unclosed quote, a
  // repeated name even with another quote style, and a missing name.
  for (std::string_view bad : {"a", "a=", "a=1", "a='1", "a='1' a=\"2\"", "=\"1\""}) {
    EXPECT_FALSE(parse_xml_attributes(bad, out)) << bad;
  }
}

// A hostile tag carries a hundred thousand attributes: a repetition far apart is still found,
// and distinct names all read.
TEST(XmlAttributes, ManyAttributes) {
  std::string raw;
  for (int i = 0; i < 100000; ++i) raw += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  std::vector<XmlAttribute> out;
  ASSERT_TRUE(parse_xml_attributes(raw, out));
  EXPECT_EQ(out.size(), 100000u);
  EXPECT_EQ(out.back().value, "99999");
  // The repeat of a3 lies about 100000 attributes after the first a3.
  EXPECT_FALSE(parse_xml_attributes(raw + " a3='x'", out));
  // p:b counts as a name distinct from b; only the final b='3' repeats the first one.
  EXPECT_FALSE(parse_xml_attributes(" b='1'" + raw + " p:b='2' b='3'", out));
}

// Random documents from markup pieces: the reader always ends, in an error or end of input.
TEST(XmlReader, RandomInputEndsCleanly) {
  const std::string_view pieces[] = {"<a",  ">",  "</a>", "/>",        "<!--", "-->", "<![CDATA[",
                                     "]]>", "<?", "?>",   "<!DOCTYPE", "[",    "]",   "'",
                                     "\"",  "&",  ";",    "x",         " ",    "<"};
  // The fixed seed makes every run build the same 5000 documents, so a failure can be reproduced
  // from the printed xml.
  std::mt19937 random(7);
  for (int round = 0; round < 5000; ++round) {
    std::string xml;
    int length = static_cast<int>(random() % 50);
    for (int i = 0; i < length; ++i) xml += pieces[random() % std::size(pieces)];
    XmlReader reader(xml);
    for (int calls = 0;; ++calls) {
      // For example, with 3 pieces this allows at most 8 calls to next() before the assertion
      // fails, so a reader that stops making progress is caught.
      ASSERT_LE(calls, 2 * length + 1) << xml;
      auto event = reader.next();
      if (!event || event->kind == XmlEventKind::EndOfInput) break;
    }
  }
}

}  // namespace
}  // namespace palomint::http
