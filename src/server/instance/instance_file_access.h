#pragma once
// The instance's answer to who may have a stored file: the user file
// records on a connection of the caller's, and the application context's
// document actions for the admin filter.
#include "web/site/stored_file_access.h"

namespace vantorel {

class ServerInstance;

class InstanceFileAccess final : public StoredFileAccess {
 public:
  explicit InstanceFileAccess(ServerInstance& instance) : instance_(instance) {}

  bool TestFileRecord(bool& allowed, std::u16string_view path, int64_t key,
                      std::unique_ptr<ServerDatabase>& slot) override;
  DocumentActionContext* RowFilterContext() override;

 private:
  ServerInstance& instance_;
};

}  // namespace vantorel
