/*
 * Keeps the loaded SOAP services by name and hands them out under a hold, read for ordinary
 * services and write for sync ones, which ReleaseService gives back. A lookup first asks the
 * database whether the user and role may call the service and which folder it lives in, then
 * finds, reloads or loads its definition. The registry's lock guards the slot list, the name map
 * and the shared fault files. An unloaded service goes to a purge list instead of being deleted on
 * the spot, since callers may still hold it.
 */
#include "services/service_registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/text/utf.h"
#include "services/resolve_role_path.h"
#include "services/xslt_template_cache.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kSharedFolderTail = u"/shared/actions/_transforms/";
// The order fixes the indexes of shared_paths_: WriteFault takes index 0 as the shared fault
// template.
constexpr const char* kSharedTemplateNames[3] = {"soap-error.xsl", "extract-soap.xsl", "final-soap.xsl"};
// The folder room when the definitions declare no folder field.
constexpr size_t kDefaultFolderRoom = 4001;

// `write` has to match how the hold was taken: true for a sync service, false for one held for
// reading.
void ReleaseHold(SoapService& service, bool write) {
  if (write) {
    (void)service.UnlockWrite();
  } else {
    service.UnlockRead();
  }
}

}  // namespace

ServiceRegistry::ServiceRegistry(ServiceInstance& instance, ServiceContext& context, uint32_t threshold,
                                 NSquemot::GeneralLog& log)
    : threshold_(threshold), instance_(instance), context_(context), cache_(context.TemplateCache()), log_(log) {
  by_name_.max_load_factor(1.0F);
  by_name_.reserve(8);
  // A call that finds the shared files missing loads them again.
  (void)LoadSharedTemplates(&log, cache_);
}

// The workers are swapped out under their lock but joined without it, so a worker that needs the
// lock can still finish. The final purge comes after the joins, when none of them runs any more.
ServiceRegistry::~ServiceRegistry() {
  Clear();
  FreeSharedTemplates();
  worker_lock_.Lock();
  std::vector<std::thread> workers;
  workers.swap(workers_);
  worker_lock_.Unlock();
  // The context reaps the workers before it goes; one still running is
  // waited for rather than left with a freed registry.
  for (std::thread& worker : workers) {
    // Joining a thread that is not joinable would throw out of the destructor.
    if (worker.joinable()) worker.join();
  }
  (void)Purge(true);
}

std::u16string ServiceRegistry::SharedFolder() const {
  const std::u16string_view root = instance_.WebRoot();
  if (root.empty()) return {};
  return std::u16string(root) + std::u16string(kSharedFolderTail);
}

// No caller is passed on, so no role folder is chosen. The result has to stay below the web root,
// not below the shared folder: "../x.xsl" resolves to "/shared/actions/x.xsl" under the root.
bool ServiceRegistry::ResolveSharedPath(std::u16string_view relative, std::u16string& path,
                                        NSquemot::GeneralLog* log) const {
  path.clear();
  const std::u16string_view root = instance_.WebRoot();
  if (root.empty()) return false;
  return ResolveRolePath(root, SharedFolder(), relative, path, log, nullptr);
}

// Answers order_.end() for an unknown name. The caller holds the registry's lock for as long as it
// uses the iterator.
ServiceRegistry::SlotList::iterator ServiceRegistry::FindSlot(std::u16string_view name) {
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? order_.end() : found->second;
}

void ServiceRegistry::RemoveSlot(SlotList::iterator slot) {
  // The map's key is a view of the name stored in the slot, so the map entry has to go before the
  // slot that owns the text.
  by_name_.erase(std::u16string_view(slot->name));
  order_.erase(slot);
}

// `accessible` tells the two null results apart: false when the access check failed, true when the
// service was allowed but is busy or could not be loaded.
SoapService* ServiceRegistry::GetService(Database& database, std::u16string_view name, int64_t user, uint16_t role,
                                         NSquemot::GeneralLog* log, bool* accessible) {
  const size_t width = context_.ServiceFolderWidth();
  std::u16string folder;
  int64_t key = 0;
  if (!CheckAccess(database, key, folder, width > 0 ? width + 1 : kDefaultFolderRoom, name, user, role, log)) {
    if (accessible != nullptr) *accessible = false;
    return nullptr;
  }
  if (accessible != nullptr) *accessible = true;
  return GetServiceInFolder(name, folder, log);
}

// Starts over from the lookup whenever a lock could not be had or the slot changed meanwhile, with
// no lock of its own kept across the wait. Null means a busy sync service that does not postpone,
// or a definition that failed to load.
SoapService* ServiceRegistry::GetServiceInFolder(std::u16string_view name, std::u16string_view folder,
                                                 NSquemot::GeneralLog* log) {
  for (;;) {
    LockRead();
    const SlotList::iterator slot = FindSlot(name);
    if (slot != order_.end()) {
      SoapService* service = slot->service;
      const bool sync = service->IsSync();
      bool nested = false;
      if (sync) {
        bool new_hold = false;
        // Tried rather than waited for, because the registry's read lock is held here. Success
        // without a new hold means that this is a nested call inside one that already has the
        // service.
        if (!service->TryLockWrite(&new_hold)) {
          UnlockRead();
          if ((service->flags() & kServicePostpone) == 0) return nullptr;
          NSquemot::BackOffAfterContention();
          continue;
        }
        nested = !new_hold;
      } else {
        service->LockRead();
      }
      // A service already handed to the purge list can keep its slot for a moment, until the
      // caller that unloaded it removes the slot. The hold is given back and the lookup repeated.
      if (service->IsListed()) {
        ReleaseHold(*service, sync);
        UnlockRead();
        NSquemot::BackOffAfterContention();
        continue;
      }
      (void)service->Touch(std::time(nullptr));
      // A nested call of a sync service keeps the definition its outer call
      // still uses; the next outermost call reloads.
      if (service->folder() == folder || nested) {
        UnlockRead();
        return service;
      }
      // The hold keeps the service alive; the upgrade waits for the other
      // callers without the registry's lock.
      UnlockRead();
      // A failed upgrade leaves the read hold in place, so it is released before the retry. A sync
      // service is already held for writing.
      if (!sync && !service->UpgradeToWrite()) {
        service->UnlockRead();
        NSquemot::BackOffAfterContention();
        continue;
      }
      service->ClearDefinition();
      service->SetFolder(std::u16string(folder));
      if (service->LoadDefinition(log)) {
        // Back to a read hold, so that other callers can share an ordinary service again.
        if (!sync) (void)service->DowngradeToRead();
        return service;
      }
      // Pinned, the listed service outlives any purge until its map entry
      // is gone.
      service->Pin();
      Unload(*service, log, "unloadable");
      (void)service->UnlockWrite();
      // The service's lock is released before this one is taken: a caller waiting to read the
      // service holds the registry's read lock meanwhile, and the two could otherwise block each
      // other.
      LockWrite();
      const SlotList::iterator again = FindSlot(name);
      // Between the locks another caller may have removed the slot or put a newly loaded service
      // under the name; comparing the pointer keeps that one listed.
      if (again != order_.end() && again->service == service) RemoveSlot(again);
      UnlockWrite();
      service->Unpin();
      return nullptr;
    }
    if (!UpgradeToWrite()) {
      UnlockRead();
      NSquemot::BackOffAfterContention();
      continue;
    }
    // Looked up again under the write lock, since another caller may have loaded the same name
    // before the upgrade was granted.
    if (FindSlot(name) != order_.end()) {
      UnlockWrite();
      continue;
    }
    // Loading under the registry's write lock keeps a second caller from loading the same name.
    // The code below counts on a new service starting out held for writing by this thread.
    auto service = std::make_unique<SoapService>(*this, std::u16string(name));
    service->SetFolder(std::u16string(folder));
    if (!service->LoadDefinition(log)) {
      UnlockWrite();
      (void)service->UnlockWrite();
      return nullptr;
    }
    SoapService* loaded = service.release();
    order_.push_back({std::u16string(name), loaded});
    // The key views the name stored in the slot, not the `name` parameter, whose text may be gone
    // after the call.
    by_name_.emplace(std::u16string_view(order_.back().name), std::prev(order_.end()));
    UnlockWrite();
    if (!loaded->IsSync()) (void)loaded->DowngradeToRead();
    return loaded;
  }
}

void ServiceRegistry::ReleaseService(SoapService& service) { ReleaseHold(service, service.IsSync()); }

// Sends name, role and user to the access routine and reads one row with folder and key. `key` is
// set on success alone, while `folder` is emptied at the start.
bool ServiceRegistry::CheckAccess(Database& database, int64_t& key, std::u16string& folder, size_t folder_room,
                                  std::u16string_view name, int64_t user, uint16_t role, NSquemot::GeneralLog* log) {
  folder.clear();
  NSquemot::GeneralLog* database_log = log != nullptr ? log : &log_;
  const size_t width = context_.ServiceNameWidth();
  RoutineTextBuffer name_value((width > 0 ? width : name.size()) + 2);
  name_value.Set(name);
  RoutineArgument name_argument = name_value.Argument();
  if (width > 0) name_argument.column_size = static_cast<uint32_t>(width);
  // The role is bound as a signed 16-bit number with the same bits: 40000 goes out as -25536.
  int16_t role_value = static_cast<int16_t>(role);
  SQLLEN role_indicator = 0;
  RoutineInt64Value user_value{user};
  RoutineTextBuffer folder_value(folder_room);
  RoutineInt64Value key_value;
  bool ok = false;
  bool row = false;
  RoutineCall call(database, database_log, ActionRegistrationAccessRoutine());
  if (call.Start(nullptr, {name_argument, {&role_value, 0, 0, &role_indicator}, user_value.Argument()}) &&
      call.NextSet() && folder_value.Bind(database, database_log, 1) && key_value.Bind(database, database_log, 2)) {
    // A missing row is kept apart from a failed call: `ok` stays true, so the routine is finished
    // normally and the refusal is decided afterwards. The columns are unbound because their
    // buffers are locals.
    row = database.Fetch(database_log);
    ok = database.UnbindCols(database_log);
  }
  if (ok) {
    ok = call.Finish();
    ReleaseStatement(database, database_log);
  } else {
    (void)AbandonRoutineCall(call, database, database_log);
  }
  if (!ok || !row) {
    char role_text[8];
    std::snprintf(role_text, sizeof(role_text), "%hu", role);
    const std::string text =
        "Action: " + NSquemot::ToUtf8(name) + "\nUserID: " + std::to_string(user) + "\nRole: " + role_text;
    (void)database_log->LogText(kMsgServiceAccessFailed, text.c_str());
    return false;
  }
  const std::optional<std::u16string> text = folder_value.Text();
  // A row without a folder text or with a null key also refuses access, but writes no log entry.
  if (!text || key_value.indicator == SQL_NULL_DATA) return false;
  folder = *text;
  key = key_value.value;
  return true;
}

// Gives ownership to the purge list and leaves the slot alone; removing it is the caller's part.
// The log line names the service's folder, not its name.
void ServiceRegistry::Unload(SoapService& service, NSquemot::GeneralLog* log, std::string_view word) {
  if (log != nullptr) {
    const std::string text = "Service " + NSquemot::ToUtf8(service.FolderCopy()) + " was " + std::string(word) + ".";
    (void)log->LogText(kMsgServiceUnloaded, text.c_str());
  }
  Insert(std::unique_ptr<NSquemot::DeleteAbility>(&service));
}

bool ServiceRegistry::UnloadByName(std::u16string_view name) {
  LockWrite();
  const SlotList::iterator slot = FindSlot(name);
  const bool found = slot != order_.end();
  if (found) {
    Unload(*slot->service, &log_, "deleted");
    RemoveSlot(slot);
  }
  UnlockWrite();
  return found;
}

// The map is emptied before the list, as its keys view the names in the slots.
void ServiceRegistry::Clear() {
  LockWrite();
  for (const Slot& slot : order_) Unload(*slot.service, &log_, "cleared");
  by_name_.clear();
  order_.clear();
  UnlockWrite();
  (void)Purge(false);
}

// Skips the unloading when the registry is in use instead of waiting, but still purges. With a
// threshold of 600 and `now` at 10000, a service last used at 9399 goes and one used at 9400
// stays. A threshold of 0 turns idle unloading off.
void ServiceRegistry::UnloadIdle(int64_t now) {
  if (threshold_ != 0 && TryLockWrite()) {
    for (SlotList::iterator slot = order_.begin(); slot != order_.end();) {
      const SlotList::iterator next = std::next(slot);
      SoapService& service = *slot->service;
      // The purge list already owns this service, so just its slot is dropped; unloading it again
      // would give it a second owner.
      if (service.IsListed()) {
        RemoveSlot(slot);
      } else if (service.LastAccess() < now - static_cast<int64_t>(threshold_)) {
        Unload(service, &log_, "maintained");
        RemoveSlot(slot);
      }
      slot = next;
    }
    UnlockWrite();
  }
  (void)Purge(false);
}

void ServiceRegistry::WriteServiceList(NSquemot::Buffer& reply) {
  reply.AppendText("<soap-services type=\"ok\">");
  // Pinned, the services outlive a purge while their entries are written
  // without the registry's lock (an entry waits for a sync service's call).
  std::vector<SoapService*> services;
  LockRead();
  services.reserve(order_.size());
  for (const Slot& slot : order_) {
    slot.service->Pin();
    services.push_back(slot.service);
  }
  UnlockRead();
  for (SoapService* service : services) {
    service->WriteListEntry(reply);
    service->Unpin();
  }
  reply.AppendText("</soap-services>");
}

// The first request for a name creates its empty record.
ServiceCallStats& ServiceRegistry::StatisticsOf(std::u16string_view name) {
  InternPool* names = context_.StatisticsNames();
  return statistics_[(names != nullptr ? *names : own_names_).InternString(name)];
}

void ServiceRegistry::ForEachStatistics(
    const std::function<void(std::u16string_view name, ServiceCallStats& stats)>& visit) {
  for (auto& [name, stats] : statistics_) visit(name, stats);
}

uint64_t ServiceRegistry::ServiceCount() {
  LockRead();
  const uint64_t count = order_.size();
  UnlockRead();
  return count;
}

bool ServiceRegistry::HasSharedFault() {
  LockRead();
  const bool has = has_shared_fault_;
  UnlockRead();
  return has;
}

// Loading sets the three paths together or clears them all. The shared fault document does not
// count here.
bool ServiceRegistry::HasSharedTemplates() {
  LockRead();
  const bool known = std::ranges::none_of(shared_paths_, [](const std::u16string& path) { return path.empty(); });
  UnlockRead();
  return known;
}

// Returns a copy made under the lock, so a reload cannot change it in the caller's hands. `index`
// is 0 to 2 and is not checked.
std::u16string ServiceRegistry::SharedPath(int index) {
  LockRead();
  std::u16string path = shared_paths_[index];
  UnlockRead();
  return path;
}

// Reads the fault document before taking the lock, then replaces the shared state under it. A
// missing document is logged and tolerated, but a failed read or an unusable template leaves
// everything cleared and answers false.
bool ServiceRegistry::LoadSharedTemplates(NSquemot::GeneralLog* log, XsltTemplateCache* cache) {
  if (cache == nullptr) cache = cache_;
  // Without a web root there is no shared folder, and no service either.
  if (SharedFolder().empty()) {
    FreeSharedTemplates();
    return false;
  }
  const std::string fault_path = NSquemot::ToUtf8(SharedFolder()) + "soap-unifault.xml";
  std::string document;
  bool has_document = false;
  bool read_failed = false;
  struct stat status {};
  std::ifstream file;
  if (::stat(fault_path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
    file.open(fault_path, std::ios::binary);
  }
  if (file.is_open()) {
    std::ostringstream bytes;
    bytes << file.rdbuf();
    document = bytes.str();
    // A length other than the one stat gave counts as a failed read, for instance when the file
    // changed in between. An empty file passes with 0 on both sides.
    if (file.bad() || document.size() != static_cast<size_t>(status.st_size)) {
      if (log != nullptr) (void)log->LogText(kMsgSharedFaultNotRead, fault_path.c_str());
      read_failed = true;
    } else {
      has_document = true;
    }
  } else if (log != nullptr) {
    (void)log->LogText(kMsgSharedFaultMissing, fault_path.c_str());
  }
  LockWrite();
  // This takes the write lock a second time on the same thread, so the lock has to allow nesting.
  FreeSharedTemplates();
  if (read_failed) {
    UnlockWrite();
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!ResolveSharedPath(NSquemot::ToUtf16(kSharedTemplateNames[i]), shared_paths_[i], log)) {
      FreeSharedTemplates();
      UnlockWrite();
      return false;
    }
  }
  shared_fault_ = std::move(document);
  has_shared_fault_ = has_document;
  for (int i = 0; i < 3; ++i) {
    // Loads each stylesheet into the cache to show that it is usable. The entry comes back held
    // for reading and is released at once; later users look it up by path. Without a cache the
    // load fails here.
    XsltTemplateEntry* entry = cache != nullptr ? cache->Get(shared_paths_[i], log) : nullptr;
    if (entry == nullptr) {
      if (log != nullptr) (void)log->LogText(kMsgSharedTemplateNotLoaded, kSharedTemplateNames[i]);
      FreeSharedTemplates();
      UnlockWrite();
      return false;
    }
    entry->UnlockRead();
  }
  UnlockWrite();
  return true;
}

void ServiceRegistry::FreeSharedTemplates() {
  LockWrite();
  shared_fault_.clear();
  shared_fault_.shrink_to_fit();
  has_shared_fault_ = false;
  for (std::u16string& path : shared_paths_) path.clear();
  UnlockWrite();
}

}  // namespace vantorel
