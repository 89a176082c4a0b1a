#pragma once
// The loaded services of the instance by name, the paths of the files all
// services share, the call statistics per service, and the run-action
// worker threads the services started.
//
// Lock order: the registry's lock words, then a service's. Nothing is
// deleted, and no holder is waited for, under the registry's lock: unloaded
// services go to the deletion list and a purge after the lock deletes those
// nobody holds.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/log/general_log.h"
#include "foundation/sync/basic_lock.h"
#include "server_core/statistics/intern_pool.h"
#include "services/protocol_format.h"
#include "services/service_instance.h"
#include "services/soap_service.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class Database;
class HttpRequest;
class XsltTemplateCache;

// "Service %s was %s."
inline constexpr uint32_t kMsgServiceUnloaded = 1110002;
// The access check failed or found no row.
inline constexpr uint32_t kMsgServiceAccessFailed = 1110008;
// A shared template does not load (its file name).
inline constexpr uint32_t kMsgSharedTemplateNotLoaded = 1110020;
// soap-unifault.xml opened but was not read whole.
inline constexpr uint32_t kMsgSharedFaultNotRead = 1110021;
// soap-unifault.xml does not open (the registry works without it).
inline constexpr uint32_t kMsgSharedFaultMissing = 1110022;

struct ServiceCallStats {
  uint64_t successes = 0;
  uint64_t failures = 0;
  uint64_t squared_microseconds = 0;
  uint64_t average_microseconds = 0;
  uint64_t deepest_nesting = 0;
};

class ServiceRegistry : public NSquemot::UnsizedAbstractCache {
 public:
  // `threshold` is the setting soap_threshold; `log` the instance's log.
  // `cache` is the context's stylesheet cache (none: no template loads).
  // Ends by loading the shared files; the answer is not kept.
  ServiceRegistry(ServiceInstance& instance, ServiceContext& context, uint32_t threshold, NSquemot::GeneralLog& log);
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;
  // Unloads every service, frees the shared files, and deletes every listed
  // service whether or not it is held.
  ~ServiceRegistry() override;

  // The service `name` for a caller, after the database's access check:
  // write-held when it is sync, read-held otherwise. None with
  // `accessible` false: refused; with it true: the definition failed to
  // load or a sync service was busy.
  SoapService* GetService(Database& database, std::u16string_view name, int64_t user, uint16_t role,
                          NSquemot::GeneralLog* log, bool* accessible);
  // The part of GetService after the access check: `folder` is what the
  // database named for the service.
  SoapService* GetServiceInFolder(std::u16string_view name, std::u16string_view folder, NSquemot::GeneralLog* log);
  // Releases a service GetService answered.
  static void ReleaseService(SoapService& service);
  // Calls prtestsoap: the folder and the registration's key for an allowed
  // (name, role, user). `folder_room` is the folder column's width plus one.
  [[nodiscard]] bool CheckAccess(Database& database, int64_t& key, std::u16string& folder, size_t folder_room,
                                 std::u16string_view name, int64_t user, uint16_t role, NSquemot::GeneralLog* log);

  // Logs 1110002 with the folder and `word` (when `log` is given) and lists
  // the service for deletion; the map entry is the caller's.
  void Unload(SoapService& service, NSquemot::GeneralLog* log, std::string_view word);
  // True when a service of that name was loaded; it is unloaded ("deleted").
  bool UnloadByName(std::u16string_view name);
  // Unloads every service ("cleared"), then purges.
  void Clear();
  // Unloads ("maintained") the services not called since `now` less the
  // idle limit, unless the registry's lock is busy; then purges.
  void UnloadIdle(int64_t now);

  // The soap-services reply.
  void WriteServiceList(NSquemot::Buffer& reply);
  void LockStatistics() { statistics_lock_.Lock(); }
  void UnlockStatistics() { statistics_lock_.Unlock(); }
  // The record of `name`, created when missing; under the statistics lock.
  // The name is interned in the context's statistics names (or the
  // registry's own), so records are found by the name's address.
  ServiceCallStats& StatisticsOf(std::u16string_view name);
  // Every service's record with its name, under the statistics lock; what
  // `visit` writes into a record stays.
  void ForEachStatistics(const std::function<void(std::u16string_view name, ServiceCallStats& stats)>& visit);

  // Reads soap-unifault.xml and test-loads the three shared templates;
  // false (keeping none of them) when a template does not load.
  [[nodiscard]] bool LoadSharedTemplates(NSquemot::GeneralLog* log, XsltTemplateCache* cache);
  void FreeSharedTemplates();
  // `relative` below the shared transforms folder, kept inside the web root.
  [[nodiscard]] bool ResolveSharedPath(std::u16string_view relative, std::u16string& path,
                                       NSquemot::GeneralLog* log) const;

  // The fault of a call without a service, or a service's fallback
  // (service_fault.cpp).
  void WriteFault(NSquemot::Buffer& output, bool sender, const char* reason, const char* detail, ProtocolFormat format,
                  std::u16string_view error_format, HttpRequest* request, uint16_t status, NSquemot::Buffer* input);

  uint64_t ServiceCount();
  bool HasSharedFault();
  // The shared transforms folder: web root + "/shared/actions/_transforms/".
  std::u16string SharedFolder() const;
  // Paths of soap-error.xsl, extract-soap.xsl, final-soap.xsl (empty: none).
  std::u16string SharedPath(int index);
  // Whether all three of those paths are known.
  bool HasSharedTemplates();

  // The run-action worker threads, guarded by the worker lock.
  NSquemot::BasicLock& worker_lock() { return worker_lock_; }
  std::vector<std::thread>& workers() { return workers_; }

  uint32_t threshold() const { return threshold_; }
  ServiceInstance& instance() const { return instance_; }
  ServiceContext& context() const { return context_; }
  XsltTemplateCache* template_cache() const { return cache_; }
  NSquemot::GeneralLog& log() const { return log_; }

 private:
  struct Slot {
    std::u16string name;
    SoapService* service;  // owned until listed for deletion
  };
  using SlotList = std::list<Slot>;

  // Removes the map entry of `slot` (its service is listed already).
  void RemoveSlot(SlotList::iterator slot);
  SlotList::iterator FindSlot(std::u16string_view name);

  NSquemot::BasicLock worker_lock_;
  SlotList order_;                                                       // lock words
  std::unordered_map<std::u16string_view, SlotList::iterator> by_name_;  // lock words; keys view the slots
  // Keyed by interned names: the context's statistics names, else own_names_.
  std::unordered_map<const char16_t*, ServiceCallStats> statistics_;  // statistics_lock_
  InternPool own_names_;
  std::vector<std::thread> workers_;  // worker_lock_
  std::string shared_fault_;          // lock words
  bool has_shared_fault_ = false;     // lock words
  std::u16string shared_paths_[3];    // lock words
  uint32_t threshold_;
  NSquemot::BasicLock statistics_lock_;
  ServiceInstance& instance_;
  ServiceContext& context_;
  XsltTemplateCache* cache_;
  NSquemot::GeneralLog& log_;
};

}  // namespace vantorel
