#include "json/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace palomint::json {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

namespace {

constexpr std::string_view kNulByteText = "file name contained an unexpected NUL byte";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int close() {
    const int status = ::close(fd_);
    fd_ = -1;
    return status;
  }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::unexpected<FileError> read_failure(int error_number, bool at_open, std::string text) {
  return std::unexpected(FileError{error_number, at_open, std::move(text)});
}

std::unexpected<FileError> too_large(std::string_view path, std::size_t max_bytes) {
  return read_failure(
      EFBIG, false,
      fmt::format("{} is larger than {} bytes, the most that is read", path, max_bytes));
}

}  // namespace

std::expected<std::string, FileError> read_whole_file(std::string_view path,
                                                      std::size_t max_bytes) {
  if (path.find('\0') != std::string_view::npos) {
    return read_failure(EINVAL, true, std::string(kNulByteText));
  }
  const std::string path_text(path);
  // Without O_NONBLOCK, opening a FIFO would wait for a writer that may never come.
  const int fd = open_retrying(path_text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return read_failure(errno, true, os_error_text(errno));
  FileDescriptor file(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) return read_failure(errno, false, os_error_text(errno));
  // A directory fails as reading it would; FIFOs, devices and sockets may block or never end.
  if (S_ISDIR(status.st_mode)) return read_failure(EISDIR, false, os_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) {
    return read_failure(EINVAL, true, fmt::format("{} is not a regular file", path));
  }
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) return too_large(path, max_bytes);

  // One byte past the limit tells a file that grew beyond it (or a /proc file of size 0).
  const std::size_t limit = max_bytes + 1;
  constexpr std::size_t kChunk = 65536;
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      content.resize(std::min(limit, std::max(content.capacity(), used + kChunk)));
    }
    const ssize_t got = ::read(fd, content.data() + used, content.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failure(errno, false, os_error_text(errno));
    }
    used += static_cast<std::size_t>(got);
    if (used > max_bytes) return too_large(path, max_bytes);
  }
  content.resize(used);
  return content;
}

namespace {

using Step = WriteFileError::Step;

std::unexpected<WriteFileError> write_failure(Step step, int error_number) {
  return std::unexpected(WriteFileError{step, os_error_text(error_number)});
}

std::string_view directory_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// Writes every piece `produce` hands over and closes the file; a deferred write error shows
// at close. Pieces after a failed write are dropped.
std::expected<void, WriteFileError> write_and_close(FileDescriptor& file,
                                                    const ContentProducer& produce) {
  std::optional<std::unexpected<WriteFileError>> failure;
  std::size_t total = 0;
  produce([&](std::string_view text) {
    if (failure) return;
    total += text.size();
    // Texts shorter than the 8192-byte buffer are written when the buffer is flushed.
    const Step step = total >= 8192 ? Step::Write : Step::Flush;
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t count = ::write(file.get(), text.data() + written, text.size() - written);
      if (count < 0) {
        if (errno == EINTR) continue;
        failure = write_failure(step, errno);
        return;
      }
      written += static_cast<std::size_t>(count);
    }
  });
  if (failure) return *failure;
  if (file.close() != 0) return write_failure(Step::Flush, errno);
  return {};
}

std::expected<void, WriteFileError> write_in_place(const std::string& path,
                                                   const ContentProducer& text) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return write_failure(Step::Create, errno);
  FileDescriptor file(fd);
  return write_and_close(file, text);
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  std::string path_;
};

// Creates a fresh file next to `path`, with permission bits 0o666 under the process's mask;
// -1 with errno set when it cannot.
int create_sibling(std::string_view path, std::string& name) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 64; ++attempt) {
    name = fmt::format("{}.palomint-{}-{:x}-{}.tmp", directory_of(path), ::getpid(),
                       static_cast<std::uint64_t>(stamp), attempt);
    const int fd = open_retrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// `existing` is the status of the regular file being replaced, or null when there is none.
std::expected<void, WriteFileError> replace_through_rename(const std::string& target,
                                                           const ContentProducer& text,
                                                           const struct stat* existing) {
  std::string name;
  const int fd = create_sibling(target, name);
  if (fd < 0) return write_failure(Step::Create, errno);
  FileDescriptor file(fd);
  TemporaryFile temporary(std::move(name));
  if (existing != nullptr) {
    // Owner first: changing it clears the set-user-ID bits that the mode then restores.
    // Only a privileged writer may give the file away; anyone else becomes its owner.
    if (::fchown(fd, existing->st_uid, existing->st_gid) != 0) {
    }
    ::fchmod(fd, existing->st_mode & 07777);
  }
  if (auto written = write_and_close(file, text); !written) return written;
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    return write_failure(Step::Create, errno);
  }
  temporary.keep();
  return {};
}

bool in_proc_directory(const std::string& path) {
  const std::string_view directory = directory_of(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(directory.empty() ? "." : std::string(directory).c_str(), nullptr), &std::free);
  return resolved && std::string_view(resolved.get()).starts_with("/proc/");
}

struct LinkEnd {
  std::string path;  // the last name of the chain: no link, perhaps missing
  bool open_file;    // the chain passes a /proc link: an open file, not a name to replace
};

// Follows the symbolic links `path` starts with, as the kernel would follow them. A link
// under /proc (/dev/stdout leads to /proc/self/fd/1) stands for an open file, which may be
// a pipe or a file that a shell redirection holds; it is never followed.
std::expected<LinkEnd, int> follow_links(std::string path) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return LinkEnd{std::move(path), false};
      return std::unexpected(errno);
    }
    if (!S_ISLNK(status.st_mode)) return LinkEnd{std::move(path), false};
    if (in_proc_directory(path)) return LinkEnd{std::move(path), true};
    char buffer[4096];
    const ssize_t length = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(length) == sizeof buffer) return std::unexpected(ENAMETOOLONG);
    const std::string_view link(buffer, static_cast<std::size_t>(length));
    path = link.starts_with('/') ? std::string(link)
                                 : std::string(directory_of(path)) + std::string(link);
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<void, WriteFileError> write_whole_file(std::string_view path, std::string_view text) {
  return write_whole_file(path, [text](const ContentSink& sink) { sink(text); });
}

std::expected<void, WriteFileError> write_whole_file(std::string_view path,
                                                     const ContentProducer& text) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(WriteFileError{Step::Create, std::string(kNulByteText)});
  }
  if (path.empty()) return write_failure(Step::Create, ENOENT);
  const std::string path_text(path);
  // A link loop, a missing permission or a file where a directory should be: opening the
  // path reports it.
  std::expected<LinkEnd, int> end = follow_links(path_text);
  if (!end || end->open_file) return write_in_place(path_text, text);
  struct stat status;
  if (::stat(end->path.c_str(), &status) != 0) {
    if (errno != ENOENT) return write_in_place(path_text, text);
    return replace_through_rename(end->path, text, nullptr);
  }
  // Only a regular file that no other name shares can be swapped for a new one.
  if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
    return replace_through_rename(end->path, text, &status);
  }
  return write_in_place(path_text, text);
}

}  // namespace palomint::json
