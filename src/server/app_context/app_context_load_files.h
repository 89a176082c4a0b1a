#pragma once
// The instance behind the load-files action: its settings, its file stores,
// the user file records a "_" link consumes, the document caches that decide
// whether a document link hands out a stored file, and its log.
#include "actions/files/load_files_host.h"

namespace vantorel {

class AppContext;

class AppContextLoadFiles final : public LoadFilesHost {
 public:
  explicit AppContextLoadFiles(AppContext& context) : context_(context) {}

  LoadFilesSettings LoadSettings() const override;
  [[nodiscard]] StoredFileLookup FindStoredFile(RequestFrame& frame, std::u16string_view name, std::string& store_root,
                                                std::string& stored_name) override;
  [[nodiscard]] bool DeleteFileRecord(RequestFrame& frame, std::u16string_view name, int64_t user_key) override;
  [[nodiscard]] bool MayReadLinkedFile(RequestFrame& frame, std::u16string_view auth,
                                       std::u16string_view name) override;
  void LogRefusedPath(int64_t user_key, std::u16string_view user_name, std::u16string_view path) override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
