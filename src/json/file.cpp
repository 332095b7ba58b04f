#include "json/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

namespace palomint::json {

std::string os_error_text(int error_number) {
  char buffer[256];
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", description, error_number);
}

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::expected<std::string, FileError> read_whole_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(FileError{EINVAL, true, "file name contained an unexpected NUL byte"});
  }
  std::string path_text(path);
  int fd;
  do {
    fd = ::open(path_text.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    return std::unexpected(FileError{error, true, os_error_text(error)});
  }
  FileDescriptor file(fd);
  std::string content;
  struct stat status;
  if (::fstat(fd, &status) == 0 && status.st_size > 0) {
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  char chunk[65536];
  for (;;) {
    // Read straight into the string's spare capacity when there is room.
    std::size_t spare = content.capacity() - content.size();
    ssize_t got;
    if (spare >= sizeof chunk) {
      std::size_t old = content.size();
      content.resize(content.capacity());
      got = ::read(fd, content.data() + old, spare);
      content.resize(old + (got > 0 ? static_cast<std::size_t>(got) : 0));
    } else {
      got = ::read(fd, chunk, sizeof chunk);
      if (got > 0) content.append(chunk, static_cast<std::size_t>(got));
    }
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      return std::unexpected(FileError{error, false, os_error_text(error)});
    }
  }
  return content;
}

}  // namespace palomint::json
