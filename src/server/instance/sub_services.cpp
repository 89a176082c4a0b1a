/*
 * Keeps the mail workers and the SMS providers of an instance's two sub-services, from set-up to
 * teardown. For mail, LoadProfiles matches the worker map with the stored profiles and notes new
 * workers as unprobed; StartAllSyncs then probes those and starts the sync threads, so it has to
 * follow the load. Teardown polls Stop on the workers until their threads have ended and only then
 * deletes them. Other threads reach the service through atomics, the removal queue and the worker
 * map. For SMS, the settings file is cut into modem sections, each of which configures one
 * provider for the spooler.
 */
#include "server/instance/sub_services.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "foundation/crypto/random_bytes.h"
#include "foundation/text/text_trim.h"
#include "mail/service/mail_profile_read.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// Ignores the case of ASCII letters but wants the whole line: "[Modem]" matches, "[modem 1]" does
// not.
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
  const ServerSettings* settings = instance.settings();
  message_id_host_ = settings != nullptr ? MessageIdHost(settings->host_names) : kDefaultMessageIdHost;
  SetStateBits(kMailSyncReload);     // the first pass after the counter was read loads the profiles
  (void)LoadImapMessageIdCounter();  // a failed read is tried again by the loop's passes
}

// The workers hold a pointer to this service and call it from their threads, so they must be gone
// before its members are destroyed.
MailSyncService::~MailSyncService() {
  LeaveControlRegistry();
  StopAllWorkers();
}

// The bit changes before the wake, so the woken loop sees it. With false a pending reload is
// withdrawn, and the loop is woken all the same.
void MailSyncService::Signal(bool reload) {
  if (reload) {
    SetStateBits(kMailSyncReload);
  } else {
    ClearStateBits(kMailSyncReload);
  }
  Wake();
}

// The queue is a set: a profile requested twice before the loop takes it is removed once.
void MailSyncService::RequestRemoval(int64_t profile_id) {
  const std::lock_guard<std::mutex> hold(removal_lock_);
  removals_.insert(profile_id);
}

bool MailSyncService::HasRemovals() {
  const std::lock_guard<std::mutex> hold(removal_lock_);
  return !removals_.empty();
}

// Empties the queue in one step under the lock; a request that comes later waits for the next
// take.
std::set<int64_t> MailSyncService::TakeRemovals() {
  const std::lock_guard<std::mutex> hold(removal_lock_);
  return std::exchange(removals_, {});
}

bool MailSyncService::LoadProfiles(NSquemot::GeneralLog& log) {
  // Starts with the keys of all workers and loses each one a profile is found for; what is left
  // has no profile any more. With workers 1, 2, 3 and profiles 2, 3, 4, the workers 2 and 3 stay,
  // 4 is made and 1 is removed.
  std::set<int64_t> unmatched;
  for (const auto& [key, worker] : workers_) unmatched.insert(key);
  bool loaded = false;
  std::size_t count = 0;
  {
    // The accounts are made without their SMTP probe: nothing here waits on
    // the network while the main database and the instance are held.
    const auto database_lock = instance().LockMainDatabaseForever();
    ServerDatabase* main = instance().main_database().get();
    const AppContext* definitions = instance().app_context();
    MailProfileSet profiles;
    if (main == nullptr) {
      (void)log.LogText(kMsgConnectionLost, nullptr);
    } else if (definitions != nullptr) {
      loaded = ReadMailProfiles(*main, &log, *definitions, profiles);
    }
    count = profiles.size();
    for (std::size_t index = 0; index < count; ++index) {
      const MailProfileRow& profile = profiles.profile(index);
      // A profile that has a worker keeps it as it is; a changed profile
      // reaches its worker through a removal queued before the reload.
      if (unmatched.erase(profile.pdk) != 0) continue;
      // The account is built before worker_lock_ is taken, so the lock covers the insertion alone.
      auto account = std::make_unique<MailAccount>(this, profile, profiles.FoldersOf(index), &instance().log());
      {
        const std::lock_guard<std::mutex> hold(worker_lock_);
        workers_.emplace(profile.pdk, std::move(account));
      }
      unprobed_.push_back(profile.pdk);
    }
  }
  // Comes after the main database's lock was let go, because it waits for sync threads to end.
  RemoveWorkers(unmatched);
  // Also the way out without a main database or an app context, where `loaded` stays false.
  // Workers just made from a partly read set go as well.
  if (!loaded) {
    StopAllWorkers();
    (void)log.LogText(kMsgMailProfileLoadFailed, nullptr);
    return false;
  }
  (void)log.LogUInt64(kMsgMailProfilesLoaded, count);
  return true;
}

// Two passes, so that the threads wind down side by side: three workers needing 2 seconds each
// take about 2 seconds together, not 6.
void MailSyncService::RemoveWorkers(const std::set<int64_t>& keys) {
  for (const int64_t key : keys) {
    const auto found = workers_.find(key);
    if (found != workers_.end()) (void)found->second->Stop();  // answered by the wait below
  }
  for (const int64_t key : keys) (void)RemoveWorker(key);
}

bool MailSyncService::RemoveWorker(int64_t profile_id) {
  const auto found = workers_.find(profile_id);
  if (found == workers_.end()) return false;
  std::unique_ptr<MailAccount> worker = std::move(found->second);
  {
    const std::lock_guard<std::mutex> hold(worker_lock_);
    workers_.erase(found);
  }
  // Otherwise a reload that makes this worker anew before the next StartAllSyncs would list the id
  // twice, and it would be probed twice.
  std::erase(unprobed_, profile_id);
  // Nothing is freed under a running sync thread.
  while (!worker->Stop()) std::this_thread::sleep_for(instance().environment().waits.mail_worker_end_step);
  return true;
}

void MailSyncService::StopAllWorkers() {
  while (!workers_.empty()) {
    bool all_stopped = true;
    // Stop stands left of the && on purpose: the other way round, one worker still running would
    // keep those after it from being asked in this round.
    for (auto& [key, worker] : workers_) all_stopped = worker->Stop() && all_stopped;  // every worker is asked
    if (all_stopped) break;
    std::this_thread::sleep_for(instance().environment().waits.mail_worker_end_step);
  }
  // Receives the accounts under the lock but deletes them on return, after the lock was released,
  // so threads waiting for worker_lock_ are not held up by the destructors.
  std::unordered_map<int64_t, std::unique_ptr<MailAccount>> ended;
  {
    const std::lock_guard<std::mutex> hold(worker_lock_);
    ended.swap(workers_);
  }
  unprobed_.clear();
}

void MailSyncService::StartAllSyncs() {
  // The list is emptied as it is read, so a worker is probed once and not at each later start. All
  // due probes are done before the first sync thread is started.
  for (const int64_t key : std::exchange(unprobed_, {})) {
    const auto found = workers_.find(key);
    if (found != workers_.end()) (void)found->second->ProbeSmtp();  // a failure is logged and marked on the account
  }
  for (auto& [key, worker] : workers_) (void)worker->StartSync();  // a running worker says no
}

// One round without waiting, unlike StopAllWorkers; the caller asks again until the answer is
// true.
bool MailSyncService::AllWorkersStopped() {
  bool all_stopped = true;
  for (auto& [key, worker] : workers_) all_stopped = worker->Stop() && all_stopped;  // every worker is asked
  return all_stopped;
}

MailAccount* MailSyncService::FindWorker(int64_t profile_id) const {
  const auto found = workers_.find(profile_id);
  return found == workers_.end() ? nullptr : found->second.get();
}

bool MailSyncService::IsStopRequested() const { return (State() & kSubServiceLeave) != 0 || instance().IsStopping(); }

NSquemot::GeneralLog& MailSyncService::Log() { return instance().log(); }

std::vector<std::string> MailSyncService::HostNames() const {
  const ServerSettings* settings = instance().settings();
  return settings != nullptr ? settings->host_names : std::vector<std::string>{};
}

DbConnectParams& MailSyncService::MainConnectParams() { return instance().settings()->main_connection; }

std::u16string MailSyncService::MainDatabaseName() const {
  return instance().main_database_name().value_or(std::u16string());
}

ServerDatabaseOwner* MailSyncService::StoreDatabaseOwner() { return &instance(); }

bool MailSyncService::UnicodeDatabase() const {
  const ServerSettings* settings = instance().settings();
  return settings != nullptr && settings->Flag(flag::unicodedb);
}

// The tests build on each other: the context must exist before it is asked whether it is ready,
// and be ready before its user table is looked at. Callers must expect null.
UserManager* MailSyncService::ReadyUserManager() {
  AppContext* context = instance().app_context();
  if (context == nullptr || !context->IsReady() || !context->user_manager().HasTable()) return nullptr;
  return &context->user_manager();
}

std::chrono::milliseconds MailSyncService::ServiceUserChangeWait() const {
  return instance().environment().waits.user_change_wait;
}

bool MailSyncService::LoadImapMessageIdCounter() {
  ServerInstance& owner = instance();
  const auto lock = owner.LockMainDatabaseForever();
  ServerDatabase* main = owner.main_database().get();
  if (main == nullptr) return false;
  std::int64_t counter = 0;
  if (!ReadImapMessageIdCounter(*main, &owner.log(), counter)) return false;
  // The counter is stored before the ready bit is set, so whoever sees kMailSyncDatabaseReady also
  // sees the loaded value. On a failed read neither changes.
  message_counter_.store(counter, std::memory_order_release);
  SetStateBits(kMailSyncDatabaseReady);
  return true;
}

// Uses just the atomic counter, a local random number and the host name fixed in the constructor,
// so it needs no lock.
std::size_t MailSyncService::NewMessageId(MessageIdText text, std::int64_t& counter) {
  // The thread's own generator: the C library's rand is not safe on many
  // threads at once.
  const std::uint64_t random = NSquemot::Random64();
  counter = NextMessageNumber();
  return FormatMessageId(text, counter, random, message_id_host_);
}

std::int64_t MailSyncService::NextMessageNumber() {
  // fetch_add answers the value before the increment, hence the + 1: after 41 was loaded the first
  // call gives 42, and message_counter() then reads 42 too. Calls at the same moment get different
  // numbers.
  return message_counter_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

// Goes on after the first match, since several profiles may share one service user. Workers whose
// sync is not running are passed over and do not count for the answer.
bool MailSyncService::MarkServiceUserChanged(std::int64_t user_key) {
  bool marked = false;
  const std::lock_guard<std::mutex> hold(worker_lock_);
  for (auto& [id, worker] : workers_) {
    if (worker->service_user_id() != user_key || !worker->IsSyncRunning()) continue;
    worker->SetSettingBits(kSettingServiceUserChanged);
    marked = true;
  }
  return marked;
}

void MailSyncService::FlagWorkers(uint8_t flag) {
  const std::lock_guard<std::mutex> hold(worker_lock_);
  for (auto& [id, worker] : workers_) {
    if (worker->IsSyncRunning()) worker->SetSettingBits(flag);
  }
}

void MailSyncService::StatisticsDelta(MailStatistics& out, const MailStatistics* earlier) {
  out.profiles.clear();
  {
    const std::lock_guard<std::mutex> hold(worker_lock_);
    for (auto& [id, worker] : workers_) {
      MailCounters before;
      // Stays null without an earlier snapshot or when the profile was not in it, so a worker made
      // since then is asked without a base.
      const MailCounters* previous = nullptr;
      if (earlier != nullptr) {
        if (const auto found = earlier->profiles.find(id); found != earlier->profiles.end()) {
          const MailProfileCounters& entry = found->second;
          // Filled by position, as is the entry written back below; a change in the field order of
          // either struct has to be followed in both places.
          before = {entry.documents, entry.sent, entry.notifications, entry.handled, entry.looptime};
          previous = &before;
        }
      }
      const MailCounters now = worker->GetCounters(previous);
      out.profiles[id] = {now.operations_recorded, now.messages_sent, now.untagged_lines, now.messages_handed_over,
                          now.reserved};
    }
    out.mailboxes = static_cast<uint32_t>(workers_.size());
  }
  out.looptime = loop_timeout().load(std::memory_order_relaxed);
  const uint32_t controls = request_counters();
  // Unsigned subtraction stays right when the word has wrapped once: 0x10 now and 0xFFFFFFF0
  // earlier give 0x20.
  out.service_controls.word = earlier != nullptr ? controls - earlier->service_controls.word : controls;
}

// The lines "[modem] # first", "port=1", "[other]", "x=2" give one section, "port=1" with its line
// feed. A file that cannot be opened gives no sections, and a header without lines gives an empty
// one.
std::vector<std::string> ReadModemSections(const std::string& path) {
  std::vector<std::string> sections;
  std::ifstream file(path);
  std::string line;
  bool in_modem = false;
  while (std::getline(file, line)) {
    const std::size_t comment = line.find('#');
    // Cut before trimming, so a line with nothing but blanks and a comment ends up empty and is
    // skipped. A '#' inside a value cuts the value too.
    if (comment != std::string::npos) line.erase(comment);
    NSquemot::TrimRight(line);
    NSquemot::TrimLeft(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      in_modem = IsModemHeader(line);
      if (in_modem) sections.emplace_back();
      continue;
    }
    // Lines before the first header are dropped; in_modem is true only after a section was added,
    // so back() has an element.
    if (in_modem) sections.back() += line + '\n';
  }
  return sections;
}

std::string SmsSettingsPath(const ServerInstance& instance) {
  const char* name = instance.IsDefaultInstance() ? kProductWord : instance.GetName();
  // Nothing is put between directory and name, so base_directory has to end with its own
  // separator.
  return instance.environment().base_directory + name + "_smsservice.cfg";
}

SmsService::SmsService(ServerInstance& instance, const char* service_name) : SubService(instance, service_name) {
  const InstanceSeams& seams = instance.environment().seams;
  if (seams.sms_spooler) spooler_ = seams.sms_spooler(instance);
  // Without a spooler the settings file is not read and the service runs with no providers;
  // spooler() then answers null.
  if (!spooler_) return;
  // A missing file gives a service without providers.
  for (const std::string& section : ReadModemSections(SmsSettingsPath(instance))) {
    std::unique_ptr<SmsTransportProvider> provider = seams.sms_modem_provider ? seams.sms_modem_provider() : nullptr;
    // A section its provider refuses is skipped, and the provider is freed at the end of the
    // round; the other sections still count.
    if (provider && provider->Configure(section.c_str(), static_cast<int64_t>(section.size()))) {
      spooler_->AddProvider(std::move(provider));
    }
  }
  // Starting waits until all sections are read; a provider that already runs is left alone.
  spooler_->ForEachProvider([](SmsTransportProvider& provider) {
    if (!provider.IsRunning()) (void)provider.Start(true);  // a provider that cannot start retries on its own
  });
}

SmsService::~SmsService() {
  LeaveControlRegistry();
  // The providers are removed while their spooler still exists; the test covers a service that
  // never got one.
  if (spooler_) spooler_->RemoveAllProviders();
  spooler_.reset();
}

}  // namespace vantorel
