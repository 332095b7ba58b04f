// Reading and writing whole files, with the system error's own text on failure.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace palomint::json {

// The most a whole-file read (or a fetched body) takes into memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 30;

struct FileError {
  int error_number;  // errno; EINVAL for a NUL byte or a file that is not a regular one
  bool at_open;      // the file could not be opened (else it could not be read)
  std::string text;  // "{description} (os error {n})", or a fixed text naming the problem
};

// "{strerror} (os error {n})".
std::string os_error_text(int error_number);

// The file's bytes, read in one pass into a buffer sized from its length. Only regular files
// are read (a FIFO or device could block or never end), and none larger than `max_bytes`.
[[nodiscard]] std::expected<std::string, FileError> read_whole_file(
    std::string_view path, std::size_t max_bytes = kMaxReadBytes);

struct WriteFileError {
  // The step that failed; a text under 8192 bytes is written only when it is flushed.
  enum class Step { Create, Write, Flush };
  Step step;
  std::string text;  // "{description} (os error {n})", or the NUL-byte text
};

// Writes `text` as the whole content of the file `path` names, following symbolic links.
// A missing file, or a regular file with a single link, is replaced through a temporary
// file and a rename, so a failure leaves the previous content whole; the replacement keeps
// its mode and owner. Anything else (a FIFO, a device, a file with several hard links, an
// open file named through /proc such as /dev/stdout) is opened and truncated in place, so
// it gets the bytes and keeps its identity.
[[nodiscard]] std::expected<void, WriteFileError> write_whole_file(std::string_view path,
                                                                   std::string_view text);

// Receives the content piece by piece; `ContentProducer` hands every piece to it in order.
using ContentSink = std::function<void(std::string_view)>;
using ContentProducer = std::function<void(const ContentSink&)>;

// The same, with the content written piece by piece as `produce` hands it over, so that a
// large text need not be held whole.
[[nodiscard]] std::expected<void, WriteFileError> write_whole_file(std::string_view path,
                                                                   const ContentProducer& produce);

}  // namespace palomint::json
