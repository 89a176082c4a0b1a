// get-document and get-history, the registration of the seven document
// actions and the attribute readers they share.
#include <QDomNode>
#include <optional>
#include <string_view>

#include "actions/action_frame.h"
#include "actions/action_host.h"
#include "actions/attribute_values.h"
#include "actions/documents/document_action_runner.h"
#include "actions/documents/document_actions.h"
#include "actions/reply_text.h"
#include "database/logon/logon_database.h"
#include "definitions/definition_context.h"
#include "definitions/nodes/document_type.h"
#include "documents/document_cache.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The admin filter of the request, when it has a role connection slot: the
// count opens the slot's connection when a role's filter needs it.
class DocumentReadFilter {
 public:
  // The filter keeps references to the context and the slot, so it must not outlive the call.
  // Without a slot it stays unset, and the caches are passed a null filter.
  DocumentReadFilter(DocumentActionContext& context, const ActionCall& call) {
    RoleConnectionSlot* slot = call.frame.query_connection;
    if (slot != nullptr) {
      const UserEntry* caller = CallerEntry(call.frame);
      filter_.emplace(context, *slot, caller, caller != nullptr ? caller->key() : 0);
    }
  }
  KeyRowFilter* get() { return filter_.has_value() ? &*filter_ : nullptr; }

 private:
  // Optional because RequestRowFilter holds references and cannot be built before there is a slot
  // to bind.
  std::optional<RequestRowFilter> filter_;
};

}  // namespace

bool RegisterDocumentActions(ActionRegistry& registry, DocumentActionContext& context, DocumentHandlers& handlers) {
  // One runner is shared by all seven names; it only refers to the context and the handlers and
  // does not own them.
  const auto runner = std::make_shared<DocumentActionRunner>(context, handlers);
  bool all = true;
  for (const std::u16string_view name : {u"get-document", u"get-history", u"save-document", u"erase-document",
                                         u"remove-document", u"get-pseudo-document", u"save-pseudo-document"}) {
    // Register() stands before the "and", so a name that is already taken does not stop the later
    // ones from being registered; the result only remembers the failure.
    all = registry.Register(name, runner) && all;
  }
  return all;
}

void DocumentActionRunner::Run(ActionCall& call) {
  switch (call.id) {
    case ActionId::kGetDocument:
      GetDocument(call);
      break;
    case ActionId::kGetHistory:
      GetHistory(call);
      break;
    case ActionId::kSaveDocument:
      SaveDocument(call);
      break;
    case ActionId::kEraseDocument:
    case ActionId::kRemoveDocument:
      EraseDocuments(call);
      break;
    case ActionId::kGetPseudoDocument:
      GetPseudoDocument(call);
      break;
    case ActionId::kSavePseudoDocument:
      SavePseudoDocument(call);
      break;
    // An id outside this group writes nothing and does not fail the call.
    default:
      break;
  }
}

uint16_t DocumentActionRunner::RoleOf(const ActionCall& call, const QDomElement& element, uint16_t enclosing) {
  const QString roles = element.attribute(QStringLiteral("opt-roles"));
  // The read actions ask first for the action and then for each child with the action's role as
  // enclosing, so a child without opt-roles inherits from its action, and the action from the
  // call.
  return roles.isEmpty() ? enclosing : call.frame.caller.SelectRole(roles);
}

std::optional<int64_t> DocumentActionRunner::KeyOf(const QDomElement& element, const QString& name) {
  return ReadNumberAttribute<int64_t>(element, name);
}

DocumentCache* DocumentActionRunner::CacheOf(const ActionCall& call, const QString& name) {
  if (name.isEmpty()) return nullptr;
  // The view borrows the characters of the name, which must stay unchanged until the lookup is
  // done.
  const std::u16string_view exact(reinterpret_cast<const char16_t*>(name.utf16()),
                                  static_cast<std::size_t>(name.size()));
  DocumentType* type = call.frame.host.ActionDefinitions().FindDocumentType(exact);
  // A type without documents, or with documents of another class, gives null just like an unknown
  // name, so callers need only one test.
  return type != nullptr ? dynamic_cast<DocumentCache*>(type->documents.get()) : nullptr;
}

void DocumentActionRunner::OpenDocumentSet(NSquemot::Buffer& reply, const QDomElement& action) {
  (void)reply.AppendText("<document-set");
  // An attribute that is present but empty is echoed as empty; only a missing one is left out.
  if (action.hasAttribute(QStringLiteral("type"))) {
    (void)reply.AppendText(" type=\"");
    AppendEscaped(reply, action.attribute(QStringLiteral("type")));
    (void)reply.AppendText("\"");
  }
  (void)reply.AppendText(">");
}

void DocumentActionRunner::GetDocument(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const uint16_t action_role = RoleOf(call, call.element, call.role);
  OpenDocumentSet(reply, call.element);
  // Made once ahead of the loop, so the documents of one action are all counted on the same slot.
  DocumentReadFilter filter(context_, call);
  for (QDomElement child = call.element.firstChildElement(QStringLiteral("document")); !child.isNull();
       child = child.nextSiblingElement(QStringLiteral("document"))) {
    const uint16_t role = RoleOf(call, child, action_role);
    const std::optional<int64_t> dkey = KeyOf(child, QStringLiteral("dkey"));
    DocumentCache* cache = CacheOf(call, child.attribute(QStringLiteral("type")));
    if (!dkey.has_value() || cache == nullptr) continue;  // skipped without output
    // A failure marks the call but does not leave the loop: the remaining documents are still
    // tried, and the closing tag still follows.
    if (!cache->AppendDocumentXml(&frame.log, reply, frame.main_database, *dkey, filter.get(), role)) {
      (void)frame.log.Flush();
      call.Fail();
    }
  }
  (void)reply.AppendText("</document-set>");
}

void DocumentActionRunner::GetHistory(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const uint16_t action_role = RoleOf(call, call.element, call.role);
  DocumentReadFilter filter(context_, call);
  // Lists and documents are walked together, so the answers follow the order of the request; other
  // elements are passed over.
  for (QDomElement child = call.element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    const bool list = child.tagName() == QStringLiteral("list");
    if (!list && child.tagName() != QStringLiteral("document")) continue;
    const uint16_t role = RoleOf(call, child, action_role);
    const std::optional<int64_t> dkey = KeyOf(child, QStringLiteral("dkey"));
    DocumentCache* cache = CacheOf(call, child.attribute(QStringLiteral("type")));
    if (list) {
      // Unlike in get-document, a bad type or key is reported and fails the call. A list needs no
      // id, which is read only for documents below.
      if (!dkey.has_value() || cache == nullptr) {
        (void)reply.AppendText("<history-list type=\"error\" detail=\"Neplatny typ dokumentu nebo dkey\"/>");
        call.Fail();
        continue;
      }
      // History is read from the archive database, where get-document uses the main one.
      if (!cache->AppendHistoryList(&frame.log, reply, frame.archive_database, *dkey, filter.get(), role)) {
        (void)reply.AppendText("<history-list type=\"error\" detail=\"Pri provadeni doslo k chybe\">");
        (void)frame.log.Flush();
        (void)reply.AppendText("</history-list>");
        call.Fail();
      }
      continue;
    }
    (void)reply.AppendText("<history-doc>");
    const std::optional<int64_t> id = KeyOf(child, QStringLiteral("id"));
    // The history-doc element is already open here, so a child with a bad type, key or id leaves
    // an empty one behind and fails the call.
    if (!dkey.has_value() || !id.has_value() || cache == nullptr) {
      call.Fail();
    } else if (!cache->AppendDocumentXml(&frame.log, reply, frame.archive_database, *dkey, filter.get(), role, *id)) {
      (void)frame.log.Flush();
      call.Fail();
    }
    (void)reply.AppendText("</history-doc>");
  }
}

}  // namespace vantorel
