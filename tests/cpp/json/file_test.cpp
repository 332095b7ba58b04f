#include "json/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <thread>

namespace palomint::json {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards; every path below lies inside it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "palomint-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(std::string_view name) const { return (dir_ / name).string(); }

  void put(std::string_view name, std::string_view text) const {
    std::ofstream(path(name), std::ios::binary) << text;
  }

  std::string get(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Every name in the directory tree, so a temporary file left behind shows.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      out.insert(entry.path().lexically_relative(dir_).string());
    }
    return out;
  }

  struct stat status(std::string_view name) const {
    struct stat result {};
    EXPECT_EQ(::lstat(path(name).c_str(), &result), 0) << name;
    return result;
  }

  fs::path dir_;
};

std::string outcome(const std::expected<void, WriteFileError>& result) {
  if (result) return "ok";
  static constexpr const char* kSteps[] = {"create", "write", "flush"};
  return std::string(kSteps[static_cast<int>(result.error().step)]) + ": " + result.error().text;
}

TEST_F(FileTest, MissingAndOwnSingleLinkedFilesAreReplacedWhole) {
  const mode_t mask = ::umask(022);
  EXPECT_EQ(outcome(write_whole_file(path("new.json"), "fresh")), "ok");
  EXPECT_EQ(get("new.json"), "fresh");
  EXPECT_EQ(status("new.json").st_mode & 07777, 0644u);

  put("old.json", "previous report, longer than the new one");
  ASSERT_EQ(::chmod(path("old.json").c_str(), 0600), 0);
  const ino_t before = status("old.json").st_ino;
  EXPECT_EQ(outcome(write_whole_file(path("old.json"), "new")), "ok");
  EXPECT_EQ(get("old.json"), "new");
  EXPECT_EQ(status("old.json").st_mode & 07777, 0600u);
  EXPECT_NE(status("old.json").st_ino, before);  // renamed into place
  ::umask(mask);
  EXPECT_EQ(names(), (std::set<std::string>{"new.json", "old.json"}));

  const auto in_pieces = [](const ContentSink& sink) {
    for (std::string_view piece : {"[1,", "", "2]"}) sink(piece);
  };
  EXPECT_EQ(outcome(write_whole_file(path("old.json"), in_pieces)), "ok");
  EXPECT_EQ(get("old.json"), "[1,2]");
}

// Replacing another user's file would make it ours: even a privileged writer writes it in
// place, so that it keeps its owner, group and mode.
TEST_F(FileTest, AnotherUsersFileIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "only a privileged test can make another user's file";
  put("theirs.json", "previous report, longer than the new one");
  ASSERT_EQ(::chmod(path("theirs.json").c_str(), 0640), 0);
  ASSERT_EQ(::chown(path("theirs.json").c_str(), 65534, 65534), 0);
  const ino_t before = status("theirs.json").st_ino;
  EXPECT_EQ(outcome(write_whole_file(path("theirs.json"), "new")), "ok");
  EXPECT_EQ(get("theirs.json"), "new");
  EXPECT_EQ(status("theirs.json").st_ino, before);
  EXPECT_EQ(status("theirs.json").st_uid, 65534u);
  EXPECT_EQ(status("theirs.json").st_gid, 65534u);
  EXPECT_EQ(status("theirs.json").st_mode & 07777, 0640u);
  EXPECT_EQ(names(), (std::set<std::string>{"theirs.json"}));
}

// Runs `body` in a child process as an unprivileged user: nobody when the tests run as root,
// else the tests' own user. Returns what the body returned.
std::string as_unprivileged_user(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string text = body();
    const bool sent =
        ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return "child failed: " + text;
  return text;
}

struct PlaceCase {
  std::string name;
  mode_t directory_mode;
  bool privileged_only;  // the file must belong to someone else
  uid_t file_owner;      // when privileged
  gid_t file_group;
};

class FilesThatCannotBeReplaced : public FileTest,
                                  public ::testing::WithParamInterface<PlaceCase> {};

// Where opening the file for writing would succeed, saving succeeds too: a file that cannot
// be swapped for a new one is written in place and keeps its owner and group.
TEST_P(FilesThatCannotBeReplaced, AreWrittenInPlace) {
  const PlaceCase& c = GetParam();
  const bool privileged = ::geteuid() == 0;
  if (c.privileged_only && !privileged) GTEST_SKIP() << "needs a file of another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  fs::create_directory(path("out"));
  put("out/report.json", "previous report, longer than the new one");
  ASSERT_EQ(::chmod(path("out/report.json").c_str(), 0666), 0);
  if (privileged) {
    ASSERT_EQ(::chown(path("out/report.json").c_str(), c.file_owner, c.file_group), 0);
  }
  ASSERT_EQ(::chmod(path("out").c_str(), c.directory_mode), 0);
  const struct stat before = status("out/report.json");

  const std::string target = path("out/report.json");
  EXPECT_EQ(as_unprivileged_user([&target] { return outcome(write_whole_file(target, "new")); }),
            "ok");
  EXPECT_EQ(get("out/report.json"), "new");
  const struct stat after = status("out/report.json");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(names(), (std::set<std::string>{"out", "out/report.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    File, FilesThatCannotBeReplaced,
    ::testing::Values(
        // The file may be written, its directory not.
        PlaceCase{"DirectoryNotWritable", 0555, false, 0, 0},
        // Another user's file in a shared directory: the rename would be refused.
        PlaceCase{"OthersFileInStickyDirectory", 01777, true, 0, 0},
        // Our own file, of a group we may not give a new file.
        PlaceCase{"GroupWeCannotGive", 0777, true, 65534, 0}),
    [](const auto& info) { return info.param.name; });

struct LinkCase {
  std::string name;
  std::function<void(const fs::path&)> setup;
  std::string output;  // the path written to
  std::string target;  // the file that must then hold the text
  std::set<std::string> names;
};

class SymbolicLinks : public FileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SymbolicLinks, LinksStayAndTheirTargetGetsTheText) {
  const LinkCase& c = GetParam();
  c.setup(dir_);
  EXPECT_EQ(outcome(write_whole_file(path(c.output), "report")), "ok");
  EXPECT_TRUE(S_ISLNK(status(c.output).st_mode));
  EXPECT_EQ(get(c.target), "report");
  EXPECT_EQ(names(), c.names);
}

void link(const fs::path& dir, std::string_view target, std::string_view name) {
  ASSERT_EQ(::symlink(std::string(target).c_str(), (dir / name).c_str()), 0);
}

void real_file(const fs::path& dir, std::string_view name) {
  std::ofstream(dir / name) << "previous report";
}

INSTANTIATE_TEST_SUITE_P(
    File, SymbolicLinks,
    ::testing::Values(LinkCase{"ToAFile",
                               [](const fs::path& t) {
                                 real_file(t, "real.json");
                                 link(t, "real.json", "link.json");
                               },
                               "link.json",
                               "real.json",
                               {"link.json", "real.json"}},
                      LinkCase{"RelativeToItsOwnDirectory",
                               [](const fs::path& t) {
                                 fs::create_directory(t / "reports");
                                 real_file(t, "real.json");
                                 link(t, "../real.json", "reports/latest.json");
                               },
                               "reports/latest.json",
                               "real.json",
                               {"real.json", "reports", "reports/latest.json"}},
                      LinkCase{"ThroughAChain",
                               [](const fs::path& t) {
                                 real_file(t, "real.json");
                                 link(t, "real.json", "second");
                                 link(t, "second", "first");
                               },
                               "first",
                               "real.json",
                               {"first", "real.json", "second"}},
                      LinkCase{"Dangling",
                               [](const fs::path& t) { link(t, "made.json", "link.json"); },
                               "link.json",
                               "made.json",
                               {"link.json", "made.json"}},
                      LinkCase{"DanglingThroughAChainIntoASubdirectory",
                               [](const fs::path& t) {
                                 fs::create_directory(t / "out");
                                 link(t, "out/made.json", "second");
                                 link(t, "second", "first");
                               },
                               "first",
                               "out/made.json",
                               {"first", "out", "out/made.json", "second"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FileTest, HardLinkedFileKeepsItsInodeAndMode) {
  put("a.json", "previous report");
  ASSERT_EQ(::chmod(path("a.json").c_str(), 0604), 0);
  ASSERT_EQ(::link(path("a.json").c_str(), path("b.json").c_str()), 0);
  const ino_t inode = status("a.json").st_ino;
  EXPECT_EQ(outcome(write_whole_file(path("a.json"), "new")), "ok");
  EXPECT_EQ(get("b.json"), "new");
  EXPECT_EQ(status("a.json").st_ino, inode);
  EXPECT_EQ(status("b.json").st_nlink, 2u);
  EXPECT_EQ(status("a.json").st_mode & 07777, 0604u);
}

// As /dev/stdout does when a shell redirects it into a file (`>> ci.log`): the report goes
// where the process's own output stands, after what it wrote before, and what it writes
// after follows the report. Nothing is cut and no file replaces the one held open.
TEST_F(FileTest, OwnDescriptorsAreWrittenAtTheirPosition) {
  struct Case {
    std::string name;
    int flags;
    std::function<std::string(int)> target;  // the path naming the descriptor
  };
  const Case cases[] = {
      {"link to proc", O_APPEND,
       [this](int fd) {
         link(dir_, "/proc/self/fd/" + std::to_string(fd), "stdout");
         return path("stdout");
       }},
      {"proc self", 0, [](int fd) { return "/proc/self/fd/" + std::to_string(fd); }},
      {"dev fd", 0, [](int fd) { return "/dev/fd/" + std::to_string(fd); }},
  };
  for (const Case& c : cases) {
    put("out.txt", "");
    const int fd = ::open(path("out.txt").c_str(), O_WRONLY | O_CLOEXEC | c.flags);
    ASSERT_GE(fd, 0);
    const ino_t inode = status("out.txt").st_ino;
    ASSERT_EQ(::write(fd, "earlier\n", 8), 8);
    const std::string target = c.target(fd);
    EXPECT_EQ(descriptor_named_by(target), fd) << c.name;
    EXPECT_EQ(outcome(write_whole_file(target, "report\n")), "ok") << c.name;
    ASSERT_EQ(::write(fd, "later\n", 6), 6);
    EXPECT_EQ(get("out.txt"), "earlier\nreport\nlater\n") << c.name;
    EXPECT_EQ(status("out.txt").st_ino, inode) << c.name;
    ::close(fd);
    fs::remove(path("stdout"));
  }
  EXPECT_EQ(descriptor_named_by(path("out.txt")), std::nullopt);
  EXPECT_EQ(names(), (std::set<std::string>{"out.txt"}));
}

// A writer killed mid-write leaves its temporary behind; the next save into that directory
// removes it, and only it: a live writer's, another user's and any other name stay.
TEST_F(FileTest, StaleTemporariesGoOnTheNextSave) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string stale = ".palomint-" + std::to_string(gone) + "-1a2b-0.tmp";
  const std::string live = ".palomint-" + std::to_string(::getppid()) + "-1a2b-0.tmp";
  put(stale, "half a rep");
  put(live, "being written");
  put(".palomint-notes.tmp", "not ours");
  put("keep.tmp", "not ours");
  std::set<std::string> expected{live, ".palomint-notes.tmp", "keep.tmp", "report.json"};
  if (::geteuid() == 0) {
    const std::string others = ".palomint-" + std::to_string(gone) + "-1a2b-1.tmp";
    put(others, "another user's");
    ASSERT_EQ(::chown(path(others).c_str(), 65534, 65534), 0);
    expected.insert(others);
  }
  EXPECT_EQ(outcome(write_whole_file(path("report.json"), "report")), "ok");
  EXPECT_EQ(names(), expected);
}

// No wait depends on a signal breaking off a system call: while a FIFO waits for its reader or
// a pipe for room, the caller is asked every few tens of milliseconds whether to go on (as it
// is before anything may wait), and a no ends the write with no signal sent at all.
TEST_F(FileTest, WaitsAskWhetherToGoOnWithoutASignal) {
  enum class Target { FifoWithoutReader, FifoNobodyReads, OwnPipe };
  struct Case {
    std::string_view name;
    Target target;
    std::string expected;
  };
  const Case cases[] = {
      {"FIFO without a reader", Target::FifoWithoutReader,
       "create: Interrupted system call (os error 4)"},
      {"FIFO whose reader reads nothing", Target::FifoNobodyReads,
       "write: Interrupted system call (os error 4)"},
      {"blocking pipe of this process", Target::OwnPipe,
       "write: Interrupted system call (os error 4)"},
  };
  const std::string text(1 << 20, 'x');  // more than a pipe holds
  for (const Case& c : cases) {
    const std::string fifo = path(std::string(c.name.substr(0, 4)) + std::to_string(&c - cases));
    std::string target = fifo;
    int reader = -1;
    int writer = -1;
    if (c.target == Target::OwnPipe) {
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      reader = ends[0];
      writer = ends[1];
      target = "/dev/fd/" + std::to_string(writer);
    } else {
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      if (c.target == Target::FifoNobodyReads) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    }
    // A write that waits for a signal is let go after a while, so it fails rather than hangs.
    std::atomic<bool> ended = false;
    std::thread rescuer([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (reader < 0) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      char sink[65536];
      while (!ended) {
        if (::read(reader, sink, sizeof sink) <= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    int asked = 0;
    const auto result = write_whole_file(target, text, [&asked] { return ++asked < 4; });
    ended = true;
    rescuer.join();
    EXPECT_EQ(outcome(result), c.expected) << c.name;
    EXPECT_EQ(asked, 4) << c.name;
    if (reader >= 0) ::close(reader);
    if (writer >= 0) ::close(writer);
  }
}

TEST_F(FileTest, FifoThroughALinkGetsTheBytes) {
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  link(dir_, "pipe", "link");
  // More than a pipe holds, so the writer must wait for the reader rather than fill a file.
  const std::string text(200000, 'x');
  std::future<std::string> read = std::async(std::launch::async, [this] { return get("pipe"); });
  EXPECT_EQ(outcome(write_whole_file(path("link"), text)), "ok");
  EXPECT_EQ(read.get(), text);
  EXPECT_TRUE(S_ISFIFO(status("pipe").st_mode));
  EXPECT_TRUE(S_ISLNK(status("link").st_mode));
  EXPECT_EQ(names(), (std::set<std::string>{"link", "pipe"}));
}

// Devices made inside the test directory (the null and full devices' numbers), never the
// system's own; making them needs privilege, so elsewhere the test is skipped.
TEST_F(FileTest, DevicesAreWrittenInPlace) {
  if (::mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod(path("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  link(dir_, "null", "stdout");
  EXPECT_EQ(outcome(write_whole_file(path("stdout"), "report")), "ok");
  EXPECT_TRUE(S_ISCHR(status("null").st_mode));
  EXPECT_TRUE(S_ISLNK(status("stdout").st_mode));
  // A device that refuses the bytes: a short text fails when flushed, a long one when written.
  EXPECT_EQ(outcome(write_whole_file(path("full"), "small")),
            "flush: No space left on device (os error 28)");
  EXPECT_EQ(outcome(write_whole_file(path("full"), std::string(8192, 'x'))),
            "write: No space left on device (os error 28)");
  // In pieces, the same by the size of the text handed over so far.
  const auto pieces = [](std::size_t size) {
    return [size](const ContentSink& sink) {
      for (int n = 0; n < 3; ++n) sink(std::string(size, 'x'));
    };
  };
  EXPECT_EQ(outcome(write_whole_file(path("full"), pieces(4096))),
            "flush: No space left on device (os error 28)");
  EXPECT_EQ(outcome(write_whole_file(path("full"), pieces(8192))),
            "write: No space left on device (os error 28)");
  EXPECT_TRUE(S_ISCHR(status("full").st_mode));
  EXPECT_EQ(names(), (std::set<std::string>{"full", "null", "stdout"}));
}

TEST_F(FileTest, UnwritablePathsAreCreateErrors) {
  fs::create_directory(path("adir"));
  link(dir_, "loop-b", "loop-a");
  link(dir_, "loop-a", "loop-b");
  link(dir_, "self", "self");
  struct Case {
    std::string output, expected;
  };
  for (const Case& c : {
           Case{path("missing/dir/x.json"), "create: No such file or directory (os error 2)"},
           Case{path("adir"), "create: Is a directory (os error 21)"},
           Case{path("loop-a"), "create: Too many levels of symbolic links (os error 40)"},
           Case{path("self"), "create: Too many levels of symbolic links (os error 40)"},
           Case{"", "create: No such file or directory (os error 2)"},
           Case{path("a") + std::string(1, '\0') + "b",
                "create: file name contained an unexpected NUL byte"},
       }) {
    EXPECT_EQ(outcome(write_whole_file(c.output, "report")), c.expected) << c.output;
  }
  EXPECT_EQ(names(), (std::set<std::string>{"adir", "loop-a", "loop-b", "self"}));
}

std::string read_outcome(const std::expected<std::string, FileError>& result) {
  if (result) return *result;
  return std::string(result.error().at_open ? "open: " : "read: ") + result.error().text;
}

TEST_F(FileTest, OnlyRegularFilesAreRead) {
  put("spec.json", "{}");
  fs::create_directory(path("adir"));
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  link(dir_, "pipe", "link");
  struct Case {
    std::string name, expected;
  };
  for (const Case& c : {
           Case{"spec.json", "{}"},
           Case{"missing.json", "open: No such file or directory (os error 2)"},
           Case{"adir", "read: Is a directory (os error 21)"},
           // Neither blocks waiting for a writer.
           Case{"pipe", "open: " + path("pipe") + " is not a regular file"},
           Case{"link", "open: " + path("link") + " is not a regular file"},
       }) {
    EXPECT_EQ(read_outcome(read_whole_file(path(c.name))), c.expected) << c.name;
  }
}

TEST_F(FileTest, FifosAreRefusedUnopened) {
  // Opening a FIFO, even without waiting, would let a writer blocked in its own open through.
  ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
  link(dir_, "pipe", "link");
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, path("pipe").c_str(), IN_OPEN), 0);
  for (std::string_view name : {"pipe", "link"}) {
    EXPECT_EQ(read_outcome(read_whole_file(path(name))),
              "open: " + path(name) + " is not a regular file");
  }
  // Events are queued as the open happens, so any would be waiting here already.
  char events[4096];
  EXPECT_EQ(::read(watch, events, sizeof events), -1);
  EXPECT_EQ(errno, EAGAIN);
  ::close(watch);
}

TEST_F(FileTest, ReadsStopAtTheLimit) {
  put("eight", "12345678");
  EXPECT_EQ(read_outcome(read_whole_file(path("eight"), 8)), "12345678");
  EXPECT_EQ(read_outcome(read_whole_file(path("eight"), 7)),
            "read: " + path("eight") + " is larger than 7 bytes, the most that is read");
  // A file whose status tells no length, as files under /proc do, is still cut off.
  EXPECT_EQ(read_outcome(read_whole_file("/proc/self/maps", 16)),
            "read: /proc/self/maps is larger than 16 bytes, the most that is read");
}

}  // namespace
}  // namespace palomint::json
