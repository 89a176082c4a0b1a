/*
 * Keeps file stores in a map by id and reads their free space from the operating system. A store
 * made by NewStore belongs to the caller until AddStore moves it into the map; FindStore then
 * lends out a plain pointer. One mutex guards the map, but not the stores themselves.
 */
#include "server/seams/stand_in_file_stores.h"

#include <sys/statvfs.h>

namespace vantorel {

StandInFileStore::StandInFileStore(int32_t id, std::string name, std::string path, int64_t creation_time)
    : id_(id), name_(std::move(name)), path_(std::move(path)), creation_time_(creation_time) {}

bool StandInFileStore::ReadFreeSpace() {
  struct statvfs figures {};
  if (statvfs(path_.c_str(), &figures) != 0) return false;
  // f_bavail counts units of f_frsize bytes, so 1000 units of 4096 bytes give 4096000. The cast
  // makes the product 64 bits wide. When statvfs fails, the figure read before stays.
  free_space_ = static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
  return true;
}

bool StandInFileStore::CreateCounterDirectories(uint16_t /*top*/, uint16_t /*middle*/) { return true; }

bool StandInFileStore::Save(Database& /*main_database*/, GeneralLog* /*log*/) { return true; }

bool StandInStoreManager::LoadStores(Database& /*main_database*/, std::string& /*path*/, GeneralLog* /*log*/) {
  return true;
}

uint32_t StandInStoreManager::StoreCount() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(stores_.size());
}

FileStore* StandInStoreManager::FindStore(int32_t id) {
  const std::lock_guard<std::mutex> hold(mutex_);
  const auto found = stores_.find(id);
  return found == stores_.end() ? nullptr : found->second.get();
}

std::unique_ptr<FileStore> StandInStoreManager::NewStore(const std::string& name, const std::string& path,
                                                         int64_t now) {
  return std::make_unique<StandInFileStore>(0, name, path, now);
}

bool StandInStoreManager::AddStore(Database& /*main_database*/, std::unique_ptr<FileStore> store,
                                   GeneralLog* /*log*/) {
  if (!store) return false;
  const std::lock_guard<std::mutex> hold(mutex_);
  const int32_t id = store->Id();
  // An id already present is refused with false, and the refused store is destroyed because it was
  // passed by value. Stores from NewStore carry id 0, so a second one is refused while the first
  // is held.
  return stores_.emplace(id, std::move(store)).second;
}

bool StandInStoreManager::UpgradeFileRecords(Database& /*main_database*/, Database& /*archive_database*/,
                                             std::string* /*path*/, GeneralLog* /*log*/, bool /*duplicates*/) {
  return true;
}

bool StandInStoreManager::LoadCounters(Database& /*main_database*/, std::string& /*path*/, GeneralLog* /*log*/) {
  return true;
}

bool StandInStoreManager::ApplyExtensionRemovals(Database& /*main_database*/, GeneralLog* /*log*/) {
  return true;
}

}  // namespace vantorel
