// The instance's side of save-document: the save runs against the
// instance's file stores, its attached-file registration, the trigger
// procedures of its web server's host and the context's users cache.
#include "actions/documents/document_save.h"
#include "documents/save/save_outputs.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgDatabaseCooperation = 1000083;

class ContextSaveServices final : public DocumentSaveServices {
 public:
  ContextSaveServices(AppContext& context, ServerInstance& instance) : context_(context), instance_(instance) {}

  DefinitionContext& Definitions() override { return context_; }
  SaveTransactionSetup TransactionSetup(NSquemot::RequestContext* caller) override {
    return instance_.attached_files().SetupFor(caller);
  }
  AttachedFileRegistrar& AttachedFiles() override { return instance_; }
  bool RunTriggerProcedures(Database& main, const TriggerList& triggers, NSquemot::GeneralLog* log) override {
    if (triggers.empty()) return true;
    if (auto* web = dynamic_cast<WebServer*>(instance_.web_server())) {
      return web->host().RunTriggerProcedures(main, triggers, log);
    }
    // Nothing can run them: the save must not go through unchecked.
    if (log != nullptr) {
      (void)log->LogText(kMsgDatabaseCooperation, NSquemot::ToUtf8(triggers.procedures().front().name).c_str());
    }
    return false;
  }
  UserManager* Users() override { return &context_.user_manager(); }
  NSquemot::GeneralLog& InstanceLog() override { return instance_.log(); }
  uint8_t MessageLanguage() const override { return instance_.MessageLanguage(); }
  bool VirtualsInDb() const override { return context_.settings().Flag(flag::virtuals_in_db); }

 private:
  AppContext& context_;
  ServerInstance& instance_;
};

}  // namespace

bool AppContext::SaveDocument(const SaveDocumentRequest& request) {
  ServerInstance* instance = this->instance();
  if (instance == nullptr) return false;
  ContextSaveServices services(*this, *instance);
  return SaveDocuments(request, services);
}

}  // namespace vantorel
