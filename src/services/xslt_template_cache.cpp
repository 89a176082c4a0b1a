#include "services/xslt_template_cache.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "services/service_instance.h"
#include "services/xslt_engine.h"

namespace vantorel {
namespace {

// The last-write time of `path`; false when the file cannot be reached.
bool StylesheetWriteTime(const std::string& path, struct timespec& time) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  time = status.st_mtim;
  return true;
}

}  // namespace

XsltTemplateEntry::XsltTemplateEntry(std::u16string path, XsltStylesheetHolder stylesheet,
                                     std::vector<std::string> parameter_names)
    : path_(std::move(path)), stylesheet_(std::move(stylesheet)), parameter_names_(std::move(parameter_names)) {
  for (uint64_t i = 0; i < parameter_names_.size(); ++i) parameter_index_.emplace(parameter_names_[i], i);
}

XsltTemplateEntry::XsltTemplateEntry(std::u16string path, XsltTemplateCache& owner)
    : path_(std::move(path)), owner_(&owner) {}

XsltTemplateEntry::~XsltTemplateEntry() {
  Unload();
  parameter_index_.clear();
  parameter_names_.clear();
  path_.clear();
}

void XsltTemplateEntry::Unload() {
  // Re-entered by a holder of the write lock, which keeps its own level.
  (void)LockWrite();
  write_time_ = {};
  stylesheet_.reset();
  parameter_index_.clear();
  parameter_names_.clear();
  (void)UnlockWrite();
}

bool XsltTemplateEntry::Load(bool* refused, NSquemot::GeneralLog* log) {
  if (refused != nullptr) {
    if (!UpgradeToWrite()) {
      *refused = true;
      return false;
    }
    *refused = false;
  }
  Unload();
  const std::string path = NSquemot::ToUtf8(path_);
  std::string root;
  if (owner_ != nullptr) root = NSquemot::ToUtf8(owner_->instance().WebRoot());
  std::vector<std::string> names;
  std::string report;
  XsltStylesheetHolder stylesheet = LoadXslTemplate(path, root, &names, log, &report);
  // What the engine said goes to the log only; callers answer with their
  // fixed texts.
  if (stylesheet == nullptr && log != nullptr && !report.empty()) {
    (void)log->LogText(kMsgXsltTemplateNotLoaded, (RelativePath() + ": " + report).c_str());
  }
  struct timespec time {};
  const bool loaded = stylesheet != nullptr && StylesheetWriteTime(path, time);
  if (loaded) {
    stylesheet_ = std::move(stylesheet);
    parameter_names_ = std::move(names);
    for (uint64_t i = 0; i < parameter_names_.size(); ++i) parameter_index_.emplace(parameter_names_[i], i);
    write_time_ = time;
  }
  (void)DowngradeToRead();
  return loaded;
}

std::string XsltTemplateEntry::RelativePath() const {
  std::u16string_view path = path_;
  if (owner_ != nullptr) {
    const std::u16string_view root = owner_->instance().WebRoot();
    if (path.starts_with(root)) path.remove_prefix(root.size());
  }
  return NSquemot::ToUtf8(path);
}

int64_t XsltTemplateEntry::ParameterIndex(const std::string& name) const {
  const auto found = parameter_index_.find(name);
  return found == parameter_index_.end() ? -1 : static_cast<int64_t>(found->second);
}

void RetireXsltTemplateEntry(std::unique_ptr<XsltTemplateEntry> entry) {
  if (entry == nullptr) return;
  entry->Unload();
  while (!entry->CanDelete()) std::this_thread::yield();
  entry.reset();
}

XsltTemplateCache::XsltTemplateCache(ServiceInstance& instance, uint32_t threshold)
    : by_path_(8), threshold_(threshold), instance_(instance) {
  by_path_.max_load_factor(1.0F);
}

XsltTemplateCache::~XsltTemplateCache() {
  Clear();
  by_path_.clear();
}

XsltTemplateEntry* XsltTemplateCache::Get(const std::u16string& path, NSquemot::GeneralLog* log) {
  for (;;) {
    XsltTemplateEntry* entry = nullptr;
    LockRead();
    const auto found = by_path_.find(path);
    if (found != by_path_.end()) {
      entry = found->second.get();
      entry->LockRead();
      (void)entry->Touch(std::time(nullptr));
      UnlockRead();
    } else {
      UnlockRead();
      if (!BeginFirstLoad(path)) continue;
      // Loaded outside the cache lock: compiling may take long.
      auto fresh = std::make_unique<XsltTemplateEntry>(path, *this);
      if (!fresh->Load(nullptr, log) || !fresh->HasStylesheet()) {
        fresh->UnlockRead();
        EndFirstLoad(path);
        return nullptr;
      }
      LockWrite();
      const auto again = by_path_.find(path);
      if (again == by_path_.end()) {
        entry = fresh.get();
        by_path_.emplace(path, std::move(fresh));
        UnlockWrite();
        EndFirstLoad(path);
        return entry;  // just loaded: no time check
      }
      // Another thread was faster: use its entry, drop ours.
      entry = again->second.get();
      entry->LockRead();
      (void)entry->Touch(std::time(nullptr));
      fresh->UnlockRead();
      UnlockWrite();
      EndFirstLoad(path);
      fresh.reset();
    }
    if (!instance_.VerifyStylesheetFiles()) return entry;
    if (entry->HasWriteTime()) {
      struct timespec time {};
      // A file that cannot be reached keeps its compiled stylesheet in use.
      if (!StylesheetWriteTime(NSquemot::ToUtf8(path), time)) return entry;
      if (entry->SameWriteTime(time)) return entry;
    }
    bool refused = false;
    if (entry->Load(&refused, log)) return entry;
    entry->UnlockRead();
    if (!refused) return nullptr;
    // Another reader reloads it: back off and look again.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 50 + 1));  // NOLINT(cert-msc30-c)
  }
}

bool XsltTemplateCache::BeginFirstLoad(const std::u16string& path) {
  std::unique_lock<std::mutex> lock(loading_lock_);
  if (loading_.insert(path).second) return true;
  loading_done_.wait(lock, [&] { return !loading_.contains(path); });
  return false;
}

void XsltTemplateCache::EndFirstLoad(const std::u16string& path) {
  {
    const std::lock_guard<std::mutex> lock(loading_lock_);
    loading_.erase(path);
  }
  loading_done_.notify_all();
}

XsltTemplateEntry* XsltTemplateCache::Insert(std::unique_ptr<XsltTemplateEntry> entry) {
  XsltTemplateEntry* inserted = entry.get();
  std::unique_ptr<XsltTemplateEntry> previous;
  LockWrite();
  std::unique_ptr<XsltTemplateEntry>& slot = by_path_[entry->path()];
  previous = std::move(slot);
  slot = std::move(entry);
  UnlockWrite();
  RetireXsltTemplateEntry(std::move(previous));
  return inserted;
}

bool XsltTemplateCache::Remove(const std::u16string& path) {
  std::unique_ptr<XsltTemplateEntry> removed;
  LockWrite();
  const auto found = by_path_.find(path);
  if (found != by_path_.end()) {
    removed = std::move(found->second);
    by_path_.erase(found);
  }
  UnlockWrite();
  // A caller may hold this entry while it waits for the cache lock (a
  // second stylesheet of the same request): wait for it only now.
  const bool had = removed != nullptr;
  RetireXsltTemplateEntry(std::move(removed));
  return had;
}

void XsltTemplateCache::Clear() {
  std::unordered_map<std::u16string, std::unique_ptr<XsltTemplateEntry>> entries;
  LockWrite();
  entries.swap(by_path_);
  UnlockWrite();
  // Out of the map no lookup finds an entry any more; the write lock of the
  // unload waits for the threads that still read it.
  for (auto& [path, entry] : entries) RetireXsltTemplateEntry(std::move(entry));
}

void XsltTemplateCache::ExpireIdle(int64_t now) {
  if (threshold_ == 0) return;
  const int64_t cut_off = now - static_cast<int64_t>(threshold_);
  std::vector<std::unique_ptr<XsltTemplateEntry>> idle;
  LockWrite();
  // Under the write lock no Get can take a new hold on an entry, so one that
  // nobody holds now is nobody's once it has left the map.
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    if (it->second->LastAccess() < cut_off && it->second->CanDelete()) {
      idle.push_back(std::move(it->second));
      it = by_path_.erase(it);
    } else {
      ++it;
    }
  }
  UnlockWrite();
  for (auto& entry : idle) RetireXsltTemplateEntry(std::move(entry));
}

uint64_t XsltTemplateCache::EntryCount() {
  LockRead();
  const uint64_t count = by_path_.size();
  UnlockRead();
  return count;
}

}  // namespace vantorel
