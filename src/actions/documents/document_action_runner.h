#pragma once
// The handler behind the seven document actions and what its branches
// share: the attribute readers and the admin filter of a request.
#include <QDomElement>
#include <QString>
#include <cstdint>
#include <optional>

#include "actions/action_registry.h"
#include "actions/documents/document_actions.h"
#include "documents/key_row_filter.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {

class DocumentCache;

// The admin filter of one request: counts on the request's role connection
// for the caller (none: key 0).
class RequestRowFilter final : public KeyRowFilter {
 public:
  RequestRowFilter(DocumentActionContext& context, RoleConnectionSlot& slot, const UserEntry* caller, int64_t user_key)
      : context_(context), slot_(slot), caller_(caller), user_key_(user_key) {}
  RowVisibility CountKeyRows(const NodeDefinition& node, int64_t key, uint16_t role,
                             NSquemot::GeneralLog* sink) override {
    return context_.CountKeyRows(slot_, caller_, node, key, role, sink);
  }
  int64_t UserKey() const override { return user_key_; }

 private:
  DocumentActionContext& context_;
  RoleConnectionSlot& slot_;
  const UserEntry* caller_;
  int64_t user_key_;
};

class DocumentActionRunner final : public ActionHandler {
 public:
  DocumentActionRunner(DocumentActionContext& context, DocumentHandlers& handlers)
      : context_(context), handlers_(handlers) {}

  void Run(ActionCall& call) override;

  // The role of an element: its opt-roles when present and not empty, else
  // `enclosing`.
  static uint16_t RoleOf(const ActionCall& call, const QDomElement& element, uint16_t enclosing);
  // Opens the reply's "<document-set>", echoing the action's type (escaped).
  static void OpenDocumentSet(NSquemot::Buffer& reply, const QDomElement& action);
  // A key attribute: a signed 64-bit decimal over the whole text.
  static std::optional<int64_t> KeyOf(const QDomElement& element, const QString& name);
  // The cache of the type named exactly `name`; null when there is none.
  static DocumentCache* CacheOf(const ActionCall& call, const QString& name);

 private:
  void GetDocument(ActionCall& call);
  void GetHistory(ActionCall& call);
  void SaveDocument(ActionCall& call);
  void EraseDocuments(ActionCall& call);
  void GetPseudoDocument(ActionCall& call);
  void SavePseudoDocument(ActionCall& call);

  DocumentActionContext& context_;
  DocumentHandlers& handlers_;
};

}  // namespace vantorel
