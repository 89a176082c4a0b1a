// The modem provider's outbox against the scripted modem, with the store on
// the live tables: parts written to the modem's storage and sent from
// there, delivery reports, validity, the attempt limit, deletion from the
// modem and two modems sharing the Outbox.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "modem_test_support.h"
#include "platform/event.h"
#include "sms/modem/sms_modem_transport_provider.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::LinesStartingWith;
using test_support::ScriptedModem;
using test_support::SimulatorCommand;
using test_support::SimulatorCommands;
using test_support::SimulatorLines;

// A 7-bit text of `count` septets and its hexadecimal form as the
// simulator prints it.
std::string Septets(size_t count) {
  // The letters run through the alphabet and start over, so a lost or swapped piece changes the
  // text. Septets(200) is seven alphabets, 182 letters, and 18 more, ending in "r".
  std::string text;
  for (size_t at = 0; at < count; ++at) text.push_back(static_cast<char>('a' + at % 26));
  return text;
}
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise give a negative
    // index. The letter "a", 0x61, becomes "61".
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return hex;
}

// Runs real providers on scripted modems over a database schema of the test. The fixture owns the
// modem and the providers, while each test opens its own store and closes its providers before it
// reads messages and simulator records.
class ModemOutboxTest : public test_support::SmsLiveSchema {
 protected:
  void SetUp() override {
    SmsLiveSchema::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // asked for here before a modem is started.
    if (IsSkipped() || HasFatalFailure()) return;
    StartModem(first_);
  }
  void TearDown() override {
    // The providers go first, while the schema they work on is still there.
    providers_.clear();
    SmsLiveSchema::TearDown();
  }

  // A modem that cannot start fails the test where the peer is required and skips it elsewhere.
  // Both macros leave only this function, so a caller with more to do must check the state
  // afterwards.
  void StartModem(ScriptedModem& modem) {
    std::string error;
    if (!modem.Start(error)) {
      if (test_support::ModemPeerRequired()) FAIL() << error;
      GTEST_SKIP() << error;
    }
  }

  // Opens a store on the test's tables. Opening another one after the first is destroyed stands
  // for a restart, with the messages read back from the database.
  std::unique_ptr<SMSSpooler> Open() { return std::make_unique<SMSSpooler>(scratch_params_, name_, &log_); }

  // A registered and started modem provider on `modem` with short waits.
  SMSModemTransportProvider* AddModem(SMSSpooler& store, ScriptedModem& modem, int64_t id,
                                      const std::string& extra = "") {
    // The store receives a plain pointer and the vector keeps ownership. Because the elements are
    // unique_ptrs, a returned pointer stays good when a second modem is added.
    providers_.push_back(std::make_unique<SMSModemTransportProvider>());
    SMSModemTransportProvider* provider = providers_.back().get();
    provider->set_waits(ModemWaits{20, 200});
    // The id is what a sent message later shows as its provider. The extra settings go last, each
    // ending its own line.
    const std::string settings = "PORT:" + modem.device() + "\nWAIT_TIMEOUT: 3000\nSIM_TIMEOUT: 0\nMODEM_LOOP: 200\n" +
                                 "ID: " + std::to_string(id) + "\nNAME: GSM" + std::to_string(id) + "\n" + extra;
    EXPECT_TRUE(provider->Configure(settings.c_str(), -1));
    EXPECT_TRUE(store.AddProvider(provider));
    EXPECT_TRUE(provider->Start(false)) << test_support::Joined(log_);
    return provider;
  }

  // Queues a message through Send; `fill` sets its body and flags.
  SMSMessage* Queue(SMSSpooler& store, const std::function<void(SMSMessage&)>& fill) {
    auto message = std::make_unique<SMSMessage>(&store);
    message->phone = "+420123456789";
    // Set by every save, the queuing's too; tests wait on the folders.
    message->event = NSquemot::Event::Create(NSquemot::EventReset::kManual);
    fill(*message);
    // Taken before Send, which empties the unique_ptr when the store accepts the message. The
    // plain pointer is then the way to reach it, and null is returned when the message was not
    // taken.
    SMSMessage* made = message.get();
    EXPECT_TRUE(store.Send(message));
    return message ? nullptr : made;
  }

  std::vector<SimulatorCommand> Written(ScriptedModem& modem) { return test_support::WrittenPdus(modem); }

  // Messages in the Sent folder, counted under its lock while the modem
  // threads run.
  static size_t SentCount(SMSSpooler& store) {
    const NSquemot::ScopedReadHold hold(*store.sent());
    return store.sent()->MessageCount();
  }
  // Waits until `count` messages lie in Sent.
  bool SentReaches(SMSSpooler& store, size_t count) {
    // Compares with "at least", so the wait also ends when the count has already passed the wanted
    // number.
    return Eventually([&] { return SentCount(store) >= count; });
  }

  size_t ReportRows() { return Query(u"SELECT provider FROM tblsmsincidency").size(); }

  ScriptedModem first_;
  std::vector<std::unique_ptr<SMSModemTransportProvider>> providers_;
};

// Two hundred septets exceed the 160 of a single message, so the text is split in two. The test
// follows both parts from writing through sending to the report rows, then checks the fields the
// message gained.
TEST_F(ModemOutboxTest, ALongMessageGoesAsTwoStoredPartsWithItsReports) {
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  SMSModemTransportProvider* provider = AddModem(*store, first_, 7);
  SMSMessage* message = Queue(*store, [](SMSMessage& m) {
    m.text = Septets(200);
    m.validity = 167;
    m.SetFlags(SMSMessage::kReport);
  });
  ASSERT_NE(message, nullptr);
  ASSERT_TRUE(SentReaches(*store, 1)) << test_support::Joined(log_);
  // Closed before the message is read, so that the provider no longer works on it while the test
  // looks at its fields.
  EXPECT_TRUE(provider->Close());
  EXPECT_TRUE(message->event->IsSet());

  const std::vector<SimulatorCommand> written = Written(first_);
  ASSERT_EQ(written.size(), 2U);
  std::string text;
  for (size_t part = 0; part < written.size(); ++part) {
    const QJsonObject& decoded = written[part].decoded;
    EXPECT_EQ(decoded.value("total").toInt(), 2);
    EXPECT_EQ(decoded.value("seq").toInt(), static_cast<int>(part + 1));
    // The reference number is the provider's choice, so the parts are compared with the first one
    // and not with a fixed value.
    EXPECT_EQ(decoded.value("ref").toInt(), written[0].decoded.value("ref").toInt());
    EXPECT_EQ(decoded.value("report").toInt(), 1);
    EXPECT_EQ(decoded.value("address").toString().toStdString(), "+420123456789");
    text += decoded.value("text").toString().toStdString();
  }
  EXPECT_EQ(text, Hex(Septets(200)));
  const std::vector<std::string> lines = SimulatorLines(first_);
  // The numbers are the storage indexes the modem gave the two written parts, which shows that
  // they were sent from storage and in order.
  EXPECT_EQ(LinesStartingWith(lines, "AT+CMSS="), (std::vector<std::string>{"AT+CMSS=1", "AT+CMSS=2"}));
  // Parts that wait for a report stay in the modem.
  EXPECT_TRUE(LinesStartingWith(lines, "AT+CMGD=").empty());
  // One report is awaited per part, both as rows in the database and in the store's own count.
  EXPECT_EQ(ReportRows(), 2U);
  EXPECT_EQ(store->OpenReportCount(), 2U);
  EXPECT_EQ(message->folder, store->sent());
  EXPECT_EQ(message->provider, 7);
  EXPECT_NE(message->sent, 0);
  // Validity 167 is a relative period of the SMS standard: 12 hours plus (167 - 143) half hours,
  // together 24 hours. The times count in units of 100 nanoseconds, hence the factor 10000000.
  EXPECT_EQ(message->valthru - message->sent, 24LL * 3600 * 10000000);
}

TEST_F(ModemOutboxTest, OtherAlphabetsAndFlashAreSentWithTheirFieldsAsTable) {
  struct AlphabetCase {
    const char* name;
    std::function<void(SMSMessage&)> fill;
    // The data coding scheme. 0x10 says that a message class is given, 0x08 selects UCS-2 and 0x04
    // selects 8-bit data, and the low bits hold the class. 0x19 is thus UCS-2 with class 1, and
    // 0x10 is 7-bit text with class 0, which is flash.
    int scheme;
    const char* kind;
    const char* text;
  };
  const AlphabetCase cases[] = {
      {"UCS-2", [](SMSMessage& m) { m.unicode = u"\u010Cau"; }, 0x19, "U", "010C00610075"},
      {"8-bit",
       [](SMSMessage& m) {
         // The zero byte in front shows that the data is taken by its length and not as a string
         // that ends at zero.
         m.data = std::vector<uint8_t>{0x00, 0xFF, 0x41};
       },
       0x15, "8", "00FF41"},
      {"flash",
       [](SMSMessage& m) {
         m.text = "Hi";
         m.SetFlags(SMSMessage::kFlash);
       },
       0x10, "7", "4869"},
  };
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  SMSModemTransportProvider* provider = AddModem(*store, first_, 7);
  size_t sent = 0;
  for (const AlphabetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulator's record grows through the whole table, so each case counts from here and must
    // add exactly one PDU.
    const size_t before = Written(first_).size();
    ASSERT_NE(Queue(*store, c.fill), nullptr);
    ASSERT_TRUE(SentReaches(*store, ++sent)) << test_support::Joined(log_);
    const std::vector<SimulatorCommand> written = Written(first_);
    ASSERT_EQ(written.size(), before + 1);
    const QJsonObject& decoded = written.back().decoded;
    EXPECT_EQ(decoded.value("dcs").toInt(), c.scheme);
    EXPECT_EQ(decoded.value("kind").toString().toStdString(), c.kind);
    EXPECT_EQ(decoded.value("text").toString().toStdString(), c.text);
    // No user data header, since a text that fits in one message needs no part numbers.
    EXPECT_EQ(decoded.value("udhi").toInt(), 0);
  }
  EXPECT_TRUE(provider->Close());
}

TEST_F(ModemOutboxTest, ARefusedSecondPartLeavesTheMessageInTheOutboxWithoutReports) {
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  // The first part goes out as the modem sends it; every later send is
  // refused, and the attempts are far from used up: on a busy machine
  // several passes may come before the provider is closed below, and a
  // later pass stores the parts again under new indexes.
  ASSERT_NE(
      first_.Control(R"({"op": "script", "match": "AT+CMSS=1", "mode": "split", "times": 1})").find("\"ok\": true"),
      std::string::npos);
  // Given after the order for AT+CMSS=1, which serves one send and is then used up. Split mode
  // only cuts that reply in two writes, so the first part still succeeds.
  ASSERT_NE(first_.Control(R"({"op": "script", "match": "AT+CMSS=", "reply": "+CMS ERROR: 500", "times": 1000})")
                .find("\"ok\": true"),
            std::string::npos);
  SMSModemTransportProvider* provider = AddModem(*store, first_, 7, "MAX_ATTEMPTS: 250\n");
  SMSMessage* message = Queue(*store, [](SMSMessage& m) {
    m.text = Septets(200);
    m.SetFlags(SMSMessage::kReport);
  });
  ASSERT_NE(message, nullptr);
  // The message does not reach Sent, so the test waits for the log line that ends a failed pass.
  ASSERT_TRUE(Eventually([&] { return !log_.Texts(kMsgSmsNotSent).empty(); })) << test_support::Joined(log_);
  EXPECT_TRUE(provider->Close());
  const std::vector<std::string> lines = SimulatorLines(first_);
  const std::vector<std::string> sends = LinesStartingWith(lines, "AT+CMSS=");
  // At least two, because further passes may have added sends; the first pass is the one checked.
  ASSERT_GE(sends.size(), 2U);
  EXPECT_EQ(sends[0], "AT+CMSS=1");
  EXPECT_EQ(sends[1], "AT+CMSS=2");
  EXPECT_EQ(log_.Texts(kMsgSmsNotSent)[0], std::to_string(message->id));
  // The first part was accepted with a report request, yet no row may remain for it while the
  // message as a whole is unsent.
  EXPECT_EQ(ReportRows(), 0U);
  EXPECT_EQ(store->OpenReportCount(), 0U);
  EXPECT_EQ(message->folder, store->outbox());
  EXPECT_EQ(message->sent, 0);
}

// With no limit in the settings, three refused attempts use up the message. It stays in the Outbox
// with status 64 and is not tried again, neither by the running provider nor after the store is
// opened anew.
TEST_F(ModemOutboxTest, UsedUpAttemptsMarkTheMessageFailedForGood) {
  const std::string refuse = R"({"op": "script", "match": "AT+CMGW", "reply": "ERROR", "times": 1000})";
  int64_t id = 0;
  {
    auto store = Open();
    ASSERT_TRUE(store->loaded());
    ASSERT_NE(first_.Control(refuse).find("\"ok\": true"), std::string::npos);
    SMSModemTransportProvider* provider = AddModem(*store, first_, 7);
    SMSMessage* message = Queue(*store, [](SMSMessage& m) { m.text = "code 1234"; });
    ASSERT_NE(message, nullptr);
    ASSERT_TRUE(Eventually([&] { return !log_.Texts(kMsgSmsLastAttemptFailed).empty(); }))
        << test_support::Joined(log_);
    const uint64_t cycles = provider->cycles();
    // Five more cycles give the provider the chance to try again, without which the count of three
    // writes below would prove little.
    ASSERT_TRUE(Eventually([&] { return provider->cycles() >= cycles + 5; }));
    EXPECT_TRUE(provider->Close());
    id = message->id;
    EXPECT_EQ(LinesStartingWith(SimulatorLines(first_), "AT+CMGW=").size(), 3U);
    // Each of the three attempts logs the message as not sent, but giving up is logged once.
    EXPECT_EQ(log_.Texts(kMsgSmsNotSent), std::vector<std::string>(3, std::to_string(id)));
    EXPECT_EQ(log_.Texts(kMsgSmsLastAttemptFailed), std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(message->folder, store->outbox());
    EXPECT_EQ(message->sent, 0);
    EXPECT_EQ(message->status, 64);
    EXPECT_TRUE(message->event->IsSet());
  }
  // After a restart the message is still given up.
  EXPECT_EQ(Query(u"SELECT status, sent FROM tblsms WHERE id = " + NSquemot::ToUtf16(std::to_string(id))),
            (test_support::RowSet{test_support::Row{"64", std::nullopt}}));
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  SMSModemTransportProvider* provider = AddModem(*store, first_, 7);
  const uint64_t cycles = provider->cycles();
  // Waits for a pass over the Outbox as well as for cycles; a provider that had not looked yet
  // would also leave the count unchanged.
  ASSERT_TRUE(Eventually([&] { return provider->cycles() >= cycles + 3 && provider->PassCount() >= 1; }));
  EXPECT_TRUE(provider->Close());
  // Still three in total: the same modem served both providers, and its record covers the time
  // before the restart too.
  EXPECT_EQ(LinesStartingWith(SimulatorLines(first_), "AT+CMGW=").size(), 3U);
}

TEST_F(ModemOutboxTest, WithoutALimitAFailingMessageIsTriedInEveryPass) {
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  ASSERT_NE(
      first_.Control(R"({"op": "script", "match": "AT+CMGW", "reply": "ERROR", "times": 1000})").find("\"ok\": true"),
      std::string::npos);
  SMSModemTransportProvider* provider = AddModem(*store, first_, 7, "MAX_ATTEMPTS: 0\n");
  ASSERT_NE(Queue(*store, [](SMSMessage& m) { m.text = "code 1234"; }), nullptr);
  // Five writes are more than the three after which the default limit gives up, so reaching them
  // shows that 0 switches the limit off.
  EXPECT_TRUE(Eventually([&] { return LinesStartingWith(SimulatorLines(first_), "AT+CMGW=").size() >= 5; }));
  EXPECT_TRUE(provider->Close());
  EXPECT_TRUE(log_.Texts(kMsgSmsLastAttemptFailed).empty());
}

// The plain message is sent first and reaches Sent before the second is queued, which fixes the
// indexes: 1 for the plain part and 2 for the reported one. Only index 1 may be deleted, and the
// storage listing confirms it.
TEST_F(ModemOutboxTest, DeleteFromSourceRemovesOnlyPartsWithoutAReportRequest) {
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  SMSModemTransportProvider* provider = AddModem(*store, first_, 7);
  ASSERT_NE(Queue(*store, [](SMSMessage& m) { m.text = "plain"; }), nullptr);
  ASSERT_TRUE(SentReaches(*store, 1)) << test_support::Joined(log_);
  ASSERT_NE(Queue(*store,
                  [](SMSMessage& m) {
                    m.text = "reported";
                    m.SetFlags(SMSMessage::kReport);
                  }),
            nullptr);
  ASSERT_TRUE(SentReaches(*store, 2)) << test_support::Joined(log_);
  EXPECT_TRUE(provider->Close());
  const std::vector<std::string> lines = SimulatorLines(first_);
  EXPECT_EQ(LinesStartingWith(lines, "AT+CMSS="), (std::vector<std::string>{"AT+CMSS=1", "AT+CMSS=2"}));
  EXPECT_EQ(LinesStartingWith(lines, "AT+CMGD="), std::vector<std::string>{"AT+CMGD=1"});
  const std::string storage = first_.Control(R"({"op": "storage"})");
  EXPECT_EQ(storage.find("\"1\""), std::string::npos) << storage;
  EXPECT_NE(storage.find("\"2\""), std::string::npos) << storage;
}

TEST_F(ModemOutboxTest, TwoModemsSendEveryMessageOfTheOutboxExactlyOnce) {
  ScriptedModem second;
  StartModem(second);
  // StartModem may have skipped or failed the test without leaving it, so the state is checked
  // before the second modem is used.
  if (IsSkipped() || HasFatalFailure()) return;
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  SMSModemTransportProvider* one = AddModem(*store, first_, 7);
  SMSModemTransportProvider* two = AddModem(*store, second, 8);
  std::vector<SMSMessage*> messages;
  for (int number = 0; number < 20; ++number) {
    messages.push_back(Queue(*store, [number](SMSMessage& m) { m.text = "message " + std::to_string(number); }));
    ASSERT_NE(messages.back(), nullptr);
  }
  ASSERT_TRUE(SentReaches(*store, 20)) << test_support::Joined(log_);
  EXPECT_TRUE(one->Close());
  EXPECT_TRUE(two->Close());
  // A multiset keeps duplicates, so a message sent by both modems would show as an extra entry.
  // Which modem takes which message is left open; only the two records together must match.
  std::multiset<std::string> texts;
  for (ScriptedModem* modem : {&first_, &second}) {
    for (const SimulatorCommand& command : Written(*modem)) {
      texts.insert(command.decoded.value("text").toString().toStdString());
    }
  }
  std::multiset<std::string> expected;
  for (int number = 0; number < 20; ++number) expected.insert(Hex("message " + std::to_string(number)));
  EXPECT_EQ(texts, expected);
  for (SMSMessage* message : messages) EXPECT_EQ(message->folder, store->sent());
}

}  // namespace
}  // namespace vantorel
