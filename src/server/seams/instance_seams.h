#pragma once
// Where an instance gets the parts that higher subsystems will supply: one
// factory for each, handed to the instance's constructor. The program uses
// StandInSeams(); tests put in fakes of their own.
#include <functional>
#include <memory>

#include "filestores/file_stores.h"
#include "foundation/thread/thread_registry.h"
#include "scheduler/job_scheduler.h"
#include "server/app_context/app_context_seams.h"
#include "server/seams/context_maintenance.h"
#include "server/seams/sms.h"
#include "statistics/statistics.h"
#include "web/instance_web_site.h"

namespace vantorel {

class AppContext;
class ServerInstance;

struct InstanceSeams {
  // Each builds its part with the instance as owner.
  std::function<std::unique_ptr<InstanceWebSite>(ServerInstance& instance)> web_server;
  std::function<std::unique_ptr<JobScheduler>(ServerInstance& instance)> job_scheduler;
  std::function<std::unique_ptr<Statistics>(ServerInstance& instance)> statistics;
  std::function<std::unique_ptr<StoreManager>(ServerInstance& instance)> store_manager;
  // Brings the main and archive databases of the instance into the shape the
  // context's definitions need and loads the users; `defer_allowed` on the
  // first start-up. True when that worked or was postponed (the context's
  // ready bit tells which); false, logged, when it failed.
  std::function<bool(ServerInstance& instance, AppContext& context, GeneralLog& log, bool defer_allowed)>
      initialize_users;
  // The main loop's work on the application context.
  std::function<std::unique_ptr<ContextMaintenance>(ServerInstance& instance)> context_maintenance;
  // Made for each SMS service object, and one provider per modem section.
  std::function<std::unique_ptr<SmsSpooler>(ServerInstance& instance)> sms_spooler;
  std::function<std::unique_ptr<SmsTransportProvider>()> sms_modem_provider;
  // Started with StartThreadEx and a ListenerSetupRecord as argument.
  NSquemot::ThreadRoutineEx listener_setup_thread = nullptr;
  // The seams the instance's application context is made with; when empty,
  // StandInAppContextSeams().
  std::function<AppContextSeams()> app_context;
};

// The program's parts: the web server with its listener set-up, the
// stand-ins of stand_in_*.h and the database preparation of
// instance_preparation.h.
InstanceSeams StandInSeams();

}  // namespace vantorel
