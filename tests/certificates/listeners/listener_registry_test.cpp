// Opening and closing listeners: shared sockets, conflicts, the default
// listeners with their self-signed certificate, and the stop event.
#include "certificates/listeners/listener_registry.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include "certificates/listeners/default_certificate.h"
#include "listener_test_support.h"

namespace vantorel {
namespace {

using NSquemot::test_support::FreeLoopbackPort;
using test_support::AnyIp;
using test_support::Bindings;
using test_support::FakeSite;
using test_support::LoopbackIp;
using test_support::NetworkPort;

// GoogleTest builds a new fixture for each test, so listeners, configurations and worker counts
// start empty. pki_ is declared before registry_ and therefore outlives it.
class ListenerRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OPENSSL_TOOL();
    NSquemot::test_support::InitTlsForTests();
    ASSERT_TRUE(pki_.Ok());
    port_ = FreeLoopbackPort();
  }

  SSL_CTX* AddConfiguration(const std::string& leaf, const std::string& name) {
    auto configuration =
        test_support::ConfigurationFromFiles(registry_, pki_.Certificate(leaf), pki_.Key(leaf), name, {name});
    if (!configuration) return nullptr;
    // Taken before the move, which leaves `configuration` empty. The raw pointer is for comparing
    // with what ContextOf finds; nullptr means that the files did not load or the registry refused
    // the configuration.
    SSL_CTX* context = configuration->context.get();
    return registry_.AddConfiguration(std::move(configuration)) ? context : nullptr;
  }
  // Looks the record up under the registry's read lock and converts the port to network order. The
  // address defaults to loopback, so a listener on the wildcard address is found only when AnyIp()
  // is passed.
  ListenerRegistry::RecordRef Listener(int port, uint32_t address = LoopbackIp()) {
    registry_.LockRead();
    ListenerRegistry::RecordRef record = registry_.FindListener(NetworkPort(port), address);
    registry_.UnlockRead();
    return record;
  }
  // A null name asks for the context served to clients that send no name. The answer is nullptr
  // when there is no entry.
  SSL_CTX* ContextOf(const char* name) {
    registry_.LockRead();
    const NSquemot::SslContextRef* context = registry_.FindHostContext(name);
    registry_.UnlockRead();
    return context != nullptr ? context->get() : nullptr;
  }
  // Needs no thread that accepts: the kernel completes connections to a listening socket through
  // its backlog. A true result therefore shows that the socket is listening, not that anything
  // serves it.
  static bool Connects(int port) {
    NSquemot::Socket probe(nullptr);
    const bool connected = probe.Connect(NSquemot::test_support::LoopbackAddress(NetworkPort(port)), 4);
    (void)probe.Close();  // only whether it connected matters
    return connected;
  }

  NSquemot::test_support::TestPki pki_;
  ListenerRegistry registry_;
  int port_ = 0;
};

// Two sites with different hosts use one address and port. The socket has to survive the first
// close, lose just that site's host, and go away with the second close.
TEST_F(ListenerRegistryTest, ASocketSharedByTwoSitesClosesWithTheSecond) {
  FakeSite first;
  FakeSite second;
  first.plain = second.plain = Bindings(LoopbackIp(), port_);
  first.AddPlainHost("one.test");
  second.AddPlainHost("two.test");
  ASSERT_TRUE(registry_.OpenSiteListeners(&first, true, true));
  ASSERT_TRUE(registry_.OpenSiteListeners(&second, true, true));
  ListenerRegistry::RecordRef record = Listener(port_);
  ASSERT_TRUE(record && record->HasSocket());
  EXPECT_EQ(record->SiteFor("ONE.test"), &first);
  EXPECT_EQ(record->SiteFor("two.test"), &second);
  // Lets go of the test's own reference, so that the checks below depend on the two sites alone.
  record.reset();

  registry_.CloseSiteListeners(&first);
  ASSERT_TRUE(Listener(port_));
  EXPECT_EQ(Listener(port_)->SiteFor("one.test"), nullptr);
  EXPECT_TRUE(Connects(port_));
  registry_.CloseSiteListeners(&second);
  EXPECT_FALSE(Listener(port_));
  EXPECT_FALSE(Connects(port_));
  // Each site brought one worker; both shares have to be given back.
  EXPECT_EQ(registry_.WorkerLimit(), 0);
}

// An address that already speaks TLS cannot also be plain. The failing site has a second, free
// binding as well, to show that a failed open takes back what it had opened itself and leaves the
// other site alone.
TEST_F(ListenerRegistryTest, PlainAfterTlsOnOneAddressFailsAndLeavesNothingOfItsOwn) {
  FakeSite tls_site;
  tls_site.tls = Bindings(LoopbackIp(), port_);
  tls_site.AddTlsHost("a.test", pki_.Certificate("a"), pki_.Key("a"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&tls_site, true, true));

  FakeSite plain_site;
  // Differs from the default of 1, so that workers left behind by the failed open would show up in
  // WorkerLimit below.
  plain_site.workers = 3;
  const int own_port = FreeLoopbackPort();
  // One port in conflict and one free. Whichever the registry handles first, the free one has to
  // be closed at the end.
  plain_site.plain = {{NetworkPort(port_), {LoopbackIp()}}, {NetworkPort(own_port), {LoopbackIp()}}};
  plain_site.AddPlainHost("p.test");
  EXPECT_FALSE(registry_.OpenSiteListeners(&plain_site, true, true));
  EXPECT_TRUE(plain_site.Logged(kMsgListenerKindConflict, "127.0.0.1:" + std::to_string(port_)));
  EXPECT_TRUE(plain_site.Logged(kMsgWebServerNotStarted, ""));
  EXPECT_FALSE(Listener(own_port));
  EXPECT_FALSE(Connects(own_port));
  EXPECT_EQ(Listener(port_)->SiteFor("a.test"), &tls_site);
  // The TLS site's single worker; with the failed site's three added it would not be 1.
  EXPECT_EQ(registry_.WorkerLimit(), 1);
  registry_.CloseSiteListeners(&tls_site);
}

TEST_F(ListenerRegistryTest, HostConflictsFailAndAnUncoveredHostIsWarnedAbout) {
  // The configurations are registered before the sites open, because a site's host finds its
  // context through the chain file path the two have in common.
  SSL_CTX* context_a = AddConfiguration("a", "a.test");
  SSL_CTX* context_b = AddConfiguration("b", "b.test");
  ASSERT_TRUE(context_a && context_b);

  // The same host claimed by two sites on one socket.
  FakeSite first;
  FakeSite second;
  first.plain = second.plain = Bindings(LoopbackIp(), port_);
  first.AddPlainHost("x.test");
  second.AddPlainHost("x.test");
  ASSERT_TRUE(registry_.OpenSiteListeners(&first, true, true));
  EXPECT_FALSE(registry_.OpenSiteListeners(&second, true, true));
  EXPECT_TRUE(second.Logged(kMsgHostClaimedTwice, "x.test"));
  EXPECT_TRUE(second.Logged(kMsgWebServerNotStarted, ""));
  EXPECT_EQ(Listener(port_)->SiteFor("x.test"), &first);

  // A host that another configuration serves already.
  FakeSite served_a;
  served_a.tls = Bindings(LoopbackIp(), FreeLoopbackPort());
  served_a.AddTlsHost("h.test", pki_.Certificate("a"), pki_.Key("a"));
  FakeSite served_b;
  served_b.tls = Bindings(LoopbackIp(), FreeLoopbackPort());
  served_b.AddTlsHost("h.test", pki_.Certificate("b"), pki_.Key("b"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&served_a, true, true));
  // The certificate is for a.test, not h.test. That earns a warning, but the site opens and h.test
  // is served with this context all the same.
  EXPECT_TRUE(served_a.Logged(kMsgNameNotCovered, "h.test"));  // a.test's certificate
  EXPECT_EQ(ContextOf("h.test"), context_a);
  // The two sites use different ports, yet this fails: a host name leads to one context across the
  // whole registry, and h.test already leads to context_a.
  EXPECT_FALSE(registry_.OpenSiteListeners(&served_b, true, true));
  EXPECT_TRUE(served_b.Logged(kMsgHostServedElsewhere, pki_.Certificate("b")));
  EXPECT_EQ(ContextOf("h.test"), context_a);

  // Chain files compare byte for byte: another case is another file.
  FakeSite other_case;
  other_case.tls = Bindings(LoopbackIp(), FreeLoopbackPort());
  std::string upper = pki_.Certificate("a");
  // Changes just the last character of the path. No configuration is registered under the new
  // spelling, so the site opens but u.test gets no context.
  upper.back() = 'M';
  other_case.AddTlsHost("u.test", upper, pki_.Key("a"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&other_case, true, true));
  EXPECT_EQ(ContextOf("u.test"), nullptr);  // no entry of its own

  // A covered host on a second site shares the entry; closing one keeps it.
  FakeSite shared;
  shared.tls = Bindings(LoopbackIp(), FreeLoopbackPort());
  shared.AddTlsHost("h.test", pki_.Certificate("a"), pki_.Key("a"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&shared, true, true));
  // h.test is now used by two sites with the same chain file. The entry has to stay until the
  // second of them, `shared`, closes too.
  registry_.CloseSiteListeners(&served_a);
  EXPECT_EQ(ContextOf("h.test"), context_a);
  registry_.CloseSiteListeners(&shared);
  registry_.CloseSiteListeners(&other_case);
  registry_.CloseSiteListeners(&first);
  registry_.LockRead();
  // Asks the registry directly, since ContextOf answers nullptr both for a missing entry and for
  // an entry whose context is null.
  EXPECT_EQ(registry_.FindHostContext("h.test"), nullptr);
  registry_.UnlockRead();
}

// The port has to be held from outside: two plain sites of the same registry would simply share
// the socket.
TEST_F(ListenerRegistryTest, APortHeldByAnotherProcessFailsTheBind) {
  // The sleep keeps the port occupied for longer than the test needs; a script that ended early
  // would free it.
  const std::string script = "import socket,time\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(port_) +
                             "))\ns.listen()\ntime.sleep(60)\n";
  NSquemot::test_support::ChildProcess holder({"/usr/bin/python3", "-c", script}, pki_.Path("holder.log"));
  ASSERT_TRUE(holder.Started());
  // Without this wait the registry could bind before the child does, and the open would succeed.
  ASSERT_TRUE(NSquemot::test_support::WaitForListener(port_, std::chrono::seconds(10)));
  FakeSite site;
  site.plain = Bindings(LoopbackIp(), port_);
  site.AddPlainHost("x.test");
  EXPECT_FALSE(registry_.OpenSiteListeners(&site, true, true));
  const auto messages = site.log.Messages();
  // Exactly two messages, in this order: first the cause with its address, then the general one
  // that the site did not start.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], std::make_pair(kMsgBindFailed, "127.0.0.1:" + std::to_string(port_)));
  EXPECT_EQ(messages[1].first, kMsgWebServerNotStarted);
  EXPECT_FALSE(Listener(port_));
}

TEST_F(ListenerRegistryTest, ClosingASiteNeverOpenedDoesNothing) {
  FakeSite open;
  open.plain = Bindings(LoopbackIp(), port_);
  open.AddPlainHost("x.test");
  ASSERT_TRUE(registry_.OpenSiteListeners(&open, true, true));
  FakeSite never;
  // Same address and same host as the open site, so nothing but the site's identity can keep this
  // close from taking the other's listener.
  never.plain = open.plain;
  never.AddPlainHost("x.test");
  registry_.CloseSiteListeners(&never);
  EXPECT_EQ(Listener(port_)->SiteFor("x.test"), &open);
  EXPECT_EQ(registry_.WorkerLimit(), 1);
  // Opening twice counts once.
  EXPECT_TRUE(registry_.OpenSiteListeners(&open, true, true));
  // Still the one worker of `open`; counting the second open would give 2.
  EXPECT_EQ(registry_.WorkerLimit(), 1);
  registry_.CloseSiteListeners(&open);
}

// The side of a TCP connection that closes first keeps the port in TIME_WAIT for a while, and on
// Linux a plain bind to that port is then refused. The listener has to ask for address reuse for
// the second open to succeed.
TEST_F(ListenerRegistryTest, ARestartBindsAtOnceBesideTimeWaitConnections) {
  FakeSite site;
  site.plain = Bindings(LoopbackIp(), port_);
  site.AddPlainHost("x.test");
  ASSERT_TRUE(registry_.OpenSiteListeners(&site, true, true));
  {
    NSquemot::Socket client(nullptr);
    ASSERT_TRUE(client.Connect(NSquemot::test_support::LoopbackAddress(NetworkPort(port_)), 4));
    // Accepted by hand on the registry's own socket; the client's connect has already completed
    // through the backlog. The server side must exist here to be the one that closes first.
    std::unique_ptr<NSquemot::Socket> accepted = Listener(port_)->Socket()->Accept();
    ASSERT_TRUE(accepted->IsOpen());
    (void)accepted->Close();  // the server closes first: its side waits in TIME_WAIT
    (void)client.Close();
  }
  registry_.CloseSiteListeners(&site);
  // On failure the output shows how many messages the site has logged.
  EXPECT_TRUE(registry_.OpenSiteListeners(&site, true, true)) << site.log.Messages().size();
  EXPECT_TRUE(Connects(port_));
  registry_.CloseSiteListeners(&site);
}

// The registry is itself the stop signal that its sockets watch, so one SignalStop reaches an
// Accept that is waiting for a client. No client ever connects here: the signal alone has to end
// the call.
TEST_F(ListenerRegistryTest, SettingTheStopEventEndsABlockedAccept) {
  FakeSite site;
  site.plain = Bindings(LoopbackIp(), port_);
  site.AddPlainHost("x.test");
  ASSERT_TRUE(registry_.OpenSiteListeners(&site, true, true));
  ListenerRegistry::RecordRef record = Listener(port_);
  EXPECT_FALSE(registry_.IsSet());
  EXPECT_EQ(record->Socket()->GetStopSignal(), &registry_);
  // Atomic because the test thread reads it while the acceptor may be writing.
  std::atomic<bool> returned{false};
  std::thread acceptor([&] {
    std::unique_ptr<NSquemot::Socket> accepted = record->Socket()->Accept();
    // A stopped Accept still returns a socket object, just not an open one. HandshakeServer's loop
    // checks for the same case.
    EXPECT_FALSE(accepted->IsOpen());
    returned = true;
  });
  // Gives the thread time to enter Accept, so that the check below can catch a call that returns
  // without waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  registry_.SignalStop();
  // Has to follow SignalStop, or it would wait for a client that never comes.
  acceptor.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(registry_.IsSet());
  registry_.CloseSiteListeners(&site);
}

// Moves the default listeners to free ports through the environment, so that the tests neither
// need the usual ports nor meet another server on them.
class DefaultListenersTest : public ListenerRegistryTest {
 protected:
  void SetUp() override {
    ListenerRegistryTest::SetUp();
    http_port_ = FreeLoopbackPort();
    https_port_ = FreeLoopbackPort();
    // The last argument replaces a value that is already set, so the port chosen here wins over
    // the caller's environment.
    setenv(kDefaultHttpPortVariable, std::to_string(http_port_).c_str(), 1);
    setenv(kDefaultHttpsPortVariable, std::to_string(https_port_).c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole process; left in place, the variables would affect
    // later tests in this program.
    unsetenv(kDefaultHttpPortVariable);
    unsetenv(kDefaultHttpsPortVariable);
  }

  int http_port_ = 0;
  int https_port_ = 0;
};

// A null site stands for the default listeners. With both of their addresses taken, opening them
// reports success but opens nothing, and the flag stays clear.
TEST_F(DefaultListenersTest, NothingOpensWhileASiteHoldsBothDefaultAddresses) {
  FakeSite site;
  site.plain = Bindings(AnyIp(), http_port_);
  site.tls = Bindings(AnyIp(), https_port_);
  site.AddPlainHost("x.test");
  site.AddTlsHost("a.test", pki_.Certificate("a"), pki_.Key("a"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&site, true, true));
  EXPECT_TRUE(registry_.IsHttpAddressBound());
  EXPECT_TRUE(registry_.IsHttpsAddressBound());
  EXPECT_TRUE(registry_.OpenSiteListeners(nullptr, true, true));
  EXPECT_EQ(registry_.StateFlags() & kDefaultListenersOpen, 0);
  // The site's own listener must not have been turned into one that answers for clients without a
  // name.
  EXPECT_FALSE(Listener(https_port_, AnyIp())->ServesNameless());
  registry_.CloseSiteListeners(nullptr);  // never opened: nothing happens
  // The close above must not touch the listener, which belongs to the site.
  EXPECT_TRUE(Listener(https_port_, AnyIp()));
  registry_.CloseSiteListeners(&site);
}

// Follows the default listeners from opening to closing: they claim both wildcard addresses, keep
// out an ordinary site even on an unrelated port, serve a generated certificate to a client that
// sends no name, and leave no listener, context or configuration behind.
TEST_F(DefaultListenersTest, OpenDefaultListenersServeAnRsaCertificateWithoutExtensionsAndKeepSitesOut) {
  // The common name is global to the process, so it is saved here and put back on the last line
  // for the tests that follow.
  const std::string common_name = DefaultCertificateCommonName();
  SetDefaultCertificateCommonName("default.test");
  ASSERT_TRUE(registry_.OpenSiteListeners(nullptr, true, true));
  EXPECT_NE(registry_.StateFlags() & kDefaultListenersOpen, 0);
  EXPECT_TRUE(registry_.IsHttpAddressBound());
  EXPECT_TRUE(registry_.IsHttpsAddressBound());
  FakeSite site;
  site.plain = Bindings(LoopbackIp(), port_);
  site.AddPlainHost("x.test");
  // port_ is free and differs in address from the defaults, so it is their being open that refuses
  // the site. The same call succeeds once they are closed.
  EXPECT_FALSE(registry_.OpenSiteListeners(&site, true, true));
  EXPECT_FALSE(Listener(port_));

  SSL_CTX* context = ContextOf(nullptr);
  ASSERT_NE(context, nullptr);
  // Borrowed from the context, so the test does not free it.
  X509* certificate = SSL_CTX_get0_certificate(context);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_get_ext_count(certificate), 0);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(certificate)), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(certificate)), 2048);
  {
    // The inner scope ends the server, and with it the thread that uses this socket, before the
    // listeners are closed.
    test_support::HandshakeServer server(Listener(https_port_, AnyIp())->Socket());
    // Without this option s_client could send a server name; leaving it out makes the handshake
    // use the nameless context.
    const test_support::ClientRun run = test_support::RunSClient(pki_, https_port_, {"-noservername"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("subject=C = CZ, CN = default.test, O = vantorel"), std::string::npos) << run.output;
    const auto served = server.Handshakes(1);
    ASSERT_EQ(served.size(), 1u);
    // Ties the two views together: the context the handshake used is the one the registry names
    // for a null host.
    EXPECT_EQ(served[0].context, context);
  }
  registry_.CloseSiteListeners(nullptr);
  EXPECT_EQ(registry_.StateFlags() & kDefaultListenersOpen, 0);
  EXPECT_FALSE(Listener(http_port_, AnyIp()));
  EXPECT_FALSE(Listener(https_port_, AnyIp()));
  EXPECT_EQ(ContextOf(nullptr), nullptr);
  registry_.LockRead();
  // By now the pointer is just a key to search with and is not dereferenced. The registry must no
  // longer know a configuration for it.
  EXPECT_EQ(registry_.ConfigurationFor(context), nullptr);
  registry_.UnlockRead();
  EXPECT_TRUE(registry_.OpenSiteListeners(&site, true, true));
  registry_.CloseSiteListeners(&site);
  SetDefaultCertificateCommonName(common_name);
}

TEST_F(DefaultListenersTest, HttpsAddressIsBoundOnlyWithTheWildcardAddress) {
  FakeSite loopback_only;
  loopback_only.tls = Bindings(LoopbackIp(), https_port_);
  loopback_only.AddTlsHost("a.test", pki_.Certificate("a"), pki_.Key("a"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&loopback_only, true, true));
  EXPECT_FALSE(registry_.IsHttpsAddressBound());
  // A TLS binding must not be taken for the plain HTTP address either.
  EXPECT_FALSE(registry_.IsHttpAddressBound());
  // Closed before the wildcard site opens, so that the second half is judged on that site alone.
  registry_.CloseSiteListeners(&loopback_only);
  FakeSite everywhere;
  everywhere.tls = Bindings(AnyIp(), https_port_);
  everywhere.AddTlsHost("a.test", pki_.Certificate("a"), pki_.Key("a"));
  ASSERT_TRUE(registry_.OpenSiteListeners(&everywhere, true, true));
  EXPECT_TRUE(registry_.IsHttpsAddressBound());
  registry_.CloseSiteListeners(&everywhere);
}

}  // namespace
}  // namespace vantorel
