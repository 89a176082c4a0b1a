// What a client hello can make the server choose: its server_name and ALPN
// extensions read as the client-hello step reads them, the certificate
// configuration that serves the name, the protocol selected from the offer
// and the challenge certificate. Whatever the bytes, a handshake gets a
// protocol only for an offered "http/1.x", a configuration only where the
// name rules send it, else the default or the initial one, and nothing
// crashes. The input is one handshake message (type 1, ClientHello).
#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/host_context_map.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/tls/client_hello_fields.h"
#include "fuzz_expect.h"

namespace {

using vantorel::CertificateConfig;
using vantorel::HostContextMap;
using vantorel::HostNameMatches;

constexpr uint16_t kServerNameExtension = 0;
constexpr uint16_t kAlpnExtension = 16;
constexpr std::string_view kExactHost = "a.test";
constexpr std::string_view kWildcardHost = "*.b.test";
constexpr std::string_view kChallengeHost = "c.test";

// A failed expectation is a finding: abort so that libFuzzer keeps the input.
// Bounds-checked reader over the input.
class Cursor {
 public:
  Cursor(const uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool Skip(std::size_t count) {
    if (count > left_) return false;
    data_ += count;
    left_ -= count;
    return true;
  }
  bool Read(std::size_t width, std::size_t* value) {
    if (width > left_) return false;
    *value = 0;
    for (std::size_t i = 0; i < width; ++i) *value = (*value << 8) | data_[i];
    return Skip(width);
  }
  // Skips a vector with a `width`-byte length.
  bool SkipVector(std::size_t width) {
    std::size_t length = 0;
    return Read(width, &length) && Skip(length);
  }
  const uint8_t* Data() const { return data_; }
  std::size_t Left() const { return left_; }

 private:
  const uint8_t* data_;
  std::size_t left_;
};

struct HelloExtensions {
  const uint8_t* server_name = nullptr;
  std::size_t server_name_length = 0;
  const uint8_t* alpn = nullptr;
  std::size_t alpn_length = 0;
};

// The first server_name and ALPN bodies of a ClientHello message, as far as
// the message is whole; what cannot be read stays absent.
HelloExtensions ReadHelloExtensions(const uint8_t* data, std::size_t size) {
  HelloExtensions found;
  Cursor cursor(data, size);
  std::size_t type = 0;
  if (!cursor.Read(1, &type) || !cursor.Skip(3) || !cursor.Skip(2 + 32) || !cursor.SkipVector(1) ||
      !cursor.SkipVector(2) || !cursor.SkipVector(1) || !cursor.Skip(2)) {
    return found;
  }
  std::size_t extension_type = 0;
  std::size_t length = 0;
  while (cursor.Read(2, &extension_type) && cursor.Read(2, &length) && length <= cursor.Left()) {
    if (extension_type == kServerNameExtension && found.server_name == nullptr) {
      found.server_name = cursor.Data();
      found.server_name_length = length;
    } else if (extension_type == kAlpnExtension && found.alpn == nullptr) {
      found.alpn = cursor.Data();
      found.alpn_length = length;
    }
    (void)cursor.Skip(length);  // checked against Left() above
  }
  return found;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The wildcard entry serves one label without "." (perhaps empty) before
// its suffix, and its own name.
bool WildcardServes(std::string_view name) {
  const std::string_view suffix = kWildcardHost.substr(1);
  if (name.size() < suffix.size()) return false;
  const std::string_view label = name.substr(0, name.size() - suffix.size());
  return label.find('.') == std::string_view::npos && EqualNoCase(name.substr(label.size()), suffix);
}

struct Fixture {
  Fixture() {
    with_default.Set(kExactHost.data(), {&exact, 1});
    with_default.Set(kWildcardHost.data(), {&wildcard, 1});
    with_default.Set(nullptr, {&fallback, 1});
    without_default.Set(kExactHost.data(), {&exact, 1});
    without_default.Set(kWildcardHost.data(), {&wildcard, 1});
    initial = without_default.Resolve(nullptr);
    Expect(registry.AddChallengeCertificate(kChallengeHost, NSquemot::SslContextRef(SSL_CTX_new(TLS_server_method()))),
           "the challenge certificate is taken");
  }
  CertificateConfig exact;
  CertificateConfig wildcard;
  CertificateConfig fallback;
  CertificateConfig* initial = nullptr;
  HostContextMap with_default;
  HostContextMap without_default;
  vantorel::ListenerRegistry registry;
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();  // never freed: libFuzzer ends the process
  return *fixture;
}

void CheckConfiguration(Fixture& fixture, const char* name) {
  const bool exact = name != nullptr && EqualNoCase(name, kExactHost);
  const bool wildcard = name != nullptr && !exact && WildcardServes(name);
  CertificateConfig* const with = fixture.with_default.Resolve(name);
  CertificateConfig* const without = fixture.without_default.Resolve(name);
  if (exact) {
    Expect(with == &fixture.exact && without == &fixture.exact, "the exact name gets its configuration");
  } else if (wildcard) {
    Expect(with == &fixture.wildcard && without == &fixture.wildcard, "a covered name gets the wildcard");
  } else if (name != nullptr) {
    Expect(with == &fixture.fallback, "an unknown name gets the default");
    Expect(without == nullptr, "an unknown name without a default gets nothing");
  } else {
    Expect(with == &fixture.fallback, "no name gets the default");
    Expect(without == fixture.initial, "no name without a default gets the initial configuration");
  }
  // What a certificate covers, its configuration serves.
  if (name != nullptr && HostNameMatches(kWildcardHost, name) && !exact) {
    Expect(with == &fixture.wildcard, "a name the wildcard certificate covers is served by it");
  }
  Expect(HostNameMatches(name != nullptr ? name : "", name != nullptr ? name : ""), "a name matches itself");
}

// The first offered protocol that the registry accepts, as the ALPN
// callback selects it; empty for none.
std::string_view SelectProtocol(vantorel::ListenerRegistry& registry, std::string_view protocols) {
  std::size_t position = 0;
  while (position < protocols.size()) {
    const std::size_t length = static_cast<unsigned char>(protocols[position]);
    Expect(length != 0 && length <= protocols.size() - position - 1, "the protocol list is whole");
    const auto* entry = reinterpret_cast<const unsigned char*>(protocols.data() + position + 1);
    if (registry.AcceptAlpnProtocol(entry, static_cast<unsigned>(length), nullptr)) {
      return protocols.substr(position + 1, length);
    }
    position += 1 + length;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  const HelloExtensions hello = ReadHelloExtensions(data, size);
  // The raw input as an extension body too, so that the readers see garbage
  // whether or not the message around it is whole.
  (void)NSquemot::ReadServerName(data, size);
  (void)NSquemot::ReadAlpnProtocols(data, size);

  const std::string_view server_name = NSquemot::ReadServerName(hello.server_name, hello.server_name_length);
  if (!server_name.empty()) {
    const auto* begin = reinterpret_cast<const char*>(hello.server_name);
    Expect(server_name.data() >= begin && server_name.data() + server_name.size() <= begin + hello.server_name_length,
           "the server name lies inside its extension");
  }
  const std::string name(server_name);
  const char* requested = server_name.empty() ? nullptr : name.c_str();
  CheckConfiguration(fixture, requested);

  const std::string_view protocols = NSquemot::ReadAlpnProtocols(hello.alpn, hello.alpn_length);
  const std::string_view selected = SelectProtocol(fixture.registry, protocols);
  Expect(selected.empty() || (selected.size() == 8 && selected.starts_with("http/1.")),
         "only http/1.x is ever selected");
  Expect(!selected.empty() || !NSquemot::AlpnListOffers(protocols, "http/1.1"), "an offered http/1.1 is selected");

  const NSquemot::SslContextRef challenge = fixture.registry.ContextForClientHello(requested, protocols);
  const bool challenge_due = requested != nullptr && EqualNoCase(name, kChallengeHost) &&
                             NSquemot::AlpnListOffers(protocols, vantorel::kAcmeTlsProtocol);
  Expect(static_cast<bool>(challenge) == challenge_due,
         "the challenge certificate serves acme-tls/1 for its name alone");
  return 0;
}
