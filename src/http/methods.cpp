/*
 * Converts between HTTP method names and their one-byte codes and builds the rejection message;
 * the nine codes appear in the validity switch, the name switch and the parse table, so these must
 * change together.
 */
#include "http/methods.h"

#include "json/internal_error.h"

namespace palomint::http {

// Any other byte, including 0 and sums such as 5, is not a method.
bool is_valid_method_code(std::uint8_t code) noexcept {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
      return true;
    default:
      return false;
  }
}

std::string_view method_name(std::uint8_t code) {
  switch (code) {
    case 1:
      return "GET";
    case 2:
      return "PUT";
    case 3:
      return "QUERY";
    case 4:
      return "POST";
    case 8:
      return "DELETE";
    case 16:
      return "OPTIONS";
    case 32:
      return "HEAD";
    case 64:
      return "PATCH";
    case 128:
      return "TRACE";
    default:
      throw_internal_error("Invalid method index");
  }
}

std::uint8_t parse_http_method(std::string_view name) noexcept {
  char lower[8];
  // Names run from three letters (GET) to seven (OPTIONS), so anything else fails early and the
  // folded copy fits the eight-byte buffer.
  if (name.size() < 3 || name.size() > 7) return 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Only ASCII letters are lowered; other bytes are copied and then match no name. For example
    // "Post" folds to "post" and gives 4.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view folded(lower, name.size());
  static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"get", 1},      {"put", 2},   {"query", 3},  {"post", 4},    {"delete", 8},
      {"options", 16}, {"head", 32}, {"patch", 64}, {"trace", 128},
  };
  for (const auto& [known, code] : kNames) {
    if (folded == known) return code;
  }
  return 0;
}

void append_invalid_method_message(std::string_view rejected, std::string& out) {
  out.append("Invalid HTTP method: ");
  out.append(rejected);
  out.append(". Possible values: ");
  bool first = true;
  for (HttpMethod method : kMethodListingOrder) {
    if (!first) out.append(", ");
    first = false;
    out.append(method_name(method));
  }
}

std::string invalid_method_message(std::string_view rejected) {
  std::string out;
  append_invalid_method_message(rejected, out);
  return out;
}

}  // namespace palomint::http
