#include "services/xslt_template_cache.h"

#include <thread>

#include "services/service_instance.h"

namespace vantorel {

XsltTemplateEntry::XsltTemplateEntry(std::u16string path, XsltStylesheetHolder stylesheet,
                                     std::vector<std::string> parameter_names)
    : path_(std::move(path)), stylesheet_(std::move(stylesheet)), parameter_names_(std::move(parameter_names)) {
  for (uint64_t i = 0; i < parameter_names_.size(); ++i) parameter_index_.emplace(parameter_names_[i], i);
}

XsltTemplateEntry::~XsltTemplateEntry() {
  Unload();
  parameter_index_.clear();
  parameter_names_.clear();
  path_.clear();
}

void XsltTemplateEntry::Unload() {
  const bool new_hold = LockWrite();
  stylesheet_.reset();
  parameter_index_.clear();
  parameter_names_.clear();
  if (new_hold) (void)UnlockWrite();
}

int64_t XsltTemplateEntry::ParameterIndex(const std::string& name) const {
  const auto found = parameter_index_.find(name);
  return found == parameter_index_.end() ? -1 : static_cast<int64_t>(found->second);
}

XsltTemplateCache::XsltTemplateCache(ServiceInstance& instance, uint32_t threshold)
    : by_path_(8), threshold_(threshold), instance_(instance) {
  by_path_.max_load_factor(1.0F);
}

XsltTemplateCache::~XsltTemplateCache() {
  Clear();
  by_path_.clear();
}

XsltTemplateEntry* XsltTemplateCache::Insert(std::unique_ptr<XsltTemplateEntry> entry) {
  XsltTemplateEntry* inserted = entry.get();
  std::unique_ptr<XsltTemplateEntry> previous;
  LockWrite();
  std::unique_ptr<XsltTemplateEntry>& slot = by_path_[entry->path()];
  previous = std::move(slot);
  slot = std::move(entry);
  UnlockWrite();
  if (previous != nullptr) {
    previous->Unload();
    while (!previous->CanDelete()) std::this_thread::yield();
  }
  return inserted;
}

void XsltTemplateCache::Clear() {
  std::unordered_map<std::u16string, std::unique_ptr<XsltTemplateEntry>> entries;
  LockWrite();
  entries.swap(by_path_);
  UnlockWrite();
  // Out of the map no lookup finds an entry any more; the write lock of the
  // unload waits for the threads that still read it.
  for (auto& [path, entry] : entries) {
    entry->Unload();
    while (!entry->CanDelete()) std::this_thread::yield();
    entry.reset();
  }
}

uint64_t XsltTemplateCache::EntryCount() {
  LockRead();
  const uint64_t count = by_path_.size();
  UnlockRead();
  return count;
}

}  // namespace vantorel
