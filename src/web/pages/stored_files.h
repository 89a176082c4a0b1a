#pragma once
// What the file answer asks of the instance's file stores for a path below
// the out-file prefix: where the stored file lies and what the store
// recorded of it, and the new size and CRC-64 when the file on disk no
// longer matches the record; and where browser uploads are stored. The
// file-store subsystem implements it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "filestores/received_upload.h"

namespace vantorel {

class Database;

struct StoredFileInfo {
  std::string path;  // the store's root directory followed by the stored name
  uint64_t size = 0;
  uint64_t crc = 0;  // CRC-64 as recorded
};

class StoredFiles {
 public:
  StoredFiles() = default;
  StoredFiles(const StoredFiles&) = delete;
  StoredFiles& operator=(const StoredFiles&) = delete;
  virtual ~StoredFiles() = default;

  // Looks up the stored file of `path` (the request path behind the
  // out-file prefix) on the connection's main database, opening it when the
  // slot is empty. False when the look-up failed; otherwise `found` says
  // whether the store knows the file.
  [[nodiscard]] virtual bool GetStoreFile(std::unique_ptr<Database>& main_database, std::u16string_view path,
                                          StoredFileInfo& info, bool& found) = 0;
  // Records the size and CRC-64 the file has on disk.
  [[nodiscard]] virtual bool UpdateStoreFile(std::unique_ptr<Database>& main_database, std::u16string_view path,
                                             uint64_t size, uint64_t crc) = 0;
  // Whether `path`, a file the site would answer from its own folders, lies
  // inside the root of a store, as written or once its links are resolved:
  // stored files are answered only through the store, which knows who may
  // have them. The file is opened beneath the folder formed by the first
  // `folder_length` characters of `path`, never through a link leading out
  // of it (0: no such folder).
  [[nodiscard]] virtual bool IsInsideStore(std::u16string_view path, std::size_t folder_length) = 0;
  // The root of the default store (UTF-8); empty when none is loaded.
  virtual std::string DefaultStoreRoot() = 0;
  // Stores a file a browser uploaded (received_upload.h) with the records
  // on the connection's main database, opening it when the slot is empty;
  // `url` gets the out-file prefix and the stored name.
  [[nodiscard]] virtual ReceivedUploadError StoreUpload(std::unique_ptr<Database>& main_database,
                                                        const ReceivedUpload& upload, std::u16string& url) = 0;
};

}  // namespace vantorel
