// The web site's listener set-up: the addresses of the plain and TLS passes,
// the certificates of the TLS hosts, the forwarding table, the first load of
// the virtual directories, and the listeners themselves.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include "certificates/configs/host_certificate_registration.h"
#include "foundation/text/text_case.h"
#include "foundation/thread/thread_registry.h"
#include "server_core/settings/server_settings.h"
#include "web/site/web_server.h"

namespace vantorel {

namespace {

// The port behind the first ":" of `text` (decimal, leading digits as a
// %hu read takes them, no more than 65535); the rest of `text` is the host.
bool SplitPort(std::string_view text, std::string_view& host, uint16_t& port) {
  const std::size_t colon = text.find(':');
  host = text.substr(0, colon);
  port = 0;
  if (colon == std::string_view::npos) return true;
  const std::string_view digits = text.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return error == std::errc();
}

// Every IPv4 address of `host` (network byte order), in the resolver's
// order without repeats; none when it does not resolve.
std::optional<std::vector<uint32_t>> ResolveAddresses(std::string_view host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::vector<uint32_t> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(found);
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

const char* TextOf(const std::unique_ptr<char[]>& text) { return text ? text.get() : nullptr; }

std::string Lowered(std::string text) {
  NSquemot::ToLower(text);
  return text;
}

}  // namespace

void WebServer::BindAddresses(PortBindings& bindings, const std::optional<std::set<std::string>>& entries,
                              uint16_t default_port) {
  NSquemot::GeneralLog& log = host_->Log();
  if (entries) {
    for (const std::string& entry : *entries) {
      std::string_view host;
      uint16_t entry_port = 0;
      if (!SplitPort(entry, host, entry_port)) {
        (void)log.LogText(kMsgBadListenPort, entry.c_str());
        continue;
      }
      const std::optional<std::vector<uint32_t>> addresses = ResolveAddresses(host);
      if (!addresses) {
        (void)log.LogText(kMsgAddressNotResolved, entry.c_str());
        continue;
      }
      const uint16_t port = entry_port != 0 ? entry_port : default_port;
      if (port == 0) continue;
      std::unordered_set<uint32_t>& set = bindings[htons(port)];
      for (const uint32_t address : *addresses) {
        // Every address of a port absorbs its specific ones, in any order.
        if (set.count(0) != 0) break;
        if (address == 0) set.clear();
        set.insert(address);
      }
    }
  }
  if (default_port != 0 && bindings.count(htons(default_port)) == 0) bindings[htons(default_port)] = {0};
}

bool WebServer::RegisterCertificates(const ServerSettings& settings) {
  // Hosts sharing one pair of files share one certificate.
  using FilePair = std::pair<std::string, std::string>;
  std::map<FilePair, std::vector<std::string>> groups;
  std::map<FilePair, const NSquemot::StringPair*> pairs;
  for (const auto& [name, entry] : settings.host_table) {
    if (!entry.files) continue;
    const FilePair key{entry.files->first ? entry.files->first.get() : "",
                       entry.files->second ? entry.files->second.get() : ""};
    groups[key].push_back(name);
    pairs.emplace(key, entry.files.get());
  }
  bool registered = false;
  for (const auto& [key, hosts] : groups) {
    CertificateParams wanted;
    wanted.source = settings.certsource;
    wanted.lead_days = settings.certrenew;
    wanted.acme_directory = settings.acme_directory.value_or(std::string());
    wanted.acme_contact = settings.acme_contact.value_or(std::string());
    // The parameters are kept by host; the chain file's name is tried
    // first, then the group's hosts in order.
    const CertParams* known = nullptr;
    if (const auto found = settings.cert_pars.find(Lowered(key.first)); found != settings.cert_pars.end()) {
      known = &found->second;
    }
    for (auto host = hosts.begin(); known == nullptr && host != hosts.end(); ++host) {
      if (const auto found = settings.cert_pars.find(*host); found != settings.cert_pars.end()) known = &found->second;
    }
    if (known != nullptr) {
      if (known->regenerate_key) wanted.flags |= kRegenerateKeyFlag;
      wanted.SetKeyKind(static_cast<uint8_t>(known->kind));
      wanted.host_name = known->primary_name;
      wanted.names = known->host_names;
      wanted.key_parameter = static_cast<uint32_t>(known->parameter);
    } else {
      wanted.flags |= kRegenerateKeyFlag;
      wanted.host_name = hosts.front();
      wanted.names.insert(hosts.begin(), hosts.end());
    }
    const NSquemot::StringPair& files = *pairs.at(key);
    const CertificateFiles certificate_files{settings.ciphers ? settings.ciphers->c_str() : nullptr,
                                             TextOf(files.first), TextOf(files.second)};
    if (RegisterHostCertificate(host_->Certificates(), this, certificate_files, wanted)) registered = true;
  }
  return registered;
}

void WebServer::ReadForwardMap(const ServerSettings& settings) {
  NSquemot::GeneralLog& log = host_->Log();
  forward_.clear();
  if (!settings.forward) return;
  for (const auto& [key, target] : *settings.forward) {
    std::string_view host;
    uint16_t port = 0;
    if (!SplitPort(key, host, port)) {
      (void)log.LogText(kMsgBadListenPort, key.c_str());
      continue;
    }
    if (host.empty() && key.find(':') != std::string::npos) {
      forward_[htons(port)][0] = target;
      continue;
    }
    const std::optional<std::vector<uint32_t>> addresses = ResolveAddresses(host);
    if (!addresses) {
      (void)log.LogText(kMsgAddressNotResolved, key.c_str());
      continue;
    }
    for (const uint32_t address : *addresses) {
      if (port != 0 || target) {
        forward_[htons(port)][address] = target;  // a later entry replaces an earlier one
      } else {
        (void)log.LogText(kMsgForwardWithoutTarget, key.c_str());
      }
    }
  }
}

bool WebServer::SetUpListeners() {
  const ServerSettings* settings = host_->Settings();
  if (settings == nullptr) {
    flags_.fetch_or(kSiteStopped);
    return false;
  }
  // The instance builds its site before it reads its settings; nothing
  // uses the sessions before the listeners open.
  sessions_.ApplySettings(WebSessionSettings::From(*settings));
  if (!page_cache_) page_cache_ = std::make_unique<PageCache>(*settings);
  if (!template_pages_) template_pages_ = std::make_unique<TemplatePages>(site_lock_, *settings);
  page_cache_->SetSizeLimit(settings->max_web_cache_size);
  worker_count_.store(static_cast<uint16_t>(settings->maxwaitingthreads / 2));
  keepalive_timeout = settings->keepalive_timeout;
  connections_per_address_.store(settings->connections_per_address);
  allow_cors = settings->allow_cors.has_value();
  cors_any = settings->allow_cors && *settings->allow_cors == "*";
  if (settings->authmessage) authmessage = *settings->authmessage;
  request_site_ = RequestSiteFromSettings(*settings);
  request_site_.zones = this;
  request_site_.upload = &upload_receiver_;
  upload_slots_.set_limit(settings->max_uploads);
  FailedLoginLimits limits;
  limits.window_seconds = settings->login_fail_window;
  limits.per_name = settings->login_fail_name_limit;
  limits.per_address = settings->login_fail_address_limit;
  login_limiter_.SetLimits(limits);
  login_tokens_.SetPerUserLimit(settings->max_login_tokens);

  plain_bindings_.clear();
  tls_bindings_.clear();
  if (settings->port != 0 || settings->ips) BindAddresses(plain_bindings_, settings->ips, settings->port);
  // Without a registered certificate there is nothing to serve over TLS.
  if ((settings->sport != 0 || settings->sips) && RegisterCertificates(*settings)) {
    BindAddresses(tls_bindings_, settings->sips, settings->sport);
  }
  ReadForwardMap(*settings);

  {
    // Never in the middle of a load of the virtual directories, which runs
    // under the same two mutexes.
    const auto main_lock = host_->LockMainDatabase();
    const auto archive_lock = host_->LockArchiveDatabase();
    RequestVirtualDirReload();
  }
  // The site starts without the page that answers uploads.
  if (!template_pages_->LoadRetrievePage()) (void)host_->Log().LogText(kMsgRetrievePageNotLoaded, nullptr);

  if (host_->OpenSiteListeners(this, true, true)) {
    (void)host_->Log().LogText(kMsgSiteListening, nullptr);
    return true;
  }
  flags_.fetch_or(kSiteStopped);  // the registry logged why
  return false;
}

uint32_t ListenerSetupThread(void* argument) {
  auto* record = static_cast<ListenerSetupRecord*>(argument);
  (void)NSquemot::SetThreadLog(record->log);  // a thread of our own always has a record
  auto* web_server = dynamic_cast<WebServer*>(record->web_server);
  record->result = web_server != nullptr && web_server->SetUpListeners();
  return record->result ? 1 : 0;
}

}  // namespace vantorel
