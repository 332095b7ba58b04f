#include "json/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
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
  // Refused before it is opened: opening a device may act on it, and opening a FIFO lets a
  // waiting writer through. The check after the open covers a file swapped in between.
  struct stat named;
  if (::stat(path_text.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
      !S_ISDIR(named.st_mode)) {
    return read_failure(EINVAL, true, fmt::format("{} is not a regular file", path));
  }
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

// How long one wait for a reader or for room in a pipe lasts before `keep_going` is asked
// again.
constexpr int kWaitStepMs = 20;

// The steps of one write that may wait: opening a FIFO (for its reader) and writing to a pipe,
// FIFO or terminal (for room). None waits longer than a step without asking `keep_going`
// whether to go on, so no wait depends on a signal breaking off a system call: one that
// arrived before the call, or that the kernel gave to another thread, is acted on all the
// same. When `keep_going` says no, the step fails with EINTR.
class Blocking {
 public:
  explicit Blocking(const std::function<bool()>& keep_going) : keep_going_(keep_going) {}

  // Whether to go on; errno is EINTR when not.
  bool go_on() const {
    if (!keep_going_ || keep_going_()) return true;
    errno = EINTR;
    return false;
  }

  // -1 with errno set on failure. Opened without waiting (O_NONBLOCK): a FIFO without a reader,
  // or a file another process holds a lease on, is tried again each step until it can be
  // opened. The descriptor stays non-blocking, which only pipes, FIFOs and devices heed, and
  // write_all waits for them in steps.
  int open(const char* path, int flags, mode_t mode = 0) const {
    for (;;) {
      const int fd = ::open(path, flags | O_NONBLOCK, mode);
      if (fd >= 0) return fd;
      if ((errno == ENXIO && is_fifo(path)) || errno == EWOULDBLOCK) {
        wait_step();
      } else if (errno != EINTR) {
        return -1;
      }
      if (!go_on()) return -1;
    }
  }

  // Writes all of `text`; the error number, or 0.
  int write_all(int fd, std::string_view text) const {
    // A blocking descriptor the process shares (a pipe or terminal on /dev/stdout) cannot be
    // made non-blocking without changing it for everyone: it is written a pipe's atomic
    // amount at a time once it has room, so no write waits long.
    const bool shared_blocking = may_block(fd);
    std::size_t written = 0;
    while (written < text.size()) {
      std::size_t size = text.size() - written;
      if (shared_blocking) {
        if (const int error = wait_for_room(fd); error != 0) return error;
        size = std::min<std::size_t>(size, PIPE_BUF);
      }
      const ssize_t count = ::write(fd, text.data() + written, size);
      if (count >= 0) {
        written += static_cast<std::size_t>(count);
        continue;
      }
      if (errno == EINTR) {
        if (!go_on()) return EINTR;
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      if (const int error = wait_for_room(fd); error != 0) return error;
    }
    return 0;
  }

 private:
  static bool is_fifo(const char* path) {
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISFIFO(status.st_mode);
  }

  static void wait_step() { ::poll(nullptr, 0, kWaitStepMs); }

  // Whether a write to `fd` could wait: a pipe, FIFO, socket or terminal without O_NONBLOCK.
  static bool may_block(int fd) {
    struct stat status;
    if (::fstat(fd, &status) != 0 || S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
      return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
  }

  // Waits until `fd` takes more; the error number, or 0.
  int wait_for_room(int fd) const {
    for (;;) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      const int count = ::poll(&ready, 1, kWaitStepMs);
      if (count > 0) return 0;  // room, or an error the write then reports
      if (count < 0 && errno != EINTR) return errno;
      if (!go_on()) return EINTR;
    }
  }

  const std::function<bool()>& keep_going_;
};

// Writes every piece `produce` hands over; pieces after a failed write are dropped.
std::expected<void, WriteFileError> write_pieces(int fd, const ContentProducer& produce,
                                                 const Blocking& blocking) {
  std::optional<std::unexpected<WriteFileError>> failure;
  std::size_t total = 0;
  produce([&](std::string_view text) {
    if (failure) return;
    total += text.size();
    if (const int error = blocking.write_all(fd, text); error != 0) {
      // Texts shorter than the 8192-byte buffer are written when the buffer is flushed.
      failure = write_failure(total >= 8192 ? Step::Write : Step::Flush, error);
    }
  });
  if (failure) return *failure;
  return {};
}

// Writes the content and closes the file; a deferred write error shows at close.
std::expected<void, WriteFileError> write_and_close(FileDescriptor& file,
                                                    const ContentProducer& text,
                                                    const Blocking& blocking) {
  if (auto written = write_pieces(file.get(), text, blocking); !written) return written;
  if (file.close() != 0) return write_failure(Step::Flush, errno);
  return {};
}

// A regular file is opened for writing, created and truncated; anything else (a FIFO, a
// device) only opened, so it keeps its identity and nothing is cut.
std::expected<void, WriteFileError> write_in_place(const std::string& path,
                                                   const ContentProducer& text, int flags,
                                                   const Blocking& blocking) {
  const int fd = blocking.open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | flags, 0666);
  if (fd < 0) return write_failure(Step::Create, errno);
  FileDescriptor file(fd);
  return write_and_close(file, text, blocking);
}

constexpr int kRegularFlags = O_CREAT | O_TRUNC;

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

constexpr std::string_view kTemporaryPrefix = ".palomint-";
constexpr std::string_view kTemporarySuffix = ".tmp";

std::optional<int> decimal(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The process id in a name of our temporaries, ".palomint-{pid}-{hex stamp}-{attempt}.tmp";
// none for any other name.
std::optional<pid_t> temporary_owner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return std::nullopt;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t first = name.find('-');
  const std::size_t last = name.rfind('-');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  const std::string_view stamp = name.substr(first + 1, last - first - 1);
  const bool hex = !stamp.empty() && std::ranges::all_of(stamp, [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!hex || !decimal(name.substr(last + 1))) return std::nullopt;
  return decimal(name.substr(0, first));
}

// Deletes the temporaries that a writer killed mid-write left in `directory`: ours by name and
// owner, whose process is gone and which no writer holds locked (a writer locks its temporary
// while it writes, which also covers a process of another pid namespace).
void remove_stale_temporaries(std::string_view directory) {
  const std::string name = directory.empty() ? std::string(".") : std::string(directory);
  const int directory_fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return;
  DIR* listing = ::fdopendir(directory_fd);
  if (listing == nullptr) {
    ::close(directory_fd);
    return;
  }
  struct CloseListing {
    void operator()(DIR* open) const { ::closedir(open); }
  };
  std::unique_ptr<DIR, CloseListing> closing(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::optional<pid_t> owner = temporary_owner(entry->d_name);
    if (!owner || *owner == ::getpid()) continue;
    // Alive, or alive under another user.
    if (::kill(*owner, 0) == 0 || errno != ESRCH) continue;
    const int fd = ::openat(directory_fd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    FileDescriptor file(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
      continue;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(directory_fd, entry->d_name, 0);
  }
}

// Creates a fresh file next to `path`, with permission bits 0o666 under the process's mask,
// locked for as long as it is open; -1 with errno set when it cannot.
int create_sibling(std::string_view path, std::string& name, const Blocking& blocking) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 64; ++attempt) {
    name = fmt::format("{}{}{}-{:x}-{}{}", directory_of(path), kTemporaryPrefix, ::getpid(),
                       static_cast<std::uint64_t>(stamp), attempt, kTemporarySuffix);
    const int fd = blocking.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::flock(fd, LOCK_EX | LOCK_NB);
      return fd;
    }
    if (errno != EEXIST) return fd;
  }
  return -1;
}

// Replaces `target` through a temporary file and a rename. None when the replacement could
// not be given the old file's group: then the caller writes in place.
// `existing` is the status of the regular file being replaced, or null when there is none.
std::optional<std::expected<void, WriteFileError>> replace_through_rename(
    const std::string& target, const ContentProducer& text, const struct stat* existing,
    const Blocking& blocking) {
  std::string name;
  const int fd = create_sibling(target, name, blocking);
  if (fd < 0) return write_failure(Step::Create, errno);
  FileDescriptor file(fd);
  TemporaryFile temporary(std::move(name));
  if (existing != nullptr) {
    // The caller owns the old file; its group may be one the caller cannot give away.
    struct stat created;
    if (::fstat(fd, &created) != 0) return std::nullopt;
    if (created.st_gid != existing->st_gid &&
        ::fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
      return std::nullopt;
    }
    // After the group: changing it clears the set-group-ID bit that the mode then restores.
    if (::fchmod(fd, existing->st_mode & 07777) != 0) return std::nullopt;
  }
  if (auto written = write_and_close(file, text, blocking); !written) return written;
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
    return write_failure(Step::Create, errno);
  }
  temporary.keep();
  return std::expected<void, WriteFileError>();
}

// The real path of the directory that `path` lies in.
std::string real_directory_of(const std::string& path) {
  const std::string_view directory = directory_of(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(directory.empty() ? "." : std::string(directory).c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool in_proc_directory(const std::string& path) {
  return real_directory_of(path).starts_with("/proc/");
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

// The descriptor of this process that a link under /proc names ("/proc/self/fd/1", or
// "/dev/fd/3" through its directory link); none for any other link.
std::optional<int> own_descriptor_of_link(const std::string& link) {
  const std::string directory = real_directory_of(link);
  const std::string own = fmt::format("/proc/{}/", ::getpid());
  if (!directory.starts_with(own) || !directory.ends_with("/fd")) return std::nullopt;
  // "/proc/{pid}/fd" or, through thread-self, "/proc/{pid}/task/{tid}/fd".
  std::string_view middle = std::string_view(directory).substr(own.size());
  middle.remove_suffix(2);
  if (!middle.empty() && !(middle.starts_with("task/") && middle.ends_with('/') &&
                           decimal(middle.substr(5, middle.size() - 6)))) {
    return std::nullopt;
  }
  return decimal(std::string_view(link).substr(link.rfind('/') + 1));
}

// Writes at the descriptor's current position, as any other output of the process would;
// the descriptor stays open.
std::expected<void, WriteFileError> write_to_descriptor(int fd, const ContentProducer& text,
                                                        const Blocking& blocking) {
  return write_pieces(fd, text, blocking);
}

bool directory_writable(std::string_view path) {
  const std::string_view directory = directory_of(path);
  const std::string name = directory.empty() ? std::string(".") : std::string(directory);
  return ::faccessat(AT_FDCWD, name.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

std::optional<int> descriptor_named_by(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::expected<LinkEnd, int> end = follow_links(std::string(path));
  if (!end || !end->open_file) return std::nullopt;
  return own_descriptor_of_link(end->path);
}

std::expected<void, WriteFileError> write_whole_file(std::string_view path, std::string_view text,
                                                     const std::function<bool()>& keep_going) {
  return write_whole_file(
      path, [text](const ContentSink& sink) { sink(text); }, keep_going);
}

std::expected<void, WriteFileError> write_whole_file(std::string_view path,
                                                     const ContentProducer& text,
                                                     const std::function<bool()>& keep_going) {
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(WriteFileError{Step::Create, std::string(kNulByteText)});
  }
  if (path.empty()) return write_failure(Step::Create, ENOENT);
  const Blocking blocking(keep_going);
  // A signal that came while the content was made is acted on before anything may wait.
  if (!blocking.go_on()) return write_failure(Step::Create, EINTR);
  const std::string path_text(path);
  // A link loop, a missing permission or a file where a directory should be: opening the
  // path reports it.
  std::expected<LinkEnd, int> end = follow_links(path_text);
  if (!end) return write_in_place(path_text, text, kRegularFlags, blocking);
  if (end->open_file) {
    if (std::optional<int> fd = own_descriptor_of_link(end->path)) {
      struct stat status;
      if (::fstat(*fd, &status) == 0) return write_to_descriptor(*fd, text, blocking);
    }
    // Another process's open file: opening the link gives its file anew, at its start.
    return write_in_place(path_text, text, O_APPEND, blocking);
  }
  struct stat status;
  const bool exists = ::stat(end->path.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) return write_in_place(path_text, text, kRegularFlags, blocking);
  if (exists && !S_ISREG(status.st_mode)) return write_in_place(path_text, text, 0, blocking);
  const bool writable_directory = directory_writable(end->path);
  if (writable_directory) remove_stale_temporaries(directory_of(end->path));
  // A new file can take the old one's place only when nothing is lost by it: no other name
  // shares the file, the directory lets us replace it, and it is ours, so that its owner stays
  // and a sticky directory allows the rename.
  if (writable_directory && (!exists || (status.st_nlink == 1 && status.st_uid == ::geteuid()))) {
    if (auto replaced =
            replace_through_rename(end->path, text, exists ? &status : nullptr, blocking)) {
      return *replaced;
    }
  }
  return write_in_place(path_text, text, kRegularFlags, blocking);
}

}  // namespace palomint::json
