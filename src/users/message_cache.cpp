/*
 * Fills one user's message queue from the database and gives locked access to it. Load settles
 * which connection to use, and LoadFrom runs the routine there, binds its seven columns to one row
 * buffer and files each fetched row under its id. A load adds to the map without emptying it
 * first. Put, Find and MessageCount work on the same map, each taking the lock itself, so a caller
 * must not already hold it.
 */
#include "users/message_cache.h"

#include <sqlext.h>

#include <algorithm>
#include <array>
#include <memory>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/system_procedures/message_procedures.h"
#include "foundation/log/general_log.h"
#include "users/user_context.h"

namespace vantorel {

MessageCache::~MessageCache() {
  LockWrite();
  for (auto& [id, message] : messages_) {
    message.text.reset();
    message.data.reset();
  }
  UnlockWrite();
  messages_.clear();
}

bool MessageCache::Load(Database* database) {
  // A caller's own connection is used as it is, without taking the main connection's hold.
  if (database != nullptr) return LoadFrom(*database);
  MainDatabaseHold hold = context_.HoldMainDatabase();
  if (hold.database == nullptr) {
    if (NSquemot::GeneralLog* log = context_.UsersLog()) (void)log->LogText(kMsgConnectionLost, nullptr);
    return false;
  }
  return LoadFrom(*hold.database);  // the hold's lock goes with it
}

bool MessageCache::LoadFrom(Database& database) {
  NSquemot::GeneralLog* log = context_.UsersLog();
  int64_t recipient = recipient_;
  SQLLEN recipient_indicator = sizeof(recipient);
  // One unit more than the longest text: a whole 900-unit text and its
  // terminator.
  struct Row {
    int64_t id = 0;
    int64_t sender = 0;
    int64_t type = 0;
    SQL_TIMESTAMP_STRUCT submit{};
    char16_t text[kMessageTextMaximum + 1] = {};
    uint8_t data[kMessageDataMaximum] = {};
    uint8_t avoid_join = 0;
    // One per column, in column order: the length in bytes, or a negative marker for null or for
    // an unknown length.
    std::array<SQLLEN, 7> indicators{};
  };
  // The driver writes each fetched row to these addresses, so the buffer must stay in place until
  // the columns are unbound below.
  auto row = std::make_unique<Row>();
  RoutineCall call(database, log, UndeliveredMessagesRoutine());
  bool ok = call.Start(nullptr, {RoutineArgument{&recipient, 0, 0, &recipient_indicator}}) && call.NextSet();
  if (ok) {
    ok = database.BindCol(log, 1, SQL_C_SBIGINT, &row->id, 0, row->indicators.data()) &&
         database.BindCol(log, 2, SQL_C_SBIGINT, &row->sender, 0, &row->indicators[1]) &&
         database.BindCol(log, 3, SQL_C_SBIGINT, &row->type, 0, &row->indicators[2]) &&
         database.BindCol(log, 4, SQL_C_TYPE_TIMESTAMP, &row->submit, sizeof(row->submit), &row->indicators[3]) &&
         database.BindCol(log, 5, SQL_C_WCHAR, row->text, sizeof(row->text), &row->indicators[4]) &&
         database.BindCol(log, 6, SQL_C_BINARY, row->data, sizeof(row->data), &row->indicators[5]) &&
         database.BindCol(log, 7, SQL_C_BIT, &row->avoid_join, 1, &row->indicators[6]);
  }
  if (ok) {
    // Held over the whole fetch, so readers wait until the load has ended. Rows filed before a
    // failing fetch stay in the map.
    LockWrite();
    while (true) {
      // No further row ends the read; a failing fetch fails the load.
      const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
      if (code == SQL_NO_DATA) break;
      if (!database.CheckResult(log, code, u"Fetch", nullptr, true, false)) {
        ok = false;
        break;
      }
      UserMessage message;
      message.id = row->id;
      message.sender = row->sender;
      message.type = static_cast<uint64_t>(row->type);
      // A null column leaves the buffer as the previous row filled it, so the indicator has to be
      // asked before the value is used.
      message.submitted = row->indicators[3] == SQL_NULL_DATA ? SQL_TIMESTAMP_STRUCT{} : row->submit;
      message.avoid_join = row->indicators[6] != SQL_NULL_DATA && row->avoid_join != 0;
      if (row->indicators[4] != SQL_NULL_DATA) {
        // The indicator counts bytes and may exceed what fitted: 10 gives 5 units, 2000 gives 1000
        // and is cut to 900. A negative one means that the length is unknown, and the maximum is
        // taken.
        const std::size_t units = std::min<std::size_t>(
            row->indicators[4] >= 0 ? static_cast<std::size_t>(row->indicators[4]) / sizeof(char16_t)
                                    : kMessageTextMaximum,
            kMessageTextMaximum);
        message.text.emplace(row->text, units);
      }
      // A null column leaves the data absent, while a length of zero gives a present but empty
      // vector.
      if (row->indicators[5] != SQL_NULL_DATA) {
        const std::size_t bytes = std::min<std::size_t>(
            row->indicators[5] >= 0 ? static_cast<std::size_t>(row->indicators[5]) : kMessageDataMaximum,
            kMessageDataMaximum);
        message.data.emplace(row->data, row->data + bytes);
      }
      // An id already queued is replaced, and its hold time goes back to zero, as for a message
      // never handed out.
      messages_.insert_or_assign(message.id, std::move(message));
    }
    UnlockWrite();
  }
  // Called after a failure too, and its result counts: a load whose rows all arrived still fails
  // when this does.
  const bool finished = call.Finish();
  // The statement still points at the row buffer and the local recipient, which both end with this
  // function. If a step of the release fails, the rest are skipped and the statement is reset
  // instead.
  if (!database.UnbindCols(nullptr) || !database.ResetParams(nullptr) || !database.CloseCursor(nullptr)) {
    (void)database.ResetStatement(log, false);
  }
  return ok && finished;
}

void MessageCache::Put(UserMessage message) {
  LockWrite();
  messages_.insert_or_assign(message.id, std::move(message));
  UnlockWrite();
}

uint64_t MessageCache::MessageCount() {
  LockRead();
  const uint64_t count = messages_.size();
  UnlockRead();
  return count;
}

std::optional<UserMessage> MessageCache::Find(int64_t id) {
  LockRead();
  std::optional<UserMessage> found;
  const auto at = messages_.find(id);
  // Copied while the lock is held, so the caller's message is unaffected when the queued one is
  // replaced later.
  if (at != messages_.end()) found = at->second;
  UnlockRead();
  return found;
}

void SetMessageWaitFlag(MessageCache& messages, uint8_t flag) { messages.set_wait_flag(flag); }

}  // namespace vantorel
