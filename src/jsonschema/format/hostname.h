// Host names: the letters-digits-hyphen label rules, "xn--" labels decoded from Punycode,
// the IDNA2008 rules for one Unicode label, and internationalised host names through
// UTS 46 processing.
#pragma once

#include <span>
#include <string_view>

namespace palomint::jsonschema {

// 1 to 253 bytes, no final "."; labels of 1 to 63 letters, digits and hyphens that neither
// begin nor end with a hyphen.
bool is_valid_hostname_ascii(std::string_view text) noexcept;
// The rule above, and every label with "--" at bytes 3 and 4 an "xn--" label whose
// Punycode decodes to a label `is_valid_idn_label` accepts.
bool is_valid_hostname_labels(std::string_view text) noexcept;
// The contextual and category rules of RFC 5891 and RFC 5892 for one label.
bool is_valid_idn_label(std::span<const char32_t> label) noexcept;
// UTS 46 non-transitional conversion with the STD3 rules, hyphen, CONTEXTJ and DNS length
// checks, then the label rules on both forms.
bool is_valid_idn_hostname(std::string_view text);

}  // namespace palomint::jsonschema
