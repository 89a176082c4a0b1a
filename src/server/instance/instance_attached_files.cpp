/*
 * Connects the attached-file code to one instance. Registering a link gets its link map and caller
 * by casting the save's transaction to StoreSaveTransaction, and its access check from the checker
 * found for the link. SetupFor gathers what a new transaction needs; the setup points into this
 * object and its instance, so it must not be used after either is gone.
 */
#include "server/instance/instance_attached_files.h"

#include "filestores/store_manager.h"
#include "foundation/text/utf.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

// The check of a link whose type has no document cache: nothing can tell
// whether the caller may read the file, so it may not.
class RefusingChecker final : public FileReferenceChecker {
 public:
  FileReferenceState CheckFileReference(const DocumentLink& /*link*/, uint16_t /*role*/, const QString& /*field_text*/,
                                        NSquemot::MessageCollector& /*messages*/) override {
    return FileReferenceState::kUnreadable;
  }
};

RefusingChecker& Refusing() {
  static RefusingChecker checker;  // stateless
  return checker;
}

}  // namespace

InstanceAttachedFiles::InstanceAttachedFiles(ServerInstance& instance) : instance_(instance) {}

AttachedFileLinkMap* InstanceAttachedFiles::LinkMapOf(SaveTransaction& transaction) {
  // The cast gives null for a transaction of another kind, so the caller has to test the result.
  return dynamic_cast<StoreSaveTransaction*>(&transaction);
}

NSquemot::RequestContext* InstanceAttachedFiles::RequestContextOf(const AttachedFileRequest& request) {
  const auto* transaction = dynamic_cast<const StoreSaveTransaction*>(&request.transaction);
  return transaction != nullptr ? transaction->caller() : nullptr;
}

FileReferenceChecker* InstanceAttachedFiles::DocumentCacheFor(const QString& link) {
  const AppContext* context = instance_.app_context();
  FileReferenceChecker* checker = context != nullptr ? FileReferenceCheckerFor(link, *context) : nullptr;
  // A missing app context and a link without a checker end alike: the refusing checker stands in,
  // so the result is never null.
  return checker != nullptr ? checker : &Refusing();
}

SaveTransactionSetup InstanceAttachedFiles::SetupFor(NSquemot::RequestContext* caller) {
  SaveTransactionSetup setup;
  setup.stores = dynamic_cast<NumberedStoreManager*>(instance_.store_manager());
  setup.instance_log = &instance_.log();
  setup.user_files = &user_files_;
  setup.caller = caller;
  setup.staging = &staging_;
  const ServerSettings* settings = instance_.settings();
  // Without settings the upload root, the use_file_tran choice and the finisher keep the defaults
  // of SaveTransactionSetup.
  if (settings == nullptr) return setup;
  if (settings->extfilesroot) setup.upload_root = NSquemot::ToUtf8(*settings->extfilesroot);
  setup.use_file_tran = settings->Flag(flag::use_file_tran);
  setup.finisher = FinisherForCommits();
  return setup;
}

FileMoveFinisher* InstanceAttachedFiles::FinisherForCommits() {
  const ServerSettings* settings = instance_.settings();
  // Missing settings count as the flag being off, which leaves the finishing to the committing
  // thread.
  return settings != nullptr && settings->Flag(flag::async_file_tran) ? &finisher_ : nullptr;
}

}  // namespace vantorel
