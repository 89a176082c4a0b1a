/*
 * Lets tests build a user table from literal rows and watch what the code under test asks of its
 * surroundings. Rows go through FillTable into the table's columns, and BuiltTable then has the
 * table make its entries from them. The web and mail fakes keep what they were told in public
 * members, behind a mutex or in atomics so that calls may come from several threads. The user
 * context ties the fakes together: it answers from members that a test sets, and its default text
 * lengths and digest size match those of the hand-filled tables.
 */
#pragma once
// Hand-filled user tables and recording fakes of the web server, the
// mail-synchronisation service and the application context.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/server_database.h"
#include "users/user_context.h"
#include "users/user_seams.h"
#include "users/user_table.h"

namespace vantorel::test_support {

// Trailing values may be left out: {2, u"bob"} makes a user of role 1 in division 1 with an empty
// impersonation list and without the live right.
struct HandRow {
  HandRow(int64_t row_key, std::u16string row_login, uint16_t row_role = 1, int64_t row_division = 1,
          std::u16string row_impersonate = {}, bool row_live = false)
      : key(row_key),
        login(std::move(row_login)),
        role(row_role),
        division(row_division),
        impersonate(std::move(row_impersonate)),
        live(row_live) {}

  int64_t key;
  std::u16string login;
  uint16_t role;
  int64_t division;
  std::u16string impersonate;  // the impersonation list
  bool live;
};

// Login names up to 16 units, impersonation lists up to 40.
inline UserTextLengths HandLengths() {
  // Starting from the defaults leaves the other text columns at their usual width; only the two
  // limits that tests count on are fixed here.
  UserTextLengths lengths = DefaultUserTextLengths();
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 16;
  lengths[static_cast<std::size_t>(UserText::kImpersonationList)] = 40;
  return lengths;
}

// Writes `text` into the cell of `row` in the text column `which`.
inline void PutUserText(UserColumns& columns, UserText which, std::size_t row, const std::u16string& text) {
  // A text column is one flat run of cells, so with a width of 16 the text of row 2 starts at unit
  // 32. The copy neither cuts nor adds a terminator: the caller keeps the text within the width,
  // and the units behind it stay as the table made them.
  const std::size_t c = static_cast<std::size_t>(which);
  std::copy(text.begin(), text.end(), columns.texts[c] + row * columns.widths[c]);
}

// Fills the columns of `rows`, as a load would, without building entries.
inline std::unique_ptr<UserTable> FillTable(const std::vector<HandRow>& rows, std::size_t digest_size = 4) {
  auto table = std::make_unique<UserTable>(rows.size(), HandLengths(), digest_size);
  UserColumns& columns = table->columns();
  const auto put = [&](UserText which, std::size_t row, const std::u16string& text) {
    PutUserText(columns, which, row, text);
  };
  for (std::size_t row = 0; row < rows.size(); ++row) {
    columns.keys[row] = rows[row].key;
    columns.roles[row] = rows[row].role;
    columns.divisions[row] = rows[row].division;
    columns.mail_profiles[row] = kNoMailProfile;
    // Each right has its own column, indexed by the right first and the row second. The live right
    // is the one a HandRow can set.
    columns.rights[kRightLive][row] = rows[row].live ? 1 : 0;
    put(UserText::kLoginName, row, rows[row].login);
    put(UserText::kImpersonationList, row, rows[row].impersonate);
  }
  return table;
}

// The two pair lists run in parallel and need the same length: keys {1, 1} with roles {5, 9} give
// user 1 the additional roles 5 and 9. With the defaults nobody has one.
inline std::unique_ptr<UserTable> BuiltTable(const std::vector<HandRow>& rows, uint16_t role_count = 10,
                                             std::vector<int64_t> pair_keys = {},
                                             std::vector<uint16_t> pair_roles = {}) {
  auto table = FillTable(rows);
  table->BuildEntries(role_count, pair_keys, pair_roles);
  return table;
}

// Notifications, closes and rebinds become short texts in the order they arrive, so one comparison
// checks both the calls and their order. Flag changes and live queries leave no text.
class FakeWebServer final : public UserWebServer {
 public:
  bool IsUserLive(int64_t user_key) override {
    const std::lock_guard<std::mutex> lock(mutex);
    return user_key == live_user;
  }
  void NotifyUserSessions(int64_t user_key, uint8_t reason) override {
    const std::lock_guard<std::mutex> lock(mutex);
    // The flag is sampled during the call, so the text shows whether it was already raised when
    // the notification went out.
    events.push_back("notify " + std::to_string(user_key) + " " + std::to_string(reason) +
                     (flags.load() & kWebNotifyingUserSessions ? " flag8" : ""));
  }
  void NotifyLiveClients(uint8_t reason) override {
    const std::lock_guard<std::mutex> lock(mutex);
    events.push_back("live " + std::to_string(reason));
  }
  void SetNotificationFlags(uint8_t bits) override { flags.fetch_or(bits); }
  // The complement is an int after promotion, and the cast keeps its low 8 bits: for bits 8 the
  // mask is 0xF7, which clears that one flag and keeps the others.
  void ClearNotificationFlags(uint8_t bits) override { flags.fetch_and(static_cast<uint8_t>(~bits)); }
  uint8_t NotificationFlags() const override { return flags.load(); }
  void CloseAllSessions() override {
    const std::lock_guard<std::mutex> lock(mutex);
    events.push_back("close all");
  }
  void CloseUserSessions(int64_t user_key) override {
    const std::lock_guard<std::mutex> lock(mutex);
    events.push_back("close " + std::to_string(user_key));
  }
  // Sessions of the users in `session_users`: re-pointed when found, else
  // dropped.
  void RebindSessions(const std::function<UserEntry*(int64_t user_key)>& find) override {
    // The callback runs while this mutex is held, and the mutex is not recursive, so find must not
    // call back into a method here that locks it.
    const std::lock_guard<std::mutex> lock(mutex);
    // The list itself is not changed, so a key reported as dropped is looked up again at the next
    // rebind.
    for (const int64_t key : session_users) {
      events.push_back((find(key) != nullptr ? "repoint " : "drop ") + std::to_string(key));
    }
  }
  std::vector<std::string> Events() {
    const std::lock_guard<std::mutex> lock(mutex);
    return events;
  }

  std::mutex mutex;
  int64_t live_user = -1;
  std::vector<int64_t> session_users;
  std::vector<std::string> events;
  std::atomic<uint8_t> flags{0};
};

class FakeMailSync final : public UserMailSync {
 public:
  void NotifyUserChanged(int64_t user_key) override {
    const std::lock_guard<std::mutex> lock(mutex);
    // Repeats are kept: a user reported twice stands here twice.
    changed.push_back(user_key);
  }
  // Flags add up and are not cleared here, so a test sees which ones were raised at some point.
  void FlagWorkers(uint8_t flag) override { worker_flags.fetch_or(flag); }

  std::mutex mutex;
  std::vector<int64_t> changed;
  std::atomic<uint8_t> worker_flags{0};
};

class FakeUserContext : public UserContext {
 public:
  uint16_t UsersRoleCount() const override { return role_count; }
  UserTextLengths UsersTextLengths() const override { return lengths; }
  std::size_t UsersDigestSize() const override { return digest_size; }
  bool UsersAdditionalRolesMapped() const override { return add_roles; }
  bool MessagesForEveryone() const override { return msg_all; }
  bool MessagesAvoidUserZero() const override { return msg_avoid_zero; }
  UserWebServer* UsersWebServer() const override { return web; }
  UserMailSync* UsersMailSync() const override { return mail; }
  NSquemot::GeneralLog* UsersLog() const override { return log; }
  void WakeServiceLoop() override { ++wakes; }
  MainDatabaseHold HoldMainDatabase() override {
    MainDatabaseHold hold;
    // Waits for the lock before the database pointer is read. The lock leaves inside the hold and
    // is released with it. As the mutex is recursive, a thread that has one hold can take a second
    // without blocking itself.
    hold.lock = std::unique_lock<std::recursive_timed_mutex>(main_mutex);
    hold.database = main;
    return hold;
  }
  // fetch_add answers the old value, so one is added to return the new one: with 41 stored, the
  // call returns 42 and leaves 42 behind.
  int64_t NextMessageId() override { return last_message_id.fetch_add(1) + 1; }
  // Hands over `connection` when the holder is empty; answers whether the
  // holder holds one then.
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    ++opens;
    // A holder that is already filled keeps its own connection. A handover leaves the member
    // empty, so a later call with an empty holder answers false until the test supplies another
    // connection.
    if (holder == nullptr) holder = std::move(connection);
    return holder != nullptr;
  }
  // The fixed time when set, else the system clock.
  std::chrono::system_clock::time_point MessagesNow() const override {
    // Read once, so that the value tested against 0 is also the value used, even if another thread
    // sets it in between.
    const int64_t fixed = fixed_now_ms.load();
    if (fixed == 0) return std::chrono::system_clock::now();
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(fixed));
  }
  bool InstanceStopping() const override { return stopping.load(); }
  bool NotifyingUserSessions() const override { return notifying.load(); }
  bool UnicodeTexts() const override { return unicode; }

  uint16_t role_count = 10;
  UserTextLengths lengths = HandLengths();
  std::size_t digest_size = 4;
  bool add_roles = false;
  bool msg_all = false;
  bool msg_avoid_zero = false;
  UserWebServer* web = nullptr;
  UserMailSync* mail = nullptr;
  NSquemot::GeneralLog* log = nullptr;
  std::atomic<int> wakes{0};
  std::recursive_timed_mutex main_mutex;
  Database* main = nullptr;
  std::atomic<int64_t> last_message_id{0};
  std::unique_ptr<ServerDatabase> connection;  // what OpenMainDatabase hands over
  std::atomic<int> opens{0};
  std::atomic<int64_t> fixed_now_ms{0};  // milliseconds since the epoch; 0: the system clock
  std::atomic<bool> stopping{false};
  std::atomic<bool> notifying{false};
  bool unicode = false;
};

}  // namespace vantorel::test_support
