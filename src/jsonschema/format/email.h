// E-mail addresses: the RFC 5321/5322 address syntax with its settings, and the domain
// rules of the "email" and "idn-email" formats.
#pragma once

#include <optional>
#include <string_view>

#include "jsonschema/options.h"

namespace palomint::jsonschema {

// The domain of an address the syntax accepts (the part after its last "@", a display name
// and its angle brackets removed); none when the syntax refuses the text. ASCII only.
[[nodiscard]] std::optional<std::string_view> parse_email_address(
    std::string_view text, const EmailOptions& options) noexcept;

bool is_valid_email(std::string_view text, const std::optional<EmailOptions>& options) noexcept;
bool is_valid_idn_email(std::string_view text, const std::optional<EmailOptions>& options);

}  // namespace palomint::jsonschema
