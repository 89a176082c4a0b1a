// The termios serial port: its option text, and the port on the scripted
// modem's pseudo-terminal.
#include "sms/modem/serial.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>

#include "scripted_modem.h"

namespace vantorel {
namespace {

// Checks the serial port in three steps: how option text becomes settings, how settings become
// termios flags, and how an open port reads, writes and reports events. The SerialConfigure tests
// need no device, while those on SerialOnModemTest run against a fresh scripted modem and are
// skipped or fail with its fixture. On the device the order is Configure, Open, then input and
// output. One table of line settings serves both the pure termios conversion and the read-back
// from the pseudo-terminal, so a new row is tested in both.
struct SerialConfigureCase {
  const char* name;
  const char* text;
  bool result;
  const char* device;  // DevicePath afterwards
  uint32_t wait_timeout;
  // The braces follow the struct's field order, not that of the option text: "TIMEOUTS: 1,2,3,4,5"
  // is expected as {1, 3, 2, 5, 4}, with the second and third values swapped and the fourth and
  // fifth too.
  SerialTimeouts timeouts;
  SerialLineSettings line;
};

TEST(SerialConfigure, KeysAsTable) {
  const SerialConfigureCase cases[] = {
      {"path as written", "PORT:/tmp/x/modem-1\n", true, "/tmp/x/modem-1", 5000, {}, {}},
      {"bare name under /dev", "PORT: ttyUSB0\n", true, "/dev/ttyUSB0", 5000, {}, {}},
      {"translate true", "PORT:com12\nTRANSLATE_PATH: TRUE\n", true, "com12", 5000, {}, {}},
      {"translate false", "PORT:com12\nTRANSLATE_PATH: FALSE\n", true, "/dev/com12", 5000, {}, {}},
      {"five time-outs", "PORT:ttyS1\nTIMEOUTS: 1,2,3,4,5\n", true, "/dev/ttyS1", 5000, {1, 3, 2, 5, 4}, {}},
      {"four time-outs change nothing", "PORT:ttyS1\nTIMEOUTS: 1,2,3,4\n", true, "/dev/ttyS1", 5000, {}, {}},
      {"wait timeout", "PORT:ttyS1\nWAIT_TIMEOUT: 250\n", true, "/dev/ttyS1", 250, {}, {}},
      {"long form",
       "PORT_STRING: COM3: baud=19200 parity=E data=7 stop=2 xon=on dtr=on odsr=off\n",
       true,
       "/dev/COM3",
       5000,
       {},
       {19200, 7, 'E', 2, SerialLineSettings::kFlowXonXoff}},
      {"long form, hardware handshake and to=on",
       "PORT:ttyS2\nPORT_STRING: baud=115200 octs=on to=on idsr=on\n",
       true,
       "/dev/ttyS2",
       5000,
       {0, 0, 0, 0, 60000},
       {115200, 8, 'N', 1, SerialLineSettings::kFlowHardware}},
      {"short form",
       "PORT_STRING: COM7:9600,o,5,1,p\n",
       true,
       "/dev/COM7",
       5000,
       {},
       {9600, 5, 'O', 1, SerialLineSettings::kFlowHardware}},
      {"key inside another word is not a key", "XPORT:ttyS5\nPORT:ttyS6\n", true, "/dev/ttyS6", 5000, {}, {}},
  };
  for (const SerialConfigureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new port for each row, so that no setting of one case can carry into the next.
    Serial port;
    EXPECT_EQ(port.Configure(c.text), c.result);
    EXPECT_EQ(port.DevicePath(), c.device);
    EXPECT_EQ(port.wait_timeout(), c.wait_timeout);
    EXPECT_EQ(port.timeouts(), c.timeouts);
    EXPECT_EQ(port.line_settings(), c.line);
  }
}

// A PORT_STRING is taken whole or not at all. Each value is put behind "COM9:", and after the
// refusal the port must still be ttyS4 with its line settings unset, so neither the name nor a
// valid part such as baud=9600 may be stored before the rest has been checked.
TEST(SerialConfigure, RefusedLineSettingsFailAndKeepTheName) {
  const char* refused[] = {
      "baud=9600 parity=M",    "baud=9600 parity=S data=8",
      "baud=9600 stop=1.5",    "baud=12345",
      "baud=9600 colour=blue", "9600,n,9,1",
      "9600,n,8,1,q",          "fast,n,8,1",
      "baud=9600 xon=maybe",   "9600,m,8,1",
  };
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    Serial port;
    ASSERT_TRUE(port.Configure("PORT:ttyS4\n"));
    EXPECT_FALSE(port.Configure((std::string("PORT_STRING: COM9:") + value + "\n").c_str()));
    EXPECT_EQ(port.DevicePath(), "/dev/ttyS4");
    EXPECT_TRUE(port.line_settings().IsZero());
  }
}

// The second text names neither TRANSLATE_PATH nor WAIT_TIMEOUT, so both fall back to their
// defaults: the wait goes from 10 to 5000 and the path from "com12" to "/dev/com12". The port name
// itself is kept from the first call.
TEST(SerialConfigure, EveryCallResetsWaitTimeoutAndPrefix) {
  Serial port;
  ASSERT_TRUE(port.Configure("PORT:com12\nTRANSLATE_PATH: TRUE\nWAIT_TIMEOUT: 10\n"));
  EXPECT_EQ(port.DevicePath(), "com12");
  EXPECT_EQ(port.wait_timeout(), 10U);
  ASSERT_TRUE(port.Configure("TIMEOUTS: 1,2,3,4,5\n"));
  EXPECT_EQ(port.DevicePath(), "/dev/com12");
  EXPECT_EQ(port.wait_timeout(), 5000U);
  // A null text is accepted and counts as success.
  EXPECT_TRUE(port.Configure(nullptr));
}

class SerialOnModemTest : public test_support::ScriptedModemFixture {
 protected:
  // Reads until `end` has arrived or five seconds pass.
  static std::string SerialReadUntil(Serial& port, const std::string& end) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[256];
    // The deadline is checked between reads, so the call can overrun it by the length of one Read.
    while (got.find(end) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const int64_t count = port.Read(buffer, sizeof(buffer));
      // A count of 0 is a read that timed out empty, and the loop tries again; a negative count
      // ends it with what has come so far. Unlike ModemTestLine::ReadUntil, bytes that follow
      // `end` in the same read are returned too.
      if (count < 0) break;
      got.append(buffer, static_cast<size_t>(count));
    }
    return got;
  }
};

// Expected termios flags for one PORT_STRING. Even parity is parity without odd, as PARENB without
// PARODD; odd parity sets both.
struct SerialTermiosCase {
  const char* port_string;
  speed_t speed;
  tcflag_t size;
  bool parity;
  bool odd;
  bool two_stop;
  bool rts_cts;
  bool xon;
};

// Hardware handshake is covered in both spellings, the short form's "p" and "rts=hs". The last row
// leaves out parity and stop bits and expects none and one.
const SerialTermiosCase kSerialTermiosCases[] = {
    {"baud=19200 parity=E data=7 stop=2 xon=on", B19200, CS7, true, false, true, false, true},
    {"57600,o,6,1,p", B57600, CS6, true, true, false, true, false},
    {"2400,n,8,1", B2400, CS8, false, false, false, false, false},
    {"baud=300 data=5 rts=hs", B300, CS5, false, false, false, true, false},
};

TEST(SerialConfigure, LineSettingsBecomeTermios) {
  for (const SerialTermiosCase& c : kSerialTermiosCases) {
    SCOPED_TRACE(c.port_string);
    Serial port;
    ASSERT_TRUE(port.Configure((std::string("PORT_STRING: ") + c.port_string + "\n").c_str()));
    termios settings{};
    // Starting from set flags proves that FillTermios also clears: "2400,n,8,1" must remove
    // parity, the second stop bit and both kinds of flow control.
    settings.c_cflag = CS8 | PARENB | CSTOPB | CRTSCTS;  // whatever the device held before
    settings.c_iflag = IXON | IXOFF;
    ASSERT_TRUE(Serial::FillTermios(port.line_settings(), settings));
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
    EXPECT_EQ(cfgetispeed(&settings), c.speed);
    // CSIZE is a field of several bits, so it is compared as a whole and not tested against zero
    // like the single flags.
    EXPECT_EQ(settings.c_cflag & CSIZE, c.size);
    EXPECT_EQ((settings.c_cflag & PARENB) != 0, c.parity);
    EXPECT_EQ((settings.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, c.rts_cts);
    EXPECT_EQ((settings.c_iflag & IXON) != 0, c.xon);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0U);  // raw
  }
}

// A pseudo-terminal keeps speed, stop bits and flow control (it always
// reports eight bits without parity), so those are read back from it.
TEST_F(SerialOnModemTest, LineSettingsReadBackFromTheDevice) {
  for (const SerialTermiosCase& c : kSerialTermiosCases) {
    SCOPED_TRACE(c.port_string);
    Serial port;
    // The table's strings carry no COM name, so the path from PORT stays in force.
    ASSERT_TRUE(port.Configure(("PORT:" + modem_.device() + "\nPORT_STRING: " + c.port_string + "\n").c_str()));
    ASSERT_TRUE(port.Open());
    termios settings{};
    ASSERT_EQ(tcgetattr(port.descriptor(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), c.speed);
    EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, c.rts_cts);
    EXPECT_EQ((settings.c_iflag & IXON) != 0, c.xon);
    EXPECT_EQ(port.line_settings().stop_bits, c.two_stop ? 2 : 1);
    EXPECT_TRUE(port.Close());
  }
}

TEST_F(SerialOnModemTest, UnconfiguredPortKeepsTheDevicesSettings) {
  {
    // A plain descriptor first gives the device settings that the port must then find: 4800 baud,
    // two stop bits and hardware handshake. They stay with the pseudo-terminal after this
    // descriptor is closed.
    const int fd = open(modem_.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    cfsetospeed(&settings, B4800);
    cfsetispeed(&settings, B4800);
    settings.c_cflag |= CSTOPB | CRTSCTS;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    close(fd);
  }
  Serial port;
  ASSERT_TRUE(port.Configure(("PORT:" + modem_.device() + "\n").c_str()));
  ASSERT_TRUE(port.Open());
  // With no PORT_STRING given, Open takes the line settings from the device instead of imposing
  // its own.
  EXPECT_EQ(port.line_settings(), (SerialLineSettings{4800, 8, 'N', 2, SerialLineSettings::kFlowHardware}));
  termios settings{};
  ASSERT_EQ(tcgetattr(port.descriptor(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B4800));
  EXPECT_NE(settings.c_cflag & CSTOPB, 0U);
  EXPECT_TRUE(port.timeouts().IsZero());
}

TEST_F(SerialOnModemTest, WriteUpToTheTerminatorReadAndInQueue) {
  Serial port;
  ASSERT_TRUE(port.Configure(("PORT:" + modem_.device() + "\nPORT_STRING: 9600,n,8,1\n").c_str()));
  ASSERT_TRUE(port.Open());
  const char text[] = "AT\r\0AT+CPIN?\r";
  // A length of -1 means up to the terminator. The literal has a zero byte after "AT\r", so 3
  // bytes go out and the AT+CPIN? behind it must stay unsent, which the modem's command list
  // confirms below.
  EXPECT_EQ(port.Write(text, -1), 3);
  // The reply arrives in the input queue before it is read.
  int64_t waiting = 0;
  // InQueue does not wait for input, so it is asked again every 10 ms, for about five seconds at
  // most. The full count is 3 bytes of echo and 6 of result.
  for (int round = 0; round < 500 && waiting < 9; ++round) {
    waiting = port.InQueue();
    if (waiting < 9) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(waiting, 9);  // "AT\r" and "\r\nOK\r\n"
  EXPECT_EQ(SerialReadUntil(port, "OK\r\n"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(port.InQueue(), 0);
  const std::string commands = modem_.Control(R"({"op": "commands"})");
  EXPECT_NE(commands.find(R"("line": "AT")"), std::string::npos) << commands;
  EXPECT_EQ(commands.find("CPIN"), std::string::npos) << commands;
}

// Tells apart two ways of ending without data: the port's own time-outs give 0, while running out
// of WAIT_TIMEOUT gives -1. The lower limit of 150 ms for a 200 ms time-out leaves room for timer
// tolerance, the upper one for a slow machine.
TEST_F(SerialOnModemTest, ReadEndsWithinItsTimeouts) {
  struct SerialReadCase {
    const char* options;
    int64_t result;
    int min_ms;
    int max_ms;
  };
  const SerialReadCase cases[] = {
      {"TIMEOUTS: 0,200,0,0,0\n", 0, 150, 2000},      // the port's total time-out ends the read empty
      {"WAIT_TIMEOUT: 200\n", -1, 150, 2000},         // no port time-outs: the wait gives up
      {"TIMEOUTS: 4294967295,0,0,0,0\n", 0, 0, 100},  // only what is there
  };
  for (const SerialReadCase& c : cases) {
    SCOPED_TRACE(c.options);
    Serial port;
    ASSERT_TRUE(port.Configure(("PORT:" + modem_.device() + "\n" + c.options).c_str()));
    ASSERT_TRUE(port.Open());
    char buffer[64];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof(buffer)), c.result);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, c.min_ms);
    EXPECT_LE(took, c.max_ms);
    // Nothing stays outstanding: the next read and write work.
    EXPECT_EQ(port.Write("AT\r"), 3);
    // Under the third case reads return at once, so the helper loops on empty reads until the
    // reply is in. Under the second a wait of over 200 ms would return -1 and end it early.
    EXPECT_EQ(SerialReadUntil(port, "OK\r\n"), "AT\r\r\nOK\r\n");
  }
}

TEST_F(SerialOnModemTest, ADroppedLineShowsAsAnErrorEvent) {
  Serial port;
  ASSERT_TRUE(port.Configure(("PORT:" + modem_.device() + "\n").c_str()));
  ASSERT_TRUE(port.Open());
  // WaitEvent gets the addresses of the record and the mask, and a later Await fills the mask in,
  // so both must live for as long as the wait is pending.
  SerialAsync record;
  uint32_t mask = 0;
  bool at_once = true;
  ASSERT_TRUE(port.WaitEvent(record, &mask, &at_once));
  EXPECT_FALSE(at_once);  // nothing has arrived yet
  // Nothing happens within 100 ms, so Await gives false, but the wait stays pending: the same
  // record is awaited again in the loop below.
  EXPECT_FALSE(port.Await(record, 100));
  ASSERT_NE(modem_.Control(R"({"op": "script", "match": "AT", "mode": "drop"})").find("true"), std::string::npos);
  ASSERT_EQ(port.Write("AT\r"), 3);
  // The echo may come first; the hang-up follows it.
  for (int round = 0; round < 50 && mask != Serial::kEventError; ++round) {
    ASSERT_TRUE(port.Await(record, 5000));
    if (mask == Serial::kEventReceived) {
      char buffer[64];
      (void)port.Read(buffer, sizeof(buffer));
      mask = 0;
      // If no new wait can be started the loop ends, and the check below still requires the mask
      // to hold the error event.
      if (!port.WaitEvent(record, &mask, &at_once)) break;
    }
  }
  EXPECT_EQ(mask, Serial::kEventError);
  EXPECT_TRUE(port.Close());
  // On a closed port WaitEvent fails, yet it still fills in both outputs: the error event, and
  // at_once as true since nothing is left pending.
  EXPECT_FALSE(port.WaitEvent(record, &mask, &at_once));
  EXPECT_EQ(mask, Serial::kEventError);
  EXPECT_TRUE(at_once);
}

}  // namespace
}  // namespace vantorel
