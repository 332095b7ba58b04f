// Strict RFC 4648 decoding of base64, base64url, base32, base32hex and base16: the whole
// text in the encoding's alphabet, canonical padding, and zero bits after the data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace palomint::json {

enum class BaseEncoding : std::uint8_t { Base64, Base64Url, Base32, Base32Hex, Base16 };

// True when the text decodes; the bytes are appended to `out` when it is given. Base16
// takes upper-case digits only.
[[nodiscard]] bool base_decode(BaseEncoding encoding, std::string_view text,
                               std::string* out = nullptr);

}  // namespace palomint::json
