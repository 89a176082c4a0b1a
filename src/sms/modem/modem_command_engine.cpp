/*
 * Runs AT commands over a modem line and sorts what comes back. Input is read into read_buffer_,
 * appended to pending_ and stripped of excluded lines; Execute then looks in pending_ for the
 * command's echo and its final result, cuts the reply out and leaves the remaining visible input
 * there for the receive pass. A wait for input has to be armed before the line is awaited, so
 * starting the engine arms the first one and each successful read arms the next. LoadExcludeFile
 * and AddExcludeEntry fill the list of lines to drop.
 */
#include "sms/modem/modem_command_engine.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <utility>

#include "sms/modem/receive_scan.h"

namespace vantorel {
namespace {

// The order matters: the first three words are looked for in all modes, the last two only in
// kModemModeAny.
constexpr std::string_view kModemResultWords[] = {"OK", "ERROR", "NOT SUPPORT", "NO CARRIER", "CONNECT"};
constexpr std::string_view kModemPrompt = "\r\n> ";
constexpr std::string_view kModemPinCommand = "AT+CPIN=";

bool IsModemLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsModemDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimModemBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || IsModemLineEnd(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || IsModemLineEnd(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<size_t> FindFinalResult(std::string_view data, size_t& line_start, int mode) {
  const size_t words = mode == kModemModeAny ? std::size(kModemResultWords) : 3;
  for (size_t word = 0; word < words; ++word) {
    const size_t at = data.find(kModemResultWords[word]);
    if (at == std::string_view::npos) continue;
    // The whole line around the word is the result. In "\r\n+CMS ERROR: 38\r\n" the word is found
    // at 7, the start moves back to 2 and the end forward to 16, which gives "+CMS ERROR: 38".
    size_t start = at;
    while (start > 0 && !IsModemLineEnd(data[start - 1])) --start;
    line_start = start;
    size_t end = at + kModemResultWords[word].size();
    while (end < data.size() && !IsModemLineEnd(data[end])) ++end;
    return end;
  }
  if (mode != kModemModeAny) return std::nullopt;
  // V0: a code of digits alone on its line, ended by a carriage return
  // without a line feed (information lines end with CR LF).
  for (size_t at = 0; at < data.size(); ++at) {
    if (!IsModemDigit(data[at]) || (at > 0 && !IsModemLineEnd(data[at - 1]))) continue;
    size_t end = at;
    while (end < data.size() && IsModemDigit(data[end])) ++end;
    // "0\r" is a result with line_start 0 and end 1, while the digits of "25\r\n" are passed over
    // as information.
    if (end < data.size() && data[end] == '\r' && (end + 1 == data.size() || data[end + 1] != '\n')) {
      line_start = at;
      return end;
    }
    // The character at end is no digit, so the loop's own step over it cannot skip the start of a
    // code.
    at = end;
  }
  return std::nullopt;
}

bool HasVisibleChar(std::string_view data) {
  // The cast is needed because isgraph is undefined for the negative values a signed char can
  // hold.
  return std::any_of(data.begin(), data.end(), [](char c) { return std::isgraph(static_cast<unsigned char>(c)) != 0; });
}

// Removes from each match up to and including the first line-end character after it; what stands
// before the match on its line stays. With the entry "RING", "RING\r\nOK\r\n" becomes "\nOK\r\n"
// and the length falls from 10 to 5.
size_t DropExcludedLines(const std::vector<ModemExcludeEntry>& entries, char* data, size_t length) {
  for (const ModemExcludeEntry& entry : entries) {
    if (entry.text.empty() || length == 0) continue;
    // One pass per entry: kept bytes move down over the removed lines.
    const std::string_view view(data, length);
    size_t read = 0;
    size_t write = 0;
    while (true) {
      const size_t at = view.find(entry.text, read);
      if (at == std::string_view::npos) break;
      size_t end = at + entry.text.size();
      while (end < length && !IsModemLineEnd(data[end])) ++end;
      // An unfinished line stays whole, so that a later call can match it again once its end has
      // arrived.
      if (end == length) break;  // the line has not ended yet
      // Bytes move only to places below the next read position, so the view still shows unmoved
      // text where the search goes on.
      if (write != read) std::memmove(data + write, data + read, at - read);
      write += at - read;
      read = end + 1;
    }
    if (write != read) {
      // Closes the gap before the tail, which includes a matched line that has not ended.
      std::memmove(data + write, data + read, length - read);
      length = write + (length - read);
    }
  }
  return length;
}

bool ModemCommandEngine::StartEngine() {
  if (!IsOpen()) return false;
  const size_t size = max_receive_queue() != 0 ? max_receive_queue() + 384 : kDefaultReadBufferSize;
  read_buffer_.assign(size, '\0');
  return ArmInputWait();
}

// An empty read_buffer_ is the mark of a stopped engine: the next Execute starts it again, while
// ReceiveInput fails until then. The exclusions survive the reset.
void ModemCommandEngine::ResetEngine() {
  read_buffer_.clear();
  read_buffer_.shrink_to_fit();
  pending_.clear();
  pending_.shrink_to_fit();
  Cancel(event_record_);
  event_mask_ = 0;
  event_at_once_ = false;
  indications_taken_ = false;
}

bool ModemCommandEngine::ArmInputWait() {
  event_mask_ = 0;
  return WaitEvent(event_record_, &event_mask_, &event_at_once_);
}

void ModemCommandEngine::DropExcludedLines(std::string* data) {
  std::string& target = data != nullptr ? *data : pending_;
  // The qualified name picks the free function; unqualified, the member of the same name would be
  // found.
  target.resize(vantorel::DropExcludedLines(exclusions_, target.data(), target.size()));
  if (data == nullptr && pending_.empty()) pending_.shrink_to_fit();
}

// Gives the part of a command that may be logged: nothing after the first carriage return, so no
// message body, and no PIN. "at+cpin=1234\r" is logged as "at+cpin=****", with its own letter case
// and a fixed number of asterisks that does not tell the PIN's length.
std::string ModemCommandEngine::LoggedCommand(std::string_view text) {
  const size_t end = text.find('\r');
  std::string first(text.substr(0, end));
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper.starts_with(kModemPinCommand)) first = std::string(first, 0, kModemPinCommand.size()) + "****";
  return first;
}

// The result is false in all cases, so that callers can record the failure and return in one
// statement.
bool ModemCommandEngine::LineFailed(ModemCommand& command) {
  command.outcome |= ModemCommand::kOutcomeLineFailed;
  if (log_ != nullptr) {
    (void)log_->LogText(kMsgModemCommandNotRun, LoggedCommand(std::string_view(command.text, command.length)).c_str());
  }
  return false;
}

// Blocks for one batch of input and adds it to pending_. The two failures differ in the outcome:
// kOutcomeNoAnswer when the wait ends without input, kOutcomeLineFailed when the line itself
// fails.
bool ModemCommandEngine::WaitForInput(ModemCommand& command) {
  if (read_buffer_.empty() && !StartEngine()) return LineFailed(command);
  // Input that was already there when the wait was armed is read without waiting.
  if (!event_at_once_) {
    const int timeout = wait_timeout() == 0 ? -1 : static_cast<int>(wait_timeout());
    if (!Await(event_record_, timeout)) {
      command.outcome |= ModemCommand::kOutcomeNoAnswer;
      // A wait that the owner interrupted is no fault of the modem's.
      if (log_ != nullptr && !InterruptSet()) {
        (void)log_->LogText(kMsgModemNoAnswer, LoggedCommand(std::string_view(command.text, command.length)).c_str());
      }
      return false;
    }
  }
  return TakeArrivedInput() || LineFailed(command);
}

bool ModemCommandEngine::TakeArrivedInput() {
  if (event_record_.failed || (event_mask_ & kEventError) != 0) return false;
  const int64_t count = Read(read_buffer_.data(), read_buffer_.size());
  // The next wait is armed here, before the data is used, because the callers go straight back to
  // awaiting event_record_. A count of 0 is no failure.
  if (count < 0 || !ArmInputWait()) return false;
  pending_.append(read_buffer_.data(), static_cast<size_t>(count));
  // Runs over all of pending_, not just the new bytes, so a line split between two reads is still
  // recognized.
  DropExcludedLines();
  return true;
}

bool ModemCommandEngine::InterruptSet() const {
  if (interrupt() < 0) return false;
  // A zero timeout only looks, and nothing is read from the descriptor, so the interrupt stays set
  // for others who check it.
  pollfd ready{interrupt(), POLLIN, 0};
  return poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;
}

// False means the engine is stopped or the line failed; a wait that merely ran out answers true
// with arrived false.
bool ModemCommandEngine::ReceiveInput(int wait_ms, bool& arrived) {
  arrived = false;
  if (read_buffer_.empty()) return false;
  if (!event_at_once_ && !Await(event_record_, wait_ms)) return true;  // nothing has come
  const size_t before = pending_.size();
  if (!TakeArrivedInput()) return false;
  // Excluded lines may hide what was read, so the size alone does not tell; input that is ready
  // again at once also counts as arrived.
  arrived = pending_.size() != before || event_at_once_;
  return true;
}

// Consumes nothing: the text found stays in pending_, where Execute looks for the echoes again
// later.
bool ModemCommandEngine::ReadUntil(ModemCommand& command, std::string_view text, size_t from) {
  while (pending_.size() < from || pending_.find(text, from) == std::string::npos) {
    if (!WaitForInput(command)) return false;
  }
  return true;
}

// Returns true once a final result was read, even a refusal: callers must look at kOutcomeError to
// learn whether the command succeeded. False means that no result was obtained.
bool ModemCommandEngine::Execute(ModemCommand& command, int mode) {
  command.reply.reset();
  command.result_line = 0;
  command.outcome = 0;
  if (command.text == nullptr) return LineFailed(command);
  // A length of 0 asks for the text up to its terminating null. It is stored in the command
  // because the failure paths log text and length from there.
  if (command.length == 0) command.length = std::strlen(command.text);
  const std::string_view text(command.text, command.length);
  if (read_buffer_.empty() && !StartEngine()) return LineFailed(command);

  const size_t carriage_return = text.find('\r');
  // Only text after the carriage return makes a second part. "AT\r" has it at 2 with size 3 and is
  // sent whole; "AT+CMGS=1\rAB" plus a closing byte is sent in steps.
  const bool two_part = carriage_return != std::string_view::npos && carriage_return + 1 < text.size();
  std::string_view first_echo;
  std::string_view second_echo;
  if (!two_part) {
    if (Write(text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size())) {
      return LineFailed(command);
    }
    first_echo = text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
  } else {
    const std::string_view first = text.substr(0, carriage_return + 1);
    const std::string_view second = text.substr(carriage_return + 1);
    first_echo = first.substr(0, first.size() - 1);
    // The closing byte is held back here and left out of the echo that is waited for.
    second_echo = second.substr(0, second.size() - 1);
    // The search for the prompt starts behind older input, so a prompt left in pending_ is not
    // taken for the answer to this command.
    const size_t before = pending_.size();
    if (Write(first.data(), static_cast<int64_t>(first.size())) != static_cast<int64_t>(first.size())) {
      return LineFailed(command);
    }
    if (!ReadUntil(command, kModemPrompt, before)) return false;
    const size_t after_prompt = pending_.find(kModemPrompt, before) + kModemPrompt.size();
    if (Write(second_echo.data(), static_cast<int64_t>(second_echo.size())) !=
        static_cast<int64_t>(second_echo.size())) {
      return LineFailed(command);
    }
    // The modem has the whole PDU only once it has echoed it.
    if (!ReadUntil(command, second_echo, std::min(after_prompt, pending_.size()))) return false;
    if (Write(text.data() + text.size() - 1, 1) != 1) return LineFailed(command);
  }

  size_t consumed_start = 0;
  size_t response_start = 0;
  size_t line_start = 0;
  size_t line_end = 0;
  bool echoed = false;
  // Each round searches pending_ from its start again, because a read can drop excluded lines and
  // so shift positions found before.
  while (true) {
    const size_t echo = pending_.find(first_echo);
    size_t echo_end = std::string::npos;
    if (echo != std::string::npos) {
      echo_end = echo + first_echo.size();
      if (two_part) {
        // A command in two parts counts as echoed only when the second echo follows the first.
        const size_t second = pending_.find(second_echo, echo_end);
        echo_end = second == std::string::npos ? std::string::npos : second + second_echo.size();
      }
    }
    if (echo_end != std::string::npos) {
      echoed = true;
      consumed_start = echo;
      response_start = echo_end;
      while (response_start < pending_.size() && IsModemLineEnd(pending_[response_start])) ++response_start;
    } else if (mode == kModemModeAny) {
      echoed = false;
      response_start = 0;
    } else {
      // In the other modes a result counts only after the echo, so one left over from an earlier
      // command is not mistaken for this one's.
      if (!WaitForInput(command)) return false;
      continue;
    }
    size_t start_in_response = 0;
    const std::optional<size_t> end =
        FindFinalResult(std::string_view(pending_).substr(response_start), start_in_response, mode);
    if (end) {
      // Both offsets are relative to the response and are turned back into positions in pending_.
      line_start = response_start + start_in_response;
      line_end = response_start + *end;
      break;
    }
    if (!WaitForInput(command)) return false;
  }

  // Without the echo, the reply (and what is consumed) is the result line.
  if (!echoed) {
    response_start = line_start;
    consumed_start = line_start;
  }
  // Indications and deliveries the modem sent between the echo and the
  // result belong to no command: the receive pass gets them, in the order
  // they came, and the reply reads as if they had not come.
  const std::string_view input(pending_);
  const uint8_t bits = IndicationBits();
  // Both calls add to it. The first covers the span of the echo, from which only indications are
  // saved; the second also yields the information text of the reply.
  std::string taken;
  (void)TakeIndicationLines(input.substr(consumed_start, response_start - consumed_start), bits, taken);
  std::string reply = TakeIndicationLines(input.substr(response_start, line_start - response_start), bits, taken);
  indications_taken_ = indications_taken_ || !taken.empty();
  const size_t information = reply.size();
  reply.append(input.substr(line_start, line_end - line_start));
  while (!reply.empty() && IsModemLineEnd(reply.back())) reply.pop_back();
  // The result line begins where the information ends: after "+CSQ: 17,0\r\n\r\n", 14 characters,
  // result_line is 14. Only the text from there on is put in upper case.
  command.result_line = std::min(information, reply.size());
  for (size_t at = command.result_line; at < reply.size(); ++at) {
    reply[at] = static_cast<char>(std::toupper(static_cast<unsigned char>(reply[at])));
  }
  command.reply = std::move(reply);
  const std::string_view result = command.ResultLine();
  // Success is exactly "OK" or, in kModemModeAny, a line that begins with 0. Other results,
  // CONNECT included, set the error outcome.
  if (result != "OK" && (mode != kModemModeAny || !result.starts_with('0'))) {
    command.outcome |= ModemCommand::kOutcomeError;
    if (log_ != nullptr) {
      const std::string detail = *command.reply + "[" + LoggedCommand(text) + "]";
      (void)log_->LogText(kMsgModemCommandFailed, detail.c_str());
    }
  }

  // What came before the echo or after the result line stays for the
  // receive pass when it holds anything visible.
  const std::string_view before = std::string_view(pending_).substr(0, consumed_start);
  const std::string_view after = std::string_view(pending_).substr(line_end);
  if (HasVisibleChar(before) || !taken.empty() || HasVisibleChar(after)) {
    // Built apart because before and after are views into pending_, which must stay unchanged
    // until both are copied.
    std::string kept;
    kept.reserve(before.size() + taken.size() + after.size());
    kept.append(before);
    kept.append(taken);
    kept.append(after);
    pending_ = std::move(kept);
  } else {
    pending_.clear();
  }
  return true;
}

void ModemCommandEngine::AddExcludeEntry(std::string text, bool log_mark) {
  if (text.size() > kMaxExcludeText) text.resize(kMaxExcludeText);
  exclusions_.push_back(ModemExcludeEntry{std::move(text), log_mark});
}

// Adds to the entries already known. A null path skips the file and only makes sure that "RING" is
// listed; a file that cannot be opened leaves the list as it was.
bool ModemCommandEngine::LoadExcludeFile(const char* path) {
  if (path != nullptr) {
    std::ifstream file(path);
    if (!file) {
      if (log_ != nullptr) (void)log_->LogText(kMsgModemExcludeFileNotLoaded, path);
      return false;
    }
    std::string line;
    while (std::getline(file, line)) {
      std::string_view entry(line);
      // A '#' ends the entry wherever it stands. "LOG: ^RSSI # signal" gives the text "^RSSI" with
      // the mark set.
      entry = TrimModemBlanks(entry.substr(0, entry.find('#')));
      bool mark = false;
      if (entry.starts_with("LOG:")) {
        entry = TrimModemBlanks(entry.substr(4));
        mark = true;
      }
      if (entry.empty()) continue;
      // Cut before the comparison, since stored texts are cut to the same length; a long entry
      // would otherwise not match its own copy.
      const std::string_view kept = entry.substr(0, kMaxExcludeText);
      auto existing = std::find_if(exclusions_.begin(), exclusions_.end(),
                                   [&](const ModemExcludeEntry& known) { return known.text == kept; });
      if (existing != exclusions_.end()) {
        // A repeated entry can set the mark but not take it away.
        existing->log_mark = existing->log_mark || mark;
      } else {
        AddExcludeEntry(std::string(kept), mark);
      }
    }
    if (log_ != nullptr) (void)log_->LogText(kMsgModemExcludeFileLoaded, path);
  }
  // Only an entry that is exactly "RING" counts; a longer one that contains it does not stop the
  // addition.
  if (std::none_of(exclusions_.begin(), exclusions_.end(),
                   [](const ModemExcludeEntry& known) { return known.text == "RING"; })) {
    AddExcludeEntry("RING", false);
  }
  return true;
}

}  // namespace vantorel
