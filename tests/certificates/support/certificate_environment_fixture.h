#pragma once
// Fixtures of the certificate configuration tests: an environment over a
// private registry with an injected clock, recorded sleeps between flag
// tries, recorded housekeeping wakes and wait, and a fake issuer; plus the
// `openssl` tool's view of files and a folder listing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "../../foundation/tls_test_support.h"
#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/renewal_signals.h"
#include "certificates/listeners/listener_registry.h"
#include "fake_certificate_issuer.h"
#include "platform/file_replacement.h"

namespace vantorel::test_support {

class RecordingRenewalSignals final : public RenewalSignals {
 public:
  void WakeHousekeeping() override { wakes.fetch_add(1); }
  uint32_t HousekeepingWait() const override { return wait.load(); }
  void SetHousekeepingWait(uint32_t milliseconds) override { wait.store(milliseconds); }

  std::atomic<int> wakes{0};
  std::atomic<uint32_t> wait{300000};
};

// An environment whose clock reads the wall clock moved by `clock_offset`
// seconds, or `fixed_now` when that is set, and whose sleeps are recorded
// (and then run `on_sleep`, when set, instead of sleeping).
class CertificateTestEnvironment {
 public:
  explicit CertificateTestEnvironment(const NSquemot::test_support::TestPki& pki) : issuer(pki), environment(registry) {
    environment.issuer = &issuer;
    environment.renewal_signals = &signals;
    environment.clock = [this] { return Now(); };
    environment.sleep = [this](std::chrono::milliseconds wait) {
      {
        const std::lock_guard<std::mutex> hold(mutex_);
        sleeps_.push_back(wait);
      }
      if (on_sleep) on_sleep();
    };
  }

  int64_t Now() const {
    const int64_t fixed = fixed_now.load();
    return fixed != 0 ? fixed : static_cast<int64_t>(std::time(nullptr)) + clock_offset.load();
  }
  std::vector<std::chrono::milliseconds> Sleeps() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return sleeps_;
  }

  ListenerRegistry registry;
  RecordingRenewalSignals signals;
  FakeCertificateIssuer issuer;
  std::atomic<int64_t> fixed_now{0};
  std::atomic<int64_t> clock_offset{0};
  std::function<void()> on_sleep;
  CertificateEnvironment environment;

 private:
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The tool's output for `arguments` (stdout and stderr); empty when it
// failed.
inline std::string ToolOutput(const NSquemot::test_support::TestPki& pki, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), pki.Tool());
  NSquemot::test_support::ChildProcess child(arguments, pki.Path("tool-output.log"));
  if (!child.Started() || child.WaitExit(std::chrono::seconds(20)) != 0) return {};
  return child.Output();
}

// The names in `folder`, without "." and "..".
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* directory = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
  }
  return names;
}

// The permission bits of `path`, or -1 when it does not exist.
inline int FileMode(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// File calls that fail on purpose: the rename onto `rename_target`, or the
// writes into the temporary file of `write_target`.
class FailingFileCalls final : public NSquemot::FileReplaceCalls {
 public:
  std::string rename_target;
  std::string write_target;

  ssize_t Write(int fd, const void* data, std::size_t size) const override {
    if (!write_target.empty() && PathOf(fd) == write_target + ".new") {
      errno = ENOSPC;
      return -1;
    }
    return FileReplaceCalls::Write(fd, data, size);
  }
  int Rename(const char* from, const char* to) const override {
    if (rename_target == to) {
      errno = EIO;
      return -1;
    }
    return FileReplaceCalls::Rename(from, to);
  }

 private:
  static std::string PathOf(int fd) {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
  }
};

}  // namespace vantorel::test_support
