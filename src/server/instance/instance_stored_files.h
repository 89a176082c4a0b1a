#pragma once
// The instance's file stores as its web site sees them: the record and the
// place of a stored file asked for below the out-file prefix, the new size
// and CRC-64 of one that changed, and whether a path of the site's own
// folders lies inside a store.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/instance/store_root_check.h"
#include "web/pages/stored_files.h"

namespace vantorel {

class ServerInstance;

// Whether `path` lies inside one of `roots` (each ending with "/" or not):
// as written, or with the links of both resolved. A root that does not
// exist contains nothing.
bool PathInsideStoreRoots(std::u16string_view path, const std::vector<std::u16string>& roots);

class InstanceStoredFiles final : public StoredFiles {
 public:
  explicit InstanceStoredFiles(ServerInstance& instance);

  // A request for a name without the numbered layout, or whose record names
  // a store that is not loaded, finds nothing.
  [[nodiscard]] bool GetStoreFile(std::unique_ptr<Database>& main_database, std::u16string_view path,
                                  StoredFileInfo& info, bool& found) override;
  [[nodiscard]] bool UpdateStoreFile(std::unique_ptr<Database>& main_database, std::u16string_view path, uint64_t size,
                                     uint64_t crc) override;
  [[nodiscard]] bool IsInsideStore(std::u16string_view path, std::size_t folder_length) override;
  std::string DefaultStoreRoot() override;
  [[nodiscard]] ReceivedUploadError StoreUpload(std::unique_ptr<Database>& main_database, const ReceivedUpload& upload,
                                                std::u16string& url) override;

 private:
  // Opens the main database into an empty slot; false when it is not made.
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<Database>& main_database);

  ServerInstance& instance_;
  // The loaded stores' roots and the site's folders, resolved once for many
  // requests.
  StoreRootCheck store_roots_;
};

}  // namespace vantorel
