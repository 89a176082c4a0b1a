// The GSM modem provider: its configuration, the choice of indications, the
// initialisation dialogue against the scripted modem, and the modem thread
// with its wake-ups, keep-alive, deletions, reconnection and stop.
#include "sms/modem/sms_modem_transport_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "database/captured_log.h"
#include "modem_test_support.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::LinesStartingWith;
using test_support::SimulatorLines;

// Each row gives Configure a text of "KEY: value" lines and lists what the getters must then
// return. A fresh provider per row means that no key can carry over from the row before. Neither
// Initialise nor Start is called, so only the reading of the text is exercised.
TEST(ModemProviderConfigure, ReadsItsKeysAsTable) {
  struct ConfigureCase {
    const char* name;
    const char* text;  // null: no text
    bool result;
    // The optional values keep an absent key apart from an empty one: without SCA the centre is
    // unset, while "SCA: x123", which has no leading digit, sets it to an empty string. Empty
    // braces in a row mean unset.
    std::optional<std::string> init;
    std::optional<std::string> pin;
    std::optional<std::string> centre;
    std::optional<std::string> storage;
    std::optional<std::string> exclude;
    uint32_t loop;
    // Eight bits wide, so a larger SIM_TIMEOUT keeps its remainder: 300 - 256 = 44 in the row that
    // also sets the loop period.
    uint8_t sim;
    bool sixteen;
    std::u16string provider_name;
  };
  // Values end at different places. INIT stops at the blank before "rest", the PIN 12a4 stops at
  // the letter and becomes 12, and PMS drops the 9 after its quoted list. A quoted EXCLUDE_FILE
  // keeps its blank, where the bare one is cut at it.
  const ConfigureCase cases[] = {
      {"no text", nullptr, true, {}, {}, {}, {}, {}, 600000, 5, false, u""},
      {"init keeps its case and gains a carriage return",
       "PORT: ttyS4\nINIT: at+Cgmi=1 rest\n",
       true,
       "at+Cgmi=1\r",
       {},
       {},
       {},
       {},
       600000,
       5,
       false,
       u"Modem on ttyS4"},
      {"digits of the PIN, an empty centre, the storage as written",
       "PORT:ttyS1\npin: 12a4\nSCA: x123\nPMS: \"sm\",\"Me\" 9\n",
       true,
       {},
       "12",
       "",
       "\"sm\",\"Me\"",
       {},
       600000,
       5,
       false,
       u"Modem on ttyS1"},
      {"quoted exclusion file",
       "PORT:ttyS1\nEXCLUDE_FILE: \"/tmp/My list.txt\"\nNAME: GSM\n",
       true,
       {},
       {},
       {},
       {},
       "/tmp/My list.txt",
       600000,
       5,
       false,
       u"GSM"},
      {"unquoted exclusion file",
       "PORT:ttyS1\nEXCLUDE_FILE: /etc/Modem.x more\n",
       true,
       {},
       {},
       {},
       {},
       "/etc/Modem.x",
       600000,
       5,
       false,
       u"Modem on ttyS1"},
      {"loop period and the low bits of the SIM pause",
       "PORT:ttyS1\nMODEM_LOOP: 300000\nSIM_TIMEOUT: 300\n",
       true,
       {},
       {},
       {},
       {},
       {},
       300000,
       44,
       false,
       u"Modem on ttyS1"},
      {"16BITID TRUE keeps 8-bit references",
       "PORT:ttyS1\n16BITID: TRUE\n",
       true,
       {},
       {},
       {},
       {},
       {},
       600000,
       5,
       false,
       u"Modem on ttyS1"},
      {"16BITID FALSE", "PORT:ttyS1\n16BITID: FALSE\n", true, {}, {}, {}, {}, {}, 600000, 5, true, u"Modem on ttyS1"},
      {"16BITID 1", "PORT:ttyS1\n16BITID: 1\n", true, {}, {}, {}, {}, {}, 600000, 5, true, u"Modem on ttyS1"},
      {"a refused port string fails the whole",
       "PORT:ttyS1\nPORT_STRING: COM9:baud=12345\nPIN: 1234\n",
       false,
       {},
       {},
       {},
       {},
       {},
       600000,
       5,
       false,
       u""},
  };
  for (const ConfigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    SMSModemTransportProvider provider;
    EXPECT_EQ(provider.Configure(c.text, -1), c.result);
    // After a refused text the getters are left unchecked, so nothing here promises what a
    // provider holds once Configure has returned false.
    if (!c.result) continue;
    EXPECT_EQ(provider.init_command(), c.init);
    EXPECT_EQ(provider.pin(), c.pin);
    EXPECT_EQ(provider.service_centre(), c.centre);
    EXPECT_EQ(provider.storage_selection(), c.storage);
    EXPECT_EQ(provider.exclude_file(), c.exclude);
    EXPECT_EQ(provider.loop_period(), c.loop);
    EXPECT_EQ(provider.sim_timeout(), c.sim);
    EXPECT_EQ(provider.UsesSixteenBitReferences(), c.sixteen);
    // Name returns a pointer that may be null. Null is taken as an empty name, so the row without
    // text fits the same comparison as the others.
    const std::u16string* name = provider.Name();
    EXPECT_EQ(name != nullptr ? *name : std::u16string(), c.provider_name);
    // The provider's switches are read too: "ID:" inside "16BITID:" is not its key.
    EXPECT_TRUE(provider.KeepAlive());
    EXPECT_EQ(provider.Id(), SMSTransportProvider::kUnsetId);
  }
}

// The command is built from the digits found in each bracketed group, and storage_bits records how
// messages and reports will arrive. In the second group 1 is preferred when it is offered. "(0-3)"
// offers just 0 and 3, so the first row settles for 3, which counts as both index and direct
// delivery.
TEST(ModemIndicationChoice, FollowsTheOfferedGroupsAsTable) {
  constexpr uint8_t kIndex = SMSModemTransportProvider::kStoredMessageIndex;
  constexpr uint8_t kReportIndex = SMSModemTransportProvider::kStoredReportIndex;
  constexpr uint8_t kDirect = SMSModemTransportProvider::kDirectMessages;
  constexpr uint8_t kDirectReports = SMSModemTransportProvider::kDirectReports;
  struct IndicationCase {
    const char* reply;
    const char* command;
    // This needs mode 2 and a non-zero second value; reports alone are not enough.
    // "(2),(0),(0),(2)" still asks for reports with 2,0,0,2,0 but is not in force. Where mode 2 is
    // missing, or neither messages nor reports can be had, all five values are zero.
    bool in_force;
    uint8_t bits;
  };
  // Without brackets no group is recognised, as in the row that begins 0-2: the command falls back
  // on 2,1,0,2,0 and counts as in force, yet no storage bit is set.
  const IndicationCase cases[] = {
      // Ranges offer only their written digits.
      {"+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)", "AT+CNMI=2,3,0,2,0\r", true, kIndex | kDirect | kReportIndex},
      {"+CNMI: (0,1,2),(0,1,2,3),(0),(0,1,2),(0,1)", "AT+CNMI=2,1,0,2,0\r", true, kIndex | kReportIndex},
      {"+CNMI: (2),(2),(0),(1),(0)", "AT+CNMI=2,2,0,1,0\r", true, kDirect | kDirectReports},
      // A missing group keeps its value and sets no bit.
      {"+CNMI: (2),(1)", "AT+CNMI=2,1,0,2,0\r", true, kIndex},
      {"+CNMI: 0-2,0-3,0,0-2", "AT+CNMI=2,1,0,2,0\r", true, 0},
      {"+CNMI: (0,1),(0-3),(0),(0-2),(0)", "AT+CNMI=0,0,0,0,0\r", false, 0},
      {"+CNMI: (2),(0),(0),(2)", "AT+CNMI=2,0,0,2,0\r", false, kReportIndex},
      {"+CNMI: (1,2),(0),(0),(0)", "AT+CNMI=0,0,0,0,0\r", false, 0},
  };
  for (const IndicationCase& c : cases) {
    SCOPED_TRACE(c.reply);
    const ModemIndications chosen = NegotiateIndications(c.reply);
    EXPECT_EQ(chosen.Command(), c.command);
    EXPECT_EQ(chosen.in_force, c.in_force);
    EXPECT_EQ(chosen.storage_bits, c.bits);
  }
}

// One octet covers four scales: up to 143 it means (v + 1) * 5 minutes, up to 167 twelve hours
// plus (v - 143) * 30 minutes, up to 196 v - 166 days, and above that v - 192 weeks. The rows take
// both ends of each range, so 143 gives 720 minutes and 144 gives 750.
TEST(ModemRelativeValidity, CoversEveryRangeAsTable) {
  // SmsFileTime counts ticks of 100 nanoseconds, 10,000,000 to the second, so a minute is
  // 600,000,000.
  constexpr SmsFileTime kMinute = 600000000LL;
  constexpr SmsFileTime kDay = kMinute * 60 * 24;
  const std::pair<uint8_t, SmsFileTime> cases[] = {
      {0, kMinute * 5}, {143, kMinute * 720}, {144, kMinute * 750}, {167, kDay},
      {168, kDay * 2},  {196, kDay * 30},     {197, kDay * 7 * 5},  {255, kDay * 7 * 63},
  };
  for (const auto& [validity, period] : cases) {
    SCOPED_TRACE(static_cast<int>(validity));
    EXPECT_EQ(RelativeValidityPeriod(validity), period);
  }
}

class ModemProviderTest : public test_support::ScriptedModemFixture {
 protected:
  // The modem's port with short waits, then `extra` keys.
  std::string Settings(const std::string& extra) const {
    // `extra` is appended as it is, so its keys must bring their own line ends. A test that needs
    // another WAIT_TIMEOUT writes the whole text itself instead of adding a second line for the
    // same key.
    return "PORT:" + modem_.device() + "\nWAIT_TIMEOUT: 3000\nSIM_TIMEOUT: 0\n" + extra;
  }

  // ASSERT can only stand in a function that returns void, and it leaves just this helper: when
  // the modem refuses an order, the test is marked as failed but its body runs on.
  void Order(const std::string& order) { ASSERT_NE(modem_.Control(order).find("\"ok\": true"), std::string::npos); }

  // Matching is by prefix, so AT+CMGD=1 would take in AT+CMGD=10 as well. The one test that counts
  // deletions uses index 1 alone.
  size_t Count(const std::string& prefix) { return LinesStartingWith(SimulatorLines(modem_), prefix).size(); }

  // Held by the fixture, so it outlives the providers that are given its address. It gathers the
  // messages of all providers in one test, so counts and searches span the whole test body and not
  // one row of a table.
  test_support::CapturedLog log_;
};

TEST_F(ModemProviderTest, InitialisationSendsTheDialogueAndReportsTheConnection) {
  SMSModemTransportProvider provider(&log_);
  ASSERT_TRUE(provider.Configure(
      Settings("INIT: ATZ\nSCA: 420603052000\nPMS: \"SM\",\"SM\",\"SM\"\nPIN: 1234\nNAME: GSM\n").c_str(), -1));
  ASSERT_TRUE(provider.Initialise()) << test_support::Joined(log_);
  EXPECT_TRUE(provider.IsOpen());
  // The order is compared whole. The SIM is asked before INIT is sent, and the storages are chosen
  // after the message service and PDU mode are set. No AT+CPIN= appears although a PIN is
  // configured, because the scripted SIM does not ask for one.
  EXPECT_EQ(
      SimulatorLines(modem_),
      (std::vector<std::string>{"AT", "ATE1V1X0", "AT+CPIN?", "ATZ", "AT+CSMS=?", "AT+CSMS=1", "AT+CMGF=0",
                                "AT+CSCA=420603052000", "AT+CPMS=?", "AT+CPMS=\"SM\",\"SM\",\"SM\"", "AT+CPMS?",
                                "AT+CNMI=?", "AT+CNMI=2,3,0,2,0", "AT+CMGL=1", "AT+CMGL=0", "AT+CMGL=3", "AT+CMGL=2"}));
  // All eight bits are set once the full dialogue has succeeded. A step that fell back would leave
  // a gap, as the kPhase2Plus bit does in the service table below.
  EXPECT_EQ(provider.state(), 0xFF);
  // Indications are in force here, so the period is not shortened to the one used for polling.
  EXPECT_EQ(provider.loop_period(), SMSModemTransportProvider::kDefaultLoopPeriod);
  const std::vector<std::string> reports = log_.Texts(kMsgModemConnected);
  ASSERT_EQ(reports.size(), 1U);
  // The baud rate is read back from the provider, so the report is compared in full without fixing
  // a line speed in the test.
  EXPECT_EQ(reports[0],
            "GSM\nPort: " + modem_.device() + "(" + std::to_string(provider.line_settings().baud_rate) +
                ",8,0,0)\nBuffer: 0 Bytes\nKeep-Alive: TRUE\nDelete from modem: TRUE\nReset on error: TRUE\n"
                "+CNMA: TRUE\n+CPMS: (\"SM\",\"ME\"),(\"SM\",\"ME\"),(\"SM\",\"ME\")\r\n\r\nOK: "
                "+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\n"
                "+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)\r\n\r\nOK: AT+CNMI=2,3,0,2,0");
  EXPECT_EQ(provider.read_buffer_size(), ModemCommandEngine::kDefaultReadBufferSize);
}

// A SIM that wants a PIN gets the configured one just once, even when it is wrong, since a SIM
// blocks itself after a few failed tries. The PIN2 and PH-SIM rows set the bit for other states
// and send nothing, although a PIN is configured.
TEST_F(ModemProviderTest, TheSimDecidesWhetherTheModemOpensAsTable) {
  struct SimCase {
    const char* pin_state;
    const char* pin;  // null: none configured
    bool opens;
    uint8_t state2;
    bool pin_sent;
  };
  const SimCase cases[] = {
      {"READY", nullptr, true, 0, false},
      {"SIM PIN", "1234", true, 0, true},
      {"SIM PIN", nullptr, false, SMSModemTransportProvider::kSimNeedsPin, false},
      {"SIM PIN", "9999", false, SMSModemTransportProvider::kSimNeedsPin, true},
      {"SIM PUK", nullptr, false, SMSModemTransportProvider::kSimNeedsPuk | SMSModemTransportProvider::kSimNeedsPin,
       false},
      {"SIM PIN2", "1234", false, SMSModemTransportProvider::kSimOtherState, false},
      {"PH-SIM PIN", "1234", false, SMSModemTransportProvider::kSimOtherState, false},
  };
  for (const SimCase& c : cases) {
    SCOPED_TRACE(std::string(c.pin_state) + " / " + (c.pin != nullptr ? c.pin : "no PIN"));
    std::string error;
    // The restart gives each row a modem with an empty record of lines, which the PIN count at the
    // end of the loop relies on, and drops the SIM state of the row before.
    ASSERT_TRUE(modem_.Restart(error)) << error;
    Order(std::string(R"({"op": "set", "pin_state": ")") + c.pin_state + "\"}");
    SMSModemTransportProvider provider(&log_);
    ASSERT_TRUE(provider.Configure(Settings(c.pin != nullptr ? std::string("PIN: ") + c.pin + "\n" : "").c_str(), -1));
    EXPECT_EQ(provider.Initialise(), c.opens);
    EXPECT_EQ(provider.IsOpen(), c.opens);
    // The mask keeps the three SIM bits and drops the rest of state2, such as the indication bits
    // that a successful opening sets.
    EXPECT_EQ(provider.state2() & 0x07, c.state2);
    EXPECT_EQ(Count("AT+CPIN="), c.pin_sent ? 1U : 0U);
  }
  // The PIN never reaches the log, not even in a refused command.
  EXPECT_FALSE(log_.Contains("9999"));
  EXPECT_FALSE(log_.Contains("1234"));
}

// The second number of a +CSMS reply tells whether messages can be sent, so 1,0,1 makes the chosen
// service useless even though the reply ends in OK. The provider then steps down from service 1 to
// service 0, and does not open when that fails too.
TEST_F(ModemProviderTest, TheMessageServiceFallsBackWithoutMobileOriginatedAsTable) {
  struct ServiceCase {
    const char* name;
    std::vector<std::string> scripts;
    std::vector<std::string> selects;
    bool phase2plus;
    bool opens;
  };
  // In the last row "AT+CSMS=" matches the query as well as both selections, so the reply is
  // needed three times: for AT+CSMS=?, for =1 and for =0.
  const ServiceCase cases[] = {
      {"phase 2+ accepted", {}, {"AT+CSMS=1"}, true, true},
      {"phase 2+ without mobile originated",
       {R"({"op": "script", "match": "AT+CSMS=1", "reply": "+CSMS: 1,0,1\nOK"})"},
       {"AT+CSMS=1", "AT+CSMS=0"},
       false,
       true},
      {"only phase 2 offered",
       {R"({"op": "script", "match": "AT+CSMS=?", "reply": "+CSMS: (0)\nOK"})"},
       {"AT+CSMS=0"},
       false,
       true},
      {"no mobile originated at all",
       {R"({"op": "script", "match": "AT+CSMS=", "reply": "+CSMS: 1,0,1\nOK", "times": 3})"},
       {"AT+CSMS=1", "AT+CSMS=0"},
       false,
       false},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    ASSERT_TRUE(modem_.Restart(error)) << error;
    for (const std::string& script : c.scripts) Order(script);
    SMSModemTransportProvider provider(&log_);
    ASSERT_TRUE(provider.Configure(Settings("").c_str(), -1));
    EXPECT_EQ(provider.Initialise(), c.opens);
    std::vector<std::string> selects = LinesStartingWith(SimulatorLines(modem_), "AT+CSMS=");
    selects.erase(selects.begin());  // the question
    EXPECT_EQ(selects, c.selects);
    EXPECT_EQ((provider.state() & SMSModemTransportProvider::kPhase2Plus) != 0, c.phase2plus);
  }
}

TEST_F(ModemProviderTest, WithoutModeTwoTheThreadPollsTheUnreadStorage) {
  // The delimiter "json" is needed because the text itself contains a bracket followed by a quote,
  // which would end a plain raw string after "(0)".
  Order(R"json({"op": "set", "cnmi": "+CNMI: (0,1),(0-3),(0),(0-2),(0)"})json");
  {
    // The default period becomes one minute.
    SMSModemTransportProvider provider(&log_);
    ASSERT_TRUE(provider.Configure(Settings("").c_str(), -1));
    ASSERT_TRUE(provider.Initialise());
    EXPECT_EQ(provider.loop_period(), SMSModemTransportProvider::kPollingLoopPeriod);
    EXPECT_EQ(provider.state() & SMSModemTransportProvider::kIndications, 0);
    EXPECT_EQ(provider.state2() & SMSModemTransportProvider::kIndicationBits, 0);
    EXPECT_EQ(provider.indication_command(), "AT+CNMI=0,0,0,0,0\r");
  }
  SMSModemTransportProvider provider(&log_);
  // The first provider has to be gone before this one opens the same port. A period given in the
  // configuration is kept even when the provider must poll, so 50 is not replaced by the
  // one-minute default.
  ASSERT_TRUE(provider.Configure(Settings("MODEM_LOOP: 50\nKEEP_ALIVE: NO\n").c_str(), -1));
  ASSERT_TRUE(provider.Start(false));
  EXPECT_EQ(provider.loop_period(), 50U);
  // Initialisation lists storage 0 itself, so polls are counted from here on.
  const size_t listed = Count("AT+CMGL=0");
  EXPECT_TRUE(Eventually([&] { return Count("AT+CMGL=0") >= listed + 3; }));
  EXPECT_EQ(Count("AT\r"), 0U);
  EXPECT_TRUE(provider.Close());
}

TEST_F(ModemProviderTest, AWakeRunsTheOutboxPassAtOnce) {
  SMSModemTransportProvider provider(&log_);
  // With ten minutes between cycles, a pass seen while the test waits can only come from a wake.
  ASSERT_TRUE(provider.Configure(Settings("MODEM_LOOP: 600000\n").c_str(), -1));
  ASSERT_TRUE(provider.Start(false));
  EXPECT_TRUE(provider.IsRunning());
  EXPECT_EQ(log_.Texts(kMsgModemThreadStarted).size(), 1U);
  // Start leaves the wake event set: the first pass runs at once.
  ASSERT_TRUE(Eventually([&] { return provider.PassCount() == 1; }));
  provider.Wake();
  // Each pass is awaited before the next wake is raised. Two wakes in quick succession could be
  // taken as one, and the count would come up short.
  EXPECT_TRUE(Eventually([&] { return provider.PassCount() == 2; }));
  provider.Wake();
  EXPECT_TRUE(Eventually([&] { return provider.PassCount() == 3; }));
  EXPECT_TRUE(provider.Close());
  EXPECT_FALSE(provider.IsRunning());
  // Closing also sets the pass count back to zero, so it must be read before Close.
  EXPECT_EQ(provider.PassCount(), 0U);
}

TEST_F(ModemProviderTest, KeepAliveDecidesWhetherAnIdleCycleSendsAnything) {
  for (const bool keep_alive : {false, true}) {
    SCOPED_TRACE(keep_alive ? "keep-alive on" : "keep-alive off");
    std::string error;
    ASSERT_TRUE(modem_.Restart(error)) << error;
    SMSModemTransportProvider provider(&log_);
    ASSERT_TRUE(provider.Configure(
        Settings(std::string("MODEM_LOOP: 50\n") + (keep_alive ? "" : "KEEP_ALIVE: OFF\n")).c_str(), -1));
    ASSERT_TRUE(provider.Start(false));
    // The line count is read before the cycle count, and the later lines are read before Close, so
    // nothing sent while closing enters the comparison.
    const size_t lines = SimulatorLines(modem_).size();
    const uint64_t cycles = provider.cycles();
    ASSERT_TRUE(Eventually([&] { return provider.cycles() >= cycles + 4; }));
    const std::vector<std::string> later = SimulatorLines(modem_);
    EXPECT_TRUE(provider.Close());
    if (keep_alive) {
      // Four cycles but only three lines are demanded, because the AT of the first counted cycle
      // may already have been in the earlier snapshot.
      EXPECT_GE(later.size(), lines + 3);
      for (size_t at = lines; at < later.size(); ++at) EXPECT_EQ(later[at], "AT");
    } else {
      EXPECT_EQ(later.size(), lines);
    }
  }
}

TEST_F(ModemProviderTest, QueuedDeletionsAreSentOnceOpen) {
  const std::string stored = modem_.Control(R"({"op": "store", "text": "414243", "notify": false})");
  // The deletion below names index 1, so the test first makes sure that the modem stored the
  // message there.
  ASSERT_NE(stored.find("\"indexes\": [1]"), std::string::npos) << stored;
  SMSModemTransportProvider provider(&log_);
  ASSERT_TRUE(provider.Configure(Settings("MODEM_LOOP: 600000\n").c_str(), -1));
  PduRecord part;
  part.storage_index = 1;
  // The queue is filled while the port is still closed, so the part has to wait in it until the
  // dialogue has ended.
  provider.QueueDeletion(std::move(part));
  ASSERT_TRUE(provider.Start(false));
  EXPECT_TRUE(Eventually([&] { return Count("AT+CMGD=1") == 1; }));
  // The command may be recorded before the slot is cleared, so the emptied storage is awaited
  // separately.
  EXPECT_TRUE(Eventually([&] { return modem_.Control(R"({"op": "storage"})").find("\"1\"") == std::string::npos; }));
  EXPECT_TRUE(provider.Close());
}

TEST_F(ModemProviderTest, ADroppedLineIsReopenedWithTheDoublingBackOff) {
  SMSModemTransportProvider provider(&log_);
  // The first wait is 20 ms and the ceiling 160 ms, so the climb takes only 20 + 40 + 80 = 140 ms.
  provider.set_waits(ModemWaits{20, 160});
  ASSERT_TRUE(provider.Configure(Settings("MODEM_LOOP: 100\nNAME: GSM\n").c_str(), -1));
  ASSERT_TRUE(provider.Start(false));
  // The next command, at the latest a keep-alive of the 100 ms loop, makes the modem drop the
  // line. It stays unreachable until the restart below, so attempts to reopen fail and the wait
  // keeps growing.
  Order(R"({"op": "script", "match": "AT", "mode": "drop"})");
  ASSERT_TRUE(Eventually([&] { return !log_.Texts(kMsgModemConnectionLost).empty(); })) << test_support::Joined(log_);
  EXPECT_EQ(log_.Texts(kMsgModemConnectionLost), std::vector<std::string>{"GSM"});
  EXPECT_FALSE(provider.IsOpen());
  // 20, 40, 80, 160 ms, then it stays at 160.
  EXPECT_TRUE(Eventually([&] { return provider.wait_period() == 160U; }));
  const uint64_t cycles = provider.cycles();
  ASSERT_TRUE(Eventually([&] { return provider.cycles() >= cycles + 2; }));
  EXPECT_EQ(provider.wait_period(), 160U);
  std::string error;
  ASSERT_TRUE(modem_.Restart(error)) << error;
  EXPECT_TRUE(Eventually([&] { return provider.IsOpen(); }));
  // One report comes from Start and one from the reopening; the failed attempts in between add
  // none.
  EXPECT_EQ(log_.Texts(kMsgModemConnected).size(), 2U);
  // A successful reopening takes the wait from the ceiling back to MODEM_LOOP.
  EXPECT_TRUE(Eventually([&] { return provider.wait_period() == 100U; }));
  EXPECT_TRUE(provider.Close());
}

TEST_F(ModemProviderTest, CloseEndsTheThreadWithinASecondWhereverItWaits) {
  using Clock = std::chrono::steady_clock;
  {
    // A long loop wait.
    SMSModemTransportProvider provider(&log_);
    ASSERT_TRUE(provider.Configure(Settings("MODEM_LOOP: 600000\n").c_str(), -1));
    ASSERT_TRUE(provider.Start(false));
    ASSERT_TRUE(Eventually([&] { return provider.PassCount() == 1; }));
    // The first pass is over, so the thread is on its way into the ten-minute wait that Close has
    // to break. A steady clock is used because changes of the system time do not move it.
    const auto start = Clock::now();
    EXPECT_TRUE(provider.Close());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(provider.IsRunning());
  }
  // A command that is never answered, with no time limit on the answer.
  Order(R"json({"op": "set", "cnmi": "+CNMI: (0,1),(0),(0),(0),(0)"})json");
  // Mode 2 is not offered, so this provider polls, and a wake brings an AT+CMGL=0 that the modem
  // can leave unanswered.
  SMSModemTransportProvider provider(&log_);
  // WAIT_TIMEOUT 0 lifts the limit on an answer, so the silent command can't end by a timeout of
  // its own. Settings is not used because it writes 3000 there.
  ASSERT_TRUE(provider.Configure(
      ("PORT:" + modem_.device() + "\nWAIT_TIMEOUT: 0\nSIM_TIMEOUT: 0\nMODEM_LOOP: 600000\n").c_str(), -1));
  ASSERT_TRUE(provider.Start(false));
  // The first cycle polls at once; then the thread sits in its long wait, so
  // the one poll the wake below brings is the one that gets no answer. (With a
  // short loop a poll could take the silence before it was counted, and the
  // count would never grow.)
  ASSERT_TRUE(Eventually([&] { return provider.cycles() >= 1; }));
  // Taken before the silence is ordered, so a rise proves that the unanswered poll has been sent
  // by the time Close is called.
  const size_t polls = Count("AT+CMGL=0");
  Order(R"({"op": "script", "match": "AT+CMGL=0", "mode": "silence"})");
  provider.Wake();
  ASSERT_TRUE(Eventually([&] { return Count("AT+CMGL=0") > polls; }));
  const auto start = Clock::now();
  EXPECT_TRUE(provider.Close());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_FALSE(provider.IsRunning());
  // A wait broken off by Close must not be reported as a modem that failed to answer.
  EXPECT_TRUE(log_.Texts(kMsgModemNoAnswer).empty());
  // Start brings it back.
  EXPECT_TRUE(provider.Start(false));
  EXPECT_TRUE(provider.IsRunning());
  EXPECT_TRUE(provider.IsOpen());
  EXPECT_TRUE(provider.Close());
}

}  // namespace
}  // namespace vantorel
