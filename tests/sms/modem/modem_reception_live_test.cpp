// The modem provider's receiving side against the scripted modem, with the
// store on the live tables: stored and direct messages filed into the
// Inbox, concatenated messages, status reports, the failed-step rule and
// the stored messages met at initialisation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "local_time_zone.h"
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
using test_support::SimulatorCommands;
using test_support::SimulatorLines;

// Writes the text as the simulator's orders take it: one septet per byte, two upper-case digits
// each, not packed, so "Hi" becomes "4869". That holds for characters the default alphabet codes
// as ASCII does, such as the letters, digits and spaces used in these tests.
std::string HexOf(const std::string& septets) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : septets) {
    // The cast keeps a char above 0x7F from being shifted as a negative number, which would index
    // before the start of kDigits.
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
  }
  return hex;
}

// A modem that offers direct deliveries of messages and reports only.
constexpr const char* kDirectIndications = R"x({"op": "set", "cnmi": "+CNMI: (0-2),(0,2),(0),(0,1),(0,1)"})x";

// The text of a column as stored: the store writes the terminator with it.
std::string Stored(const std::optional<std::string>& value) {
  // A null column reads as an empty text here, so a comparison fails with a readable difference
  // instead of an exception.
  std::string text = value.value_or("");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// Parts of a concatenated message are stamped now: older ones are given
// up after 72 hours.
std::string NowField() {
  // Gives a bare JSON member, such as "time": 1700000000, without a comma or braces; the callers
  // put it between other members of a "store" order. Without it the simulator stamps its fixed day
  // in 2024, and the parts would already count as too old to wait for.
  return "\"time\": " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
}

// Passed to the provider as its clock. It reads the present time at each call and adds the whole
// limit plus a margin, so a part stamped with the real "now" looks older than the limit as soon as
// this clock is in place.
SmsFileTime ClockPastTheGiveUp() { return SmsNow() + kSmsPartsGiveUp + 36000000000LL; }

// Runs a real provider thread between a scripted modem and a store on a scratch schema. A test
// gives the modem orders over its control channel, the provider reacts on its own thread, and the
// test then compares three views: the commands the modem received, the rows in the tables and the
// folders in memory. Since the thread works concurrently, expected results are polled for, and
// unwanted ones are ruled out by letting further cycles pass.
class ModemReceptionTest : public test_support::SmsLiveSchema {
 protected:
  void SetUp() override {
    SmsLiveSchema::SetUp();
    // A skip or a fatal failure in the base class leaves just the base SetUp, so it has to be
    // asked for here before anything is built on the schema.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    modem_ = std::make_unique<ScriptedModem>();
    if (!modem_->Start(error)) {
      // Where the simulator cannot start, the tests are skipped, unless the environment declares
      // it required; then the same condition is a failure and cannot pass unnoticed.
      if (test_support::ModemPeerRequired()) FAIL() << error;
      GTEST_SKIP() << error;
    }
    store_ = std::make_unique<SMSSpooler>(scratch_params_, name_, &log_);
    ASSERT_TRUE(store_->loaded());
  }
  void TearDown() override {
    // The store lets its providers go before they are freed.
    store_.reset();
    provider_.reset();
    // Comes last because the store works on the scratch schema of the base class up to its own
    // end.
    SmsLiveSchema::TearDown();
  }

  // A fresh modem and an empty store for the next case of a table.
  void Fresh() {
    // Same order as in TearDown: the store first, then the provider it refers to. The rows are
    // deleted while no store is open, so the next store loads empty folders. The new modem also
    // starts with an empty command log, which lets each case compare exact command counts.
    store_.reset();
    provider_.reset();
    modem_ = std::make_unique<ScriptedModem>();
    std::string error;
    ASSERT_TRUE(modem_->Start(error)) << error;
    // The earlier case's messages and report entries are not loaded again.
    (void)Query(u"DELETE FROM tblsmsincidency");
    (void)Query(u"DELETE FROM tblsms");
    store_ = std::make_unique<SMSSpooler>(scratch_params_, name_, &log_);
    ASSERT_TRUE(store_->loaded());
  }

  void Order(const std::string& order) {
    // The control channel answers in JSON. An order the simulator refuses stops here with its
    // answer shown, instead of surfacing later as a wait that times out.
    const std::string answer = modem_->Control(order);
    ASSERT_NE(answer.find("\"ok\": true"), std::string::npos) << order << " -> " << answer;
  }

  // Registers and starts the provider with short waits. Without the
  // keep-alive "AT" (`keep_alive_`) the thread runs commands only for what
  // the test sends, so a message the simulator writes lands inside a reply
  // only where the test asks for it.
  void StartProvider(const std::string& extra = "", bool expect_open = true) {
    // The provider is configured, then added to the store, then started, so the store is already
    // there when the first message is read. Call it once per fixture or after Fresh(): assigning
    // provider_ frees the earlier provider, which the store must have let go by then.
    provider_ = std::make_unique<SMSModemTransportProvider>();
    provider_->set_waits(ModemWaits{20, 200});
    // Settings are lines of "KEY: value", so `extra` must end its own lines with a line feed.
    // `loop_ms_` and `keep_alive_` are read here and nowhere else; a change after the start has no
    // effect.
    const std::string settings = "PORT:" + modem_->device() +
                                 "\nWAIT_TIMEOUT: 3000\nSIM_TIMEOUT: 0\nMODEM_LOOP: " + std::to_string(loop_ms_) +
                                 "\n" + (keep_alive_ ? "" : "KEEP_ALIVE: NO\n") + "ID: 5\nNAME: GSM5\n" + extra;
    ASSERT_TRUE(provider_->Configure(settings.c_str(), -1));
    ASSERT_TRUE(store_->AddProvider(provider_.get()));
    EXPECT_EQ(provider_->Start(false), expect_open) << test_support::Joined(log_);
  }

  size_t InboxCount() {
    // The modem thread may be adding a message at this moment, so the folder is held for reading
    // while its messages are counted.
    const NSquemot::ScopedReadHold hold(*store_->inbox());
    return store_->inbox()->MessageCount();
  }

  // The Inbox rows: phone, text, received.
  test_support::RowSet InboxRows() {
    // Reads the table and not the folder in memory, so a test can check both. Ordering by id makes
    // the row positions predictable for tests that compare more than one message.
    return Query(u"SELECT phone, text, received FROM tblsms WHERE folder = " +
                 NSquemot::ToUtf16(std::to_string(store_->inbox()->id())) + u" ORDER BY id");
  }
  bool InboxRowsReach(size_t count) {
    // Waits for at least `count` rows. A surplus row therefore ends the wait too, and the exact
    // comparison that follows reports it.
    return Eventually([&] { return InboxRows().size() >= count; });
  }

  std::vector<std::string> Lines(const std::string& prefix) {
    // Fetches the whole command log anew at each call. The log keeps growing while a modem lives,
    // so counts include the commands of earlier steps and of earlier starts.
    return LinesStartingWith(SimulatorLines(*modem_), prefix);
  }
  bool LinesReach(const std::string& prefix, size_t count) {
    return Eventually([&] { return Lines(prefix).size() >= count; });
  }
  std::string Commands() {
    std::string all;
    for (const std::string& line : SimulatorLines(*modem_)) all += line + "\n";
    return all;
  }
  // The answer maps storage indexes to entries whose first element is the status. The tests search
  // it as text: "1": [0, is an unread message at index 1, and no "1" at all means the slot is
  // empty.
  std::string Storage() { return modem_->Control(R"({"op": "storage"})"); }
  bool Logged(uint32_t id) { return !log_.Texts(id).empty(); }
  // Lets the modem thread finish `count` more cycles.
  bool MoreCycles(uint64_t count) {
    // Counts from the cycle reached at the call. The first step may merely end a cycle already
    // under way, so a count of 2 is the least that surely spans one full cycle. Tests use this
    // before checking that something did not happen.
    const uint64_t start = provider_->cycles();
    return Eventually([&] { return provider_->cycles() >= start + count; });
  }

  // Queues one message for sending and waits until it lies in Sent.
  SMSMessage* SendOne(bool report) {
    auto queued = std::make_unique<SMSMessage>(store_.get());
    queued->phone = "+420123456789";
    queued->text = "Report me";
    if (report) queued->SetFlags(SMSMessage::kReport);
    // Taken before Send(), which receives the unique_ptr itself. The message belongs to the store
    // from then on, so the pointer must not be used after the store is reset.
    SMSMessage* message = queued.get();
    EXPECT_TRUE(store_->Send(queued));
    EXPECT_TRUE(Eventually([&] {
      const NSquemot::ScopedReadHold hold(*store_->sent());
      // Expects exactly one message, so Sent has to be empty before the call.
      return store_->sent()->MessageCount() == 1;
    })) << test_support::Joined(log_);
    return message;
  }

  // A zone away from UTC, so a received time wrongly converted to or from local time shows as a
  // difference of at least an hour. Declared first, it is destroyed last and outlives the threads
  // of the members below.
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  // This and the loop time are inputs to StartProvider(): set them before calling it. Fresh() does
  // not put them back, so a table that changes them has to assign them for each case.
  bool keep_alive_ = false;
  uint32_t loop_ms_ = 200;
  std::unique_ptr<ScriptedModem> modem_;
  std::unique_ptr<SMSSpooler> store_;
  // Members are destroyed in reverse order, which would free the provider before the store that
  // still refers to it. TearDown() and Fresh() therefore reset store_ explicitly first.
  std::unique_ptr<SMSModemTransportProvider> provider_;
};

// The whole path of a stored message: the modem announces an index, the provider reads that index,
// files the message in the Inbox and frees the slot.
TEST_F(ModemReceptionTest, AnnouncedStoredMessageIsReadFiledAndDeleted) {
  StartProvider();
  Order(R"({"op": "store", "sender": "+420777111222", "text": ")" + HexOf("Hello") + R"("})");
  // The delete command ends the exchange for this message, so the exact command lists can be
  // compared once it has been seen.
  ASSERT_TRUE(LinesReach("AT+CMGD=", 1)) << test_support::Joined(log_);
  EXPECT_EQ(Lines("AT+CMGR="), std::vector<std::string>{"AT+CMGR=1"});
  EXPECT_EQ(Lines("AT+CMGD="), std::vector<std::string>{"AT+CMGD=1"});
  ASSERT_TRUE(InboxRowsReach(1));
  const test_support::RowSet rows = InboxRows();
  // Checked fatally, since the lines below index the first row.
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(Stored(rows[0][0]), "+420777111222");
  EXPECT_EQ(Stored(rows[0][1]), "Hello");
  // The service centre's stamp (the simulator's 2024-01-13 11:34:50
  // +01:00), kept in UTC whatever the local zone.
  EXPECT_EQ(rows[0][2].value_or("").substr(0, 19), "2024-01-13 10:34:50") << "received";
  EXPECT_EQ(Storage().find("\"1\""), std::string::npos) << "deleted from the modem";
}

// A message left in the modem is met again at each start, and its status is what keeps it from
// being filed twice: reading turns it from 0 (unread) to 1 (read), and the listing after the
// restart does not file a read message under this setting.
TEST_F(ModemReceptionTest, WithoutDeleteFromSourceTheMessageStaysAndIsFiledOnce) {
  StartProvider("DELETE_FROM_SOURCE: NO\n");
  Order(R"({"op": "store", "text": ")" + HexOf("Keep me") + R"("})");
  ASSERT_TRUE(InboxRowsReach(1)) << test_support::Joined(log_);
  EXPECT_TRUE(Lines("AT+CMGD=").empty());
  // A new start lists every status again; the message is now read.
  ASSERT_TRUE(provider_->Close());
  ASSERT_TRUE(provider_->Start(false)) << test_support::Joined(log_);
  // Gives the restarted thread time to file the listed message again, if it were going to; the
  // counts right after the start would prove nothing.
  ASSERT_TRUE(MoreCycles(2));
  EXPECT_EQ(InboxRows().size(), 1U);
  EXPECT_EQ(InboxCount(), 1U);
  EXPECT_NE(Storage().find("\"1\": [1,"), std::string::npos) << Storage();
}

TEST_F(ModemReceptionTest, IndicationWhoseLineEndComesInTheNextReadIsHandledOnce) {
  StartProvider();
  // With "notify" off the simulator stores the message silently. The announcement then comes from
  // the raw order below, which controls where it is split.
  Order(R"({"op": "store", "text": ")" + HexOf("Split") + R"(", "notify": false})");
  // The first piece ends right after the index and the pause keeps the line end out of the same
  // read. An index taken too early could be cut short, as "1" of "12", and one taken from both
  // reads would be handled twice.
  Order(R"({"op": "raw", "parts": ["\r\n+CMTI: \"SM\",1", "\r\n"], "gap": 0.3})");
  ASSERT_TRUE(InboxRowsReach(1)) << test_support::Joined(log_);
  ASSERT_TRUE(MoreCycles(3));
  EXPECT_EQ(Lines("AT+CMGR="), std::vector<std::string>{"AT+CMGR=1"});
  EXPECT_EQ(InboxRows().size(), 1U);
}

TEST_F(ModemReceptionTest, ReadRepliesWithEmptyAndFilledAlphaFields) {
  StartProvider();
  // The values go into a JSON string, hence the escaped quotes. The second holds a comma inside
  // its quotes; a reader that splits at each comma would take part of the name for the length.
  const std::vector<std::string> alphas = {"", R"(\"Anna, Novak\")"};
  for (size_t at = 0; at < alphas.size(); ++at) {
    SCOPED_TRACE(alphas[at]);
    Order(R"({"op": "set", "alpha": ")" + alphas[at] + R"("})");
    Order(R"({"op": "store", "text": ")" + HexOf("Alpha") + R"("})");
    // The messages of both rounds stay in the Inbox, so round `at` waits for `at` + 1 rows.
    ASSERT_TRUE(InboxRowsReach(at + 1)) << test_support::Joined(log_);
  }
  EXPECT_TRUE(log_.Texts(kMsgModemReplyForm).empty()) << test_support::Joined(log_);
}

// One kind of modem with the reaction it calls for: `csms` is the reply naming the message
// services it offers, `options` are extra settings lines for the provider.
struct DirectCase {
  const char* name;
  const char* csms;
  const char* options;
  const char* follow_up;  // the command that follows the delivery
};

// A delivery handed over directly lies in no storage slot. A modem that offers service 1 gets an
// acknowledgement; for the other one, with messages to be kept at the source, the provider writes
// the PDU back into the modem itself.
TEST_F(ModemReceptionTest, DirectDeliveryIsAcknowledgedOrWrittenBackAsRead) {
  const std::vector<DirectCase> cases = {
      {"phase 2+", "+CSMS: (0,1)", "", "AT+CNMA=1,2"},
      {"phase 2, kept in the modem", "+CSMS: (0)", "DELETE_FROM_SOURCE: NO\n", "AT+CMGW="},
  };
  for (const DirectCase& test : cases) {
    SCOPED_TRACE(test.name);
    Fresh();
    const size_t before = InboxRows().size();
    // The modem's answers are set before the provider starts, so its initialisation already meets
    // them.
    Order(kDirectIndications);
    Order(R"({"op": "set", "csms": ")" + std::string(test.csms) + R"("})");
    StartProvider(test.options);
    Order(R"({"op": "deliver", "text": ")" + HexOf("Direct") + R"("})");
    ASSERT_TRUE(InboxRowsReach(before + 1)) << test_support::Joined(log_);
    // Waits by the first eight characters, which turns "AT+CNMA=1,2" into "AT+CNMA=" and leaves
    // "AT+CMGW=" whole. A command with wrong parameters thus ends the wait and fails in the search
    // below, not by a timeout.
    ASSERT_TRUE(LinesReach(std::string(test.follow_up).substr(0, 8), 1)) << test_support::Joined(log_);
    const std::vector<test_support::SimulatorCommand> commands = SimulatorCommands(*modem_);
    const auto follow = std::find_if(commands.begin(), commands.end(),
                                     [&](const auto& command) { return command.line.rfind(test.follow_up, 0) == 0; });
    ASSERT_NE(follow, commands.end());
    if (std::string(test.follow_up) == "AT+CNMA=1,2") {
      EXPECT_TRUE(Lines("AT+CMGW=").empty());
    } else {
      // The command carries a length and a status: "AT+CMGW=24,1" is cut at the comma to ",1".
      // Status 1 marks the message read, so a later listing does not file it again.
      EXPECT_EQ(follow->line.substr(follow->line.find(',')), ",1") << "written back as read";
      // Type 0 is an SMS-DELIVER, so what went back is a received message and not one composed for
      // sending.
      EXPECT_EQ(follow->decoded.value("type").toInt(), 0) << "the delivery itself";
    }
  }
}

// Two ways a delivery can fail: its header can be decoded but the coding is not supported, or the
// PDU is no hexadecimal text at all. Both are logged under their own message, and neither puts
// anything in the Inbox.
TEST_F(ModemReceptionTest, UnreadableDeliveriesAreLoggedAndKept) {
  Order(kDirectIndications);
  // Without this setting a failed step would start the modem again, and the commands of that new
  // start would mix with those checked here.
  StartProvider("RESET_ON_ERROR: NO\n");
  // A reserved coding group: refused, written back unread, then 5000039.
  Order(R"({"op": "deliver", "dcs": 64, "text": "414243"})");
  ASSERT_TRUE(Eventually([&] { return Logged(kMsgSmsNotReceived); })) << test_support::Joined(log_);
  EXPECT_TRUE(Logged(kMsgSmsTypeUnsupported));
  EXPECT_EQ(Lines("AT+CMGW=").size(), 1U);
  // Status 0, unread: unlike a filed message, this one has not reached the user.
  EXPECT_EQ(Lines("AT+CMGW=").front().substr(Lines("AT+CMGW=").front().find(',')), ",0");
  const std::vector<test_support::LoggedLine> lines = log_.lines();
  const auto refused = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.id == 5000041; });
  const auto not_received = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.id == 5000039; });
  // Compares positions in the log. If the first entry were missing, its search would give the end
  // of the list, and the comparison would fail as it should.
  EXPECT_LT(refused - lines.begin(), not_received - lines.begin());
  EXPECT_EQ(not_received->text.rfind("+CMT:", 0), 0U) << "the delivery's header line";
  // A PDU that cannot be decoded.
  Order(R"({"op": "deliver", "pdus": ["0004ZZ"]})");
  ASSERT_TRUE(Eventually([&] { return Logged(kMsgSmsPduUnsupported); })) << test_support::Joined(log_);
  EXPECT_EQ(InboxCount(), 0U);
}

TEST_F(ModemReceptionTest, ConcatenatedPartsAreJoinedWhenTheLastArrives) {
  StartProvider();
  const std::string text = HexOf("The first, the second and the third part.");
  // "order" lists zero-based parts, so this stores the second and third of three. Sender,
  // reference and total must be the same in the later order for the first part to join them.
  Order(R"({"op": "store", )" + NowField() +
        R"(, "sender": "+420600000001", "parts": 3, "reference": 42, "order": [1, 2], "text": ")" + text + R"("})");
  ASSERT_TRUE(LinesReach("AT+CMGR=", 2));
  // Both parts have been asked for by now; the extra cycles leave time for a premature filing to
  // show.
  ASSERT_TRUE(MoreCycles(2));
  EXPECT_EQ(InboxCount(), 0U);
  EXPECT_TRUE(Lines("AT+CMGD=").empty()) << "parts stay until their message is filed";
  Order(R"({"op": "store", )" + NowField() +
        R"(, "sender": "+420600000001", "parts": 3, "reference": 42, "order": [0], "text": ")" + text + R"("})");
  ASSERT_TRUE(InboxRowsReach(1)) << test_support::Joined(log_);
  EXPECT_EQ(Stored(InboxRows()[0][1]), "The first, the second and the third part.");
  ASSERT_TRUE(LinesReach("AT+CMGD=", 3));
  std::vector<std::string> deleted = Lines("AT+CMGD=");
  // The order of the deletes is not part of the rule, so the list is sorted before the comparison.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{"AT+CMGD=1", "AT+CMGD=2", "AT+CMGD=3"}));
}

TEST_F(ModemReceptionTest, SecondCopyOfAPartDoesNotBlockTheAssembly) {
  StartProvider();
  // Nine characters in three parts give "aaa", "bbb" and "ccc". They arrive as bbb, bbb, ccc, aaa,
  // so the repeated part comes before the message can be complete.
  Order(R"({"op": "store", )" + NowField() + R"(, "parts": 3, "reference": 7, "order": [1, 1, 2, 0], "text": ")" +
        HexOf("aaabbbccc") + R"("})");
  ASSERT_TRUE(InboxRowsReach(1)) << test_support::Joined(log_);
  EXPECT_EQ(Stored(InboxRows()[0][1]), "aaabbbccc");
  // Four deletes for three parts: the surplus copy is removed from the modem too and does not stay
  // behind in a slot.
  ASSERT_TRUE(LinesReach("AT+CMGD=", 4));
  EXPECT_EQ(InboxCount(), 1U);
}

TEST_F(ModemReceptionTest, OneReferenceFromTwoSendersGivesTwoMessages) {
  StartProvider();
  // Stores the first half of one message and, below, the second half of the other under the same
  // reference 9. Matching by reference alone would already complete a false message, "AAAADDDD".
  Order(R"({"op": "store", )" + NowField() +
        R"(, "sender": "+420600000001", "parts": 2, "reference": 9, "order": [0], "text": ")" + HexOf("AAAABBBB") +
        R"("})");
  Order(R"({"op": "store", )" + NowField() +
        R"(, "sender": "+420600000002", "parts": 2, "reference": 9, "order": [1], "text": ")" + HexOf("CCCCDDDD") +
        R"("})");
  ASSERT_TRUE(LinesReach("AT+CMGR=", 2));
  ASSERT_TRUE(MoreCycles(2));
  EXPECT_EQ(InboxCount(), 0U) << "parts of different senders are never joined";
  // The second sender's message is completed first, so it is filed first and has the lower id; the
  // row checks below rely on that.
  Order(R"({"op": "store", )" + NowField() +
        R"(, "sender": "+420600000002", "parts": 2, "reference": 9, "order": [0], "text": ")" + HexOf("CCCCDDDD") +
        R"("})");
  Order(R"({"op": "store", )" + NowField() +
        R"(, "sender": "+420600000001", "parts": 2, "reference": 9, "order": [1], "text": ")" + HexOf("AAAABBBB") +
        R"("})");
  ASSERT_TRUE(InboxRowsReach(2)) << test_support::Joined(log_);
  const test_support::RowSet rows = InboxRows();
  EXPECT_EQ(Stored(rows[0][0]) + "=" + Stored(rows[0][1]), "+420600000002=CCCCDDDD");
  EXPECT_EQ(Stored(rows[1][0]) + "=" + Stored(rows[1][1]), "+420600000001=AAAABBBB");
}

// The age is judged when the part is read: the clock is moved before the message is stored, so the
// part is too old on arrival. It is logged by its reference and deleted, and never reaches the
// Inbox.
TEST_F(ModemReceptionTest, IncompleteMessageOlderThanThreeDaysIsGivenUp) {
  StartProvider();
  provider_->set_clock(ClockPastTheGiveUp);
  Order(R"({"op": "store", )" + NowField() + R"(, "parts": 3, "reference": 77, "order": [1], "text": ")" +
        HexOf("xxxyyyzzz") + R"("})");
  ASSERT_TRUE(Eventually([&] { return Logged(kMsgSmsNotAssembled); })) << test_support::Joined(log_);
  EXPECT_EQ(log_.Texts(kMsgSmsNotAssembled), std::vector<std::string>{"77"});
  ASSERT_TRUE(LinesReach("AT+CMGD=", 1));
  EXPECT_EQ(InboxCount(), 0U);
}

TEST_F(ModemReceptionTest, StalePartsAreGivenUpWithoutAnotherPartOfTheirMessage) {
  StartProvider();
  Order(R"({"op": "store", )" + NowField() + R"(, "sender": "+420600000001", "parts": 2, "reference": 78, )" +
        R"("order": [0], "text": ")" + HexOf("aaaabbbb") + R"("})");
  // The part has to be read under the real clock first. Moved earlier, the clock would make it
  // stale on arrival, which is the case of the test above.
  ASSERT_TRUE(LinesReach("AT+CMGR=", 1));
  provider_->set_clock(ClockPastTheGiveUp);
  // Only a message of another sender arrives; the waiting part's own rest
  // never does.
  Order(R"({"op": "store", )" + NowField() + R"(, "sender": "+420600000002", "text": ")" + HexOf("Other") + R"("})");
  ASSERT_TRUE(Eventually([&] { return Logged(kMsgSmsNotAssembled); })) << test_support::Joined(log_);
  EXPECT_EQ(log_.Texts(kMsgSmsNotAssembled), std::vector<std::string>{"78"});
  // One delete is for the ordinary message that was filed, the other for the part given up.
  ASSERT_TRUE(LinesReach("AT+CMGD=", 2));
}

TEST_F(ModemReceptionTest, FailedStepResetsOnlyWithResetOnError) {
  struct Case {
    const char* options;
    bool resets;
  };
  for (const Case& test : {Case{"", true}, Case{"RESET_ON_ERROR: NO\n", false}}) {
    SCOPED_TRACE(test.options);
    Fresh();
    StartProvider(test.options);
    // Makes the read of the announced message fail, while the message itself stays in the modem
    // unread.
    Order(R"({"op": "script", "match": "AT+CMGR", "reply": "+CMS ERROR: 500"})");
    Order(R"({"op": "store", "text": ")" + HexOf("Later") + R"("})");
    ASSERT_TRUE(LinesReach("AT+CMGR=", 1));
    if (test.resets) {
      // The thread starts the modem again, whose listing files the message.
      ASSERT_TRUE(LinesReach("ATE1V1X0", 2)) << test_support::Joined(log_);
      ASSERT_TRUE(Eventually([&] { return InboxCount() == 1; }));
    } else {
      ASSERT_TRUE(MoreCycles(3));
      EXPECT_EQ(Lines("ATE1V1X0").size(), 1U);
      EXPECT_NE(Storage().find("\"1\": [0,"), std::string::npos) << "stays unread in the modem: " << Storage();
      EXPECT_EQ(InboxCount(), 0U);
    }
  }
}

TEST_F(ModemReceptionTest, StoredMessagesAtInitialisationAreHandledInOrder) {
  // `filed` is the number of messages expected in the Inbox, `deleted` the sorted delete commands.
  struct Case {
    const char* options;
    size_t filed;
    std::vector<std::string> deleted;
  };
  // Statuses 0 and 1 are received messages, unread and read; 2 and 3 are stored for sending. When
  // the source is emptied, both received ones are filed and all four slots are freed. When it is
  // kept, a read message counts as filed earlier, so just the unread one is filed.
  const std::vector<Case> cases = {
      {"", 2, {"AT+CMGD=1", "AT+CMGD=2", "AT+CMGD=3", "AT+CMGD=4"}},
      {"DELETE_FROM_SOURCE: NO\n", 1, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.options);
    Fresh();
    // Indexes 1-4 hold one message of each status 0-3.
    for (int status = 0; status < 4; ++status) {
      Order(R"({"op": "store", "notify": false, "stat": )" + std::to_string(status) + R"(, "text": ")" +
            HexOf("Status " + std::to_string(status)) + R"("})");
    }
    StartProvider(test.options);
    // Compared without a wait, because the listing is done within Start(). Read messages are
    // listed before unread ones: in the other order, a message marked read by the first listing
    // would come up again in the second.
    EXPECT_EQ(Lines("AT+CMGL="), (std::vector<std::string>{"AT+CMGL=1", "AT+CMGL=0", "AT+CMGL=3", "AT+CMGL=2"}));
    ASSERT_TRUE(MoreCycles(2));
    EXPECT_EQ(InboxCount(), test.filed);
    std::vector<std::string> deleted = Lines("AT+CMGD=");
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, test.deleted);
    // Listed again after a restart: nothing is filed twice.
    ASSERT_TRUE(provider_->Close());
    ASSERT_TRUE(provider_->Start(false));
    ASSERT_TRUE(MoreCycles(2));
    EXPECT_EQ(InboxCount(), test.filed);
  }
}

// Takes one sent message through the outcomes of a report, both for reports stored and announced
// and for those handed over directly: a report that matches nothing, a temporary status that
// leaves the entry open, and a final one that closes it.
TEST_F(ModemReceptionTest, StatusReportsUpdateResolveOrMoveTheirMessage) {
  struct Case {
    const char* name;
    bool direct;
    const char* marker;  // the command that follows a report's handling
  };
  for (const Case& test : {Case{"stored, announced", false, "AT+CMGD="}, Case{"direct", true, "AT+CNMA="}}) {
    SCOPED_TRACE(test.name);
    Fresh();
    if (test.direct) Order(kDirectIndications);
    // The message sent below gets reference 40 from the modem. Reports naming 40 belong to it; 41
    // is a reference no message has.
    Order(R"({"op": "set", "message_reference": 40})");
    StartProvider();
    auto queued = std::make_unique<SMSMessage>(store_.get());
    queued->phone = "+420123456789";
    queued->text = "Report me";
    queued->SetFlags(SMSMessage::kReport);
    SMSMessage* message = queued.get();
    const std::string id = std::to_string(message->id);
    ASSERT_TRUE(store_->Send(queued));
    ASSERT_TRUE(Eventually([&] {
      const NSquemot::ScopedReadHold hold(*store_->sent());
      return store_->sent()->MessageCount() == 1;
    })) << test_support::Joined(log_);
    ASSERT_EQ(store_->OpenReportCount(), 1U);
    auto row = [&] { return Query(u"SELECT status, folder FROM tblsms WHERE id = " + NSquemot::ToUtf16(id)); };
    const std::string sent_folder = std::to_string(store_->sent()->id());
    // The command log keeps the markers of earlier reports, so each report waits until the total
    // has reached its own number.
    size_t handled = 0;
    auto report = [&](int reference, int status) {
      Order(R"({"op": "status_report", "message_reference": )" + std::to_string(reference) + R"(, "status": )" +
            std::to_string(status) + R"(, "store": )" + (test.direct ? "false" : "true") + "}");
      ++handled;
      return LinesReach(test.marker, handled);
    };

    // An unknown reference, or another number, changes nothing.
    ASSERT_TRUE(report(41, 0));
    // The reference fits but the recipient does not. References are reused, so the number has to
    // agree as well before a report is applied.
    Order(R"({"op": "status_report", "message_reference": 40, "recipient": "+420999", "status": 0, "store": )" +
          std::string(test.direct ? "false" : "true") + "}");
    ASSERT_TRUE(LinesReach(test.marker, ++handled)) << test_support::Joined(log_) << Commands();
    EXPECT_EQ(store_->OpenReportCount(), 1U);
    // 255 is the status the row had before any report was applied.
    EXPECT_EQ(row()[0][0].value_or(""), "255");

    // Still trying: the status changes and the entry stays. The message
    // lay outside Sent and is moved there.
    {
      // Moves the message from Sent to the Inbox through the store's own folders. The unique_ptr
      // hands it over, and the id stays the same, so the report entry still finds it.
      std::unique_ptr<SMSMessage> taken = store_->sent()->TakeMessage(message->id, false);
      ASSERT_TRUE(taken);
      ASSERT_NE(store_->inbox()->AddMessage(taken, SMSFolder::kTakeWrite), nullptr);
    }
    // 0x21 is 33 in decimal, the form in which the status column is compared below. It lies in the
    // range for errors the service centre is still trying to overcome, so the report is not the
    // last one.
    ASSERT_TRUE(report(40, 0x21));
    ASSERT_TRUE(Eventually([&] { return row()[0][0].value_or("") == "33"; })) << test_support::Joined(log_);
    EXPECT_EQ(row()[0][1].value_or(""), sent_folder);
    EXPECT_EQ(store_->OpenReportCount(), 1U);
    EXPECT_EQ(Query(u"SELECT provider FROM tblsmsincidency").size(), 1U);

    // Delivered: the entry is resolved and its row gone.
    ASSERT_TRUE(report(40, 0));
    ASSERT_TRUE(Eventually([&] { return store_->OpenReportCount() == 0; })) << test_support::Joined(log_);
    EXPECT_EQ(row()[0][0].value_or(""), "0");
    EXPECT_TRUE(Query(u"SELECT provider FROM tblsmsincidency").empty());
  }
}

// The modem may announce a message between a command's echo and its
// result. The announcement is handled as if it had come on its own, and
// the command still answers with its own reply.
TEST_F(ModemReceptionTest, StoredMessageAnnouncedInsideAReplyIsFiled) {
  struct Case {
    const char* name;
    bool keep_alive;
    const char* within;  // the command in whose reply the announcement comes
    const char* first;   // "true": right after the echo
    uint32_t loop_ms;    // a loop longer than the wait: handled without waiting for it
  };
  // The 120000 ms loop is far longer than the 30 seconds Eventually() waits. That case passes only
  // if the announcement is handled straight after the send and not at the next turn of the loop.
  const Case cases[] = {
      {"the keep-alive AT", true, "AT", "false", 200},
      {"the send, after its information line", false, "AT+CMSS", "false", 200},
      {"the send, right after its echo", false, "AT+CMSS", "true", 200},
      {"the send, in a long loop", false, "AT+CMSS", "false", 120000},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Fresh();
    keep_alive_ = test.keep_alive;
    loop_ms_ = test.loop_ms;
    StartProvider();
    // "within" names the command whose reply carries the announcement. `first` is put in without
    // quotes because it is a JSON boolean.
    Order(R"({"op": "store", "sender": "+420777111222", "text": ")" + HexOf("Inside") + R"(", "within": ")" +
          test.within + R"(", "first": )" + test.first + "}");
    const bool sends = std::string(test.within) == "AT+CMSS";
    // The keep-alive command comes by itself, but the send command needs a message to send.
    if (sends) (void)SendOne(false);
    ASSERT_TRUE(InboxRowsReach(1)) << test_support::Joined(log_) << Commands();
    EXPECT_EQ(Stored(InboxRows()[0][0]), "+420777111222");
    EXPECT_EQ(Stored(InboxRows()[0][1]), "Inside");
    ASSERT_TRUE(LinesReach("AT+CMGD=", 1)) << Commands();
    EXPECT_EQ(Lines("AT+CMGR="), std::vector<std::string>{"AT+CMGR=1"});
    EXPECT_EQ(Storage().find("\"1\""), std::string::npos) << "deleted from the modem: " << Storage();
    // The command succeeded: no new start, and the send went through once.
    EXPECT_EQ(Lines("ATE1V1X0").size(), 1U) << Commands();
    EXPECT_TRUE(log_.Texts(kMsgModemCommandFailed).empty()) << test_support::Joined(log_);
    if (sends) {
      // One send command: an announcement inside its reply must not make the send look failed, or
      // the recipient would get the message twice.
      EXPECT_EQ(Lines("AT+CMSS=").size(), 1U);
      const NSquemot::ScopedReadHold hold(*store_->sent());
      EXPECT_EQ(store_->sent()->MessageCount(), 1U);
    }
  }
}

TEST_F(ModemReceptionTest, DirectDeliveryInsideAReplyIsFiledAndAcknowledged) {
  struct Case {
    const char* name;
    const char* csms;
    const char* options;
    const char* follow_up;
  };
  const Case cases[] = {
      {"phase 2+", "+CSMS: (0,1)", "", "AT+CNMA=1,2"},
      {"phase 2, kept in the modem", "+CSMS: (0)", "DELETE_FROM_SOURCE: NO\n", "AT+CMGW="},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Fresh();
    // The delivery is to be written inside the reply to "AT", a command the provider sends only
    // with the keep-alive on.
    keep_alive_ = true;
    Order(kDirectIndications);
    Order(R"({"op": "set", "csms": ")" + std::string(test.csms) + R"("})");
    StartProvider(test.options);
    Order(R"({"op": "deliver", "sender": "+420777333444", "text": ")" + HexOf("Direct inside") +
          R"(", "within": "AT"})");
    ASSERT_TRUE(InboxRowsReach(1)) << test_support::Joined(log_) << Commands();
    EXPECT_EQ(Stored(InboxRows()[0][0]), "+420777333444");
    EXPECT_EQ(Stored(InboxRows()[0][1]), "Direct inside");
    ASSERT_TRUE(LinesReach(std::string(test.follow_up).substr(0, 8), 1)) << Commands();
    // Counted with its full parameters, so a second acknowledgement or a second copy written back
    // would show.
    EXPECT_EQ(Lines(test.follow_up).size(), 1U) << Commands();
    EXPECT_EQ(Lines("ATE1V1X0").size(), 1U) << Commands();
    ASSERT_TRUE(MoreCycles(2));
    EXPECT_EQ(InboxRows().size(), 1U) << "filed once";
  }
}

TEST_F(ModemReceptionTest, StatusReportAnnouncedInsideAReplyIsApplied) {
  keep_alive_ = true;
  Order(R"({"op": "set", "message_reference": 40})");
  StartProvider();
  // Returns when the message lies in Sent, so its report entry is already open when the report for
  // reference 40 arrives.
  SMSMessage* message = SendOne(true);
  ASSERT_EQ(store_->OpenReportCount(), 1U);
  const std::string id = std::to_string(message->id);
  Order(R"({"op": "status_report", "message_reference": 40, "status": 0, "store": true, "within": "AT"})");
  ASSERT_TRUE(Eventually([&] { return store_->OpenReportCount() == 0; })) << test_support::Joined(log_) << Commands();
  EXPECT_EQ(Query(u"SELECT status FROM tblsms WHERE id = " + NSquemot::ToUtf16(id))[0][0].value_or(""), "0");
  // The report itself occupied a slot in the modem, which is freed once it has been applied.
  ASSERT_TRUE(LinesReach("AT+CMGD=", 1)) << Commands();
  EXPECT_EQ(Lines("ATE1V1X0").size(), 1U) << Commands();
}

}  // namespace
}  // namespace vantorel
