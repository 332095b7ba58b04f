// Multipart bodies: every pass ends, and every part's body lies inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/multipart.h"

// Reads the fuzz bytes as a multipart body with boundary "B" and asks for parts until the reader
// fails or has none left. It aborts if that takes more than size + 2 calls, or if a part's body
// points outside the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace palomint::http;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  MultipartReader reader(body, "B");
  for (std::size_t calls = 0;; ++calls) {
    if (calls > size + 1) std::abort();
    auto part = reader.next_part();
    if (!part || !*part) break;
    std::string_view content = (*part)->body;
    if (content.data() < body.data() || content.data() + content.size() > body.data() + size) {
      std::abort();
    }
  }
  return 0;
}
