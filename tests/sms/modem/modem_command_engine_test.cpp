// The AT command engine against the scripted modem, and its exclusion list.
#include "sms/modem/modem_command_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "database/captured_log.h"
#include "scripted_modem.h"
#include "sms/modem/receive_scan.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// An SMS-SUBMIT of "hello" the simulator decodes and files.
constexpr char kEnginePdu[] = "0011000B912443658709F10000AA05E8329BFD06";

// Walks raw modem output through FindFinalResult, which tells where the closing result line lies,
// or gives nothing while no such line is complete. The mode decides what counts: the verbose rows
// accept worded results such as OK and +CMS ERROR, while the any rows also accept NO CARRIER,
// CONNECT and a digit ended by a carriage return.
TEST(ModemFinalResult, WordsCodesAndLineBounds) {
  struct EngineResultCase {
    const char* data;
    int mode;
    bool found;
    const char* line;  // the result line
  };
  // NO CARRIER and the digit 0 with its carriage return stand under both modes on purpose: the
  // same bytes are a result in one mode and not in the other.
  const EngineResultCase cases[] = {
      {"\r\nOK\r\n", kModemModeVerbose, true, "OK"},
      {"\r\n+CSQ: 20,99\r\n\r\nOK\r\n", kModemModeVerbose, true, "OK"},
      {"\r\n+CMS ERROR: 500\r\n", kModemModeVerbose, true, "+CMS ERROR: 500"},
      {"\r\nOK", kModemModeVerbose, true, "OK"},  // the last byte ends the line
      {"\r\nNO CARRIER\r\n", kModemModeVerbose, false, ""},
      {"\r\nNO CARRIER\r\n", kModemModeAny, true, "NO CARRIER"},
      {"\r\nCONNECT 9600\r\n", kModemModeAny, true, "CONNECT 9600"},
      {"0\r", kModemModeAny, true, "0"},
      {"4\r", kModemModeAny, true, "4"},
      {"0\r", kModemModeVerbose, false, ""},
      {"+CSQ: 20\r\n", kModemModeAny, false, ""},  // information lines end with CR LF
      {"12", kModemModeAny, false, ""},            // no carriage return yet
      {"\r\n", kModemModeAny, false, ""},
      {"", kModemModeAny, false, ""},
  };
  for (const EngineResultCase& c : cases) {
    // PrintToString escapes control characters, so a failing case shows its carriage returns and
    // line feeds as text.
    SCOPED_TRACE(testing::PrintToString(std::string(c.data)));
    const std::string_view data(c.data);
    size_t start = 0;
    // start goes in as the place to search from and comes back as the first byte of the result
    // line. For "\r\nOK\r\n" it moves from 0 to 2 and the returned end is 4, which makes the
    // substring below exactly "OK".
    const std::optional<size_t> end = FindFinalResult(data, start, c.mode);
    ASSERT_EQ(end.has_value(), c.found);
    if (end) EXPECT_EQ(data.substr(start, *end - start), c.line);
  }
}

// The cut runs from the entry's first character through the first carriage return or line feed
// after it, wherever in the line the entry stands. A line ended by CR LF therefore leaves its LF
// behind: "RING\r\n" becomes "\n", while "RING\n" vanishes whole. Text in front of the entry
// stays, as the "x" in the second case does.
TEST(ModemExcludedLines, CutFromTheEntryToItsLineEnd) {
  // The second field is the log mark. One entry has it and one does not, and lines of both are cut
  // alike.
  const std::vector<ModemExcludeEntry> entries = {{"RING", false}, {"+CREG", true}};
  struct EngineDropCase {
    std::string data;
    std::string kept;
  };
  const EngineDropCase cases[] = {
      {"\r\nRING\r\n\r\nOK\r\n", "\r\n\n\r\nOK\r\n"},
      {"x+CREG: 1\r\n+CREG: 2\n+CMTI: \"SM\",1\r\n", "x\n+CMTI: \"SM\",1\r\n"},
      {"ab+CREG: 5", "ab+CREG: 5"},  // the line has not ended
      {"RING\r\n+CREG: 1", "\n+CREG: 1"},
      {"RING\nRING\nRING", "RING"},
      {"no entry here\r\n", "no entry here\r\n"},
      {"", ""},
  };
  for (const EngineDropCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    std::string data = c.data;
    // DropExcludedLines compacts the buffer in place and returns the length that remains. Without
    // the resize the string would keep stale bytes behind the kept text.
    data.resize(DropExcludedLines(entries, data.data(), data.size()));
    EXPECT_EQ(data, c.kept);
  }
  // A line that ends in a later read is cut once it has ended.
  std::string data = "ab+CREG: 1";
  // This call must leave "ab+CREG: 1" untouched, because the end of the line has not been seen.
  // After "\r\ncd" is appended, the second call removes "+CREG: 1\r" and "ab\ncd" remains.
  data.resize(DropExcludedLines(entries, data.data(), data.size()));
  data += "\r\ncd";
  data.resize(DropExcludedLines(entries, data.data(), data.size()));
  EXPECT_EQ(data, "ab\ncd");
}

// Covers how the exclusion file becomes a list. Text after # is dropped, blanks around an entry
// are trimmed, and a bare LOG: adds nothing. A repeated entry keeps its first place but gains the
// log mark, so +CREG comes out first and marked. RING is appended unless the file names it itself.
TEST(ModemExcludeFile, LoadsEntriesAsTable) {
  test_support::TemporaryDirectory folder;
  struct EngineExcludeCase {
    const char* name;
    const char* content;  // null: no file
    bool use_path;
    bool result;
    // Expected text and log mark in list order. A file that cannot be read leaves the list empty,
    // without even RING, whereas a null path succeeds with RING alone.
    std::vector<std::pair<std::string, bool>> entries;
    // The message expected in the log with the path as its text; 0 means that nothing may be
    // logged.
    uint32_t message;
  };
  const EngineExcludeCase cases[] = {
      {"comments, blanks, LOG: and a duplicate",
       "# modem noise\n\n  +CREG  # registration\n\t\nLOG:\n+CGREG\nLOG: +CREG\n",
       true,
       true,
       {{"+CREG", true}, {"+CGREG", false}, {"RING", false}},
       kMsgModemExcludeFileLoaded},
      {"RING named in the file",
       "LOG: RING\n^BOOT\n",
       true,
       true,
       {{"RING", true}, {"^BOOT", false}},
       kMsgModemExcludeFileLoaded},
      {"missing file", nullptr, true, false, {}, kMsgModemExcludeFileNotLoaded},
      {"no path", nullptr, false, true, {{"RING", false}}, 0},
  };
  int round = 0;
  for (const EngineExcludeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The number gives each case its own file name, so the missing-file case cannot pick up a file
    // written by an earlier case.
    const std::string path = folder / ("exclude" + std::to_string(++round) + ".txt");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // engine opens the path.
    if (c.content != nullptr) std::ofstream(path) << c.content;
    test_support::CapturedLog log;
    ModemCommandEngine engine(&log);
    EXPECT_EQ(engine.LoadExcludeFile(c.use_path ? path.c_str() : nullptr), c.result);
    std::vector<std::pair<std::string, bool>> entries;
    // Copied into pairs because the expected list is made of pairs, which compare and print
    // without help from the entry type.
    for (const ModemExcludeEntry& entry : engine.exclusions()) entries.emplace_back(entry.text, entry.log_mark);
    EXPECT_EQ(entries, c.entries);
    if (c.message != 0) {
      EXPECT_EQ(log.lines(), (std::vector<test_support::LoggedLine>{{c.message, path}}));
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

// Fixture with one engine on the fixture's scripted modem. log_ is declared ahead of engine_, so
// it exists when the engine receives its address and is destroyed after the engine.
class ModemEngineTest : public test_support::ScriptedModemFixture {
 protected:
  // Opens the engine on the modem with the exclusion list of `exclude`
  // (null: "RING" alone).
  void OpenEngine(const char* exclude = nullptr) {
    // PORT names the simulator's device, so the configuration has to come before Open. A failed
    // ASSERT in this helper leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(engine_.Configure(("PORT:" + modem_.device() + "\nWAIT_TIMEOUT: 2000\n").c_str()));
    ASSERT_TRUE(engine_.Open());
    ASSERT_TRUE(engine_.LoadExcludeFile(exclude));
    ASSERT_TRUE(engine_.StartEngine());
  }

  // Sends a control order and requires the simulator to confirm it, so a mistyped order fails here
  // and not as a puzzling reply later.
  void Order(const std::string& order) { ASSERT_NE(modem_.Control(order).find("\"ok\": true"), std::string::npos); }

  ModemCommand Run(const std::string& text, int mode) {
    // The copy outlives this call, so the returned command does not depend on a temporary string
    // of the caller. It is stored before its pointer is taken, since growing the vector may move
    // the strings.
    texts_.push_back(text);
    ModemCommand command;
    command.text = texts_.back().c_str();
    // The return value of Execute is kept aside because Run hands back the command with its reply
    // and outcome.
    last_result_ = engine_.Execute(command, mode);
    return command;
  }

  test_support::CapturedLog log_;
  ModemCommandEngine engine_{&log_};
  std::vector<std::string> texts_;
  bool last_result_ = false;
};

// The return value and the outcome answer different questions. An error from the modem still
// returns true, since an answer came, and shows up as kOutcomeError. Silence and a dropped line
// return false, carry no reply and differ in outcome and log message.
TEST_F(ModemEngineTest, CommandsAndTheirOutcomes) {
  struct EngineCommandCase {
    const char* name;
    const char* script;  // a control order, or null
    const char* text;
    bool result;
    uint8_t outcome;
    const char* reply;  // null: no reply
    uint32_t message;   // 0: nothing logged
    const char* logged;
  };
  // Expected replies lack the echo, the leading line break and the one after the result, but keep
  // the breaks between information and result. Logged command text has lost its carriage return.
  const EngineCommandCase cases[] = {
      {"success", nullptr, "AT\r", true, 0, "OK", 0, ""},
      {"information and result", nullptr, "AT+CPIN?\r", true, 0, "+CPIN: READY\r\n\r\nOK", 0, ""},
      {"error inside a line", R"({"op": "script", "match": "AT+CMSS", "reply": "+CMS ERROR: 500"})", "AT+CMSS=1\r",
       true, ModemCommand::kOutcomeError, "+CMS ERROR: 500", kMsgModemCommandFailed, "+CMS ERROR: 500[AT+CMSS=1]"},
      {"reply cut in two writes", R"({"op": "script", "match": "AT+CPMS", "mode": "split"})", "AT+CPMS?\r", true, 0,
       "+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK", 0, ""},
      {"silence", R"({"op": "script", "match": "AT+CSQ", "mode": "silence"})", "AT+CSQ\r", false,
       ModemCommand::kOutcomeNoAnswer, nullptr, kMsgModemNoAnswer, "AT+CSQ"},
      {"dropped line", R"({"op": "script", "match": "AT+CSQ", "mode": "drop"})", "AT+CSQ\r", false,
       ModemCommand::kOutcomeLineFailed, nullptr, kMsgModemCommandNotRun, "AT+CSQ"},
  };
  for (const EngineCommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh modem for each case: the dropped line ends its modem.
    test_support::ScriptedModem modem;
    std::string error;
    ASSERT_TRUE(modem.Start(error)) << error;
    test_support::CapturedLog log;
    ModemCommandEngine engine(&log);
    ASSERT_TRUE(engine.Configure(("PORT:" + modem.device() + "\nWAIT_TIMEOUT: 2000\n").c_str()));
    ASSERT_TRUE(engine.Open());
    ASSERT_TRUE(engine.LoadExcludeFile(nullptr));
    ASSERT_TRUE(engine.StartEngine());
    if (c.script != nullptr) ASSERT_NE(modem.Control(c.script).find("\"ok\": true"), std::string::npos);
    ModemCommand command;
    command.text = c.text;
    EXPECT_EQ(engine.Execute(command, kModemModeVerbose), c.result);
    EXPECT_EQ(command.outcome, c.outcome);
    // An ASSERT, so that the reply is not dereferenced below when it is unexpectedly absent.
    ASSERT_EQ(command.reply.has_value(), c.reply != nullptr);
    if (c.reply != nullptr) EXPECT_EQ(*command.reply, c.reply);
    if (c.message != 0) {
      EXPECT_EQ(log.lines(), (std::vector<test_support::LoggedLine>{{c.message, c.logged}}));
    } else {
      EXPECT_TRUE(log.lines().empty()) << test_support::Joined(log);
    }
  }
}

// The result line is not reduced to its code: the words after 321 stay, and the whole line is
// upper-cased although the modem wrote part of it in lower case.
TEST_F(ModemEngineTest, ResultLineIsTheWholeUpperCasedLine) {
  OpenEngine();
  Order(R"({"op": "script", "match": "AT+CMGD", "reply": "+cms ERROR: 321 sim busy"})");
  const ModemCommand command = Run("AT+CMGD=9\r", kModemModeVerbose);
  EXPECT_TRUE(last_result_);
  EXPECT_EQ(command.ResultLine(), "+CMS ERROR: 321 SIM BUSY");
  EXPECT_EQ(command.outcome, ModemCommand::kOutcomeError);
}

TEST_F(ModemEngineTest, NumericResultsAndEchoByMode) {
  OpenEngine();
  EXPECT_EQ(engine_.read_buffer_size(), ModemCommandEngine::kDefaultReadBufferSize);  // no queue size on termios
  // From here the modem answers with digits and without echo. Mode any copes with both, and "0"
  // counts as success while "4" counts as an error.
  Order(R"({"op": "set", "echo": false, "numeric": true})");
  ModemCommand command = Run("AT\r", kModemModeAny);
  EXPECT_TRUE(last_result_);
  EXPECT_EQ(command.outcome, 0);
  EXPECT_EQ(*command.reply, "0");
  command = Run("ATJ\r", kModemModeAny);  // an unknown basic command
  EXPECT_TRUE(last_result_);
  EXPECT_EQ(command.outcome, ModemCommand::kOutcomeError);
  EXPECT_EQ(*command.reply, "4");
  EXPECT_TRUE(engine_.pending().empty());
  // Verbose results without the echo: mode 3 keeps waiting for the echo,
  // mode 0 takes the result.
  Order(R"({"op": "set", "numeric": false})");
  command = Run("AT\r", kModemModeVerbose);
  EXPECT_FALSE(last_result_);
  EXPECT_EQ(command.outcome, ModemCommand::kOutcomeNoAnswer);
  command = Run("AT\r", kModemModeAny);
  EXPECT_TRUE(last_result_);
  // The reply is a single OK, although the result of the command before went unclaimed.
  EXPECT_EQ(*command.reply, "OK");
}

// A result line closes the reply, and what the modem wrote behind it is kept as pending input
// instead of being lost or attached to the reply.
TEST_F(ModemEngineTest, UnsolicitedLinesAfterTheResultStayPending) {
  OpenEngine();
  Order(R"({"op": "script", "match": "AT+CSQ", "reply": "+CSQ: 20,99\nRING\nOK\n+CMTI: \"SM\",3"})");
  const ModemCommand command = Run("AT+CSQ\r", kModemModeVerbose);
  EXPECT_TRUE(last_result_);
  // The lone "\n" in the middle is what remains of the RING line. The modem framed it as
  // "\r\nRING\r\n", and the exclusion removed "RING\r" from it.
  EXPECT_EQ(*command.reply, "+CSQ: 20,99\r\n\r\n\n\r\nOK");
  EXPECT_NE(engine_.pending().find("+CMTI: \"SM\",3\r\n"), std::string::npos);
  EXPECT_EQ(engine_.pending().find("OK"), std::string::npos);
  // The next command leaves the indication where it was.
  const ModemCommand next = Run("AT\r", kModemModeVerbose);
  EXPECT_EQ(*next.reply, "OK");
  EXPECT_NE(engine_.pending().find("+CMTI: \"SM\",3"), std::string::npos);
}

// An engine whose modem was told to send every indication.
class IndicatingEngine final : public ModemCommandEngine {
 public:
  using ModemCommandEngine::ModemCommandEngine;
  // Names the kinds of indication to look for inside replies. With all four bits set, stored and
  // direct messages and reports are moved out of a reply.
  uint8_t IndicationBits() const override {
    return kScanStoredMessages | kScanStoredReports | kScanDirectMessages | kScanDirectReports;
  }
  using ModemCommandEngine::TakeIndicationsFlag;
};

// Indications and deliveries written between a command's echo and its
// result go to the pending input in their order; the command answers as
// it would without them.
TEST_F(ModemEngineTest, IndicationsInsideAReplyGoToThePendingInput) {
  struct InsideCase {
    const char* name;
    std::vector<std::string> orders;
    std::string text;
    const char* reply;
    std::string pending;  // up to its last line break
  };
  const std::string pdu = std::string(kEnginePdu);
  // A direct delivery takes two lines, the header and its data. Both must move together, so "+CMT:
  // ,3" arrives in the pending input with 0011AA behind it.
  const InsideCase cases[] = {
      {"before the result of AT",
       {R"({"op": "unsolicited", "line": "+CMTI: \"SM\",3", "within": "AT"})"},
       "AT\r",
       "OK",
       "+CMTI: \"SM\",3"},
      {"between information and result, two in order",
       {R"({"op": "unsolicited", "line": "+CDSI: \"SR\",4", "within": "AT+CPIN?"})",
        R"({"op": "unsolicited", "line": "+CMT: ,3\r\n0011AA", "within": "AT+CPIN?"})"},
       "AT+CPIN?\r",
       "+CPIN: READY\r\n\r\nOK",
       "+CDSI: \"SR\",4\r\n\r\n+CMT: ,3\r\n0011AA"},
      {"right after the echo",
       {R"({"op": "unsolicited", "line": "+CMTI: \"SM\",5", "within": "AT+CPIN?", "first": true})"},
       "AT+CPIN?\r",
       "+CPIN: READY\r\n\r\nOK",
       "+CMTI: \"SM\",5"},
      {"inside the reply of a command with a PDU",
       {R"({"op": "unsolicited", "line": "+CDS: 4\r\nBEEF", "within": "AT+CMGW"})"},
       "AT+CMGW=19,2\r" + pdu + "\x1a",
       "+CMGW: 1\r\n\r\nOK",
       "+CDS: 4\r\nBEEF"},
      {"before the error result",
       {R"({"op": "unsolicited", "line": "+CMTI: \"SM\",6", "within": "AT+CMGD"})"},
       "AT+CMGD=9\r",
       "+CMS ERROR: 321",
       "+CMTI: \"SM\",6"},
  };
  for (const InsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new modem and engine per case, so neither control orders nor pending input carry over from
    // the case before.
    test_support::ScriptedModem modem;
    std::string error;
    ASSERT_TRUE(modem.Start(error)) << error;
    IndicatingEngine engine(&log_);
    ASSERT_TRUE(engine.Configure(("PORT:" + modem.device() + "\nWAIT_TIMEOUT: 2000\n").c_str()));
    ASSERT_TRUE(engine.Open());
    ASSERT_TRUE(engine.LoadExcludeFile(nullptr));
    ASSERT_TRUE(engine.StartEngine());
    for (const std::string& order : c.orders) ASSERT_NE(modem.Control(order).find("\"ok\": true"), std::string::npos);
    ModemCommand command;
    command.text = c.text.c_str();
    ASSERT_TRUE(engine.Execute(command, kModemModeVerbose));
    EXPECT_EQ(*command.reply, c.reply);
    // The result line is whatever follows the last line feed of the reply. When there is none, as
    // in "OK", rfind gives npos, adding 1 wraps to 0, and the whole reply is compared.
    EXPECT_EQ(command.ResultLine(), std::string_view(c.reply).substr(std::string_view(c.reply).rfind('\n') + 1));
    std::string pending = engine.pending();
    while (!pending.empty() && (pending.back() == '\r' || pending.back() == '\n')) pending.pop_back();
    EXPECT_EQ(pending, c.pending);
    // Reading the flag clears it, so the second call must say false although the indications still
    // lie in the pending input.
    EXPECT_TRUE(engine.TakeIndicationsFlag());
    EXPECT_FALSE(engine.TakeIndicationsFlag()) << "told once";
  }
  // The plain engine scans for nothing: the reply keeps the line, as before.
  OpenEngine();
  Order(R"({"op": "unsolicited", "line": "+CMTI: \"SM\",3", "within": "AT"})");
  const ModemCommand command = Run("AT\r", kModemModeVerbose);
  EXPECT_EQ(*command.reply, "+CMTI: \"SM\",3\r\n\r\nOK");
  EXPECT_EQ(command.ResultLine(), "OK");
  EXPECT_TRUE(engine_.pending().empty());
}

// Runs once with RING alone and once with a file that adds +CREG. RING is excluded in both rounds,
// since loading a file adds it too. The LOG: mark does not spare a line: +CREG is cut all the
// same.
TEST_F(ModemEngineTest, ExcludedLinesNeverReachReplyOrPending) {
  test_support::TemporaryDirectory folder;
  const std::string exclude = folder / "exclude.txt";
  std::ofstream(exclude) << "LOG: +CREG\n";
  for (const bool with_file : {false, true}) {
    SCOPED_TRACE(with_file ? "with a file" : "RING alone");
    test_support::ScriptedModem modem;
    std::string error;
    ASSERT_TRUE(modem.Start(error)) << error;
    ModemCommandEngine engine(&log_);
    ASSERT_TRUE(engine.Configure(("PORT:" + modem.device() + "\n").c_str()));
    ASSERT_TRUE(engine.Open());
    ASSERT_TRUE(engine.LoadExcludeFile(with_file ? exclude.c_str() : nullptr));
    ASSERT_TRUE(engine.StartEngine());
    // These two lines are written before the command is executed, so they precede its reply. The
    // scripted reply then carries RING both ahead of its information and behind its result.
    ASSERT_NE(modem.Control(R"({"op": "unsolicited", "line": "RING"})").find("true"), std::string::npos);
    ASSERT_NE(modem.Control(R"({"op": "unsolicited", "line": "+CREG: 1"})").find("true"), std::string::npos);
    ASSERT_NE(
        modem.Control(R"({"op": "script", "match": "AT+CPIN?", "reply": "RING\n+CPIN: READY\nOK\nRING"})").find("true"),
        std::string::npos);
    ModemCommand command;
    command.text = "AT+CPIN?\r";
    ASSERT_TRUE(engine.Execute(command, kModemModeVerbose));
    EXPECT_EQ(command.reply->find("RING"), std::string::npos) << *command.reply;
    EXPECT_EQ(engine.pending().find("RING"), std::string::npos);
    // +CREG is the counter-check: without the file it has to turn up in the pending input, which
    // proves that the line did arrive and that the file removed it.
    EXPECT_EQ(engine.pending().find("+CREG") != std::string::npos, !with_file);
  }
}

TEST_F(ModemEngineTest, TwoPartCommandSendsCtrlZAfterThePduEcho) {
  OpenEngine();
  // One text carries both parts: the command line up to the carriage return, then the PDU closed
  // by Ctrl-Z.
  const std::string text = std::string("AT+CMGW=19,2\r") + kEnginePdu + "\x1a";
  ModemCommand command = Run(text, kModemModeVerbose);
  EXPECT_TRUE(last_result_);
  EXPECT_EQ(command.outcome, 0);
  EXPECT_EQ(*command.reply, "+CMGW: 1\r\n\r\nOK");
  // The simulator's own record shows that the PDU arrived complete, which the reply alone would
  // not prove.
  std::string commands = modem_.Control(R"({"op": "commands"})");
  EXPECT_NE(commands.find(std::string("\"pdu\": \"") + kEnginePdu + "\""), std::string::npos) << commands;
  EXPECT_TRUE(engine_.pending().empty());
  // Without an echo the PDU is never seen back, so Ctrl-Z is not sent and
  // the simulator still waits for the end of the PDU.
  Order(R"({"op": "set", "echo": false})");
  command = Run("AT+CMGW=19,2\r" + std::string(kEnginePdu) + "\x1a", kModemModeVerbose);
  EXPECT_FALSE(last_result_);
  EXPECT_EQ(command.outcome, ModemCommand::kOutcomeNoAnswer);
  EXPECT_EQ(log_.Texts(kMsgModemNoAnswer), (std::vector<std::string>{"AT+CMGW=19,2"}));
  commands = modem_.Control(R"({"op": "storage"})");
  // The first command filed its message under index 1, so a second one would show up as "2".
  EXPECT_EQ(commands.find("\"2\""), std::string::npos) << commands;  // nothing filed a second time
}

// Provokes three log lines from commands that carry a PIN or a PDU and checks what is left of
// them. A PIN value is replaced by four asterisks, in lower-case commands and with two values as
// well, and a PDU command is logged up to its first carriage return.
TEST_F(ModemEngineTest, SecretsStayOutOfTheLog) {
  OpenEngine();
  const ModemCommand pin = Run("AT+CPIN=1234\r", kModemModeVerbose);
  EXPECT_TRUE(last_result_);
  EXPECT_EQ(pin.outcome, ModemCommand::kOutcomeError);
  Order(R"({"op": "script", "match": "AT+CMGW", "reply": "+CMS ERROR: 500"})");
  (void)Run(std::string("AT+CMGW=19,2\r") + kEnginePdu + "\x1a", kModemModeVerbose);
  Order(R"({"op": "script", "match": "AT+CPIN", "mode": "silence"})");
  (void)Run("at+cpin=\"1234\",\"5678\"\r", kModemModeVerbose);
  const std::vector<test_support::LoggedLine> lines = log_.lines();
  ASSERT_EQ(lines.size(), 3U) << test_support::Joined(log_);
  EXPECT_EQ(lines[0], (test_support::LoggedLine{kMsgModemCommandFailed, "+CME ERROR: 16[AT+CPIN=****]"}));
  EXPECT_EQ(lines[1].text, "AT+CMGW=19,2");
  EXPECT_EQ(lines[2], (test_support::LoggedLine{kMsgModemNoAnswer, "at+cpin=****"}));
  // These searches cover the whole log, so a secret would also be found in a line that the checks
  // above do not compare. The last one looks for the tail of the PDU.
  EXPECT_FALSE(log_.Contains("1234"));
  EXPECT_FALSE(log_.Contains("5678"));
  EXPECT_FALSE(log_.Contains("E8329BFD06"));
}

}  // namespace
}  // namespace vantorel
