#pragma once
// Shared pieces of the settings tests: a log that records every message and
// a temporary base directory that holds one instance configuration file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_messages.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

class RecordingLog : public NSquemot::GeneralLog {
 public:
  struct Entry {
    uint32_t id;
    std::optional<std::string> detail;
    bool operator==(const Entry&) const = default;
  };

  uint32_t LogText(uint32_t id, const char* text) override {
    entries.push_back({id, text ? std::optional<std::string>(text) : std::nullopt});
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }

  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const Entry& entry : entries) ids.push_back(entry.id);
    return ids;
  }
  // The messages other than the warning about a missing savefiledir, which
  // nearly every small file gives.
  std::vector<Entry> Notable() const {
    std::vector<Entry> notable;
    for (const Entry& entry : entries) {
      if (entry.id != kMsgNoSaveFileDir) notable.push_back(entry);
    }
    return notable;
  }

  std::vector<Entry> entries;
};

// A fresh base directory; removed with everything in it.
class TempBaseDirectory {
 public:
  const std::string& path() const { return path_; }  // ends with '/'
  // Writes "<instance>.cfg" with the given text and mode.
  void WriteConfig(std::string_view text, mode_t mode = 0600, std::string_view instance = "instance") const {
    const std::string file = path_ + std::string(instance) + ".cfg";
    ::unlink(file.c_str());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool moded = ::fchmod(fd, mode) == 0;
    ::close(fd);
    if (!written || !moded) throw std::runtime_error("cannot write " + file);
  }

 private:
  TemporaryDirectory directory_;
  std::string path_ = directory_.path() + "/";
};

// Settings of instance "instance" read from a file holding `text`.
struct LoadedSettings {
  TempBaseDirectory directory;
  RecordingLog log;
  std::unique_ptr<ServerSettings> settings;
};
inline std::unique_ptr<LoadedSettings> LoadSettings(std::string_view text, bool console_mode = false,
                                                    mode_t mode = 0600) {
  auto loaded = std::make_unique<LoadedSettings>();
  loaded->directory.WriteConfig(text, mode);
  loaded->settings = std::make_unique<ServerSettings>(
      SettingsSource{&loaded->log, loaded->directory.path(), "instance", console_mode});
  return loaded;
}

}  // namespace vantorel::test_support
