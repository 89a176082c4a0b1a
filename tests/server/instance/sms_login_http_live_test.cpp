// The SMS second factor of a login over HTTP, as a running instance serves
// it: the instance's main loop with its real web site listening on
// loopback and the process's connection workers, the SMS service's host
// thread running the store on the live SMS tables, and the composition
// root's modem provider on the scripted modem. The client logs in with
// Basic credentials, reads the code the modem was asked to send, and proves
// the session's next request with it; each refusal closes the session.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QByteArray>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "basic_credentials.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "loopback_port.h"
#include "main_loop_world.h"
#include "modem/modem_test_support.h"
#include "password_test_digests.h"
#include "server/app_context/app_context.h"
#include "server/instance/sub_service_hosts.h"
#include "server/instance/sub_services.h"
#include "server/seams/instance_seams.h"
#include "server/seams/instance_sms_spooler.h"
#include "server_core/process/http_worker_hooks.h"
#include "user_fakes.h"
#include "users/user_manager.h"
#include "users/user_table.h"
#include "web/workers/http_worker.h"
#include "workers/worker_test_support.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::MainLoopWorld;

constexpr char kLoginCodePrefix[] = "Autentifikacni kod: ";
// The modem's dialogue runs on the instance's threads beside the sanitizers
// on a busy machine: its waits get a generous limit.
constexpr std::chrono::seconds kModemWait{60};

struct HttpSmsAccount {
  std::u16string login;
  std::u16string password;
  std::u16string mobile;
};

// Every account asks for the code by SMS: 1 with a mobile, 2 without one,
// 3 with a mobile that is not ASCII.
const HttpSmsAccount kHttpSmsAccounts[] = {
    {u"u1", u"U1-pass-1", u"+420600100200"}, {u"u2", u"U2-pass-2", u""}, {u"u3", u"U3-pass-3", u"+420600\u017e00"}};

// The accounts with their passwords' SHA-512 digests, the instance's
// default.
std::unique_ptr<UserTable> HttpSmsAccountTable() {
  UserTextLengths lengths = DefaultUserTextLengths();
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 8;
  lengths[static_cast<std::size_t>(UserText::kMobile)] = 16;
  lengths[static_cast<std::size_t>(UserText::kLanguage)] = 8;
  const NSquemot::DigestType digest = NSquemot::DigestTypeOf(EVP_sha512());
  const std::size_t digest_size = NSquemot::DigestSize(digest);
  auto table = std::make_unique<UserTable>(std::size(kHttpSmsAccounts), lengths, digest_size);
  UserColumns& columns = table->columns();
  for (std::size_t row = 0; row < std::size(kHttpSmsAccounts); ++row) {
    columns.keys[row] = static_cast<int64_t>(row) + 1;
    columns.roles[row] = 1;
    columns.divisions[row] = 1;
    columns.mail_profiles[row] = kNoMailProfile;
    columns.sms_auth[row * 2] = u'Y';
    test_support::PutUserText(columns, UserText::kLoginName, row, kHttpSmsAccounts[row].login);
    test_support::PutUserText(columns, UserText::kMobile, row, kHttpSmsAccounts[row].mobile);
    test_support::PutUserText(columns, UserText::kLanguage, row, u"cs");
    const std::vector<unsigned char> stored =
        test_support::Expected(digest, test_support::Utf16Le(kHttpSmsAccounts[row].password));
    std::copy(stored.begin(), stored.end(), columns.digests + row * digest_size);
  }
  table->BuildEntries(8, {}, {});
  return table;
}

std::string ProofSha256(const std::string& text) {
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

std::string ProofBase64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }
std::string ProofBytes(const std::string& text) {
  return QByteArray::fromBase64(QByteArray::fromStdString(text)).toStdString();
}

// What the client of an encrypted session does with the code it received:
// the key and vector made from the session's salt and the code, and the
// cipher over them; empty when either fails.
std::string SessionCipher(const std::string& salt, const std::string& code, bool encrypt, const std::string& input) {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
  if (salt.size() != 8 ||
      EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), reinterpret_cast<const unsigned char*>(salt.data()),
                     reinterpret_cast<const unsigned char*>(code.data()), static_cast<int>(code.size()), 3, key.data(),
                     iv.data()) != 32) {
    return {};
  }
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  std::string out(input.size() + 32, '\0');
  int first = 0;
  int last = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  const bool done =
      EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(context, bytes, &first, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) == 1 &&
      EVP_CipherFinal_ex(context, bytes + first, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  out.resize(done ? static_cast<std::size_t>(first + last) : 0);
  return out;
}

// The reply's body behind its head; empty when there is no head.
std::string HttpBodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class SmsLoginOverHttp : public test_support::SmsLiveSchema {
 protected:
  // The process's connection workers, as the program starts them before
  // its instances; they end with the suite, and the process's registry is
  // left as it was for whatever runs next in this process.
  static void SetUpTestSuite() {
    SmsLiveSchema::SetUpTestSuite();
    InstallProcessHttpWorkers();
    ASSERT_TRUE(InstalledHttpWorkerHooks().start_first());
  }
  static void TearDownTestSuite() {
    const HttpWorkerHooks& workers = InstalledHttpWorkerHooks();
    workers.stop();
    EXPECT_TRUE(Eventually([&workers] { return workers.count() == 0; }));
    ProcessListenerRegistry().StopEvent().Reset();
    SmsLiveSchema::TearDownTestSuite();
  }

  void SetUp() override {
    SmsLiveSchema::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    if (!modem_.Start(error)) {
      if (test_support::ModemPeerRequired()) FAIL() << error;
      GTEST_SKIP() << error;
    }
    port_ = test_support::FreeLoopbackPort();
    ASSERT_NE(port_, 0);
    loop_ = std::make_unique<MainLoopWorld>("port = " + std::to_string(port_) +
                                            "\nips = 127.0.0.1\nsport = 0\ncertsource = none\nhostname = *\n"
                                            "allowguest = false\n");
    const InstanceSeams program = StandInSeams();
    loop_->environment.seams.web_server = program.web_server;
    loop_->environment.seams.listener_setup_thread = program.listener_setup_thread;
    loop_->environment.seams.sms_modem_provider = program.sms_modem_provider;
    loop_->environment.seams.sms_spooler = [this](ServerInstance& instance) -> std::unique_ptr<SmsSpooler> {
      return std::make_unique<InstanceSmsSpooler>(
          std::make_unique<SMSSpooler>(scratch_params_, name_, &instance.log()));
    };
    std::ofstream(loop_->world.base() + "Alpha_smsservice.cfg")
        << "[MODEM]\nPORT: " << modem_.device() << "\nWAIT_TIMEOUT: 3000\nSIM_TIMEOUT: 0\nMODEM_LOOP: 200\nID: 5\n"
        << "NAME: GSM\n";
    loop_->Start();
    ASSERT_TRUE(loop_->instance);
    instance_ = loop_->instance.get();
    sms_host_ = std::thread([&table = loop_->world.table] { RunSmsService("vantorel_Alpha_SMSServer", table); });
    ASSERT_TRUE(Eventually([this] { return ModemOpen(); }, kModemWait))
        << test_support::Joined(loop_->world.log.captured);

    // The accounts replace what the instance's own load found, once that
    // load is over.
    UserManager& users = instance_->app_context()->user_manager();
    ASSERT_TRUE(Eventually([&] { return (users.State() & (kUsersReloading | kMessageCachesToReload)) == 0; }));
    users.ReplaceTable(HttpSmsAccountTable());
    ASSERT_TRUE(Eventually([this] { return test_support::RawClient(port_).Connected(); }))
        << test_support::Joined(loop_->world.log.captured);
  }

  void TearDown() override {
    if (loop_) loop_->Stop();
    if (sms_host_.joinable()) sms_host_.join();
    loop_.reset();
    SmsLiveSchema::TearDown();
  }

  std::shared_ptr<SmsService> Service() const { return std::static_pointer_cast<SmsService>(instance_->sms_service()); }

  // Whether the service runs with the modem registered, started and open.
  bool ModemOpen() const {
    const std::shared_ptr<SmsService> service = Service();
    if (!service) return false;
    int open = 0;
    service->spooler()->ForEachProvider(
        [&open](SmsTransportProvider& provider) { open += provider.IsOpen() && provider.IsRunning(); });
    return open == 1;
  }

  // One POST /solve of `body` by account `user` (1-based) on a connection
  // of its own: the whole answer.
  std::string Solve(std::size_t user, const std::string& body) const {
    const HttpSmsAccount& account = kHttpSmsAccounts[user - 1];
    test_support::RawClient client(port_);
    EXPECT_TRUE(client.Connected());
    const std::string credentials = NSquemot::ToUtf8(account.login) + ":" + NSquemot::ToUtf8(account.password);
    EXPECT_TRUE(
        client.Send("POST /solve HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                    "Content-Type: text/xml\r\nAuthorization: " +
                    test_support::BasicCredentials(credentials) + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body));
    return client.ReadToClose(std::chrono::seconds(60));
  }

  // The SUBMITs the modem was asked to store.
  std::vector<test_support::SimulatorCommand> Submits() { return test_support::WrittenPdus(modem_); }

  // Every line the instance and the fixture logged.
  std::string AllLogged() const {
    return test_support::Joined(loop_->world.log.captured) + "\n" + test_support::Joined(log_);
  }

  test_support::ScriptedModem modem_;
  uint16_t port_ = 0;
  std::unique_ptr<MainLoopWorld> loop_;
  ServerInstance* instance_ = nullptr;
  std::thread sms_host_;
};

TEST_F(SmsLoginOverHttp, TheCodeTheModemSendsCompletesTheSecondFactor) {
  const std::string answer = Solve(1, "<request><login/></request>");
  ASSERT_EQ(test_support::StatusOf(answer), 200) << answer;
  std::smatch login;
  const std::string body = HttpBodyOf(answer);
  ASSERT_TRUE(std::regex_match(body, login,
                               std::regex("<response session=\"ok\" lasts=\"[0-9]+\" database=\"[^\"]*\" "
                                          "digest=\"([^\"]+)\" single=\"false\">(<login type=\"ok\" "
                                          "session=\"([0-9a-f]{16})\" salt=\"([A-Za-z0-9+/]{11}=)\" lang=\"cs\" "
                                          "auth=\"sms\"/>)</response>")))
      << body;
  const std::string login_digest = login[1];
  const std::string login_reply = login[2];
  const std::string session = login[3];
  const std::string salt = ProofBytes(login[4]);

  // One SUBMIT to the mobile, carrying the code.
  ASSERT_TRUE(Eventually(
      [&] { return !test_support::LinesStartingWith(test_support::SimulatorLines(modem_), "AT+CMSS=").empty(); },
      kModemWait))
      << AllLogged();
  const std::vector<test_support::SimulatorCommand> submits = Submits();
  ASSERT_EQ(submits.size(), 1U);
  const QJsonObject& decoded = submits[0].decoded;
  EXPECT_EQ(decoded.value("type").toInt(), 1) << "an SMS-SUBMIT";
  EXPECT_EQ(decoded.value("address").toString().toStdString(), "+420600100200");
  const std::string text = test_support::SeptetText(decoded.value("text").toString());
  ASSERT_EQ(text.rfind(kLoginCodePrefix, 0), 0U) << text;
  const std::string code_text = text.substr(std::strlen(kLoginCodePrefix));
  const std::string code = ProofBytes(code_text);
  ASSERT_FALSE(code.empty()) << text;
  EXPECT_EQ(ProofBase64(code), code_text) << "the code is the whole rest of the text";
  // The login's own reply is proven with the session's key.
  EXPECT_EQ(SessionCipher(salt, code, false, ProofBytes(login_digest)), ProofSha256(login_reply));

  // Once sent, the row holds the code masked, and no log line holds it.
  const std::u16string masked = NSquemot::ToUtf16(kLoginCodePrefix + std::string(code_text.size(), '*'));
  ASSERT_TRUE(Eventually(
      [&] {
        const test_support::RowSet rows = Query(u"SELECT text FROM tblsms");
        if (rows.size() != 1 || !rows[0][0]) return false;
        std::string stored = *rows[0][0];
        while (!stored.empty() && stored.back() == '\0') stored.pop_back();
        return NSquemot::ToUtf16(stored) == masked;
      },
      kModemWait))
      << AllLogged();
  // Neither the code nor the PDU that carries it.
  ASSERT_FALSE(submits[0].pdu.empty());
  for (const std::string& secret : {code_text, submits[0].pdu}) {
    EXPECT_EQ(AllLogged().find(secret), std::string::npos) << secret << "\n" << AllLogged();
  }

  // The session's next request proven with the received code runs, and its
  // reply is proven with the same key; a code that differs in one bit
  // proves nothing.
  const std::string actions = "<uuid/>";
  std::string wrong_code = code;
  wrong_code[0] = static_cast<char>(wrong_code[0] ^ 0x01);
  const struct {
    const char* name;
    std::string code;
    bool proven;
  } cases[] = {{"the received code", code, true}, {"another code", wrong_code, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proof = SessionCipher(salt, c.code, true, ProofSha256(actions));
    ASSERT_EQ(proof.size(), 48U);
    std::string request = "<request session=\"";
    request.append(session).append("\" digest=\"").append(ProofBase64(proof)).append("\">");
    request.append(actions).append("</request>");
    const std::string next = HttpBodyOf(Solve(1, request));
    if (!c.proven) {
      EXPECT_EQ(next, "<response session=\"unverified\" single=\"false\"></response>");
      continue;
    }
    std::smatch reply;
    ASSERT_TRUE(std::regex_match(next, reply,
                                 std::regex("<response session=\"ok\" lasts=\"[0-9]+\" database=\"[^\"]*\" "
                                            "digest=\"([^\"]+)\" single=\"false\">(<uuid.*)</response>")))
        << next;
    EXPECT_EQ(SessionCipher(salt, code, false, ProofBytes(reply[1])), ProofSha256(reply[2]));
  }
  EXPECT_EQ(Submits().size(), 1U) << "a proven request sends no new code";
}

TEST_F(SmsLoginOverHttp, EachRefusalClosesTheSession) {
  const struct {
    const char* name;
    std::size_t user;
    const char* detail;
    bool modem_closed;
    bool service_stopped;
  } cases[] = {
      {"no phone", 2, "Nemate definovany mobilni telefon", false, false},
      {"a phone that is not ASCII", 3, "Telefonni cislo neni kodovatelne do ASCII", false, false},
      {"the modem closed", 1, "SMS sluzba nebezi spravne", true, false},
      {"the SMS service stopped", 1, "SMS sluzba neni spustena", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.modem_closed && ModemOpen()) {
      Service()->spooler()->ForEachProvider([](SmsTransportProvider& provider) { EXPECT_TRUE(provider.Close()); });
    }
    if (c.service_stopped && Service()) {
      StopSubServiceAndWait(Service());
      sms_host_.join();
      ASSERT_EQ(instance_->sms_service(), nullptr);
    }
    const std::string body = HttpBodyOf(Solve(c.user, "<request><login/></request>"));
    std::smatch login;
    ASSERT_TRUE(std::regex_match(body, login,
                                 std::regex("<response session=\"ok\" lasts=\"[0-9]+\" database=\"[^\"]*\"(?: "
                                            "digest=\"[^\"]+\")? single=\"false\"><login type=\"error\" "
                                            "session=\"([0-9a-f]{16})\" salt=\"[A-Za-z0-9+/]{11}=\" lang=\"cs\" "
                                            "auth=\"sms\" detail=\"" +
                                            std::string(c.detail) + "\"/></response>")))
        << body;
    // The session is gone: a request that names it is told so and runs
    // nothing.
    EXPECT_EQ(HttpBodyOf(Solve(c.user, "<request session=\"" + login[1].str() + "\"><uuid/></request>")),
              "<response session=\"terminated\" single=\"false\"></response>");
  }
  EXPECT_TRUE(Submits().empty());
  EXPECT_TRUE(Query(u"SELECT id FROM tblsms").empty());
}

}  // namespace
}  // namespace vantorel
