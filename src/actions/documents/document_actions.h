#pragma once
// The document actions: get-document, get-history, save-document,
// erase-document, remove-document, get-pseudo-document and
// save-pseudo-document. They read through the document types' caches and
// leave saving, erasing and the pseudo documents to handlers
// (DocumentHandlers), and the instance's part (the transact_save setting,
// opening the databases, counting a row under a role's login) to
// DocumentActionContext; the composition root supplies both.
#include <QDomElement>
#include <QString>
#include <cstdint>
#include <memory>

#include "actions/action_registry.h"
#include "actions/role_rows/role_connection_slot.h"
#include "documents/key_row_filter.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
class RequestContext;
}  // namespace NSquemot

namespace vantorel {

class LogonDatabase;
class NodeDefinition;
class RequestState;
class ServerDatabase;
class UserEntry;

// One call of the save handler: `element` is the action element (all its
// documents in one transaction) or one child (`single_document` set).
struct SaveDocumentRequest {
  const QDomElement& element;
  NSquemot::Buffer& reply;
  NSquemot::RequestContext& caller;
  uint16_t role;
  ServerDatabase& main_database;
  // The holder of `main_database`: what loads the documents.
  std::unique_ptr<ServerDatabase>* main_holder;
  RoleConnectionSlot* query_connection;
  ServerDatabase& archive_database;
  NSquemot::GeneralLog& log;
  RequestState& state;
  bool single_document;
};

// The work the actions hand over. Each answers false when it failed; what
// it writes into the reply (or the work buffer) is its own.
class DocumentHandlers {
 public:
  DocumentHandlers() = default;
  DocumentHandlers(const DocumentHandlers&) = delete;
  DocumentHandlers& operator=(const DocumentHandlers&) = delete;

  // Writes one save-result element per document.
  [[nodiscard]] virtual bool SaveDocument(const SaveDocumentRequest& request) = 0;
  // Answers the whole erase-document or remove-document element.
  [[nodiscard]] virtual bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply,
                                            NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>* main_database,
                                            std::unique_ptr<ServerDatabase>* archive_database, int64_t user_key) = 0;
  // Appends the pseudo document `type` that `node` describes, transformed
  // for `role`.
  [[nodiscard]] virtual bool GetPseudoDocument(NSquemot::GeneralLog& log, RoleConnectionSlot* query_connection,
                                               NSquemot::Buffer& reply, NSquemot::RequestContext& caller, uint16_t role,
                                               const QString& type, const QDomElement& node) = 0;
  // Appends the save-document XML that the pseudo document `node` named
  // `name` converts to, or its failure text, to `work`.
  [[nodiscard]] virtual bool SavePseudoDocument(NSquemot::GeneralLog& log, NSquemot::Buffer& work, UserEntry* caller,
                                                uint16_t role, const QString& name, const QDomElement& node) = 0;

 protected:
  ~DocumentHandlers() = default;
};

// What the actions ask of the instance.
class DocumentActionContext {
 public:
  DocumentActionContext() = default;
  DocumentActionContext(const DocumentActionContext&) = delete;
  DocumentActionContext& operator=(const DocumentActionContext&) = delete;

  // The setting transact_save: the default of save-document's transactional.
  virtual bool TransactSave() const = 0;
  // Open the instance's main or archive database into `holder` unless it
  // holds one; false (reported into `log`) when that failed.
  [[nodiscard]] virtual bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) = 0;
  [[nodiscard]] virtual bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                 NSquemot::GeneralLog& log) = 0;
  // Whether role `role` sees the row of `key` in `node`'s table (the admin
  // filter), counted on the request's role connection `slot`, which it
  // opens for the role and `caller` when needed.
  virtual RowVisibility CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller, const NodeDefinition& node,
                                     int64_t key, uint16_t role, NSquemot::GeneralLog* sink) = 0;

 protected:
  ~DocumentActionContext() = default;
};

// Registers the seven actions; false when a name had a handler already.
// Both objects outlive the registry.
[[nodiscard]] bool RegisterDocumentActions(ActionRegistry& registry, DocumentActionContext& context,
                                           DocumentHandlers& handlers);

}  // namespace vantorel
