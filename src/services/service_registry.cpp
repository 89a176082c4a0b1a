#include "services/service_registry.h"

#include <string>
#include <vector>

#include "foundation/cache/start_small.h"
#include "foundation/text/utf.h"

namespace vantorel {

ServiceRegistry::ServiceRegistry(ServiceInstance& instance, ServiceContext& context, uint32_t threshold,
                                 NSquemot::GeneralLog& log)
    : threshold_(threshold), instance_(instance), log_(log) {
  NSquemot::StartSmall(services_);
  NSquemot::StartSmall(pdk_lists_);
  LoadSharedTemplates(context, log);
}

ServiceRegistry::~ServiceRegistry() {
  Clear();
  extract_soap_.reset();
  final_soap_.reset();
  soap_error_.reset();
  soap_unifault_.reset();
  further_template_.reset();
  worker_lock_.Lock();
  std::vector<std::thread> workers;
  workers.swap(workers_);
  worker_lock_.Unlock();
  // The context reaps the workers before it goes; one still running is
  // waited for rather than left with a freed registry.
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
  pdk_lists_.clear();
  services_.clear();
  (void)Purge(true);
}

void ServiceRegistry::LoadSharedTemplates(ServiceContext& /*context*/, NSquemot::GeneralLog& /*log*/) {
  const std::u16string_view folder = instance_.SharedTransformsFolder();
  if (folder.empty()) return;
  const std::string base = NSquemot::ToUtf8(folder);
  extract_soap_ = CompileStylesheetFile(base + "extract-soap.xsl");
  final_soap_ = CompileStylesheetFile(base + "final-soap.xsl");
  soap_error_ = CompileStylesheetFile(base + "soap-error.xsl");
  soap_unifault_ = ReadXmlFile(base + "soap-unifault.xml");
}

bool ServiceRegistry::Add(std::unique_ptr<SoapService> service) {
  LockWrite();
  const std::u16string name = service->name();
  const bool added = services_.emplace(name, std::move(service)).second;
  UnlockWrite();
  return added;
}

bool ServiceRegistry::Unload(std::u16string_view name, NSquemot::GeneralLog& log, std::string_view reason) {
  std::unique_ptr<SoapService> service;
  LockWrite();
  const auto found = services_.find(std::u16string(name));
  if (found != services_.end()) {
    service = std::move(found->second);
    services_.erase(found);
  }
  UnlockWrite();
  if (service == nullptr) return false;
  const std::string text = "Service " + NSquemot::ToUtf8(name) + " was " + std::string(reason) + ".";
  log.LogText(kMsgServiceUnloaded, text.c_str());
  Insert(std::move(service));
  (void)Purge(false);  // a service still in use waits on the list
  return true;
}

void ServiceRegistry::Clear() {
  std::vector<std::u16string> names;
  LockRead();
  names.reserve(services_.size());
  for (const auto& [name, service] : services_) names.push_back(name);
  UnlockRead();
  for (const std::u16string& name : names) (void)Unload(name, log_, "cleared");
}

uint64_t ServiceRegistry::ServiceCount() {
  LockRead();
  const uint64_t count = services_.size();
  UnlockRead();
  return count;
}

int ServiceRegistry::SharedTemplateCount() const {
  return (extract_soap_ != nullptr ? 1 : 0) + (final_soap_ != nullptr ? 1 : 0) + (soap_error_ != nullptr ? 1 : 0) +
         (soap_unifault_ != nullptr ? 1 : 0);
}

}  // namespace vantorel
