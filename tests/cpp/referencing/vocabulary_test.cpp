/*
 * Checks the draft-dependent tables behind schema reading. These cover which keywords each draft
 * knows, which member a draft takes as a schema's identifier, which draft a "$schema" value
 * selects, how vocabulary URIs map to known vocabularies or custom ones, and the vocabularies each
 * draft enables by default. Most tests loop over every draft, including Unknown. Their expected
 * values come from comparing drafts with <, so Unknown is judged by its place in Draft's ordering.
 */
#include "referencing/vocabulary.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/reader.h"

namespace palomint::referencing {
namespace {

constexpr Draft kAllDrafts[] = {Draft::Draft4,      Draft::Draft6,      Draft::Draft7,
                                Draft::Draft201909, Draft::Draft202012, Draft::Unknown};

// A keyword is expected known exactly when the draft lies between first and last. For example,
// "id" is known only in draft 4, and "$id" is known from draft 6 on. The second loop shows that
// annotation keywords, near misses such as "$refs", the case variant "Type" and the empty name are
// never known.
TEST(KnownKeywords, ByDraft) {
  struct Case {
    std::string_view name;
    Draft first;                // known from this draft on
    std::optional<Draft> last;  // and up to this one; none for every later draft
  };
  const Case cases[] = {
      {"$ref", Draft::Draft4, std::nullopt},
      {"uniqueItems", Draft::Draft4, std::nullopt},
      {"id", Draft::Draft4, Draft::Draft4},
      {"$id", Draft::Draft6, std::nullopt},
      {"propertyNames", Draft::Draft6, std::nullopt},
      {"if", Draft::Draft7, std::nullopt},
      {"else", Draft::Draft7, std::nullopt},
      {"$recursiveRef", Draft::Draft201909, std::nullopt},
      {"unevaluatedProperties", Draft::Draft201909, std::nullopt},
      {"prefixItems", Draft::Draft202012, std::nullopt},
      {"$dynamicRef", Draft::Draft202012, std::nullopt},
  };
  for (const Case& c : cases) {
    for (Draft draft : kAllDrafts) {
      const bool expected = c.first <= draft && (!c.last || draft <= *c.last);
      EXPECT_EQ(is_known_keyword(draft, c.name), expected)
          << c.name << " in draft " << static_cast<int>(draft);
    }
  }
  for (std::string_view unknown :
       {"title", "$comment", "description", "default", "examples", "readOnly", "writeOnly",
        "deprecated", "$vocabulary", "x-nullable", "", "$re", "$refs", "Type"}) {
    for (Draft draft : kAllDrafts) EXPECT_FALSE(is_known_keyword(draft, unknown)) << unknown;
  }
}

// In drafts 6 and 7, a "$id" beside any "$ref", even a non-string one, is ignored, and a
// fragment-only "#foo" is no identifier. From 2019-09 on, both are returned as written. An empty
// string is returned as an empty identifier, not as none, and "x.json#foo" is kept whole. Draft 4
// is skipped because it reads "id" and is tested below.
TEST(DraftIdOf, IdentifierRules) {
  struct Case {
    std::string_view schema;
    std::optional<std::string_view> before_2019;  // drafts 6 and 7
    std::optional<std::string_view> from_2019;
  };
  const Case cases[] = {
      {R"({"$id":"a.json"})", "a.json", "a.json"},
      {R"({"$id":"a.json","$ref":"#/x"})", std::nullopt, "a.json"},
      {R"({"$id":"a.json","$ref":5})", std::nullopt, "a.json"},
      {R"({"$id":"#foo"})", std::nullopt, "#foo"},
      {R"({"$id":""})", "", ""},
      {R"({"$id":"x.json#foo"})", "x.json#foo", "x.json#foo"},
      {R"({"$id":7})", std::nullopt, std::nullopt},
      {R"({"id":"a.json"})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"(["$id"])", std::nullopt, std::nullopt},
      {R"("a.json")", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    json::Value value = *json::read_json(c.schema);
    for (Draft draft : kAllDrafts) {
      if (draft == Draft::Draft4) continue;
      // The draft alone picks which column is expected; drafts 6 and 7 take before_2019.
      EXPECT_EQ(draft_id_of(draft, value), draft < Draft::Draft201909 ? c.before_2019 : c.from_2019)
          << c.schema << " in draft " << static_cast<int>(draft);
    }
  }
}

// Draft 4 takes only "id", with the same "$ref" and fragment-only rules as drafts 6 and 7.
TEST(DraftIdOf, Draft4ReadsId) {
  struct Case {
    std::string_view schema;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {R"({"id":"a.json"})", "a.json"},      {R"({"id":"a.json","$ref":"#/x"})", std::nullopt},
      {R"({"id":"#foo"})", std::nullopt},    {R"({"id":""})", ""},
      {R"({"$id":"a.json"})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draft_id_of(Draft::Draft4, *json::read_json(c.schema)), c.id) << c.schema;
  }
}

TEST(DraftForValue, OwnSchemaOrFallback) {
  struct Case {
    std::string_view schema;
    Draft expected;
  };
  // A recognized "$schema" string picks its draft, and an unrecognized one gives Unknown. A
  // non-string value, a missing member or a boolean schema keeps the fallback passed in, here
  // Draft6.
  const Case cases[] = {
      {R"({"$schema":"http://json-schema.org/draft-07/schema#"})", Draft::Draft7},
      {R"({"$schema":"https://json-schema.org/draft/2019-09/schema"})", Draft::Draft201909},
      {R"({"$schema":"https://example.com/custom"})", Draft::Unknown},
      {R"({"$schema":5})", Draft::Draft6},
      {R"({})", Draft::Draft6},
      {R"(true)", Draft::Draft6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(draft_for_value(Draft::Draft6, *json::read_json(c.schema)), c.expected) << c.schema;
  }
}

TEST(VocabularyFromUri, PublishedAndCustom) {
  struct Case {
    std::string_view text;
    std::optional<Vocabulary::Known> known;
    std::string_view custom;  // the absolute URI of a custom vocabulary
  };
  const Case cases[] = {
      {"https://json-schema.org/draft/2020-12/vocab/core", Vocabulary::Core, ""},
      {"https://json-schema.org/draft/2019-09/vocab/core", Vocabulary::Core, ""},
      {"https://json-schema.org/draft/2019-09/vocab/applicator", Vocabulary::Applicator, ""},
      {"https://json-schema.org/draft/2020-12/vocab/unevaluated", Vocabulary::Unevaluated, ""},
      {"https://json-schema.org/draft/2019-09/vocab/validation", Vocabulary::Validation, ""},
      {"https://json-schema.org/draft/2020-12/vocab/meta-data", Vocabulary::MetaData, ""},
      {"https://json-schema.org/draft/2019-09/vocab/format", Vocabulary::FormatVocabulary, ""},
      {"https://json-schema.org/draft/2020-12/vocab/format-annotation",
       Vocabulary::FormatAnnotation, ""},
      {"https://json-schema.org/draft/2020-12/vocab/content", Vocabulary::Content, ""},
      {"https://json-schema.org/draft/2020-12/vocab/format-assertion", std::nullopt,
       "https://json-schema.org/draft/2020-12/vocab/format-assertion"},
      {"http://json-schema.org/draft/2020-12/vocab/core", std::nullopt,
       "http://json-schema.org/draft/2020-12/vocab/core"},
      {"https://json-schema.org/draft/2019-09/vocab/unevaluated", std::nullopt,
       "https://json-schema.org/draft/2019-09/vocab/unevaluated"},
      {"HTTPS://example.com/vocab", std::nullopt, "https://example.com/vocab"},
      {"my-vocab", std::nullopt, "json-schema:///my-vocab"},
  };
  for (const Case& c : cases) {
    auto vocabulary = vocabulary_from_uri(c.text);
    ASSERT_TRUE(vocabulary.has_value()) << c.text << ": " << vocabulary.error().message();
    EXPECT_EQ(vocabulary->known(), c.known) << c.text;
    // custom_uri is null exactly when the vocabulary is a known one.
    if (c.known) {
      EXPECT_EQ(vocabulary->custom_uri(), nullptr) << c.text;
    } else {
      ASSERT_NE(vocabulary->custom_uri(), nullptr) << c.text;
      EXPECT_EQ(vocabulary->custom_uri()->text(), c.custom);
    }
  }

  auto invalid = vocabulary_from_uri("a b");
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().kind(), ReferencingErrorKind::InvalidUri);
}

TEST(VocabularySet, DefaultsAndMembership) {
  struct Case {
    Draft draft;
    std::uint8_t bits;
  };
  // The defaults are compared as whole masks per draft. The lines after the loop pin three of the
  // 2019-09 bits, and no draft starts with a custom vocabulary.
  for (const Case& c : {Case{Draft::Draft4, 0},
                        {Draft::Draft6, 0},
                        {Draft::Draft7, 0},
                        {Draft::Draft201909, 155},
                        {Draft::Draft202012, 255},
                        {Draft::Unknown, 255}}) {
    VocabularySet set = default_vocabularies(c.draft);
    EXPECT_EQ(set.known_bits(), c.bits) << static_cast<int>(c.draft);
    EXPECT_TRUE(set.custom().empty());
  }
  VocabularySet draft2019 = default_vocabularies(Draft::Draft201909);
  EXPECT_TRUE(draft2019.contains(Vocabulary::Content));
  EXPECT_FALSE(draft2019.contains(Vocabulary::Unevaluated));
  EXPECT_FALSE(draft2019.contains(Vocabulary::FormatAnnotation));

  // Custom vocabularies are kept by URI text. Inserting the same URI twice leaves one entry, and a
  // trailing slash makes a different vocabulary.
  Vocabulary custom = *vocabulary_from_uri("https://example.com/vocab");
  VocabularySet set = default_vocabularies(Draft::Draft202012);
  EXPECT_FALSE(set.contains(custom));
  set.insert(custom);
  set.insert(*vocabulary_from_uri("https://example.com/vocab"));
  EXPECT_EQ(set.custom().size(), 1u);
  EXPECT_TRUE(set.contains(*vocabulary_from_uri("https://example.com/vocab")));
  EXPECT_FALSE(set.contains(*vocabulary_from_uri("https://example.com/vocab/")));

  // A default-constructed set holds nothing. Inserting a Known value sets exactly its bit, and
  // contains accepts a Vocabulary built from that Known value.
  VocabularySet empty;
  empty.insert(Vocabulary::Validation);
  EXPECT_TRUE(empty.contains(Vocabulary(Vocabulary::Validation)));
  EXPECT_EQ(empty.known_bits(), 1u << Vocabulary::Validation);
}

}  // namespace
}  // namespace palomint::referencing
