/*
 * Each case is decoded twice with base_decode, once into a string and once with no output. The two
 * calls must agree on whether the text is accepted, and an accepted text must give exactly the
 * expected bytes.
 */
#include "json/base_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace palomint::json {
namespace {

struct DecodeCase {
  BaseEncoding encoding;
  std::string_view text;
  std::optional<std::string_view> bytes;  // none: refused
};

// Prints the encoding as its integer followed by the quoted text, so a failing case can be told
// apart from the others.
void PrintTo(const DecodeCase& c, std::ostream* out) {
  *out << static_cast<int>(c.encoding) << " '" << c.text << "'";
}

class BaseDecoding : public ::testing::TestWithParam<DecodeCase> {};

// The refused cases include missing or misplaced padding, nonzero spare bits in the last character
// ("Zh==" against "Zg=="), spaces or newlines, the other Base64 alphabet, and lower case in Base32
// and Base16.
TEST_P(BaseDecoding, StrictRfc4648) {
  const DecodeCase& c = GetParam();
  std::string out;
  const bool decoded = base_decode(c.encoding, c.text, &out);
  EXPECT_EQ(decoded, c.bytes.has_value());
  // The overload without an output must give the same verdict, so checking a text alone accepts
  // exactly what full decoding accepts.
  EXPECT_EQ(base_decode(c.encoding, c.text), decoded);
  // The bytes are compared only when decoding succeeded and a value was expected; a wrong verdict
  // has already failed on the line above.
  if (decoded && c.bytes) {
    EXPECT_EQ(out, *c.bytes);
  }
}

using E = BaseEncoding;
// An empty optional marks a case whose text must be refused.
constexpr std::optional<std::string_view> kRefused;

// The RFC 4648 section 10 vectors, and the ways a text can be off.
INSTANTIATE_TEST_SUITE_P(
    Vectors, BaseDecoding,
    ::testing::Values(
        DecodeCase{E::Base64, "", ""}, DecodeCase{E::Base64, "Zg==", "f"},
        DecodeCase{E::Base64, "Zm8=", "fo"}, DecodeCase{E::Base64, "Zm9v", "foo"},
        DecodeCase{E::Base64, "Zm9vYmFy", "foobar"}, DecodeCase{E::Base64, "+/+/", "\xfb\xff\xbf"},
        DecodeCase{E::Base64, "Zg", kRefused}, DecodeCase{E::Base64, "Zg=", kRefused},
        DecodeCase{E::Base64, "Zh==", kRefused}, DecodeCase{E::Base64, "Zm9=", kRefused},
        DecodeCase{E::Base64, "Z===", kRefused}, DecodeCase{E::Base64, "Zg==Zg==", kRefused},
        DecodeCase{E::Base64, "Zm 9v", kRefused}, DecodeCase{E::Base64, "Zm9v\n", kRefused},
        DecodeCase{E::Base64, "-_-_", kRefused}, DecodeCase{E::Base64, "Zm%v", kRefused},
        DecodeCase{E::Base64Url, "-_-_", "\xfb\xff\xbf"},
        DecodeCase{E::Base64Url, "+/+/", kRefused}, DecodeCase{E::Base64Url, "Zg==", "f"},
        DecodeCase{E::Base32, "MY======", "f"}, DecodeCase{E::Base32, "MZXQ====", "fo"},
        DecodeCase{E::Base32, "MZXW6===", "foo"}, DecodeCase{E::Base32, "MZXW6YQ=", "foob"},
        DecodeCase{E::Base32, "MZXW6YTBOI======", "foobar"}, DecodeCase{E::Base32, "MY", kRefused},
        DecodeCase{E::Base32, "MZ======", kRefused}, DecodeCase{E::Base32, "MZXW6Y==", kRefused},
        DecodeCase{E::Base32, "my======", kRefused}, DecodeCase{E::Base32, "M=======", kRefused},
        DecodeCase{E::Base32Hex, "CO======", "f"},
        DecodeCase{E::Base32Hex, "CPNMUOJ1E8======", "foobar"},
        DecodeCase{E::Base32Hex, "MY======", kRefused}, DecodeCase{E::Base16, "", ""},
        DecodeCase{E::Base16, "666F6F", "foo"}, DecodeCase{E::Base16, "6", kRefused},
        DecodeCase{E::Base16, "GG", kRefused}, DecodeCase{E::Base16, "6f", kRefused}));

}  // namespace
}  // namespace palomint::json
