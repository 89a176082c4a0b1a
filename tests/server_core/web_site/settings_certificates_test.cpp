// The listener lists, the host table with its certificate files, and the
// certificate key parameters.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "server_core/settings/settings_messages.h"
#include "settings_test_support.h"

namespace vantorel {
namespace {

using test_support::LoadSettings;
using test_support::RecordingLog;
using Entry = RecordingLog::Entry;
using Addresses = std::optional<std::set<std::string>>;

TEST(SettingsListenerLists, AddressLists) {
  const struct {
    const char* text;
    // std::nullopt stands for no list at all and does not compare equal to an empty set.
    Addresses ips;
    Addresses sips;
  } kCases[] = {
      {"", std::nullopt, std::nullopt},
      {"ips=0.0.0.0", std::nullopt, std::nullopt},
      {"ips=10.0.0.1\nips=0", std::nullopt, std::nullopt},
      {"ips=10.0.0.1, 10.0.0.2:8080", std::set<std::string>{"10.0.0.1", "10.0.0.2:8080"}, std::nullopt},
      {"sips=Host.Example, host.example,,", std::nullopt, std::set<std::string>{"host.example"}},
      {"ips=10.0.0.1\nips=", std::set<std::string>{"10.0.0.1"}, std::nullopt},
      {"ips=10.0.0.1\nips=10.0.0.3", std::set<std::string>{"10.0.0.3"}, std::nullopt},
      {"sips=0\nips=::1", std::set<std::string>{"::1"}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto loaded = LoadSettings(c.text);
    EXPECT_EQ(loaded->settings->ips, c.ips);
    EXPECT_EQ(loaded->settings->sips, c.sips);
  }
}

// Here an empty line does clear what came before, unlike ips=. A later line with entries replaces
// the whole map, so a=>b followed by c leaves only c. Within one line the last target of a
// repeated name wins: a=>b, c, a => D maps a to D. A name without an arrow stays in the map
// without a target, and letter case is kept.
TEST(SettingsListenerLists, Forward) {
  using Map = std::map<std::string, NarrowText>;
  using Forward = std::optional<Map>;
  const struct {
    const char* text;
    Forward expected;
  } kCases[] = {
      {"", std::nullopt},
      {"forward=a=>b, c, a => D", Map{{"a", "D"}, {"c", std::nullopt}}},
      {"forward=Site=>Other:8080", Map{{"Site", "Other:8080"}}},
      {"forward=a=>b\nforward=", std::nullopt},
      {"forward=a=>b\nforward=c", Map{{"c", std::nullopt}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LoadSettings(c.text)->settings->forward, c.expected);
  }
}

// One host of the table as the tests compare it.
struct Host {
  // Without a hostname line the certificate hosts are accepted. Once hostname=alpha is given, beta
  // from certhostname stays in the table with false, unless the hostname list also holds
  // [certhostname].
  bool accepted;
  // True even for a pair that names neither file, as after certhostname=alpha alone; false for a
  // host known only from a hostname line.
  bool has_pair;
  NarrowText chain;
  NarrowText key;
  bool operator==(const Host&) const = default;
};

// The table holds its files through pointers, which would compare by address, so the texts are
// copied out into values that EXPECT_EQ can compare.
std::map<std::string, Host> Hosts(const ServerSettings& settings) {
  std::map<std::string, Host> hosts;
  for (const auto& [name, entry] : settings.host_table) {
    Host host{entry.accepted, entry.files != nullptr, std::nullopt, std::nullopt};
    if (entry.files) {
      // A pair may lack either file. The missing one stays std::nullopt, which keeps ssl_key=a.key
      // apart from a line that names both files.
      if (entry.files->first) host.chain = entry.files->first.get();
      if (entry.files->second) host.key = entry.files->second.get();
    }
    hosts.emplace(name, host);
  }
  return hosts;
}

// The key that comes first decides the form, and a later one that does not fit is logged and
// dropped: ssl_chain=x.pem before hostname=alpha leaves only the host *, and the reverse order
// leaves only alpha without a pair. Only hostname lines and certhostname entries with files can be
// combined, in either order.
TEST(SettingsCertificateKeys, HostTableByKeyOrder) {
  const struct {
    const char* text;
    // gamma=>c.pem, without a comma, yields a pair with neither file and no message, while
    // delta=>,d.key yields no host and logs the value.
    std::map<std::string, Host> hosts;
    std::vector<Entry> messages;
  } kCases[] = {
      {"ssl_chain=a.pem\nssl_key=a.key\ncertHostName=Alpha", {{"alpha", {true, true, "a.pem", "a.key"}}}, {}},
      {"certhostname=alpha\nssl_key=a.key\nssl_chain=a.pem", {{"alpha", {true, true, "a.pem", "a.key"}}}, {}},
      {"ssl_key=a.key", {{"*", {true, true, std::nullopt, "a.key"}}}, {}},
      {"ssl_chain=a.pem\nssl_chain=b.pem",
       {{"*", {true, true, "a.pem", std::nullopt}}},
       {{kMsgCertificateKeyConflict, "b.pem"}}},
      {"certhostname=alpha\ncerthostname=beta",
       {{"alpha", {true, true, std::nullopt, std::nullopt}}},
       {{kMsgCertificateKeyConflict, "beta"}}},
      {"hostname=alpha\nssl_chain=x.pem",
       {{"alpha", {true, false, std::nullopt, std::nullopt}}},
       {{kMsgCertificateKeyConflict, "ssl_chain=x.pem"}}},
      {"ssl_chain=x.pem\nhostname=alpha",
       {{"*", {true, true, "x.pem", std::nullopt}}},
       {{kMsgCertificateKeyConflict, "hostname=alpha"}}},
      {"certhostname=alpha=>a.pem,a.key\nssl_key=b.key",
       {{"alpha", {true, true, "a.pem", "a.key"}}},
       {{kMsgCertificateKeyConflict, "ssl_key=b.key"}}},
      {"certhostname=alpha\ncerthostname=beta=>b.pem,b.key",
       {{"alpha", {true, true, std::nullopt, std::nullopt}}},
       {{kMsgCertificateKeyConflict, "certhostname=beta=>b.pem,b.key"}}},
      {"certhostname=Alpha=>a.pem, a.key ; *=>w.pem,w.key; gamma=>c.pem",
       {{"alpha", {true, true, "a.pem", "a.key"}},
        {"*", {true, true, "w.pem", "w.key"}},
        {"gamma", {true, true, std::nullopt, std::nullopt}}},
       {}},
      {"certhostname=alpha=>a.pem,a.key; beta=>b.pem,b.key\nhostname=alpha",
       {{"alpha", {true, true, "a.pem", "a.key"}}, {"beta", {false, true, "b.pem", "b.key"}}},
       {}},
      {"hostname=Alpha, [certhostname]\ncerthostname=beta=>b.pem,b.key",
       {{"alpha", {true, false, std::nullopt, std::nullopt}}, {"beta", {true, true, "b.pem", "b.key"}}},
       {}},
      {"hostname=*", {{"*", {true, false, std::nullopt, std::nullopt}}}, {}},
      {"hostname=alpha\ncerthostname=alpha=>a.pem,a.key", {{"alpha", {true, true, "a.pem", "a.key"}}}, {}},
      {"certhostname=alpha=>a.pem,a.key\ncerthostname=alpha=>b.pem,b.key",
       {{"alpha", {true, true, "a.pem", "a.key"}}},
       {{kMsgCertificateHostRepeated, "alpha"}}},
      {"certhostname=delta=>,d.key;; epsilon=>e.pem,e.key;",
       {{"epsilon", {true, true, "e.pem", "e.key"}}},
       {{kMsgCertificateFilesMissing, ",d.key"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The newline ends the row's last value, so savefiledir starts its own line and does not
    // become part of a file name.
    const auto loaded = LoadSettings(std::string(c.text) + "\nsavefiledir=/s");
    EXPECT_EQ(Hosts(*loaded->settings), c.hosts);
    // The whole log is compared, so an additional message fails a row just as a missing one does.
    EXPECT_EQ(loaded->log.entries, c.messages);
  }
}

// The host table is keyed by name; the mail side needs the names in the
// order the file gives them, whatever the other certificate keys do.
TEST(SettingsCertificateKeys, HostNamesKeepTheFileOrder) {
  using Names = std::vector<std::string>;
  // Hostname lines add up instead of replacing each other. A repeat in another letter case is
  // dropped and the first place kept: zulu, then alpha, ZULU, * gives zulu, alpha, *. The word
  // [certhostname] and empty parts add no name, and a hostname line refused after ssl_chain adds
  // none either.
  const struct {
    const char* text;
    Names names;
  } kCases[] = {
      {"", {}},
      {"hostname=*.Example.Test, zulu, Alpha", {"*.example.test", "zulu", "alpha"}},
      {"hostname=zulu, [certhostname], ,alpha\ncerthostname=beta=>b.pem,b.key", {"zulu", "alpha"}},
      {"hostname=zulu\nhostname=alpha, ZULU, *", {"zulu", "alpha", "*"}},
      {"hostname=*", {"*"}},
      {"certhostname=beta=>b.pem,b.key", {}},
      {"ssl_chain=a.pem\nhostname=alpha", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LoadSettings(c.text)->settings->host_names, c.names);
  }
}

TEST(SettingsCertificateKeys, EntriesOfOneLineNamingTheSameFilesShareThem) {
  const auto loaded = LoadSettings(
      "certhostname=alpha=>a.pem,a.key; beta=>A.PEM, a.KEY; gamma=>g.pem,g.key\n"
      "certhostname=delta=>a.pem,a.key");
  const HostTable& table = loaded->settings->host_table;
  // Stops the test if a host was dropped, since at() would throw for a missing name.
  ASSERT_EQ(table.size(), 4u);
  // Compares the pointers, not the texts. File names match whatever their letter case, so a.pem
  // and A.PEM lead to one pair.
  EXPECT_EQ(table.at("alpha").files, table.at("beta").files);
  EXPECT_NE(table.at("alpha").files, table.at("gamma").files);
  // Delta names the same files as alpha but on a second line, and sharing does not reach across
  // lines.
  EXPECT_NE(table.at("alpha").files, table.at("delta").files);
}

struct Params {
  // True unless the parameters say false, so (2048) alone gives true.
  bool regenerate_key;
  CertKeyKind kind;
  // The key size for RSA or the OpenSSL curve number for EC; 0 when none was given, and for X25519
  // and X448.
  int32_t parameter;
  std::string primary_name;
  std::set<std::string> host_names;
  bool operator==(const Params&) const = default;
};

std::map<std::string, Params> CertPars(const ServerSettings& settings) {
  std::map<std::string, Params> out;
  for (const auto& [name, p] : settings.cert_pars) {
    out.emplace(name, Params{p.regenerate_key, p.kind, p.parameter, p.primary_name, p.host_names});
  }
  return out;
}

// A missing kind is derived from the parameter: (2048) means RSA and (secp384r1) means EC. An
// unknown word gives kNone without a message, but a parameter that does not fit its kind, such as
// (RSA, prime256v1), drops the entry. For a repeated host the first parameters and primary name
// stay and only the names are merged.
TEST(SettingsCertificateKeys, CertPars) {
  using K = CertKeyKind;
  const struct {
    const char* value;
    std::map<std::string, Params> expected;
    std::vector<Entry> messages;
  } kCases[] = {
      {"alpha=>(RSA, 4096, false) alpha, alpha2",
       {{"alpha", {false, K::kRsa, 4096, "alpha", {"alpha", "alpha2"}}}},
       {}},
      {"alpha=>(EC, prime256v1, true) alpha",
       {{"alpha", {true, K::kEc, NID_X9_62_prime256v1, "alpha", {"alpha"}}}},
       {}},
      {"alpha=>(X25519, , true) alpha", {{"alpha", {true, K::kX25519, 0, "alpha", {"alpha"}}}}, {}},
      {"alpha=>(x448 FALSE) www.alpha", {{"alpha", {false, K::kX448, 0, "www.alpha", {"www.alpha"}}}}, {}},
      // A curve name is not taken for the kind word "EC" it contains.
      {"alpha=>(secp384r1) alpha", {{"alpha", {true, K::kEc, NID_secp384r1, "alpha", {"alpha"}}}}, {}},
      {"alpha=>(ec,secp384r1) alpha", {{"alpha", {true, K::kEc, NID_secp384r1, "alpha", {"alpha"}}}}, {}},
      {"alpha=>(2048) alpha", {{"alpha", {true, K::kRsa, 2048, "alpha", {"alpha"}}}}, {}},
      {"alpha=>(RSA) alpha", {{"alpha", {true, K::kRsa, 0, "alpha", {"alpha"}}}}, {}},
      {"alpha=>(EC) alpha", {{"alpha", {true, K::kEc, 0, "alpha", {"alpha"}}}}, {}},
      {"alpha=>(whatever) alpha", {{"alpha", {true, K::kNone, 0, "alpha", {"alpha"}}}}, {}},
      {"ALPHA => beta, gamma", {{"alpha", {true, K::kNone, 0, "beta", {"beta", "gamma"}}}}, {}},
      {"alpha=>(RSA) a1; alpha=>(EC, prime256v1) a2", {{"alpha", {true, K::kRsa, 0, "a1", {"a1", "a2"}}}}, {}},
      {"alpha=>(EC, nosuchcurve) alpha", {}, {{kMsgCertParsBadParameters, "alpha"}}},
      {"alpha=>(RSA, prime256v1) alpha", {}, {{kMsgCertParsBadParameters, "alpha"}}},
      {"alpha=>(X25519, 2048) alpha", {}, {{kMsgCertParsBadParameters, "alpha"}}},
      {"alpha=>(RSA alpha", {}, {{kMsgCertParsBadParameters, "alpha"}}},
      {"omega=>alpha", {}, {{kMsgCertParsUnknownHost, std::nullopt}}},
      {"alpha=>(true)", {}, {{kMsgCertParsMalformed, "Empty hostname"}, {kMsgCertParsMalformed, "alpha"}}},
      {"alpha=>a1, , a2",
       {{"alpha", {true, K::kNone, 0, "a1", {"a1", "a2"}}}},
       {{kMsgCertParsMalformed, "Empty hostname"}}},
      {"alpha", {}, {{kMsgCertParsMalformed, "alpha"}}},
      {"=>alpha", {}, {{kMsgCertParsMalformed, "=>alpha"}}},
      {"", {}, {}},
      {"alpha=>(RSA, 3072) alpha; beta=>(EC, prime256v1) beta;",
       {{"alpha", {true, K::kRsa, 3072, "alpha", {"alpha"}}},
        {"beta", {true, K::kEc, NID_X9_62_prime256v1, "beta", {"beta"}}}},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    // This line puts alpha and beta into the host table; cert_pars accepts only hosts found there,
    // so omega=>alpha is refused.
    const auto loaded = LoadSettings(std::string("certhostname=alpha=>a.pem,a.key; beta=>b.pem,b.key\ncert_pars=") +
                                     c.value + "\nsavefiledir=/s");
    EXPECT_EQ(CertPars(*loaded->settings), c.expected);
    EXPECT_EQ(loaded->log.entries, c.messages);
  }
}

}  // namespace
}  // namespace vantorel
