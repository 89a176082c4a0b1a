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
#include "filestores/file_move_finisher.h"
#include "filestores/save_transaction.h"
#include "filestores/staging_threads.h"
#include "filestores/user_file_records.h"
#include "server/seams/attached_file_services.h"

namespace vantorel {

class ServerInstance;

class InstanceAttachedFiles final : public AttachedFileServices {
 public:
  explicit InstanceAttachedFiles(ServerInstance& instance);

  AttachedFileLinkMap* LinkMapOf(SaveTransaction& transaction) override;
  NSquemot::RequestContext* RequestContextOf(const AttachedFileRequest& request) override;
  FileReferenceChecker* DocumentCacheFor(const QString& link) override;

  // The set-up of a save's transaction for the request of `caller`; its
  // stores are null while the instance has no numbered store manager.
  SaveTransactionSetup SetupFor(NSquemot::RequestContext* caller);
  // The finisher a commit hands its journal to: the instance's with
  // `async_file_tran`, else none (the committing thread finishes).
  FileMoveFinisher* FinisherForCommits();
  // The kept threads every save's commit stages on.
  StagingThreads* staging() { return &staging_; }

 private:
  ServerInstance& instance_;
  RoutineUserFileRecords user_files_;
  // Shared by the saves with `async_file_tran`; its thread starts with the
  // first journal handed over, and its destruction finishes what it holds.
  FileMoveFinisher finisher_;
  // Destroyed before the finisher: a staging still running may lend itself
  // a journal the finisher emptied.
  StagingThreads staging_;
};

}  // namespace vantorel
