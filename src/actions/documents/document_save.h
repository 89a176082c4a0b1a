#pragma once
// save-document's work for one transaction: reading the documents of the
// request, locking them in the instance's one lock order without waiting,
// applying their change XML, saving them on the main and the archive
// connection, the trigger procedures, and the commit of files and both
// databases, with one save-result element per document.
//
// What the save needs of the instance (its save transaction's set-up, the
// registration of attached files, the trigger procedures, the users cache)
// comes through DocumentSaveServices, so that the handler runs against
// fakes as well.
#include <cstdint>

#include "actions/documents/document_actions.h"
#include "filestores/save_transaction.h"

namespace NSquemot {
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class AttachedFileRegistrar;
class Database;
class DefinitionContext;
class TriggerList;
class UserManager;

// Logged when main committed and the archive did not: the documents are
// saved, their history is not.
inline constexpr uint32_t kMsgSavedWithoutHistory = 1003000;

// The points of a save at which a test may stop the process.
enum class SaveStep : uint8_t { kTriggers, kMainCommit, kArchiveCommit };

class DocumentSaveServices {
 public:
  DocumentSaveServices() = default;
  DocumentSaveServices(const DocumentSaveServices&) = delete;
  DocumentSaveServices& operator=(const DocumentSaveServices&) = delete;

  virtual DefinitionContext& Definitions() = 0;
  // The set-up of the file side of a save for the request of `caller`.
  virtual SaveTransactionSetup TransactionSetup(NSquemot::RequestContext* caller) = 0;
  virtual AttachedFileRegistrar& AttachedFiles() = 0;
  // Runs the trigger procedures the saves filed, on `main` inside its
  // transaction; false when one refused or failed.
  [[nodiscard]] virtual bool RunTriggerProcedures(Database& main, const TriggerList& triggers,
                                                  NSquemot::GeneralLog* log) = 0;
  // The users cache a saved users document mirrors into; null: saved users
  // are reloaded at the end of the request instead.
  virtual UserManager* Users() = 0;
  virtual NSquemot::GeneralLog& InstanceLog() = 0;
  virtual uint8_t MessageLanguage() const = 0;
  // The setting virtuals_in_db.
  virtual bool VirtualsInDb() const = 0;
  // Told when the save reaches `step`, before it is made.
  virtual void Reached(SaveStep /*step*/) {}
  // Told once the save's transactions have ended when it wrote a row of the
  // OAuth registrations' tables (committed or not: a commit whose answer was
  // lost may still have been made).
  virtual void OAuthRegistrationsChanged() {}

 protected:
  ~DocumentSaveServices() = default;
};

// Saves the documents of `request` (the action element's children, or the
// element itself with `single_document`) in one transaction on each
// connection. True when everything was committed; the replies are in the
// request's reply buffer either way, in request order.
[[nodiscard]] bool SaveDocuments(const SaveDocumentRequest& request, DocumentSaveServices& services);

// The lock passes of the saves that had to start their locking again,
// counted since the process started.
uint64_t SaveLockPassRestarts();

}  // namespace vantorel
