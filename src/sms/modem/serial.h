#pragma once
// The serial port of the GSM modem on a termios device. The device is opened
// non-blocking and claimed for this process alone (TIOCEXCL); reads, writes
// and the wait for incoming data are bounded by `poll`, so nothing is ever
// left outstanding when a wait gives up.
//
// Settings come from an option text ("PORT:", "TIMEOUTS:", "WAIT_TIMEOUT:",
// "TRANSLATE_PATH:", "PORT_STRING:"); line settings or time-outs that were
// never configured are read from the device at open and left as they are.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The terminal settings of <termios.h>, whose macros stay out of this header.
struct termios;

namespace vantorel {

// Line settings; all zero means "not configured".
struct SerialLineSettings {
  static constexpr uint8_t kFlowHardware = 0x01;  // RTS/CTS
  static constexpr uint8_t kFlowXonXoff = 0x02;   // XON/XOFF both ways

  uint32_t baud_rate = 0;
  uint8_t data_bits = 0;  // 5 to 8
  char parity = 0;        // 'N', 'E' or 'O'
  uint8_t stop_bits = 0;  // 1 or 2
  uint8_t flow = 0;       // kFlow* bits

  bool IsZero() const { return baud_rate == 0 && data_bits == 0 && parity == 0 && stop_bits == 0 && flow == 0; }
  bool operator==(const SerialLineSettings&) const = default;
};

// Time-outs in milliseconds; all zero means "not configured". Reads end
// when no byte follows within `read_interval` of the previous one, or when
// `read_total_constant` + `read_total_multiplier` * size has passed; a
// write gives up after `write_total_constant` + `write_total_multiplier` *
// length.
struct SerialTimeouts {
  uint32_t read_interval = 0;
  uint32_t read_total_multiplier = 0;
  uint32_t read_total_constant = 0;
  uint32_t write_total_multiplier = 0;
  uint32_t write_total_constant = 0;

  bool IsZero() const {
    return read_interval == 0 && read_total_multiplier == 0 && read_total_constant == 0 &&
           write_total_multiplier == 0 && write_total_constant == 0;
  }
  bool operator==(const SerialTimeouts&) const = default;
};

// One asynchronous operation of the port: a read, a write or a wait for
// an event. A record that is pending completes through `Serial::GetResult`.
struct SerialAsync {
  enum class Kind : uint8_t { kNone, kRead, kWrite, kEvent };
  Kind kind = Kind::kNone;
  bool pending = false;
  bool failed = false;         // completed with an error
  char* buffer = nullptr;      // read: where the bytes land
  const char* data = nullptr;  // write: what is still to be written
  size_t size = 0;             // read: buffer size; write: bytes left
  size_t count = 0;            // bytes read or written so far
  uint32_t* mask = nullptr;    // event: where the events go
};

class Serial {
 public:
  // Bit of `options()`: a bare port name opens under "/dev/".
  static constexpr uint8_t kOptionDevicePrefix = 0x01;
  // Events of `WaitEvent`.
  static constexpr uint32_t kEventReceived = 0x01;  // data can be read
  static constexpr uint32_t kEventError = 0x80;     // the line failed or hung up
  static constexpr uint32_t kDefaultWaitTimeout = 5000;
  static constexpr size_t kMaxDeviceName = 251;

  Serial() = default;
  virtual ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  // Opens the device and applies the configured settings; true on success.
  [[nodiscard]] virtual bool Open();
  // Flushes both directions and closes the device; false when that failed
  // (the port then stays as it was).
  virtual bool Close();
  // Reads the option text (`length` -1: up to the terminator). False only
  // when "PORT_STRING:" holds a string that is refused; its port name is
  // then not taken.
  [[nodiscard]] virtual bool Configure(const char* text, int64_t length = -1);
  // Starts a write; `at_once` tells whether it completed at once. False on
  // an error.
  [[nodiscard]] virtual bool WriteAsync(const char* data, size_t length, bool* at_once);
  // Writes and waits up to the wait timeout; the count, or -1 on an error,
  // a time-out or a short write. `length` -1 writes up to the terminator.
  virtual int64_t Write(const char* data, int64_t length = -1);
  [[nodiscard]] virtual bool ReadAsync(char* buffer, size_t size, size_t* count, bool* at_once);
  // Reads within the port's time-outs and the wait timeout; the count
  // (0 when the port's time-outs ended the read) or -1.
  virtual int64_t Read(char* buffer, size_t size);
  // Bytes waiting in the input queue, or -1.
  virtual int64_t InQueue();
  // Starts a wait for data or a line error. On a closed port or an error:
  // `at_once` true, `mask` kEventError, false.
  [[nodiscard]] virtual bool WaitEvent(SerialAsync& record, uint32_t* mask, bool* at_once);
  // Completion of an operation: `wait` waits without limit. True when it
  // has completed successfully.
  [[nodiscard]] virtual bool GetResult(SerialAsync& record, size_t* count, bool wait);
  [[nodiscard]] bool GetReadResult(size_t* count, bool wait) { return GetResult(read_, count, wait); }
  [[nodiscard]] bool GetWriteResult(size_t* count, bool wait) { return GetResult(write_, count, wait); }
  virtual bool IsOpen() const { return fd_ >= 0; }

  // Waits up to `timeout_ms` (-1 without limit) for a pending operation;
  // true when it has completed, successfully or not (see GetResult). An
  // operation that has not completed stays pending.
  bool Await(SerialAsync& record, int timeout_ms);
  // A descriptor that ends every wait of Await when it turns readable
  // (-1: none); the owner of the port keeps it open while it is set.
  void set_interrupt(int descriptor) { interrupt_fd_ = descriptor; }
  int interrupt() const { return interrupt_fd_; }
  // Forgets a pending operation: nothing is outstanding on the record.
  static void Cancel(SerialAsync& record) { record = SerialAsync{}; }

  // Closes the port and takes the name (`length` -1: up to the
  // terminator); null clears it.
  void SetPortName(const char* name, int64_t length = -1);

  // The device path `Open` uses.
  std::string DevicePath() const;

  uint8_t options() const { return options_; }
  const std::optional<std::string>& port_name() const { return port_name_; }
  uint32_t wait_timeout() const { return wait_timeout_; }
  const SerialLineSettings& line_settings() const { return line_; }
  const SerialTimeouts& timeouts() const { return timeouts_; }
  // The largest input queue the device reports; 0 (unknown) for termios.
  uint32_t max_receive_queue() const { return 0; }
  int descriptor() const { return fd_; }

  // Parses a line-settings string in the long ("baud=9600 parity=N data=8
  // stop=1", with "to=", "xon=", "odsr=", "octs=", "dtr=", "rts=",
  // "idsr=") or the short form ("9600,N,8,1" with an optional "X" or "P"),
  // upper case, over `line` and `timeouts`; false when it is refused.
  [[nodiscard]] static bool ParseLineSettings(std::string_view text, SerialLineSettings& line,
                                              SerialTimeouts& timeouts);
  // Raw settings over `settings` with the line's speed, character size,
  // parity, stop bits and flow control; false for a speed termios lacks.
  [[nodiscard]] static bool FillTermios(const SerialLineSettings& line, ::termios& settings);

 protected:
  SerialAsync& read_record() { return read_; }
  SerialAsync& write_record() { return write_; }

 private:
  bool ApplyLineSettings();
  bool Complete(SerialAsync& record, short revents);
  void ReleaseDevice();

  uint8_t options_ = kOptionDevicePrefix;
  std::optional<std::string> port_name_;
  uint32_t wait_timeout_ = kDefaultWaitTimeout;
  int fd_ = -1;
  int interrupt_fd_ = -1;
  SerialLineSettings line_;
  SerialTimeouts timeouts_;
  SerialAsync read_;
  SerialAsync write_;
};

}  // namespace vantorel
