#include "json/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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

TEST_F(FileTest, MissingAndSingleLinkedFilesAreReplacedWhole) {
  const mode_t mask = ::umask(022);
  EXPECT_EQ(outcome(write_whole_file(path("new.json"), "fresh")), "ok");
  EXPECT_EQ(get("new.json"), "fresh");
  EXPECT_EQ(status("new.json").st_mode & 07777, 0644u);

  put("old.json", "previous report, longer than the new one");
  ASSERT_EQ(::chmod(path("old.json").c_str(), 0600), 0);
  // Only a privileged writer can hand the new file to the old one's owner.
  const bool privileged = ::geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(::chown(path("old.json").c_str(), 65534, 65534), 0);
  }
  const ino_t before = status("old.json").st_ino;
  EXPECT_EQ(outcome(write_whole_file(path("old.json"), "new")), "ok");
  EXPECT_EQ(get("old.json"), "new");
  EXPECT_EQ(status("old.json").st_mode & 07777, 0600u);
  if (privileged) {
    EXPECT_EQ(status("old.json").st_uid, 65534u);
  }
  EXPECT_NE(status("old.json").st_ino, before);  // renamed into place
  ::umask(mask);
  EXPECT_EQ(names(), (std::set<std::string>{"new.json", "old.json"}));

  const auto in_pieces = [](const ContentSink& sink) {
    for (std::string_view piece : {"[1,", "", "2]"}) sink(piece);
  };
  EXPECT_EQ(outcome(write_whole_file(path("old.json"), in_pieces)), "ok");
  EXPECT_EQ(get("old.json"), "[1,2]");
}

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

// As /dev/stdout does when a shell redirects it into a file: the file the process holds
// open must get the report, not a new file that replaced it.
TEST_F(FileTest, OpenFileNamedThroughProcIsWrittenInPlace) {
  put("out.txt", "previous report");
  const int fd = ::open(path("out.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ino_t inode = status("out.txt").st_ino;
  link(dir_, "/proc/self/fd/" + std::to_string(fd), "stdout");
  EXPECT_EQ(outcome(write_whole_file(path("stdout"), "new")), "ok");
  EXPECT_EQ(status("out.txt").st_ino, inode);
  EXPECT_EQ(get("out.txt"), "new");
  ::close(fd);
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
