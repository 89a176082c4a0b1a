// Reading the SMS store's messages on the private PostgreSQL cluster: 20 000
// rows of tblsms through the set-returning load_tblsms into SMSMessage
// objects, against the same rows read with a plain SELECT through the
// statement layer into the same fields. Each reports rows per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/routines/routine_call.h"
#include "definitions/installation/sms_routines.h"
#include "definitions/rights/role_catalog.h"
#include "foundation/text/utf.h"
#include "smoke.h"
#include "sms/sms_message.h"
#include "sms/sms_time.h"
#include "sms_bench_tables.h"

namespace vantorel {
namespace {

const int kSmsRows = bench_support::Sized(20000, 200);
const int kSmsReads = bench_support::Sized(10, 1);
constexpr char16_t kSmsDatabase[] = u"vt_sms_load_bench";

using SmsClock = std::chrono::steady_clock;

// The tables and routines as the schema check installs them, one folder and
// the messages: a third with 7-bit text, a third UCS-2, a third binary.
bool PrepareSms() {
  if (!CreateFreshBenchDatabase(kSmsDatabase)) return false;
  BenchClusterParams cluster;
  Database db(cluster.params, kSmsDatabase);
  return bench_support::InstallSmsBenchTables(db) &&
         RunBenchSql(db, u"INSERT INTO tblsmsfolders VALUES (1, 'Sent', 3, NULL, 0)") &&
         RunBenchSql(
             db,
             u"INSERT INTO tblsms SELECT g, 1, '+42060' || lpad(g::text, 7, '0'), LOCALTIMESTAMP, "
             u"LOCALTIMESTAMP, NULL, LOCALTIMESTAMP + interval '1 day', CASE WHEN g % 3 = 0 THEN 'Your code is ' "
             u"|| g END, CASE WHEN g % 3 = 1 THEN 'K\u00f3d ' || g END, CASE WHEN g % 3 = 2 THEN "
             u"decode(md5(g::text), 'hex') END, 1, 0, false, false, false, 167 FROM generate_series(1, " +
                 NSquemot::ToUtf16(std::to_string(kSmsRows)) + u") g") &&
         // Vacuumed, so that the first side to read does not pay for setting
         // the new rows' hint bits.
         RunBenchSql(db, u"VACUUM (ANALYZE) tblsms");
}

// The columns of one row, bound once and read row by row into messages.
struct SmsRowBuffers {
  int64_t id = 0, folder = 0;
  char phone[33] = {};
  SQL_TIMESTAMP_STRUCT created{}, sent{}, received{}, valthru{};
  char text[8001] = {};
  char16_t unicode[4001] = {};
  uint8_t data[8000] = {};
  int16_t type = 0, status = 0, validity = 0;
  unsigned char read = 0, flash = 0, reply_path = 0;
  SQLLEN indicators[16] = {};

  bool Bind(Database& db) {
    struct Column {
      SQLSMALLINT c_type;
      void* buffer;
      int32_t length;
    };
    const Column columns[16] = {{SQL_C_SBIGINT, &id, 0},
                                {SQL_C_SBIGINT, &folder, 0},
                                {SQL_C_CHAR, phone, sizeof phone},
                                {SQL_C_TYPE_TIMESTAMP, &created, 0},
                                {SQL_C_TYPE_TIMESTAMP, &sent, 0},
                                {SQL_C_TYPE_TIMESTAMP, &received, 0},
                                {SQL_C_TYPE_TIMESTAMP, &valthru, 0},
                                {SQL_C_CHAR, text, sizeof text},
                                {SQL_C_WCHAR, unicode, sizeof unicode},
                                {SQL_C_BINARY, data, sizeof data},
                                {SQL_C_SSHORT, &type, 0},
                                {SQL_C_SSHORT, &status, 0},
                                {SQL_C_BIT, &read, 0},
                                {SQL_C_BIT, &flash, 0},
                                {SQL_C_BIT, &reply_path, 0},
                                {SQL_C_SSHORT, &validity, 0}};
    for (SQLUSMALLINT i = 0; i < 16; ++i) {
      if (!db.BindCol(nullptr, i + 1, columns[i].c_type, columns[i].buffer, columns[i].length, &indicators[i])) {
        return false;
      }
    }
    return true;
  }

  // The current row as a message, at the lengths the driver reported.
  std::unique_ptr<SMSMessage> Message() const {
    auto message = std::make_unique<SMSMessage>(nullptr);
    message->id = id;
    message->phone.assign(phone, static_cast<size_t>(indicators[2]));
    message->created = SmsFileTimeOf(created);
    message->sent = indicators[4] == SQL_NULL_DATA ? 0 : SmsFileTimeOf(sent);
    message->received = indicators[5] == SQL_NULL_DATA ? 0 : SmsFileTimeOf(received);
    message->valthru = indicators[6] == SQL_NULL_DATA ? 0 : SmsFileTimeOf(valthru);
    if (indicators[7] != SQL_NULL_DATA) message->text.emplace(text, static_cast<size_t>(indicators[7]));
    if (indicators[8] != SQL_NULL_DATA) {
      message->unicode.emplace(unicode, static_cast<size_t>(indicators[8]) / sizeof(char16_t));
    }
    if (indicators[9] != SQL_NULL_DATA) message->data.emplace(data, data + indicators[9]);
    message->SetType(static_cast<uint8_t>(type));
    if (indicators[11] != SQL_NULL_DATA) {
      message->status = static_cast<uint8_t>(status);
      message->SetFlags(SMSMessage::kReport);
    }
    if (read != 0) message->SetFlags(SMSMessage::kRead);
    if (flash != 0) message->SetFlags(SMSMessage::kFlash);
    if (reply_path != 0) message->SetFlags(SMSMessage::kReplyPath);
    message->validity = static_cast<uint8_t>(validity);
    message->SetFlags(SMSMessage::kStored);
    message->UnlockWrite();
    return message;
  }
};

void ReportSmsRate(benchmark::State& state, SmsClock::time_point start, int64_t rows) {
  const double seconds = std::chrono::duration<double>(SmsClock::now() - start).count();
  state.counters["rows/s"] = seconds > 0 ? static_cast<double>(rows) / seconds : 0;
}

// Reads the current result set into messages; answers how many.
int64_t ReadSmsMessages(Database& db, std::vector<std::unique_ptr<SMSMessage>>& messages) {
  auto buffers = std::make_unique<SmsRowBuffers>();
  if (!buffers->Bind(db)) return -1;
  messages.clear();
  while (db.Fetch(nullptr)) messages.push_back(buffers->Message());
  return db.UnbindCols(nullptr) ? static_cast<int64_t>(messages.size()) : -1;
}

Database* OpenSmsDatabase(benchmark::State& state, std::unique_ptr<Database>& db) {
  static BenchClusterParams cluster;
  db = std::make_unique<Database>(cluster.params, kSmsDatabase);
  if (!db->IsConnected()) {
    state.SkipWithError("cannot connect through ODBC");
    return nullptr;
  }
  return db.get();
}

void BM_LoadThroughRoutine(benchmark::State& state) {
  std::unique_ptr<Database> owned;
  Database* db = OpenSmsDatabase(state, owned);
  if (db == nullptr) return;
  std::vector<std::unique_ptr<SMSMessage>> messages;
  int64_t rows = 0;
  const auto start = SmsClock::now();
  for (auto _ : state) {
    RoutineCall call(*db, nullptr, SmsRoutine(u"load_tblsms"));
    const bool started = call.Start(nullptr, {}) && call.NextSet();
    const int64_t read = started ? ReadSmsMessages(*db, messages) : -1;
    if (!call.Finish() || read != kSmsRows) {
      state.SkipWithError("load_tblsms did not answer every row");
      break;
    }
    rows += read;
  }
  ReportSmsRate(state, start, rows);
}

void BM_LoadWithSelect(benchmark::State& state) {
  std::unique_ptr<Database> owned;
  Database* db = OpenSmsDatabase(state, owned);
  if (db == nullptr) return;
  std::vector<std::unique_ptr<SMSMessage>> messages;
  int64_t rows = 0;
  const auto start = SmsClock::now();
  for (auto _ : state) {
    const bool ran = db->ExecDirect(nullptr,
                                    u"SELECT id, folder, phone, created, sent, received, valthru, text, unicode, "
                                    u"data, type, status, f_read, flash, replypath, validity FROM tblsms ORDER BY "
                                    u"folder");
    const int64_t read = ran ? ReadSmsMessages(*db, messages) : -1;
    if (!db->ResetStatement(nullptr, false) || read != kSmsRows) {
      state.SkipWithError("the SELECT did not answer every row");
      break;
    }
    rows += read;
  }
  ReportSmsRate(state, start, rows);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("sms_load_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "sms_load_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareSms()) {
    std::fprintf(stderr, "sms_load_bench: cannot prepare the SMS tables\n");
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  benchmark::RegisterBenchmark("SmsLoadThroughRoutine", vantorel::BM_LoadThroughRoutine)
      ->Iterations(vantorel::kSmsReads)
      ->UseRealTime();
  benchmark::RegisterBenchmark("SmsLoadWithSelect", vantorel::BM_LoadWithSelect)
      ->Iterations(vantorel::kSmsReads)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::DropBenchDatabase(vantorel::kSmsDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
