#include "server/seams/instance_seams.h"

#include "scheduler/export_job.h"
#include "scheduler/file_store_jobs.h"
#include "scheduler/force_import_job.h"
#include "scheduler/import_job.h"
#include "script/run/script_engine.h"
#include "server/app_context/app_context.h"
#include "server/instance/instance_site_host.h"
#include "server/instance/instance_store_upgrade_host.h"
#include "server/instance/server_instance.h"
#include "server/seams/instance_preparation.h"
#include "server/seams/instance_sms_spooler.h"
#include "server/seams/stand_in_context_maintenance.h"
#include "services/service_registry.h"
#include "sms/modem/sms_modem_transport_provider.h"
#include "web/site/web_server.h"

namespace vantorel {

bool StandInContextMaintenance::LoadUsers(AppContext& context, ServerDatabase& main_database) {
  return context.user_manager().Load(context.log(), main_database);
}

void StandInContextMaintenance::UnloadIdleServices(AppContext& context, int64_t now) {
  context.service_registry().UnloadIdle(now);
}

void StandInContextMaintenance::DropUserTokens(AppContext& context, const std::string& user) {
  (void)context.oauth_token_cache().DropUser(user);  // whether any went does not matter here
}

int64_t StandInContextMaintenance::MaintainClientTokens(AppContext& context, int64_t now) {
  // The cache's "nothing due" is the loop's.
  static_assert(kNoTokenDue == kNothingDue);
  return context.oauth_token_cache().Maintain(now);
}

InstanceSeams StandInSeams() {
  InstanceSeams seams;
  seams.web_server = [](ServerInstance& instance) {
    auto host = std::make_unique<InstanceSiteHost>(instance);
    // Taken before the move: the host then belongs to the web server, yet the script engine can be
    // attached only afterwards, since it needs the finished server.
    InstanceSiteHost& site_host = *host;
    auto web = std::make_unique<WebServer>(std::move(host));
    site_host.AttachScriptEngine(std::make_unique<ScriptEngine>(*web, instance.log()));
    return web;
  };
  seams.job_scheduler = [](ServerInstance& instance) {
    auto scheduler = std::make_unique<JobScheduler>(instance.job_host());
    // A new factory has every type free.
    (void)RegisterFileStoreJobs(scheduler->factory());
    (void)RegisterExportJob(scheduler->factory());
    (void)RegisterImportJob(scheduler->factory());
    (void)RegisterForceImportJob(scheduler->factory());
    // The factory knows these four types before the caller can load any stored job.
    return scheduler;
  };
  seams.statistics = [](ServerInstance& instance) { return std::make_unique<Statistics>(instance); };
  seams.store_manager = [](ServerInstance& instance) { return MakeInstanceStoreManager(instance); };
  seams.initialize_users = PrepareInstanceDatabases;
  seams.context_maintenance = [](ServerInstance& /*instance*/) {
    return std::make_unique<StandInContextMaintenance>();
  };
  seams.sms_spooler = MakeInstanceSmsSpooler;
  // Takes no instance and makes a new provider on each call, so modem sections do not share one.
  seams.sms_modem_provider = [] { return std::make_unique<SMSModemTransportProvider>(); };
  seams.listener_setup_thread = ListenerSetupThread;
  // `app_context` stays empty, which makes the instance fall back to StandInAppContextSeams().
  return seams;
}

}  // namespace vantorel
