#include "server/app_context/app_context.h"

#include <chrono>
#include <thread>

#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/system_procedures/oauth_client_procedures.h"
#include "definitions/system_procedures/user_procedures.h"
#include "documents/document_cache.h"
#include "server/instance/main_instance_service.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/settings_flags.h"
#include "users/user_definitions.h"
#include "users/user_seams.h"
#include "web/instance_web_site.h"

namespace vantorel {
namespace {

// The instance of a context built without one: no web root and no shared
// stylesheets.
class NoInstance final : public AppContextHost {
 public:
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  std::u16string_view WebRoot() const override { return {}; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
};

ServiceInstance& InstanceOf(AppContextHost* host) {
  static NoInstance none;
  return host != nullptr ? *host : none;
}

// How long the destruction sleeps between two asks whether run-action
// threads are left.
constexpr auto kReapWait = std::chrono::milliseconds(1000);

}  // namespace

AppContext::AppContext(ServerInstance* instance, ServerSettings& settings, NSquemot::GeneralLog& log,
                       std::u16string_view definition_directory, NSquemot::GeneralLog& load_log, AppContextSeams seams)
    : AppContext(static_cast<AppContextHost*>(instance), settings, log, definition_directory, load_log,
                 std::move(seams)) {
  instance_ = instance;
  RegisterInstanceActionHandlers();
}

AppContext::AppContext(AppContextHost* host, ServerSettings& settings, NSquemot::GeneralLog& log,
                       std::u16string_view definition_directory, NSquemot::GeneralLog& load_log, AppContextSeams seams)
    : DefinitionContext(settings, log), host_(host), seams_(std::move(seams)) {
  BuildParts();
  // The answer is the definition-error bit, which the caller tests.
  (void)LoadDefinitions(load_log, definition_directory, settings);
}

AppContext::AppContext(ServerSettings& settings, NSquemot::GeneralLog& log, AppContextHost* host, AppContextSeams seams)
    : DefinitionContext(settings, log), host_(host), seams_(std::move(seams)) {
  BuildParts();
}

void AppContext::BuildParts() {
  // Step 1, the empty maps, slots and locks, is the members' own
  // construction. Step 2: the sub-objects in their order.
  ServiceInstance& instance = InstanceOf(host_);
  // Every type loaded from now on gets its document cache, reading through
  // the instance; the trim pass and ClearCaches reach it through the type.
  document_loader_ = std::make_unique<InstanceDocumentLoader>(*this);
  set_document_cache_factory([this](DocumentType& type) -> std::unique_ptr<TypeDocumentCache> {
    auto cache = std::make_unique<DocumentCache>(type, this);
    cache->set_loader(document_loader_.get());
    return cache;
  });
  RegisterActionHandlers();
  stylesheet_cache_ = std::make_unique<XsltTemplateCache>(instance, settings().xslt_threshold);
  Step("stylesheet cache");
  user_manager_ = std::make_unique<UserManager>(*this);
  Step("user manager");
  draft_cache_ = std::make_unique<DraftCache>(*this);
  Step("draft cache");
  query_result_cache_ = std::make_unique<QueryResultCache>(*this);
  Step("query-result cache");
  query_statistics_.clear();
  index_uses_.clear();
  Step("query statistics");
  service_registry_ = std::make_unique<ServiceRegistry>(instance, *this, settings().soap_threshold, log());
  Step("service registry");
  oauth_token_cache_ = std::make_unique<OAuthTokenCache>(*this, &oauth_client_);
  Step("OAuth token cache");
  // Step 3: every other bit of the state byte is clear before the load.
  ClearStateBits(static_cast<uint8_t>(~kAppContextPurgeRegistrations));
  SetStateBits(kAppContextPurgeRegistrations);
  Step("state");
}

AppContext::~AppContext() {
  // 1. Run-action threads still use the context.
  while (!ReapActionThreads()) std::this_thread::sleep_for(kReapWait);
  Step("run-action threads");
  // 2. A running trim pass purges the caches below: it is asked to stop
  // after the purge under way and joined, however long that takes.
  if (trim_thread_) {
    trim_stop_.store(true, std::memory_order_release);
    trim_thread_.Join();
    trim_thread_ = NSquemot::ThreadHandle();
  }
  Step("trim thread");
  // 3. The report names fields by their nodes; the base destructor's own
  // call then finds the usage empty.
  ReportQueryFieldUsage();
  Step("query-field usage");
  // 4.
  ClearArrayRegistry();
  Step("array map");
  ClearRoleTemplates();
  Step("role templates");
  // Documents link the documents of other types, and a linked item is freed
  // only once everything it links is retired too: every type's documents
  // are retired before any type goes, and a second pass frees what waited
  // for another type's.
  for (int pass = 0; pass < 2; ++pass) {
    for (DocumentType* type : document_types()) {
      if (type->documents) (void)type->documents->Clear();
    }
  }
  // 5 to 7.
  ReleaseDefinitionsAndVersions();
  // 8. The sub-objects in reverse order of construction.
  oauth_token_cache_.reset();
  Step("OAuth token cache");
  service_registry_.reset();
  Step("service registry");
  query_statistics_.clear();
  index_uses_.clear();
  Step("query statistics");
  query_result_cache_.reset();
  Step("query-result cache");
  draft_cache_.reset();
  Step("draft cache");
  user_manager_.reset();
  Step("user manager");
  stylesheet_cache_.reset();
  Step("stylesheet cache");
}

void AppContext::ReleaseDefinitionsAndVersions() {
  ReleaseDefinitions([this](std::string_view step) {
    if (step == "catalogue") component_versions_.Clear();
    Step(step);
  });
}

void AppContext::FreeParseTimeData() {
  for (DocumentType* type : document_types()) {
    type->settings.reset();
    if (type->root_array) type->root_array->FreeRoleSettingsTree();
  }
  role_catalog().Clear();
}

void AppContext::FreeSchemaBuffers() { FreeSchemaLists(); }

// The same bindings decide whether prgetoausr is written.
bool AppContext::HasOAuthUserTable() const { return HasOAuthUserBindings(*this); }

void AppContext::ClearRoleTemplates() {
  lock_words_.LockWrite();
  role_templates_.clear();
  lock_words_.UnlockWrite();
}

bool AppContext::UsersAsArrayRows() const { return UsersAsArrayRowsOf(*this); }

UserTextLengths AppContext::UsersTextLengths() const { return UserTextLengthsOf(*this); }

bool AppContext::UsersAdditionalRolesMapped() const { return HasAddRoleMapping(*this); }

bool AppContext::MessagesForEveryone() const { return settings().Flag(flag::msg_all); }

bool AppContext::MessagesAvoidUserZero() const { return settings().Flag(flag::msg_avoid_zero); }

bool AppContext::InstanceStopping() const { return instance_ != nullptr && instance_->IsStopping(); }

void AppContext::WakeServiceLoop() {
  if (instance_ == nullptr) return;
  if (const std::shared_ptr<MainInstanceService> service = instance_->main_service()) service->Wake();
}

UserWebServer* AppContext::UsersWebServer() const {
  InstanceWebSite* web = instance_ != nullptr ? instance_->web_server() : nullptr;
  return web != nullptr ? web->UsersSeam() : nullptr;
}

bool AppContext::NotifyingUserSessions() const {
  const UserWebServer* web = UsersWebServer();
  return web != nullptr && (web->NotificationFlags() & kWebNotifyingUserSessions) != 0;
}

LoginTokenSeams* AppContext::LoginTokens() const {
  if (seams_.login_tokens) return seams_.login_tokens();
  InstanceWebSite* web = instance_ != nullptr ? instance_->web_server() : nullptr;
  return web != nullptr ? web->LoginTokensSeam() : nullptr;
}

bool AppContext::UnicodeTexts() const { return settings().Flag(flag::unicodedb); }

MainDatabaseHold AppContext::HoldMainDatabase() {
  MainDatabaseHold hold;
  if (instance_ == nullptr) return hold;
  hold.lock = instance_->LockMainDatabase();
  if (hold.lock.owns_lock()) hold.database = instance_->main_database().get();
  return hold;
}

LockWaitRegistry* AppContext::DocumentLockWaits() const {
  return instance_ != nullptr ? &instance_->lock_waits() : nullptr;
}

}  // namespace vantorel
