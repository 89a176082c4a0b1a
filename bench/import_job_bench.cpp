// The import job on the private PostgreSQL cluster: one run reads a CSV
// file of 20 000 rows of five columns from the import folder and makes a
// new document of a root-table type of each row, saved through the
// generated routines of the main and the archive database, in one
// transaction per file (mode 2), per run (mode 3) or per row (mode 1);
// against PostgreSQL's COPY ... FROM of the same file into a plain table of
// the same columns through libpq, the tool a site would reach for instead.
// Each benchmark is one run of scripts/lib/bench_ratios.py's interleaved
// pairs; every run writes its file afresh and starts with an empty
// document cache.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <shared_mutex>
#include <sstream>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/server_database.h"
#include "definitions/arrays/row_procedure_texts.h"
#include "definitions/arrays/row_procedures.h"
#include "definitions/fields/key_sequence.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document_cache.h"
#include "foundation/text/utf.h"
#include "job_bench_host.h"
#include "libpq_routine_calls.h"
#include "scheduler/import_job.h"
#include "scheduler/import_job_host.h"
#include "smoke.h"
#include "support/model_builder.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// RunImportBench finds the cluster, prepares the ODBC environment, has ImportBenchPrepare create
// the two databases with their routines, runs four benchmarks and cleans up after them. One shared
// model ties the parts together: the save routines are generated from it, the host hands it to the
// job as its definitions, and RunImport empties its document cache. The three import modes and
// COPY take their rows from one text built once, so they store the same data. Nothing empties the
// tables between runs, so they grow with each iteration.
constexpr char16_t kImportBenchMain[] = u"vt_import_job_bench";
constexpr char16_t kImportBenchArchive[] = u"vt_import_job_bench_arch";
constexpr int64_t kImportBenchUser = 1;

// The count sizes the file text and fills the "rows" counter of all four benchmarks, so both
// follow a change made here.
int ImportBenchRows() { return bench_support::Sized(20000, 20); }

// The type "rows": root rt_rows with pdk and five columns, every field
// written by role 1, the key numbered.
struct ImportBenchModel {
  // Fields take their ids from next_id in the order of the Add calls: pdk gets 100, name 101, grp
  // 102, amount 103, due 104 and remark 105. RunImport names its columns by these ids, so adding
  // or moving a call here means changing the element text there.
  ImportBenchModel() : builder(test, u"rows") {
    root = &builder.Root(10, u"rt_rows");
    root->key_field = &Add(u"pdk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    Add(u"name", data_type::kVarc, 40);
    Add(u"grp", data_type::kVarc, 40);
    // Length 10 and scale 2 agree with the numeric(10,2) of ImportBenchPrepare, as 40, 40 and 100
    // agree with its varchar lengths. The two places must change together.
    DataFieldDefinition& amount = Add(u"amount", data_type::kNumb, 10);
    amount.scale = 2;
    root->settings->time_fields.push_back(&Add(u"due", data_type::kTime, 0));
    Add(u"remark", data_type::kVarc, 100);
    builder.Register();
    DocumentType& type = root->document_type();
    root->key_field->value_spec = KeySequence{};
    root->settings->current_presence.assign(1, 1);
    type.rights.Reset(1);
    type.rights.Set(0, kRightCurrentView);
    root->rights.Reset(1);
    root->rights.Set(0, kRightCurrentView);
    // Runs after the last Add call, because a field added later would miss its presence and
    // rights. The lists are sized for a single role, whose index is 0.
    for (auto& [id, field] : root->fields) {
      field->settings->current_presence.assign(1, 1);
      field->rights.Reset(1);
      field->rights.Set(0, kRightCurrentView);
      field->rights.Set(0, kRightThird);
    }
    type.documents = std::make_unique<DocumentCache>(type);
  }
  // The defaults give a nullable field without key flags. The call for pdk passes 0 as its
  // options, so the key is the one field that is not nullable.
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

// Built on the first call, which ImportBenchPrepare makes, and kept until the process ends, so
// references into it stay valid from one benchmark to the next.
ImportBenchModel& ImportBenchSharedModel() {
  static ImportBenchModel model;
  return model;
}

bool ImportBenchPrepare() {
  for (const char16_t* name : {kImportBenchMain, kImportBenchArchive}) {
    if (!CreateFreshBenchDatabase(name)) return false;
  }
  BenchClusterParams cluster;
  Database main(cluster.params, kImportBenchMain);
  Database archive(cluster.params, kImportBenchArchive);
  if (!main.IsConnected() || !archive.IsConnected()) return false;
  // The columns without the key, in the order of the values in a file line. COPY names no columns,
  // so it relies on plain_rows having exactly these, in this order.
  const std::u16string columns =
      u"name varchar(40), grp varchar(40), amount numeric(10,2), due timestamp, remark "
      u"varchar(100)";
  // The main table holds one row per pdk. In the archive __histid__ is the key and pdk a plain
  // column, so several saved states of one document can stand side by side. The first statement
  // that fails ends the preparation.
  if (!RunBenchSql(main, u"CREATE TABLE rt_rows (pdk bigint PRIMARY KEY, " + columns + u")") ||
      !RunBenchSql(main, u"CREATE TABLE plain_rows (" + columns + u")") ||
      !RunBenchSql(archive, u"CREATE TABLE rt_rows (__histid__ bigserial PRIMARY KEY, pdk bigint, " + columns +
                                u", __histdt__ timestamp)") ||
      !RunBenchSql(archive,
                   u"CREATE TABLE ht_rows (__histid__ bigserial PRIMARY KEY, dkey bigint, userid bigint, "
                   u"impersonate bigint, __histdt__ timestamp, label varchar(200), date timestamp, optiona boolean, "
                   u"optionb boolean, numkey bigint)")) {
    return false;
  }
  const ArrayDefinition& root = *ImportBenchSharedModel().root;
  // The routine texts come from the same model the job later works with, so their parameters
  // follow its fields. They are installed after the tables they work on.
  const RowProcedureTexts texts =
      PostgresRowProcedures(ArrayRowProcedureInputs(root, kDialectPostgreSql), ArrayRowRoutines(root));
  return RunBenchSql(main, texts.main_save) && RunBenchSql(main, texts.main_insert) &&
         RunBenchSql(archive, texts.archive_save);
}

std::string ImportBenchFolder() {
  // An empty TMPDIR counts as unset. The process id keeps two benchmarks running at once apart:
  // process 4242 without TMPDIR uses /tmp/import_job_bench.4242.
  const char* base = std::getenv("TMPDIR");
  std::string folder =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/import_job_bench." + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  return folder;
}

const std::string& ImportBenchDirectory() {
  static const std::string folder = ImportBenchFolder();
  return folder;
}

const std::string& ImportBenchFile() {
  // Row 12 reads "row 12;group 2;12.25;2024-01-01T10:00:00;an imported row of the benchmark".
  // There is no header line, and the largest amount of a 20 000 row file, 19999.25, fits
  // numeric(10,2). The first call always falls outside the timed part, so building the text is not
  // measured.
  static const std::string text = [] {
    std::string rows;
    for (int i = 0; i < ImportBenchRows(); ++i) {
      rows += "row " + std::to_string(i) + ";group " + std::to_string(i % 10) + ";" + std::to_string(i) +
              ".25;2024-01-01T10:00:00;an imported row of the benchmark\n";
    }
    return rows;
  }();
  return text;
}

void WriteImportBenchFile() {
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the caller resumes the timer. Its name starts with the "rows_" of the job's file mask.
  std::ofstream(ImportBenchDirectory() + "/rows_1.csv", std::ios::binary | std::ios::trunc) << ImportBenchFile();
}

// The instance as the import job sees it: a user with the import right in
// role 1, the import folder, connections of its own to both databases.
class ImportBenchHost final : public bench_support::JobBenchHost, public ImportJobHost {
 public:
  // The base class gets a fixed clock in milliseconds. Code page 65001 is UTF-8, which the plain
  // ASCII text of the file satisfies.
  ImportBenchHost() : JobBenchHost("import_job_bench", 1700000000000), users_(user_context_) {
    settings().import_dir = NSquemot::ToUtf16(ImportBenchDirectory());
    settings().codepage = 65001;
    std::unique_ptr<UserTable> table = test_support::BuiltTable({test_support::HandRow(kImportBenchUser, u"bench", 1)});
    // The import right goes to index 0, which is role 1, and is set while the table is still owned
    // here: ReplaceTable takes it over.
    table->columns().rights[kRightImport][0] = 1;
    users_.ReplaceTable(std::move(table));
  }
  UserManager* Users() override { return &users_; }
  ImportJobHost* Imports() override { return this; }
  // The base class refuses this call and its MainDatabase would return null here, so the override
  // is what gives the job a main connection.
  [[nodiscard]] bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return Open(slot, kImportBenchMain);
  }
  std::shared_mutex* StartupLock() override { return &startup_; }
  DefinitionContext* Definitions() override { return &ImportBenchSharedModel().test.context(); }
  [[nodiscard]] bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& slot) override {
    return Open(slot, kImportBenchArchive);
  }
  // Does nothing, so whatever would follow an import in the instance adds no time to the
  // measurement.
  void ApplyImportEffects(RequestState& /*state*/, std::unique_ptr<ServerDatabase>& /*main*/, UserEntry* /*caller*/,
                          NSquemot::GeneralLog& /*log*/) override {}
  void OAuthRegistrationsChanged() override {}

 private:
  bool Open(std::unique_ptr<ServerDatabase>& slot, const char16_t* name) {
    // The slot is filled even when connecting fails, so callers must go by the returned value and
    // not by a non-null slot. A connection already in the slot is closed by the assignment.
    slot = std::make_unique<ServerDatabase>(cluster_.params, name, nullptr);
    return slot->IsConnected();
  }

  BenchClusterParams cluster_;
  test_support::FakeUserContext user_context_;
  // Constructed from user_context_, so it has to stay declared below it.
  UserManager users_;
  std::shared_mutex startup_;
};

void RunImport(benchmark::State& state, int mode) {
  ImportBenchHost host;
  // The xds-ids are the field ids the model handed out, in the order of the values in a line: the
  // first value goes to 101 (name), the last to 105 (remark). The key 100 is left out because it
  // is numbered, not read from the file.
  const std::string element = "<do-import doc-type=\"Rows\" file-type=\"csv\" file-mask=\"rows_\" tran=\"" +
                              std::to_string(mode) +
                              "\"><column xds-id=\"101\"/><column xds-id=\"102\"/><column xds-id=\"103\"/>"
                              "<column xds-id=\"104\"/><column xds-id=\"105\"/></do-import>";
  // Declared after the host, whose address it was given, so that it is destroyed first.
  const std::unique_ptr<ImportJob> job =
      bench_support::MakeBenchJob<ImportJob>(state, host, element, kImportBenchUser, u"rows_", kJobTypeImport);
  if (job == nullptr) return;
  job->user = kImportBenchUser;
  auto& cache = static_cast<DocumentCache&>(*ImportBenchSharedModel().root->document_type().documents);
  for (auto _ : state) {
    // Emptying the cache and writing the file stay outside the timing. Both are needed in each
    // round: the documents of the round before would still be cached, and its file is gone.
    state.PauseTiming();
    (void)cache.Clear();
    WriteImportBenchFile();
    state.ResumeTiming();
    // A successful import removes its file, so one still in the folder counts as a failure even
    // when Execute returns true; it would mean the rows were not taken from it.
    if (!job->Execute() || std::filesystem::exists(ImportBenchDirectory() + "/rows_1.csv")) {
      state.SkipWithError("the import failed");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
  }
  state.counters["rows"] = ImportBenchRows();
}

void BM_ImportJobMode1(benchmark::State& state) { RunImport(state, 1); }
void BM_ImportJobMode2(benchmark::State& state) { RunImport(state, 2); }
void BM_ImportJobMode3(benchmark::State& state) { RunImport(state, 3); }

// COPY ... FROM STDIN of the file's bytes, read from the folder, into the
// plain table, through libpq.
void BM_PostgresCopy(benchmark::State& state) {
  PGconn* connection = PQconnectdb(LibpqDatabaseConnInfo(kImportBenchMain).c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    // libpq returns a connection object even when connecting fails, and it must be freed on this
    // path too.
    PQfinish(connection);
    state.SkipWithError("cannot connect through libpq");
    return;
  }
  const std::string file = ImportBenchDirectory() + "/copy.csv";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << ImportBenchFile();
  for (auto _ : state) {
    // Reading the file belongs to the timed part, since the import job has to read its file as
    // well.
    std::stringstream read;
    read << std::ifstream(file, std::ios::binary).rdbuf();
    const std::string bytes = read.str();
    // The server answers with PGRES_COPY_IN when it is ready for data. Outside a transaction block
    // each COPY commits by itself, which makes it comparable to one transaction per file.
    PGresult* started = PQexec(connection, "COPY plain_rows FROM STDIN WITH (FORMAT csv, DELIMITER ';')");
    const bool copying = PQresultStatus(started) == PGRES_COPY_IN;
    PQclear(started);
    // The null message ends the copy normally; a text there would make the server abort it. A full
    // file is about 1.6 MB, far below the range of int.
    bool done = copying && PQputCopyData(connection, bytes.data(), static_cast<int>(bytes.size())) == 1 &&
                PQputCopyEnd(connection, nullptr) == 1;
    // The outcome of the COPY arrives here, after the data: a bad row shows up in this status and
    // not in the put calls. The loop below reads until null, which tells libpq the command is
    // over.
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
  state.counters["rows"] = ImportBenchRows();
}

int RunImportBench(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!FindBenchCluster()) return ExitWithoutCluster("import_job_bench");
  if (!PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "import_job_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  // Used after a failed preparation and after the runs alike, since a failure halfway can leave
  // one or both databases behind.
  const auto drop = [] {
    for (const char16_t* name : {kImportBenchMain, kImportBenchArchive}) {
      DropBenchDatabase(name);
    }
  };
  if (!ImportBenchPrepare()) {
    std::fprintf(stderr, "import_job_bench: cannot prepare the databases\n");
    // The import folder needs no removal here, because nothing in the preparation asks for it and
    // it is created on first use.
    drop();
    ReleaseProcessOdbcEnvironment();
    return 1;
  }
  const int64_t iterations = bench_support::Sized<int64_t>(3, 1);
  for (const auto& [name, function] :
       {std::pair{"BM_ImportJobMode1", &BM_ImportJobMode1}, std::pair{"BM_ImportJobMode2", &BM_ImportJobMode2},
        std::pair{"BM_ImportJobMode3", &BM_ImportJobMode3}, std::pair{"BM_PostgresCopy", &BM_PostgresCopy}}) {
    // Real time is reported because much of the work happens in the server process, which this
    // process's CPU time would not show. The fixed iteration count also bounds how many rows the
    // tables collect.
    benchmark::RegisterBenchmark(name, function)->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(ImportBenchDirectory());
  drop();
  ReleaseProcessOdbcEnvironment();
  return 0;
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  // Turns exceptions, such as a failure to create the import folder, into a message and exit code
  // 1.
  try {
    return vantorel::RunImportBench(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "import_job_bench: %s\n", failure.what());
    return 1;
  }
}
