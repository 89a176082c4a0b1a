// A run of the import job: the definitions held for reading, the job's user
// bound and checked, two connections of the run's own, the column plan,
// then the attached data or every matching file of the folder under the
// job's transaction mode:
// - mode 1: every row in transactions of its own; a read file is deleted;
// - mode 2: every file in one transaction; a committed file is deleted, a
//   failed one rolled back and kept;
// - mode 3: the whole run in one transaction; the files are deleted only
//   after its commit, and any failure keeps them all.
#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "actions/request_state.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "documents/document_cache.h"
#include "documents/save/save_caller.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "scheduler/import_columns.h"
#include "scheduler/import_job.h"
#include "scheduler/import_job_host.h"
#include "scheduler/import_rows.h"
#include "scheduler/job_host.h"
#include "scheduler/job_scheduler.h"
#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// An import file's XML nests no deeper than this.
constexpr int kImportFileDepthLimit = 64;

struct ImportRunInput {
  std::u16string_view type_name;
  const std::vector<uint32_t>& columns;
  uint8_t mode;
  ImportInput input;
  std::u16string_view rel_folder;
};

class ImportRunner final : public ImportDelivery {
 public:
  ImportRunner(ImportJob& job, ImportJobHost& imports, DefinitionContext& definitions,
               NSquemot::RequestContext& context, uint16_t role, const ImportRunInput& input)
      : job_(job),
        imports_(imports),
        definitions_(definitions),
        role_(role),
        input_(input),
        caller_(SaveCallerOf(context)),
        caller_entry_(dynamic_cast<UserEntry*>(context.user_entry)) {}

  // Step 6: the data the job carries.
  bool RunAttached(const NSquemot::WideCsvTable* table, const QDomDocument* document) {
    (void)job_.LogWide(kMsgImportStart, job_.name);
    if (!Prepare()) return false;
    ImportRowRun run = RowRun();
    TransactionScope main_scope(*main_, &job_, false);
    TransactionScope archive_scope(*archive_, &job_, false);
    bool imported = table != nullptr ? ImportCsvRows(run, *table, maps_) : ImportXmlRows(run, *document, maps_);
    if (input_.mode != 1) {
      if (!CommitHeld(run, main_scope, archive_scope, imported)) {
        RequestReloads(true);
        return false;
      }
    }
    (void)job_.LogUInt64(kMsgImportFinished, maps_.record_count);
    RequestReloads(maps_.record_count > 0);
    return true;
  }

  // Steps 7 to 12: the matching files of the folder.
  bool RunFiles() {
    const WideText& import_dir = job_.host->Settings().import_dir;
    if (!import_dir || import_dir->empty()) {
      // Without a folder of its own the job would read (and delete) files
      // wherever the process happens to stand.
      (void)job_.LogWide(kMsgImportNoContext, job_.name);
      return false;
    }
    ImportFolder folder;
    // A folder that is missing or leads out holds nothing to import.
    if (ListImportFiles(*import_dir, input_.rel_folder, job_.name, input_.input, folder) != 0 || folder.names.empty()) {
      return true;
    }
    (void)job_.LogWide(kMsgImportStart, job_.name);
    if (!Prepare()) return false;
    ImportRowRun run = RowRun();
    TransactionScope main_scope(*main_, &job_, false);
    TransactionScope archive_scope(*archive_, &job_, false);
    if (input_.mode == 3) (void)job_.LogWide(kMsgImportOneTransaction, job_.name);
    uint64_t total = 0;
    uint64_t files = 0;
    std::vector<const std::u16string*> kept;
    for (const std::u16string& name : folder.names) {
      const std::u16string path = folder.path + u"/" + name;
      ++files;
      (void)job_.LogWide(input_.mode == 2 ? kMsgImportFileTransaction : kMsgImportFile, path);
      maps_.record_count = 0;
      bool done = ReadFile(run, folder, name, path);
      if (input_.mode == 2) done = CommitHeld(run, main_scope, archive_scope, done);
      if (done) {
        total += maps_.record_count;
        if (input_.mode == 3) {
          kept.push_back(&name);
        } else {
          // A file that stays would be imported again by the next run.
          (void)DeleteImportFile(folder.folder.get(), name);
        }
      } else if (input_.mode == 3) {
        Discard(main_scope, archive_scope);
        RequestReloads(true);
        return false;
      }
      (void)job_.LogUInt64(kMsgImportFileDone, maps_.record_count);
    }
    bool result = true;
    if (input_.mode == 3) {
      result = CommitHeld(run, main_scope, archive_scope, true);
      if (result) {
        for (const std::u16string* name : kept) (void)DeleteImportFile(folder.folder.get(), *name);
        (void)job_.LogUInt64(kMsgImportFinished, total);
      }
    }
    RequestReloads(files > 0);
    return result;
  }

  void Deliver(ImportNotifications& notifications, RunActionDocuments& run_actions,
               bool oauth_registrations_changed) override {
    if (oauth_registrations_changed) imports_.OAuthRegistrationsChanged();
    RequestState state(false);
    state.user_messages = std::move(notifications);
    state.run_action_documents = std::move(run_actions);
    notifications.clear();
    run_actions.clear();
    if (state.user_messages.empty() && state.run_action_documents.empty()) return;
    imports_.ApplyImportEffects(state, main_, caller_entry_, job_);
  }

 private:
  // The connections and the column plan; false logged.
  bool Prepare() {
    (void)job_.host->OpenMainDatabase(main_);
    (void)imports_.OpenArchiveDatabase(archive_);
    if (definitions_.FindDocumentType(input_.type_name) == nullptr) {
      (void)job_.LogWide(kMsgImportStructure, job_.name);
      return false;
    }
    if (main_ == nullptr || archive_ == nullptr || !main_->IsConnected() || !archive_->IsConnected()) {
      (void)job_.LogWide(kMsgImportNoConnection, job_.name);
      return false;
    }
    ImportPlanRefusal refusal;
    if (!PrepareImportColumns(definitions_, input_.type_name, input_.columns, role_, job_.name, plan_, refusal)) {
      (void)job_.LogWide(refusal.message, refusal.argument);
      return false;
    }
    cache_ = dynamic_cast<DocumentCache*>(plan_.type->documents.get());
    if (cache_ == nullptr || plan_.type->root_array == nullptr) {
      (void)job_.LogWide(kMsgImportStructure, job_.name);
      return false;
    }
    return true;
  }

  ImportRowRun RowRun() {
    return ImportRowRun{plan_,   *cache_, input_.mode, &main_,  *main_,           *archive_, job_,
                        caller_, role_,   job_.name,   job_.id, job_.host->Now(), this};
  }

  // Reads one file and imports its rows; false, logged, when the file
  // failed.
  bool ReadFile(const ImportRowRun& run, const ImportFolder& folder, const std::u16string& name,
                const std::u16string& path) {
    std::string bytes;
    if (ReadImportFile(folder.folder.get(), name, kImportFileLimit, bytes) != 0) {
      (void)job_.LogWide(kMsgImportUnreadable, path);
      return false;
    }
    if (input_.input == ImportInput::kXml) {
      const QByteArray raw = QByteArray::fromStdString(bytes);
      QDomDocument document;
      // Parsed as plain XML: no document type, no entities.
      if (!NSquemot::IsPlainXml(raw, kImportFileDepthLimit) || !document.setContent(raw)) {
        (void)job_.LogWide(kMsgImportNotParsed, path);
        return false;
      }
      return ImportXmlRows(run, document, maps_);
    }
    std::u16string text;
    if (!ImportBytesToText(job_.host->Settings().codepage, bytes, text)) {
      (void)job_.LogWide(kMsgImportCodePage, path);
      return false;
    }
    std::unique_ptr<NSquemot::WideCsvTable> table;
    switch (MakeImportTable(text, input_.columns.size(), table)) {
      case ImportTableResult::kTable:
        break;
      case ImportTableResult::kNotTable:
        (void)job_.LogWide(kMsgImportNotParsed, job_.name);
        return false;
      case ImportTableResult::kColumnCount:
        (void)job_.LogWide(kMsgImportColumnCount, job_.name);
        return false;
    }
    return ImportCsvRows(run, *table, maps_);
  }

  // Modes 2 and 3: saves the held documents in both transactions and
  // commits main, then the archive; a failure (or `imported` false) rolls
  // both back and drops the held documents, logged. Either way nothing is
  // held afterwards.
  bool CommitHeld(const ImportRowRun& run, TransactionScope& main_scope, TransactionScope& archive_scope,
                  bool imported) {
    const bool saved = imported && main_scope.Begin() && archive_scope.Begin() && SaveHeldImportDocuments(run, maps_) &&
                       main_scope.Commit();
    if (!saved) {
      Discard(main_scope, archive_scope);
      return false;
    }
    // Main holds the documents now: they stay, without their history.
    if (!archive_scope.Commit()) (void)job_.LogWide(kMsgImportTransactionFailed, job_.name);
    ReleaseHeldImportDocuments(maps_, false);
    Deliver(maps_.notifications, maps_.run_actions, std::exchange(maps_.oauth_registrations_changed, false));
    return true;
  }

  // Rolls both transactions back before the held documents leave their
  // caches, so that no reader loads them while the transactions are open.
  void Discard(TransactionScope& main_scope, TransactionScope& archive_scope) {
    if (main_scope.active()) (void)main_scope.Rollback();
    if (archive_scope.active()) (void)archive_scope.Rollback();
    ReleaseHeldImportDocuments(maps_, true);
    maps_.oauth_registrations_changed = false;
    maps_.notifications.clear();
    maps_.run_actions.clear();
    (void)job_.LogWide(kMsgImportTransactionFailed, job_.name);
  }

  // The users' reload when the users register took part and `users_due`;
  // the virtual directories' when a virtual directory was imported.
  void RequestReloads(bool users_due) {
    RequestState state(false);
    if (plan_.users && users_due) state.Set(kStateReloadUsers);
    if (maps_.virtual_directories) state.Set(kStateReloadVirtualDirs);
    if (state.flags != 0) imports_.ApplyImportEffects(state, main_, caller_entry_, job_);
  }

  ImportJob& job_;
  ImportJobHost& imports_;
  DefinitionContext& definitions_;
  uint16_t role_;
  const ImportRunInput& input_;
  SaveCaller caller_;
  UserEntry* caller_entry_;
  std::unique_ptr<ServerDatabase> main_;
  std::unique_ptr<ServerDatabase> archive_;
  ImportColumnPlan plan_;
  DocumentCache* cache_ = nullptr;
  ImportRunMaps maps_;
};

}  // namespace

bool ImportJob::Execute() {
  if (scheduler != nullptr) scheduler->run_counters().imports.fetch_add(1, std::memory_order_relaxed);
  ImportJobHost* imports = host != nullptr ? host->Imports() : nullptr;
  std::shared_mutex* startup = imports != nullptr ? imports->StartupLock() : nullptr;
  if (startup == nullptr) {
    (void)LogWide(kMsgImportNoContext, name);
    return false;
  }
  // Held until the run ends, so that the definitions are not reloaded
  // under it; a reload under way refuses the run.
  const std::shared_lock<std::shared_mutex> hold(*startup, std::try_to_lock);
  DefinitionContext* definitions = hold.owns_lock() ? imports->Definitions() : nullptr;
  if (definitions == nullptr) {
    (void)LogWide(kMsgImportNoContext, name);
    return false;
  }
  NSquemot::RequestContext context(nullptr);
  switch (BindUserContext(kJobTypeImport, context)) {
    case kJobRightsGranted:
      break;
    case kJobRepeatRightMissing:
      (void)LogWide(kMsgImportNoRepeatRight, name);
      return false;
    default:
      (void)LogWide(kMsgImportNoUser, name);
      return false;
  }
  // The job names no roles: the user's own role.
  const uint16_t role = context.SelectRole(QString());
  const ImportRunInput input{type_name_, columns_, transaction_mode_, input_, rel_folder_};
  ImportRunner runner(*this, *imports, *definitions, context, role, input);
  if (attached_table_ != nullptr || attached_document_ != nullptr) {
    return runner.RunAttached(attached_table_.get(), attached_document_.get());
  }
  return runner.RunFiles();
}

}  // namespace vantorel
