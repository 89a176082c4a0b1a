#pragma once
// The compiled stylesheets of the instance by their path, shared by every
// transformation that uses them. The path is the key as given (exact
// comparison); each entry records the file's last-write time and, when the
// instance verifies stylesheet files, is reloaded once the file changed.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/cache/cache_entry.h"
#include "services/xslt_handles.h"
#include "services/xslt_run_gate.h"

namespace NSquemot {
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

class ServiceInstance;
class XsltTemplateCache;

// A stylesheet that cannot be loaded: the text is its path below the web
// root and what the engine reported (the id the processor reports a
// template it cannot use with).
inline constexpr uint32_t kMsgXsltTemplateNotLoaded = 1110023;

class XsltTemplateEntry : public NSquemot::CacheEntry {
 public:
  // Born write-held by the calling thread, like every cache entry.
  XsltTemplateEntry(std::u16string path, XsltStylesheetHolder stylesheet, std::vector<std::string> parameter_names);
  // An empty entry of `owner` for its Get, born write-held.
  XsltTemplateEntry(std::u16string path, XsltTemplateCache& owner);
  // Unloads the entry, then frees its path and parameter names.
  ~XsltTemplateEntry() override;

  // Under the entry's write lock releases the compiled stylesheet (and with
  // it its document) and the parameter names, and forgets the file's time.
  void Unload();
  // (Re)loads the stylesheet and records the file's last-write time; the
  // caller leaves with a read hold. With `refused`, the caller holds a read
  // hold to upgrade: when another upgrade is pending, *refused is set and
  // nothing changes. Without it, the caller holds the write hold. A file
  // that cannot be loaded is reported to `log` when given, with what the
  // engine said.
  [[nodiscard]] bool Load(bool* refused, NSquemot::GeneralLog* log);

  const std::u16string& path() const { return path_; }
  // The cache the entry was loaded for, or null.
  XsltTemplateCache* owner() const { return owner_; }
  // The path after the web root, UTF-8 (the whole path when it does not
  // start with the web root).
  std::string RelativePath() const;
  bool HasStylesheet() const { return stylesheet_ != nullptr; }
  xsltStylesheet* stylesheet() const { return stylesheet_.get(); }
  // Position of a parameter name, or -1.
  int64_t ParameterIndex(const std::string& name) const;
  uint64_t ParameterCount() const { return parameter_names_.size(); }
  // The names the stylesheet declares at its top level, in document order.
  const std::vector<std::string>& parameter_names() const { return parameter_names_; }
  // Whether the file's last-write time was recorded (the entry is loaded).
  bool HasWriteTime() const { return write_time_.tv_sec != 0 || write_time_.tv_nsec != 0; }
  bool SameWriteTime(const struct timespec& time) const {
    return write_time_.tv_sec == time.tv_sec && write_time_.tv_nsec == time.tv_nsec;
  }

 private:
  std::u16string path_;
  XsltTemplateCache* owner_ = nullptr;
  XsltStylesheetHolder stylesheet_;
  std::vector<std::string> parameter_names_;
  std::unordered_map<std::string, uint64_t> parameter_index_;
  struct timespec write_time_ = {};  // zero while unloaded
};

class XsltTemplateCache : public NSquemot::AbsoluteAbstractCache {
 public:
  // `threshold` is the setting xslt_threshold (seconds a template may stay
  // unused).
  XsltTemplateCache(ServiceInstance& instance, uint32_t threshold);
  XsltTemplateCache(const XsltTemplateCache&) = delete;
  XsltTemplateCache& operator=(const XsltTemplateCache&) = delete;
  // Clears the cache before its path map and its lock words go.
  ~XsltTemplateCache() override;

  // The entry of the stylesheet file `path` with one read hold taken for
  // the caller, loading it when absent and reloading it when its file
  // changed; null when it cannot be loaded. `log` hears of refused files.
  // Threads that ask for an absent path at once wait for one of them to
  // compile it.
  XsltTemplateEntry* Get(const std::u16string& path, NSquemot::GeneralLog* log = nullptr);
  // Takes the entry over under its path, replacing any entry of that path;
  // answers the entry.
  XsltTemplateEntry* Insert(std::unique_ptr<XsltTemplateEntry> entry);
  // Removes the entry of `path`; true when there was one. Like Clear, it
  // waits for the entry's readers only after the cache lock is given back.
  bool Remove(const std::u16string& path);
  // Removes every entry: each is unloaded under its write lock, which waits
  // for the threads still reading it, and deleted once idle.
  void Clear();
  // Removes the entries nobody holds whose last use is older than `now`
  // (seconds since the epoch) less the idle limit; nothing when the limit is
  // 0. Like Clear, it deletes them after giving the cache lock back.
  void ExpireIdle(int64_t now);
  uint64_t EntryCount();

  uint32_t threshold() const { return threshold_; }
  ServiceInstance& instance() const { return instance_; }
  // Bounds the transformations of this cache's stylesheets that run at once.
  XsltRunGate& run_gate() { return run_gate_; }

 private:
  // Takes the first load of `path` for the caller, or waits while another
  // thread loads it and answers false.
  bool BeginFirstLoad(const std::u16string& path);
  void EndFirstLoad(const std::u16string& path);

  std::unordered_map<std::u16string, std::unique_ptr<XsltTemplateEntry>> by_path_;  // lock words
  // The absent paths a thread is loading; never held with the lock words.
  std::mutex loading_lock_;
  std::condition_variable loading_done_;
  std::unordered_set<std::u16string> loading_;  // guarded by loading_lock_
  uint32_t threshold_;
  ServiceInstance& instance_;
  XsltRunGate run_gate_;
};

// Unloads and deletes an entry that no lookup can find any more, once its
// readers are gone.
void RetireXsltTemplateEntry(std::unique_ptr<XsltTemplateEntry> entry);

}  // namespace vantorel
