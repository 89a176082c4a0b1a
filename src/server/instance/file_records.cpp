// The records of uploaded files (praddfile, prdelfile, prtestfile): which
// user or document key may use a file waiting below the out-file prefix.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/routines/routine_buffers.h"
#include "database/routines/routine_call.h"
#include "filestores/user_file_records.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

// The current universal time with its milliseconds.
SQL_TIMESTAMP_STRUCT FileRecordUtcNow() {
  const auto now = std::chrono::system_clock::now();
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  SQL_TIMESTAMP_STRUCT stamp{};
  if (gmtime_r(&seconds, &utc) == nullptr) return stamp;
  stamp.year = static_cast<SQLSMALLINT>(utc.tm_year + 1900);
  stamp.month = static_cast<SQLUSMALLINT>(utc.tm_mon + 1);
  stamp.day = static_cast<SQLUSMALLINT>(utc.tm_mday);
  stamp.hour = static_cast<SQLUSMALLINT>(utc.tm_hour);
  stamp.minute = static_cast<SQLUSMALLINT>(utc.tm_min);
  stamp.second = static_cast<SQLUSMALLINT>(utc.tm_sec);
  stamp.fraction = static_cast<SQLUINTEGER>(milliseconds) * 1000000U;
  return stamp;
}

// The last component of a path: behind its last "/", else its last "\",
// else the whole path.
std::u16string FileRecordLastComponent(std::u16string_view path) {
  std::size_t cut = path.rfind(u'/');
  if (cut == std::u16string_view::npos) cut = path.rfind(u'\\');
  return std::u16string(cut == std::u16string_view::npos ? path : path.substr(cut + 1));
}

// Runs `work` on the given holder's connection (opened when empty) or, with
// none, on the instance's main connection under its mutex.
bool OnFileRecordConnection(ServerInstance& instance, std::unique_ptr<ServerDatabase>* connection,
                            NSquemot::GeneralLog* log, const std::function<bool(Database&)>& work) {
  if (connection != nullptr) {
    if (!instance.OpenMainDatabase(*connection, log, true)) return false;
    return work(**connection);
  }
  const std::unique_lock<std::recursive_timed_mutex> lock = instance.LockMainDatabase();
  std::unique_ptr<ServerDatabase>& main = instance.main_database();
  if (!lock.owns_lock() || !main) {
    if (log != nullptr) (void)log->LogText(kMsgConnectionLost, nullptr);
    return false;
  }
  return work(*main);
}

}  // namespace

bool ServerInstance::AddFileRecord(std::u16string_view path, int64_t key, std::optional<std::u16string_view> name,
                                   NSquemot::GeneralLog* log, std::unique_ptr<ServerDatabase>* connection,
                                   bool uploaded) {
  return OnFileRecordConnection(*this, connection, log, [&](Database& database) {
    RoutineTextBuffer stored(kFileRecordTextRoom);
    stored.Set(path);
    RoutineInt64Value owner{key};
    SQL_TIMESTAMP_STRUCT now = FileRecordUtcNow();
    SQLLEN now_indicator = sizeof now;
    RoutineTextBuffer file_name(kFileRecordTextRoom);  // NULL unless a name is given
    if (name) file_name.Set(*name);
    unsigned char flag = uploaded ? 1 : 0;
    SQLLEN flag_indicator = sizeof flag;
    int32_t status = 0;  // the procedure's answer is not looked at
    return CallFileRecordRoutine(database, log, u"praddfile",
                                 {stored.Argument(),
                                  owner.Argument(),
                                  {&now, 0, 23, &now_indicator, SQL_TYPE_TIMESTAMP, 3},
                                  file_name.Argument(),
                                  {&flag, 0, 0, &flag_indicator}},
                                 status);
  });
}

bool ServerInstance::DeleteFileRecord(bool& removed, std::u16string_view path, int64_t key, NSquemot::GeneralLog* log,
                                      std::unique_ptr<ServerDatabase>* connection) {
  removed = false;
  return OnFileRecordConnection(*this, connection, log, [&](Database& database) {
    return CallDeleteFileRecord(database, log, path, key, removed);
  });
}

bool ServerInstance::TestFileRecord(bool& allowed, std::u16string_view path, int64_t key,
                                    std::unique_ptr<ServerDatabase>* slot, std::u16string* file_name) {
  allowed = false;
  std::optional<std::u16string> stored_name;
  bool done = false;
  if (slot == nullptr) {
    done = OnFileRecordConnection(*this, nullptr, &log_, [&](Database& database) {
      return CallTestFileRecord(database, &log_, path, key, allowed, stored_name);
    });
  } else {
    // A connection the server dropped is no longer connected once a call
    // found out: it makes room for a new one, and the test, which changes
    // nothing, runs once more there.
    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
      if (*slot && !(*slot)->IsConnected()) slot->reset();
      const bool fresh = !*slot;
      if (!OpenMainDatabase(*slot, &log_, true)) return false;
      done = CallTestFileRecord(**slot, &log_, path, key, allowed, stored_name);
      if (done || fresh || (*slot)->IsConnected()) break;
    }
    if (!done && *slot && !(*slot)->IsConnected()) slot->reset();
  }
  if (!done) return false;
  if (allowed && file_name != nullptr) *file_name = stored_name ? *stored_name : FileRecordLastComponent(path);
  return true;
}

}  // namespace vantorel
