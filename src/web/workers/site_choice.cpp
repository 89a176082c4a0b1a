/*
 * Resolves a request host: an exact map entry wins at once, otherwise one walk over the entries
 * returns the first matching wildcard and keeps a catch-all for its end.
 */
#include "web/workers/site_choice.h"

#include "server_core/web_site/host_table.h"

namespace vantorel {
namespace {

bool WildcardMatches(std::string_view suffix, std::string_view host) {
  const std::size_t at = host.find(suffix);
  if (at == std::string_view::npos) return false;
  // For the suffix ".example.com", the host "a.example.com" gives at = 1, and 1 + 12 is the host's
  // length of 13.
  return host.substr(0, at).find('.') == std::string_view::npos && at + suffix.size() == host.size();
}

}  // namespace

ListenerSite* ChooseSite(const ListenerRecord::HostMap& hosts, std::string_view host) {
  if (const auto exact = hosts.find(host); exact != hosts.end()) return exact->second.site;
  ListenerSite* fallback = nullptr;
  for (const auto& [name, claim] : hosts) {
    // Tested before the wildcard branch: taken as a wildcard, "*" would leave an empty suffix,
    // which matches only an empty host.
    if (name.empty() || name == kAnyHost) {
      fallback = claim.site;
    } else if (name.front() == '*' && WildcardMatches(std::string_view(name).substr(1), host)) {
      return claim.site;
    }
  }
  return fallback;
}

}  // namespace vantorel
