/*
 * Declares one object that serves the document actions in two roles: as the context they ask for
 * settings, databases and row visibility, and as the handlers they call to save, erase or read.
 * Both roles draw on the same AppContext, so a check and the save after it work on the same
 * instance.
 */
#pragma once
// The instance's side of the document actions: the transact_save setting and
// the databases, and the handlers over the application context.
#include <memory>

#include "actions/documents/document_actions.h"

namespace vantorel {

class AppContext;

// The overrides come from two separate base classes, so a changed signature has to be matched in
// the right one.
class InstanceDocumentActions final : public DocumentActionContext, public DocumentHandlers {
 public:
  explicit InstanceDocumentActions(AppContext& context) : context_(context) {}

  bool TransactSave() const override;
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;
  RowVisibility CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller, const NodeDefinition& node, int64_t key,
                             uint16_t role, NSquemot::GeneralLog* sink) override;

  bool SaveDocument(const SaveDocumentRequest& request) override;
  bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& log,
                      std::unique_ptr<ServerDatabase>* main_database, std::unique_ptr<ServerDatabase>* archive_database,
                      int64_t user_key) override;
  // The pseudo documents with the context's stylesheets and query builder.
  bool GetPseudoDocument(NSquemot::GeneralLog& log, RoleConnectionSlot* query_connection, NSquemot::Buffer& reply,
                         NSquemot::RequestContext& caller, uint16_t role, const QString& type,
                         const QDomElement& node) override;
  bool SavePseudoDocument(NSquemot::GeneralLog& log, NSquemot::Buffer& work, UserEntry* caller, uint16_t role,
                          const QString& name, const QDomElement& node) override;

 private:
  // Not owned: the context must outlive this object, as the reference cannot be set anew.
  AppContext& context_;
};

}  // namespace vantorel
