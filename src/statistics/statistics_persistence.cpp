// The slots in the instance's main database: the start-up's load of the
// ring, one hour read, one hour written in one transaction, and the purge
// of the hours the ring no longer keeps. Every operation holds the main
// database's mutex while it uses the connection; the ring lock, where it is
// held, was taken before it.
#include <sql.h>
#include <sqlext.h>

#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "database/statements/transaction_scope.h"
#include "definitions/fields/field_definition.h"
#include "definitions/system_procedures/statistics_procedures.h"
#include "foundation/time/hour_stamp.h"
#include "statistics/map_refill.h"
#include "statistics/statistics.h"
#include "statistics/statistics_messages.h"
#include "statistics/stored_slot.h"

namespace vantorel {
namespace {

// A name column may hold 128 characters beyond the 16-bit plane.
constexpr std::size_t kNameReadUnits = 2 * kStoredNameUnits + 1;

// One 64-bit value bound to a call or a column.
struct BoundNumber {
  // The bound address stays the same for the object's whole life, so a later Set changes what the
  // next call with the same argument list sends.
  int64_t value = 0;
  SQLLEN indicator = 0;

  // Hands out addresses inside this object, so it must neither move nor die while the argument is
  // in use.
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
  void Set(int64_t number) {
    value = number;
    indicator = 0;
  }
  // -1 travels as NULL.
  void SetOrNull(int64_t number) {
    // The value stays -1 behind the NULL indicator; a later Set or SetOrNull with another number
    // resets the indicator to 0.
    Set(number);
    if (number == -1) indicator = SQL_NULL_DATA;
  }
};

// A name bound to a call: at most kStoredNameUnits units, or NULL.
struct BoundName {
  // One unit more than the longest stored name, for the terminator that Set writes.
  std::array<char16_t, kStoredNameUnits + 1> text{};
  SQLLEN indicator = SQL_NULL_DATA;

  RoutineArgument Argument(bool wide) {
    // The buffer is sized in bytes, the column in characters.
    RoutineArgument argument{text.data(), static_cast<int32_t>(sizeof text), kStoredNameUnits, &indicator};
    // Only the column's SQL type follows `wide`; the buffer holds 16-bit units in both cases, as
    // the C type below says.
    argument.sql_type = wide ? int16_t{SQL_WVARCHAR} : int16_t{SQL_VARCHAR};
    argument.c_type = SQL_C_WCHAR;
    return argument;
  }
  void Set(const char16_t* name) {
    // The old text stays in the buffer; the NULL indicator alone decides that no name is sent.
    if (name == nullptr) {
      indicator = SQL_NULL_DATA;
      return;
    }
    // The copy below has no bound of its own: the array has room only because the view is at most
    // kStoredNameUnits long.
    const std::u16string_view stored = StoredName(name);
    std::copy(stored.begin(), stored.end(), text.begin());
    text[stored.size()] = u'\0';
    // The length is in bytes and leaves out the terminator: a name of 3 units gives 6.
    indicator = static_cast<SQLLEN>(stored.size() * sizeof(char16_t));
  }
};

// A name column read back: none when NULL.
struct NameColumn {
  std::array<char16_t, kNameReadUnits> text{};
  SQLLEN indicator = 0;

  // Ends at the first zero unit, not at the length in the indicator. NULL and an empty name both
  // give an empty view, so a caller that must tell them apart asks IsNull.
  std::u16string_view View() const {
    if (indicator == SQL_NULL_DATA) return {};
    return std::u16string_view(text.data());
  }
  bool IsNull() const { return indicator == SQL_NULL_DATA; }
};

// Where one result column is written on each fetch. The defaults fit a 64-bit number, whose fixed
// size needs no buffer length.
struct ColumnBinding {
  int16_t c_type = SQL_C_SBIGINT;
  void* buffer = nullptr;
  int32_t length = 0;
  SQLLEN* indicator = nullptr;
};

// Both helpers keep pointers into their argument, which has to outlive the fetches made with the
// binding.
ColumnBinding NumberColumn(BoundNumber& number) { return {SQL_C_SBIGINT, &number.value, 0, &number.indicator}; }
ColumnBinding TextColumn(NameColumn& name) {
  return {SQL_C_WCHAR, name.text.data(), static_cast<int32_t>(sizeof name.text), &name.indicator};
}

// The value a number column read: 0 for NULL.
int64_t Read(const BoundNumber& number) { return number.indicator == SQL_NULL_DATA ? 0 : number.value; }

// Runs the get procedure `routine` for `key`, binds `columns` and calls
// `row` for every row fetched. False when a step failed (reported by the
// database layer); the rows before the failure were handed on.
bool ReadRows(Database& database, GeneralLog* log, const RoutineDescriptor& routine, int64_t key,
              std::span<const ColumnBinding> columns, const std::function<void()>& row) {
  BoundNumber bound_key;
  bound_key.Set(key);
  bool read = false;
  {
    // The inner scope ends the call object before the statement is released or reset below.
    RoutineCall call(database, log, routine);
    read = call.Start(nullptr, {bound_key.Argument()}) && call.NextSet();
    // The position in `columns` is the position in the result row; ODBC counts columns from 1,
    // hence i + 1. The first binding that fails ends the loop and skips the fetches.
    for (std::size_t i = 0; read && i < columns.size(); ++i) {
      const ColumnBinding& column = columns[i];
      read = database.BindCol(log, static_cast<uint16_t>(i + 1), column.c_type, column.buffer, column.length,
                              column.indicator);
    }
    // Each fetch overwrites the same bound buffers, so `row` has to copy what it needs before it
    // returns.
    while (read) {
      const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
      // The end of the rows is no failure: `read` stays true, also when there was no row at all.
      if (code == SQL_NO_DATA) break;
      if (!database.CheckResult(log, code, u"Fetch", nullptr, false, false)) {
        read = false;
        break;
      }
      row();
    }
    // Finish stands first so that it runs after a failed step too; the other order would skip it
    // whenever `read` is false.
    read = call.Finish() && read;
  }
  if (read) {
    ReleaseStatement(database, log);
  } else {
    (void)database.ResetStatement(log, false);  // a failed reset is logged; the next call resets again
  }
  return read;
}

// Runs an add procedure with the bound values; false, after 1000202 for a
// value other than 0, when it did not store its row.
bool RunAdd(Database& database, GeneralLog* log, const RoutineDescriptor& routine,
            const std::vector<RoutineArgument>& arguments) {
  int32_t status = 0;
  // A call that fails as such ends here, before `status` is looked at, since it then holds no
  // answer of the procedure.
  if (!CallRoutineOnce(database, log, routine, arguments, status)) return false;
  if (status == 0) return true;
  if (log != nullptr) (void)log->LogInt32(kMsgStatisticsProcedureFailed, status);
  return false;
}

// Writes one slot as rows under a common key. Each kind builds its argument list once over local
// buffers and refills those buffers for every row. It opens no transaction itself: SaveSlot wraps
// Write in one, so that a failure half-way leaves no partial hour.
class SlotWriter {
 public:
  SlotWriter(Database& database, GeneralLog* log, bool wide) : database_(database), log_(log), wide_(wide) {}

  // The hour row, then the rows of each kind that has entries.
  bool Write(const StatisticsSlot& slot) {
    // Every argument list below points at key_, so it is set before the first row is written.
    key_.Set(slot.key);
    // The first failure skips the remaining kinds. The hour row matters most: LoadSlot takes an
    // hour without one as not stored and doesn't look for its other rows.
    return WriteHour(slot) && WriteDocuments(slot) && WriteProfiles(slot) && WriteQueries(slot) && WriteIndexes(slot) &&
           WriteActions(slot);
  }

 private:
  bool WriteHour(const StatisticsSlot& slot) {
    StoredHourValues values{};
    FillHourValues(slot, values);
    std::array<BoundNumber, kStoredHourValues> bound{};
    // The key comes first, then the values in index order, the order in which LoadSlot binds the
    // hour's columns. `bound` is a fixed array, so the addresses taken in the loop stay valid
    // until the call.
    std::vector<RoutineArgument> arguments = {key_.Argument()};
    for (std::size_t i = 0; i < values.size(); ++i) {
      bound[i].Set(values[i]);
      arguments.push_back(bound[i].Argument());
    }
    return RunAdd(database_, log_, AddStatisticsRoutine(), arguments);
  }

  bool WriteDocuments(const StatisticsSlot& slot) {
    if (slot.documents.empty()) return true;
    BoundName name;
    std::array<BoundNumber, kStoredDocumentValues> bound{};
    // Built once for all rows: the list holds addresses, and the Set calls in the loop change what
    // stands behind them.
    std::vector<RoutineArgument> arguments = {key_.Argument(), name.Argument(wide_)};
    for (BoundNumber& number : bound) arguments.push_back(number.Argument());
    StoredDocumentValues values{};
    for (const auto& [type, record] : slot.documents) {
      name.Set(type);
      FillDocumentValues(record, values);
      for (std::size_t i = 0; i < values.size(); ++i) bound[i].Set(values[i]);
      if (!RunAdd(database_, log_, AddDocumentStatisticsRoutine(), arguments)) return false;
    }
    return true;
  }

  bool WriteProfiles(const StatisticsSlot& slot) {
    if (slot.mail.profiles.empty()) return true;
    std::array<BoundNumber, 6> bound{};
    std::vector<RoutineArgument> arguments = {key_.Argument()};
    for (BoundNumber& number : bound) arguments.push_back(number.Argument());
    for (const auto& [profile, counters] : slot.mail.profiles) {
      // The order of these six is the column order LoadSlot reads back. The counters travel as
      // signed 64-bit numbers; the cast back on loading restores the same bits, so a value above
      // INT64_MAX survives the two casts.
      bound[0].Set(profile);
      bound[1].Set(static_cast<int64_t>(counters.documents));
      bound[2].Set(static_cast<int64_t>(counters.sent));
      bound[3].Set(static_cast<int64_t>(counters.notifications));
      bound[4].Set(static_cast<int64_t>(counters.handled));
      bound[5].Set(static_cast<int64_t>(counters.looptime));
      if (!RunAdd(database_, log_, AddSyncStatisticsRoutine(), arguments)) return false;
    }
    return true;
  }

  bool WriteQueries(const StatisticsSlot& slot) {
    if (slot.system.query_stats.empty()) return true;
    BoundNumber user;
    BoundNumber setting;
    BoundName type;
    std::array<BoundNumber, 7> bound{};
    std::vector<RoutineArgument> arguments = {key_.Argument(), user.Argument(), setting.Argument(),
                                              type.Argument(wide_)};
    for (BoundNumber& number : bound) arguments.push_back(number.Argument());
    for (const auto& [key, stat] : slot.system.query_stats) {
      // An identity without samples gets no row, so it is absent from the map after a load.
      if (stat.count == 0) continue;
      // An absent user, setting or type is stored as NULL, and LoadSlot turns NULL back into -1 or
      // a null type, so the key compares equal again after a round trip.
      user.SetOrNull(key.user);
      setting.SetOrNull(key.setting);
      type.Set(key.type);
      bound[0].Set(static_cast<int64_t>(stat.count));
      bound[1].Set(static_cast<int64_t>(stat.avg));
      bound[2].Set(static_cast<int64_t>(stat.sumsq));
      bound[3].Set(static_cast<int64_t>(stat.disperse));
      bound[4].Set(static_cast<int64_t>(stat.avg_fetch));
      bound[5].Set(static_cast<int64_t>(stat.sumsq_fetch));
      bound[6].Set(static_cast<int64_t>(stat.disperse_fetch));
      if (!RunAdd(database_, log_, AddQueryStatisticsRoutine(), arguments)) return false;
    }
    return true;
  }

  bool WriteIndexes(const StatisticsSlot& slot) {
    if (slot.system.index_stats.empty()) return true;
    BoundNumber id;
    BoundNumber count;
    // The list can be const because only the numbers it points at change from row to row.
    const std::vector<RoutineArgument> arguments = {key_.Argument(), id.Argument(), count.Argument()};
    for (const auto& [field, stat] : slot.system.index_stats) {
      // The null test has to come before Id() is called on the field.
      if (stat.count == 0 || field == nullptr) continue;
      id.Set(int64_t{field->Id()});
      count.Set(static_cast<int64_t>(stat.count));
      if (!RunAdd(database_, log_, AddIndexStatisticsRoutine(), arguments)) return false;
    }
    return true;
  }

  bool WriteActions(const StatisticsSlot& slot) {
    if (slot.system.action_stats.empty()) return true;
    BoundName name;
    std::array<BoundNumber, 6> bound{};
    std::vector<RoutineArgument> arguments = {key_.Argument(), name.Argument(wide_)};
    for (BoundNumber& number : bound) arguments.push_back(number.Argument());
    for (const auto& [service, stat] : slot.system.action_stats) {
      // A service with failures only is still written; just entries without any call are left out.
      if (stat.success == 0 && stat.fail == 0) continue;
      name.Set(service);
      bound[0].Set(static_cast<int64_t>(stat.success));
      bound[1].Set(static_cast<int64_t>(stat.fail));
      bound[2].Set(static_cast<int64_t>(stat.avg));
      bound[3].Set(static_cast<int64_t>(stat.sumsq));
      bound[4].Set(static_cast<int64_t>(stat.disperse));
      bound[5].Set(static_cast<int64_t>(stat.max_depth));
      if (!RunAdd(database_, log_, AddActionStatisticsRoutine(), arguments)) return false;
    }
    return true;
  }

  Database& database_;
  GeneralLog* log_;
  const bool wide_;
  // Shared by the argument lists of all kinds; Write sets it once per slot.
  BoundNumber key_;
};

}  // namespace

// Fills the ring from the oldest hour at index 0 to the present hour at the last index. An hour
// that can't be read doesn't stop the load; it only turns the result false.
bool Statistics::Load() {
  const std::lock_guard<std::mutex> hold(lock_);
  running_.Clear();
  const std::time_t now = Now();
  std::tm local{};
  (void)localtime_r(&now, &local);
  // Goes back one hour less than the ring has slots, because the present hour takes a slot too.
  // With 24 slots this would be 23 hours ago, and the 24th key would be the present hour.
  const NSquemot::HourStamp first =
      NSquemot::AddHoursToHourStamp(NSquemot::MakeHourStamp(&local), static_cast<int16_t>(1 - kStatisticsSlotCount));
  GeneralLog* log = host_.StatisticsLog();
  {
    // This hold ends with the block; the purge and each LoadSlot take the database mutex anew, so
    // it is free between hours while lock_ stays held.
    const std::unique_lock<std::recursive_timed_mutex> database_hold = host_.LockStatisticsDatabase();
    Database* database = database_hold.owns_lock() ? host_.OpenStatisticsDatabase() : nullptr;
    int32_t status = 0;
    // What the rewrite of older keys answers changes nothing here.
    if (database != nullptr) (void)CallRoutineOnce(*database, log, FixStatisticsIdRoutine(), {}, status);
  }
  // Runs before the hours are read, and a failed purge doesn't keep them from being loaded.
  if (host_.DeleteStatisticsOn()) (void)DeleteStoredRows(static_cast<int64_t>(first));  // reports its failure

  bool result = true;
  NSquemot::HourStamp key = first;
  for (uint16_t index = 0; index < kStatisticsSlotCount; ++index) {
    current_.store(index, std::memory_order_release);
    // LoadSlot stands before `result` so that it runs for every slot; `result` only limits the
    // message to the first failure.
    if (!LoadSlot(static_cast<int64_t>(key), ring_[index]) && result) {
      if (log != nullptr) (void)log->LogText(kMsgStatisticsHourUnread, nullptr);
      result = false;
    }
    // Advances after a failed hour too, so that index and key stay in step.
    key = NSquemot::AddHoursToHourStamp(key, 1);
  }
  current_.store(kStatisticsSlotCount - 1, std::memory_order_release);
  return result;
}

// Returns true with an empty slot when the hour has no stored row, and false when the database is
// unavailable or a read fails. After a failed read the slot may hold part of the hour, since rows
// are entered as they arrive.
bool Statistics::LoadSlot(int64_t key, StatisticsSlot& slot) {
  // The document records are refilled where they stand: a ring slot meets
  // the same types hour after hour, and freeing and making them again for
  // every hour of a load is most of what it spends beside the database.
  DocumentStatMap kept_documents = std::move(slot.documents);
  // Has to follow the move above, or it would empty the document records that are to be kept.
  slot.Clear();
  // Clear leaves the key alone, so the slot would otherwise carry the hour it held before.
  slot.key = key;
  slot.documents = std::move(kept_documents);
  MapRefill<DocumentStatMap> documents(slot.documents);
  GeneralLog* log = host_.StatisticsLog();
  const std::unique_lock<std::recursive_timed_mutex> database_hold = host_.LockStatisticsDatabase();
  Database* database = database_hold.owns_lock() ? host_.OpenStatisticsDatabase() : nullptr;
  if (database == nullptr) return false;

  std::array<BoundNumber, kStoredHourValues> hour{};
  // Room for the widest row, the hour's.
  std::vector<ColumnBinding> columns;
  columns.reserve(kStoredHourValues);
  // Binding order is column order; the lambda reads hour[i] back into values[i], matching what
  // WriteHour sent.
  for (BoundNumber& number : hour) columns.push_back(NumberColumn(number));
  bool stored = false;
  if (!ReadRows(*database, log, GetStatisticsRoutine(), key, columns, [&] {
        StoredHourValues values{};
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = Read(hour[i]);
        ReadHourValues(values, slot);
        // Set again after ReadHourValues has worked on the slot, so that the key is the requested
        // hour in any case.
        slot.key = key;
        stored = true;
      })) {
    return false;
  }
  // No hour row means nothing was saved for this hour, which is a success; the five detail reads
  // are skipped.
  if (!stored) return true;

  // One name buffer serves the document, query and action reads, which run one after the other.
  NameColumn name;
  std::array<BoundNumber, kStoredDocumentValues> document{};
  columns = {TextColumn(name)};
  for (BoundNumber& number : document) columns.push_back(NumberColumn(number));
  if (!ReadRows(*database, log, GetDocumentStatisticsRoutine(), key, columns, [&] {
        if (name.IsNull()) return;
        StoredDocumentValues values{};
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = Read(document[i]);
        // The map compares names by address, so the text just read must be interned; the buffer's
        // own address would be the same for every row.
        NSquemot::StatRecord& record = documents[names_.InternString(name.View())];
        // A kept record may still hold the figures of the hour the slot had before.
        record = NSquemot::StatRecord{};
        ReadDocumentValues(values, record);
      })) {
    return false;
  }

  std::array<BoundNumber, 6> profile{};
  columns.clear();
  for (BoundNumber& number : profile) columns.push_back(NumberColumn(number));
  if (!ReadRows(*database, log, GetSyncStatisticsRoutine(), key, columns, [&] {
        // A NULL profile reads as 0 and lands in the entry of profile 0.
        MailProfileCounters& counters = slot.mail.profiles[Read(profile[0])];
        counters.documents = static_cast<uint64_t>(Read(profile[1]));
        counters.sent = static_cast<uint64_t>(Read(profile[2]));
        counters.notifications = static_cast<uint64_t>(Read(profile[3]));
        counters.handled = static_cast<uint64_t>(Read(profile[4]));
        counters.looptime = static_cast<uint64_t>(Read(profile[5]));
      })) {
    return false;
  }

  BoundNumber user;
  BoundNumber setting;
  std::array<BoundNumber, 7> query{};
  columns = {NumberColumn(user), NumberColumn(setting), TextColumn(name)};
  for (BoundNumber& number : query) columns.push_back(NumberColumn(number));
  if (!ReadRows(*database, log, GetQueryStatisticsRoutine(), key, columns, [&] {
        // Read isn't used for the ids because it would turn NULL into 0, a different key from the
        // -1 that stands for none.
        const QueryStatKey query_key{.user = user.indicator == SQL_NULL_DATA ? -1 : user.value,
                                     .setting = setting.indicator == SQL_NULL_DATA ? -1 : setting.value,
                                     .type = name.IsNull() ? nullptr : names_.InternString(name.View())};
        QueryStat& stat = slot.system.query_stats[query_key];
        stat.count = static_cast<uint64_t>(Read(query[0]));
        stat.avg = static_cast<uint64_t>(Read(query[1]));
        stat.sumsq = static_cast<uint64_t>(Read(query[2]));
        stat.disperse = static_cast<uint64_t>(Read(query[3]));
        stat.avg_fetch = static_cast<uint64_t>(Read(query[4]));
        stat.sumsq_fetch = static_cast<uint64_t>(Read(query[5]));
        stat.disperse_fetch = static_cast<uint64_t>(Read(query[6]));
      })) {
    return false;
  }

  BoundNumber id;
  BoundNumber count;
  columns = {NumberColumn(id), NumberColumn(count)};
  if (!ReadRows(*database, log, GetIndexStatisticsRoutine(), key, columns, [&] {
        const FieldDefinition* field = nullptr;
        const int64_t xdsid = Read(id);
        // The lookup takes 32 bits. Without this test the cast would wrap, and 4294967296 would be
        // looked up as id 0.
        if (xdsid < 0 || xdsid > int64_t{UINT32_MAX}) return;
        (void)host_.WithReadyContext(
            [&](StatisticsContext& context) { field = context.IndexedField(static_cast<uint32_t>(xdsid)); });
        // The field stays null when the context isn't ready or doesn't know the id; such a row is
        // dropped and the load goes on.
        if (field != nullptr) slot.system.index_stats[field].count = static_cast<uint64_t>(Read(count));
      })) {
    return false;
  }

  std::array<BoundNumber, 6> action{};
  columns = {TextColumn(name)};
  for (BoundNumber& number : action) columns.push_back(NumberColumn(number));
  // The last read, so its outcome is the outcome of the whole slot.
  return ReadRows(*database, log, GetActionStatisticsRoutine(), key, columns, [&] {
    if (name.IsNull()) return;
    ActionStat& stat = slot.system.action_stats[names_.InternString(name.View())];
    stat.success = static_cast<uint64_t>(Read(action[0]));
    stat.fail = static_cast<uint64_t>(Read(action[1]));
    stat.avg = static_cast<uint64_t>(Read(action[2]));
    stat.sumsq = static_cast<uint64_t>(Read(action[3]));
    stat.disperse = static_cast<uint64_t>(Read(action[4]));
    stat.max_depth = static_cast<uint64_t>(Read(action[5]));
  });
}

// Stores the slot completely or not at all. The slot's flags aren't touched here; the result tells
// the caller whether the rows were committed.
bool Statistics::SaveSlot(StatisticsSlot& slot) {
  GeneralLog* log = host_.StatisticsLog();
  bool saved = false;
  {
    const std::unique_lock<std::recursive_timed_mutex> database_hold = host_.LockStatisticsDatabase();
    Database* database = database_hold.owns_lock() ? host_.OpenStatisticsDatabase() : nullptr;
    if (database != nullptr) {
      // Left uncommitted, the scope rolls every row of the hour back.
      TransactionScope transaction(*database, log, true);
      // The order carries the rule: nothing is written without an active transaction, and nothing
      // is committed unless every row was stored.
      saved = transaction.active() && SlotWriter(*database, log, host_.WideTextParameters()).Write(slot) &&
              transaction.Commit();
    }
  }
  // Covers every cause, from a database that couldn't be locked or opened to a failed commit, and
  // is logged once the database mutex is released.
  if (!saved && log != nullptr) (void)log->LogInt64(kMsgStatisticsNotSaved, slot.key);
  return saved;
}

bool Statistics::DeleteStoredRows(int64_t key) {
  GeneralLog* log = host_.StatisticsLog();
  const std::unique_lock<std::recursive_timed_mutex> database_hold = host_.LockStatisticsDatabase();
  Database* database = database_hold.owns_lock() ? host_.OpenStatisticsDatabase() : nullptr;
  if (database == nullptr) return false;
  // Declared after the mutex hold, so on an early return it is destroyed first and the rollback
  // still runs under the mutex.
  TransactionScope transaction(*database, log, true);
  BoundNumber bound_key;
  bound_key.Set(key);
  int32_t status = 0;
  // Here the procedure gave no answer, so the message carries no value; the branch below logs the
  // value it answered.
  if (!transaction.active() ||
      !CallRoutineOnce(*database, log, DeleteStatisticsRoutine(), {bound_key.Argument()}, status)) {
    if (log != nullptr) (void)log->LogText(kMsgStatisticsNotDeleted, nullptr);
    return false;
  }
  // Leaves without Commit, so whatever the procedure deleted before answering is rolled back.
  if (status != 0) {
    if (log != nullptr) (void)log->LogInt32(kMsgStatisticsNotDeleted, status);
    return false;
  }
  return transaction.Commit();
}

}  // namespace vantorel
