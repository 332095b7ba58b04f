// Bounded random texts through every format check: none may fail other than by refusing,
// the stricter rules imply the looser ones, and uriparser agrees on ASCII URI references.
#include <gtest/gtest.h>
#include <uriparser/Uri.h>

#include <random>
#include <string>
#include <string_view>

#include "jsonschema/format/format_keyword.h"

namespace palomint::jsonschema {
namespace {

// Draws a length from 0 to max_length inclusive, then that many characters uniformly from the
// alphabet. The alphabet must not be empty, since size() - 1 would wrap around.
std::string random_text(std::mt19937& random, std::string_view alphabet, std::size_t max_length) {
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string text;
  for (std::size_t n = length(random); n > 0; --n) text.push_back(alphabet[pick(random)]);
  return text;
}

// uriparser gives the reference verdict by parsing the whole range as one URI reference; a scheme
// counts as present when scheme.first is set. Members are freed only after a successful parse.
bool uriparser_accepts(const std::string& text, bool scheme_required) {
  UriUriA uri;
  const char* error = nullptr;
  const bool parsed =
      uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &error) == URI_SUCCESS;
  const bool has_scheme = parsed && uri.scheme.first != nullptr;
  if (parsed) uriFreeUriMembersA(&uri);
  return parsed && (has_scheme || !scheme_required);
}

TEST(FormatRandomTexts, UriReferencesAgreeWithUriparser) {
  // A fixed seed makes every run draw the same texts.
  std::mt19937 random(20261214);
  constexpr std::string_view kAlphabet = "ab1:/?#[]@!$&'()*+,;=-._~%3F v";
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(random, kAlphabet, 12);
    for (bool scheme_required : {false, true}) {
      // Only the ASCII form, with the first flag true, is compared with uriparser. The IRI form,
      // with false, is checked only for accepting at least as much.
      const bool ours = is_valid_uri(text, true, scheme_required);
      accepted += ours ? 1 : 0;
      EXPECT_EQ(ours, uriparser_accepts(text, scheme_required))
          << "'" << text << "' scheme required: " << scheme_required;
      // IRIs only add characters.
      EXPECT_TRUE(!ours || is_valid_uri(text, false, scheme_required)) << text;
    }
  }
  // The sample holds both verdicts in numbers.
  EXPECT_GT(accepted, 2000);
  // Each text is judged twice, once per scheme flag, so there are 40000 verdicts. The bounds keep
  // either verdict from being rare.
  EXPECT_LT(accepted, 38000);
}

TEST(FormatRandomTexts, ChecksOnlyRefuse) {
  std::mt19937 random(7);
  // The alphabet holds non-ASCII bytes. Since pick draws single bytes, texts can contain partial
  // multi-byte sequences.
  constexpr std::string_view kAlphabet =
      "0123456789abcdefxnAFTZPYMWDHS-:.+/~@[]{}%*,\"\\ \xc3\xbc\xe2\x80\x8d\xe3\x83\xbb";
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(random, kAlphabet, 24);
    // A fresh context for each text keeps one text's regex verdicts from answering for another.
    ValidationContext context;
    EXPECT_TRUE(!is_valid_hostname_labels(text) || is_valid_hostname_ascii(text)) << text;
    EXPECT_TRUE(!is_valid_email(text, std::nullopt) || is_valid_idn_email(text, std::nullopt))
        << text;
    EXPECT_TRUE(!is_valid_date_time(text) || text.size() >= 20) << text;
    EXPECT_TRUE(!is_valid_ipv4(text) || is_valid_ipv6("::" + text)) << text;
    (void)is_valid_idn_hostname(text);
    (void)is_valid_uri_template(text);
    (void)is_valid_duration(text);
    (void)is_valid_relative_json_pointer(text);
    (void)is_valid_uuid(text);
    (void)is_valid_regex(text, context);
  }
}

}  // namespace
}  // namespace palomint::jsonschema
