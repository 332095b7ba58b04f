// JSON Schema drafts, one byte each, and the draft a "$schema" URI names.
#pragma once

#include <cstdint>
#include <string_view>

namespace palomint::referencing {

// Values compare by number: "2019-09 and later" is Draft201909, Draft202012 and Unknown.
enum class Draft : std::uint8_t {
  Draft4 = 0,
  Draft6 = 1,
  Draft7 = 2,
  Draft201909 = 3,
  Draft202012 = 4,
  Unknown = 5,
};

// Where a draft is optional, 0xff means none; none falls back to 2020-12.
inline constexpr std::uint8_t kNoDraft = 0xff;

// Prefixes of the published meta-schema URIs: drafts 2019-09 and 2020-12 live under the
// https one, drafts 4, 6 and 7 under the http one. References under them are never fetched.
inline constexpr std::string_view kMetaSchemaHttpsPrefix = "https://json-schema.org/draft/";
inline constexpr std::string_view kMetaSchemaHttpPrefix = "http://json-schema.org/draft-";

// The draft whose published meta-schema URI (http or https form, trailing "#" characters
// ignored) the text is; anything else, the unversioned meta-schema URI included, is Unknown.
Draft draft_from_schema_uri(std::string_view uri) noexcept;

}  // namespace palomint::referencing
