#pragma once
// get-settings and save-settings: pieces of XML that clients keep in the
// main database under a setting type and, optionally, a user and a table id,
// read and written through prgetsetting and prsavesetting. The shared types
// and the web client's own ("varnik...") are written only by callers with
// __r_admin__ or __r_power__; another user's settings are read or written
// only with one of them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class ActionRegistry;
class ServerDatabase;
class UserEntry;

// What the settings handlers ask of the instance; the application context
// answers.
class SettingsHost {
 public:
  SettingsHost() = default;
  SettingsHost(const SettingsHost&) = delete;
  SettingsHost& operator=(const SettingsHost&) = delete;

  // Opens the main database into `holder` unless it holds one.
  [[nodiscard]] virtual bool OpenSettingsDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                  NSquemot::GeneralLog& log) = 0;
  // The setting unicodedb: the type and the content go as national texts.
  virtual bool SettingsInUnicode() const = 0;

 protected:
  ~SettingsHost() = default;
};

// The row a setting is kept in.
struct SettingAddress {
  std::u16string_view type;
  std::optional<int64_t> user;
  std::optional<int64_t> tb_id;
};

// Whether `caller` may write the setting at `address`.
bool MayWriteSetting(const SettingAddress& address, const UserEntry* caller);

// Appends the stored setting (bare, or in a get-settings element with
// `envelope`), or the error element of a refused read, a missing row or an
// empty value, which also clear `result`. False, with nothing appended, when
// the database failed (reported into `log`).
[[nodiscard]] bool GetSetting(SettingsHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                              std::unique_ptr<ServerDatabase>* main_database, const SettingAddress& address,
                              const UserEntry* caller, bool envelope, bool& result);

// Writes (or, with `remove`, deletes) the setting and appends the
// save-settings element of the outcome: saved, refused, or not written by
// the procedure. False, with nothing appended, when the database failed
// (reported into `log`).
[[nodiscard]] bool SaveSetting(SettingsHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                               std::unique_ptr<ServerDatabase>* main_database, bool remove,
                               const SettingAddress& address, const std::optional<std::u16string>& content,
                               const UserEntry* caller);

// Registers get-settings and save-settings; `host` outlives the registry.
[[nodiscard]] bool RegisterSettingsActions(ActionRegistry& registry, SettingsHost& host);

}  // namespace vantorel
