// Per-draft keyword knowledge: which names a draft defines, where a schema keeps its
// identifier, which draft a schema's own "$schema" selects, and the vocabularies of
// 2019-09 and later.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "json/value.h"
#include "referencing/draft.h"
#include "referencing/error.h"
#include "referencing/uri.h"

namespace palomint::referencing {

// One of the eight published vocabularies, or a custom one known by its absolute URI.
class Vocabulary {
 public:
  // The bit of each known kind in VocabularySet::known_bits.
  enum Known : std::uint8_t {
    Core = 0,
    Applicator = 1,
    Unevaluated = 2,
    Validation = 3,
    MetaData = 4,
    FormatVocabulary = 5,
    FormatAnnotation = 6,
    Content = 7,
  };

  Vocabulary(Known known) : value_(known) {}  // NOLINT(google-explicit-constructor)
  static Vocabulary custom(Uri uri) { return Vocabulary(std::move(uri)); }

  std::optional<Known> known() const noexcept;
  // The URI of a custom vocabulary; null for a known one.
  const Uri* custom_uri() const noexcept { return std::get_if<Uri>(&value_); }

  friend bool operator==(const Vocabulary&, const Vocabulary&) = default;

 private:
  explicit Vocabulary(Uri uri) : value_(std::move(uri)) {}
  std::variant<Known, Uri> value_;
};

// The vocabularies in force for a schema: one bit per known kind, plus custom URIs.
class VocabularySet {
 public:
  VocabularySet() = default;
  explicit VocabularySet(std::uint8_t known_bits) : known_(known_bits) {}

  void insert(Vocabulary vocabulary);
  bool contains(Vocabulary::Known known) const noexcept { return ((known_ >> known) & 1u) != 0; }
  // Custom vocabularies by URI text.
  bool contains(const Vocabulary& vocabulary) const;

  std::uint8_t known_bits() const noexcept { return known_; }
  const UriSet& custom() const noexcept { return custom_; }

 private:
  std::uint8_t known_ = 0;
  UriSet custom_;
};

// A keyword some draft defines, with the first and last draft that define it; a last of
// Unknown means "and every later draft".
struct KnownKeyword {
  std::string_view name;
  Draft first;
  Draft last;
};

// Every keyword some draft defines, in byte order of the names. The compiler reads its draft
// ranges from here.
inline constexpr std::array<KnownKeyword, 54> kKnownKeywords = {
    KnownKeyword{"$anchor", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"$defs", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"$dynamicAnchor", Draft::Draft202012, Draft::Unknown},
    KnownKeyword{"$dynamicRef", Draft::Draft202012, Draft::Unknown},
    KnownKeyword{"$id", Draft::Draft6, Draft::Unknown},
    KnownKeyword{"$recursiveAnchor", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"$recursiveRef", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"$ref", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"$schema", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"additionalItems", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"additionalProperties", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"allOf", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"anyOf", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"const", Draft::Draft6, Draft::Unknown},
    KnownKeyword{"contains", Draft::Draft6, Draft::Unknown},
    KnownKeyword{"contentEncoding", Draft::Draft6, Draft::Unknown},
    KnownKeyword{"contentMediaType", Draft::Draft6, Draft::Unknown},
    KnownKeyword{"contentSchema", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"definitions", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"dependencies", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"dependentRequired", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"dependentSchemas", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"else", Draft::Draft7, Draft::Unknown},
    KnownKeyword{"enum", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"exclusiveMaximum", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"exclusiveMinimum", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"format", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"id", Draft::Draft4, Draft::Draft4},
    KnownKeyword{"if", Draft::Draft7, Draft::Unknown},
    KnownKeyword{"items", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"maxContains", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"maxItems", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"maxLength", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"maxProperties", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"maximum", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"minContains", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"minItems", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"minLength", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"minProperties", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"minimum", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"multipleOf", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"not", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"oneOf", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"pattern", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"patternProperties", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"prefixItems", Draft::Draft202012, Draft::Unknown},
    KnownKeyword{"properties", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"propertyNames", Draft::Draft6, Draft::Unknown},
    KnownKeyword{"required", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"then", Draft::Draft7, Draft::Unknown},
    KnownKeyword{"type", Draft::Draft4, Draft::Unknown},
    KnownKeyword{"unevaluatedItems", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"unevaluatedProperties", Draft::Draft201909, Draft::Unknown},
    KnownKeyword{"uniqueItems", Draft::Draft4, Draft::Unknown},
};
static_assert(std::ranges::is_sorted(kKnownKeywords, {}, &KnownKeyword::name) &&
              std::ranges::adjacent_find(kKnownKeywords, {}, &KnownKeyword::name) ==
                  kKnownKeywords.end());

// The known keywords by name length, so a lookup compares only names of the member's length:
// the triviality tests ask once or twice for every member of every schema a load walks.
struct KnownKeywordsOfLength {
  std::array<std::uint8_t, 8> at{};
  std::uint8_t count = 0;
};
inline constexpr std::size_t kLongestKnownKeyword =
    std::ranges::max(kKnownKeywords, {}, [](const KnownKeyword& k) {
      return k.name.size();
    }).name.size();
inline constexpr std::array<KnownKeywordsOfLength, kLongestKnownKeyword + 1> kKnownByLength = [] {
  std::array<KnownKeywordsOfLength, kLongestKnownKeyword + 1> table{};
  for (std::size_t i = 0; i < kKnownKeywords.size(); ++i) {
    KnownKeywordsOfLength& slot = table[kKnownKeywords[i].name.size()];
    // Past the room of a slot: not a constant expression, so the table does not build.
    if (slot.count == slot.at.size()) throw "too many known keywords of one length";
    slot.at[slot.count++] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// The entry of a keyword some draft defines; null for any other name.
constexpr const KnownKeyword* find_known_keyword(std::string_view name) noexcept {
  if (name.size() > kLongestKnownKeyword) return nullptr;
  const KnownKeywordsOfLength& candidates = kKnownByLength[name.size()];
  for (std::uint8_t i = 0; i < candidates.count; ++i) {
    if (kKnownKeywords[candidates.at[i]].name == name) return &kKnownKeywords[candidates.at[i]];
  }
  return nullptr;
}

// Whether the compiler passes the member over in that draft rather than keeping it as an
// annotation. "$comment", "title", "$vocabulary" and extension keywords are known nowhere.
bool is_known_keyword(Draft draft, std::string_view name) noexcept;

// The identifier of a schema object ("id" in draft 4, "$id" later). Before 2019-09 a
// sibling "$ref" hides it and an identifier naming only an anchor ("#foo") is none.
std::optional<std::string_view> draft_id_of(Draft draft, const json::Value& value) noexcept;

// The draft named by the value's own "$schema" string, else `fallback`.
Draft draft_for_value(Draft fallback, const json::Value& value) noexcept;

// A published vocabulary by its exact https URI; any other text is a custom vocabulary,
// made absolute against "json-schema:///". Fails with InvalidUri.
[[nodiscard]] std::expected<Vocabulary, ReferencingError> vocabulary_from_uri(
    std::string_view text);

// None before 2019-09; Core, Applicator, Validation, MetaData and Content for 2019-09;
// all eight for 2020-12 and unknown drafts.
VocabularySet default_vocabularies(Draft draft);

}  // namespace palomint::referencing
