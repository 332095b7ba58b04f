// Splitting a multipart request body (multipart/form-data and its kin) into its parts, one
// part per call, without copying the body.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/media_type.h"

namespace palomint::http {

// The ways a part can fail to be read; each ends the caller's pass over the body.
enum class MultipartError : std::uint8_t {
  NoBoundary = 0,
  NoCrlfAfterBoundary = 1,
  IncompleteHeaders = 2,
  InvalidHeaders = 3,
  InvalidContentDisposition = 4,
  MissingContentDisposition = 5,
};

std::string_view multipart_error_name(MultipartError error) noexcept;

// One header field of a part: both texts point into the body.
struct MultipartHeader {
  std::string_view name;
  std::string_view value;
};

// One part, borrowed from the body it was read from: it must not outlive that body.
struct MultipartPart {
  std::vector<MultipartHeader> headers;  // in the order written, at most 32
  std::optional<std::string_view> name;
  std::optional<std::string_view> filename;
  std::string_view body;

  // The first content-type value, with invalid UTF-8 replaced by U+FFFD.
  std::optional<std::string_view> content_type() const {
    if (!content_type_) return std::nullopt;
    return content_type_owned_ ? std::string_view(*content_type_owned_) : *content_type_;
  }
  void set_content_type(std::string_view raw);

 private:
  std::optional<std::string_view> content_type_;
  std::optional<std::string> content_type_owned_;  // only when replacements were needed
};

// The most header fields a part may have.
inline constexpr std::size_t kMaxPartHeaders = 32;

// The boundary of a multipart content type: its first `boundary` parameter. An empty one is
// refused like a missing one, as every "--" in a body would match it.
std::optional<std::string_view> multipart_boundary(const MediaType& content_type);

class MultipartReader {
 public:
  // `boundary` is the parameter's text, without the two leading hyphens.
  MultipartReader(std::string_view data, std::string_view boundary) noexcept
      : data_(data), boundary_(boundary) {}

  // The next part, nothing at the end of the data, or the error that ends the pass. Not to
  // be called again after an error.
  [[nodiscard]] std::expected<std::optional<MultipartPart>, MultipartError> next_part();

  // Index of the first "--" + boundary starting at or after `from` that fits in the data.
  std::optional<std::size_t> find_boundary(std::size_t from) const noexcept;

 private:
  std::string_view data_;
  std::string_view boundary_;
  std::size_t position_ = 0;
};

// HTTP/1.1 field lines (no folding) of a header block ended by an empty line.
// Fields beyond the 32 slots are an error.
enum class HeaderBlockStatus : std::uint8_t { Complete, Incomplete, Error };
using HeaderSlots = std::array<MultipartHeader, kMaxPartHeaders>;
[[nodiscard]] HeaderBlockStatus parse_header_block(std::string_view block, HeaderSlots& slots,
                                                   std::size_t& count);

struct ContentDisposition {
  std::optional<std::string_view> name;
  std::optional<std::string_view> filename;
};
[[nodiscard]] std::expected<ContentDisposition, MultipartError> parse_content_disposition(
    const std::vector<MultipartHeader>& headers);

// The text without all its leading and all its trailing double quotes.
std::string_view trim_quotes(std::string_view text) noexcept;

}  // namespace palomint::http
