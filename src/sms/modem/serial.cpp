/*
 * Runs a serial line as a non-blocking descriptor with at most one read and one write in flight,
 * each held in its own record. Configure gathers the port name, line settings and time-outs from
 * an option text, and Open then claims the device and applies them. WriteAsync, ReadAsync and
 * WaitEvent fill a record and try it at once through Complete; what cannot finish stays pending
 * until Await or GetResult polls the descriptor and calls Complete again. Write and Read wrap that
 * sequence into blocking calls. Closing the device drops the settings along with the descriptor,
 * so they have to be configured again before the next Open.
 */
#include "sms/modem/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "sms/provider/sms_option_text.h"

namespace vantorel {
namespace {

constexpr uint32_t kSerialNoInterval = 0xFFFFFFFF;  // with zero totals: return what is there

// Pairs a plain number with the termios constant for it. The constants are codes, not rates, so
// the two are converted only through the table below.
struct SerialSpeed {
  uint32_t rate;
  speed_t code;
};

// Searched in both directions, by rate when settings are parsed or applied and by code when the
// device is read back. A rate missing here is refused already while parsing.
constexpr SerialSpeed kSerialSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// The empty result doubles as the validity test for a parsed rate: the parser only checks that
// there is one, and FillTermios uses the code itself.
std::optional<speed_t> SerialSpeedCode(uint32_t rate) {
  for (const SerialSpeed& speed : kSerialSpeeds) {
    if (speed.rate == rate) return speed.code;
  }
  return std::nullopt;
}

// Answers 0 for a code that is not in the table, so the record then shows an unknown rate instead
// of a wrong one.
uint32_t SerialSpeedRate(speed_t code) {
  for (const SerialSpeed& speed : kSerialSpeeds) {
    if (speed.code == code) return speed.rate;
  }
  return 0;
}

// Decides where a port name ends in the option text. Any other character, such as a blank or a
// semicolon, stops the name.
bool IsSerialPathCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
         c == '_' || c == '-';
}

bool ParseSerialNumber(std::string_view text, uint32_t& value) {
  // Nine digits give at most 999999999, which fits 32 bits, so the sum below cannot overflow.
  // Signs and blanks are refused, and `value` is written only on success.
  if (text.empty() || text.size() > 9) return false;
  uint32_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint32_t>(c - '0');
  }
  value = number;
  return true;
}

// Matches upper case only; the option text has been upper-cased before it gets here. `parity`
// keeps its value when the text is refused.
bool ParseSerialParity(std::string_view text, char& parity) {
  if (text == "N" || text == "E" || text == "O") {
    parity = text[0];
    return true;
  }
  return false;  // mark and space parity have no termios counterpart
}

bool ParseSerialOnOff(std::string_view text, bool& on) {
  if (text == "ON") {
    on = true;
    return true;
  }
  if (text == "OFF") {
    on = false;
    return true;
  }
  return false;
}

// The pieces of a string split at `separator`, blanks around them dropped.
std::vector<std::string_view> SerialSplit(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // The comparison includes the end position, so a trailing separator still yields a last, empty
  // piece: "9600," gives "9600" and "". The step past the end then stops the loop.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
    // Fields between commas are known by position, so empty ones must be kept: "9600,,8" gives
    // three pieces with 8 still third. Between blanks an empty piece only means repeated blanks
    // and is dropped.
    if (!piece.empty() || separator == ',') pieces.push_back(piece);
    start = end + 1;
  }
  return pieces;
}

// The steady clock keeps elapsed times right when the system's wall clock is set during a wait.
int64_t SerialNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Serial::~Serial() {
  // Releases directly instead of going through Close, because a failed flush there would return
  // with the descriptor still open.
  if (fd_ >= 0) ReleaseDevice();
}

bool Serial::ParseLineSettings(std::string_view text, SerialLineSettings& line, SerialTimeouts& timeouts) {
  // All changes go to copies that are stored at the very end, so a refused string leaves the
  // caller's settings untouched, even when its first words were valid.
  SerialLineSettings parsed = line;
  SerialTimeouts parsed_timeouts = timeouts;
  // Only a record that was never configured gets these defaults. Otherwise whatever the string
  // does not mention keeps its earlier value; "BAUD=19200" over nothing gives 19200,N,8,1.
  if (parsed.IsZero()) parsed = SerialLineSettings{9600, 8, 'N', 1, 0};
  // One equals sign anywhere selects the long form, and then each word needs its own. "BAUD= 9600"
  // is refused, since the blank splits it into a key without a value and a value without a key.
  if (text.find('=') != std::string_view::npos) {
    for (std::string_view word : SerialSplit(text, ' ')) {
      const size_t equals = word.find('=');
      if (equals == std::string_view::npos) return false;
      const std::string_view key = word.substr(0, equals);
      const std::string_view value = word.substr(equals + 1);
      uint32_t number = 0;
      bool on = false;
      if (key == "BAUD") {
        if (!ParseSerialNumber(value, number) || !SerialSpeedCode(number)) return false;
        parsed.baud_rate = number;
      } else if (key == "PARITY") {
        if (!ParseSerialParity(value, parsed.parity)) return false;
      } else if (key == "DATA") {
        if (!ParseSerialNumber(value, number) || number < 5 || number > 8) return false;
        parsed.data_bits = static_cast<uint8_t>(number);
      } else if (key == "STOP") {
        if (value != "1" && value != "2") return false;  // 1.5 stop bits: no termios counterpart
        parsed.stop_bits = static_cast<uint8_t>(value[0] - '0');
      } else if (key == "TO") {
        if (!ParseSerialOnOff(value, on)) return false;
        // Either value first clears all five time-outs, those for reading included; ON then allows
        // a write 60 seconds. As Configure parses this string after "TIMEOUTS:", it replaces the
        // values given there.
        parsed_timeouts = SerialTimeouts{};
        if (on) parsed_timeouts.write_total_constant = 60000;
      } else if (key == "XON") {
        if (!ParseSerialOnOff(value, on)) return false;
        parsed.flow = static_cast<uint8_t>(on ? parsed.flow | SerialLineSettings::kFlowXonXoff
                                              : parsed.flow & ~SerialLineSettings::kFlowXonXoff);
      } else if (key == "OCTS") {
        if (!ParseSerialOnOff(value, on)) return false;
        parsed.flow = static_cast<uint8_t>(on ? parsed.flow | SerialLineSettings::kFlowHardware
                                              : parsed.flow & ~SerialLineSettings::kFlowHardware);
      } else if (key == "RTS") {
        // Only the handshake value changes the record. The other three are accepted so that the
        // string is not refused, but they neither set nor clear the hardware flow bit.
        if (value == "HS") {
          parsed.flow |= SerialLineSettings::kFlowHardware;
        } else if (value != "ON" && value != "OFF" && value != "TG") {
          return false;
        }
      } else if (key == "DTR") {
        if (value != "ON" && value != "OFF" && value != "HS") return false;  // no DTR handshake in termios
      } else if (key == "ODSR" || key == "IDSR") {
        if (!ParseSerialOnOff(value, on)) return false;  // no DSR handshake in termios
      } else {
        return false;
      }
    }
  } else {
    // The rate is required, and the later fields may be left out or empty. "19200,,7" changes the
    // rate and the data bits and keeps parity, stop bits and flow.
    const std::vector<std::string_view> fields = SerialSplit(text, ',');
    if (fields.empty() || fields.size() > 5) return false;
    uint32_t number = 0;
    if (!ParseSerialNumber(fields[0], number) || !SerialSpeedCode(number)) return false;
    parsed.baud_rate = number;
    if (fields.size() > 1 && !fields[1].empty() && !ParseSerialParity(fields[1], parsed.parity)) return false;
    if (fields.size() > 2 && !fields[2].empty()) {
      if (!ParseSerialNumber(fields[2], number) || number < 5 || number > 8) return false;
      parsed.data_bits = static_cast<uint8_t>(number);
    }
    if (fields.size() > 3 && !fields[3].empty()) {
      if (fields[3] != "1" && fields[3] != "2") return false;
      parsed.stop_bits = static_cast<uint8_t>(fields[3][0] - '0');
    }
    // A fifth field replaces the flow control as a whole, and an empty one turns it off, unlike
    // the empty fields before it. Without a fifth field the earlier flow control stays.
    if (fields.size() > 4) {
      if (fields[4] == "X") {
        parsed.flow = SerialLineSettings::kFlowXonXoff;
      } else if (fields[4] == "P") {
        parsed.flow = SerialLineSettings::kFlowHardware;
      } else if (fields[4].empty()) {
        parsed.flow = 0;
      } else {
        return false;
      }
    }
  }
  line = parsed;
  timeouts = parsed_timeouts;
  return true;
}

bool Serial::Configure(const char* text, int64_t length) {
  // The prefix bit and the wait timeout go back to their defaults on every call, even for a null
  // text. The port name, line settings and time-outs stay from before unless the text names them.
  options_ |= kOptionDevicePrefix;
  wait_timeout_ = kDefaultWaitTimeout;
  if (text == nullptr) return true;
  const std::string_view original(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  // Keys are searched in the upper-cased copy, but the port name is cut from the original because
  // device paths are case-sensitive. The offsets are shared, so both strings must keep the same
  // length.
  const std::string upper = UpperCasedOptionText(original);

  // Handled before the time-outs and line settings: SetPortName closes an open port, and closing
  // wipes both, so values stored earlier would be lost.
  if (const std::optional<size_t> at = FindOptionValue(upper, "PORT:")) {
    size_t end = *at;
    while (end < original.size() && IsSerialPathCharacter(original[end])) ++end;
    const std::string name(original.substr(*at, end - *at));
    SetPortName(name.c_str());
  }
  if (const std::optional<size_t> at = FindOptionValue(upper, "TIMEOUTS:")) {
    // The order in the text is interval, read constant, read multiplier, write constant, write
    // multiplier, which is not the order of the struct's members. With fewer than five numbers
    // nothing is taken over.
    unsigned long values[5] = {};
    const std::string value = upper.substr(*at);
    // NOLINTNEXTLINE(cert-err34-c): the count of fields read is the check
    if (std::sscanf(value.c_str(), "%lu,%lu,%lu,%lu,%lu", &values[0], &values[1], &values[2], &values[3], &values[4]) ==
        5) {
      timeouts_.read_interval = static_cast<uint32_t>(values[0]);
      timeouts_.read_total_constant = static_cast<uint32_t>(values[1]);
      timeouts_.read_total_multiplier = static_cast<uint32_t>(values[2]);
      timeouts_.write_total_constant = static_cast<uint32_t>(values[3]);
      timeouts_.write_total_multiplier = static_cast<uint32_t>(values[4]);
    }
  }
  if (const std::optional<size_t> at = FindOptionValue(upper, "WAIT_TIMEOUT:")) {
    unsigned short value = 0;
    const std::string text_value = upper.substr(*at);
    // NOLINTNEXTLINE(cert-err34-c): the count of fields read is the check
    if (std::sscanf(text_value.c_str(), "%hu", &value) == 1) wait_timeout_ = value;
  }
  if (const std::optional<size_t> at = FindOptionValue(upper, "TRANSLATE_PATH:")) {
    // Any value that does not begin with FALSE clears the bit, and a bare name is then opened
    // exactly as it stands.
    if (!std::string_view(upper).substr(*at).starts_with("FALSE")) options_ &= ~kOptionDevicePrefix;
  }
  if (const std::optional<size_t> at = FindOptionValue(upper, "PORT_STRING:")) {
    size_t start = *at;
    std::optional<std::string> name;
    // The port name is optional. For "COM3: 9600,N,8,1" the name becomes "COM3", the colon and
    // blank are skipped, and "9600,N,8,1" is left for the parser. The name comes from the
    // upper-cased text.
    const size_t com = upper.find("COM", start);
    if (com != std::string::npos) {
      size_t digits = com + 3;
      while (digits < upper.size() && upper[digits] >= '0' && upper[digits] <= '9') ++digits;
      name = upper.substr(com, digits - com);
      start = digits;
    }
    while (start < upper.size() && (upper[start] == ' ' || upper[start] == '\t' || upper[start] == ':')) ++start;
    // The settings run up to the first control or non-ASCII character. Blanks belong to them,
    // since the long form separates its words that way, so another option on the same line would
    // be read as part of the string.
    size_t end = start;
    while (end < upper.size() && static_cast<unsigned char>(upper[end]) >= 0x20 &&
           static_cast<unsigned char>(upper[end]) < 0x7F) {
      ++end;
    }
    // On a refusal the line settings and time-outs stay as they were, while the options handled
    // above keep their effect. The name is set only afterwards, so it is not taken from a refused
    // string.
    if (!ParseLineSettings(std::string_view(upper).substr(start, end - start), line_, timeouts_)) return false;
    if (name) SetPortName(name->c_str());
  }
  return true;
}

void Serial::SetPortName(const char* name, int64_t length) {
  Close();
  if (name == nullptr) {
    port_name_.reset();
    return;
  }
  port_name_ = std::string(name, length < 0 ? std::strlen(name) : static_cast<size_t>(length));
}

std::string Serial::DevicePath() const {
  if (!port_name_) return {};
  // With the bit set, "ttyUSB0" becomes "/dev/ttyUSB0"; a name that contains a slash counts as a
  // path and is left alone.
  if ((options_ & kOptionDevicePrefix) != 0 && port_name_->find('/') == std::string::npos) {
    return "/dev/" + *port_name_;
  }
  return *port_name_;
}

bool Serial::Open() {
  // Opening an open port succeeds without applying settings again, so new line settings take
  // effect only after a Close. The length limit below counts the whole path, prefix included.
  if (fd_ >= 0) return true;
  const std::string path = DevicePath();
  if (path.empty() || path.size() > kMaxDeviceName) return false;
  // O_NONBLOCK also keeps the open itself from waiting for a carrier, and O_NOCTTY keeps the line
  // from becoming the process's controlling terminal.
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  // If the claim or the settings fail, the descriptor is given back at once, so outside this
  // function an open descriptor means a port that was claimed and set up.
  if (ioctl(fd_, TIOCEXCL) != 0 || !ApplyLineSettings()) {
    ReleaseDevice();
    return false;
  }
  return true;
}

bool Serial::FillTermios(const SerialLineSettings& line, ::termios& settings) {
  const std::optional<speed_t> speed = SerialSpeedCode(line.baud_rate);
  if (!speed) return false;
  cfmakeraw(&settings);
  cfsetispeed(&settings, *speed);
  cfsetospeed(&settings, *speed);
  // `settings` still holds what the device had before, and cfmakeraw leaves stop bits and hardware
  // flow control alone. Without this clearing an old flag would survive a setting that does not
  // ask for it.
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // The table starts at five bits: 7 picks index 2, CS7. A value outside 5 to 8 falls back to
  // eight bits, which also keeps the index in range.
  settings.c_cflag |= kSizes[(line.data_bits >= 5 && line.data_bits <= 8 ? line.data_bits : 8) - 5];
  if (line.parity == 'E' || line.parity == 'O') settings.c_cflag |= PARENB;
  if (line.parity == 'O') settings.c_cflag |= PARODD;
  if (line.stop_bits == 2) settings.c_cflag |= CSTOPB;
  if ((line.flow & SerialLineSettings::kFlowHardware) != 0) settings.c_cflag |= CRTSCTS;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if ((line.flow & SerialLineSettings::kFlowXonXoff) != 0) settings.c_iflag |= IXON | IXOFF;
  // CLOCAL makes the driver ignore the modem control lines, so a missing carrier does not block
  // the port; CREAD enables the receiver.
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return true;
}

bool Serial::ApplyLineSettings() {
  termios settings{};
  if (tcgetattr(fd_, &settings) != 0) return false;
  // Settings that were never configured leave the device as it is; the function then only reads
  // it.
  if (!line_.IsZero()) {
    if (!FillTermios(line_, settings)) return false;
    // tcsetattr reports success when any one of the changes could be made, so the settings are
    // read back and the record below reflects what the driver really took.
    if (tcsetattr(fd_, TCSANOW, &settings) != 0 || tcgetattr(fd_, &settings) != 0) return false;
  }
  // The record shows what the device holds now.
  line_.baud_rate = SerialSpeedRate(cfgetospeed(&settings));
  static constexpr uint8_t kBits[] = {5, 6, 7, 8};
  line_.data_bits = kBits[(settings.c_cflag & CSIZE) == CS5   ? 0
                          : (settings.c_cflag & CSIZE) == CS6 ? 1
                          : (settings.c_cflag & CSIZE) == CS7 ? 2
                                                              : 3];
  line_.parity = (settings.c_cflag & PARENB) == 0 ? 'N' : (settings.c_cflag & PARODD) != 0 ? 'O' : 'E';
  line_.stop_bits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
  line_.flow = static_cast<uint8_t>(((settings.c_cflag & CRTSCTS) != 0 ? SerialLineSettings::kFlowHardware : 0) |
                                    ((settings.c_iflag & IXON) != 0 ? SerialLineSettings::kFlowXonXoff : 0));
  return true;
}

void Serial::ReleaseDevice() {
  ::close(fd_);
  fd_ = -1;
  // The settings belong to the open device. After this the record counts as not configured, and a
  // later Open leaves the line as it finds it unless Configure has run in between.
  line_ = SerialLineSettings{};
  timeouts_ = SerialTimeouts{};
  // Both records point into buffers of the caller, so no operation may survive the descriptor.
  // Event records belong to their callers and are not touched here.
  Cancel(read_);
  Cancel(write_);
}

bool Serial::Close() {
  if (fd_ < 0) return true;
  // A line that has hung up has nothing left to flush.
  if (tcflush(fd_, TCIOFLUSH) != 0 && errno != EIO) return false;
  ReleaseDevice();
  return true;
}

// Tries to finish an operation without waiting for its first byte. True means finished, with
// `failed` telling how it went; false leaves it pending for another try. Only events look at
// `revents`, which is why the starting calls can pass 0 for reads and writes.
bool Serial::Complete(SerialAsync& record, short revents) {
  switch (record.kind) {
    case SerialAsync::Kind::kEvent:
      // Errors are tested first: a line that has hung up but still holds data is reported as an
      // error.
      if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        *record.mask = kEventError;
      } else if ((revents & POLLIN) != 0) {
        *record.mask = kEventReceived;
      } else {
        return false;
      }
      break;
    case SerialAsync::Kind::kRead: {
      const ssize_t got = ::read(fd_, record.buffer + record.count, record.size - record.count);
      // Nothing to fetch yet, or a signal came in between: the record stays pending. Any other
      // error, and a read of zero bytes, ends it as failed.
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
      if (got <= 0) {
        record.failed = true;
        break;
      }
      record.count += static_cast<size_t>(got);
      // Bytes that follow within the interval belong to the same read.
      const uint32_t interval = timeouts_.read_interval;
      // With an interval of 0 or the no-interval value, the first successful read ends the
      // operation even if the buffer is not full. Otherwise each further piece may take up to the
      // interval: with 50 ms, 4 of 10 bytes are returned once 50 ms pass in silence. An error here
      // just ends the read, since the bytes already received count.
      while (record.count < record.size && interval != 0 && interval != kSerialNoInterval) {
        pollfd more{fd_, POLLIN, 0};
        if (poll(&more, 1, static_cast<int>(interval)) <= 0 || (more.revents & POLLIN) == 0) break;
        const ssize_t next = ::read(fd_, record.buffer + record.count, record.size - record.count);
        if (next <= 0) break;
        record.count += static_cast<size_t>(next);
      }
      break;
    }
    case SerialAsync::Kind::kWrite:
      // Progress is kept in the record, so a later call goes on where the device stopped
      // accepting: after 60 of 100 bytes `data` is 60 further, `size` is 40 and `count` 60. A
      // length of 0 skips the loop and succeeds.
      while (record.size > 0) {
        const ssize_t put = ::write(fd_, record.data, record.size);
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) return false;
        if (put <= 0) {
          record.failed = true;
          break;
        }
        record.data += put;
        record.size -= static_cast<size_t>(put);
        record.count += static_cast<size_t>(put);
      }
      break;
    case SerialAsync::Kind::kNone:
      break;
  }
  record.pending = false;
  return true;
}

bool Serial::WriteAsync(const char* data, size_t length, bool* at_once) {
  bool ignored = false;
  bool& done = at_once != nullptr ? *at_once : ignored;
  done = true;
  if (fd_ < 0) return false;
  // Replaces whatever write was still pending. The bytes are not copied, so the caller must keep
  // them valid until the write has completed or been cancelled.
  write_ = SerialAsync{SerialAsync::Kind::kWrite, true, false, nullptr, data, length, 0, nullptr};
  if (!Complete(write_, 0)) {
    // A pending write also returns true; only `at_once` separates it from a finished one.
    done = false;
    return true;
  }
  return !write_.failed;
}

bool Serial::ReadAsync(char* buffer, size_t size, size_t* count, bool* at_once) {
  bool ignored = false;
  bool& done = at_once != nullptr ? *at_once : ignored;
  done = true;
  if (count != nullptr) *count = 0;
  if (fd_ < 0) return false;
  read_ = SerialAsync{SerialAsync::Kind::kRead, true, false, buffer, nullptr, size, 0, nullptr};
  // Finished without asking the device, because a read that returns 0 bytes would be taken for a
  // failure.
  if (size == 0) {
    read_.pending = false;
    return true;
  }
  if (!Complete(read_, 0)) {
    // `count` stays 0 for a pending read; the real number comes from GetReadResult. The buffer has
    // to remain valid until then.
    done = false;
    return true;
  }
  if (count != nullptr) *count = read_.count;
  return !read_.failed;
}

bool Serial::Await(SerialAsync& record, int timeout_ms) {
  if (!record.pending) return true;
  // The port was closed while the operation was pending. It ends as failed, since no descriptor is
  // left to poll; an event's mask is not written in this case.
  if (fd_ < 0) {
    record.pending = false;
    record.failed = true;
    return true;
  }
  // The port's own time-outs end a read with what it has, and fail a write.
  int64_t port_limit = -1;
  if (record.kind == SerialAsync::Kind::kRead) {
    // This combination asks for whatever is there now, so the limit of 0 allows a single look.
    // Otherwise a constant of 1000, a multiplier of 10 and a 20-byte buffer give 1200 ms. Without
    // totals there is no port limit.
    if (timeouts_.read_interval == kSerialNoInterval && timeouts_.read_total_constant == 0 &&
        timeouts_.read_total_multiplier == 0) {
      port_limit = 0;
    } else if (timeouts_.read_total_constant != 0 || timeouts_.read_total_multiplier != 0) {
      port_limit = timeouts_.read_total_constant +
                   static_cast<int64_t>(timeouts_.read_total_multiplier) * static_cast<int64_t>(record.size);
    }
  } else if (record.kind == SerialAsync::Kind::kWrite &&
             (timeouts_.write_total_constant != 0 || timeouts_.write_total_multiplier != 0)) {
    // `size` is what is still to be written, so a partly accepted write gets a limit for its
    // remainder only. The time counts from this call, not from the start of the write.
    port_limit = timeouts_.write_total_constant +
                 static_cast<int64_t>(timeouts_.write_total_multiplier) * static_cast<int64_t>(record.size);
  }
  const int64_t start = SerialNowMs();
  while (true) {
    const int64_t elapsed = SerialNowMs() - start;
    int64_t remaining = timeout_ms < 0 ? -1 : timeout_ms - elapsed;
    bool port_ends = false;
    // The port's limit takes over when the caller set none or when it falls no later than the
    // caller's. With a caller's limit of 5000 and a port limit of 1200, the port ends the wait,
    // which decides below whether the operation is completed or left pending.
    if (port_limit >= 0 && (remaining < 0 || port_limit - elapsed <= remaining)) {
      remaining = port_limit - elapsed;
      port_ends = true;
    }
    // poll takes a negative time as no limit, so an expired limit must become 0 here.
    if (remaining < 0 && (timeout_ms >= 0 || port_ends)) remaining = 0;
    pollfd watched[2] = {
        {fd_, record.kind == SerialAsync::Kind::kWrite ? static_cast<short>(POLLOUT) : static_cast<short>(POLLIN), 0},
        {interrupt_fd_, POLLIN, 0}};
    // Activity on the port goes before the interrupt, which ends the wait only when the port shows
    // nothing. Its descriptor is not read here, so until its owner drains it, later waits are
    // ended as well.
    const int polled = poll(watched, interrupt_fd_ >= 0 ? 2 : 1, static_cast<int>(remaining));
    // The interrupt ends the wait as a time-out would: the operation stays
    // pending and the caller sees that it has not completed.
    if (polled > 0 && interrupt_fd_ >= 0 && (watched[1].revents & POLLIN) != 0 && watched[0].revents == 0) {
      return false;
    }
    const pollfd& ready = watched[0];
    if (polled < 0 && errno != EINTR) {
      record.pending = false;
      record.failed = true;
      return true;
    }
    if (polled > 0) {
      // An error alone fails a read or write. Together with POLLIN or POLLOUT the operation is
      // still tried, so data that arrived before a hang-up can be fetched. An event goes on to
      // Complete, which reports the error as its result.
      if (record.kind != SerialAsync::Kind::kEvent && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
          (ready.revents & (POLLIN | POLLOUT)) == 0) {
        record.pending = false;
        record.failed = true;
        return true;
      }
      if (Complete(record, ready.revents)) return true;
      // The device was ready but the operation could not finish, so the wait goes on with the time
      // that is left.
      continue;
    }
    // The clock decides, not poll's return alone: if it woke a little early, the loop goes round
    // again.
    if (polled == 0 && remaining >= 0 && SerialNowMs() - start >= (port_ends ? port_limit : timeout_ms)) {
      if (port_ends) {
        record.pending = false;
        // An expired port limit completes the operation: a read succeeds with no bytes, a write
        // fails. The caller's own limit, below, leaves the record pending instead.
        record.failed = record.kind == SerialAsync::Kind::kWrite;
        return true;
      }
      return false;
    }
  }
}

bool Serial::GetResult(SerialAsync& record, size_t* count, bool wait) {
  // Without `wait` this is a single look at the port. With it, the port's time-outs and the
  // interrupt can still end the wait. False stands for both "still pending" and "failed";
  // `pending` in the record tells them apart, and `count` is written only after completion.
  if (!Await(record, wait ? -1 : 0)) return false;
  if (count != nullptr) *count = record.count;
  return !record.failed;
}

int64_t Serial::Write(const char* data, int64_t length) {
  if (data == nullptr) return -1;
  const size_t size = length < 0 ? std::strlen(data) : static_cast<size_t>(length);
  bool at_once = false;
  if (!WriteAsync(data, size, &at_once)) return -1;
  if (!at_once && !Await(write_, static_cast<int>(wait_timeout_))) {
    // Drops the remainder so that the record no longer points at the caller's data. Bytes the
    // device has accepted are already on their way: -1 does not mean that nothing was sent.
    Cancel(write_);
    return -1;
  }
  const bool ok = !write_.failed && write_.count == size;
  // Copied out first, because Cancel resets the record.
  const size_t count = write_.count;
  Cancel(write_);
  return ok ? static_cast<int64_t>(count) : -1;
}

int64_t Serial::Read(char* buffer, size_t size) {
  if (buffer == nullptr) return -1;
  bool at_once = false;
  size_t count = 0;
  if (!ReadAsync(buffer, size, &count, &at_once)) return -1;
  // Which limit comes first decides the answer for a read left pending: a read total of 1000 ms
  // with a wait timeout of 5000 gives 0 after a second of silence, while without port time-outs it
  // gives -1 after five.
  if (!at_once && !Await(read_, static_cast<int>(wait_timeout_))) {
    Cancel(read_);
    return -1;
  }
  const bool ok = !read_.failed;
  count = read_.count;
  Cancel(read_);
  return ok ? static_cast<int64_t>(count) : -1;
}

int64_t Serial::InQueue() {
  if (fd_ < 0) return -1;
  int waiting = 0;
  if (ioctl(fd_, TIOCINQ, &waiting) != 0) return -1;
  return waiting;
}

bool Serial::WaitEvent(SerialAsync& record, uint32_t* mask, bool* at_once) {
  bool ignored = false;
  bool& done = at_once != nullptr ? *at_once : ignored;
  uint32_t ignored_mask = 0;
  uint32_t& events = mask != nullptr ? *mask : ignored_mask;
  done = true;
  if (fd_ < 0) {
    events = kEventError;
    return false;
  }
  // The record belongs to the caller, unlike those of reads and writes. It stores the address of
  // the caller's mask, which is written on completion and so has to live until then.
  record = SerialAsync{SerialAsync::Kind::kEvent, true, false, nullptr, nullptr, 0, 0, &events};
  pollfd ready{fd_, POLLIN, 0};
  const int polled = poll(&ready, 1, 0);
  if (polled < 0) {
    Cancel(record);
    events = kEventError;
    return false;
  }
  // A line that has already hung up also returns true here, with the error in the mask; false is
  // kept for a closed port or a failed poll.
  if (polled > 0 && Complete(record, ready.revents)) return true;
  done = false;
  return true;
}

}  // namespace vantorel
