// Sending, confirming and collecting internal user messages.
#include <sqlext.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <tuple>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/local_timestamp.h"
#include "definitions/system_procedures/message_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/log/general_log.h"
#include "users/message_cache.h"
#include "users/user_context.h"

namespace vantorel {
namespace {

// The timestamps are bound with their milliseconds: "yyyy-mm-dd hh:mm:ss.fff".

// A log for callers that have none and an instance without one.
class SilentLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The order from year down to fraction makes the tuple comparison chronological.
auto Fields(const SQL_TIMESTAMP_STRUCT& t) {
  return std::make_tuple(t.year, t.month, t.day, t.hour, t.minute, t.second, t.fraction);
}

// A hold time with every field zero marks a message that is not held.
bool IsZero(const SQL_TIMESTAMP_STRUCT& t) { return Fields(t) == Fields(SQL_TIMESTAMP_STRUCT{}); }

// Strictly later: a hold that ends exactly now no longer keeps its message back.
bool IsLater(const SQL_TIMESTAMP_STRUCT& a, const SQL_TIMESTAMP_STRUCT& b) { return Fields(a) > Fields(b); }

// Parameters and cursor back to their rest state; a statement
// that will not go back is reset, unless the connection is gone, which the
// failure has reported already.
void ReleaseStatement(Database& database, NSquemot::GeneralLog* log) {
  if (database.ResetParams(nullptr) && database.CloseCursor(nullptr)) return;
  if (database.state() & Database::kConnected) (void)database.ResetStatement(log, false);
}

void AppendAscii(std::u16string& out, const char* text) {
  while (*text != 0) out.push_back(static_cast<char16_t>(*text++));
}

}  // namespace

// Stores a message in the database first and puts it into the recipient's cache only when that
// succeeded, so a failed call leaves the cache as it was. Returns the new id, or 0 on failure. An
// id taken for a call that then fails is not given back, so the stored ids can have gaps.
int64_t AddUserMessage(MessageCache& messages, Database& database, int64_t sender, std::optional<std::u16string> text,
                       uint64_t type, bool avoid_join, std::optional<std::vector<uint8_t>> data,
                       NSquemot::GeneralLog* log) {
  UserContext& context = messages.context();
  if (log == nullptr) log = context.UsersLog();
  // Refused before any call and before an id is taken.
  if (text && text->size() > kMessageTextMaximum) {
    if (log) log->LogWide(kMsgMessageTooLong, *text);
    return 0;
  }
  if (data && data->size() > kMessageDataMaximum) {
    if (log) log->LogText(kMsgMessageTooLong, nullptr);
    return 0;
  }
  const int64_t id = context.NextMessageId();
  if (id == 0) {
    if (log) log->LogText(kMsgMessageNotStored, nullptr);
    return 0;
  }
  // Taken once, so that the database row and the cached message carry the same submission time.
  SQL_TIMESTAMP_STRUCT submit = UtcTimestampOf(context.MessagesNow());

  // The arguments are passed by address, so these copies and the indicators must outlive the call.
  int64_t id_value = id;
  int64_t sender_value = sender;
  int64_t recipient_value = messages.recipient();
  int64_t type_value = static_cast<int64_t>(type);
  uint8_t avoid_join_value = avoid_join ? 1 : 0;
  SQLLEN integer_indicators[4] = {sizeof(int64_t), sizeof(int64_t), sizeof(int64_t), sizeof(int64_t)};
  SQLLEN submit_indicator = sizeof(submit);
  SQLLEN avoid_join_indicator = 1;
  // The text goes with its length and without its terminator: a PostgreSQL
  // text cannot hold a NUL, and a text at the limit fits its column.
  char16_t no_text = 0;
  // A missing text still needs an address; its indicator is what says NULL. An empty text has the
  // indicator 0 and is therefore passed as an empty text, not as NULL.
  char16_t* text_buffer = text ? text->data() : &no_text;
  const int32_t text_bytes = text ? static_cast<int32_t>(text->size() * sizeof(char16_t)) : 0;
  SQLLEN text_indicator = text ? SQLLEN{text_bytes} : SQLLEN{SQL_NULL_DATA};
  int16_t text_type = 0;  // the descriptor's national text on PostgreSQL
  if (!database.IsNotSqlServer()) text_type = context.UnicodeTexts() ? SQL_WVARCHAR : SQL_VARCHAR;
  uint8_t no_data = 0;
  // An empty vector may have a null data pointer, so it borrows the address of a dummy byte. Its
  // length of 0 still tells it apart from missing data.
  uint8_t* data_buffer = data && !data->empty() ? data->data() : &no_data;
  const int32_t data_bytes = data ? static_cast<int32_t>(data->size()) : 0;
  SQLLEN data_indicator = data ? SQLLEN{data_bytes} : SQLLEN{SQL_NULL_DATA};

  int32_t status = 0;
  bool stored = false;
  {
    // The inner block ends the call object before the status is reported and the statement is
    // released.
    RoutineCall call(database, log, AddMessageRoutine());
    stored = call.Start(
        &status, {RoutineArgument{&id_value, 0, 0, &integer_indicators[0]},
                  RoutineArgument{&sender_value, 0, 0, &integer_indicators[1]},
                  RoutineArgument{&recipient_value, 0, 0, &integer_indicators[2]},
                  RoutineArgument{&type_value, 0, 0, &integer_indicators[3]},
                  RoutineArgument{&submit, sizeof(submit), kTimestampParameterSize, &submit_indicator, 0,
                                  kTimestampParameterDigits},
                  RoutineArgument{text_buffer, text_bytes, kMessageTextMaximum, &text_indicator, text_type, 0},
                  RoutineArgument{data_buffer, data_bytes, kMessageDataMaximum, &data_indicator, SQL_VARBINARY, 0},
                  RoutineArgument{&avoid_join_value, 1, 0, &avoid_join_indicator}});
    // Finish stands first so that it runs even when Start failed; the other order would skip it.
    stored = call.Finish() && stored;
  }
  // The call itself can succeed while the routine refuses the message with a non-zero status.
  if (stored && status != 0) {
    (void)database.ReportError(log, AddMessageRoutine().name.c_str());
    stored = false;
  }
  if (!stored && log) log->LogText(kMsgMessageNotStored, nullptr);
  ReleaseStatement(database, log);
  if (!stored) return 0;

  UserMessage message;
  message.avoid_join = avoid_join;
  message.id = id;
  message.sender = sender;
  message.submitted = submit;
  // Text and data may be moved only now: until the call ended, the statement's arguments pointed
  // into them.
  message.text = std::move(text);
  message.type = type;
  message.data = std::move(data);
  messages.Put(std::move(message));
  return id;
}

int64_t MessageCache::SendUserMessage(std::unique_ptr<ServerDatabase>& holder, int64_t sender,
                                      std::optional<std::u16string> text, uint64_t type, bool avoid_join,
                                      std::optional<std::vector<uint8_t>> data, NSquemot::GeneralLog& log) {
  // Without a connection the send ends here, before an id is taken.
  if (!context_.OpenMainDatabase(holder, log) || holder == nullptr) return 0;
  return AddUserMessage(*this, *holder, sender, std::move(text), type, avoid_join, std::move(data), &log);
}

// Records the delivery of a message and drops it from the cache. The connection is opened before
// the cache is locked; the write lock then spans the database call, so the message cannot be
// handed out or removed meanwhile.
bool MessageCache::Confirm(int64_t id, std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog* log) {
  if (log == nullptr) log = context_.UsersLog();
  SilentLog silent;
  if (!context_.OpenMainDatabase(holder, log != nullptr ? *log : silent) || holder == nullptr) return false;
  Database& database = *holder;

  LockWrite();
  const auto at = messages_.find(id);
  // An id that is not in the cache counts as confirmed, so repeating a confirmation succeeds
  // without a database call.
  if (at == messages_.end()) {
    UnlockWrite();
    return true;
  }
  UserMessage& message = at->second;
  // The hold field carries the delivery time while the call runs.
  message.hold_until = UtcTimestampOf(context_.MessagesNow());
  SQL_TIMESTAMP_STRUCT delivered = message.hold_until;
  int64_t id_value = id;
  SQLLEN id_indicator = sizeof(id_value);
  SQLLEN delivered_indicator = sizeof(delivered);
  int32_t status = 0;
  bool confirmed = false;
  {
    RoutineCall call(database, log, ConfirmMessageRoutine());
    confirmed = call.Start(&status, {RoutineArgument{&id_value, 0, 0, &id_indicator},
                                     RoutineArgument{&delivered, sizeof(delivered), kTimestampParameterSize,
                                                     &delivered_indicator, 0, kTimestampParameterDigits}});
    confirmed = call.Finish() && confirmed;
  }
  if (confirmed && status != 0) {
    (void)database.ReportError(log, ConfirmMessageRoutine().name.c_str());
    confirmed = false;
  }
  if (confirmed) {
    // Ends the life of the message reference above; nothing may use it afterwards.
    messages_.erase(at);
  } else {
    if (log) log->LogInt64(kMsgConfirmationNotStored, id);
    // Clearing the field ends any earlier hold as well, so the message can be handed out again at
    // once.
    message.hold_until = SQL_TIMESTAMP_STRUCT{};
  }
  ReleaseStatement(database, log);
  UnlockWrite();
  return confirmed;
}

// Uses the same test as the writing loop of WriteUserMessages but changes nothing, so a read hold
// is enough. The answer can be outdated once the hold is released, which is why the writer tests
// each message again.
bool MessageCache::HasMessageToHandOut(bool all, const SQL_TIMESTAMP_STRUCT& now) {
  LockRead();
  bool found = false;
  for (const auto& [id, message] : messages_) {
    if (all || IsZero(message.hold_until) || !IsLater(message.hold_until, now)) {
      found = true;
      break;
    }
  }
  UnlockRead();
  return found;
}

// Appends the due messages as XML elements and returns how many were written. With a waiter it
// first polls until a message is due, and returns 0 when the wait is cancelled or runs out;
// without one it writes whatever is due now. A written message is held back for
// kMessageHoldSeconds and comes again afterwards unless Confirm has removed it.
uint64_t WriteUserMessages(MessageCache& messages, NSquemot::Buffer& out, bool all, MessageWaiter* waiter,
                           uint32_t seconds) {
  UserContext& context = messages.context();
  if (waiter != nullptr) {
    // The last step is the one that gives up; no limit at all with 0.
    uint64_t steps = seconds == 0 ? 0 : 2 * uint64_t{seconds} + 1;
    // The time is read anew in each round, so a hold that expires during the wait ends it. No lock
    // is kept between rounds, which lets senders and confirmations through.
    while (!messages.HasMessageToHandOut(all, UtcTimestampOf(context.MessagesNow()))) {
      if (waiter->WaitCancelled() || context.InstanceStopping() || context.NotifyingUserSessions() ||
          context.UsersReloading() || messages.wait_flag() != 0) {
        return 0;
      }
      // For 5 seconds the counter starts at 11: ten rounds sleep, and the eleventh finds 1 and
      // gives up. A counter of 0 is left alone and means waiting without limit.
      if (steps != 0) {
        if (steps == 1) return 0;
        --steps;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kMessageWaitStepMilliseconds));
    }
  }

  // One clock reading serves both the test and the new hold, so the two times are exactly the hold
  // period apart.
  const auto now_time = context.MessagesNow();
  const SQL_TIMESTAMP_STRUCT now = UtcTimestampOf(now_time);
  const SQL_TIMESTAMP_STRUCT hold_until = UtcTimestampOf(now_time + std::chrono::seconds(kMessageHoldSeconds));
  uint64_t written = 0;
  // The write lock is needed because each message handed out gets a new hold time.
  messages.LockWrite();
  for (auto& [id, message] : messages.messages_) {
    if (!all && !IsZero(message.hold_until) && IsLater(message.hold_until, now)) continue;
    // Two ids and a type of 20 characters each, with ordinary timestamps, stay below 200
    // characters. The fraction is in nanoseconds, so 123000000 is written as 123.
    char numbers[256];
    (void)std::snprintf(numbers, sizeof numbers,
                        "<message id=\"%" PRId64 "\" from=\"%" PRId64
                        "\" submited_dt=\"%.4d-%.2u-%.2u\" submited_tm=\"%.2u:%.2u:%.2u:%.3u\" type=\"%" PRIu64
                        "\" avoid-join=\"%s\" already=\"%s\"",
                        message.id, message.sender, static_cast<int>(message.submitted.year),
                        static_cast<unsigned>(message.submitted.month), static_cast<unsigned>(message.submitted.day),
                        static_cast<unsigned>(message.submitted.hour), static_cast<unsigned>(message.submitted.minute),
                        static_cast<unsigned>(message.submitted.second),
                        static_cast<unsigned>(message.submitted.fraction / 1000000), message.type,
                        message.avoid_join ? "true" : "false", IsZero(message.hold_until) ? "false" : "true");
    std::u16string element;
    AppendAscii(element, numbers);
    if (message.text) {
      // Escapes a copy; the cached text stays raw for the next time it is handed out.
      std::u16string escaped = *message.text;
      NSquemot::XmlEscapeW(escaped);
      element += u" msg=\"";
      element += escaped;
      element += u'"';
    }
    // With data the start tag is closed after the byte count and the hex digits become the
    // content; without data the element closes itself.
    if (message.data) {
      (void)std::snprintf(numbers, sizeof numbers, " size=\"%u\">", static_cast<unsigned>(message.data->size()));
      AppendAscii(element, numbers);
    } else {
      element += u"/>";
    }
    (void)out.AppendWString(element);
    if (message.data) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      std::string hex;
      // Two digits per byte plus the ten characters of the end tag.
      hex.reserve(message.data->size() * 2 + 10);
      for (const uint8_t byte : *message.data) {
        // The high half comes first: the byte 0x4F becomes 4F.
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
      }
      hex += "</message>";
      (void)out.AppendStdString(hex);
    }
    // Set only after the element is formatted, because the already attribute tells from the old
    // value whether the message was held before.
    message.hold_until = hold_until;
    ++written;
  }
  messages.UnlockWrite();
  return written;
}

}  // namespace vantorel
