/*
 * Gives the registration code its database, users, sessions and login tokens from the application
 * context; parts that depend on the instance or its web site can be absent, which callers see as
 * null.
 */
#include "server/app_context/app_context_registrations.h"

#include "definitions/definition_references.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "web/instance_web_site.h"

namespace vantorel {

bool AppContextRegistrations::OpenRegistrationDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                       NSquemot::GeneralLog& log) {
  // A connection already in the holder is reused and counts as success, so the context is asked
  // only when the holder is empty.
  return holder != nullptr || context_.OpenMainDatabase(holder, log);
}

UserManager* AppContextRegistrations::RegistrationUsers() { return &context_.user_manager(); }

std::u16string AppContextRegistrations::RegistrationUsersType() const {
  // The type is found through the definitions' reference to the users area, not by a fixed name;
  // without that reference the name is empty.
  const ArrayDefinition* users = context_.references().Array(ReferencedArray::kUsersArea);
  return users != nullptr ? users->document_type().name() : std::u16string();
}

uint8_t AppContextRegistrations::RegistrationMessageLanguage() const { return context_.settings().lang; }

WebSessionTable* AppContextRegistrations::RegistrationSessions() {
  // Either the instance or its web site may be missing, and both cases give a null table.
  InstanceWebSite* web = context_.instance() != nullptr ? context_.instance()->web_server() : nullptr;
  return web != nullptr ? web->SessionTable() : nullptr;
}

LoginTokenSeams* AppContextRegistrations::RegistrationLoginTokens() { return context_.LoginTokens(); }

}  // namespace vantorel
