#pragma once
// The compiled stylesheets of the instance by their path, shared by every
// transformation that uses them.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/cache/absolute_abstract_cache.h"
#include "foundation/cache/cache_entry.h"
#include "services/xslt_handles.h"

namespace vantorel {

class ServiceInstance;

class XsltTemplateEntry : public NSquemot::CacheEntry {
 public:
  // Born write-held by the calling thread, like every cache entry.
  XsltTemplateEntry(std::u16string path, XsltStylesheetHolder stylesheet, std::vector<std::string> parameter_names);
  // Unloads the entry, then frees its path and parameter names.
  ~XsltTemplateEntry() override;

  // Under the entry's write lock releases the compiled stylesheet (and with
  // it its document) and the parameter names.
  void Unload();

  const std::u16string& path() const { return path_; }
  bool HasStylesheet() const { return stylesheet_ != nullptr; }
  xsltStylesheet* stylesheet() const { return stylesheet_.get(); }
  // Position of a parameter name, or -1.
  int64_t ParameterIndex(const std::string& name) const;
  uint64_t ParameterCount() const { return parameter_names_.size(); }

 private:
  std::u16string path_;
  XsltStylesheetHolder stylesheet_;
  std::vector<std::string> parameter_names_;
  std::unordered_map<std::string, uint64_t> parameter_index_;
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

  // Takes the entry over under its path, replacing any entry of that path;
  // answers the entry.
  XsltTemplateEntry* Insert(std::unique_ptr<XsltTemplateEntry> entry);
  // Removes every entry: each is unloaded under its write lock, which waits
  // for the threads still reading it, and deleted once idle.
  void Clear();
  uint64_t EntryCount();

  uint32_t threshold() const { return threshold_; }
  ServiceInstance& instance() const { return instance_; }

 private:
  std::unordered_map<std::u16string, std::unique_ptr<XsltTemplateEntry>> by_path_;  // lock words
  uint32_t threshold_;
  ServiceInstance& instance_;
};

}  // namespace vantorel
