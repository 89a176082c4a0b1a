/*
 * Checks how messages travel from a Protocol or a LogDispatcher to a log file, the console and a
 * syslog socket. A test builds a FakeInstance that supplies the name, message language and paths,
 * opens sinks on a Protocol, logs message ids with an optional detail, and reads back what
 * arrived. Messages that cannot be delivered at once wait in a queue until Flush, so many checks
 * pair PendingCount with the contents of a sink. Texts need a registered language with a loaded
 * table; the fixture prepares both, and one test loads the table late.
 */
#include "foundation/log/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "foundation/log/log_dispatcher.h"
#include "foundation/log/log_line.h"
#include "log_test_support.h"

namespace NSquemot {
namespace {

using test_support::FakeInstance;
using test_support::LoadFixtureLanguage;
using test_support::WithoutTime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vantorel::test_support::ReadFile;
using vantorel::test_support::TemporaryDirectory;

// Waits for a new second to begin and answers it, so that what is logged at
// once carries that second and what is delivered later carries another.
int64_t WaitForNextSecond() {
  int64_t start = std::time(nullptr);
  while (std::time(nullptr) == start) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop polls at 5 ms, so the caller gets the new second with nearly its whole length left to
  // log in.
  return std::time(nullptr);
}

// Answers the pieces that end in a newline, without it: "a\nb" gives the single entry "a", and
// empty text gives none. A size check on the result thus also shows that the last expected line
// was terminated.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so nothing is logged to paths
    // built from an empty directory name.
    ASSERT_FALSE(dir_.path().empty());
    language_ = LoadFixtureLanguage("protocol-fixture", dir_);
  }
  // The trailing slash is needed because the directory and the file name are joined as plain text,
  // giving for example dir/Sales.log.
  std::string LogDir() const { return dir_.path() + "/"; }

  TemporaryDirectory dir_;
  uint8_t language_ = 0;
};

// Known ids print a severity word and their own text. The unknown ids 1234567 and 1234568 fall
// back to one general text without a severity word, and the detail is still added.
TEST_F(ProtocolTest, FileLinesForKnownAndUnknownIds) {
  FakeInstance instance("Sales", language_, LogDir());
  Protocol log(instance);
  ASSERT_TRUE(log.OpenLogFile());
  EXPECT_EQ(log.LogText(1000104, "log.txt"), 0u);
  log.LogText(1000001, nullptr);
  log.LogText(1234567, "detail");
  log.LogText(1234568, nullptr);
  log.LogUInt32(1000002, 42u);
  // The UTF-16 detail must arrive as UTF-8: U+017E, for example, becomes the bytes C5 BE in the
  // expected line.
  log.LogWide(1000002, u"\u017Elu\u0165ou\u010Dk\u00FD");
  // An empty detail counts as none, so the expected line has no parentheses, just as with nullptr.
  log.LogWide(1000002, u"");

  // The file is read while log still has it open, so the lines must have reached it by the time
  // the logging calls return.
  std::vector<std::string> lines = Lines(ReadFile(dir_ / "Sales.log"));
  ASSERT_EQ(lines.size(), 7u);
  const std::regex time_stamp(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\(.*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, time_stamp)) << line;
  std::vector<std::string> rest;
  rest.reserve(lines.size());
  for (const auto& line : lines) rest.push_back(WithoutTime(line));
  EXPECT_THAT(rest, ElementsAre("(1000104) Warning Souborovy log se nepodarilo otevrit. (log.txt)",
                                "(1000001) Success Aplikace byla spustena.",
                                "(1234567) Soubor s chybami se nepodarilo nacist: Neznama chyba. (detail)",
                                "(1234568) Soubor s chybami se nepodarilo nacist: Neznama chyba.",
                                "(1000002) Information Aplikace byla ukoncena. (42)",
                                "(1000002) Information Aplikace byla ukoncena. (\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD)",
                                "(1000002) Information Aplikace byla ukoncena."));
}

TEST_F(ProtocolTest, ConsoleLinesCarryTheInstanceNameExceptForTheDefaultInstance) {
  FakeInstance named("Sales", language_, LogDir());
  // The last argument marks this instance as the default one; its console lines then start with
  // the time and the id, with no name between them.
  FakeInstance unnamed("vantorel", language_, LogDir(), true);
  Protocol named_log(named), default_log(unnamed);
  named_log.EnableConsole();
  default_log.EnableConsole();

  ::testing::internal::CaptureStdout();
  named_log.LogText(1000104, "log.txt");
  default_log.LogText(1000104, "log.txt");
  std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(WithoutTime(lines[0]), " Sales(1000104) Warning Souborovy log se nepodarilo otevrit. (log.txt)");
  EXPECT_EQ(WithoutTime(lines[1]), "(1000104) Warning Souborovy log se nepodarilo otevrit. (log.txt)");
}

// The carriage return inside the detail comes out as a line break followed by a tab. A real entry
// starts with the digits of its date, so the tab marks the second line as a continuation, and the
// closing parenthesis at its end still belongs to the detail.
TEST_F(ProtocolTest, DetailWithFakeLineStaysOneEntry) {
  FakeInstance instance("Sales", language_, LogDir());
  Protocol log(instance);
  ASSERT_TRUE(log.OpenLogFile());
  log.LogText(1000104, "x\r14.11.2023 22:13:21(1000001) Success Aplikace byla spustena.");

  std::vector<std::string> lines = Lines(ReadFile(dir_ / "Sales.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("(1000104) Warning"));
  EXPECT_EQ(lines[1], "\t14.11.2023 22:13:21(1000001) Success Aplikace byla spustena.)");
}

TEST_F(ProtocolTest, MessagesWaitForTheTableAndKeepTheirTime) {
  // Languages and their tables live as long as the process: each run takes a
  // language of its own, whose table no earlier run loaded.
  static int run = 0;
  const std::string name = "protocol-late-" + std::to_string(++run);
  // Registered but not loaded: the language index is valid, yet there are no texts to format a
  // message with.
  uint8_t late = RegisterMessageLanguage(name);
  FakeInstance instance("Late", late, LogDir());
  Protocol log(instance);
  ASSERT_TRUE(log.OpenLogFile());

  int64_t before = WaitForNextSecond();
  log.LogText(1000001, "early");
  EXPECT_EQ(log.PendingCount(), 1u);
  // Without a table Flush reports the reason and keeps the message, so the file stays empty and a
  // later Flush can still deliver it.
  EXPECT_EQ(log.Flush(), kNoMessageTable);
  EXPECT_EQ(ReadFile(dir_ / "Late.log"), "");

  // Delivery now falls in a later second than the logging, so a line stamped at delivery would
  // differ from the expected text.
  WaitForNextSecond();
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before it is loaded.
  std::ofstream(dir_ / (name + ".msg")) << test_support::FixtureTable();
  ASSERT_EQ(LoadMessageTable(late, LogDir()), 0u);
  EXPECT_EQ(log.Flush(), 0u);
  EXPECT_EQ(log.PendingCount(), 0u);

  std::string expected;
  AppendLocalTime(expected, before);
  expected += "(1000001) Success Aplikace byla spustena. (early)\n";
  EXPECT_EQ(ReadFile(dir_ / "Late.log"), expected);
}

TEST_F(ProtocolTest, UnwritableFileIsReopenedOnceThenDisabledWhileTheConsoleGoesOn) {
  // /dev/full can be opened but fails writes with ENOSPC, so OpenLogFile succeeds and the first
  // line is what brings the failure to light.
  ASSERT_EQ(symlink("/dev/full", (dir_ / "Full.log").c_str()), 0);
  FakeInstance instance("Full", language_, LogDir());
  Protocol log(instance);
  ASSERT_TRUE(log.OpenLogFile());
  log.EnableConsole();

  ::testing::internal::CaptureStdout();
  log.LogText(1000104, "first");
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Lines(console).size(), 1u) << console;
  EXPECT_THAT(console, HasSubstr(" Full(1000104) Warning Souborovy log se nepodarilo otevrit. (first)"));

  // Failed and closed: no longer open, the failure remembered, the line queued.
  EXPECT_EQ(log.sink_flags() & (kFileEnabled | kFileFailed), kFileFailed);
  EXPECT_EQ(log.sink_flags() & kConsoleEnabled, kConsoleEnabled);
  EXPECT_EQ(log.PendingCount(), 1u);

  ::testing::internal::CaptureStdout();
  // With the file disabled this message needs the console alone and is not queued; Flush then
  // drops "first", whose remaining sink is closed.
  log.LogText(1000001, "second");
  EXPECT_EQ(log.Flush(), 0u);
  console = ::testing::internal::GetCapturedStdout();
  // The queued line does not reach the console a second time.
  std::vector<std::string> lines = Lines(console);
  ASSERT_EQ(lines.size(), 1u) << console;
  EXPECT_THAT(lines[0], HasSubstr("(second)"));
  EXPECT_EQ(log.PendingCount(), 0u);
}

// Here the write fails while Flush is walking the queue. The failure and the repeated failure
// after reopening are appended as messages 1000100 and 1000103, and the same walk still delivers
// them to the console.
TEST_F(ProtocolTest, FlushReportsRepeatedFailuresIntoTheSameQueue) {
  ASSERT_EQ(symlink("/dev/full", (dir_ / "Full.log").c_str()), 0);
  FakeInstance instance("Full", language_, LogDir());
  Protocol log(instance);
  // Queued before a sink is open, so Flush is what first tries to write it.
  log.QueueMessage(1000001, "queued");
  ASSERT_TRUE(log.OpenLogFile());
  log.EnableConsole();

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(log.Flush(), 0u);
  std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(WithoutTime(lines[0]), " Full(1000001) Success Aplikace byla spustena. (queued)");
  EXPECT_EQ(WithoutTime(lines[1]), " Full(1000100) Warning Zapis do logu se nezdaril.");
  EXPECT_EQ(WithoutTime(lines[2]), " Full(1000103) Error Zapis do logu se opakovane nezdaril.");
  // The message stays queued for the sink it missed; the file is closed now,
  // so the next walk finishes it without writing anything again.
  EXPECT_EQ(log.PendingCount(), 1u);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(log.Flush(), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(log.PendingCount(), 0u);
}

TEST_F(ProtocolTest, MissingLogDirectoryQueuesTheOpenFailure) {
  FakeInstance instance("Lost", language_, dir_.path() + "/none/");
  Protocol log(instance);
  EXPECT_FALSE(log.OpenLogFile());
  // The console is enabled after the failed open, so the failure can appear there only because it
  // was queued, with the full path as its detail.
  log.EnableConsole();
  ::testing::internal::CaptureStdout();
  log.Flush();
  std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(console, HasSubstr(" Lost(1000104) Warning Souborovy log se nepodarilo otevrit. (" + dir_.path() +
                                 "/none/Lost.log)\n"));
}

// Stands in for the syslog daemon: a datagram socket bound at the given path, where one Receive
// call answers one record. It has to be bound before a Protocol opens its event log on that path.
class SyslogCapture {
 public:
  explicit SyslogCapture(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most the array size less one is copied; the address was zeroed, so the path stays
    // terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Limits a wait to two seconds, so a record that never comes fails the test instead of hanging
    // it.
    timeval timeout{2, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~SyslogCapture() { close(fd_); }
  bool bound() const { return bound_; }
  std::string Receive() {
    // The buffer has to exceed the largest record, since recv discards the part of a datagram that
    // does not fit.
    std::string datagram(std::size_t{256} * 1024, '\0');
    ssize_t got = recv(fd_, datagram.data(), datagram.size(), 0);
    // On a time-out or an error recv answers -1, which becomes an empty string.
    datagram.resize(got > 0 ? got : 0);
    return datagram;
  }

 private:
  std::string path_;
  int fd_;
  // Also false when the socket could not be created, because bind fails on the handle -1.
  bool bound_;
};

// The value of one structured-data parameter, with the format's escapes undone.
std::string Param(const std::string& record, const std::string& name) {
  size_t at = record.find(" " + name + "=\"");
  if (at == std::string::npos) return "<absent>";
  std::string value;
  // The offset skips the name plus three characters, the space, the equals sign and the quote:
  // five for "id". An escaped quote does not end the value, since the backslash step below moves
  // past it.
  for (size_t i = at + name.size() + 3; i < record.size() && record[i] != '"'; ++i) {
    if (record[i] == '\\') ++i;
    value += record[i];
  }
  return value;
}

TEST_F(ProtocolTest, EventLogSendsSyslogRecordsWithEventIdAndInsertionTexts) {
  SyslogCapture capture(dir_ / "syslog.sock");
  ASSERT_TRUE(capture.bound());
  FakeInstance instance("Sales", language_, LogDir());
  // Set before the event log is opened; otherwise the records would go to the default syslog path.
  instance.set_syslog_path(dir_ / "syslog.sock");
  Protocol log(instance);
  ASSERT_TRUE(log.OpenEventLog());

  log.LogText(1000002, "line\nbreak");
  std::string record = capture.Receive();
  // <daemon.info>1 time host app pid msgid [sd] msg
  EXPECT_TRUE(std::regex_match(
      record, std::regex(R"(<30>1 \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \S+ Sales \d+ 1000002 \[event@32473 .*\] )"
                         R"(Aplikace byla ukoncena\.)")))
      << record;
  // The id packs severity, category and number: 1000002 splits into category 100 (0x64) and number
  // 2, and the top bits 01 mean information. The priority 30 is facility daemon, 3 * 8, plus level
  // info, 6.
  EXPECT_EQ(Param(record, "id"), "0x40640002");
  EXPECT_EQ(Param(record, "category"), "100");
  EXPECT_EQ(Param(record, "type"), "4");
  EXPECT_TRUE(std::regex_match(Param(record, "insert1"), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")));
  // A newline is sent as the four characters \x0A, so a record stays on one line; Param has
  // already undone the escaping of the backslash.
  EXPECT_EQ(Param(record, "insert2"), "\\x0A");
  EXPECT_EQ(Param(record, "insert3"), "line\\x0Abreak");

  log.LogText(1234567, nullptr);
  record = capture.Receive();
  EXPECT_THAT(record, ::testing::StartsWith("<27>1 "));
  // 1234567 splits into category 123 (0x7B) and number 4567 (0x11D7). An unknown id is sent as an
  // error: top bits 11, type 1 and priority 27, which is 24 plus 3.
  EXPECT_EQ(Param(record, "id"), "0xC07B11D7");
  EXPECT_EQ(Param(record, "type"), "1");
  EXPECT_EQ(Param(record, "insert3"), "<absent>");
  EXPECT_THAT(record, ::testing::EndsWith("] Soubor s chybami se nepodarilo nacist: Neznama chyba."));

  // A long detail is split over several records: 31700 + 31700 + 6600 = 70000.
  log.LogText(9999999, std::string(70000, 'd').c_str());
  std::vector<size_t> sizes;
  sizes.reserve(3);
  for (int i = 0; i < 3; ++i) sizes.push_back(Param(capture.Receive(), "insert3").size());
  EXPECT_THAT(sizes, ElementsAre(31700u, 31700u, 6600u));
}

TEST_F(ProtocolTest, LostSyslogReceiverDisablesTheEventLogAfterOneReopen) {
  auto capture = std::make_unique<SyslogCapture>(dir_ / "syslog.sock");
  FakeInstance instance("Sales", language_, LogDir());
  instance.set_syslog_path(dir_ / "syslog.sock");
  Protocol log(instance);
  ASSERT_TRUE(log.OpenEventLog());
  ASSERT_TRUE(log.OpenLogFile());
  capture.reset();
  // Closing the receiver leaves the socket's file behind; with it removed too, the reopen finds
  // nothing at the path.
  std::filesystem::remove(dir_ / "syslog.sock");

  log.LogText(1000001, "after");
  EXPECT_EQ(log.sink_flags() & (kEventLogEnabled | kEventLogFailed), kEventLogFailed);
  EXPECT_THAT(ReadFile(dir_ / "Sales.log"), HasSubstr("(1000001) Success Aplikace byla spustena. (after)"));
  // The note about the event log was queued, and this Flush writes it to the file, which still
  // works.
  log.Flush();
  // The reopen failure was noted, in the file.
  EXPECT_THAT(ReadFile(dir_ / "Sales.log"), HasSubstr("(1000101)"));
}

TEST_F(ProtocolTest, DispatcherQueuesUntilTheFirstProtocolAndThenReachesEveryProtocol) {
  FakeInstance first_instance("First", language_, LogDir());
  FakeInstance second_instance("Second", language_, LogDir());
  Protocol first(first_instance), second(second_instance);
  ASSERT_TRUE(first.OpenLogFile());
  ASSERT_TRUE(second.OpenLogFile());

  LogDispatcher dispatcher(true);
  // Id 0 is no message: it answers 1 and leaves the queue untouched.
  EXPECT_EQ(dispatcher.LogText(0, "nothing"), 1u);
  EXPECT_EQ(dispatcher.PendingCount(), 0u);

  int64_t logged_at = WaitForNextSecond();
  EXPECT_EQ(dispatcher.LogText(1000001, "queued"), 0u);
  EXPECT_EQ(dispatcher.PendingCount(), 1u);
  EXPECT_EQ(dispatcher.Flush(), 0u);
  EXPECT_EQ(dispatcher.PendingCount(), 1u) << "kept while no protocol is registered";
  WaitForNextSecond();

  // With false the queue keeps its message: second gets a copy here without being registered, and
  // first can still receive it below.
  EXPECT_EQ(dispatcher.ReplayTo(second, false), 0u);
  EXPECT_EQ(dispatcher.PendingCount(), 1u);
  // Registering the first protocol delivers the queue and empties it, so adding second afterwards
  // does not give it the message twice.
  EXPECT_EQ(dispatcher.AddProtocol(first), 0u);
  EXPECT_EQ(dispatcher.PendingCount(), 0u);
  dispatcher.AddProtocol(second);
  dispatcher.LogText(1000002, "both");
  EXPECT_EQ(dispatcher.LogText(0, nullptr), 1u);
  dispatcher.RemoveProtocol(first);
  dispatcher.LogText(1000002, "second only");

  // Both copies must carry the second in which the message was logged, although they were
  // delivered in a later one.
  std::string queued;
  AppendLocalTime(queued, logged_at);
  queued += "(1000001) Success Aplikace byla spustena. (queued)";
  std::vector<std::string> first_lines = Lines(ReadFile(dir_ / "First.log"));
  std::vector<std::string> second_lines = Lines(ReadFile(dir_ / "Second.log"));
  ASSERT_EQ(first_lines.size(), 2u);
  ASSERT_EQ(second_lines.size(), 3u);
  EXPECT_EQ(first_lines[0], queued);
  EXPECT_EQ(second_lines[0], queued) << "replayed";
  EXPECT_EQ(WithoutTime(first_lines[1]), "(1000002) Information Aplikace byla ukoncena. (both)");
  EXPECT_EQ(WithoutTime(second_lines[1]), "(1000002) Information Aplikace byla ukoncena. (both)");
  EXPECT_EQ(WithoutTime(second_lines[2]), "(1000002) Information Aplikace byla ukoncena. (second only)");
}

TEST_F(ProtocolTest, QueuedMessageReachesTwoProtocolsRegisteredBeforeTheFlush) {
  FakeInstance first_instance("First", language_, LogDir());
  FakeInstance second_instance("Second", language_, LogDir());
  Protocol first(first_instance), second(second_instance);
  ASSERT_TRUE(first.OpenLogFile());
  ASSERT_TRUE(second.OpenLogFile());

  LogDispatcher dispatcher(false);  // never forwards: everything waits for Flush
  dispatcher.AddProtocol(first);
  dispatcher.AddProtocol(second);
  dispatcher.LogText(1000104, "twice");
  EXPECT_EQ(dispatcher.PendingCount(), 1u);
  // One walk hands the message to both protocols before it leaves the queue; each file must hold
  // it exactly once.
  EXPECT_EQ(dispatcher.Flush(), 0u);
  EXPECT_EQ(dispatcher.PendingCount(), 0u);
  for (const char* file : {"First.log", "Second.log"}) {
    std::vector<std::string> lines = Lines(ReadFile(dir_ / file));
    ASSERT_EQ(lines.size(), 1u) << file;
    EXPECT_EQ(WithoutTime(lines[0]), "(1000104) Warning Souborovy log se nepodarilo otevrit. (twice)");
  }
}

// Four writers log 200 messages each while another thread reopens the file 100 times. Exactly 800
// whole lines must remain, so a reopen may neither truncate the file nor split or lose a line
// being written.
TEST_F(ProtocolTest, ConcurrentWritersAndReopensKeepEveryLineWhole) {
  FakeInstance instance("Busy", language_, LogDir());
  Protocol log(instance);
  ASSERT_TRUE(log.OpenLogFile());
  constexpr int kThreads = 4, kMessages = 200;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kMessages; ++i) log.LogText(1000002, ("thread " + std::to_string(t)).c_str());
    });
  std::thread reopener([&log] {
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(log.OpenLogFile());
  });
  // The file is read after the writers and the reopener have ended, so the count is final.
  for (auto& thread : threads) thread.join();
  reopener.join();

  std::vector<std::string> lines = Lines(ReadFile(dir_ / "Busy.log"));
  EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kMessages));
  const std::regex whole(
      R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d\(1000002\) Information Aplikace byla ukoncena\. \(thread \d\))");
  for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

}  // namespace
}  // namespace NSquemot
