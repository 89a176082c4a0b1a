#include "server/seams/instance_seams.h"

#include "server/seams/interim_preparation.h"
#include "server/seams/stand_in_file_stores.h"
#include "server/seams/stand_in_job_scheduler.h"
#include "server/seams/stand_in_statistics.h"
#include "server/seams/stand_in_web_server.h"

namespace vantorel {

uint32_t StandInListenerSetupThread(void* /*record*/) { return 0; }

InstanceSeams StandInSeams() {
  InstanceSeams seams;
  seams.web_server = [](ServerInstance& /*instance*/) { return std::make_unique<StandInWebServer>(); };
  seams.job_scheduler = [](ServerInstance& /*instance*/) { return std::make_unique<StandInJobScheduler>(); };
  seams.statistics = [](ServerInstance& /*instance*/) { return std::make_unique<StandInStatistics>(); };
  seams.store_manager = [](ServerInstance& /*instance*/) { return std::make_unique<StandInStoreManager>(); };
  seams.initialize_users = InterimInitializeUsers;
  seams.listener_setup_thread = StandInListenerSetupThread;
  return seams;
}

}  // namespace vantorel
