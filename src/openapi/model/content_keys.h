// The media-type keys of one request body's "content" object, parsed once and shared by the
// bodies built from it, each of which takes only the requests that select its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/media_type.h"

namespace palomint::openapi {

class ContentKeys {
 public:
  // The keys in the order the content holds them.
  explicit ContentKeys(std::vector<http::MediaType> keys);

  std::size_t size() const noexcept { return keys_.size(); }
  const http::MediaType& operator[](std::size_t at) const noexcept { return keys_[at]; }

  // The position of the key a body of `sent` goes to (as http::select_content_key chooses),
  // or npos.
  std::size_t select(const http::MediaType& sent) const;

 private:
  // The keys that can hold a type are those of its essence and of the three ranges that may
  // hold it; a content with many keys finds them by essence instead of reading every key.
  std::size_t select_among(std::string_view essence, const http::MediaType& sent) const;

  std::vector<http::MediaType> keys_;
  // Of many keys: their positions ordered by essence, then by position; else empty.
  std::vector<std::uint32_t> by_essence_;
};

}  // namespace palomint::openapi
