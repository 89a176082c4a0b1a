#include "server/instance/instance_job_host.h"

#include <chrono>
#include <ctime>

#include "foundation/log/message_table.h"
#include "foundation/thread/thread_start.h"
#include "server/app_context/app_context.h"
#include "server/instance/main_instance_service.h"
#include "server/instance/server_instance.h"

namespace vantorel {

int64_t InstanceJobHost::Now() const { return static_cast<int64_t>(std::time(nullptr)); }

int64_t InstanceJobHost::NowMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const ServerSettings& InstanceJobHost::Settings() const { return *instance_.settings(); }

NSquemot::GeneralLog& InstanceJobHost::InstanceLog() { return instance_.log(); }

std::shared_ptr<const NSquemot::LanguageTables> InstanceJobHost::GetMessageTables() const {
  return NSquemot::GetMessageTables(instance_.MessageLanguage());
}

UserManager* InstanceJobHost::Users() {
  AppContext* context = instance_.app_context();
  return context != nullptr ? &context->user_manager() : nullptr;
}

Database* InstanceJobHost::MainDatabase() { return instance_.main_database().get(); }

std::unique_lock<std::recursive_timed_mutex> InstanceJobHost::LockMainDatabase() {
  return instance_.LockMainDatabaseForever();
}

bool InstanceJobHost::OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) {
  return instance_.OpenMainDatabase(slot, &instance_.log(), true);
}

void InstanceJobHost::WakeMainLoop() {
  const std::shared_ptr<MainInstanceService> service = instance_.main_service();
  if (service) service->Wake();
}

bool InstanceJobHost::StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) {
  // The thread runs on alone; the scheduler knows when it ends.
  return static_cast<bool>(NSquemot::StartThreadEx(kJobThreadStack, routine, argument));
}

}  // namespace vantorel
