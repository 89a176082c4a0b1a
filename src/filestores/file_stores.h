#pragma once
// What the instance's start-up asks of its file stores: the store manager
// that loads, adds and upgrades the stores of the main database, and the
// store entries it holds. store_manager.h implements it; the start-up's
// tests replace it with a recording fake.
#include <cstdint>
#include <memory>
#include <string>

#include "database/database.h"
#include "filestores/stored_file_names.h"

namespace vantorel {

// One store: a directory tree that holds attached files.
class FileStore {
 public:
  virtual ~FileStore() = default;

  virtual int64_t Id() const = 0;
  virtual const std::string& Name() const = 0;
  virtual const std::string& Path() const = 0;
  // Seconds since the epoch.
  virtual int64_t CreationTime() const = 0;
  virtual int64_t UpgradeTime() const = 0;
  virtual void SetUpgradeTime(int64_t time) = 0;

  // Reads the free space of the store's file system; false when it cannot be
  // read (FreeSpace then keeps its last value).
  [[nodiscard]] virtual bool ReadFreeSpace() = 0;
  virtual uint64_t FreeSpace() const = 0;

  // The store's write hold. A store that NewStore made is held for writing by
  // its creator until it calls UnlockWriting.
  [[nodiscard]] virtual bool LockForWriting() = 0;
  virtual void UnlockWriting() = 0;

  // Creates the directory of the top counter below the store root and the
  // directory of the middle counter below that.
  [[nodiscard]] virtual bool CreateCounterDirectories(uint16_t top, uint16_t middle) = 0;
  // Writes the store's row into the main database.
  [[nodiscard]] virtual bool Save(Database& main_database, GeneralLog* log) = 0;
};

class StoreManager {
 public:
  virtual ~StoreManager() = default;

  // Reads the stores of the main database, picks the default one and creates
  // its counter directories. `path` holds the store root; the call may
  // append to it.
  [[nodiscard]] virtual bool LoadStores(Database& main_database, std::string& path, GeneralLog* log) = 0;
  virtual uint32_t StoreCount() const = 0;
  // The store with `id` while the manager holds it, or null.
  virtual FileStore* FindStore(int64_t id) = 0;

  // A new store entry with id 0, held for writing by the caller.
  virtual std::unique_ptr<FileStore> NewStore(const std::string& name, const std::string& path, int64_t now) = 0;
  // Adds the store's row, saves it and keeps the entry; a store that could
  // not be added is deleted.
  [[nodiscard]] virtual bool AddStore(Database& main_database, std::unique_ptr<FileStore> store, GeneralLog* log) = 0;

  // Moves the file records of the older layout into the stores; `path` is
  // the store root buffer or null, `duplicates` picks the duplicate records.
  [[nodiscard]] virtual bool UpgradeFileRecords(Database& main_database, Database& archive_database, std::string* path,
                                                GeneralLog* log, bool duplicates) = 0;
  // Reads the highest stored file path into the file-name counters.
  [[nodiscard]] virtual bool LoadCounters(Database& main_database, std::string& path, GeneralLog* log) = 0;
  virtual FileNameCounters Counters() const = 0;
  // Renames the stored files listed for it to their names without extension.
  [[nodiscard]] virtual bool ApplyExtensionRemovals(Database& main_database, GeneralLog* log) = 0;
  // Finishes or undoes the file moves of saves that died, in every loaded
  // store, before any stored-file name is handed out. `upload_root` is the
  // upload folder (UTF-8, empty when none is set). False when a store's
  // journal folder cannot be read.
  [[nodiscard]] virtual bool RecoverFileMoves(Database& main_database, const std::string& upload_root,
                                              GeneralLog* log) = 0;
};

}  // namespace vantorel
