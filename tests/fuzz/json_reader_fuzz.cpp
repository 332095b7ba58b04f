// JSON text from anywhere: reading never crashes, and what it reads writes back as JSON
// that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint::json;
  auto value = read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  // Compared as written: a number beyond every exact reading equals nothing, not even itself.
  const std::string text = to_json(*value);
  auto again = read_json(text);
  if (!again || to_json(*again) != text) std::abort();
  return 0;
}
