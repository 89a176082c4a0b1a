#pragma once
// The loaded services of the instance by name, the stylesheets they all
// share, and the run-action worker threads the services started.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "foundation/cache/unsized_abstract_cache.h"
#include "foundation/log/general_log.h"
#include "foundation/sync/basic_lock.h"
#include "services/service_instance.h"
#include "services/soap_service.h"
#include "services/xslt_handles.h"

namespace vantorel {

// "Service %s was %s."
inline constexpr uint32_t kMsgServiceUnloaded = 1110002;

class ServiceRegistry : public NSquemot::UnsizedAbstractCache {
 public:
  // `threshold` is the setting soap_threshold; `log` the instance's log, to
  // which the registry reports unloaded services. Ends by loading the shared
  // stylesheets.
  ServiceRegistry(ServiceInstance& instance, ServiceContext& context, uint32_t threshold, NSquemot::GeneralLog& log);
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;
  // Unloads every service first, then releases the shared stylesheets, the
  // worker list and both maps, and last the services still held elsewhere.
  ~ServiceRegistry() override;

  // Loads extract-soap.xsl, final-soap.xsl, soap-error.xsl and
  // soap-unifault.xml from the instance's shared transforms folder; a file
  // that cannot be read leaves its slot empty.
  void LoadSharedTemplates(ServiceContext& context, NSquemot::GeneralLog& log);

  // Takes the service over under its name (the service's maker releases its
  // write hold when done); false when the name is taken.
  [[nodiscard]] bool Add(std::unique_ptr<SoapService> service);
  // Logs 1110002 with `reason` and releases the service; it is deleted once
  // no thread holds it. False when no service has that name.
  bool Unload(std::u16string_view name, NSquemot::GeneralLog& log, std::string_view reason);
  // Unloads every service with the reason "cleared".
  void Clear();
  uint64_t ServiceCount();

  // How many of the four shared stylesheets are loaded.
  int SharedTemplateCount() const;

  // The run-action worker threads, guarded by the worker lock.
  NSquemot::BasicLock& worker_lock() { return worker_lock_; }
  std::vector<std::thread>& workers() { return workers_; }

  uint32_t threshold() const { return threshold_; }
  // A counter the service subsystem keeps; 0 at construction.
  uint32_t counter() const { return counter_; }
  ServiceInstance& instance() const { return instance_; }

 private:
  NSquemot::BasicLock worker_lock_;
  std::unordered_map<std::u16string, std::unique_ptr<SoapService>> services_;     // lock words
  std::unordered_map<std::u16string, std::unique_ptr<UniquePdkList>> pdk_lists_;  // lock words
  std::vector<std::thread> workers_;                                              // worker_lock_
  XsltStylesheetHolder extract_soap_;
  XsltStylesheetHolder final_soap_;
  XsltStylesheetHolder soap_error_;
  XmlDocumentHolder soap_unifault_;
  XsltStylesheetHolder further_template_;
  uint32_t threshold_;
  uint32_t counter_ = 0;
  ServiceInstance& instance_;
  NSquemot::GeneralLog& log_;
};

}  // namespace vantorel
