#pragma once
// A loaded service of the service API.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/cache/cache_entry.h"
#include "services/unique_pdk_list.h"

namespace vantorel {

class ServiceInstance;

// Where a service lives below the web root.
class SoapServiceEntry {
 public:
  SoapServiceEntry(const ServiceInstance& instance, std::u16string path)
      : instance_(instance), path_(std::move(path)) {}
  virtual ~SoapServiceEntry() = default;

  const std::u16string& path() const { return path_; }
  // The path without its first n characters, n being the length of the
  // setting webroot: the path relative to the web root. Empty when the path
  // is not longer than the web root.
  std::u16string_view RelativePath() const;

 private:
  const ServiceInstance& instance_;
  std::u16string path_;
};

class SoapService : public SoapServiceEntry, public NSquemot::VeryAbstractCacheEntry {
 public:
  // Born write-held by the calling thread, like every cache entry.
  SoapService(const ServiceInstance& instance, std::u16string name, std::u16string path)
      : SoapServiceEntry(instance, std::move(path)), name_(std::move(name)) {}
  ~SoapService() override = default;

  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
};

}  // namespace vantorel
