/*
 * Pairs each draft's meta-schema URIs with the embedded JSON text of those documents, and parses
 * the documents of a draft into JSON values the first time that draft is asked for.
 * meta_schemas_for_draft chooses a table. parsed_list creates one function-local static per table,
 * so each table is parsed on its own and only if it is used. ParsedList parses its texts in order
 * and stops at the first one that fails to parse. Its entries point at documents held in the same
 * static object, which stays in place for the rest of the process.
 */
#include "referencing/meta.h"

#include <array>
#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "json/internal_error.h"
#include "json/never_destroyed.h"
#include "json/reader.h"
#include "referencing/meta/embedded.h"

namespace palomint::referencing {
namespace {

struct EmbeddedDocument {
  std::string_view uri;
  // The texts are extern objects whose values are not constant expressions. A constexpr table can
  // still store their addresses, so it holds pointers and reads the text only when the list is
  // parsed.
  const std::string_view* text;
};

constexpr std::array kDraft4Documents{
    EmbeddedDocument{"http://json-schema.org/draft-04/schema#", &embedded::kDraft4},
};
constexpr std::array kDraft6Documents{
    EmbeddedDocument{"http://json-schema.org/draft-06/schema#", &embedded::kDraft6},
};
constexpr std::array kDraft7Documents{
    EmbeddedDocument{"http://json-schema.org/draft-07/schema#", &embedded::kDraft7},
};
constexpr std::array kDraft201909Documents{
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/schema", &embedded::kDraft201909},
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/meta/applicator",
                     &embedded::kDraft201909MetaApplicator},
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/meta/content",
                     &embedded::kDraft201909MetaContent},
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/meta/core",
                     &embedded::kDraft201909MetaCore},
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/meta/format",
                     &embedded::kDraft201909MetaFormat},
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/meta/meta-data",
                     &embedded::kDraft201909MetaMetaData},
    EmbeddedDocument{"https://json-schema.org/draft/2019-09/meta/validation",
                     &embedded::kDraft201909MetaValidation},
};
// The first entry of each table is the main meta-schema; the vocabulary documents follow it. The
// 2020-12 table has 8 entries and the 2019-09 table has 7.
constexpr std::array kDraft202012Documents{
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/schema", &embedded::kDraft202012},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/core",
                     &embedded::kDraft202012MetaCore},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/applicator",
                     &embedded::kDraft202012MetaApplicator},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/unevaluated",
                     &embedded::kDraft202012MetaUnevaluated},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/validation",
                     &embedded::kDraft202012MetaValidation},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/meta-data",
                     &embedded::kDraft202012MetaMetaData},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/format-annotation",
                     &embedded::kDraft202012MetaFormatAnnotation},
    EmbeddedDocument{"https://json-schema.org/draft/2020-12/meta/content",
                     &embedded::kDraft202012MetaContent},
};

// The parsed documents of one list; the entries point into `documents`, so a list is
// never copied or moved once built.
template <std::size_t N>
struct ParsedList {
  std::array<json::Value, N> documents;
  std::array<MetaSchemaEntry, N> entries;

  // Parses sources in index order, so documents[i] and entries[i] always match sources[i]. The
  // entry's uri views the table's string literal and stays valid for the whole program.
  explicit ParsedList(const std::array<EmbeddedDocument, N>& sources) {
    for (std::size_t i = 0; i < N; ++i) {
      auto parsed = json::read_json(*sources[i].text);
      // The exception leaves the static uninitialized. Under the language rules, the next caller
      // tries the whole parse again from the start.
      if (!parsed) throw_internal_error("Invalid schema: " + parsed.error());
      documents[i] = std::move(*parsed);
      // The pointer refers to this object's own array, which is why copying is deleted below. A
      // copy's entries would still point at the original's documents.
      entries[i] = MetaSchemaEntry{sources[i].uri, &documents[i]};
    }
  }
  ParsedList(const ParsedList&) = delete;
  ParsedList& operator=(const ParsedList&) = delete;
};

// One process-wide list per document table, parsed by the first caller; concurrent first
// callers wait for it.
template <const auto& Sources>
std::span<const MetaSchemaEntry> parsed_list() {
  // decltype(Sources) is a const reference to std::array, so remove_cvref_t is needed before
  // tuple_size_v yields N. For kDraft201909Documents, N is 7.
  static const NeverDestroyed<ParsedList<std::tuple_size_v<std::remove_cvref_t<decltype(Sources)>>>>
      list(Sources);
  return list->entries;
}

}  // namespace

std::span<const MetaSchemaEntry> meta_schemas_for_draft(Draft draft) {
  switch (draft) {
    case Draft::Draft4:
      return parsed_list<kDraft4Documents>();
    case Draft::Draft6:
      return parsed_list<kDraft6Documents>();
    case Draft::Draft7:
      return parsed_list<kDraft7Documents>();
    case Draft::Draft201909:
      return parsed_list<kDraft201909Documents>();
    case Draft::Draft202012:
    // Unknown falls through the break into the 2020-12 return below. That return also covers any
    // value outside the listed cases, so the function never ends without a result.
    case Draft::Unknown:
      break;
  }
  return parsed_list<kDraft202012Documents>();
}

}  // namespace palomint::referencing
