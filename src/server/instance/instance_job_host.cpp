/*
 * Translates what jobs ask for into calls on one instance, which it refers to but does not own.
 * Parts that come and go with the instance, such as its application context, are looked up anew on
 * each call, and a missing one yields null, false or no action. Work that belongs to the main loop
 * is not done here: a job leaves state bits on the context, and the loop handles them in a later
 * idle pass.
 */
#include "server/instance/instance_job_host.h"

#include <chrono>
#include <ctime>

#include "actions/request_state.h"
#include "filestores/store_manager.h"
#include "foundation/log/message_table.h"
#include "foundation/thread/thread_start.h"
#include "server/app_context/app_context.h"
#include "server/instance/main_instance_service.h"
#include "server/instance/server_instance.h"
#include "statistics/statistics.h"
#include "web/instance_web_site.h"
#include "web/site/virtual_directory_table.h"

namespace vantorel {

// Both the age flag and a path are needed. A directory with a path and the age and recursive
// flags, but not the directories flag, gives its age with true and false; without the age flag it
// gives nullopt, whatever else is set.
std::optional<DeleteFilesDirectory> DeleteFilesDirectoryOf(const VirtualDirectory& directory) {
  if ((directory.flags & kVirtualDirDeleteAge) == 0 || !directory.path) return std::nullopt;
  return DeleteFilesDirectory{*directory.path, directory.delete_age,
                              (directory.flags & kVirtualDirDeleteRecursive) != 0,
                              (directory.flags & kVirtualDirDeleteDirectories) != 0};
}

int64_t InstanceJobHost::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

int64_t InstanceJobHost::NowMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Dereferenced without a test, so the settings must be loaded before a job asks for them.
const ServerSettings& InstanceJobHost::Settings() const { return *instance_.settings(); }

NSquemot::GeneralLog& InstanceJobHost::InstanceLog() { return instance_.log(); }

std::shared_ptr<const NSquemot::LanguageTables> InstanceJobHost::GetMessageTables() const {
  return NSquemot::GetMessageTables(instance_.MessageLanguage());
}

UserManager* InstanceJobHost::Users() {
  AppContext* context = instance_.app_context();
  return context != nullptr ? &context->user_manager() : nullptr;
}

// Null while the slot is empty. The main loop may reset and reopen this connection under the
// main-database mutex, so hold LockMainDatabase() for as long as the pointer is used.
Database* InstanceJobHost::MainDatabase() { return instance_.main_database().get(); }

std::unique_lock<std::recursive_timed_mutex> InstanceJobHost::LockMainDatabase() {
  return instance_.LockMainDatabaseForever();
}

// Opens into the caller's own slot and leaves the shared connection alone; the instance's log is
// passed along, unlike in the main loop's reconnects, which pass null.
bool InstanceJobHost::OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) {
  return instance_.OpenMainDatabase(slot, &instance_.log(), true);
}

void InstanceJobHost::WakeMainLoop() {
  // The local shared_ptr keeps the service alive through Wake().
  const std::shared_ptr<MainInstanceService> service = instance_.main_service();
  if (service) service->Wake();
}

bool InstanceJobHost::StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) {
  // The thread runs on alone; the scheduler knows when it ends.
  return static_cast<bool>(NSquemot::StartThreadEx(kJobThreadStack, routine, argument));
}

// A finished pass keeps its thread until the main loop closes it, so HasTrimThread() alone is not
// enough: with a thread present and the ended bit set, the answer is false.
bool InstanceJobHost::TrimPassRunning() {
  const AppContext* context = instance_.app_context();
  return context != nullptr && context->HasTrimThread() && (context->State() & kAppContextTrimEnded) == 0;
}

std::chrono::milliseconds InstanceJobHost::TrimWaitStep() const { return instance_.environment().waits.trim_end_step; }

void InstanceJobHost::NextStatisticsSlot() {
  if (Statistics* statistics = instance_.statistics()) statistics->NextSlot();
}

// A null result tells the job that there is no application context, and so no lock to take.
std::shared_mutex* InstanceJobHost::StartupLock() {
  return instance_.app_context() != nullptr ? &instance_.startup_lock() : nullptr;
}

// Two jobs map to a bit; any other value changes nothing. MaintainContext tests and clears these
// bits, and without a context the request is dropped. The loop is not woken here.
void InstanceJobHost::RaiseRequest(BuiltInJob job) {
  AppContext* context = instance_.app_context();
  if (context == nullptr) return;
  if (job == BuiltInJob::kResyncIdentities) context->SetStateBits(kAppContextReloadKeyCounters);
  if (job == BuiltInJob::kDeleteRegistrations) context->SetStateBits(kAppContextPurgeRegistrations);
}

void InstanceJobHost::VisitDeleteFilesDirectories(const std::function<void(const DeleteFilesDirectory&)>& visit) {
  InstanceWebSite* web = instance_.web_server();
  if (web == nullptr) return;
  web->VisitVirtualDirectories([&visit](const VirtualDirectory& directory) {
    // The visitor gets a reference to a temporary that ends with this statement, so it must copy
    // what it wants to keep.
    if (const std::optional<DeleteFilesDirectory> cleaned = DeleteFilesDirectoryOf(directory)) visit(*cleaned);
  });
}

}  // namespace vantorel

namespace vantorel {

SqlQueryWriter* InstanceJobHost::QueryWriter() {
  AppContext* context = instance_.app_context();
  return context != nullptr ? &context->sql_query_writer() : nullptr;
}

// Stricter than QueryWriter(): a context that exists but is not ready also gives null.
DefinitionContext* InstanceJobHost::Definitions() {
  AppContext* context = instance_.app_context();
  return context != nullptr && context->IsReady() ? context : nullptr;
}

void InstanceJobHost::ApplyImportEffects(RequestState& state, std::unique_ptr<ServerDatabase>& main, UserEntry* caller,
                                         NSquemot::GeneralLog& log) {
  // The same end as a request's: the messages stored and the sessions woken,
  // the run-action workers started, the reloads requested.
  if (AppContext* context = instance_.app_context()) ApplyRequestState(state, *context, &main, caller, 0, log);
}

void InstanceJobHost::OAuthRegistrationsChanged() {
  if (AppContext* context = instance_.app_context()) context->OAuthRegistrationsChanged();
}

bool InstanceJobHost::HasAppContext() { return instance_.app_context() != nullptr; }

// The cast gives null both when there is no store manager and when it is of another kind.
NumberedStoreManager* InstanceJobHost::Stores() {
  return dynamic_cast<NumberedStoreManager*>(instance_.store_manager());
}

bool InstanceJobHost::OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) {
  return instance_.OpenArchiveDatabase(slot, &instance_.log(), true);
}

// The exact opposite of IsRunning(), so an instance that is not running for whatever reason counts
// as halting.
bool InstanceJobHost::IsHalting() { return !instance_.IsRunning(); }

bool InstanceJobHost::IsRunning() { return instance_.IsRunning(); }

void InstanceJobHost::ClearCaches() {
  if (AppContext* context = instance_.app_context()) (void)context->ClearCaches();  // the freed bytes are not counted
}

std::shared_ptr<NSquemot::Service> InstanceJobHost::MainService() { return instance_.main_service(); }

}  // namespace vantorel
