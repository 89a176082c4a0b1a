/*
 * Answers the document actions by passing each request on to the application context, the instance
 * or the pseudo-document functions. The class keeps no state between calls: connections, reply
 * buffers and role slots belong to the caller and go through by reference or pointer. Failures
 * come back as the result of the call made, with nothing retried or undone here.
 */
#include "server/app_context/instance_document_actions.h"

#include <QDomElement>

#include "actions/pseudo/pseudo_documents.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {

// Asks the settings at each call and keeps no copy.
bool InstanceDocumentActions::TransactSave() const { return context_.settings().Flag(flag::transact_save); }

bool InstanceDocumentActions::OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  return context_.OpenMainDatabase(holder, log);
}

bool InstanceDocumentActions::OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  ServerInstance* instance = context_.instance();
  // Without an instance the answer is false and the holder stays as it was; the test must come
  // first because the archive database is reached through the instance.
  return instance != nullptr && instance->OpenArchiveDatabase(holder, &log, true);
}

RowVisibility InstanceDocumentActions::CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller,
                                                    const NodeDefinition& node, int64_t key, uint16_t role,
                                                    NSquemot::GeneralLog* sink) {
  return context_.CountKeyRows(slot, caller, node, key, role, sink);
}

bool InstanceDocumentActions::SaveDocument(const SaveDocumentRequest& request) {
  return context_.SaveDocument(request);
}

bool InstanceDocumentActions::EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply,
                                             NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>* main_database,
                                             std::unique_ptr<ServerDatabase>* archive_database, int64_t user_key) {
  return context_.EraseDocuments(element, reply, log, main_database, archive_database, user_key);
}

bool InstanceDocumentActions::GetPseudoDocument(NSquemot::GeneralLog& log, RoleConnectionSlot* query_connection,
                                                NSquemot::Buffer& reply, NSquemot::RequestContext& caller,
                                                uint16_t role, const QString& type, const QDomElement& node) {
  // Qualified so that the free function is called and not this method. The query builder is taken
  // from the context here, since the handler interface has no parameter for it.
  return vantorel::GetPseudoDocument(context_, context_.sql_query_builder(), log, query_connection, reply, caller, role,
                                     type, node);
}

// The log and the user entry are part of the interface, but the free function takes neither; the
// role is what it gets of the caller.
bool InstanceDocumentActions::SavePseudoDocument(NSquemot::GeneralLog& /*log*/, NSquemot::Buffer& work,
                                                 UserEntry* /*caller*/, uint16_t role, const QString& name,
                                                 const QDomElement& node) {
  return vantorel::SavePseudoDocument(context_, work, role, name, node);
}

}  // namespace vantorel
