#pragma once
// Where an instance gets the parts that higher subsystems will supply: one
// factory for each, handed to the instance's constructor. The program uses
// StandInSeams(); tests put in fakes of their own.
#include <functional>
#include <memory>

#include "foundation/thread/thread_registry.h"
#include "server/seams/file_stores.h"
#include "server/seams/job_scheduler.h"
#include "server/seams/statistics.h"
#include "server/seams/web_server.h"

namespace vantorel {

class ServerInstance;

struct InstanceSeams {
  // Each builds its part with the instance as owner.
  std::function<std::unique_ptr<WebServer>(ServerInstance& instance)> web_server;
  std::function<std::unique_ptr<JobScheduler>(ServerInstance& instance)> job_scheduler;
  std::function<std::unique_ptr<Statistics>(ServerInstance& instance)> statistics;
  std::function<std::unique_ptr<StoreManager>(ServerInstance& instance)> store_manager;
  // Started with StartThreadEx and a ListenerSetupRecord as argument.
  NSquemot::ThreadRoutineEx listener_setup_thread = nullptr;
};

// The stand-ins of stand_in_*.h.
InstanceSeams StandInSeams();

}  // namespace vantorel
