/*
 * Delivers log messages to the sinks and keeps those that some sink did not take. Deliver copies
 * the enabled bits into a Message, and Send marks each sink it finishes. After a failure the
 * failed bits go into the protocol's flags, the sinks are reopened and the message is sent once
 * more; after a second failure they are closed and the message is queued. Flush takes the queued
 * messages through the same steps. The flags are atomic, while the queue, the file and the event
 * source each have their own mutex.
 */
#include "foundation/log/protocol.h"

#include <string>
#include <vector>

#include "foundation/log/event_log_entry.h"
#include "foundation/log/log_line.h"

namespace NSquemot {

Message::Message(Protocol& protocol, const PartMessage& part, uint8_t requested)
    : PartMessage(part), protocol_(protocol), sink_flags_(requested & kAllSinksRequested) {}

bool Message::AllRequestedDone() const {
  // The shift lays the done bits over the requested ones: 0x1C asks for file and console with only
  // the file done, which compares 0x04 with 0x14 and answers false.
  return ((sink_flags_ >> 1) & kAllSinksRequested) == (sink_flags_ & kAllSinksRequested);
}

uint8_t Message::Send() {
  tables_ = GetMessageTables(protocol_.owner_.MessageLanguage());
  if (!tables_) return kAllSinksRequested;
  const uint8_t protocol_flags = protocol_.sink_flags_.load();
  uint8_t failed = 0;

  if (Pending(kDatabaseEnabled)) MarkDone(kDatabaseEnabled);

  if (Pending(kFileEnabled)) {
    std::lock_guard hold(protocol_.file_lock_);
    // With no file open the sink counts as done, so that a queued message, which asks for all
    // sinks, is not held back by it.
    if (protocol_.log_file_ == nullptr) {  // NOLINT(bugprone-branch-clone): no file is done, too
      MarkDone(kFileEnabled);
    } else if (WriteLine(protocol_.log_file_, nullptr) && std::fflush(protocol_.log_file_) == 0) {
      MarkDone(kFileEnabled);
    } else {
      failed |= kFileFailed;
    }
  }

  if (Pending(kConsoleEnabled)) {
    if ((protocol_flags & kConsoleEnabled) == 0) {
      MarkDone(kConsoleEnabled);
    } else {
      const char* prefix = protocol_.owner_.IsDefaultInstance() ? nullptr : protocol_.owner_.GetName();
      if (WriteLine(stdout, prefix) && std::fflush(stdout) == 0)
        MarkDone(kConsoleEnabled);
      else
        failed |= kConsoleFailed;
    }
  }

  if (Pending(kEventLogEnabled) && !ReportEvent()) failed |= kEventLogFailed;
  return failed;
}

bool Message::WriteLine(FILE* file, const char* prefix) const {
  const MessageEntry* entry = tables_ ? tables_->Find(id()) : nullptr;
  std::string line;
  AppendLogLine(line, time(), prefix, id(), entry, text());
  return std::fwrite(line.data(), 1, line.size(), file) > 0;
}

bool Message::ReportEvent() {
  std::lock_guard hold(protocol_.event_lock_);
  if (!protocol_.event_source_.IsOpen()) {
    MarkDone(kEventLogEnabled);
    return true;
  }
  const MessageEntry* entry = tables_ ? tables_->Find(id()) : nullptr;
  for (const std::string& record : BuildEventRecords(id(), time(), protocol_.owner_.GetName(), entry, text())) {
    if (!protocol_.event_source_.Send(record)) return false;
  }
  MarkDone(kEventLogEnabled);
  return true;
}

Protocol::Protocol(ServerInstanceBase& owner) : owner_(owner) {}

// Messages still queued are dropped, so whoever wants them written has to call Flush before this.
Protocol::~Protocol() {
  sink_flags_.fetch_and(static_cast<uint8_t>(~(kDatabaseEnabled | kConsoleEnabled)));
  CloseLogFile();
  {
    std::lock_guard hold(event_lock_);
    (void)event_source_.Close();  // nothing is left to report a failed close to
  }
  std::lock_guard hold(queue_lock_);
  queue_.clear();
}

uint32_t Protocol::LogText(uint32_t id, const char* text) {
  Deliver(PartMessage(id, text));
  return 0;
}

void Protocol::Deliver(const PartMessage& part) {
  if (!HasTable()) {
    QueuePartMessage(part);
    return;
  }
  // Only the sinks enabled at this moment are requested, whereas a message queued without being
  // sent asks for all of them.
  Message message(*this, part, sink_flags_.load() & kAllSinksRequested);
  uint8_t failed = message.Send();
  if (failed == 0) return;
  sink_flags_.fetch_or(failed);
  // Has to follow the fetch_or, because the sinks to reopen are found by their failed bits.
  ReopenFailedSinks();
  // Sinks that took the message the first time are marked done and skipped here.
  failed = message.Send();
  if (failed == 0) return;
  sink_flags_.fetch_or(failed);
  // queue_lock_ must not be held yet: a failing reopen or close queues a notice, which takes that
  // lock itself.
  CloseFailedSinks();
  // The message waits with the sinks it has reached marked done, so that no
  // sink receives it twice.
  std::lock_guard hold(queue_lock_);
  QueueLocked(std::move(message));
}

uint32_t Protocol::QueueMessage(uint32_t id, const char* text) { return QueuePartMessage(PartMessage(id, text)); }

uint32_t Protocol::QueuePartMessage(const PartMessage& part) {
  std::lock_guard hold(queue_lock_);
  QueueLocked(Message(*this, part, kAllSinksRequested));
  return 0;
}

// The list lets Flush append while it walks, since push_back leaves its iterator and its message
// reference valid.
void Protocol::QueueLocked(Message message) { queue_.push_back(std::move(message)); }

void Protocol::QueueNotice(uint32_t id, const char* text) {
  // The walking thread already owns queue_lock_, and locking a std::mutex twice in one thread is
  // undefined behaviour. Other threads find a different id and lock as usual.
  if (flushing_thread_.load() == std::this_thread::get_id()) {
    QueueLocked(Message(*this, PartMessage(id, text), kAllSinksRequested));
  } else {
    QueueMessage(id, text);
  }
}

uint32_t Protocol::Flush() {
  if (!HasTable()) return kNoMessageTable;
  std::lock_guard hold(queue_lock_);
  // Set only after the lock is held and reset before it is released, because QueueNotice takes a
  // matching id as proof that this thread owns the queue.
  flushing_thread_.store(std::this_thread::get_id());
  for (auto it = queue_.begin(); it != queue_.end();) {
    Message& message = *it;
    bool sent = message.AllRequestedDone();
    if (!sent) {
      uint8_t failed = message.Send();
      if (failed != 0) {
        QueueNotice(kLogWriteFailed, nullptr);
        sink_flags_.fetch_or(failed);
        ReopenFailedSinks();
        failed = message.Send();
        if (failed != 0) {
          QueueNotice(kLogWriteFailedAgain, nullptr);
          sink_flags_.fetch_or(failed);
          CloseFailedSinks();
        }
      }
      sent = failed == 0;
    }
    // A message that failed twice stays with its done marks, and the walk goes on with the next
    // one.
    it = sent ? queue_.erase(it) : std::next(it);
  }
  flushing_thread_.store(std::thread::id());
  return 0;
}

size_t Protocol::PendingCount() {
  std::lock_guard hold(queue_lock_);
  return queue_.size();
}

void Protocol::CloseLogFile() {
  std::lock_guard hold(file_lock_);
  if (log_file_ != nullptr) std::fclose(log_file_);
  log_file_ = nullptr;
  // The failed bit is left alone; a successful OpenLogFile clears it.
  sink_flags_.fetch_and(static_cast<uint8_t>(~kFileEnabled));
}

bool Protocol::OpenLogFile() {
  std::string path = std::string(owner_.LogDirectory()) + owner_.GetName() + ".log";
  bool opened;
  {
    // The open bit changes only once the new file is in place, so that a
    // message made meanwhile still asks for the file.
    std::lock_guard hold(file_lock_);
    if (log_file_ != nullptr) std::fclose(log_file_);
    // Mode "a" keeps what earlier runs wrote, and "e" closes the file on exec so that child
    // programs do not inherit it.
    log_file_ = std::fopen(path.c_str(), "ae");
    opened = log_file_ != nullptr;
    if (opened) {
      sink_flags_.fetch_or(kFileEnabled);
      sink_flags_.fetch_and(static_cast<uint8_t>(~kFileFailed));
    } else {
      sink_flags_.fetch_and(static_cast<uint8_t>(~kFileEnabled));
    }
  }
  // Queued only after file_lock_ is released: Flush holds queue_lock_ when it takes file_lock_, so
  // the opposite order here could deadlock.
  if (!opened) QueueNotice(kLogFileOpenFailed, path.c_str());
  return opened;
}

bool Protocol::OpenEventLog() {
  // A source that is not open counts as closed, so only a failing close ends the attempt here,
  // with its notice already queued.
  if (!CloseEventLog()) return false;
  bool opened;
  {
    std::lock_guard hold(event_lock_);
    opened = event_source_.Open(owner_.SyslogPath());
    if (opened) {
      sink_flags_.fetch_or(kEventLogEnabled);
      sink_flags_.fetch_and(static_cast<uint8_t>(~kEventLogFailed));
    }
  }
  if (!opened) QueueNotice(kEventLogOpenFailed, nullptr);
  return opened;
}

bool Protocol::CloseEventLog() {
  bool closed;
  {
    std::lock_guard hold(event_lock_);
    if (!event_source_.IsOpen()) return true;
    closed = event_source_.Close();
    sink_flags_.fetch_and(static_cast<uint8_t>(~kEventLogEnabled));
  }
  if (!closed) QueueNotice(kEventLogCloseFailed, nullptr);
  return closed;
}

void Protocol::ReopenFailedSinks() {
  auto enabled_and_failed = [this](uint8_t enabled) {
    uint8_t flags = sink_flags_.load();
    // The failed bit lies one above the enabled bit, so 0x04 is tested together with 0x08. A sink
    // that is disabled is not reopened, even if its failed bit is still set.
    return (flags & enabled) != 0 && (flags & (enabled << 1)) != 0;
  };
  if (enabled_and_failed(kDatabaseEnabled)) sink_flags_.fetch_and(static_cast<uint8_t>(~kDatabaseFailed));
  // A reopen that fails queues its own notice and leaves the sink disabled.
  if (enabled_and_failed(kFileEnabled)) {
    CloseLogFile();
    (void)OpenLogFile();
  }
  if (enabled_and_failed(kConsoleEnabled)) sink_flags_.fetch_and(static_cast<uint8_t>(~kConsoleFailed));
  if (enabled_and_failed(kEventLogEnabled)) {
    (void)CloseEventLog();
    (void)OpenEventLog();
  }
}

void Protocol::CloseFailedSinks() {
  const uint8_t flags = sink_flags_.load();
  if (flags & kDatabaseFailed) sink_flags_.fetch_and(static_cast<uint8_t>(~kDatabaseEnabled));
  if (flags & kFileFailed) CloseLogFile();
  if (flags & kConsoleFailed) sink_flags_.fetch_and(static_cast<uint8_t>(~kConsoleEnabled));
  if (flags & kEventLogFailed) (void)CloseEventLog();  // a failed close queues its own notice
}

}  // namespace NSquemot
