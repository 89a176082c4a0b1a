/*
 * Answers the web site's questions about stored files by asking the instance's numbered store
 * manager. Lookups, updates and uploads need such a manager, open the main database into the
 * caller's slot when it is still empty, and then leave the work to the manager or to the upload
 * code. The caller keeps that slot, so one connection can serve several calls. Whether a path lies
 * in a store is decided without a database, by the root check held in the object, which reads the
 * roots from the manager.
 */
#include "server/instance/instance_stored_files.h"

#include <string>
#include <utility>

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "server/instance/server_instance.h"
#include "server/instance/store_root_check.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgStoredRecordNotNumbered = 1000909;

// The loaded stores of the instance's manager; null when it has none.
const NumberedStoreManager* LoadedStores(const ServerInstance& instance) {
  return dynamic_cast<const NumberedStoreManager*>(instance.store_manager());
}

}  // namespace

bool PathInsideStoreRoots(std::u16string_view path, const std::vector<std::u16string>& roots) {
  if (roots.empty()) return false;
  // A check made for this one call: the generation stays 0 and the roots are the caller's, so the
  // lambda may hold them by reference.
  StoreRootCheck check([] { return uint64_t{0}; }, [&roots] { return roots; });
  return check.IsInside(path, 0);
}

InstanceStoredFiles::InstanceStoredFiles(ServerInstance& instance)
    : instance_(instance),
      store_roots_(
          [this] {
            // The manager is looked up on each call, not kept, so the check follows whatever
            // stores the instance has at that time; with none, the generation is 0 and the list of
            // roots empty.
            const NumberedStoreManager* manager = LoadedStores(instance_);
            return manager == nullptr ? uint64_t{0} : manager->StoreRootsGeneration();
          },
          [this] {
            const NumberedStoreManager* manager = LoadedStores(instance_);
            return manager == nullptr ? std::vector<std::u16string>() : manager->StoreRoots();
          }) {}

bool InstanceStoredFiles::OpenMainDatabase(std::unique_ptr<Database>& main_database) {
  if (main_database) return true;
  std::unique_ptr<ServerDatabase> opened;
  if (!instance_.OpenMainDatabase(opened, &instance_.log(), true)) return false;
  main_database = std::move(opened);
  return true;
}

// The result and `found` say different things: false means the question could not be answered (no
// manager, no connection, a failed read), while true with `found` false means there is no such
// file to give. The name is checked before the database is opened, so a name without the layout
// costs no connection.
bool InstanceStoredFiles::GetStoreFile(std::unique_ptr<Database>& main_database, std::u16string_view path,
                                       StoredFileInfo& info, bool& found) {
  found = false;
  auto* manager = dynamic_cast<NumberedStoreManager*>(instance_.store_manager());
  if (manager == nullptr) return false;
  if (!IsNumberedStoredName(path)) return true;
  if (!OpenMainDatabase(main_database)) return false;
  StoredFileRecord record;
  bool known = false;
  if (!manager->GetStoreFile(*main_database, &instance_.log(), path, record, known)) return false;
  if (!known) return true;
  // The record's own name makes the path: it must have the layout too.
  if (!IsNumberedStoredName(record.name)) {
    (void)instance_.log().LogText(kMsgStoredRecordNotNumbered, NSquemot::ToUtf8(record.name).c_str());
    return true;
  }
  const std::shared_ptr<NumberedFileStore> store = manager->GetStore(record.store_id);
  if (store == nullptr) return true;
  info.path = NSquemot::ToUtf8(store->root()) + NSquemot::ToUtf8(record.name);
  info.size = static_cast<uint64_t>(record.size);
  info.crc = static_cast<uint64_t>(record.crc);
  found = true;
  return true;
}

bool InstanceStoredFiles::UpdateStoreFile(std::unique_ptr<Database>& main_database, std::u16string_view path,
                                          uint64_t size, uint64_t crc) {
  auto* manager = dynamic_cast<NumberedStoreManager*>(instance_.store_manager());
  // Here a name without the layout is a failure, whereas the lookup above answers it with true and
  // nothing found.
  if (manager == nullptr || !IsNumberedStoredName(path) || !OpenMainDatabase(main_database)) return false;
  return manager->UpdateStoreFile(*main_database, &instance_.log(), path, static_cast<int64_t>(size),
                                  static_cast<int64_t>(crc));
}

bool InstanceStoredFiles::IsInsideStore(std::u16string_view path, std::size_t folder_length) {
  return LoadedStores(instance_) != nullptr && store_roots_.IsInside(path, folder_length);
}

std::string InstanceStoredFiles::DefaultStoreRoot() {
  const auto* manager = dynamic_cast<const NumberedStoreManager*>(instance_.store_manager());
  if (manager == nullptr) return {};
  const std::shared_ptr<NumberedFileStore> store = manager->GetStore(manager->default_store_id());
  return store == nullptr ? std::string() : store->Path();
}

ReceivedUploadError InstanceStoredFiles::StoreUpload(std::unique_ptr<Database>& main_database,
                                                     const ReceivedUpload& upload, std::u16string& url) {
  auto* manager = dynamic_cast<NumberedStoreManager*>(instance_.store_manager());
  if (manager == nullptr) return ReceivedUploadError::kCreate;
  if (!OpenMainDatabase(main_database)) return ReceivedUploadError::kDatabase;
  NewStoredFile stored;
  const ReceivedUploadError error =
      StoreReceivedUpload(*manager, *main_database, &instance_.log(), upload, stored, NSquemot::SystemFileMoveCalls(),
                          instance_.attached_files().FinisherForCommits(), instance_.attached_files().staging());
  // `url` is written only on success and otherwise keeps what the caller had in it.
  if (error == ReceivedUploadError::kNone) url = stored.file_name;
  return error;
}

}  // namespace vantorel
