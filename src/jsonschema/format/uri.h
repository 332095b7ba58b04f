// URIs and URI references (RFC 3986), IRIs and IRI references (RFC 3987), and URI
// templates (RFC 6570 syntax, every level). Recognisers only: nothing is decoded or kept.
#pragma once

#include <cstddef>
#include <string_view>

namespace palomint::jsonschema {

// The whole text is a URI (scheme required) or a URI reference; without `ascii_only` the
// characters RFC 3987 adds are accepted where it allows them.
bool is_valid_uri(std::string_view text, bool ascii_only, bool scheme_required) noexcept;

bool is_valid_uri_template(std::string_view text) noexcept;
// One variable specification from `position`; on success `position` is just past it.
bool parse_uri_template_varspec(std::string_view text, std::size_t& position) noexcept;

}  // namespace palomint::jsonschema
