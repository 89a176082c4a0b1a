#pragma once
// The records of an import turned into new documents: one new document per
// CSV row or XML "row" element, its records made along the column plan's
// paths, the cells set into the column fields, then the row rules
// (conditional numbering, deletion and archive stamps, notices for the
// users messenger fields name, the virtual-directory marker of the users
// register, run-action entries of new attached documents).
//
// A row's document stays write-held by the importing thread from its
// creation. In mode 1 it is saved with its own transactions at once; in
// modes 2 and 3 it joins the held documents, which the run saves (or
// drops) together when the file's or the run's transaction ends.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "actions/request_state.h"
#include "documents/save/change_notification.h"

class QDomDocument;

namespace NSquemot {
class GeneralLog;
class WideCsvTable;
}  // namespace NSquemot

namespace vantorel {

class Database;
class DocumentCache;
class DocumentItem;
class FieldValue;
class NodeRecord;
class ServerDatabase;
struct ImportColumnPlan;
struct SaveCaller;

using ImportNotifications = std::unordered_map<int64_t, std::vector<ChangeNotification>>;

// A new document of a row, write-held by its creator, with the attached
// documents its records acquired (one write level each) and the records
// of its attached-document nodes.
struct ImportRowDocument {
  DocumentItem* item = nullptr;
  std::vector<DocumentItem*> acquired;
  std::vector<NodeRecord*> attached;
};

// What a run keeps across its rows.
struct ImportRunMaps {
  // Modes 2 and 3: the documents awaiting their transaction, in save order.
  std::vector<ImportRowDocument> held;
  ImportNotifications notifications;
  RunActionDocuments run_actions;
  // A users item of kind "v" was imported.
  bool virtual_directories = false;
  // Modes 2 and 3: a held document saved a row of a service client's
  // registration, which the token endpoint may hold from before.
  bool oauth_registrations_changed = false;
  // The rows read so far in the current file or attached data.
  uint64_t record_count = 0;
};

// What follows a commit: the notices reach their users and the run-action
// entries their hook, and the kept client registrations go when the commit
// changed one. Both maps end empty.
class ImportDelivery {
 public:
  virtual void Deliver(ImportNotifications& notifications, RunActionDocuments& run_actions,
                       bool oauth_registrations_changed) = 0;

 protected:
  ~ImportDelivery() = default;
};

// The rows' setting for one run.
struct ImportRowRun {
  const ImportColumnPlan& plan;
  DocumentCache& cache;
  uint8_t mode = 2;
  // The run's own connections; `holder` holds `main` and reads the
  // attached documents a link names.
  std::unique_ptr<ServerDatabase>* holder = nullptr;
  Database& main;
  Database& archive;
  NSquemot::GeneralLog& log;
  const SaveCaller& caller;
  uint16_t role = 0;
  // Saves write the job's name as the history label and its id as the
  // history key.
  std::u16string_view job_name;
  int64_t job_id = 0;
  // The clock of the deletion and archive stamps (seconds).
  int64_t now = 0;
  // Mode 1 hands each committed row's maps here.
  ImportDelivery* delivery = nullptr;
};

// A new document in the run's cache with the records of every path of the
// plan, and `values` (one per column) bound to the new records' values; a
// slot stays null when its record keeps no value of the field. False, with
// the document released and dropped, when an attached document could be
// neither acquired nor made.
[[nodiscard]] bool NewRowDocument(const ImportRowRun& run, ImportRowDocument& row, std::vector<FieldValue*>& values);

// Numbers the plan's conditional identities of the root record and of the
// root's direct child records.
void NumberConditionalFields(const ImportColumnPlan& plan, NodeRecord& root);

// Imports every data row of `table` (rows counted from 0) or every "row"
// element of the document's first child (rows counted from 1). False only
// when a row failed in mode 2 or 3; mode 1 logs a bad row and goes on.
[[nodiscard]] bool ImportCsvRows(const ImportRowRun& run, const NSquemot::WideCsvTable& table, ImportRunMaps& maps);
[[nodiscard]] bool ImportXmlRows(const ImportRowRun& run, const QDomDocument& document, ImportRunMaps& maps);

// Modes 2 and 3, inside the transactions the caller began on both
// connections: saves every held document, then runs the trigger
// procedures on the main connection. False at the first failure.
[[nodiscard]] bool SaveHeldImportDocuments(const ImportRowRun& run, ImportRunMaps& maps);
// Lets go of every held document; with `drop` they first leave their
// caches, with the attached documents they acquired.
void ReleaseHeldImportDocuments(ImportRunMaps& maps, bool drop);

}  // namespace vantorel
