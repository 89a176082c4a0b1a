// The SMS second factor of a login end to end: the login handler over a
// real session table sends the code through the store's login service and
// a modem provider on the scripted modem, with the store on the live
// tables. The simulator receives the code, the stored row holds it masked,
// no log line holds it, and each refusal closes the session.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_login_tokens.h"
#include "foundation/encoding/base64.h"
#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "modem/modem_test_support.h"
#include "sms/login/spooler_login_sms.h"
#include "sms/modem/sms_modem_transport_provider.h"
#include "sms/sms_spooler.h"
#include "support/action_fixture.h"
#include "users/sessions/web_session_table.h"
#include "web/actions/web_actions.h"

namespace vantorel {
namespace {

using test_support::Eventually;

// 1 second factor with a mobile, 2 without one, 3 with a mobile that is
// not ASCII.
std::unique_ptr<UserTable> SmsLoginUsers() {
  // Fills the columns row by row, with key row + 1, so the tests' users 1, 2 and 3 are the entries
  // of `mobiles` in order.
  UserTextLengths lengths = DefaultUserTextLengths();
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 8;
  lengths[static_cast<std::size_t>(UserText::kMobile)] = 16;
  lengths[static_cast<std::size_t>(UserText::kLanguage)] = 8;
  const std::u16string mobiles[] = {u"+420600100200", u"", u"+420600\u017e00"};
  auto table = std::make_unique<UserTable>(std::size(mobiles), lengths, 4);
  UserColumns& columns = table->columns();
  for (std::size_t row = 0; row < std::size(mobiles); ++row) {
    columns.keys[row] = static_cast<int64_t>(row) + 1;
    columns.roles[row] = 1;
    columns.divisions[row] = 1;
    columns.mail_profiles[row] = kNoMailProfile;
    // The column has two units per row and the first one is set: row 2 writes index 4.
    columns.sms_auth[row * 2] = u'Y';
    // Adding the row to the character '1' gives the login names u1, u2 and u3.
    test_support::PutUserText(columns, UserText::kLoginName, row, u"u" + std::u16string(1, u'1' + row));
    test_support::PutUserText(columns, UserText::kMobile, row, mobiles[row]);
    test_support::PutUserText(columns, UserText::kLanguage, row, u"cs");
  }
  table->BuildEntries(8, {}, {});
  return table;
}

// Gives the login handler the session table and SMS service of one LogIn call. Both are borrowed
// pointers, and a null `sms` plays the service that is not running.
class SmsSite final : public WebActionSite {
 public:
  WebSessionTable* ActionSessions() override { return sessions; }
  LoginTokenSeams* ActionLoginTokens() override { return &tokens; }
  LoginSmsService* ActionLoginSms() override { return sms; }

  WebSessionTable* sessions = nullptr;
  test_support::FakeLoginTokens tokens;
  LoginSmsService* sms = nullptr;
};

// The 80 characters of the buffer take the Base64 text of at most 60 bytes. The string is built
// from the returned length, not from a terminator.
std::string SmsLoginBase64(std::span<const uint8_t> bytes) {
  char text[80] = {};
  const int64_t length =
      NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), text, sizeof text, false, 0);
  return {text, static_cast<std::size_t>(length)};
}

// Builds the chain from the modem upwards: the provider talks to the scripted modem, the store
// sends through the provider, and the login service works on the store. TearDown takes it apart
// from the other end.
class LoginSmsLiveTest : public test_support::SmsLiveSchema {
 protected:
  void SetUp() override {
    SmsLiveSchema::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    if (!modem_.Start(error)) {
      // A modem simulator that does not start skips the test, unless the environment demands one;
      // then it is a failure.
      if (test_support::ModemPeerRequired()) FAIL() << error;
      GTEST_SKIP() << error;
    }
    store_ = std::make_unique<SMSSpooler>(scratch_params_, name_, &log_);
    ASSERT_TRUE(store_->loaded());
    provider_ = std::make_unique<SMSModemTransportProvider>();
    provider_->set_waits(ModemWaits{20, 200});
    const std::string settings =
        "PORT:" + modem_.device() + "\nWAIT_TIMEOUT: 3000\nSIM_TIMEOUT: 0\nMODEM_LOOP: 200\nID: 5\nNAME: GSM5\n";
    // The provider gets its settings, with the scripted modem's device as port, before the store
    // takes it and before it starts.
    ASSERT_TRUE(provider_->Configure(settings.c_str(), -1));
    ASSERT_TRUE(store_->AddProvider(provider_.get()));
    ASSERT_TRUE(provider_->Start(false)) << test_support::Joined(log_);
    sms_ = std::make_unique<SpoolerLoginSms>(*store_);
  }
  void TearDown() override {
    // The login service was made over the store, so it goes first. TearDown also runs after a
    // skipped SetUp, where these pointers are still null and reset does nothing.
    sms_.reset();
    store_.reset();  // lets the provider go before it is freed
    provider_.reset();
    SmsLiveSchema::TearDown();
  }

  // What one login left behind: the handler's raw reply, the session's code as Base64 text, and
  // whether the session could still be found afterwards.
  struct Login {
    std::string reply;
    std::string code;
    bool session_open = false;
  };

  // Logs user `key` in through the login handler with `sms` as the site's
  // SMS service.
  Login LogIn(int64_t key, LoginSmsService* sms) {
    test_support::CapturedLog session_log;
    // A table of its own for each call, so no session carries over from one login to the next.
    WebSessionTable sessions(&session_log, WebSessionSettings{}, OAuthSources::System());
    test_support::RecordingActionHost host;
    SmsSite site;
    site.sessions = &sessions;
    site.sms = sms;
    EXPECT_TRUE(RegisterWebActions(host.registry, site));
    test_support::ActionCaller caller(host, users_->FindByKey(key));
    NSquemot::RequestContext& context = caller.context();
    WebSession* session = sessions.CreateSession(key, context, nullptr, nullptr, nullptr);
    // Session, id and flag are set by hand, so the handler sees a request that already belongs to
    // a session.
    context.session = session;
    context.session_id = session->id();
    context.flags |= NSquemot::kContextHasSessionId;
    Login login;
    // Code and id are copied before the handler runs, because a refusal closes the session and
    // `session` must not be used after that.
    login.code = SmsLoginBase64(session->code());
    const uint64_t id = session->id();
    login.reply = caller.Run("<r><login/></r>");
    // The handler may have cleared the pointer; the hold is given back only if the session is
    // still in the context.
    if (context.session != nullptr) context.session->UnlockRead();
    context.session = nullptr;
    // Looked up anew by key and id, since only the table can tell whether the session is still
    // open. A session that is found comes with a hold, given back below.
    WebSession* found = sessions.FindSession(key, id);
    login.session_open = found != nullptr;
    if (found != nullptr) found->UnlockRead();
    return login;
  }

  std::vector<test_support::SimulatorCommand> Submits() { return test_support::WrittenPdus(modem_); }

  std::unique_ptr<UserTable> users_ = SmsLoginUsers();
  test_support::ScriptedModem modem_;
  std::unique_ptr<SMSSpooler> store_;
  // Members are destroyed in reverse order, which would free the provider before the store;
  // TearDown therefore resets the store explicitly first.
  std::unique_ptr<SMSModemTransportProvider> provider_;
  std::unique_ptr<SpoolerLoginSms> sms_;
};

TEST_F(LoginSmsLiveTest, CodeGoesOutThroughTheModemAndIsMaskedOnceSent) {
  const Login login = LogIn(1, sms_.get());
  EXPECT_NE(login.reply.find("<login type=\"ok\""), std::string::npos) << login.reply;
  EXPECT_NE(login.reply.find(" auth=\"sms\"/>"), std::string::npos) << login.reply;
  EXPECT_TRUE(login.session_open);
  // The PDU is decoded once the write is done; the send follows it.
  ASSERT_TRUE(Eventually([&] {
    return !test_support::LinesStartingWith(test_support::SimulatorLines(modem_), "AT+CMSS=").empty();
  })) << test_support::Joined(log_);
  const std::vector<test_support::SimulatorCommand> submits = Submits();
  // Exactly one PDU was written, which also makes the index 0 below valid.
  ASSERT_EQ(submits.size(), 1U);
  const QJsonObject& decoded = submits[0].decoded;
  EXPECT_EQ(decoded.value("type").toInt(), 1) << "an SMS-SUBMIT";
  EXPECT_EQ(decoded.value("address").toString().toStdString(), "+420600100200");
  // The code the modem sends is the session's: it completes the second
  // factor.
  EXPECT_EQ(test_support::SeptetText(decoded.value("text").toString()), "Autentifikacni kod: " + login.code);

  // Once sent, the row holds the code masked, and no log line holds it.
  const std::u16string masked = NSquemot::ToUtf16("Autentifikacni kod: " + std::string(login.code.size(), '*'));
  // The mask is as long as the code, so a code of eight characters must leave eight asterisks
  // after the prefix. The row changes on its own time after the send, hence the polling.
  ASSERT_TRUE(Eventually([&] {
    const test_support::RowSet rows = Query(u"SELECT text FROM tblsms");
    // A missing row or a null text means not yet, and the next poll looks again.
    if (rows.size() != 1 || !rows[0][0]) return false;
    std::string text = *rows[0][0];
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return NSquemot::ToUtf16(text) == masked;
  })) << test_support::Joined(log_);
  // Asked only after the row is masked, so the lines logged while sending are searched too.
  EXPECT_FALSE(log_.Contains(login.code)) << test_support::Joined(log_);
}

TEST_F(LoginSmsLiveTest, EachRefusalClosesTheSession) {
  // Each case has one cause. User 1 has a usable number, so the last two refusals come from the
  // missing service and the closed modem. The closed modem stands last because the provider is
  // shared by all cases and is not started again.
  const struct {
    const char* name;
    int64_t user;
    bool with_service;
    bool modem_closed;
    const char* detail;
  } cases[] = {
      {"no phone", 2, true, false, " detail=\"Nemate definovany mobilni telefon\""},
      {"a phone that is not ASCII", 3, true, false, " detail=\"Telefonni cislo neni kodovatelne do ASCII\""},
      {"the SMS service stopped", 1, false, false, " detail=\"SMS sluzba neni spustena\""},
      {"the modem closed", 1, true, true, " detail=\"SMS sluzba nebezi spravne\""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.modem_closed) ASSERT_TRUE(provider_->Close());
    const Login login = LogIn(test.user, test.with_service ? sms_.get() : nullptr);
    EXPECT_NE(login.reply.find("<login type=\"error\""), std::string::npos) << login.reply;
    // Prefix, detail and closing are searched as one string, so the detail must follow the auth
    // attribute directly and end the element.
    EXPECT_NE(login.reply.find(std::string(" auth=\"sms\"") + test.detail + "/>"), std::string::npos) << login.reply;
    EXPECT_FALSE(login.session_open);
  }
  // Checked once after all four logins: none of them may have written a PDU or left a row in the
  // table.
  EXPECT_TRUE(Submits().empty());
  EXPECT_TRUE(Query(u"SELECT id FROM tblsms").empty());
}

}  // namespace
}  // namespace vantorel
