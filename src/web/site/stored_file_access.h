#pragma once
// What the out-file answer asks of the instance before it hands out a
// stored file: whether a user holds the record of a file uploaded but not
// yet saved into a document, and the document actions' context whose admin
// filter says whether a role sees a document's row. The server implements
// it; while it has no ready application context there is none.
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantorel {

class DocumentActionContext;
class ServerDatabase;

class StoredFileAccess {
 public:
  StoredFileAccess() = default;
  StoredFileAccess(const StoredFileAccess&) = delete;
  StoredFileAccess& operator=(const StoredFileAccess&) = delete;

  // Whether the user of `key` recorded `path` (the path behind the out-file
  // prefix), on the connection in `slot`, which is opened when empty. False
  // when the call failed (logged by the instance).
  [[nodiscard]] virtual bool TestFileRecord(bool& allowed, std::u16string_view path, int64_t key,
                                            std::unique_ptr<ServerDatabase>& slot) = 0;
  // The context of the document actions, which counts a role's rows; null
  // when there is none (a link is then refused wherever a row would be
  // counted).
  virtual DocumentActionContext* RowFilterContext() = 0;

 protected:
  ~StoredFileAccess() = default;
};

}  // namespace vantorel
