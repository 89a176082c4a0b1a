// The scripted modem on its pseudo-terminal, as a serial port sees it.
#include "scripted_modem.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "sms/modem/sms_pdu.h"
#include "sms/sms_message.h"

namespace vantorel {
namespace {

// The device end of the line, raw, as the serial port opens it.
class ModemTestLine {
 public:
  // A failed open leaves fd_ at -1; the constructor reports nothing itself, so callers check
  // is_open() before they use the line. O_NOCTTY keeps the pseudo-terminal from becoming the test
  // process's controlling terminal.
  explicit ModemTestLine(const std::string& device) : fd_(open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    termios settings{};
    if (fd_ >= 0 && tcgetattr(fd_, &settings) == 0) {
      // Raw settings turn off the terminal's own echo, line buffering and CR/LF translation, so an
      // echo seen by a test comes from the modem and bytes compare exactly.
      cfmakeraw(&settings);
      (void)tcsetattr(fd_, TCSANOW, &settings);  // a pseudo-terminal takes raw settings
    }
  }
  ~ModemTestLine() {
    if (fd_ >= 0) close(fd_);
  }
  ModemTestLine(const ModemTestLine&) = delete;
  ModemTestLine& operator=(const ModemTestLine&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool hung_up() const { return hung_up_; }

  // A short write counts as a failure. The ASSERT needs a void function and returns from Send
  // alone: the calling test goes on after it.
  void Send(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // What arrives up to and including `end`, or up to a hang-up or until
  // `wait_ms` pass; what arrived after `end` waits for the next call.
  std::string ReadUntil(const std::string& end, int wait_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    // The buffer is searched before the line is read, so text that came in together with an
    // earlier answer is found without waiting for new input.
    while (buffered_.find(end) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{fd_, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the loop head, where the deadline decides.
      // A hang-up makes poll return a positive count, so the read below gets to see it.
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[1024];
      const ssize_t count = read(fd_, buffer, sizeof(buffer));
      // When the other end is gone, read gives 0 or an error; both count as a hang-up, and text
      // already buffered is still handed out below.
      if (count <= 0) {
        hung_up_ = true;
        break;
      }
      buffered_.append(buffer, static_cast<size_t>(count));
    }
    const size_t found = buffered_.find(end);
    // With "AT\r\r\nOK\r\nRING" buffered and "OK\r\n" wanted, found is 5 and cut is 9, which
    // leaves "RING" for the next call. Without a match the whole buffer is returned and emptied,
    // so a failed comparison shows what did arrive.
    const size_t cut = found == std::string::npos ? buffered_.size() : found + end.size();
    std::string got = buffered_.substr(0, cut);
    buffered_.erase(0, cut);
    return got;
  }

 private:
  int fd_;
  bool hung_up_ = false;
  std::string buffered_;
};

class ScriptedModemTest : public test_support::ScriptedModemFixture {
 protected:
  void SetUp() override {
    ScriptedModemFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone. Without this
    // check the code below would go on to open a device that may not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    line_ = std::make_unique<ModemTestLine>(modem_.device());
    ASSERT_TRUE(line_->is_open());
  }

  // As a member of the derived class it is destroyed before modem_, so the device end is closed
  // before the modem's processes are stopped.
  std::unique_ptr<ModemTestLine> line_;
};

// All cases run on one modem in table order, and its state carries over: after ATV0 the results
// are bare digits, so the second "AT" answers "0\r" instead of "\r\nOK\r\n". New cases that expect
// worded results belong above ATV0.
TEST_F(ScriptedModemTest, AnswersCommandsWithEchoAndResults) {
  struct Case {
    const char* command;
    const char* answer;  // everything the modem writes back
  };
  const Case cases[] = {
      {"AT", "AT\r\r\nOK\r\n"},
      {"ATE1V1X0", "ATE1V1X0\r\r\nOK\r\n"},
      {"AT+CPIN?", "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CSMS=?", "AT+CSMS=?\r\r\n+CSMS: (0,1)\r\n\r\nOK\r\n"},
      {"AT+CSMS=1", "AT+CSMS=1\r\r\n+CSMS: 1,1,1\r\n\r\nOK\r\n"},
      {"AT+CMGF=0", "AT+CMGF=0\r\r\nOK\r\n"},
      {"AT+CNMI=?", "AT+CNMI=?\r\r\n+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)\r\n\r\nOK\r\n"},
      {"AT+CMGR=9", "AT+CMGR=9\r\r\n+CMS ERROR: 321\r\n"},
      {"AT+XYZ", "AT+XYZ\r\r\nERROR\r\n"},
      {"ATV0", "ATV0\r0\r"},
      {"AT", "AT\r0\r"},
      {"AT+CMGF=1", "AT+CMGF=1\r4\r"},
  };
  for (const Case& c : cases) {
    line_->Send(std::string(c.command) + "\r");
    const std::string expected = c.answer;
    // Waiting for the full expected text means that a wrong answer costs the five-second wait and
    // then shows up in the comparison. Surplus bytes stay buffered and spoil the next case.
    EXPECT_EQ(line_->ReadUntil(expected), expected) << c.command;
  }
}

// Each order is confirmed before its command is sent, so the script is in place in time. The drop
// comes last because the line is unusable after it.
TEST_F(ScriptedModemTest, ScriptedFaultsArriveAsWritten) {
  ASSERT_EQ(modem_.Control(R"({"op": "script", "match": "AT+CMSS", "reply": "+CMS ERROR: 500"})"), R"({"ok": true})");
  ASSERT_EQ(modem_.Control(R"({"op": "script", "match": "AT+CPIN?", "mode": "split"})"), R"({"ok": true})");
  ASSERT_EQ(modem_.Control(R"({"op": "script", "match": "AT+CSCA", "mode": "silence"})"), R"({"ok": true})");
  ASSERT_EQ(modem_.Control(R"({"op": "script", "match": "AT+CMGL", "mode": "drop"})"), R"({"ok": true})");

  line_->Send("AT+CMSS=1\r");
  EXPECT_EQ(line_->ReadUntil("500\r\n"), "AT+CMSS=1\r\r\n+CMS ERROR: 500\r\n");
  line_->Send("AT+CMSS=1\r");
  EXPECT_EQ(line_->ReadUntil("321\r\n"), "AT+CMSS=1\r\r\n+CMS ERROR: 321\r\n") << "the script ran once";
  line_->Send("AT+CPIN?\r");
  EXPECT_EQ(line_->ReadUntil("OK\r\n"), "AT+CPIN?\r\r\n+CPIN: READY\r\n\r\nOK\r\n") << "both halves of a split reply";
  line_->Send("AT+CSCA=\"+420603052000\"\r");
  // No "OK" comes, so this call uses up its 700 ms and returns the echo alone.
  EXPECT_EQ(line_->ReadUntil("OK", 700), "AT+CSCA=\"+420603052000\"\r") << "silence after the echo";
  line_->Send("AT+CMGL=4\r");
  // The awaited word does not occur in the output; the call is there to read until the hang-up,
  // with three seconds as the limit.
  line_->ReadUntil("never", 3000);
  EXPECT_TRUE(line_->hung_up()) << "the dropped line hangs up";
}

TEST_F(ScriptedModemTest, TheControlSocketReadsBackCommandsAndWrittenPdus) {
  struct FixedReferences : PduReferenceSource {
    bool UsesSixteenBitReferences() const override { return false; }
    uint16_t TakeReference() override { return 0; }
  } references;
  SMSMessage message(nullptr);
  message.SetType(SMSMessage::kOutgoing);
  message.phone = "+420123456789";
  message.text = "hellohello";
  std::vector<PduRecord> parts;
  ASSERT_TRUE(EncodeSubmit(references, message, parts));
  ASSERT_EQ(parts.size(), 1U);
  const std::string& pdu = parts[0].pdu_text;

  line_->Send("AT\r");
  ASSERT_EQ(line_->ReadUntil("OK\r\n"), "AT\r\r\nOK\r\n");
  // AT+CMGW takes the length in octets without the service centre field. Two hex digits make one
  // octet, and the 1 taken off is that field's single octet: 48 digits would give 23.
  line_->Send("AT+CMGW=" + std::to_string(pdu.size() / 2 - 1) + "\r");
  // The modem takes the PDU after its "> " prompt, so the prompt is awaited before the PDU is
  // sent; the 0x1A (Ctrl-Z) at its end closes the input.
  ASSERT_NE(line_->ReadUntil("> ").find("\r\n> "), std::string::npos);
  line_->Send(pdu + "\x1a");
  const std::string stored = line_->ReadUntil("OK\r\n");
  EXPECT_EQ(stored, pdu + "\r\n+CMGW: 1\r\n\r\nOK\r\n") << "the PDU echoed, then its index";

  const std::string commands = modem_.Control(R"({"op": "commands"})");
  EXPECT_NE(commands.find(R"({"line": "AT"})"), std::string::npos) << commands;
  EXPECT_NE(commands.find(R"("line": "AT+CMGW=)"), std::string::npos) << commands;
  EXPECT_NE(commands.find(R"("pdu": ")" + pdu + "\""), std::string::npos) << commands;
  EXPECT_NE(commands.find(R"("address": "+420123456789")"), std::string::npos) << commands;
  // The simulator reports the text as hex, one octet per character: 68656C6C6F is "hello", here
  // twice.
  EXPECT_NE(commands.find(R"("text": "68656C6C6F68656C6C6F")"), std::string::npos) << commands;

  // Stored messages come back through AT+CMGR, announced by +CMTI.
  ASSERT_EQ(modem_.Control(R"({"op": "store", "sender": "+12345", "alphabet": "8", "text": "0102FF"})"),
            R"({"ok": true, "indexes": [2]})");
  // The index is 2 because the PDU written above already holds 1.
  EXPECT_EQ(line_->ReadUntil("\",2\r\n"), "\r\n+CMTI: \"SM\",2\r\n");
  line_->Send("AT+CMGR=2\r");
  const std::string read = line_->ReadUntil("OK\r\n");
  // The PDU is the line after the +CMGR heading: the search starts at the heading, finds its line
  // end and steps over the two characters of CR LF.
  const size_t start = read.find("\r\n", read.find("+CMGR: 0,,")) + 2;
  PduRecord record;
  record.Init();
  ASSERT_TRUE(DecodePdu(read.substr(start, read.find("\r\n", start) - start), record)) << read;
  EXPECT_EQ(record.address, "+12345");
  EXPECT_EQ(record.octets, (std::vector<uint8_t>{1, 2, 0xFF}));
}

// The PDU that follows a "+CMT:" or "+CDS:" line, decoded.
PduRecord ModemTestUnsolicitedPdu(ModemTestLine& line, const std::string& heading) {
  std::string got = line.ReadUntil(heading);
  got += line.ReadUntil("\r\n");
  std::string pdu = line.ReadUntil("\r\n");
  // Cuts the CR LF off; a text shorter than that, as after a time-out, becomes empty instead of
  // wrapping the size.
  pdu.resize(pdu.size() >= 2 ? pdu.size() - 2 : 0);
  PduRecord record;
  record.Init();
  // EXPECT is used since ASSERT cannot stand in a function that returns a value; a failed decode
  // is recorded and the record still goes back to the test.
  EXPECT_TRUE(DecodePdu(pdu, record)) << got << pdu;
  return record;
}

TEST_F(ScriptedModemTest, UnsolicitedLinesAndDeliveredPartsInAnyOrder) {
  ASSERT_EQ(modem_.Control(R"({"op": "unsolicited", "line": "RING"})"), R"({"ok": true})");
  EXPECT_EQ(line_->ReadUntil("RING\r\n"), "\r\nRING\r\n");
  // Two parts of one message, the second first, each on a +CMT line.
  ASSERT_EQ(modem_.Control(R"({"op": "deliver", "sender": "+420777", "alphabet": "7", "text": "68656C6C6F",)"
                           R"( "parts": 2, "order": [1, 0], "reference": 300, "sixteen": true})"),
            R"({"ok": true})");
  // The order list counts from 0 and the decoded sequence from 1, so [1, 0] brings sequence 2
  // first and then 1.
  const PduRecord second = ModemTestUnsolicitedPdu(*line_, "+CMT: ,");
  const PduRecord first = ModemTestUnsolicitedPdu(*line_, "+CMT: ,");
  EXPECT_EQ(second.sequence, 2);
  EXPECT_EQ(first.sequence, 1);
  for (const PduRecord* part : {&first, &second}) {
    EXPECT_EQ(part->address, "+420777");
    EXPECT_EQ(part->reference, 300);
    EXPECT_EQ(part->total_parts, 2);
  }
  // Joined by sequence, not by arrival, the two parts give back the text sent as 68656C6C6F.
  EXPECT_EQ(first.septets + second.septets, "hello");
  // A status report for message reference 42, sent at once and stored.
  ASSERT_EQ(modem_.Control(R"({"op": "status_report", "message_reference": 42, "status": 70})"), R"({"ok": true})");
  const PduRecord report = ModemTestUnsolicitedPdu(*line_, "+CDS: ");
  EXPECT_EQ(report.message_type(), PduRecord::kStatusReport);
  EXPECT_EQ(report.message_reference, 42);
  EXPECT_EQ(report.validity_or_status, 70);
  ASSERT_EQ(modem_.Control(R"({"op": "status_report", "message_reference": 43, "store": true})"), R"({"ok": true})");
  // With "store" the report itself is not sent: a +CDSI line gives its index, 1 for the first one
  // stored.
  EXPECT_EQ(line_->ReadUntil("\",1\r\n"), "\r\n+CDSI: \"SR\",1\r\n");
}

}  // namespace
}  // namespace vantorel
