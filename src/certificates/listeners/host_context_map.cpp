#include "certificates/listeners/host_context_map.h"

#include <cstring>

#include "server_core/web_site/host_table.h"

namespace vantorel {
namespace {

// Room for "*" and the longest host name a client can send.
constexpr std::size_t kWildcardKeyRoom = 1 + 255;

}  // namespace

HostContextEntry* HostContextMap::Find(const char* name) {
  if (name == nullptr) return nameless_ ? &*nameless_ : nullptr;
  const auto found = named_.find(std::string_view(name));
  return found != named_.end() ? &found->second : nullptr;
}

void HostContextMap::Set(const char* name, HostContextEntry entry) {
  if (name == nullptr) {
    nameless_ = entry;
    return;
  }
  named_.insert_or_assign(std::string(name), entry);
}

void HostContextMap::Erase(const char* name) {
  if (name == nullptr) {
    nameless_.reset();
    return;
  }
  const auto found = named_.find(std::string_view(name));
  if (found != named_.end()) named_.erase(found);
}

void HostContextMap::Clear() {
  named_.clear();
  nameless_.reset();
}

const HostContextEntry* HostContextMap::FindNamed(std::string_view name) const {
  const auto found = named_.find(name);
  return found != named_.end() ? &found->second : nullptr;
}

CertificateConfig* HostContextMap::Fallback() const {
  if (nameless_) return nameless_->configuration;
  const HostContextEntry* any = FindNamed(kAnyHost);
  return any != nullptr ? any->configuration : nullptr;
}

CertificateConfig* HostContextMap::Resolve(const char* name) const {
  if (name == nullptr) {
    if (CertificateConfig* fallback = Fallback()) return fallback;
    return named_.empty() ? nullptr : named_.begin()->second.configuration;
  }
  const std::string_view requested(name);
  if (const HostContextEntry* exact = FindNamed(requested)) return exact->configuration;
  // A wildcard's suffix begins with its only "." that a matching name's label
  // lacks, so the one candidate is "*" followed by the name from its first ".".
  const std::size_t dot = requested.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view suffix = requested.substr(dot);
    const HostContextEntry* wildcard = nullptr;
    if (suffix.size() < kWildcardKeyRoom) {
      char key[kWildcardKeyRoom];
      key[0] = '*';
      std::memcpy(key + 1, suffix.data(), suffix.size());
      wildcard = FindNamed(std::string_view(key, suffix.size() + 1));
    } else {
      wildcard = FindNamed("*" + std::string(suffix));
    }
    if (wildcard != nullptr) return wildcard->configuration;
  }
  return Fallback();
}

}  // namespace vantorel
