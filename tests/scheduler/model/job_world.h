#pragma once
// A job's instance for tests: a clock the test sets, a message table, a
// recording instance log and a hand-built user table; and a job kind that
// records its log rows.
#include <QDomDocument>
#include <QDomElement>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "database/server_database.h"
#include "foundation/log/general_log.h"
#include "foundation/log/message_table.h"
#include "foundation/thread/thread_start.h"
#include "scheduler/job_host.h"
#include "scheduler/model/job.h"
#include "server_core/settings/server_settings.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel::test_support {

// A local wall-clock time in the zone of the test, summer time decided by
// the zone.
inline int64_t LocalWallTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&local));
}

struct JobLoggedLine {
  uint32_t id = 0;
  std::string text;  // "(null)" for a null text
  bool operator==(const JobLoggedLine&) const = default;
};

class RecordingJobLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    const std::lock_guard<std::mutex> hold(mutex_);
    lines_.push_back({id, text != nullptr ? text : "(null)"});
    return id;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  // Every line as "id: text", one a line, for failure output.
  std::string Text() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    std::string text;
    for (const JobLoggedLine& line : lines_) text += std::to_string(line.id) + ": " + line.text + "\n";
    return text;
  }
  std::vector<JobLoggedLine> Lines() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  void Clear() {
    const std::lock_guard<std::mutex> hold(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<JobLoggedLine> lines_;
};

// A user of the world's table with its rights (indexes of user_entry.h).
struct JobUser {
  int64_t key;
  std::u16string login;
  std::vector<std::size_t> rights;
  std::u16string impersonate{};  // the impersonation list
  uint16_t role = 1;
};

class JobWorldUserContext final : public FakeUserContext {};

class FakeJobHost final : public JobHost {
 public:
  FakeJobHost() : settings_(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false}) {}

  int64_t Now() const override { return now; }
  int64_t NowMilliseconds() const override { return now * 1000 + extra_milliseconds; }
  const ServerSettings& Settings() const override { return settings_; }
  NSquemot::GeneralLog& InstanceLog() override { return instance_log; }
  std::shared_ptr<const NSquemot::LanguageTables> GetMessageTables() const override { return tables; }
  UserManager* Users() override { return users.get(); }
  Database* MainDatabase() override { return main_database; }
  std::unique_lock<std::recursive_timed_mutex> LockMainDatabase() override {
    return std::unique_lock<std::recursive_timed_mutex>(main_mutex);
  }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return open_slot ? open_slot(slot) : slot != nullptr;
  }
  void WakeMainLoop() override { wakes.fetch_add(1); }
  [[nodiscard]] bool StartJobThread(NSquemot::ThreadRoutineEx routine, void* argument) override {
    if (refuse_threads.load()) return false;
    return static_cast<bool>(NSquemot::StartThreadEx(kJobThreadStack, routine, argument));
  }
  FileStoreJobHost* FileStores() override { return file_stores; }
  ImportJobHost* Imports() override { return imports; }
  ForceImportJobHost* ForceImports() override { return force_imports; }

  // The settings the test changes.
  ServerSettings& MutableSettings() { return settings_; }

  // Replaces the users with `rows` (the user manager exists from then on).
  void SetUsers(const std::vector<JobUser>& rows) {
    if (!users) users = std::make_unique<UserManager>(user_context);
    std::vector<HandRow> hand;
    hand.reserve(rows.size());
    for (const JobUser& row : rows) hand.emplace_back(row.key, row.login, row.role, 1, row.impersonate);
    std::unique_ptr<UserTable> table = BuiltTable(hand);
    UserColumns& columns = table->columns();
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (const std::size_t right : rows[row].rights) columns.rights[right][row] = 1;
    }
    users->ReplaceTable(std::move(table));
  }

  // A table of the given ids and texts.
  void SetMessages(const std::map<uint32_t, std::string>& texts) {
    auto loaded = std::make_shared<NSquemot::LanguageTables>();
    for (const auto& [id, text] : texts) loaded->messages[id] = {text, NSquemot::kSeverityInformation};
    tables = std::move(loaded);
  }

  std::atomic<int64_t> now{0};
  int64_t extra_milliseconds = 0;  // added to the clock's milliseconds
  RecordingJobLog settings_log;
  RecordingJobLog instance_log;
  std::shared_ptr<const NSquemot::LanguageTables> tables;
  JobWorldUserContext user_context;
  std::unique_ptr<UserManager> users;
  // The shared main connection (none: null) and its mutex.
  Database* main_database = nullptr;
  std::recursive_timed_mutex main_mutex;
  // Fills a slot; unset, only a filled slot counts as open.
  std::function<bool(std::unique_ptr<ServerDatabase>&)> open_slot;
  std::atomic<uint32_t> wakes{0};
  std::atomic<bool> refuse_threads{false};
  // What the file-store jobs work on (none: no application context).
  FileStoreJobHost* file_stores = nullptr;
  // What the import job works with (none: no application context).
  ImportJobHost* imports = nullptr;
  // What the forced import job works with (none: no application context).
  ForceImportJobHost* force_imports = nullptr;
  // What the factory passed to the test kind, one entry a job made.
  std::vector<JobArguments> constructed;

 private:
  ServerSettings settings_;
};

struct JobLogRow {
  uint8_t status = 0;
  std::string message;
  bool operator==(const JobLogRow&) const = default;
};

// A kind that runs nothing and keeps its log rows.
class RecordingJob final : public Job {
 public:
  explicit RecordingJob(FakeJobHost& job_host) : Job(&job_host, nullptr, u"Test") {}
  [[nodiscard]] bool Execute() override { return true; }
  [[nodiscard]] bool LogRun(uint8_t status, std::optional<std::string_view> message,
                            std::optional<std::string_view> /*output*/) override {
    rows.push_back({status, std::string(message.value_or(""))});
    return true;
  }
  std::vector<JobLogRow> rows;
};

// A stored kind for the factory: the common attributes, and invalid without
// a job element or with invalid="true" on it (and in progress too with
// in-progress="true", as a kind whose template failed); stored or adopted as
// every kind is. Its run does nothing.
class StoredTestJob final : public Job {
 public:
  explicit StoredTestJob(const JobArguments& arguments) : Job(arguments.host, arguments.scheduler, u"") {
    static_cast<FakeJobHost*>(arguments.host)->constructed.push_back(arguments);
    ConstructFromXml(arguments, arguments.element);
    if (arguments.element.isNull() || arguments.element.attribute(QStringLiteral("invalid")) == u"true") {
      SetState(kJobInvalid);
    }
    if (arguments.element.attribute(QStringLiteral("in-progress")) == u"true") SetState(kJobInProgress);
    SaveConstructed(arguments);
  }
  [[nodiscard]] bool Execute() override { return true; }

  static std::unique_ptr<Job> Make(const JobArguments& arguments) { return std::make_unique<StoredTestJob>(arguments); }
};

// The `job` element of `attributes` (name, value).
inline QDomElement JobElement(QDomDocument& document,
                              const std::vector<std::pair<const char*, const char*>>& attributes) {
  QDomElement element = document.createElement(QStringLiteral("job"));
  for (const auto& [name, value] : attributes) {
    element.setAttribute(QString::fromUtf8(name), QString::fromUtf8(value));
  }
  return element;
}

}  // namespace vantorel::test_support
