// Schema patterns come from any document: translating, parsing and classifying an ECMA-262
// pattern never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jsonschema/regex/regex.h"
#include "jsonschema/regex/regex_syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint::jsonschema;
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  (void)translate_ecma_pattern(pattern);
  (void)parse_regex(pattern);
  (void)classify_pattern(pattern);
  return 0;
}
