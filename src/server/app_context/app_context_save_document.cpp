// The instance's side of save-document: the save runs against the
// instance's file stores, its attached-file registration, the trigger
// procedures on the save's main connection and the context's users cache. A
// context without an instance (tests) has no stores and registers no file.
#include "actions/documents/document_save.h"
#include "documents/save/save_outputs.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// Accepts a registration and drops it, so that AttachedFiles() can return a reference even when
// there is no instance.
class NoAttachedFiles final : public AttachedFileRegistrar {
 public:
  void RegisterAttachedFile(const QString& /*source*/, const QString& /*link*/,
                            const AttachedFileRequest& /*request*/) override {}
};

class ContextSaveServices final : public DocumentSaveServices {
 public:
  ContextSaveServices(AppContext& context, ServerInstance* instance, const AppContextSeams& seams)
      : context_(context), instance_(instance), seams_(seams) {}

  DefinitionContext& Definitions() override { return context_; }
  // Without an instance the setup is the default one and the save_file_calls seam is not asked.
  // With one, the instance's setup for the caller is kept, and its calls are replaced only when
  // the seam is filled and returns a non-null pointer.
  SaveTransactionSetup TransactionSetup(NSquemot::RequestContext* caller) override {
    if (instance_ == nullptr) return SaveTransactionSetup{};
    SaveTransactionSetup setup = instance_->attached_files().SetupFor(caller);
    if (const NSquemot::FileMoveCalls* calls = seams_.save_file_calls ? seams_.save_file_calls() : nullptr) {
      setup.calls = calls;
    }
    return setup;
  }
  AttachedFileRegistrar& AttachedFiles() override {
    if (instance_ == nullptr) return no_files_;
    return *instance_;
  }
  bool RunTriggerProcedures(Database& main, const TriggerList& triggers, NSquemot::GeneralLog* log) override {
    return main.RunTriggerProcedures(triggers, log);
  }
  UserManager* Users() override { return &context_.user_manager(); }
  // Without an instance the context's own log takes the entries, and the message language below
  // falls back to 0.
  NSquemot::GeneralLog& InstanceLog() override { return instance_ != nullptr ? instance_->log() : context_.log(); }
  uint8_t MessageLanguage() const override { return instance_ != nullptr ? instance_->MessageLanguage() : 0; }
  bool VirtualsInDb() const override { return context_.settings().Flag(flag::virtuals_in_db); }
  void Reached(SaveStep step) override {
    // Calling an empty std::function throws, so the hook is tested first.
    if (seams_.save_step) seams_.save_step(step);
  }
  void OAuthRegistrationsChanged() override { context_.OAuthRegistrationsChanged(); }

 private:
  AppContext& context_;
  ServerInstance* instance_;
  // A reference to the context's seams, not a copy; it is valid because SaveDocument builds this
  // object for one call on the context that owns them.
  const AppContextSeams& seams_;
  NoAttachedFiles no_files_;
};

}  // namespace

// The instance is looked up once here, so the whole save works with the same one.
bool AppContext::SaveDocument(const SaveDocumentRequest& request) {
  ContextSaveServices services(*this, instance(), seams_);
  return SaveDocuments(request, services);
}

}  // namespace vantorel
