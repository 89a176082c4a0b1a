#pragma once
// The stores of one instance: NumberedFileStore is a row of tblstores (a
// root folder that holds attached files in numbered folders), and
// NumberedStoreManager keeps the loaded stores, knows the default store and
// hands out new stored-file names from the three counters.
//
// Stores are shared: GetStore answers a hold that keeps the store usable
// while a new LoadStores or AddStore replaces it in the map; the replaced
// store is freed when its last hold goes.
//
// Lock order: the counter lock, then the manager lock, then a store's write
// hold. The counter lock is a spin lock: inside it NewFilePath only formats,
// takes the manager lock for reading and makes the counter folders.
//
// Every path below a store root is opened beneath the root (open_beneath.h),
// and a stored name from the database must have the numbered layout before
// a path is built from it.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "filestores/file_record_upgrade.h"
#include "filestores/file_stores.h"
#include "filestores/stored_file_names.h"
#include "foundation/sync/basic_lock.h"

namespace vantorel {

class NumberedStoreManager;

class NumberedFileStore final : public FileStore {
 public:
  // `prior` and `reserve` as tblstores holds them: bit 63 of prior marks the
  // default store, bit 63 of reserve is the reserve flag. A store made with
  // `held` is held for writing by its creator until UnlockWriting.
  NumberedFileStore(NumberedStoreManager& manager, int64_t id, std::u16string name, std::u16string root,
                    int64_t created, int64_t changed, int64_t prior, int64_t reserve, bool held);

  int64_t Id() const override { return id_; }
  const std::string& Name() const override { return name_utf8_; }
  const std::string& Path() const override { return root_utf8_; }
  int64_t CreationTime() const override { return created_; }
  int64_t UpgradeTime() const override { return changed_.load(); }
  void SetUpgradeTime(int64_t time) override { changed_.store(time); }
  [[nodiscard]] bool ReadFreeSpace() override;
  uint64_t FreeSpace() const override { return free_space_.load(); }
  [[nodiscard]] bool LockForWriting() override;
  void UnlockWriting() override { held_.store(false); }
  // Makes root/top and root/top/middle (beneath the root) when missing.
  // 1000016 when a path exists but is no folder, 1002010 when a folder
  // cannot be made.
  [[nodiscard]] bool CreateCounterDirectories(uint16_t top, uint16_t middle) override;
  // prsavestore with the store's values.
  [[nodiscard]] bool Save(Database& main_database, GeneralLog* log) override;

  const std::u16string& root() const { return root_; }
  const std::u16string& name() const { return name_; }
  // The full path of a stored name: the root, a "/" when the root does not
  // end in a separator, and the name.
  std::u16string FullPathOf(std::u16string_view stored_name) const;
  // The values written to tblstores.
  int64_t StoredPrior(bool is_default) const;
  int64_t StoredReserve() const;
  // How many counter folders (middle folders) this store made.
  uint32_t counter_folders_made() const { return counter_folders_made_.load(); }

 private:
  NumberedStoreManager& manager_;
  int64_t id_;
  std::u16string name_;
  std::u16string root_;
  std::string name_utf8_;
  std::string root_utf8_;
  int64_t created_;
  std::atomic<int64_t> changed_;
  uint8_t prior_low_;
  uint8_t prior_second_;
  uint64_t reserve_;  // bits 0-62
  bool reserve_flag_;
  std::atomic<bool> held_;
  std::atomic<uint64_t> free_space_{0};
  std::atomic<uint32_t> counter_folders_made_{0};
};

// A new stored file's names.
struct NewStoredFile {
  std::u16string file_name;  // the file prefix and the stored name
  std::u16string stored_name;
  std::u16string full_path;  // only when the name was taken
};

// What tblfilestat holds of a stored file.
struct StoredFileRecord {
  int64_t store_id = 0;
  int64_t size = 0;
  int64_t crc = 0;
  std::u16string name;
};

class NumberedStoreManager final : public StoreManager {
 public:
  // `file_prefix` is outfileprefix (LoadStores takes it again from its
  // `path`); `log` (the instance's, may be null) takes the messages of the
  // folder making and the name hand-out.
  NumberedStoreManager(std::u16string file_prefix, GeneralLog* log);

  // prgetstores: `path` holds the file prefix; the counters from the highest
  // stored name (appended to `path`), then every store; the default store is the last row
  // marked so, else store 0, else the lowest id. Its counter folders are
  // made.
  [[nodiscard]] bool LoadStores(Database& main_database, std::string& path, GeneralLog* log) override;
  uint32_t StoreCount() const override;
  // For the start-up, which runs before anything else holds the stores.
  FileStore* FindStore(int64_t id) override;
  std::unique_ptr<FileStore> NewStore(const std::string& name, const std::string& path, int64_t now) override;
  // praddstore for a new id; a loaded id is replaced and saved, and put back
  // when the save fails. The store is one NewStore made.
  [[nodiscard]] bool AddStore(Database& main_database, std::unique_ptr<FileStore> store, GeneralLog* log) override;
  // One pass of the record upgrade (file_record_upgrade.cpp): with `path`
  // (the file prefix and the highest recorded name) the register pass,
  // else the duplicates pass or the rest pass, which copy each listed file
  // to a new numbered name in its store. The instance's connections are
  // `main_database` and `archive_database`; the extra connections, the
  // stopping state and the settings come from the upgrade host, without
  // which a pass answers false. The stores must not be reloaded while a
  // pass runs (it runs during the start-up only).
  [[nodiscard]] bool UpgradeFileRecords(Database& main_database, Database& archive_database, std::string* path,
                                        GeneralLog* log, bool duplicates) override;
  void set_upgrade_host(std::unique_ptr<StoreUpgradeHost> host) { upgrade_host_ = std::move(host); }
  // Tests fail the pass's system calls through `calls` (kept by the caller).
  void set_upgrade_calls(const RecordUpgradeCalls& calls) { upgrade_calls_ = &calls; }
  void set_upgrade_sync(UpgradeSync sync) { upgrade_sync_ = sync; }
  // prgetstmax: the counters set again from the highest stored name.
  [[nodiscard]] bool LoadCounters(Database& main_database, std::string& path, GeneralLog* log) override;
  FileNameCounters Counters() const override;
  // Moves every stored file with an extension to its name without one (no
  // replacing) and changes its record (prdelstext), a block of prgetstext's
  // rows at a time; 1000134 with the count after every 50th block and at
  // the end. A file missing under both names (1000012) still has its record
  // changed; a row whose store is not loaded (1000012) or whose name is not
  // numbered (1000909) is left as it is. False when a move fails (1000133)
  // or a call fails.
  [[nodiscard]] bool ApplyExtensionRemovals(Database& main_database, GeneralLog* log) override;
  // RecoverSaveJournals (save_journal_recovery.h) over every loaded store,
  // asking prgetstfsize on `main_database`; the counts (1000999) are logged
  // when there was a journal.
  [[nodiscard]] bool RecoverFileMoves(Database& main_database, const std::string& upload_root,
                                      GeneralLog* log) override;
  // The rows prgetstext answers at most (its installed limit).
  void set_extension_block_rows(std::size_t rows) { extension_block_rows_ = rows; }

  // The store with `id`, held; null when it is not loaded.
  std::shared_ptr<NumberedFileStore> GetStore(int64_t id) const;
  int64_t default_store_id() const;
  // The root of every loaded store.
  std::vector<std::u16string> StoreRoots() const;
  // A number that changes whenever the loaded stores change: who keeps what
  // StoreRoots answered reads it again once this differs.
  uint64_t StoreRootsGeneration() const { return roots_generation_.load(std::memory_order_acquire); }
  // Every loaded store, held, in the order of their ids.
  std::vector<std::shared_ptr<NumberedFileStore>> LoadedStores() const;
  // The file prefix followed by the name NewFilePath would hand out next,
  // read under the counter lock: every name handed out before now sorts
  // before it.
  std::u16string ScanBound();

  // Sets the counters to the successor of `highest` (none: no file yet).
  [[nodiscard]] bool SetNextCounters(std::optional<std::u16string_view> highest);
  // The next name. Without `take` only the file name, the counters kept (the
  // same name again next time). With `take` also the full path in the store
  // `store_id` (the default store when none), the counters advanced and the
  // new counter folders made when low rolled over. False, counters
  // unchanged, when the store is not loaded, the name would not fit, or the
  // last name has been handed out (1000908).
  [[nodiscard]] bool NewFilePath(std::u16string_view extension, std::optional<int64_t> store_id, bool take,
                                 NewStoredFile& out);

  // prgetstfile: the record of the file whose first 29 characters match.
  // A name beginning with "9" (the placeholder) is not found, without a call.
  [[nodiscard]] bool GetStoreFile(Database& database, GeneralLog* log, std::u16string_view name,
                                  StoredFileRecord& record, bool& found);
  // prgetstfsize: the recorded size; "9..." as above.
  [[nodiscard]] bool GetStoreFileSize(Database& database, GeneralLog* log, std::u16string_view name, int64_t& size,
                                      bool& found);
  // praddstfile: the record of a new stored file in the store `store_id`.
  [[nodiscard]] bool AddStoreFile(Database& database, GeneralLog* log, std::u16string_view name, int64_t size,
                                  int64_t crc, int64_t store_id);
  // prupdstfile: records a new size and CRC-64.
  [[nodiscard]] bool UpdateStoreFile(Database& database, GeneralLog* log, std::u16string_view name, int64_t size,
                                     int64_t crc);
  // prupdstsid: the stored file's record moves to the store `store_id`.
  [[nodiscard]] bool UpdateStoreFileSid(Database& database, GeneralLog* log, std::u16string_view name,
                                        int64_t store_id);
  // prchngstfile: every reference to the stored file `name` (file records
  // and the file fields of documents) points at the placeholder name. A call
  // that ends without setting its status (1000144 with the name) runs again
  // after a pause that doubles each time, 10 calls at most, then false; a
  // non-zero status is reported ("chngFile") and answers false.
  [[nodiscard]] bool SetPlaceholderReferences(Database& database, GeneralLog* log, std::u16string_view name);
  // prsetstprev: `prevent` true stamps the record's prevent mark with the
  // time; false or none (NULL) sets prevent and opt to 0.
  [[nodiscard]] bool SetStoreFilePrevent(Database& database, GeneralLog* log, std::u16string_view name,
                                         std::optional<bool> prevent);
  // A routine of one text argument answering a status; true when it
  // answered 0.
  [[nodiscard]] bool CallProcedureWithText(Database& database, GeneralLog* log, std::u16string_view routine,
                                           std::u16string_view text);

  GeneralLog* log() const { return log_; }
  // Held by a maintenance job (scan files, optimize files) for its whole
  // run, so that only one works on the stores at a time.
  NSquemot::BasicLock& maintenance_lock() { return maintenance_lock_; }
  // outfileprefix as the last LoadStores took it.
  std::shared_ptr<const std::u16string> FilePrefix();

 private:
  using StoreMap = std::map<int64_t, std::shared_ptr<NumberedFileStore>>;

  // Renames the stored file `name` to its name without extension beneath
  // the store's root, replacing nothing: 0 when moved or already bare,
  // ENOENT when missing under both names, else the error number.
  static int MoveWithoutExtension(const NumberedFileStore& store, const std::string& name);

  GeneralLog* log_;
  std::size_t extension_block_rows_;
  NSquemot::BasicLock counter_lock_;
  NSquemot::BasicLock maintenance_lock_;
  std::shared_ptr<const std::u16string> file_prefix_;  // guarded by counter_lock_
  FileNameCounters counters_;                          // guarded by counter_lock_
  bool exhausted_ = false;                             // guarded by counter_lock_
  mutable std::shared_mutex stores_lock_;
  StoreMap stores_;         // guarded by stores_lock_
  int64_t default_id_ = 0;  // guarded by stores_lock_
  // Raised under stores_lock_ with every change of stores_; read without it.
  std::atomic<uint64_t> roots_generation_{0};
  std::unique_ptr<StoreUpgradeHost> upgrade_host_;
  const RecordUpgradeCalls* upgrade_calls_ = &SystemRecordUpgradeCalls();
  UpgradeSync upgrade_sync_ = UpgradeSync::kEachFile;
};

}  // namespace vantorel
