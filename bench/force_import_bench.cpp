// The forced import on the private PostgreSQL cluster: one run of the job
// reads the table file of 100 000 new rows of a root table with five
// columns beside its key from its folder beneath force_import_dir, converts
// and splits it, writes its working file, gives every row a new key from
// the key field's allocator and saves it through the table's row routines,
// pn_ on the main and ps_ on the archive database (two calls on two
// databases a row), inside the run's one transaction on each, and commits;
// against PostgreSQL's COPY ... FROM of the same file into a plain table of
// the same columns through libpq. BM_ForceImportRows is the run's part
// alone (no job, no working file). Each benchmark is one run of
// scripts/lib/bench_ratios.py's interleaved pairs; every run reads its file
// afresh.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/server_database.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/key_sequence.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/typed_field_value.h"
#include "foundation/encoding/csv_table.h"
#include "job_bench_host.h"
#include "libpq_routine_calls.h"
#include "scheduler/force_import_job.h"
#include "scheduler/force_import_job_host.h"
#include "scheduler/force_import_run.h"
#include "scheduler/force_import_statements.h"
#include "scheduler/import_files.h"
#include "smoke.h"
#include "support/model_builder.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

constexpr char16_t kForceBenchMain[] = u"vt_force_import_bench";
constexpr char16_t kForceBenchArchive[] = u"vt_force_import_bench_arch";
constexpr int64_t kForceBenchUser = 1;

int ForceBenchRows() { return bench_support::Sized(100000, 50); }

// The type "rows": root rt_rows with pdk and five columns, every field in
// role 1.
struct ForceBenchModel {
  ForceBenchModel() : builder(test, u"rows") {
    root = &builder.Root(10, u"rt_rows");
    root->key_field = &Add(u"pdk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    Add(u"name", data_type::kVarc, 40);
    Add(u"grp", data_type::kVarc, 40);
    DataFieldDefinition& amount = Add(u"amount", data_type::kNumb, 10);
    amount.scale = 2;
    root->settings->time_fields.push_back(&Add(u"due", data_type::kTime, 0));
    Add(u"remark", data_type::kVarc, 100);
    builder.Register();
    root->key_field->value_spec = KeySequence{};
    root->settings->current_presence.assign(1, 1);
    for (auto& [id, field] : root->fields) field->settings->current_presence.assign(1, 1);
  }
  DataFieldDefinition& Add(const std::u16string& name, uint8_t type, uint32_t length,
                           uint8_t option_flags = option_flag::kNullable, uint8_t key_flags = 0) {
    DataFieldDefinition& field = builder.Field(*root, next_id++, name);
    field.data_type = type;
    field.length = length;
    field.option_flags = option_flags;
    field.key_flags = key_flags;
    return field;
  }

  test_support::TestContext test;
  test_support::ModelBuilder builder;
  ArrayDefinition* root = nullptr;
  uint32_t next_id = 100;
};

ForceBenchModel& ForceBenchSharedModel() {
  static ForceBenchModel model;
  return model;
}

bool ForceBenchPrepare() {
  for (const char16_t* name : {kForceBenchMain, kForceBenchArchive}) {
    if (!CreateFreshBenchDatabase(name)) return false;
  }
  BenchClusterParams cluster;
  Database main(cluster.params, kForceBenchMain);
  Database archive(cluster.params, kForceBenchArchive);
  if (!main.IsConnected() || !archive.IsConnected()) return false;
  const std::u16string columns =
      u"name varchar(40), grp varchar(40), amount numeric(10,2), due timestamp, remark varchar(100)";
  if (!RunBenchSql(main, u"CREATE TABLE rt_rows (pdk bigint PRIMARY KEY, " + columns + u")") ||
      !RunBenchSql(main, u"CREATE TABLE plain_rows (pdk bigint, " + columns + u")") ||
      !RunBenchSql(archive, u"CREATE TABLE rt_rows (__histid__ bigserial PRIMARY KEY, pdk bigint, " + columns +
                                u", __histdt__ timestamp)") ||
      !RunBenchSql(archive,
                   u"CREATE TABLE ht_rows (__histid__ bigserial PRIMARY KEY, dkey bigint, userid bigint, "
                   u"impersonate bigint, __histdt__ timestamp, label varchar(200), date timestamp, optiona boolean, "
                   u"optionb boolean, numkey bigint)")) {
    return false;
  }
  const ArrayDefinition& root = *ForceBenchSharedModel().root;
  const RowProcedureTexts texts =
      PostgresRowProcedures(ArrayRowProcedureInputs(root, kDialectPostgreSql), ArrayRowRoutines(root));
  return RunBenchSql(main, texts.main_insert) && RunBenchSql(archive, texts.archive_save);
}

const std::string& ForceBenchDirectory() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/force_import_bench." +
                       std::to_string(::getpid());
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// The table file: a header, then the rows with their file-local keys.
const std::string& ForceBenchFile() {
  static const std::string text = [] {
    std::string rows = "pdk;name;grp;amount;due;remark\r\n";
    for (int i = 0; i < ForceBenchRows(); ++i) {
      rows += std::to_string(i + 1) + ";row " + std::to_string(i) + ";group " + std::to_string(i % 10) + ";" +
              std::to_string(i) + ".25;2024-01-01T10:00:00;a forced row of the benchmark\r\n";
    }
    return rows;
  }();
  return text;
}

// A key cell as a number.
bool ForceBenchKey(const char16_t* cell, int64_t& key) {
  char digits[24];
  size_t length = 0;
  for (; cell[length] != 0; ++length) {
    if (length == sizeof digits || cell[length] > 0x7f) return false;
    digits[length] = static_cast<char>(cell[length]);
  }
  const auto [end, error] = std::from_chars(digits, digits + length, key);
  return error == std::errc() && end == digits + length;
}

std::string ForceBenchFilePath() { return ForceBenchDirectory() + "/rows.csv"; }
// The job's folder "load" beneath force_import_dir, and its table file.
std::string ForceBenchJobFilePath() { return ForceBenchDirectory() + "/load/rows.csv"; }

// The instance as a run sees it: connections of its own to both databases,
// no main service to pause.
class ForceBenchHost final : public bench_support::JobBenchHost, public ForceImportJobHost {
 public:
  ForceBenchHost() : JobBenchHost("force_import_bench", 1700000000000), users_(user_context_) {
    settings().force_import_dir = NSquemot::ToUtf16(ForceBenchDirectory());
    settings().codepage = 65001;
    std::unique_ptr<UserTable> table = test_support::BuiltTable({test_support::HandRow(kForceBenchUser, u"bench", 1)});
    table->columns().rights[kRightForcedImport][0] = 1;
    users_.ReplaceTable(std::move(table));
  }
  UserManager* Users() override { return &users_; }
  ForceImportJobHost* ForceImports() override { return this; }
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return Open(slot, kForceBenchMain);
  }
  std::shared_mutex* StartupLock() override { return &startup_; }
  DefinitionContext* Definitions() override { return &ForceBenchSharedModel().test.context(); }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return Open(slot, kForceBenchArchive);
  }
  std::shared_ptr<NSquemot::Service> MainService() override { return nullptr; }
  void ClearCaches() override {}

 private:
  bool Open(std::unique_ptr<ServerDatabase>& slot, const char16_t* name) {
    slot = std::make_unique<ServerDatabase>(cluster_.params, name, nullptr);
    return slot->IsConnected();
  }

  BenchClusterParams cluster_;
  std::shared_mutex startup_;
  test_support::FakeUserContext user_context_;
  UserManager users_;
};

class ForceBenchJob final : public Job {
 public:
  explicit ForceBenchJob(JobHost& job_host) : Job(&job_host, nullptr, u"rows") { id = 1; }
  [[nodiscard]] bool Execute() override { return true; }
};

// One run over the file: read, converted, split; every row keyed anew and
// saved on both databases; committed. The keys go on from run to run.
bool ForceImportFile(ForceBenchHost& host, ForceBenchJob& job, int64_t& next_key) {
  std::stringstream read;
  read << std::ifstream(ForceBenchFilePath(), std::ios::binary).rdbuf();
  std::u16string text;
  if (!ImportBytesToText(65001, read.str(), text)) return false;
  auto* owned = new char16_t[text.size() + 1];
  std::copy(text.begin(), text.end(), owned);
  owned[text.size()] = 0;
  const NSquemot::WideCsvTable table(owned, static_cast<int64_t>(text.size()), u';', u'\0', u'\0',
                                     NSquemot::CsvHeaderRows::kOne);
  if (table.cells == nullptr) return false;

  ForceImportRun run(job, host, ForceImportRunSetup{false, false, kForceBenchUser, {}, nullptr});
  if (!run.Begin()) return false;
  ForceImportTableStatements statements(run);
  if (!statements.Prepare(*ForceBenchSharedModel().root)) return false;
  const std::vector<FieldDefinition*>& fields = statements.fields();
  std::vector<std::unique_ptr<TypedFieldValue>> owned_values;
  std::vector<TypedFieldValue*> values;
  for (FieldDefinition* field : fields) {
    owned_values.push_back(std::make_unique<TypedFieldValue>(nullptr, *field));
    values.push_back(owned_values.back().get());
  }
  const uint64_t rows = table.DataRowCount();
  for (uint64_t row = 0; row < rows; ++row) {
    const char16_t* key_cell = table.Cell(row, 0);
    int64_t old_key = 0;
    if (!ForceBenchKey(key_cell, old_key)) return false;
    const int64_t key = ++next_key;
    run.MapKey(*ForceBenchSharedModel().root, old_key, key);
    values[0]->SetInt64(key);
    for (size_t column = 1; column < values.size(); ++column) {
      if (!values[column]->Parse(std::u16string_view(table.Cell(row, column)))) return false;
    }
    if (!statements.SaveRow(values, {static_cast<uint32_t>(row + 1), true, key_cell})) return false;
  }
  if (!statements.Finish()) return false;
  statements.Reset();
  return run.Commit();
}

void BM_ForceImportRows(benchmark::State& state) {
  ForceBenchHost host;
  ForceBenchJob job(host);
  std::ofstream(ForceBenchFilePath(), std::ios::binary | std::ios::trunc) << ForceBenchFile();
  // Above the keys the job draws from the allocator.
  int64_t next_key = int64_t{1} << 40;
  for (auto _ : state) {
    if (!ForceImportFile(host, job, next_key)) {
      state.SkipWithError("the forced import failed");
      break;
    }
  }
  state.counters["rows"] = ForceBenchRows();
}

// The job "load": its file written afresh before each run, which leaves no
// file behind but the table file.
void BM_ForceImportJob(benchmark::State& state) {
  ForceBenchHost host;
  const std::unique_ptr<ForceImportJob> job =
      bench_support::MakeBenchJob<ForceImportJob>(state, host, "<job/>", kForceBenchUser, u"load", kJobTypeForceImport);
  if (job == nullptr) return;
  job->user = kForceBenchUser;
  std::filesystem::create_directories(ForceBenchDirectory() + "/load");
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(ForceBenchJobFilePath(), std::ios::binary | std::ios::trunc) << ForceBenchFile();
    state.ResumeTiming();
    if (!job->Execute() || std::filesystem::exists(ForceBenchDirectory() + "/load/_rows.csv")) {
      state.SkipWithError("the forced import job failed");
      break;
    }
  }
  state.counters["rows"] = ForceBenchRows();
}

// COPY ... FROM STDIN of the same file's bytes, read from the folder, into
// the plain table, through libpq.
void BM_PostgresCopy(benchmark::State& state) {
  PGconn* connection = PQconnectdb(LibpqDatabaseConnInfo(kForceBenchMain).c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    PQfinish(connection);
    state.SkipWithError("cannot connect through libpq");
    return;
  }
  std::ofstream(ForceBenchFilePath(), std::ios::binary | std::ios::trunc) << ForceBenchFile();
  for (auto _ : state) {
    std::stringstream read;
    read << std::ifstream(ForceBenchFilePath(), std::ios::binary).rdbuf();
    const std::string bytes = read.str();
    PGresult* started = PQexec(connection, "COPY plain_rows FROM STDIN WITH (FORMAT csv, DELIMITER ';', HEADER true)");
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    bool done = copying && PQputCopyData(connection, bytes.data(), static_cast<int>(bytes.size())) == 1 &&
                PQputCopyEnd(connection, nullptr) == 1;
    PGresult* ended = PQgetResult(connection);
    done = done && PQresultStatus(ended) == PGRES_COMMAND_OK;
    PQclear(ended);
    while (PGresult* more = PQgetResult(connection)) PQclear(more);
    if (!done) {
      state.SkipWithError("COPY failed");
      break;
    }
  }
  PQfinish(connection);
  state.counters["rows"] = ForceBenchRows();
}

int RunForceImportBench(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!FindBenchCluster()) return ExitWithoutCluster("force_import_bench");
  if (!PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "force_import_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  const auto drop = [] {
    for (const char16_t* name : {kForceBenchMain, kForceBenchArchive}) DropBenchDatabase(name);
  };
  if (!ForceBenchPrepare()) {
    std::fprintf(stderr, "force_import_bench: cannot prepare the databases\n");
    drop();
    ReleaseProcessOdbcEnvironment();
    return 1;
  }
  const int64_t iterations = bench_support::Sized<int64_t>(3, 1);
  for (const auto& [name, function] :
       {std::pair{"BM_ForceImportJob", &BM_ForceImportJob}, std::pair{"BM_ForceImportRows", &BM_ForceImportRows},
        std::pair{"BM_PostgresCopy", &BM_PostgresCopy}}) {
    benchmark::RegisterBenchmark(name, function)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(ForceBenchDirectory());
  drop();
  ReleaseProcessOdbcEnvironment();
  return 0;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  try {
    return vantorel::RunForceImportBench(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "force_import_bench: %s\n", failure.what());
    return 1;
  }
}
