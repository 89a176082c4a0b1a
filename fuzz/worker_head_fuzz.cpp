// The connection worker's head handling over any bytes: the head end lies
// inside the bytes, the host found is lower-case, zero-terminated and
// without a port, and the site choice and the URL handler lookup answer one
// of the registered sites and handlers or none, never reading past the head.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "certificates/listeners/listener_record.h"
#include "certificates/listeners/listener_registry.h"
#include "certificates/listeners/url_handler.h"
#include "fuzz_expect.h"
#include "web/workers/acme_http_challenge_handler.h"
#include "web/workers/head_scan.h"
#include "web/workers/site_choice.h"

namespace {

// Site choice only compares the site pointers; these are never called.
vantorel::ListenerSite* const kExact = reinterpret_cast<vantorel::ListenerSite*>(0x10);
vantorel::ListenerSite* const kWildcard = reinterpret_cast<vantorel::ListenerSite*>(0x20);
vantorel::ListenerSite* const kFallback = reinterpret_cast<vantorel::ListenerSite*>(0x30);

struct Fixture {
  Fixture() {
    hosts["example.com"] = {kExact, nullptr};
    hosts["*.example.com"] = {kWildcard, nullptr};
    hosts["*"] = {kFallback, nullptr};
    challenge = std::make_shared<vantorel::AcmeHttpChallengeHandler>(&registry, "/.well-known/acme-challenge/T",
                                                                     std::nullopt, "T.key", "text/plain");
    for_host = std::make_shared<vantorel::UrlHandler>(&registry, "/h", std::string("example.com"));
    nameless = std::make_shared<vantorel::UrlHandler>(&registry, "", std::nullopt);
    (void)registry.AddUrlHandler(challenge->Path(), challenge);
    (void)registry.AddUrlHandler(for_host->Path(), for_host);
    (void)registry.AddUrlHandler(nameless->Path(), nameless);
  }
  vantorel::ListenerRecord::HostMap hosts;
  vantorel::ListenerRegistry registry;
  std::shared_ptr<vantorel::UrlHandler> challenge;
  std::shared_ptr<vantorel::UrlHandler> for_host;
  std::shared_ptr<vantorel::UrlHandler> nameless;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const std::size_t length = size < vantorel::kHeadCapacity ? size : vantorel::kHeadCapacity;
  // An exact-size copy: a read past the end shows under AddressSanitizer.
  const auto bytes = std::make_unique<char[]>(length == 0 ? 1 : length);
  std::memcpy(bytes.get(), data, length);
  const std::string_view head(bytes.get(), length);

  const std::size_t end = vantorel::FindHeadEnd(head);
  Expect(end <= length, "the head end lies behind the bytes");
  Expect(end == 0 || end >= 4, "a head ends before its fourth byte");
  const std::string_view scanned = end != 0 ? head.substr(0, end) : head;

  char host[vantorel::kHostCapacity];
  const vantorel::HostScan scan = vantorel::FindHost(scanned, std::span<char, vantorel::kHostCapacity>(host));
  const char* request_host = nullptr;
  if (scan == vantorel::HostScan::kFound) {
    const std::size_t host_length = strnlen(host, sizeof host);
    Expect(host_length < sizeof host, "the host is not terminated");
    for (std::size_t i = 0; i < host_length; ++i) {
      Expect(host[i] < 'A' || host[i] > 'Z', "the host is not lower-case");
      Expect(host[i] != ':', "the host keeps its port");
    }
    request_host = host;
    vantorel::ListenerSite* site = vantorel::ChooseSite(fixture.hosts, host);
    Expect(site == kExact || site == kWildcard || site == kFallback, "no site despite the fallback");
    if (std::string_view(host) == "example.com") Expect(site == kExact, "the exact host lost");
  }

  const std::shared_ptr<vantorel::UrlHandler> handler = fixture.registry.FindHandler(bytes.get(), length, request_host);
  Expect(
      handler == nullptr || handler == fixture.challenge || handler == fixture.for_host || handler == fixture.nameless,
      "an unknown handler");
  return 0;
}
