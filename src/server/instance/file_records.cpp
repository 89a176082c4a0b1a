// The records of uploaded files (praddfile, prdelfile, prtestfile): which
// user or document key may use a file waiting below the out-file prefix.

#include <algorithm>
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
    return CallAddFileRecord(database, log, path, key, name, uploaded);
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
