// YAML text from anywhere: reading never crashes (aliases included), and every document it
// reads is one that the JSON writer and reader carry unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint::json;
  auto value = read_yaml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  // Compared as written: a number beyond every exact reading equals nothing, not even itself.
  const std::string text = to_json(*value);
  auto again = read_json(text);
  if (!again || to_json(*again) != text) std::abort();
  return 0;
}
