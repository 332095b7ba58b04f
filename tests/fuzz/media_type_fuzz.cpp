// Content-Type headers and content keys: parsing never crashes, and a parsed media type's
// parts read back from its essence.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/media_type.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint::http;
  auto media_type = MediaType::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!media_type) return 0;
  auto [type, subtype] = media_type_parts(*media_type);
  if (type != media_type->type() || subtype != media_type->subtype_with_suffix()) std::abort();
  (void)media_type_specificity(*media_type);
  // Every media type holds itself most closely.
  if (media_range_closeness(*media_type, *media_type) != 4) std::abort();
  (void)is_json_media_type(media_type->type(), media_type->subtype());
  for (const auto& [name, value] : media_type->parameters()) {
    if (!media_type->parameter(name)) std::abort();
  }
  return 0;
}
