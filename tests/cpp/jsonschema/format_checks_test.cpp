/*
 * Runs table-driven tests of the string format checkers. Each CheckCase gives a format name, a
 * text and the expected verdict, and check() routes the name to the matching is_valid_* function.
 * A single TEST_P compares the result, while five INSTANTIATE_TEST_SUITE_P blocks supply the cases
 * grouped by family, with readable generated names. A last test feeds several checkers a 10 MiB
 * input and expects fixed verdicts.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "jsonschema/format/format_keyword.h"

namespace palomint::jsonschema {
namespace {

// valid is the expected verdict for text under format. The views point at string literals, so they
// stay valid for the whole run.
struct CheckCase {
  std::string_view format;
  std::string_view text;
  bool valid;
};

// googletest finds PrintTo by argument-dependent lookup and uses it to show a failing parameter
// readably rather than as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.format << " '" << c.text << "' " << (c.valid ? "valid" : "invalid");
}

// Maps a format name to its checker through a plain if-chain. Here "hostname" goes to the label
// checker and "hostname-ascii" to the ASCII-only one. An unknown name records a failure and
// returns false, so a misspelt format fails even a row that expects invalid.
bool check(std::string_view format, std::string_view text) {
  // Only the regex checker takes the context. A fresh one per call keeps cases from sharing state.
  ValidationContext context;
  if (format == "date") return is_valid_date(text);
  if (format == "time") return is_valid_time(text);
  if (format == "date-time") return is_valid_date_time(text);
  if (format == "duration") return is_valid_duration(text);
  if (format == "uuid") return is_valid_uuid(text);
  if (format == "json-pointer") return is_valid_json_pointer(text);
  if (format == "relative-json-pointer") return is_valid_relative_json_pointer(text);
  if (format == "regex") return is_valid_regex(text, context);
  if (format == "ipv4") return is_valid_ipv4(text);
  if (format == "ipv6") return is_valid_ipv6(text);
  if (format == "hostname-ascii") return is_valid_hostname_ascii(text);
  if (format == "hostname") return is_valid_hostname_labels(text);
  if (format == "idn-hostname") return is_valid_idn_hostname(text);
  if (format == "email") return is_valid_email(text, std::nullopt);
  if (format == "idn-email") return is_valid_idn_email(text, std::nullopt);
  if (format == "uri") return is_valid_uri_format(text);
  if (format == "uri-reference") return is_valid_uri_reference_format(text);
  if (format == "iri") return is_valid_iri_format(text);
  if (format == "iri-reference") return is_valid_iri_reference_format(text);
  if (format == "uri-template") return is_valid_uri_template(text);
  ADD_FAILURE() << "no check for " << format;
  return false;
}

class FormatChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(FormatChecks, Verdict) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(check(c.format, c.text), c.valid);
}

// googletest test names may hold only letters, digits and underscores, so every other character of
// the format becomes '_'. The index prefix keeps names unique, since many rows share a format and
// a verdict. For example, row 3 of "date-time" expected invalid becomes "3_date_time_invalid". The
// cast to unsigned char keeps std::isalnum defined for bytes above 127.
std::string case_name(const ::testing::TestParamInfo<CheckCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (char c : info.param.format) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  name += info.param.valid ? "_valid" : "_invalid";
  return name;
}

// Dates follow the Gregorian leap rule, so 2000 and 0000 have February 29 and 1900 does not. Month
// and day must be two digits and in range, with no trailing text. A time needs an offset, a colon
// in the offset, and digits after any '.'; 'z' counts as 'Z'. Second 60 passes only when the time
// is 23:59 in UTC, so 15:59:60-08:00 passes and 23:59:60+01:00 fails. Durations need units in
// order without repeats, and a 'T' must be followed by a time unit. Weeks may pair with a time
// part but not with date units, and the digit count is unbounded.
INSTANTIATE_TEST_SUITE_P(
    DatesTimesDurations, FormatChecks,
    ::testing::Values(
        CheckCase{"date", "2020-02-29", true}, CheckCase{"date", "2000-02-29", true},
        CheckCase{"date", "0000-02-29", true}, CheckCase{"date", "2019-02-29", false},
        CheckCase{"date", "1900-02-29", false}, CheckCase{"date", "2020-04-31", false},
        CheckCase{"date", "2020-00-10", false}, CheckCase{"date", "2020-13-01", false},
        CheckCase{"date", "2020-01-00", false}, CheckCase{"date", "2020-1-01", false},
        CheckCase{"date", "20*0-01-01", false}, CheckCase{"date", "2020-01-01x", false},
        CheckCase{"time", "23:59:60Z", true}, CheckCase{"time", "23:59:60+00:00", true},
        CheckCase{"time", "15:59:60-08:00", true}, CheckCase{"time", "00:59:60+01:00", true},
        CheckCase{"time", "12:00:60Z", false}, CheckCase{"time", "23:59:60+01:00", false},
        CheckCase{"time", "12:00:00", false}, CheckCase{"time", "12:00:00.Z", false},
        CheckCase{"time", "12:00:00.5", false}, CheckCase{"time", "12:00:00+0100", false},
        CheckCase{"time", "12:00:00Zz", false}, CheckCase{"time", "24:00:00Z", false},
        CheckCase{"time", "1+:00:00Z", false}, CheckCase{"time", "12:00:00+24:00", false},
        CheckCase{"time", "12:00:00.123456789z", true}, CheckCase{"time", "08:30:00-05:30", true},
        CheckCase{"date-time", "2020-01-01T12:00:00Z", true},
        CheckCase{"date-time", "2020-01-01t12:00:00z", true},
        CheckCase{"date-time", "2020-01-01 12:00:00Z", false},
        CheckCase{"date-time", "2020-01-01T", false}, CheckCase{"date-time", "T12:00:00Z", false},
        CheckCase{"duration", "P1D", true}, CheckCase{"duration", "PT1H", true},
        CheckCase{"duration", "P1W", true}, CheckCase{"duration", "P1Y2M3DT4H5M6S", true},
        CheckCase{"duration", "P0D", true}, CheckCase{"duration", "PT36H", true},
        CheckCase{"duration", "P1WT1H", true},
        CheckCase{"duration", "P123456789012345678901234567890D", true},
        CheckCase{"duration", "P", false}, CheckCase{"duration", "PT", false},
        CheckCase{"duration", "P1DT", false}, CheckCase{"duration", "PTT1H", false},
        CheckCase{"duration", "P1H", false}, CheckCase{"duration", "PT1D", false},
        CheckCase{"duration", "P1Y1D", false}, CheckCase{"duration", "PT1H1S", false},
        CheckCase{"duration", "P1W1D", false}, CheckCase{"duration", "P1D1W", false},
        CheckCase{"duration", "P1M1Y", false}, CheckCase{"duration", "P1D1D", false},
        CheckCase{"duration", "P1.5D", false}, CheckCase{"duration", "P-1D", false},
        CheckCase{"duration", "p1D", false}, CheckCase{"duration", "P1", false},
        CheckCase{"duration", "P1DT1H1D", false}),
    case_name);

// A UUID is five hyphen-separated hex groups of 8-4-4-4-12 digits in any case, with no braces. In
// a JSON pointer, every '~' must be followed by 0 or 1, and the empty string is a valid pointer. A
// relative pointer starts with a non-negative integer without leading zeros, then either a lone
// '#' or a JSON pointer. Regex rows show that \cA is accepted and \c1 refused, and that reversed
// bounds such as {2,1} are rejected.
INSTANTIATE_TEST_SUITE_P(
    IdentifiersAndPointers, FormatChecks,
    ::testing::Values(
        CheckCase{"uuid", "2eb8aa08-aa98-11ea-b4aa-73b441d16380", true},
        CheckCase{"uuid", "2EB8AA08-AA98-11EA-B4AA-73B441D16380", true},
        CheckCase{"uuid", "2eb8aa08-AA98-11ea-B4Aa-73B441D16380", true},
        CheckCase{"uuid", "2eb8aa08aa9811eab4aa73b441d16380", false},
        CheckCase{"uuid", "{2eb8aa08-aa98-11ea-b4aa-73b441d16380}", false},
        CheckCase{"uuid", "2eb8aa08-aa98-11ea-b4aa-73b441d1638g", false},
        CheckCase{"uuid", "2eb8aa0-8aa98-11ea-b4aa-73b441d16380", false},
        CheckCase{"uuid", "2eb8aa08-aa98-11ea-b4aa-73b441d163800", false},
        CheckCase{"uuid", "2eb8aa08-aa98-11ea-b4aa-73b441d1638-", false},
        CheckCase{"json-pointer", "", true}, CheckCase{"json-pointer", "/", true},
        CheckCase{"json-pointer", "/a~0b~1c", true}, CheckCase{"json-pointer", "/ ", true},
        CheckCase{"json-pointer", "a", false}, CheckCase{"json-pointer", "~", false},
        CheckCase{"json-pointer", "/~", false}, CheckCase{"json-pointer", "/~2", false},
        CheckCase{"json-pointer", "/~/", false}, CheckCase{"json-pointer", "/a~", false},
        CheckCase{"relative-json-pointer", "0", true},
        CheckCase{"relative-json-pointer", "12", true},
        CheckCase{"relative-json-pointer", "0#", true},
        CheckCase{"relative-json-pointer", "3/a", true},
        CheckCase{"relative-json-pointer", "0/", true},
        CheckCase{"relative-json-pointer", "10/a~1b", true},
        CheckCase{"relative-json-pointer", "", false},
        CheckCase{"relative-json-pointer", "01", false},
        CheckCase{"relative-json-pointer", "00", false},
        CheckCase{"relative-json-pointer", "-1", false},
        CheckCase{"relative-json-pointer", "1#a", false},
        CheckCase{"relative-json-pointer", "#", false},
        CheckCase{"relative-json-pointer", "/a", false},
        CheckCase{"relative-json-pointer", "1a", false},
        CheckCase{"relative-json-pointer", "1/~2", false}, CheckCase{"regex", "^[a-z]+$", true},
        CheckCase{"regex", "\\d{3}", true}, CheckCase{"regex", "\\cA", true},
        CheckCase{"regex", "(?=a)b", true}, CheckCase{"regex", "(a)\\1", true},
        CheckCase{"regex", "(", false}, CheckCase{"regex", "[a-", false},
        CheckCase{"regex", "a{2,1}", false}, CheckCase{"regex", "\\c1", false},
        // A look-around or back reference does not excuse an unbalanced group.
        CheckCase{"regex", "(?=a)(", false}, CheckCase{"regex", "(a)\\1(", false},
        CheckCase{"regex", "(?<=a)b)", false}),
    case_name);

// uri and iri need a scheme starting with a letter, so "" and "/p?q#f" fail, while the -reference
// forms accept relative and empty text. Percent escapes need two hex digits. Raw non-ASCII bytes
// fail the uri forms and may pass the iri forms, and spaces fail everywhere. Hosts may be
// bracketed IPv6 or future literals but not zone ids, ports are digits only, and only one '#' is
// allowed. Templates need a non-empty, dot-joined variable list in braces, prefixes from 1 to
// 9999, and no stray brace, space, '|' or '^' outside them.
INSTANTIATE_TEST_SUITE_P(
    UrisAndTemplates, FormatChecks,
    ::testing::Values(
        CheckCase{"uri", "", false}, CheckCase{"iri", "", false},
        CheckCase{"uri-reference", "", true}, CheckCase{"iri-reference", "", true},
        CheckCase{"uri", "a:b", true}, CheckCase{"uri-reference", "/p?q#f", true},
        CheckCase{"uri", "/p?q#f", false}, CheckCase{"uri", "1a:b", false},
        CheckCase{"uri-reference", "1a:b", false}, CheckCase{"iri", "1a:b", false},
        CheckCase{"iri-reference", "1a:b", false}, CheckCase{"uri-reference", ":a", false},
        CheckCase{"uri", "a:%41", true}, CheckCase{"iri-reference", "a:%41", true},
        CheckCase{"uri", "a:%4", false}, CheckCase{"iri", "a:%4", false},
        CheckCase{"uri", "a:\xc3\xbc", false}, CheckCase{"uri-reference", "a:\xc3\xbc", false},
        CheckCase{"iri", "a:\xc3\xbc", true}, CheckCase{"iri-reference", "a:\xc3\xbc", true},
        CheckCase{"uri", "a b:c", false}, CheckCase{"uri", "a:b c", false},
        CheckCase{"iri", "a:b c", false},
        CheckCase{"uri", "http://user:pw@example.com:8080/a/b?q=1&r#frag", true},
        CheckCase{"uri", "http://[2001:db8::1]:80/", true},
        CheckCase{"uri", "http://[v1.fe80::a+en1]/", true},
        CheckCase{"uri", "http://[2001:db8::1/", false},
        CheckCase{"uri", "http://[::1%eth0]/", false},
        CheckCase{"uri", "http://example.com:80a/", false},
        CheckCase{"uri", "http://exa mple.com/", false}, CheckCase{"uri", "a:b#c#d", false},
        CheckCase{"uri", "urn:isbn:0451450523", true}, CheckCase{"uri", "mailto:a@b.c", true},
        CheckCase{"uri-reference", "./a:b", true}, CheckCase{"uri-reference", "a:b/c", true},
        CheckCase{"uri-reference", "//host/path", true}, CheckCase{"uri-reference", "#frag", true},
        CheckCase{"uri-reference", "\\\\WINDOWS\\share", false},
        // Private-use characters only in the query.
        CheckCase{"iri", "a:b?\xee\x80\x80", true}, CheckCase{"iri", "a:b/\xee\x80\x80", false},
        CheckCase{"iri", "http://\xc3\xa9xample.com/", true}, CheckCase{"uri-template", "", true},
        CheckCase{"uri-template", "/users/{id}", true}, CheckCase{"uri-template", "{+path}", true},
        CheckCase{"uri-template", "{?x,y}", true}, CheckCase{"uri-template", "{.a}", true},
        CheckCase{"uri-template", "{a.b}", true}, CheckCase{"uri-template", "{var*}", true},
        CheckCase{"uri-template", "{var:3}", true}, CheckCase{"uri-template", "{var:9999}", true},
        CheckCase{"uri-template", "{%41}", true},
        CheckCase{"uri-template", "/caf\xc3\xa9/{id}", true}, CheckCase{"uri-template", "{", false},
        CheckCase{"uri-template", "}", false}, CheckCase{"uri-template", "{}", false},
        CheckCase{"uri-template", "{+}", false}, CheckCase{"uri-template", "{,}", false},
        CheckCase{"uri-template", "{a..b}", false}, CheckCase{"uri-template", "{a.}", false},
        CheckCase{"uri-template", "{var:0}", false},
        CheckCase{"uri-template", "{var:10000}", false}, CheckCase{"uri-template", "{var:}", false},
        CheckCase{"uri-template", "{%4}", false}, CheckCase{"uri-template", "{a b}", false},
        CheckCase{"uri-template", "x}", false}, CheckCase{"uri-template", "a b", false},
        CheckCase{"uri-template", "a|b", false}, CheckCase{"uri-template", "a^b", false},
        CheckCase{"uri-template", "%zz", false}, CheckCase{"uri-template", "%4", false},
        CheckCase{"uri-template", "{caf\xc3\xa9}", false},
        CheckCase{"uri-template", "/x/{id", false}),
    case_name);

// IPv4 takes exactly four decimal parts from 0 to 255, with no leading zeros, hex or surrounding
// spaces. IPv6 allows at most one "::" and hex groups of at most four digits. A dotted IPv4 tail
// is allowed only in the last position, and brackets, zone ids and prefix lengths are refused. The
// ASCII hostname check rejects empty labels, a trailing dot, edge hyphens and underscores, but
// accepts "ab--cd". The label check refuses "--" in the third and fourth characters except for a
// lowercase "xn--" prefix followed by a well-formed encoded payload.
INSTANTIATE_TEST_SUITE_P(
    HostsAndAddresses, FormatChecks,
    ::testing::Values(
        CheckCase{"ipv4", "192.168.0.1", true}, CheckCase{"ipv4", "0.0.0.0", true},
        CheckCase{"ipv4", "255.255.255.255", true}, CheckCase{"ipv4", "01.2.3.4", false},
        CheckCase{"ipv4", "256.1.1.1", false}, CheckCase{"ipv4", "1.2.3", false},
        CheckCase{"ipv4", "1.2.3.4.5", false}, CheckCase{"ipv4", " 1.2.3.4", false},
        CheckCase{"ipv4", "1.2.3.4 ", false}, CheckCase{"ipv4", "1.2.3.1234", false},
        CheckCase{"ipv4", "0x7f.0.0.1", false}, CheckCase{"ipv6", "::", true},
        CheckCase{"ipv6", "::1", true}, CheckCase{"ipv6", "1::", true},
        CheckCase{"ipv6", "2001:db8::1", true}, CheckCase{"ipv6", "::ffff:192.0.2.1", true},
        CheckCase{"ipv6", "1:2:3:4:5:6:7:8", true}, CheckCase{"ipv6", "1:2:3:4:5:6:7::", true},
        CheckCase{"ipv6", "1:2:3:4:5:6:1.2.3.4", true}, CheckCase{"ipv6", "ABCD:ef::1", true},
        CheckCase{"ipv6", "1::2::3", false}, CheckCase{"ipv6", "02001:db8::1", false},
        CheckCase{"ipv6", "fe80::1%eth0", false}, CheckCase{"ipv6", "[::1]", false},
        CheckCase{"ipv6", "1:2:3:4:5:6:7:8:9", false}, CheckCase{"ipv6", ":::", false},
        CheckCase{"ipv6", "1:2:3:4:5:6:7:8::", false}, CheckCase{"ipv6", "1:", false},
        CheckCase{"ipv6", ":1", false}, CheckCase{"ipv6", "::1.2.3.04", false},
        CheckCase{"ipv6", "1.2.3.4", false}, CheckCase{"ipv6", "::1/128", false},
        CheckCase{"hostname-ascii", "abc.def", true}, CheckCase{"hostname-ascii", "a", true},
        CheckCase{"hostname-ascii", "ABC.def", true}, CheckCase{"hostname-ascii", "a-b.c", true},
        CheckCase{"hostname-ascii", "ab--cd", true}, CheckCase{"hostname-ascii", "", false},
        CheckCase{"hostname-ascii", "abc.def.", false}, CheckCase{"hostname-ascii", "-a.b", false},
        CheckCase{"hostname-ascii", "a-.b", false}, CheckCase{"hostname-ascii", "a..b", false},
        CheckCase{"hostname-ascii", "a_b.c", false}, CheckCase{"hostname", "abc.def", true},
        CheckCase{"hostname", "xn--mnchen-3ya", true}, CheckCase{"hostname", "xn--", false},
        CheckCase{"hostname", "a--b", true}, CheckCase{"hostname", "ab--cd", false},
        CheckCase{"hostname", "XN--mnchen-3ya", false}, CheckCase{"hostname", "xn--a", false},
        CheckCase{"hostname", "xn--X", false}, CheckCase{"hostname", "xn---9uc", false},
        CheckCase{"hostname", "a..b", false}, CheckCase{"idn-hostname", "m\xc3\xbcnchen", true},
        CheckCase{"idn-hostname", "m\xc3\xbcnchen.de", true},
        CheckCase{"idn-hostname",
                  "\xcc\x81"
                  "abc",
                  false},
        CheckCase{"idn-hostname", "l\xc2\xb7l", true},
        CheckCase{"idn-hostname", "a\xc2\xb7l", false},
        CheckCase{"idn-hostname", "\xd8\xa8\xd9\xa0\xdb\xb0", false},
        CheckCase{"idn-hostname", "\xe3\x83\xbb", false},
        CheckCase{"idn-hostname", "\xe3\x83\xbb\xe3\x81\x81", true},
        CheckCase{"idn-hostname", "\xd9\x80\xd8\xa8", false},
        CheckCase{"idn-hostname", "example.", false}, CheckCase{"idn-hostname", "", false},
        // Non-transitional processing keeps the joiners, so CONTEXTJ decides on them: a
        // zero-width joiner after a virama stays, one after a letter is refused (transitional
        // processing would drop it and accept the name).
        CheckCase{"idn-hostname", "\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7", true},
        CheckCase{"idn-hostname",
                  "a\xe2\x80\x8d"
                  "b",
                  false},
        CheckCase{"idn-hostname", "\xe0\xa4\x95\xe2\x80\x8d\xe0\xa4\xb7", false},
        CheckCase{"idn-hostname",
                  "a\xe2\x80\x8c"
                  "b",
                  false},
        // ß stays ß (xn--fa-hia); transitional processing would map it to "ss".
        CheckCase{"idn-hostname", "fa\xc3\x9f.de", true}),
    case_name);

// Quoted local parts may hold spaces and '@', and a domain literal holds a valid IPv4 address or
// an address after a case-sensitive "IPv6:" tag. Local parts may not start with a dot or contain
// two in a row, and both sides of '@' are required. A "Name <address>" form passes, but a trailing
// comment fails. Non-ASCII text passes only under idn-email, which still refuses unquoted spaces.
INSTANTIATE_TEST_SUITE_P(EmailAddresses, FormatChecks,
                         ::testing::Values(CheckCase{"email", "joe.bloggs@example.com", true},
                                           CheckCase{"email", "\"joe bloggs\"@example.com", true},
                                           CheckCase{"email", "\"joe@bloggs\"@example.com", true},
                                           CheckCase{"email", "joe.bloggs@[127.0.0.1]", true},
                                           CheckCase{"email", "joe.bloggs@[IPv6:::1]", true},
                                           CheckCase{"email", "joe.bloggs@[ipv6:::1]", false},
                                           CheckCase{"email", "joe.bloggs@[127.0.0.300]", false},
                                           CheckCase{"email", "joe@-example.com", false},
                                           CheckCase{"email", "2962", false},
                                           CheckCase{"email", ".test@example.com", false},
                                           CheckCase{"email", "te..st@example.com", false},
                                           CheckCase{"email", "@example.com", false},
                                           CheckCase{"email", "joe.bloggs@", false},
                                           CheckCase{"email", "joe bloggs@example.com", false},
                                           CheckCase{"email", "Joe Bloggs <joe@example.com>", true},
                                           CheckCase{"email", "\"Joe\" <joe@example.com> (comment)",
                                                     false},
                                           CheckCase{"email", "joe@m\xc3\xbcnchen.de", false},
                                           CheckCase{"idn-email", "joe@m\xc3\xbcnchen.de", true},
                                           CheckCase{"idn-email", "\xce\xb4@example.com", true},
                                           CheckCase{"idn-email", "joe@[IPv6:::1]", true},
                                           CheckCase{"idn-email", "joe bloggs@example.com", false},
                                           CheckCase{"idn-email",
                                                     "user\xef\xbc\xa0"
                                                     "example.com",
                                                     false}),
                         case_name);

// A check reads only its text: a long instance is checked in one pass.
TEST(FormatChecksLongText, LinearAndBounded) {
  // One 10 MiB run of 'a' serves every checker. Each verdict below must come back in reasonable
  // time.
  const std::string long_text(10 * 1024 * 1024, 'a');
  EXPECT_FALSE(is_valid_date_time(long_text));
  EXPECT_FALSE(is_valid_duration("P" + long_text));
  // A run of letters with no ':' is a valid relative reference and also a valid template made only
  // of literal text.
  EXPECT_TRUE(is_valid_uri_reference_format(long_text));
  EXPECT_TRUE(is_valid_uri_template(long_text));
  EXPECT_TRUE(is_valid_json_pointer("/" + long_text));
  // The whole text forms a single label, which this checker refuses at this length.
  EXPECT_FALSE(is_valid_hostname_labels(long_text));
  EXPECT_FALSE(is_valid_ipv6(long_text));
  // Appending a domain gives the email checker a complete address, so the verdict turns on the
  // oversized local part rather than on a missing '@'.
  EXPECT_FALSE(is_valid_email(long_text + "@example.com", std::nullopt));
}

}  // namespace
}  // namespace palomint::jsonschema
