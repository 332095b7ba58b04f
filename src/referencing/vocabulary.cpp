#include "referencing/vocabulary.h"

#include <algorithm>
#include <array>
#include <utility>

namespace palomint::referencing {
namespace {

struct PublishedVocabulary {
  std::string_view uri;
  Vocabulary::Known known;
};

constexpr PublishedVocabulary kPublishedVocabularies[] = {
    {"https://json-schema.org/draft/2020-12/vocab/core", Vocabulary::Core},
    {"https://json-schema.org/draft/2019-09/vocab/core", Vocabulary::Core},
    {"https://json-schema.org/draft/2020-12/vocab/applicator", Vocabulary::Applicator},
    {"https://json-schema.org/draft/2019-09/vocab/applicator", Vocabulary::Applicator},
    {"https://json-schema.org/draft/2020-12/vocab/unevaluated", Vocabulary::Unevaluated},
    {"https://json-schema.org/draft/2020-12/vocab/validation", Vocabulary::Validation},
    {"https://json-schema.org/draft/2019-09/vocab/validation", Vocabulary::Validation},
    {"https://json-schema.org/draft/2020-12/vocab/meta-data", Vocabulary::MetaData},
    {"https://json-schema.org/draft/2019-09/vocab/meta-data", Vocabulary::MetaData},
    {"https://json-schema.org/draft/2020-12/vocab/format", Vocabulary::FormatVocabulary},
    {"https://json-schema.org/draft/2019-09/vocab/format", Vocabulary::FormatVocabulary},
    {"https://json-schema.org/draft/2020-12/vocab/format-annotation", Vocabulary::FormatAnnotation},
    {"https://json-schema.org/draft/2020-12/vocab/content", Vocabulary::Content},
    {"https://json-schema.org/draft/2019-09/vocab/content", Vocabulary::Content},
};

constexpr std::uint8_t bit(Vocabulary::Known known) {
  return static_cast<std::uint8_t>(1u << known);
}

}  // namespace

std::optional<Vocabulary::Known> Vocabulary::known() const noexcept {
  if (const Known* known = std::get_if<Known>(&value_)) return *known;
  return std::nullopt;
}

void VocabularySet::insert(Vocabulary vocabulary) {
  if (std::optional<Vocabulary::Known> known = vocabulary.known()) {
    known_ |= bit(*known);
  } else {
    uri_set_insert(custom_, *vocabulary.custom_uri());
  }
}

bool VocabularySet::contains(const Vocabulary& vocabulary) const {
  if (std::optional<Vocabulary::Known> known = vocabulary.known()) return contains(*known);
  return custom_.contains(vocabulary.custom_uri()->text());
}

bool is_known_keyword(Draft draft, std::string_view name) noexcept {
  const KnownKeyword* found = find_known_keyword(name);
  return found != nullptr && found->first <= draft && draft <= found->last;
}

std::optional<std::string_view> draft_id_of(Draft draft, const json::Value& value) noexcept {
  if (!value.is_object()) return std::nullopt;
  if (draft >= Draft::Draft201909) {
    const json::Value* id = value.find("$id");
    if (id == nullptr || !id->is_string()) return std::nullopt;
    return id->as_string();
  }
  if (value.find("$ref") != nullptr) return std::nullopt;
  const json::Value* id = value.find(draft == Draft::Draft4 ? "id" : "$id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  std::string_view text = id->as_string();
  if (text.starts_with('#')) return std::nullopt;
  return text;
}

Draft draft_for_value(Draft fallback, const json::Value& value) noexcept {
  const json::Value* schema = value.is_object() ? value.find("$schema") : nullptr;
  if (schema == nullptr || !schema->is_string()) return fallback;
  return draft_from_schema_uri(schema->as_string());
}

std::expected<Vocabulary, ReferencingError> vocabulary_from_uri(std::string_view text) {
  for (const PublishedVocabulary& published : kPublishedVocabularies) {
    if (published.uri == text) return Vocabulary(published.known);
  }
  std::expected<Uri, ReferencingError> uri = parse_uri_against_default_base(text);
  if (!uri) return std::unexpected(std::move(uri.error()));
  return Vocabulary::custom(std::move(*uri));
}

VocabularySet default_vocabularies(Draft draft) {
  switch (draft) {
    case Draft::Draft4:
    case Draft::Draft6:
    case Draft::Draft7:
      return VocabularySet();
    case Draft::Draft201909:
      return VocabularySet(bit(Vocabulary::Core) | bit(Vocabulary::Applicator) |
                           bit(Vocabulary::Validation) | bit(Vocabulary::MetaData) |
                           bit(Vocabulary::Content));
    case Draft::Draft202012:
    case Draft::Unknown:
      break;
  }
  return VocabularySet(0xff);
}

}  // namespace palomint::referencing
