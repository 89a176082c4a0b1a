#pragma once
// The file stores the program runs with until the file-store subsystem
// exists: the main database holds no store, and a store the start-up creates
// is kept in memory only (no row, no directories); its free space is that of
// the file system its path lies on.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "filestores/file_stores.h"

namespace vantorel {

class StandInFileStore final : public FileStore {
 public:
  StandInFileStore(int32_t id, std::string name, std::string path, int64_t creation_time);

  int32_t Id() const override { return id_; }
  const std::string& Name() const override { return name_; }
  const std::string& Path() const override { return path_; }
  int64_t CreationTime() const override { return creation_time_; }
  int64_t UpgradeTime() const override { return upgrade_time_; }
  void SetUpgradeTime(int64_t time) override { upgrade_time_ = time; }
  [[nodiscard]] bool ReadFreeSpace() override;
  uint64_t FreeSpace() const override { return free_space_; }
  [[nodiscard]] bool LockForWriting() override { return true; }
  void UnlockWriting() override {}
  [[nodiscard]] bool CreateCounterDirectories(uint16_t top, uint16_t middle) override;
  [[nodiscard]] bool Save(ServerDatabase& main_database, GeneralLog* log) override;

 private:
  int32_t id_;
  std::string name_;
  std::string path_;
  int64_t creation_time_;
  int64_t upgrade_time_ = 0;
  uint64_t free_space_ = 0;
};

class StandInStoreManager final : public StoreManager {
 public:
  [[nodiscard]] bool LoadStores(ServerDatabase& main_database, std::string& path, GeneralLog* log) override;
  uint32_t StoreCount() const override;
  FileStore* FindStore(int32_t id) override;
  std::unique_ptr<FileStore> NewStore(const std::string& name, const std::string& path, int64_t now) override;
  [[nodiscard]] bool AddStore(ServerDatabase& main_database, std::unique_ptr<FileStore> store,
                              GeneralLog* log) override;
  [[nodiscard]] bool UpgradeFileRecords(ServerDatabase& main_database, ServerDatabase& archive_database,
                                        std::string* path, GeneralLog* log, bool duplicates) override;
  [[nodiscard]] bool LoadCounters(ServerDatabase& main_database, std::string& path, GeneralLog* log) override;
  FileNameCounters Counters() const override { return {}; }
  [[nodiscard]] bool ApplyExtensionRemovals(ServerDatabase& main_database, GeneralLog* log) override;

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, std::unique_ptr<FileStore>> stores_;
};

}  // namespace vantorel
