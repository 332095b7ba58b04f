/*
 * Builds one ReferencingError from each alternative and checks the kind it reports and the exact
 * message text. The messages embed the data they carry and, for URI errors, the wrapped parse or
 * resolve failure.
 */
#include <gtest/gtest.h>

#include "referencing/error.h"

namespace palomint::referencing {
namespace {

using E = ReferencingError;

// In the URI cases, the parse error's boolean picks the wording: true gives "URI reference" and
// false gives "URI". The index it carries is printed as "at index N". Resolve errors name both the
// reference and the base. The UTF-8 case prints no offset, although the decode error holds 0.
TEST(ReferencingErrorMessage, EveryKind) {
  struct Case {
    ReferencingError error;
    ReferencingErrorKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {E::Unretrievable{"http://x/a.json", "connection refused"},
       ReferencingErrorKind::Unretrievable,
       "Resource 'http://x/a.json' is not present in a registry and retrieving it failed: "
       "connection refused"},
      {E::PointerToNowhere{"/definitions/missing"}, ReferencingErrorKind::PointerToNowhere,
       "Pointer '/definitions/missing' does not exist"},
      {E::InvalidPercentEncoding{"/%FF", Utf8DecodeError{0}},
       ReferencingErrorKind::InvalidPercentEncoding,
       "Invalid percent encoding in pointer '/%FF': the decoded bytes do not represent valid "
       "UTF-8"},
      {E::InvalidArrayIndex{"/items/x", "x", ArrayIndexFailure::InvalidDigit},
       ReferencingErrorKind::InvalidArrayIndex,
       "Failed to parse array index 'x' in pointer '/items/x'"},
      {E::NoSuchAnchor{"foo"}, ReferencingErrorKind::NoSuchAnchor, "Anchor 'foo' does not exist"},
      {E::InvalidAnchor{"foo/bar"}, ReferencingErrorKind::InvalidAnchor,
       "Anchor 'foo/bar' is invalid"},
      {E::InvalidUri{
           UriError{UriParseError{"a b", UriParseErrorKind::UnexpectedCharacter, 1, true}}},
       ReferencingErrorKind::InvalidUri,
       "Invalid URI reference 'a b': unexpected character at index 1"},
      {E::InvalidUri{
           UriError{UriParseError{"x:%g", UriParseErrorKind::InvalidPercentEncoding, 2, false}}},
       ReferencingErrorKind::InvalidUri,
       "Invalid URI 'x:%g': invalid percent-encoded octet at index 2"},
      {E::InvalidUri{
           UriError{UriParseError{"http://[x]", UriParseErrorKind::InvalidIpv6Address, 8, true}}},
       ReferencingErrorKind::InvalidUri,
       "Invalid URI reference 'http://[x]': invalid IPv6 address at index 8"},
      {E::InvalidUri{UriError{
           UriResolveError{"#y", "json-schema:///s#x", UriResolveErrorKind::BaseHasFragment}}},
       ReferencingErrorKind::InvalidUri,
       "Failed to resolve '#y' against 'json-schema:///s#x': base should not have fragment"},
      {E::InvalidUri{UriError{
           UriResolveError{"a", "urn:x:y", UriResolveErrorKind::RootlessBaseWithoutAuthority}}},
       ReferencingErrorKind::InvalidUri,
       "Failed to resolve 'a' against 'urn:x:y': when base has a rootless path and no authority, "
       "reference should either have scheme, be empty or start with '#'"},
      {E::UnknownMetaSchema{"urn:meta"}, ReferencingErrorKind::UnknownMetaSchema,
       "Unknown meta-schema: 'urn:meta'. Custom meta-schemas must be registered in the registry "
       "before use"},
      {E::CircularMetaSchema{"urn:meta"}, ReferencingErrorKind::CircularMetaSchema,
       "Circular meta-schema reference detected at 'urn:meta'"},
  };
  // The message is streamed with the kind check so a failure shows which case broke.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
  }
}

// The anchor text holds a quote, an apostrophe, braces and a newline, and all of them must come
// through as they are. This also shows the braces are not read as format placeholders.
TEST(ReferencingErrorMessage, DataIsWrittenWithoutQuotingOrEscaping) {
  ReferencingError error = E::NoSuchAnchor{"it's \"{}\"\n"};
  EXPECT_EQ(error.message(), "Anchor 'it's \"{}\"\n' does not exist");
}

}  // namespace
}  // namespace palomint::referencing
