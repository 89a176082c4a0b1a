#include "server/instance/sub_services.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/text/text_trim.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

// How often a worker's removal looks whether its sync thread has ended.
constexpr auto kWorkerEndStep = std::chrono::milliseconds(200);

bool IsModemHeader(const std::string& line) {
  std::string upper = line;
  for (char& letter : upper) {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  }
  return upper == "[MODEM]";
}

}  // namespace

SubService::SubService(ServerInstance& instance, const char* service_name)
    : InstanceService(instance, service_name, NSquemot::ServiceRole::kSubService), instance_(instance) {}

MailSyncService::MailSyncService(ServerInstance& instance, const char* service_name)
    : SubService(instance, service_name) {
  const auto& make = instance.environment().seams.mail_sync_profiles;
  if (make) profiles_ = make(instance);
}

MailSyncService::~MailSyncService() {
  LeaveControlRegistry();
  StopAllWorkers();
}

void MailSyncService::Signal(uint8_t reload_bits) {
  if (reload_bits == 0) {
    ClearStateBits(kMailSyncReload | kMailSyncFullReload);
    return;
  }
  SetStateBits(reload_bits);
  Wake();
}

void MailSyncService::RequestRemoval(int64_t profile_id) {
  {
    const std::lock_guard<std::mutex> hold(removal_lock_);
    removals_.insert(profile_id);
  }
  Wake();
}

bool MailSyncService::HasRemovals() {
  const std::lock_guard<std::mutex> hold(removal_lock_);
  return !removals_.empty();
}

std::set<int64_t> MailSyncService::TakeRemovals() {
  const std::lock_guard<std::mutex> hold(removal_lock_);
  return std::exchange(removals_, {});
}

bool MailSyncService::LoadProfiles() {
  const std::lock_guard<std::mutex> hold(worker_lock_);
  return profiles_ == nullptr || profiles_->LoadProfiles((State() & kMailSyncFullReload) != 0, workers_);
}

void MailSyncService::StartAllSyncs() {
  const std::lock_guard<std::mutex> hold(worker_lock_);
  for (auto& [id, worker] : workers_) worker->StartSync();
}

bool MailSyncService::AllWorkersStopped() {
  const std::lock_guard<std::mutex> hold(worker_lock_);
  for (auto& [id, worker] : workers_) {
    if (worker->IsSyncRunning()) return false;
  }
  return true;
}

void MailSyncService::StopAllWorkers() {
  MailSyncWorkerMap workers;
  {
    const std::lock_guard<std::mutex> hold(worker_lock_);
    workers.swap(workers_);
  }
  for (auto& [id, worker] : workers) worker->Stop();
  for (auto& [id, worker] : workers) {
    while (worker->IsSyncRunning()) std::this_thread::sleep_for(kWorkerEndStep);
  }
}

uint32_t MailSyncService::WorkerCount() {
  const std::lock_guard<std::mutex> hold(worker_lock_);
  return static_cast<uint32_t>(workers_.size());
}

bool MailSyncService::RemoveWorker(int64_t profile_id) {
  std::unique_ptr<MailSyncWorker> worker;
  {
    const std::lock_guard<std::mutex> hold(worker_lock_);
    const auto found = workers_.find(profile_id);
    if (found == workers_.end()) return false;
    worker = std::move(found->second);
    workers_.erase(found);
  }
  worker->Stop();
  while (worker->IsSyncRunning()) std::this_thread::sleep_for(kWorkerEndStep);
  return true;
}

std::vector<std::string> ReadModemSections(const std::string& path) {
  std::vector<std::string> sections;
  std::ifstream file(path);
  std::string line;
  bool in_modem = false;
  while (std::getline(file, line)) {
    const std::size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    NSquemot::TrimRight(line);
    NSquemot::TrimLeft(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      in_modem = IsModemHeader(line);
      if (in_modem) sections.emplace_back();
      continue;
    }
    if (in_modem) sections.back() += line + '\n';
  }
  return sections;
}

std::string SmsSettingsPath(const ServerInstance& instance) {
  const char* name = instance.IsDefaultInstance() ? kProductWord : instance.GetName();
  return instance.environment().base_directory + name + "_smsservice.cfg";
}

SmsService::SmsService(ServerInstance& instance, const char* service_name) : SubService(instance, service_name) {
  const InstanceSeams& seams = instance.environment().seams;
  if (seams.sms_spooler) spooler_ = seams.sms_spooler(instance);
  if (!spooler_) return;
  // A missing file gives a service without providers.
  for (const std::string& section : ReadModemSections(SmsSettingsPath(instance))) {
    std::unique_ptr<SmsTransportProvider> provider = seams.sms_modem_provider ? seams.sms_modem_provider() : nullptr;
    if (provider && provider->Configure(section.c_str(), static_cast<int64_t>(section.size()))) {
      spooler_->AddProvider(std::move(provider));
    }
  }
  spooler_->ForEachProvider([](SmsTransportProvider& provider) {
    if (!provider.IsRunning()) (void)provider.Start(true);  // a provider that cannot start retries on its own
  });
}

SmsService::~SmsService() {
  LeaveControlRegistry();
  if (spooler_) spooler_->RemoveAllProviders();
  spooler_.reset();
}

}  // namespace vantorel
