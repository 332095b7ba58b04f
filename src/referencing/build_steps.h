// The steps of one registry build: walking the queued documents, collecting the references
// inside the values local references point to, and the pointer paths they need.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "referencing/error.h"
#include "referencing/records.h"
#include "referencing/uri.h"

namespace palomint::referencing {

// Walks every queued resource through its subresource keywords: identifiers make
// resources, anchors are indexed, "$ref" and "$schema" are noted. Drains the queue; on an
// error the items not yet taken stay queued.
[[nodiscard]] std::expected<void, ReferencingError> process_queued_resources(
    BuildState& state, const DocumentStore& store, UriSet& known_uris, UriCache& cache);

// Collects the references inside every fragment target, including targets found while
// doing so. References there may lie where the keyword walk never arrives.
[[nodiscard]] std::expected<void, ReferencingError> resolve_fragment_targets(
    BuildState& state, const DocumentStore& store, UriCache& cache, LocalReferencesSeen& seen);

// The segments of a JSON pointer, unescaped. Digit-only tokens without a superfluous
// leading zero that fit 64 bits become indexes, everything else keys. None when the text
// is neither empty nor starts with '/'.
std::optional<ResourcePath> parse_pointer_path(std::string_view pointer);

// The path from `root` that the pointer follows, with a digit token over an object taken
// as the member of that name. None when a step leads nowhere.
std::optional<ResourcePath> settle_pointer_path(const json::Value& root, std::string_view pointer);

}  // namespace palomint::referencing
