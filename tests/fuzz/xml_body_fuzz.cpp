// XML bodies: the conversion always ends with a value or a failure, under hints that type,
// rename, wrap and unwrap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.h"
#include "openapi/recording/xml_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint;
  static const openapi::XmlHints hints = openapi::collect_xml_hints(*json::read_json(R"({
      "type": "object", "properties": {
        "id": {"type": "integer", "xml": {"attribute": true}},
        "a": {"type": "array", "xml": {"wrapped": true}, "items": {"type": "number"}},
        "b": {"type": "array", "items": {"type": ["boolean", "null"]}},
        "c": {"type": "string", "xml": {"name": "cc"}}}})"));
  auto value =
      openapi::xml_to_json(std::string_view(reinterpret_cast<const char*>(data), size), hints);
  (void)value;
  return 0;
}
