// Query strings of recorded requests: parsing never crashes, with or without brackets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "openapi/recording/query.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint::openapi;
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  QueryValues values;
  parse_query_string(values, query, false);
  values.clear();
  parse_query_string(values, query, true);
  (void)decode_form_component(query);
  return 0;
}
