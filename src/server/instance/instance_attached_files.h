#pragma once
// The instance's attached-file services: what a save's file side needs of
// the instance. The registration of a link finds the link map and the
// saving request's context in the save's own transaction and the access
// check in the document cache of the link's type; a link into a type with no
// such cache is refused, since nothing could check the caller's right to
// read the file. A save's transaction is set up from the instance's store
// manager, settings (extfilesroot, use_file_tran, async_file_tran), log and
// user file records, and with `async_file_tran` the instance's finisher
// removes the uploads after the commit.
#include <memory>
#include <mutex>

#include "filestores/save_transaction.h"
#include "filestores/user_file_records.h"
#include "server/seams/attached_file_services.h"

namespace vantorel {

class FileMoveFinisher;
class ServerInstance;

class InstanceAttachedFiles final : public AttachedFileServices {
 public:
  explicit InstanceAttachedFiles(ServerInstance& instance);
  ~InstanceAttachedFiles();

  AttachedFileLinkMap* LinkMapOf(SaveTransaction& transaction) override;
  NSquemot::RequestContext* RequestContextOf(const AttachedFileRequest& request) override;
  FileReferenceChecker* DocumentCacheFor(const QString& link) override;

  // The set-up of a save's transaction for the request of `caller`; its
  // stores are null while the instance has no numbered store manager.
  SaveTransactionSetup SetupFor(NSquemot::RequestContext* caller);
  // Waits until the uploads of every committed save are removed.
  void DrainFinisher();

 private:
  ServerInstance& instance_;
  RoutineUserFileRecords user_files_;
  std::mutex finisher_mutex_;
  std::unique_ptr<FileMoveFinisher> finisher_;
};

}  // namespace vantorel
