/*
 * Passes the set-metadata action's questions on to the application context, which does the work;
 * this object holds only a reference to it and must not outlive it.
 */
#include "server/app_context/app_context_metadata.h"

#include "database/server_database.h"
#include "server/app_context/app_context.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

const DocumentType* AppContextMetadata::FindDocumentType(std::u16string_view name) {
  return context_.FindDocumentType(name);
}

uint16_t AppContextMetadata::RoleCount() const { return context_.role_count(); }

Database* AppContextMetadata::MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& log) {
  // The holder owns the connection and the caller gets a borrowed pointer, valid only while the
  // holder keeps it. A null holder is refused before it is dereferenced, and a failed open also
  // gives null.
  if (holder == nullptr || !context_.OpenMainDatabase(*holder, log)) return nullptr;
  return holder->get();
}

RowVisibility AppContextMetadata::CountKeyRows(RoleConnectionSlot& slot, const UserEntry* caller,
                                               const NodeDefinition& node, int64_t key, uint16_t role,
                                               NSquemot::GeneralLog* log) {
  return context_.CountKeyRows(slot, caller, node, key, role, log);
}

// The result of Clear is dropped on purpose, since this call has no way to report it.
void AppContextMetadata::ClearQueryResults() { (void)context_.query_result_cache().Clear(); }

void AppContextMetadata::OAuthRegistrationsChanged() { context_.OAuthRegistrationsChanged(); }

NSquemot::GeneralLog& AppContextMetadata::InstanceLog() { return context_.log(); }

uint8_t AppContextMetadata::MessageLanguage() const { return context_.settings().lang; }

}  // namespace vantorel
