#pragma once
// The log of one server instance with its four sinks: the database (which
// writes nothing), the log file "<log directory><instance>.log", the console
// (standard output) and the event log (syslog). A sink that fails is reopened
// once and disabled after a second failure; what could not be written waits in
// the protocol's queue, and so does everything logged while the instance's
// message language has no table loaded.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/log/general_log.h"
#include "foundation/log/message_table.h"
#include "foundation/log/part_message.h"
#include "platform/syslog_writer.h"

namespace NSquemot {

// What a protocol asks of the instance that owns it.
class ServerInstanceBase {
 public:
  virtual ~ServerInstanceBase() = default;
  virtual const char* GetName() const = 0;
  virtual uint8_t MessageLanguage() const = 0;
  // Ends in a separator.
  virtual const char* LogDirectory() const = 0;
  // The unnamed default instance writes no name before its console lines.
  virtual bool IsDefaultInstance() const = 0;
  // The socket the event-log sink sends to.
  virtual std::string SyslogPath() const { return kDefaultSyslogPath; }
};

// Sink bits: in a protocol's flags "enabled" (for the log file: open; for the
// event log: source registered) and "failed"; in a message's flags
// "requested" and "done".
enum SinkBits : uint8_t {
  kDatabaseEnabled = 0x01,
  kDatabaseFailed = 0x02,
  kFileEnabled = 0x04,
  kFileFailed = 0x08,
  kConsoleEnabled = 0x10,
  kConsoleFailed = 0x20,
  kEventLogEnabled = 0x40,
  kEventLogFailed = 0x80,
  kAllSinksRequested = 0x55,
  kAllSinksFailed = 0xAA,
};

inline constexpr uint32_t kLogWriteFailed = 1000100;
inline constexpr uint32_t kEventLogOpenFailed = 1000101;
inline constexpr uint32_t kEventLogCloseFailed = 1000102;
inline constexpr uint32_t kLogWriteFailedAgain = 1000103;
inline constexpr uint32_t kLogFileOpenFailed = 1000104;
inline constexpr uint32_t kNoMessageTable = 1000105;
inline constexpr uint32_t kRunningWithoutLog = 1000109;

// A message bound to a protocol, with the sinks it still needs.
class Message : public PartMessage {
 public:
  Message(Protocol& protocol, const PartMessage& part, uint8_t requested);

  // Writes to every requested sink not yet done; answers the failed bits of
  // the sinks that failed now, or 0x55 while no message table is loaded.
  [[nodiscard]] uint8_t Send();
  // Formats and writes one line; true when something was written.
  [[nodiscard]] bool WriteLine(FILE* file, const char* prefix) const;
  // Sends the event-log records; true when all of them went out.
  [[nodiscard]] bool ReportEvent();

  uint16_t sink_flags() const { return sink_flags_; }
  bool AllRequestedDone() const;

 private:
  void MarkDone(uint8_t requested_bit) { sink_flags_ |= static_cast<uint16_t>(requested_bit << 1); }
  bool Pending(uint8_t requested_bit) const {
    return (sink_flags_ & requested_bit) != 0 && (sink_flags_ & (requested_bit << 1)) == 0;
  }

  Protocol& protocol_;
  uint16_t sink_flags_;
  std::shared_ptr<const LanguageTables> tables_;
};

class Protocol : public GeneralLog {
 public:
  explicit Protocol(ServerInstanceBase& owner);
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;
  ~Protocol() override;

  uint32_t LogText(uint32_t id, const char* text) override;
  // Answers 1000105 while the owner's language has no table loaded, else 0.
  uint32_t Flush() override;
  size_t PendingCount() override;

  uint32_t QueueMessage(uint32_t id, const char* text);
  uint32_t QueuePartMessage(const PartMessage& part);

  [[nodiscard]] bool OpenLogFile();
  [[nodiscard]] bool OpenEventLog();
  [[nodiscard]] bool CloseEventLog();
  void EnableConsole() { sink_flags_.fetch_or(kConsoleEnabled); }
  void EnableDatabaseSink() { sink_flags_.fetch_or(kDatabaseEnabled); }
  void ReopenFailedSinks();
  void CloseFailedSinks();

  uint8_t sink_flags() const { return sink_flags_.load(); }
  ServerInstanceBase& owner() const { return owner_; }

 private:
  friend class Message;
  friend class PartMessage;

  // Delivers a message made elsewhere (the dispatcher's queue) or now.
  void Deliver(const PartMessage& part);
  // Queues a notice about the log itself; during a Flush walk on this thread
  // it goes to the end of the queue being walked.
  void QueueNotice(uint32_t id, const char* text);
  void QueueLocked(Message message);
  bool HasTable() const { return HasMessageTable(owner_.MessageLanguage()); }
  void CloseLogFile();

  ServerInstanceBase& owner_;
  std::atomic<uint8_t> sink_flags_{0};

  std::mutex queue_lock_;
  std::list<Message> queue_;                        // guarded by queue_lock_
  std::atomic<std::thread::id> flushing_thread_{};  // set while a Flush walks the queue

  // A reopen never races a write: the file and the event source are used and
  // replaced only under their locks.
  std::mutex file_lock_;
  FILE* log_file_ = nullptr;  // guarded by file_lock_
  std::mutex event_lock_;
  SyslogWriter event_source_;  // guarded by event_lock_
};

}  // namespace NSquemot
