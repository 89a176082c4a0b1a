// The site's listener set-up: the address lists of both passes, the
// certificates that decide the TLS pass, the forwarding table, the reload
// request for the virtual directories, and the listeners on loopback.
#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/thread/thread_start.h"
#include "web_site_fixture.h"

namespace vantorel {
namespace {

using test_support::Bindings;
using test_support::Connects;
using test_support::FreeLoopbackPort;
using test_support::Ip;
using test_support::SiteWorld;

constexpr uint16_t kListenerPort = 18080;  // never bound: these sites only count their openings

// Reduces the log to its message ids in the order they were written, so that a test can check
// which messages came, and in what sequence, without fixing their texts.
std::vector<uint32_t> Ids(const test_support::CapturedLog& log) {
  std::vector<uint32_t> ids;
  for (const auto& line : log.lines()) ids.push_back(line.id);
  return ids;
}

// Each row builds a fresh site, so that neither bindings nor log lines carry over. The whole port
// map and the whole log are compared, which makes an extra binding or message fail as well as a
// lost one.
TEST(ListenerSetup, AddressListsFillThePlainPortMap) {
  struct Case {
    const char* label;
    uint16_t port;
    // No value means that no list is configured. That differs from a list whose entries all get
    // skipped: with port 0 both end without a listener, but only a set value names addresses to
    // try.
    std::optional<std::set<std::string>> ips;
    PortBindings expected;
    std::vector<test_support::LoggedLine> problems;
  };
  const Case cases[] = {
      {"no list: every address of the port", kListenerPort, std::nullopt, Bindings({{kListenerPort, {"0.0.0.0"}}}), {}},
      {"every address absorbs a specific one listed after it",
       kListenerPort,
       std::set<std::string>{"0.0.0.0", "10.0.0.1"},
       Bindings({{kListenerPort, {"0.0.0.0"}}}),
       {}},
      // The list is sorted: "012.0.0.1" (10.0.0.1 in octal) comes before
      // "0x0" (0.0.0.0 in hexadecimal).
      {"every address absorbs a specific one listed before it",
       kListenerPort,
       std::set<std::string>{"012.0.0.1", "0x0"},
       Bindings({{kListenerPort, {"0.0.0.0"}}}),
       {}},
      {"an entry's own port; the default port still listens everywhere",
       kListenerPort,
       std::set<std::string>{"10.0.0.1:8081"},
       Bindings({{8081, {"10.0.0.1"}}, {kListenerPort, {"0.0.0.0"}}}),
       {}},
      {"an entry naming the default port keeps it to its address",
       kListenerPort,
       std::set<std::string>{"10.0.0.1", "10.0.0.2"},
       Bindings({{kListenerPort, {"10.0.0.1", "10.0.0.2"}}}),
       {}},
      {"port 0 without a list: no plain listener", 0, std::nullopt, {}, {}},
      {"port 0: an entry without a port is skipped", 0, std::set<std::string>{"10.0.0.1"}, {}, {}},
      {"port 0: an entry with a port listens",
       0,
       std::set<std::string>{"10.0.0.1:8081"},
       Bindings({{8081, {"10.0.0.1"}}}),
       {}},
      {"a port that is no number is skipped, the others bind",
       kListenerPort,
       std::set<std::string>{"10.0.0.1:http", "10.0.0.2"},
       Bindings({{kListenerPort, {"10.0.0.2"}}}),
       {{kMsgBadListenPort, "10.0.0.1:http"}}},
      {"a port above 65535 is no port",
       kListenerPort,
       std::set<std::string>{"10.0.0.1:65536", "10.0.0.2"},
       Bindings({{kListenerPort, {"10.0.0.2"}}}),
       {{kMsgBadListenPort, "10.0.0.1:65536"}}},
      {"a name that does not resolve is skipped, the others bind",
       kListenerPort,
       std::set<std::string>{"10.0.0.2", "nonexistent.invalid"},
       Bindings({{kListenerPort, {"10.0.0.2"}}}),
       {{kMsgAddressNotResolved, "nonexistent.invalid"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SiteWorld world;
    world.settings->port = c.port;
    world.settings->ips = c.ips;
    // No TLS port, so the TLS map must stay empty whatever the plain list holds.
    world.settings->sport = 0;
    // WorkerCount is expected to be 4 below, so this value must not be taken as the number of
    // workers just as it stands.
    world.settings->maxwaitingthreads = 9;
    world.settings->session_last = 7;
    world.settings->digest_size = 16;
    ASSERT_TRUE(world.web->SetUpListeners());
    EXPECT_EQ(world.web->PlainBindings(), c.expected);
    EXPECT_TRUE(world.web->TlsBindings().empty());
    // The problems come first and the listening message last: a skipped entry is reported, yet the
    // site still starts.
    std::vector<test_support::LoggedLine> expected_log = c.problems;
    expected_log.push_back({kMsgSiteListening, ""});
    EXPECT_EQ(world.log.lines(), expected_log);
    // The listeners are opened once per set-up, not once per binding: the row with two ports and
    // the rows with an empty map count 1 as well.
    EXPECT_EQ(world.host->opened.load(), 1);
    EXPECT_EQ(world.web->WorkerCount(), 4);
    // The site was built before the settings were read.
    EXPECT_EQ(world.web->sessions().settings().session_last_minutes, 7);
    EXPECT_EQ(world.web->sessions().settings().digest_size, 16U);
    EXPECT_TRUE(world.web->WantsVirtualDirectoryReload());
    EXPECT_FALSE(world.web->IsStopping());
  }
}

// Three of the six entries survive. Each of the others is logged under the message for its own
// reason, and the rest of the table is still built.
TEST(ListenerSetup, ForwardEntriesResolveToTheirAddresses) {
  SiteWorld world;
  world.settings->port = kListenerPort;
  world.settings->sport = 0;
  world.settings->forward = std::map<std::string, NarrowText>{
      {":8080", "http://one.test"},           // every address of port 8080
      {"10.0.0.1:8081", std::nullopt},        // a port: no target is allowed
      {"10.0.0.2", "http://two.test"},        // a host alone goes under port 0
      {"10.0.0.3", std::nullopt},             // neither port nor target
      {"10.0.0.4:web", "http://four.test"},   // no port number
      {"nonexistent.invalid:80", "http://x"}  // no address
  };
  ASSERT_TRUE(world.web->SetUpListeners());
  // The outer key is the port in network byte order, hence htons; the inner key is the address, 0
  // when the entry names no host. Outer key 0 collects the entries without a port.
  const ForwardMap expected = {
      {htons(8080), {{0, "http://one.test"}}},
      {htons(8081), {{Ip("10.0.0.1"), std::nullopt}}},
      {0, {{Ip("10.0.0.2"), "http://two.test"}}},
  };
  EXPECT_EQ(world.web->forward_map(), expected);
  EXPECT_EQ(world.log.Texts(kMsgForwardWithoutTarget), std::vector<std::string>{"10.0.0.3"});
  EXPECT_EQ(world.log.Texts(kMsgBadListenPort), std::vector<std::string>{"10.0.0.4:web"});
  // The entry is logged as it was configured, port included, and not just the host that failed to
  // resolve.
  EXPECT_EQ(world.log.Texts(kMsgAddressNotResolved), std::vector<std::string>{"nonexistent.invalid:80"});
}

// A TLS port or address list is not enough to listen over TLS: at least one certificate must have
// been registered. Lacking one is no failure, so the set-up still answers true, even with no plain
// port either.
TEST(ListenerSetup, WithoutARegisteredCertificateNothingListensOverTls) {
  struct Case {
    const char* label;
    const char* chain;  // null: no host names certificate files
    uint16_t sport;
    std::optional<std::set<std::string>> sips;
  };
  const Case cases[] = {
      {"no host has certificate files", nullptr, 18443, std::nullopt},
      {"no host has certificate files, addresses listed", nullptr, 0, std::set<std::string>{"10.0.0.1:18443"}},
      {"the only registration fails", "/nonexistent/site.pem", 18443, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SiteWorld world;
    world.settings->port = 0;
    world.settings->sport = c.sport;
    world.settings->sips = c.sips;
    world.settings->certsource = 0;  // nothing is made
    if (c.chain != nullptr) {
      world.settings->host_table["site.test"].files = test_support::FilePair(c.chain, "/nonexistent/site.key");
    }
    ASSERT_TRUE(world.web->SetUpListeners());
    EXPECT_TRUE(world.web->TlsBindings().empty());
    EXPECT_TRUE(world.web->PlainBindings().empty());
    // A failed registration must leave no configuration behind.
    EXPECT_TRUE(world.registry().Configurations().empty());
  }
}

// Three hosts with two pairs of files must give two registrations. The shared one carries the
// names of both its hosts and takes alpha.test, the first in name order, as its host name.
TEST(ListenerSetup, HostsSharingCertificateFilesShareOneRegistration) {
  SiteWorld world;
  const std::string folder = world.directory.path() + "/";
  world.settings->port = 0;
  world.settings->sport = 18443;
  world.settings->certsource = 1;  // self-signed files are made
  const auto shared = test_support::FilePair(folder + "shared.pem", folder + "shared.key");
  world.settings->host_table["alpha.test"].files = shared;
  world.settings->host_table["beta.test"].files = shared;
  world.settings->host_table["gamma.test"].files = test_support::FilePair(folder + "gamma.pem", folder + "gamma.key");
  // These parameters differ on purpose from what the shared pair gets without any: an EC key
  // instead of RSA, and no regeneration. The checks below can then tell a host's own parameters
  // from the defaults.
  CertParams gamma;
  gamma.regenerate_key = false;
  gamma.kind = CertKeyKind::kEc;
  gamma.parameter = NID_X9_62_prime256v1;
  gamma.primary_name = "gamma.test";
  gamma.host_names = {"gamma.test", "www.gamma.test"};
  world.settings->cert_pars["gamma.test"] = gamma;

  ASSERT_TRUE(world.web->SetUpListeners());
  EXPECT_EQ(world.web->TlsBindings(), Bindings({{18443, {"0.0.0.0"}}}));
  EXPECT_TRUE(world.web->PlainBindings().empty());
  // The registry is keyed by context, which the test cannot know beforehand, so the configurations
  // are indexed by chain file. The pointers own nothing and are read only before the stop.
  std::map<std::string, const CertificateConfig*> by_chain;
  for (const auto& [context, configuration] : world.registry().Configurations()) {
    by_chain[configuration->chain_file] = configuration.get();
  }
  // Checked before the look-ups below, because operator[] would add a null entry for a missing
  // file and change the size.
  ASSERT_EQ(by_chain.size(), 2U);
  const CertificateConfig* both = by_chain[folder + "shared.pem"];
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->host_name, "alpha.test");
  EXPECT_EQ(both->names, (std::set<std::string>{"alpha.test", "beta.test"}));
  EXPECT_EQ(both->KeyKind(), static_cast<uint8_t>(CertKeyKind::kRsa));  // no kind named: the default key
  // Regeneration is on when a host has no parameters; gamma's false clears the same bit.
  EXPECT_NE(both->flags & kRegenerateKeyFlag, 0);
  const CertificateConfig* own = by_chain[folder + "gamma.pem"];
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->host_name, "gamma.test");
  EXPECT_EQ(own->names, (std::set<std::string>{"gamma.test", "www.gamma.test"}));
  EXPECT_EQ(own->KeyKind(), static_cast<uint8_t>(CertKeyKind::kEc));
  EXPECT_EQ(own->flags & kRegenerateKeyFlag, 0);

  // The stop gives both back; nothing else uses them.
  world.web->Stop();
  EXPECT_TRUE(world.registry().Configurations().empty());
}

TEST(ListenerSetup, ListensOnLoopbackAndSkipsTheEntriesItCannotUse) {
  // With true the world opens real sockets, unlike the sites above that only count, so Connects
  // reaches an actual listener.
  SiteWorld world(true);
  const uint16_t port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  world.settings->port = port;
  world.settings->sport = 0;
  // The set is sorted, so the bad port comes before the unresolved name; the order of the ids
  // expected below follows from that.
  world.settings->ips = std::set<std::string>{"127.0.0.1", "127.0.0.1:web", "nonexistent.invalid"};
  ASSERT_TRUE(world.web->SetUpListeners());
  EXPECT_EQ(world.web->PlainBindings(), Bindings({{port, {"127.0.0.1"}}}));
  EXPECT_TRUE(Connects(port));
  EXPECT_EQ(Ids(world.log), (std::vector<uint32_t>{kMsgBadListenPort, kMsgAddressNotResolved, kMsgSiteListening}));
  world.web->Stop();
  EXPECT_FALSE(Connects(port));
}

TEST(ListenerSetup, TheRetrievePageIsReadAndItsAbsenceDoesNotStopTheSite) {
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "retrieve.htm present" : "retrieve.htm missing");
    SiteWorld world;
    world.settings->port = kListenerPort;
    world.settings->sport = 0;
    world.settings->authuri = "https://login.test/";
    // Removed after the world is built but before the set-up, which is when the page is read.
    if (!present) std::filesystem::remove(world.directory.path() + "/retrieve.htm");
    ASSERT_TRUE(world.web->SetUpListeners());
    EXPECT_FALSE(world.web->IsStopping());
    const std::vector<uint32_t> expected = present
                                               ? std::vector<uint32_t>{kMsgSiteListening}
                                               : std::vector<uint32_t>{kMsgRetrievePageNotLoaded, kMsgSiteListening};
    EXPECT_EQ(Ids(world.log), expected);
    std::string text;
    // ReadText answers whether there is a page and hands its text to the callback, which copies it
    // for the check of the inserted authuri.
    EXPECT_EQ(
        world.web->template_pages()->ReadText(TemplatePage::kRetrieve, [&text](std::string_view page) { text = page; }),
        present);
    if (present) {
      EXPECT_EQ(text, "<html>https://login.test/</html>\n\n");
    }
    // The stop frees the text; the next use reads the file again.
    world.web->Stop();
    EXPECT_FALSE(world.web->template_pages()->ReadText(TemplatePage::kRetrieve, [](std::string_view) {}));
  }
}

TEST(ListenerSetup, APortHeldByAnotherSocketStopsTheSite) {
  sockaddr_in address{};
  const int holder = test_support::BindLoopbackSocket(address);
  ASSERT_GE(holder, 0);
  // The holder listens and is not merely bound: on Linux, sockets that all set SO_REUSEADDR may
  // share a port as long as none of them listens.
  ASSERT_EQ(listen(holder, 1), 0);

  SiteWorld world(true);
  // The socket address holds the port in network byte order, the settings in host order.
  world.settings->port = ntohs(address.sin_port);
  world.settings->sport = 0;
  world.settings->ips = std::set<std::string>{"127.0.0.1"};
  EXPECT_FALSE(world.web->SetUpListeners());
  // A failed opening also raises the site's stop, which IsSet shows to those who watch it as a
  // signal.
  EXPECT_TRUE(world.web->IsStopping());
  EXPECT_TRUE(world.web->IsSet());
  EXPECT_EQ(world.log.Texts(kMsgSiteListening).size(), 0U);
  EXPECT_EQ(world.log.Texts(kMsgWebServerNotStarted).size(), 1U);
  close(holder);
}

TEST(ListenerSetup, TheSetUpThreadAnswersWhetherTheSiteListens) {
  SiteWorld world;
  world.settings->port = kListenerPort;
  world.settings->sport = 0;
  struct Case {
    const char* label;
    InstanceWebSite* site;
    bool opens;
    bool result;
  };
  // The rows share one site and run in order: the refused opening leaves it stopping, so it comes
  // after the row that listens.
  const Case cases[] = {
      {"a site that listens", world.web.get(), true, true},
      {"a site whose listeners do not open", world.web.get(), false, false},
      {"no site", nullptr, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    world.host->open_answer = c.opens;
    // The result starts as false, so only the thread can make it true. The record lives on this
    // stack and must outlast the thread, hence the join before it is read.
    ListenerSetupRecord record{c.site, &world.log, "vantorel_T", false};
    NSquemot::ThreadHandle thread = NSquemot::StartThreadEx(std::size_t{32} * 1024, ListenerSetupThread, &record);
    ASSERT_TRUE(thread.IsValid());
    thread.Join();
    EXPECT_EQ(record.result, c.result);
    // The exit code repeats the answer, 1 for listening and 0 otherwise, also without a site.
    EXPECT_EQ(thread.ExitCode(), c.result ? 1U : 0U);
  }
  EXPECT_TRUE(world.web->IsStopping());
}

}  // namespace
}  // namespace vantorel
