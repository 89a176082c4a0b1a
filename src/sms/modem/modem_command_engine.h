#pragma once
// The AT command engine of the GSM modem: writes a command, follows the
// modem's echo (and the "> " prompt of a command that carries a PDU),
// collects the response up to its final result code and keeps whatever
// belongs to no command (also an indication that came inside a reply) in
// the pending input for the receive pass. Lines
// named in the exclusion list ("RING" always) are cut from the input as
// soon as it arrives.
//
// The modem transport derives from this class; one thread runs commands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/log/general_log.h"
#include "sms/modem/serial.h"

namespace vantorel {

inline constexpr uint32_t kMsgModemExcludeFileLoaded = 5000007;
inline constexpr uint32_t kMsgModemExcludeFileNotLoaded = 5000008;
inline constexpr uint32_t kMsgModemCommandFailed = 5000021;
inline constexpr uint32_t kMsgModemCommandNotRun = 5000023;
inline constexpr uint32_t kMsgModemNoAnswer = 5000024;

// One AT command with its reply. The caller sets `text` (and `length`, 0
// meaning up to the terminator); `Execute` fills the rest.
struct ModemCommand {
  static constexpr uint8_t kOutcomeLineFailed = 0x01;  // writing or reading failed
  static constexpr uint8_t kOutcomeNoAnswer = 0x02;    // the modem did not answer in time
  static constexpr uint8_t kOutcomeError = 0x08;       // the final result is not success

  // The command ending in a carriage return; a command with a second part
  // (a PDU) carries it after the carriage return and ends with Ctrl-Z.
  const char* text = nullptr;
  size_t length = 0;
  // From after the echo to the end of the final result line, trailing CR
  // and LF removed; empty when no response was taken.
  std::optional<std::string> reply;
  // Where the final result line starts in `reply` (upper-cased there).
  size_t result_line = 0;
  uint8_t outcome = 0;

  std::string_view ResultLine() const {
    return reply ? std::string_view(*reply).substr(result_line) : std::string_view();
  }
};

// One entry of the exclusion list. The log mark is kept as the file gives
// it; nothing consults it.
struct ModemExcludeEntry {
  std::string text;
  bool log_mark = false;
};

// Final result words are tried in this order; mode 3 accepts the first
// three, mode 0 all five and the numeric codes of V0.
inline constexpr int kModemModeVerbose = 3;
inline constexpr int kModemModeAny = 0;

// The end of the final result line in `data` (the CR or LF that ends it,
// or the last byte), with `line_start` set; nullopt when there is none yet.
std::optional<size_t> FindFinalResult(std::string_view data, size_t& line_start, int mode);

// Some byte of `data` is a visible character.
bool HasVisibleChar(std::string_view data);

// Removes every excluded line in `data[0, length)` in place: from each
// occurrence of an entry up to and including the CR or LF that ends its
// line; an occurrence whose line has not ended stays. The new length.
size_t DropExcludedLines(const std::vector<ModemExcludeEntry>& entries, char* data, size_t length);

class ModemCommandEngine : public Serial {
 public:
  // The read buffer's size when the device names no input queue.
  static constexpr size_t kDefaultReadBufferSize = 262528;
  static constexpr size_t kMaxExcludeText = 32767;

  explicit ModemCommandEngine(NSquemot::GeneralLog* log) : log_(log) {}

  // Sizes the read buffer from the device and arms the first wait for
  // input; the port must be open.
  [[nodiscard]] bool StartEngine();
  // Frees the read buffer and the pending input.
  void ResetEngine();

  // Runs one command (mode kModemModeVerbose or kModemModeAny). True when
  // a final result was found (the outcome tells success or error); false
  // when writing, reading or waiting failed.
  bool Execute(ModemCommand& command, int mode);

  // Cuts excluded lines from `data`, or from the pending input when null.
  void DropExcludedLines(std::string* data = nullptr);

  // Fills the exclusion list from the file (null: "RING" alone); false
  // with message 5000008 when the file cannot be read.
  bool LoadExcludeFile(const char* path);
  void AddExcludeEntry(std::string text, bool log_mark);
  void ClearExcludeList() { exclusions_.clear(); }

  // The receive side's read: appends what the modem has sent since the
  // last read to the pending input, waiting up to `wait_ms` for it (0: not
  // at all); `arrived` tells whether anything came. False when the line
  // failed or no wait was armed.
  [[nodiscard]] bool ReceiveInput(int wait_ms, bool& arrived);

  const std::vector<ModemExcludeEntry>& exclusions() const { return exclusions_; }
  const std::string& pending() const { return pending_; }
  size_t read_buffer_size() const { return read_buffer_.size(); }

 protected:
  // One wait for input: the bytes read are appended to the pending input
  // with excluded lines dropped. False, with the outcome set and the
  // failure logged, when waiting, reading or arming the next wait failed.
  bool WaitForInput(ModemCommand& command);
  // Reads until `text` is in the pending input at or after `from`.
  bool ReadUntil(ModemCommand& command, std::string_view text, size_t from);
  // The command as it may appear in the log: the first part alone, and
  // the argument of "AT+CPIN=" hidden.
  static std::string LoggedCommand(std::string_view text);

  // The indications the modem was told to send on its own (the receive
  // scan's bits); Execute takes them out of a reply into the pending
  // input. None by default.
  virtual uint8_t IndicationBits() const { return 0; }
  // Whether a reply gave up an indication since the last call: the owner
  // then runs the receive pass without waiting for new input.
  bool TakeIndicationsFlag() { return std::exchange(indications_taken_, false); }
  // The pending input itself, for the receive pass's scan.
  std::string& pending_input() { return pending_; }
  NSquemot::GeneralLog* log() const { return log_; }
  void set_log(NSquemot::GeneralLog* log) { log_ = log; }
  // Whether the port's interrupt descriptor is readable now.
  bool InterruptSet() const;
  // Whether a wait for input is armed (the port was started).
  bool EngineStarted() const { return !read_buffer_.empty(); }

 private:
  // Takes what the awaited read brought into the pending input and arms
  // the next wait. False when the line failed.
  bool TakeArrivedInput();
  bool LineFailed(ModemCommand& command);
  bool ArmInputWait();

  NSquemot::GeneralLog* log_;
  std::vector<char> read_buffer_;
  std::string pending_;
  SerialAsync event_record_;
  uint32_t event_mask_ = 0;
  bool event_at_once_ = false;
  bool indications_taken_ = false;
  std::vector<ModemExcludeEntry> exclusions_;
};

}  // namespace vantorel
