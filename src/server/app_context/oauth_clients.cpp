// What the load of an OAuth client registration asks of the application
// context.
#include "definitions/fields/field_definition.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"

namespace vantorel {

// Without an instance this is false and the holder is untouched.
bool AppContext::OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  return instance_ != nullptr && instance_->OpenMainDatabase(holder, &log, true);
}

// Null when the context has no instance, so callers must test the pointer before use.
ServerDatabasePool* AppContext::MainDatabasePool() {
  return instance_ != nullptr ? &instance_->main_database_pool() : nullptr;
}

// Starts from the defaults of OAuthRegistrationSizes and replaces a size only when the definitions
// have a field in that slot; a missing field therefore keeps its default and is no error.
OAuthRegistrationSizes AppContext::RegistrationSizes() const {
  OAuthRegistrationSizes sizes;
  const auto declared = [this](ReferencedField slot, uint32_t& size) {
    if (const FieldDefinition* field = references().Field(slot)) size = field->Length();
  };
  declared(ReferencedField::kOAuthClientSecret, sizes.client_secret);
  declared(ReferencedField::kOAuthRedirectUri, sizes.redirect_uri);
  declared(ReferencedField::kOAuthAdditional, sizes.additional_data);
  declared(ReferencedField::kOAuthValue, sizes.scope);
  return sizes;
}

}  // namespace vantorel
