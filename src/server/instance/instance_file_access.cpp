/*
 * Answers stored-file questions by forwarding them to the instance it refers to, which must
 * outlive it.
 */
#include "server/instance/instance_file_access.h"

#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"

namespace vantorel {

bool InstanceFileAccess::TestFileRecord(bool& allowed, std::u16string_view path, int64_t key,
                                        std::unique_ptr<ServerDatabase>& slot) {
  return instance_.TestFileRecord(allowed, path, key, &slot, nullptr);
}

// Null while the instance has no application context, so a caller must test the result before
// filtering.
DocumentActionContext* InstanceFileAccess::RowFilterContext() {
  AppContext* context = instance_.app_context();
  return context != nullptr ? &context->document_actions() : nullptr;
}

}  // namespace vantorel
