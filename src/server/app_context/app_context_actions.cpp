// The application context as the host of the actions requests.
#include <memory>

#include "actions/action_dispatcher.h"
#include "actions/crypto/crypto_actions.h"
#include "actions/documents/document_actions.h"
#include "actions/drafts/draft_actions.h"
#include "actions/drafts/sql_query_action.h"
#include "actions/files/file_output_actions.h"
#include "actions/files/load_files_action.h"
#include "actions/locks/general_lock.h"
#include "actions/messages/message_actions.h"
#include "actions/metadata/set_metadata.h"
#include "actions/oauth/oauth_actions.h"
#include "actions/outbound/send_request_action.h"
#include "actions/registrations/registration_actions.h"
#include "actions/scan_files/scan_files_report.h"
#include "actions/server_info/server_info_actions.h"
#include "actions/settings/settings_actions.h"
#include "actions/utility/utility_actions.h"
#include "scheduler/actions/job_actions.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server/instance/sub_services.h"
#include "services/actions/transform_action.h"
#include "statistics/actions/statistics_actions.h"
#include "web/actions/web_actions.h"
#include "web/instance_web_site.h"

namespace vantorel {

namespace {

// One null result covers three cases: no instance, an instance without a mail service, and a
// service that is not a MailSyncService. Callers therefore need a single test. The returned
// pointer shares ownership, so the service stays alive while the caller holds it, even if the
// instance lets go of it meanwhile.
std::shared_ptr<MailSyncService> MailSyncOf(ServerInstance* instance) {
  return instance != nullptr ? std::dynamic_pointer_cast<MailSyncService>(instance->mail_sync_service()) : nullptr;
}

}  // namespace

// Does not look at instance_, so it can run while that is still null. The actions that work on the
// instance's scheduler or statistics are left to RegisterInstanceActionHandlers.
void AppContext::RegisterActionHandlers() {
  // The registry is new and every subsystem registers names of its own, so
  // no name can be taken twice.
  (void)RegisterUtilityActions(action_registry_);
  (void)RegisterDocumentActions(action_registry_, document_actions_, document_actions_);
  (void)RegisterWebActions(action_registry_, web_actions_);
  (void)RegisterPasswordActions(action_registry_, password_change_);
  (void)RegisterLoadFilesAction(action_registry_, load_files_);
  (void)RegisterFileOutputActions(action_registry_, file_output_);
  (void)RegisterSettingsActions(action_registry_, settings_and_locks_);
  (void)RegisterLockActions(action_registry_, settings_and_locks_);
  (void)RegisterMessageActions(action_registry_);
  (void)RegisterDraftActions(action_registry_, drafts_);
  (void)RegisterSqlQueryAction(action_registry_, sql_queries_);
  (void)RegisterSetMetadataAction(action_registry_, metadata_);
  (void)RegisterOutboundActions(action_registry_, outbound_);
  (void)RegisterOAuthActions(action_registry_, oauth_actions_);
  (void)RegisterCryptoActions(action_registry_);
  (void)RegisterUserAndRegistrationActions(action_registry_, user_details_, registrations_);
  (void)RegisterServicesActions(action_registry_, transform_, &service_actions_);
  (void)RegisterServerInfoActions(action_registry_, component_versions_);
  (void)RegisterScanFilesAction(action_registry_, scan_files_);
}

// Second step of the registration, to be run once instance_ is set. An earlier call adds nothing
// and reports nothing, which leaves the scheduler and statistics actions unregistered.
void AppContext::RegisterInstanceActionHandlers() {
  // The delegated constructor filled the registry before instance_ was set.
  if (instance_ == nullptr) return;
  // Both parts are optional and tested separately, because each is dereferenced for its
  // registration. An instance with statistics but no scheduler still gets the statistics actions.
  if (instance_->job_scheduler() != nullptr) {
    (void)RegisterSchedulerActions(action_registry_, *instance_->job_scheduler());
  }
  if (instance_->statistics() != nullptr) (void)RegisterStatisticsActions(action_registry_, *instance_->statistics());
}

// The vantorel:: prefix is needed: inside the class the plain name finds this method first, and
// the call would recurse instead of reaching the free function.
bool AppContext::ExecuteActions(RequestFrame& frame) { return vantorel::ExecuteActions(frame); }

// Leaves frame.request pointing at the child, so a caller that still needs the old request has to
// keep it. Text and comments before the child are skipped: for a node holding text, then b, then
// c, the request becomes b. Without a child element it becomes a null element, and the actions
// still run on that.
bool AppContext::RunActionsOfFirstChild(const QDomNode& node, RequestFrame& frame) {
  frame.request = node.firstChildElement();
  return vantorel::ExecuteActions(frame);
}

bool AppContext::AddMimeType(std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log,
                             std::string_view type, std::u16string_view extension, bool replace) {
  // The order matters: without an instance no database is opened, and main_database is
  // dereferenced below only after OpenMainDatabase has returned true. The caller gets the same
  // false for a missing instance, a failed open and a refused change.
  if (instance_ == nullptr || !OpenMainDatabase(main_database, log)) return false;
  return instance_->mime_table().AddMimeType(*main_database, &log, type, extension, replace);
}

bool AppContext::DeleteMimeType(std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log,
                                std::u16string_view extension) {
  if (instance_ == nullptr || !OpenMainDatabase(main_database, log)) return false;
  return instance_->mime_table().DeleteMimeType(*main_database, &log, extension);
}

// An empty result can also mean that there is no instance, not just that the table has no entries.
std::vector<MimeEntry> AppContext::MimeEntries() const {
  if (instance_ == nullptr) return {};
  return instance_->mime_table().Entries();
}

// Without an instance or a web server the request is dropped, not kept for later.
void AppContext::RequestVirtualDirReload() {
  if (InstanceWebSite* web = instance_ != nullptr ? instance_->web_server() : nullptr) web->RequestVirtualDirReload();
}

// Looks the web server up again on each call, so the answer follows the instance's current state.
// Callers must expect null when there is no instance or no web server.
WebSessionTable* AppContext::WebActionsOfInstance::ActionSessions() {
  InstanceWebSite* web = context_.instance_ != nullptr ? context_.instance_->web_server() : nullptr;
  return web != nullptr ? web->SessionTable() : nullptr;
}

// Hands out the context's own adapter, not the service. The adapter fetches the service anew in
// each of its methods, so a pointer kept by the caller does not keep the service alive, and calls
// made after it has gone do nothing.
ActionMailSync* AppContext::ActionsMailSync() {
  return MailSyncOf(instance_) != nullptr ? &mail_sync_of_instance_ : nullptr;
}

// Needs user_manager_ to be set, since it is used untested. An unknown key or a user without a
// message cache is skipped silently.
void AppContext::ReloadUserMessages(int64_t user_key) {
  UserEntry* entry = user_manager_->FindUserByKey(user_key);
  // A failed load was logged by the cache, which keeps what it had.
  if (entry != nullptr && entry->message_cache != nullptr) (void)entry->message_cache->Load(nullptr);
}

// Returns nothing, so the sender cannot tell whether the message was delivered. For a recipient
// without a message cache it is dropped before the database or the log is touched.
void AppContext::SendUserMessage(UserEntry& recipient, const ChangeNotification& message,
                                 std::unique_ptr<ServerDatabase>& main_database, NSquemot::GeneralLog& log) {
  if (recipient.message_cache == nullptr) return;
  // A message that could not be stored was logged by the cache.
  (void)recipient.message_cache->SendUserMessage(main_database, message.sender, message.text, message.type,
                                                 message.avoid_join, message.data, log);
}

void AppContext::MailSyncOfInstance::QueueWorkerRemoval(int64_t profile_key) {
  // The pointer declared in the condition holds the service until the block ends, so it cannot be
  // destroyed during the call.
  if (const std::shared_ptr<MailSyncService> service = MailSyncOf(context_.instance_)) {
    service->RequestRemoval(profile_key);
  }
}

void AppContext::MailSyncOfInstance::ReloadProfiles() {
  if (const std::shared_ptr<MailSyncService> service = MailSyncOf(context_.instance_)) {
    service->Signal(true);
  }
}

void AppContext::MailSyncOfInstance::Wake() {
  if (const std::shared_ptr<MailSyncService> service = MailSyncOf(context_.instance_)) service->Wake();
}

// Null tells the caller that there is no mail sync to notify. The service is tested only at this
// moment; the adapter's methods test it again.
UserMailSync* AppContext::UsersMailSync() const {
  return MailSyncOf(instance_) != nullptr ? &user_mail_of_instance_ : nullptr;
}

// A change reported while no service exists is lost, as nothing here stores it for a service that
// appears later.
void AppContext::UserMailOfInstance::NotifyUserChanged(int64_t user_key) {
  if (const std::shared_ptr<MailSyncService> service = MailSyncOf(context_.instance_)) {
    service->NotifyUserChanged(user_key);
  }
}

void AppContext::UserMailOfInstance::FlagWorkers(uint8_t flag) {
  if (const std::shared_ptr<MailSyncService> service = MailSyncOf(context_.instance_)) service->FlagWorkers(flag);
}

}  // namespace vantorel
