// Recorded request URLs come from any test client: parsing never crashes and every
// component of a parsed URL lies within its text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/url.h"

namespace {

void expect_inside(std::string_view text, std::string_view part) {
  if (!part.empty() &&
      (part.data() < text.data() || part.data() + part.size() > text.data() + text.size())) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using palomint::http::Url;
  auto url = Url::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  const std::string_view text = url->text();
  expect_inside(text, url->scheme());
  expect_inside(text, url->host());
  expect_inside(text, url->path());
  if (auto query = url->query()) expect_inside(text, *query);
  if (auto fragment = url->fragment()) expect_inside(text, *fragment);
  return 0;
}
