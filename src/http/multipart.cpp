/*
 * Reads a multipart body one part per next_part call, and every view in a part points into the
 * data held by MultipartReader. next_part finds a delimiter with find_boundary and cuts the header
 * block at the first "\r\n\r\n". It passes that block to parse_header_block, which fills at most
 * 32 fields, then takes name and filename from parse_content_disposition and the body up to the
 * next delimiter. position_ is the only state kept between calls. It rests on the next delimiter
 * after each part and jumps to the end after the closing one, so text before the first delimiter
 * and after the last is skipped.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cstring>

#include "json/utf8.h"

namespace palomint::http {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lower` must already be lower case, because only `text` is folded.
bool equals_ignore_ascii_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return ascii_lower(a) == b; });
}

// RFC 9110 tchar.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A'–'Z' onto 'a'–'z', so one range test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also matches the string's own terminating NUL, hence the c != 0 test.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// Only the first match counts; later fields with the same name are never seen here.
const MultipartHeader* first_header(const std::vector<MultipartHeader>& headers,
                                    std::string_view lower_name) {
  for (const MultipartHeader& header : headers) {
    if (equals_ignore_ascii_case(header.name, lower_name)) return &header;
  }
  return nullptr;
}

}  // namespace

std::string_view multipart_error_name(MultipartError error) noexcept {
  switch (error) {
    case MultipartError::NoBoundary:
      return "NoBoundary";
    case MultipartError::NoCrlfAfterBoundary:
      return "NoCrlfAfterBoundary";
    case MultipartError::IncompleteHeaders:
      return "IncompleteHeaders";
    case MultipartError::InvalidHeaders:
      return "InvalidHeaders";
    case MultipartError::InvalidContentDisposition:
      return "InvalidContentDisposition";
    case MultipartError::MissingContentDisposition:
      return "MissingContentDisposition";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// content_type_ always keeps the raw view, and an owned lossy copy exists only for invalid UTF-8;
// content_type() prefers that copy when it is present.
void MultipartPart::set_content_type(std::string_view raw) {
  content_type_ = raw;
  if (json::is_valid_utf8(raw)) {
    content_type_owned_.reset();
  } else {
    content_type_owned_ = json::utf8_lossy(raw);
  }
}

// Only the first parameter named exactly "boundary" is read, so an empty one gives none even when
// a later one is not empty.
std::optional<std::string_view> multipart_boundary(const MediaType& content_type) {
  for (const auto& [name, value] : content_type.parameters()) {
    if (name != "boundary") continue;
    if (value.empty()) return std::nullopt;
    return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::size_t> MultipartReader::find_boundary(std::size_t from) const noexcept {
  // An empty boundary would make every "--" a delimiter.
  if (boundary_.empty()) return std::nullopt;
  const std::size_t length = 2 + boundary_.size();
  while (from < data_.size()) {
    const void* found = std::memchr(data_.data() + from, '-', data_.size() - from);
    if (found == nullptr) return std::nullopt;
    std::size_t at = static_cast<const char*>(found) - data_.data();
    // A '-' in the last byte cannot start a "--".
    if (at + 1 >= data_.size()) return std::nullopt;
    // The size test keeps the match inside the data: for boundary "xyz", length is 5, so at least
    // 5 bytes must remain from `at`.
    if (data_[at + 1] == '-' && data_.size() - at >= length &&
        data_.substr(at + 2, boundary_.size()) == boundary_) {
      return at;
    }
    // Resuming one byte on lets "---xyz" match at its second hyphen, index 1.
    from = at + 1;
  }
  return std::nullopt;
}

HeaderBlockStatus parse_header_block(std::string_view block, HeaderSlots& slots,
                                     std::size_t& count) {
  count = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t line_end = block.find('\n', i);
    if (line_end == std::string_view::npos) return HeaderBlockStatus::Incomplete;
    std::string_view line = block.substr(i, line_end - i);
    // A bare LF also ends a line, and a CR before it is dropped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    i = line_end + 1;
    if (line.empty()) return HeaderBlockStatus::Complete;
    std::size_t colon = 0;
    while (colon < line.size() && is_token_char(static_cast<unsigned char>(line[colon]))) ++colon;
    // The name must be at least one token byte followed directly by ':', so "Name :" or a line
    // without a colon is an error.
    if (colon == 0 || colon == line.size() || line[colon] != ':') return HeaderBlockStatus::Error;
    std::string_view value = line.substr(colon + 1);
    for (char c : value) {
      auto byte = static_cast<unsigned char>(c);
      // Control bytes other than tab, and DEL, make the field an error.
      if ((byte < 0x20 && c != '\t') || byte == 0x7F) return HeaderBlockStatus::Error;
    }
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    // A 33rd field fails the whole block rather than being dropped.
    if (count == slots.size()) return HeaderBlockStatus::Error;
    slots[count++] = MultipartHeader{line.substr(0, colon), value};
  }
}

std::string_view trim_quotes(std::string_view text) noexcept {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::expected<ContentDisposition, MultipartError> parse_content_disposition(
    const std::vector<MultipartHeader>& headers) {
  const MultipartHeader* header = first_header(headers, "content-disposition");
  if (header == nullptr) return std::unexpected(MultipartError::MissingContentDisposition);
  // The value is checked as UTF-8 as a whole, so the name and filename views cut from it are UTF-8
  // too.
  if (!json::is_valid_utf8(header->value)) {
    return std::unexpected(MultipartError::InvalidContentDisposition);
  }
  ContentDisposition result;
  std::string_view rest = header->value;
  while (true) {
    std::size_t semicolon = rest.find(';');
    // For "form-data; name=\"a\"; filename*=x", "form-data" is ignored, name becomes a, and
    // "filename*=" matches neither prefix; a later name= piece overrides an earlier one.
    std::string_view piece = json::trim_unicode_white_space(rest.substr(0, semicolon));
    if (piece.starts_with("name=")) {
      result.name = trim_quotes(piece.substr(5));
    } else if (piece.starts_with("filename=")) {
      result.filename = trim_quotes(piece.substr(9));
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return result;
}

std::expected<std::optional<MultipartPart>, MultipartError> MultipartReader::next_part() {
  // Once the closing delimiter has been read, every later call gives nothing.
  if (position_ >= data_.size()) return std::nullopt;
  std::optional<std::size_t> delimiter = find_boundary(position_);
  if (!delimiter) return std::unexpected(MultipartError::NoBoundary);
  // With a delimiter at 10 and boundary "xyz", position_ becomes 15, just past the delimiter.
  position_ = *delimiter + 2 + boundary_.size();
  if (data_.size() - position_ >= 2 && data_.substr(position_, 2) == "--") {
    position_ = data_.size();
    return std::nullopt;
  }
  while (position_ < data_.size() && is_blank(data_[position_])) ++position_;
  if (data_.size() - position_ < 2 || data_.substr(position_, 2) != "\r\n") {
    return std::unexpected(MultipartError::NoCrlfAfterBoundary);
  }
  position_ += 2;
  const std::size_t headers_start = position_;
  std::size_t headers_end = data_.find("\r\n\r\n", headers_start);
  if (headers_end == std::string_view::npos) {
    return std::unexpected(MultipartError::IncompleteHeaders);
  }
  const std::size_t content_start = headers_end + 4;

  HeaderSlots slots;
  std::size_t count = 0;
  // The block ends with the "\r\n\r\n", so the header parse reaches its empty line.
  switch (parse_header_block(data_.substr(headers_start, content_start - headers_start), slots,
                             count)) {
    case HeaderBlockStatus::Complete:
      break;
    case HeaderBlockStatus::Incomplete:
      return std::unexpected(MultipartError::IncompleteHeaders);
    case HeaderBlockStatus::Error:
      return std::unexpected(MultipartError::InvalidHeaders);
  }
  MultipartPart part;
  part.headers.assign(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(count));
  auto disposition = parse_content_disposition(part.headers);
  if (!disposition) return std::unexpected(disposition.error());

  std::optional<std::size_t> next = find_boundary(content_start);
  if (!next) return std::unexpected(MultipartError::NoBoundary);
  std::size_t content_end = *next;
  // The CRLF before a delimiter belongs to the delimiter. The guard keeps an empty body from
  // reaching back into the header terminator.
  if (content_end >= content_start + 2 && data_.substr(content_end - 2, 2) == "\r\n") {
    content_end -= 2;
  }
  // position_ rests on the next delimiter itself, so the next call finds it again at its start.
  position_ = *next;

  part.name = disposition->name;
  part.filename = disposition->filename;
  if (const MultipartHeader* type = first_header(part.headers, "content-type")) {
    part.set_content_type(type->value);
  }
  part.body = data_.substr(content_start, content_end - content_start);
  return part;
}

}  // namespace palomint::http
