// HTTP method codes: one byte per method. The codes are not a bit set (QUERY is 3) and 0 is
// never a method: it marks a name that is not a method and a free slot.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace palomint::http {

enum class HttpMethod : std::uint8_t {
  GET = 1,
  PUT = 2,
  QUERY = 3,
  POST = 4,
  DELETE = 8,
  OPTIONS = 16,
  HEAD = 32,
  PATCH = 64,
  TRACE = 128,
};

// The canonical listing order, used in messages; it differs from the code order.
inline constexpr std::array<HttpMethod, 9> kMethodListingOrder = {
    HttpMethod::GET,  HttpMethod::PUT,   HttpMethod::POST,  HttpMethod::DELETE, HttpMethod::OPTIONS,
    HttpMethod::HEAD, HttpMethod::PATCH, HttpMethod::TRACE, HttpMethod::QUERY,
};

// True when the byte is one of the nine codes.
bool is_valid_method_code(std::uint8_t code) noexcept;

// The upper-case name of a stored code. A byte that is not a method is a broken internal
// invariant: it raises InternalError "Invalid method index".
std::string_view method_name(std::uint8_t code);
inline std::string_view method_name(HttpMethod method) {
  return method_name(static_cast<std::uint8_t>(method));
}

// The code of a method name matched without regard to ASCII case, or 0.
std::uint8_t parse_http_method(std::string_view name) noexcept;

// "Invalid HTTP method: {}. Possible values: GET, PUT, ..., QUERY" appended to `out`, with
// the rejected text exactly as received.
void append_invalid_method_message(std::string_view rejected, std::string& out);
std::string invalid_method_message(std::string_view rejected);

}  // namespace palomint::http
