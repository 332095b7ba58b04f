// Reading and writing whole files, with the system error's own text on failure.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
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
// A missing file, or a regular file with a single link that the caller owns in a directory it
// may write, is replaced through a temporary file and a rename, so a failure leaves the
// previous content whole; the replacement keeps the old file's mode and group. Temporaries
// that a killed writer left in that directory are removed first. Any other regular file (one
// with several hard links, another user's file, one in a directory we may not write) is
// truncated and written in place, so it keeps its identity and owner. A descriptor of this
// process named through /proc (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is written at its
// current position, and a FIFO or device is opened and written without truncation.
// Opening a FIFO waits for its reader: call this without holding locks that the reader may
// need. `keep_going` (if given) is asked before the first step that may wait, and again every
// few tens of milliseconds while a FIFO's open waits for a reader or a pipe for room, and
// after a signal breaks off a call; when it says no, the step fails with EINTR.
[[nodiscard]] std::expected<void, WriteFileError> write_whole_file(
    std::string_view path, std::string_view text, const std::function<bool()>& keep_going = {});

// Receives the content piece by piece; `ContentProducer` hands every piece to it in order.
using ContentSink = std::function<void(std::string_view)>;
using ContentProducer = std::function<void(const ContentSink&)>;

// The same, with the content written piece by piece as `produce` hands it over, so that a
// large text need not be held in one piece.
[[nodiscard]] std::expected<void, WriteFileError> write_whole_file(
    std::string_view path, const ContentProducer& produce,
    const std::function<bool()>& keep_going = {});

// The descriptor of this process that `path` names through /proc (/dev/stdout gives 1), or
// none.
std::optional<int> descriptor_named_by(std::string_view path);

}  // namespace palomint::json
