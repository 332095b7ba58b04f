// Reading a whole file, with the system error's own text on failure.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace palomint::json {

struct FileError {
  int error_number;  // errno; EINVAL for a path holding a NUL byte
  bool at_open;      // the file could not be opened (else it could not be read)
  std::string text;  // "{description} (os error {n})", or the NUL-byte text
};

// "{strerror} (os error {n})".
std::string os_error_text(int error_number);

// The file's bytes, read in one pass into a buffer sized from its length.
[[nodiscard]] std::expected<std::string, FileError> read_whole_file(std::string_view path);

}  // namespace palomint::json
