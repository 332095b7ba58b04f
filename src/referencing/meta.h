// The meta-schemas of every draft, embedded in the program and parsed on first use, so a
// registry can hold them without fetching anything.
#pragma once

#include <span>
#include <string_view>

#include "json/value.h"
#include "referencing/draft.h"

namespace palomint::referencing {

struct MetaSchemaEntry {
  // The document's identifier as published, with the trailing "#" of drafts 4, 6 and 7.
  std::string_view uri;
  // Parsed once per process and never released.
  const json::Value* document = nullptr;
};

// The meta-schema documents of a draft in the order a registry stores them: the main
// meta-schema first, then the vocabulary documents (2019-09 and 2020-12 only). Unknown
// drafts share the 2020-12 list. The entries live as long as the process.
std::span<const MetaSchemaEntry> meta_schemas_for_draft(Draft draft);

}  // namespace palomint::referencing
