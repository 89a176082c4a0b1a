// Replacing a file in one step: the original's mode survives, a stale
// temporary file or link is cleared without following it, and nothing is left
// behind when a step fails.
#include "platform/file_replacement.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace NSquemot {
namespace {

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantorel-replace-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const char* name, const char* content = nullptr) const {
    const std::string path = path_ + name;
    if (content != nullptr) std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0);
  return status.st_mode & 07777;
}

bool Exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

int Replace(const std::string& path, const char* content,
            const FileReplaceCalls& calls = SystemFileReplaceCalls()) {
  FileReplacement replacement(path, calls);
  if (!replacement.Open()) return -1;
  std::string old;
  EXPECT_EQ(replacement.ReadOriginal(old), 0);
  return replacement.Commit(content);
}

TEST(FileReplacement, ReplacesTheContentAndKeepsTheMode) {
  for (const mode_t mode : {0640u, 0600u, 0644u}) {
    TempDirectory directory;
    const std::string path = directory.File("a.cfg", "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(Replace(path, "new"), 0);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

TEST(FileReplacement, StaleTemporaryFileOrLinkIsRemovedNotFollowed) {
  for (const bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "link" : "file");
    TempDirectory directory;
    const std::string path = directory.File("a.cfg", "old");
    const std::string outside = directory.File("outside.txt", "untouched");
    if (as_link) {
      ASSERT_EQ(::symlink(outside.c_str(), (path + ".new").c_str()), 0);
    } else {
      directory.File("a.cfg.new", "stale");
    }
    EXPECT_EQ(Replace(path, "new"), 0);
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ReadFile(outside), "untouched");
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

TEST(FileReplacement, MissingOriginalCreatesNothing) {
  TempDirectory directory;
  const std::string path = directory.File("absent.cfg");
  FileReplacement replacement(path, SystemFileReplaceCalls());
  EXPECT_FALSE(replacement.Open());
  EXPECT_FALSE(Exists(path + ".new"));
}

// Fails the call of one step with a chosen error.
class FailingCalls : public FileReplaceCalls {
 public:
  enum class Step { kWrite, kFsync, kRename };
  FailingCalls(Step step, int error) : step_(step), error_(error) {}
  ssize_t Write(int fd, const void* data, std::size_t size) const override {
    return step_ == Step::kWrite ? Fail() : FileReplaceCalls::Write(fd, data, size);
  }
  int Fsync(int fd) const override {
    return step_ == Step::kFsync ? Fail() : FileReplaceCalls::Fsync(fd);
  }
  int Rename(const char* from, const char* to) const override {
    return step_ == Step::kRename ? Fail() : FileReplaceCalls::Rename(from, to);
  }

 private:
  int Fail() const {
    errno = error_;
    return -1;
  }
  Step step_;
  int error_;
};

TEST(FileReplacement, AFailedStepKeepsTheOriginalAndRemovesTheTemporaryFile) {
  const struct {
    FailingCalls::Step step;
    int error;
  } kCases[] = {{FailingCalls::Step::kWrite, ENOSPC},
                {FailingCalls::Step::kFsync, EIO},
                {FailingCalls::Step::kRename, EXDEV}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    TempDirectory directory;
    const std::string path = directory.File("a.cfg", "old");
    EXPECT_EQ(Replace(path, "new", FailingCalls(c.step, c.error)), c.error);
    EXPECT_EQ(ReadFile(path), "old");
    EXPECT_FALSE(Exists(path + ".new"));
  }
}

}  // namespace
}  // namespace NSquemot
