// Orders against a scripted server with a private registry: the method
// choice, the challenges in the registry while the order runs and gone
// afterwards, the second attempt, the certificate request, finalize
// answered "processing", and files left as they were after a failure.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../foundation/recording_log.h"
#include "../../foundation/tls_test_support.h"
#include "../../support/loopback_port.h"
#include "../../support/read_file.h"
#include "../../support/temporary_directory.h"
#include "certificates/acme/acme_client.h"
#include "certificates/keys/key_generation.h"
#include "certificates/listeners/listener_registry.h"
#include "fake_acme_server.h"
#include "server_core/web_site/default_bindings.h"

namespace vantorel {
namespace {

using AcmeOrderMessages = std::vector<std::pair<uint32_t, std::string>>;

// Keeps the key authorization readable: the challenge callback in SetUp finds the handler through
// the registry and reads body from it. That callback uses an unchecked static_cast, so whatever is
// registered under the challenge path during these tests must be of this type.
class KeyAuthorizationHandler final : public UrlHandler {
 public:
  KeyAuthorizationHandler(ListenerRegistry* owner, const std::string& path, std::string body)
      : UrlHandler(owner, path, std::nullopt), body(std::move(body)) {}
  const std::string body;
};

// Installed by SetUp as the maker the order calls for http-01. The host is dropped and the base
// class gets nullopt, which is why the callback can look the handler up under any.test, a name the
// order does not contain.
ListenerRegistry::HandlerRef MakeKeyAuthorizationHandler(ListenerRegistry* registry, const std::string& path,
                                                         const std::optional<std::string>& /*host*/,
                                                         const std::string& key_authorization) {
  return std::make_shared<KeyAuthorizationHandler>(registry, path, key_authorization);
}

// Passed as the client's sleep function, so waits between polls take no time in these tests.
void AcmeOrderNoSleep(std::chrono::milliseconds /*step*/) {}

// What the order sees of the registry while a challenge is being answered.
struct AcmeChallengeView {
  std::string handler_body;  // of the http-01 path, empty when none
  // Holds the result of the last of the four lookups in SetUp, so it is true only if the context
  // is still given on the fourth.
  bool challenge_certificate = false;
  bool default_listeners_open = false;
};

// Runs a real AcmeClient against server_ and registry_. The server calls back in the middle of the
// order, the callback photographs the registry into views_, and TearDown checks that the registry
// has been emptied again. Tests therefore compare three things: the view during the order, the
// log, and the files in folder_.
class AcmeOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSquemot::test_support::InitTlsForTests();
    // Must be in place before an order answers an http-01 challenge, since the order gets its
    // handler from this maker.
    InstallAcmeHandlerMaker(&MakeKeyAuthorizationHandler);
    // The default listeners the order opens stay off privileged ports.
    ::setenv(kDefaultHttpPortVariable, std::to_string(test_support::FreeLoopbackPort()).c_str(), 1);
    ::setenv(kDefaultHttpsPortVariable, std::to_string(test_support::FreeLoopbackPort()).c_str(), 1);
    // Only the paths are set here. A test that needs earlier contents writes them itself, so in
    // the other tests a file that appears comes from the order.
    files_.chain_file = folder_ / "site.pem";
    files_.key_file = folder_ / "site.key";
    wanted_.source = 2;
    wanted_.host_name = "site.test";
    wanted_.names = {"site.test", "www.site.test"};
    // Runs inside the POST of the challenge URL, while OrderCertificate is still waiting for the
    // answer, so it sees what a validating server would find. It captures the fixture: a copy
    // given to another server still fills this views_.
    server_.on_challenge = [this](const std::string& type) {
      AcmeChallengeView view;
      // The last path segment is the http-01 token the fake server hands out. If the token there
      // changes, this line and the one in TearDown must change with it, or the lookup misses.
      const std::string head = "GET /.well-known/acme-challenge/tokH HTTP/1.1\r\nHost: any.test\r\n\r\n";
      // During a tls-alpn-01 challenge nothing is found and handler_body stays empty, which the
      // tests compare against.
      if (auto handler = registry_.FindHandler(head.c_str(), head.size(), "any.test")) {
        view.handler_body = static_cast<KeyAuthorizationHandler&>(*handler).body;
      }
      // Four handshakes offering acme-tls/1: the order asks at once.
      for (int i = 0; i < 4; ++i) {
        // The protocol list is in ALPN wire form, a length byte before the name: 0x0a is 10, the
        // length of acme-tls/1. The literal is split because a hex escape takes in as many hex
        // digits as follow, and the a and c of acme are hex digits.
        view.challenge_certificate = registry_.ContextForClientHello("site.test",
                                                                     "\x0a"
                                                                     "acme-tls/1") != nullptr;
      }
      view.default_listeners_open = (registry_.StateFlags() & kDefaultListenersOpen) != 0;
      views_.emplace_back(type, view);
    };
  }

  // Runs after failed orders too, so the cleanup is checked on the error paths as well as after
  // success.
  void TearDown() override {
    ::unsetenv(kDefaultHttpPortVariable);
    ::unsetenv(kDefaultHttpsPortVariable);
    // Nothing of an order stays in the registry.
    const std::string head = "GET /.well-known/acme-challenge/tokH HTTP/1.1\r\n\r\n";
    // This lookup passes no host, and the request head has no Host line either.
    EXPECT_EQ(registry_.FindHandler(head.c_str(), head.size(), nullptr), nullptr);
    EXPECT_EQ(registry_.ContextForClientHello("site.test",
                                              "\x0a"
                                              "acme-tls/1"),
              nullptr);
    EXPECT_EQ(registry_.StateFlags() & kDefaultListenersOpen, 0);
  }

  std::unique_ptr<AcmeClient> Client(const std::string& parameters) { return Client(parameters, server_); }
  // Builds a client whose account already exists when it is returned, so requests counted
  // afterwards belong to the order. The server is passed by address and has to outlive the client.
  std::unique_ptr<AcmeClient> Client(const std::string& parameters, test_support::FakeAcmeServer& server) {
    // The file is named after the host in the directory URL, ca.test, and lies in the client's
    // base directory. It is written before the client is built, so the parameters are there
    // whenever the client reads them.
    folder_.Write("ca.test.cfg", parameters);
    AcmeClientOptions options;
    options.directory_url = test_support::FakeAcmeServer::kDirectory;
    options.base_directory = folder_.path();
    options.transport = &server;
    options.registry = &registry_;
    options.sleep = &AcmeOrderNoSleep;
    auto client = std::make_unique<AcmeClient>(options, &log_);
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(client->account_url().has_value());
    return client;
  }

  // The ids logged by the order, and the text of each.
  AcmeOrderMessages Logged() { return log_.Messages(); }

  // Lets the openssl tool print the last certificate request, so the tests check it with a parser
  // other than the client's own code. It needs a finalize request to have arrived before. Tool
  // errors are merged into the text and show up in the failure output; if the tool cannot be
  // started the text is empty and the searches fail.
  std::string OpensslRequestText() {
    const std::string der = folder_.Write("request.der", server_.csr);
    const std::string command = "openssl req -inform DER -noout -text -in " + der + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r"); pipe != nullptr) {
      // Lines longer than the buffer arrive in several pieces, which are appended in order, so
      // nothing is cut.
      char chunk[512];
      while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
      ::pclose(pipe);
    }
    return output;
  }

  test_support::TemporaryDirectory folder_;
  test_support::FakeAcmeServer server_;
  ListenerRegistry registry_;
  NSquemot::test_support::RecordingLog log_;
  CertificateConfig files_;
  CertificateParams wanted_;
  // One entry for each challenge POST, in order of arrival, with the challenge type first.
  std::vector<std::pair<std::string, AcmeChallengeView>> views_;
};

// Whether a socket can bind every address on `port` now.
bool AcmeOrderPortFree(const char* variable) {
  // The variable must be set, so this belongs in a test body: TearDown removes both variables.
  const int port = std::atoi(std::getenv(variable));
  const int handle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // No address reuse is requested, so a listener still holding the port makes bind fail. A socket
  // that could not be created also counts as not free.
  const bool bound = handle >= 0 && ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (handle >= 0) ::close(handle);
  return bound;
}

// Returns the permission bits alone: a regular file with mode 0100600 gives 0600. A failed stat
// gives -1, which no real mode equals.
int AcmeOrderFileMode(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 0777) : -1;
}

// Each case runs a complete order in the same fixture, so the loop first removes what the previous
// case left: the files, the views and, by counting, the messages.
TEST_F(AcmeOrderTest, EachMethodServesItsChallengeWhileTheOrderRunsAndWritesTheFiles) {
  const struct {
    const char* label;
    const char* parameters;
    const char* method;
    uint32_t challenge_message;
  } cases[] = {
      {"tls-alpn-01 by default", "", "tls-alpn-01", kMsgAcmeTlsAlpnChallenge},
      {"PREFER=http", "PREFER=HTTP\n", "http-01", kMsgAcmeHttpChallenge},
      {"secure off", "SECURE=False\n", "http-01", kMsgAcmeHttpChallenge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this, a chain or key file of the previous case could satisfy the checks below.
    std::remove(files_.chain_file.c_str());
    std::remove(files_.key_file.c_str());
    views_.clear();
    auto client = Client(c.parameters);
    // The log also holds earlier cases and whatever the client logged while it was built. Only
    // messages from this index on belong to the order.
    const std::size_t before = Logged().size();
    ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
    const AcmeOrderMessages all = Logged();
    const AcmeOrderMessages order(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(order, (AcmeOrderMessages{{kMsgAcmeOrderStarts, files_.chain_file},
                                        {c.challenge_message, files_.chain_file},
                                        {kMsgAcmeCertificateWritten, files_.chain_file}}));
    ASSERT_EQ(views_.size(), 1U);
    EXPECT_EQ(views_[0].first, c.method);
    const bool http = std::string(c.method) == "http-01";
    // A key authorization is the token, a dot and the thumbprint of the account key, so the
    // expected text comes from the client under test.
    EXPECT_EQ(views_[0].second.handler_body, http ? "tokH." + client->thumbprint() : "");
    // Together with the line above this shows that the two methods exclude each other: a handler
    // or a certificate, not both.
    EXPECT_EQ(views_[0].second.challenge_certificate, !http);
    EXPECT_TRUE(views_[0].second.default_listeners_open);
    // The default listeners were the order's alone: their ports bind again.
    EXPECT_TRUE(AcmeOrderPortFree(http ? kDefaultHttpPortVariable : kDefaultHttpsPortVariable));
    EXPECT_EQ(test_support::ReadFile(files_.chain_file), server_.certificate_pem);
    EXPECT_EQ(AcmeOrderFileMode(files_.key_file), 0600);
    // Finalize answered "processing": the order's own URL was polled to
    // "valid" before the certificate was read.
    const auto posted = server_.PostedUrls();
    // Guards the iterator arithmetic below, which steps back three entries from the end.
    ASSERT_GE(posted.size(), 3U);
    EXPECT_EQ(
        std::vector<std::string>(posted.end() - 3, posted.end()),
        (std::vector<std::string>{"https://ca.test/finalize/1", "https://ca.test/order/1", "https://ca.test/cert/1"}));
  }
}

// The first authorization turns invalid after its tls-alpn-01 challenge. The client then places a
// new order, for which the server starts again with a pending authorization, and answers http-01
// there. Two views in that order prove that it was a second attempt and not both challenges at
// once.
TEST_F(AcmeOrderTest, FailedTlsAlpnValidationPlacesASecondOrderWithHttp) {
  server_.outcomes["tls-alpn-01"] = "invalid";
  auto client = Client("");
  ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
  ASSERT_EQ(views_.size(), 2U);
  EXPECT_EQ(views_[0].first, "tls-alpn-01");
  EXPECT_EQ(views_[1].first, "http-01");
  const auto messages = Logged();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      std::make_pair(kMsgAcmeAuthorizationInvalid, std::string("site.test"))),
            messages.end());
  EXPECT_EQ(messages.back().first, kMsgAcmeCertificateWritten);
}

// Each case stops the order at a different point, from before the first request to after finalize.
// An empty tail means that the case leaves the messages unchecked and looks at the result and the
// files only.
TEST_F(AcmeOrderTest, FailuresLeaveTheFilesAsTheyWere) {
  const struct {
    const char* label;
    const char* parameters;
    // Applied to a fresh server before the client is built, so the account requests meet the
    // altered server as well.
    std::function<void(test_support::FakeAcmeServer&)> arrange;
    AcmeOrderMessages tail;  // the last messages; "*" stands for the chain file, "?" for any text
    // False when the client must refuse from its parameters alone, without a single further POST.
    bool sends_order;
  } cases[] = {
      {"both methods off",
       "INSECURE=false\nSECURE=false\n",
       [](test_support::FakeAcmeServer&) {},
       {{kMsgAcmeLocalFailure, "Both, insecure and secure, disabled"}},
       false},
      {"both validations fail",
       "",
       [](test_support::FakeAcmeServer& s) {
         // The first order fails over tls-alpn-01 and the second over http-01. The log then ends
         // with the invalid authorization, followed by one failure for the chain file as a whole.
         s.outcomes = {{"tls-alpn-01", "invalid"}, {"http-01", "invalid"}};
       },
       {{kMsgAcmeAuthorizationInvalid, "site.test"}, {kMsgAcmeLocalFailure, "*"}},
       true},
      {"no challenge of the remaining method",
       "SECURE=false\n",
       [](test_support::FakeAcmeServer& s) { s.offer_http = false; },
       {},
       true},
      {"empty certificate",
       "",
       [](test_support::FakeAcmeServer& s) { s.empty_certificate = true; },
       {{kMsgAcmeAnswerLacks, "No cert"}},
       true},
      {"authorization URL over 255 bytes",
       "",
       [](test_support::FakeAcmeServer& s) { s.authorization_suffix = std::string(240, 'x'); },
       {{kMsgAcmeAnswerLacks, "?"}},
       true},
      {"order neither pending nor ready",
       "",
       [](test_support::FakeAcmeServer& s) { s.order_status = "invalid"; },
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared before the client, so it is destroyed after it, and new for each case, so no knob
    // carries over.
    test_support::FakeAcmeServer server;
    server.on_challenge = server_.on_challenge;
    c.arrange(server);
    folder_.Write("site.pem", "old chain\n");
    folder_.Write("site.key", "old key\n");
    auto client = Client(c.parameters, server);
    // Taken after the account was set up, whose POSTs would otherwise count as sending an order.
    const std::size_t posted_before = server.PostedUrls().size();
    EXPECT_FALSE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
    EXPECT_EQ(server.PostedUrls().size() > posted_before, c.sends_order);
    const auto messages = Logged();
    // The index below subtracts unsigned sizes and would wrap around if fewer messages than
    // expected were logged.
    ASSERT_GE(messages.size(), c.tail.size());
    for (std::size_t i = 0; i < c.tail.size(); ++i) {
      auto expected = c.tail[i];
      // Aligns the expected tail with the end of the log: with 5 messages and a tail of 2, the
      // entries 3 and 4 are compared.
      const auto& actual = messages[messages.size() - c.tail.size() + i];
      if (expected.second == "*") expected.second = files_.chain_file;
      // Copying the actual text makes it equal by construction, so only the message id is
      // compared.
      if (expected.second == "?") expected.second = actual.second;
      EXPECT_EQ(actual, expected);
    }
    EXPECT_EQ(test_support::ReadFile(files_.chain_file), "old chain\n");
    EXPECT_EQ(test_support::ReadFile(files_.key_file), "old key\n");
  }
}

// A ready order has nothing left to validate. The client must neither answer a challenge nor read
// the authorization the server still lists in the order.
TEST_F(AcmeOrderTest, ReadyOrderGoesStraightToFinalize) {
  server_.order_status = "ready";
  auto client = Client("");
  ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
  EXPECT_TRUE(views_.empty());
  for (const std::string& url : server_.PostedUrls()) {
    EXPECT_EQ(url.find("/authz/"), std::string::npos) << url;
  }
}

TEST_F(AcmeOrderTest, CertificateRequestCarriesTheSubjectNamesAndExtensions) {
  const EvpPkey current = GenerateKey(EVP_PKEY_EC, NID_X9_62_prime256v1);
  ASSERT_TRUE(current);
  // Deliberately not a key: the request can then only be made with the key passed in memory.
  folder_.Write("site.key", "current key\n");
  auto client = Client("O = Acme Works\nEXT_keyUsage = critical,digitalSignature\n");
  ASSERT_TRUE(client->OrderCertificate(wanted_, files_, current.get(), &log_));
  const std::string text = OpensslRequestText();
  // The parameters' attributes first, then the defaults they left.
  EXPECT_NE(text.find("Subject: O = Acme Works, C = CZ, L = Prague, OU = vantorel, CN = site.test"), std::string::npos)
      << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:site.test, DNS:www.site.test"), std::string::npos) << text;
  // With the key given, the request certifies it and the key file stays.
  const unsigned char* der = reinterpret_cast<const unsigned char*>(server_.csr.data());
  // The d2i functions advance the pointer they are given, so a separate variable is passed.
  X509_REQ* request = d2i_X509_REQ(nullptr, &der, static_cast<long>(server_.csr.size()));
  ASSERT_NE(request, nullptr);
  // EVP_PKEY_eq can also return negative values, so the result is compared with 1 and not used as
  // a truth value. The request still owns the key that get0 returns.
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(request), current.get()), 1);
  X509_REQ_free(request);
  EXPECT_EQ(test_support::ReadFile(files_.key_file), "current key\n");
}

// Shows the default order of the attributes. In the test above the O given in the parameters moves
// to the front and replaces the default one.
TEST_F(AcmeOrderTest, DefaultSubjectWithoutParameters) {
  auto client = Client("");
  ASSERT_TRUE(client->OrderCertificate(wanted_, files_, nullptr, &log_));
  const std::string text = OpensslRequestText();
  EXPECT_NE(text.find("Subject: C = CZ, L = Prague, O = Ombrisal, OU = vantorel, CN = site.test"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace vantorel
