#pragma once
// The web site's virtual directories (URL prefixes mapped to directories on
// disk) and security zones (URL subtrees that need a user), in load order:
// look-ups take the first entry that matches. One reader/writer lock (the
// entry lock words, writers re-entering) guards the whole table; loads and
// clears write, look-ups read.
//
// Load fills it from the database (prgetvirts over the "x_item_shared"
// documents, with virtuals_in_db on) or, when that gives nothing, from the
// instance's .vdd file, then completes the zones around home pages. Entries
// read from the file are copied into the database as "x_item_shared"
// documents once the instance has started, so that later loads read them
// from there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/cache/cache_entry.h"

namespace vantorel {

class Database;
class WebServer;

// Messages of the load (logged only while the log-problems flag is set).
inline constexpr uint32_t kMsgSharedItemTypeMissing = 1011113;
inline constexpr uint32_t kMsgSharedItemFieldMissing = 1011114;
inline constexpr uint32_t kMsgVirtualEntryIncomplete = 1011115;
inline constexpr uint32_t kMsgVirtualFileNotXml = 1011116;

struct VirtualDirectory {
  uint8_t flags = 0;  // kVirtualDir* bits
  int64_t varnik_item_id = 0;
  std::u16string prefix;  // without a trailing "/"
  std::optional<std::u16string> path;
  std::optional<std::u16string> home_page;
  uint8_t delete_age = 0;  // with kVirtualDirDeleteAge
};

inline constexpr uint8_t kVirtualDirUserMap = 0x01;
inline constexpr uint8_t kVirtualDirSaveFile = 0x02;
inline constexpr uint8_t kVirtualDirLoadFile = 0x04;
inline constexpr uint8_t kVirtualDirDownload = 0x08;
inline constexpr uint8_t kVirtualDirVarnikItem = 0x10;
inline constexpr uint8_t kVirtualDirDeleteAge = 0x20;
inline constexpr uint8_t kVirtualDirDeleteRecursive = 0x40;
inline constexpr uint8_t kVirtualDirDeleteDirectories = 0x80;

struct SecurityZone {
  uint8_t flags = 0;  // kSecurityZone* bits
  int64_t user_id = 0;
  std::optional<std::u16string> prefix;  // ends with "/"; none covers every path
  uint64_t exact_length = 0;             // with kSecurityZoneExact
};

inline constexpr uint8_t kSecurityZoneAnyUser = 0x01;
inline constexpr uint8_t kSecurityZoneExact = 0x02;

class VirtualDirectoryTable final : public NSquemot::AbsoluteAbstractCacheEntry {
 public:
  explicit VirtualDirectoryTable(WebServer* web_server) : web_server_(web_server) {}
  ~VirtualDirectoryTable() override;
  VirtualDirectoryTable(const VirtualDirectoryTable&) = delete;
  VirtualDirectoryTable& operator=(const VirtualDirectoryTable&) = delete;

  // Under the write lock: drops every entry.
  void Clear();
  // Rebuilds the table under its write lock, held for the whole load; the
  // caller holds the instance's two database mutexes. Clears the site's
  // reload flag on success, when the file does not parse and when the
  // import of its entries fails; after any other failure the flag stays,
  // so the main loop tries again.
  [[nodiscard]] bool Load(Database& main_database, Database& archive_database);

  WebServer* web_server() const { return web_server_; }
  // Read under the lock by its users.
  uint16_t DirectoryCount() const { return static_cast<uint16_t>(directories_.size()); }
  uint16_t ZoneCount() const { return static_cast<uint16_t>(zones_.size()); }
  const std::vector<VirtualDirectory>& directories() const { return directories_; }
  const std::vector<SecurityZone>& zones() const { return zones_; }
  std::vector<VirtualDirectory>& directories() { return directories_; }
  std::vector<SecurityZone>& zones() { return zones_; }

  // A load problem is logged only while this is set; logging one clears it
  // and a successful load sets it again.
  bool log_problems = true;

 private:
  // Fills the table from prgetvirts; false on a failure (logged).
  [[nodiscard]] bool LoadFromDatabase(Database& main_database);
  // Fills the table from the .vdd file when there is one; false when it
  // does not parse or holds a bad entry (logged, table emptied).
  [[nodiscard]] bool LoadFromFile();
  // Saves every entry of the table as a new "x_item_shared" document in
  // one transaction on each database, the main commit deciding; false,
  // with nothing stored and the new documents dropped from their cache,
  // when a save or the trigger procedures fail. The table keeps its
  // entries either way.
  [[nodiscard]] bool ImportFileEntries(Database& main_database, Database& archive_database);
  // Sets or clears each zone's directory-exact bit from the directories'
  // home pages and the site's `homepage`.
  void CompleteZones();
  // Logs a load problem when problems are logged, then logs no more.
  void LogProblem(uint32_t id, const char* text);

  WebServer* web_server_;
  std::vector<VirtualDirectory> directories_;  // guarded by the lock words
  std::vector<SecurityZone> zones_;            // the same
};

}  // namespace vantorel
