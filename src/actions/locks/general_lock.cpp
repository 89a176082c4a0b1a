// The lock handler over prlock, prunlock and prlockstatus, and the two
// branches around it.
#include "actions/locks/general_lock.h"

#include <sqlext.h>

#include <QDomElement>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/attribute_values.h"
#include "actions/reply_text.h"
#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/lock_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The doc-type goes to the procedures in a column of this many characters.
constexpr std::size_t kDocTypeColumn = 200;

// The tails of take and release by the procedure's answer.
const char* TakeTail(int32_t status) {
  // Each tail begins with the quote that closes the doc-type attribute AppendOpening leaves open,
  // so it fits only straight after that call. Status 2 still counts as ok and just adds a
  // description. Answers other than 1 to 3, including the 0 GeneralLock starts from, read as a
  // database error.
  switch (status) {
    case 1:
      return "\" lock=\"true\" status=\"ok\"/>";
    case 2:
      return "\" descr=\"Zaznam byl aktualizovan\" lock=\"true\" status=\"ok\"/>";
    case 3:
      return "\" lock=\"true\" status=\"fail\" descr=\"Zaznam zamcen jinym uzivatelem\"/>";
    default:
      return "\" lock=\"true\" status=\"fail\" descr=\"Doslo k databazove chybe\"/>";
  }
}

// Same contract as TakeTail, but the ok and fail replies carry lock="false". Status 2, a record
// that does not exist, is reported as ok, so the client need not treat it as a failure.
const char* ReleaseTail(int32_t status) {
  switch (status) {
    case 1:
      return "\" lock=\"false\" status=\"ok\"/>";
    case 2:
      return "\" descr=\"Zaznam neexistuje\" lock=\"false\" status=\"ok\"/>";
    case 3:
      return "\" lock=\"false\" status=\"fail\" descr=\"Zaznam zamcen jinym uzivatelem\"/>";
    default:
      return "\" lock=\"false\" status=\"fail\" descr=\"Doslo k databazove chybe\"/>";
  }
}

// The id and the doc-type as every call binds them.
struct LockArguments {
  // A doc-type longer than the column is cut: 250 characters bind as 200 with an indicator of 400,
  // since ODBC counts the length in bytes. The array is zero-filled and one unit longer than the
  // column, so the text stays terminated even when full.
  LockArguments(int64_t record, std::u16string_view doc_type) : id(record) {
    const std::size_t length = std::min(doc_type.size(), kDocTypeColumn);
    std::copy_n(doc_type.begin(), length, text.begin());
    text_indicator = static_cast<SQLLEN>(length * sizeof(char16_t));
  }
  // The argument points into this object, which therefore has to stay in place until the procedure
  // call has finished.
  RoutineArgument Id() { return {&id, 0, 0, &id_indicator}; }
  RoutineArgument Text() {
    // The buffer length is in bytes (201 * 2 = 402) while the column size is in characters (200).
    return {text.data(), static_cast<int32_t>(text.size() * sizeof(char16_t)), kDocTypeColumn, &text_indicator};
  }
  int64_t id;
  SQLLEN id_indicator = sizeof(int64_t);
  std::array<char16_t, kDocTypeColumn + 1> text{};
  SQLLEN text_indicator = 0;
};

// prlock or prunlock: their answer into `status`. False on a failure.
bool CallStatus(Database& database, NSquemot::GeneralLog& log, const RoutineDescriptor& routine,
                const std::vector<RoutineArgument>& arguments, int32_t& status) {
  RoutineCall call(database, &log, routine);
  if (!call.Start(&status, arguments)) return AbandonRoutineCall(call, database, &log);
  // The sets are stepped over unread. ODBC may not deliver a procedure's return value until its
  // results are used up, so `status` is not to be relied on before this loop ends.
  while (call.NextSet()) {
  }
  // The result is kept before the statement is released, so the release runs on failure too and
  // does not alter the answer.
  const bool finished = call.Finish();
  ReleaseStatement(database, &log);
  return finished;
}

// The holder of a lock, when there is one.
struct LockHolder {
  // Stays 0 when the row's user column is NULL.
  int64_t user = 0;
  // Empty when the row's end column is NULL; the reply then leaves out the date and time.
  std::optional<SQL_TIMESTAMP_STRUCT> until;
};

// Has three outcomes: false is a failed call, true with an empty `holder` means no row and so no
// lock, true with a value is the lock found.
bool QueryLock(Database& database, NSquemot::GeneralLog& log, LockArguments& arguments,
               std::optional<LockHolder>& holder) {
  holder.reset();
  RoutineCall call(database, &log, LockStatusRoutine());
  int64_t user = 0;
  SQLLEN user_indicator = 0;
  SQL_TIMESTAMP_STRUCT until{};
  SQLLEN until_indicator = 0;
  // The status says nothing the row does not.
  int32_t status = 0;
  // The order matters: the call is started, its first result set reached, and the columns bound
  // before the fetch fills them. A call that yields no result set is treated as a failure, unlike
  // a set without rows.
  if (!call.Start(&status, {arguments.Id(), arguments.Text()}) || !call.NextSet() ||
      !database.BindCol(&log, 1, SQL_C_SBIGINT, &user, 0, &user_indicator) ||
      !database.BindCol(&log, 2, SQL_C_TYPE_TIMESTAMP, &until, sizeof until, &until_indicator) ||
      !database.CheckUsable(&log)) {
    return AbandonRoutineCall(call, database, &log);
  }
  // A single row is read, and SQL_NO_DATA is a normal answer that leaves `holder` empty.
  const SQLRETURN fetched = database.Api().Fetch(database.StatementHandle());
  if (fetched != SQL_NO_DATA) {
    if (!database.CheckResult(&log, fetched, u"Fetch", nullptr, true, false)) {
      return AbandonRoutineCall(call, database, &log);
    }
    // A NULL column leaves its buffer unwritten, so the indicators decide whether the values
    // count.
    holder = LockHolder{user_indicator == SQL_NULL_DATA ? 0 : user,
                        until_indicator == SQL_NULL_DATA ? std::nullopt : std::optional(until)};
  }
  while (call.NextSet()) {
  }
  const bool finished = call.Finish();
  ReleaseStatement(database, &log);
  return finished;
}

// Continues the element after AppendOpening. The quote that opens the last text closes untiltime
// when there is an end, and userid when there is none. Numbers are not padded: 5 March 2024,
// 9:07:00 gives untildate="2024-3-5" untiltime="9:7:0".
void AppendHolder(NSquemot::Buffer& reply, const LockHolder& holder) {
  (void)reply.AppendText("\" userid=\"");
  (void)reply.AppendInteger(holder.user);
  if (holder.until) {
    const SQL_TIMESTAMP_STRUCT& until = *holder.until;
    // The widest 16-bit fields give 61 characters, so the text is not truncated and `length` stays
    // within the array.
    std::array<char, 96> text{};
    const int length = std::snprintf(text.data(), text.size(), "\" untildate=\"%d-%u-%u\" untiltime=\"%u:%u:%u",
                                     static_cast<int>(until.year), static_cast<unsigned>(until.month),
                                     static_cast<unsigned>(until.day), static_cast<unsigned>(until.hour),
                                     static_cast<unsigned>(until.minute), static_cast<unsigned>(until.second));
    (void)reply.AppendCopy(text.data(), length);
  }
  (void)reply.AppendText("\" lock=\"True\" status=\"ok\"/>");
}

// Leaves the doc-type attribute open: whatever follows must start with a quote. The doc-type comes
// from the request and is escaped here.
void AppendOpening(NSquemot::Buffer& reply, int8_t mode, int64_t id, std::u16string_view doc_type) {
  (void)reply.AppendText(mode == kLockReleaseAny ? "<admin-unlock id=\"" : "<general-lock id=\"");
  (void)reply.AppendInteger(id);
  (void)reply.AppendText("\" doc-type=\"");
  AppendEscaped(reply, doc_type);
}

// The mode of `lock` for a valid id: "true" takes, "false" releases,
// anything else queries.
int8_t LockModeOf(const QDomElement& element) {
  // The comparison is case-sensitive, and a missing attribute reads as empty, so "TRUE" or no
  // attribute at all is a query.
  const QString lock = element.attribute(QStringLiteral("lock"));
  if (lock == QStringLiteral("true")) return kLockTake;
  if (lock == QStringLiteral("false")) return kLockRelease;
  return kLockQuery;
}

// Serves both actions: `admin_` picks the element name and fixes the mode, so the lock attribute
// is ignored for admin-unlock.
class LockAction final : public ActionHandler {
 public:
  LockAction(LockHost& host, bool admin) : host_(host), admin_(admin) {}
  void Run(ActionCall& call) override {
    const QDomElement& element = call.element;
    const std::optional<int64_t> id = ReadNumberAttribute<int64_t>(element, QStringLiteral("id"));
    // An id that cannot be read keeps this mode, which GeneralLock answers before it touches the
    // database.
    int8_t mode = admin_ ? kUnlockInvalidId : kLockInvalidId;
    if (id) mode = admin_ ? kLockReleaseAny : LockModeOf(element);
    // A missing or unreadable timeout becomes 0, which asks for a lock without an end.
    const int32_t timeout = ReadNumberAttribute<int32_t>(element, QStringLiteral("timeout")).value_or(0);
    const QString doc_type = element.attribute(QStringLiteral("doc-type"));
    // The view borrows the storage of `doc_type`, which has to live until GeneralLock returns.
    const std::u16string_view doc_type_text(reinterpret_cast<const char16_t*>(doc_type.utf16()),
                                            static_cast<std::size_t>(doc_type.size()));
    RequestFrame& frame = call.frame;
    // False means the reply is still untouched, so a whole error element can be written here.
    // Refusals and an unreadable id return true and do not mark the call as failed.
    if (!GeneralLock(host_, frame.log, frame.reply, frame.main_database, mode, id.value_or(0), doc_type_text, timeout,
                     call.caller)) {
      (void)frame.reply.AppendText(admin_ ? "<admin-unlock type=\"error\" descr=\"Pri provadeni doslo k chybe\">"
                                          : "<general-lock type=\"error\" descr=\"Pri provadeni doslo k chybe\">");
      (void)frame.log.Flush();
      (void)frame.reply.AppendText(admin_ ? "</admin-unlock>" : "</general-lock>");
      call.Fail();
    }
  }

 private:
  LockHost& host_;
  const bool admin_;
};

}  // namespace

bool GeneralLock(LockHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                 std::unique_ptr<ServerDatabase>* main_database, int8_t mode, int64_t id, std::u16string_view doc_type,
                 int32_t timeout, const UserEntry* caller) {
  if (mode == kLockInvalidId) {
    (void)reply.AppendText("<general-lock type=\"error\" descr=\"Nerozpoznane id.\"/>");
    return true;
  }
  if (mode == kUnlockInvalidId) {
    (void)reply.AppendText("<admin-unlock type=\"error\" descr=\"Nerozpoznane id.\"/>");
    return true;
  }
  // The null test has to come first, because the host is handed the dereferenced holder and the
  // next line relies on it being filled.
  if (main_database == nullptr || !host.OpenLockDatabase(*main_database, log)) return false;
  Database& database = **main_database;
  // Either right is enough, and a request without a caller is refused. The check follows the
  // opening, so a database that cannot be opened is reported ahead of a missing right.
  if (mode == kLockReleaseAny &&
      (caller == nullptr || (!caller->HasRight(kRightAdmin) && !caller->HasRight(kRightUnlock)))) {
    AppendOpening(reply, mode, id, doc_type);
    (void)reply.AppendText("\" lock=\"false\" status=\"fail\" descr=\"Nemate dostatecna opravneni\"/>");
    return true;
  }
  LockArguments arguments(id, doc_type);
  int64_t user = caller != nullptr ? caller->key() : 0;
  // Releasing anyone's lock uses the same procedure as releasing one's own; the difference is that
  // the user goes as NULL instead of the caller's key.
  SQLLEN user_indicator = mode == kLockReleaseAny ? SQLLEN{SQL_NULL_DATA} : SQLLEN{sizeof user};
  const RoutineArgument user_argument{&user, 0, 0, &user_indicator};
  if (mode == kLockQuery) {
    std::optional<LockHolder> holder;
    // The opening is appended after the call has succeeded, here and in the branches below, which
    // keeps the promise that false leaves the reply untouched.
    if (!QueryLock(database, log, arguments, holder)) return false;
    AppendOpening(reply, mode, id, doc_type);
    if (holder) {
      AppendHolder(reply, *holder);
    } else {
      (void)reply.AppendText("\" lock=\"False\" status=\"ok\"/>");
    }
    return true;
  }
  int32_t status = 0;
  if (mode == kLockTake) {
    int32_t till = timeout;
    // Timeout 0 goes as NULL; 30 goes as the value 30 with an indicator of 4 bytes.
    SQLLEN till_indicator = timeout == 0 ? SQLLEN{SQL_NULL_DATA} : SQLLEN{sizeof till};
    if (!CallStatus(database, log, LockRoutine(),
                    {user_argument, arguments.Id(), arguments.Text(), {&till, 0, 0, &till_indicator}}, status)) {
      return false;
    }
    AppendOpening(reply, mode, id, doc_type);
    (void)reply.AppendText(TakeTail(status));
    return true;
  }
  // Reached by both release modes; the take and query modes have returned by now.
  if (!CallStatus(database, log, UnlockRoutine(), {user_argument, arguments.Id(), arguments.Text()}, status)) {
    return false;
  }
  AppendOpening(reply, mode, id, doc_type);
  (void)reply.AppendText(ReleaseTail(status));
  return true;
}

bool RegisterLockActions(ActionRegistry& registry, LockHost& host) {
  // The second registration runs even when the first has failed, and the answer is true when both
  // succeeded.
  const bool lock = registry.Register(u"general-lock", std::make_shared<LockAction>(host, false));
  return registry.Register(u"admin-unlock", std::make_shared<LockAction>(host, true)) && lock;
}

}  // namespace vantorel
