// set-metadata and get-draft-list on the private PostgreSQL cluster. A
// set-metadata of 20 documents (one bound UPDATE each, one transaction)
// against the same 20 UPDATEs with their parameters and the commit sent
// through libpq; and the draft list answered from the draft cache against
// the same list read through its routine every time. The bench database's
// prgetdraftslist answers 20 list rows of its own, since only the call and
// the reading of its rows are measured. Each benchmark is one run of
// scripts/lib/bench_ratios.py's interleaved pairs.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QDomDocument>
#include <cstdio>
#include <memory>
#include <string>

#include "actions/drafts/draft_handlers.h"
#include "actions/metadata/set_metadata.h"
#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/server_database.h"
#include "documents/document_context.h"
#include "documents/draft_cache.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "smoke.h"
#include "support/model_builder.h"

namespace vantorel {
namespace {

constexpr char16_t kDatabase[] = u"set_metadata_bench";
constexpr int kMetadataRows = 20;

bool PrepareDatabase() {
  if (!CreateFreshBenchDatabase(kDatabase)) return false;
  BenchClusterParams cluster;
  Database db;
  if (!db.Connect(cluster.params, kDatabase)) return false;
  return RunBenchSql(db, u"CREATE TABLE rt_bench (pdk bigint PRIMARY KEY, note varchar(100))") &&
         RunBenchSql(db, u"INSERT INTO rt_bench SELECT g, 'row ' || g FROM generate_series(1, 20) g") &&
         RunBenchSql(db,
                     u"CREATE FUNCTION prgetdraftslist(userid bigint) RETURNS TABLE (xml text) LANGUAGE sql AS $$ "
                     u"SELECT '<row user=\"' || userid || '\" dkey=\"draft' || g || '\" label=\"' || repeat('L', 60) "
                     u"|| '\" type=\"order\"/>' FROM generate_series(1, 20) g $$");
}

// The bench's document type: rt_bench with its meta field note, which
// role 1 may change.
struct BenchMetaModel {
  BenchMetaModel() : builder(test, u"bench"), root(builder.Root(10, u"rt_bench")) {
    root.key_field = &builder.Field(root, 100, u"pdk");
    DataFieldDefinition& note = builder.Field(root, 101, u"note");
    note.data_type = data_type::kVarc;
    note.length = 100;
    note.system_flags |= system_flag::kMeta;
    note.rights.Reset(1);
    note.rights.Set(0, kRightThird);
    builder.Register();
  }
  test_support::TestContext test{1};
  test_support::ModelBuilder builder;
  ArrayDefinition& root;
};

class BenchDocumentContext final : public DocumentContext {
 public:
  uint64_t QueryCacheCapacity() const override { return 1U << 20; }
};

class BenchServices final : public MetadataServices, public DraftServices {
 public:
  BenchServices(DefinitionContext& definitions, Database& database) : definitions_(definitions), database_(database) {}
  const DocumentType* FindDocumentType(std::u16string_view name) override {
    return definitions_.FindDocumentType(name);
  }
  uint16_t RoleCount() const override { return 1; }
  Database* MainDatabase(std::unique_ptr<ServerDatabase>* /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return &database_;
  }
  RowVisibility CountKeyRows(RoleConnectionSlot& /*slot*/, const UserEntry* /*caller*/, const NodeDefinition& /*node*/,
                             int64_t /*key*/, uint16_t /*role*/, NSquemot::GeneralLog* /*log*/) override {
    return RowVisibility::kVisible;
  }
  void ClearQueryResults() override {}
  NSquemot::GeneralLog& InstanceLog() override { return log_; }
  uint8_t MessageLanguage() const override { return 0; }
  DraftCache& Drafts() override { return drafts_; }

 private:
  DefinitionContext& definitions_;
  Database& database_;
  bench_support::NullLog log_;
  BenchDocumentContext document_context_;
  DraftCache drafts_{document_context_};
};

bool ConnectBench(Database& db) {
  BenchClusterParams cluster;
  return db.Connect(cluster.params, kDatabase);
}

std::string MetadataRequest(int64_t round) {
  std::string request = "<set-metadata>";
  for (int row = 1; row <= kMetadataRows; ++row) {
    request += "<document dkey='" + std::to_string(row) + "' type='bench'><meta name='note' value='O&apos;Neil " +
               std::to_string(round) + "'/></document>";
  }
  return request + "</set-metadata>";
}

void BM_SetMetadata20Rows(benchmark::State& state) {
  BenchMetaModel model;
  Database db;
  if (!ConnectBench(db)) {
    state.SkipWithError("the bench database does not connect");
    return;
  }
  BenchServices services(model.test.context(), db);
  NSquemot::RequestContext caller(nullptr);
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QDomDocument document;
    (void)document.setContent(QString::fromStdString(MetadataRequest(++round)));
    state.ResumeTiming();
    NSquemot::Buffer reply;
    std::unique_ptr<ServerDatabase> main;
    if (!SetMetadata(services, document.documentElement(), reply, caller, 1, &main, nullptr)) {
      state.SkipWithError("set-metadata failed");
      break;
    }
  }
}

void BM_SameUpdatesLibpq(benchmark::State& state) {
  const BenchCluster& cluster = *FindBenchCluster();
  const std::string info = "host=" + cluster.host + " port=" + cluster.port + " user=" + cluster.user +
                           " password=" + cluster.password + " dbname=" + NSquemot::ToUtf8(kDatabase) +
                           " sslmode=disable";
  PGconn* connection = PQconnectdb(info.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    state.SkipWithError("libpq does not connect");
    PQfinish(connection);
    return;
  }
  const auto run = [&](const char* text, int count, const char* const* values) {
    PGresult* result = PQexecParams(connection, text, count, nullptr, values, nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    return ok;
  };
  int64_t round = 0;
  for (auto _ : state) {
    const std::string note = "O'Neil " + std::to_string(++round);
    bool ok = run("BEGIN", 0, nullptr);
    for (int row = 1; ok && row <= kMetadataRows; ++row) {
      const std::string key = std::to_string(row);
      const char* values[] = {note.c_str(), key.c_str()};
      ok = run("UPDATE rt_bench SET note = $1 WHERE pdk = $2", 2, values);
    }
    if (!ok || !run("COMMIT", 0, nullptr)) {
      state.SkipWithError("an UPDATE failed");
      break;
    }
  }
  PQfinish(connection);
}

void ListDraftsFrom(benchmark::State& state, bool cached) {
  BenchMetaModel model;
  Database db;
  if (!ConnectBench(db)) {
    state.SkipWithError("the bench database does not connect");
    return;
  }
  BenchServices services(model.test.context(), db);
  bench_support::NullLog log;
  uint64_t bytes = 0;
  for (auto _ : state) {
    if (!cached) (void)services.Drafts().Remove("7");
    NSquemot::Buffer reply;
    if (!ListDrafts(services, log, reply, nullptr, 7)) {
      state.SkipWithError("the list failed");
      break;
    }
    bytes += reply.Available();
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_DraftListCached(benchmark::State& state) { ListDraftsFrom(state, true); }
void BM_DraftListUncached(benchmark::State& state) { ListDraftsFrom(state, false); }

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!vantorel::FindBenchCluster()) return vantorel::ExitWithoutCluster("set_metadata_bench");
  if (!vantorel::PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "set_metadata_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  if (!vantorel::PrepareDatabase()) {
    std::fprintf(stderr, "set_metadata_bench: cannot prepare the database\n");
    vantorel::DropBenchDatabase(vantorel::kDatabase);
    vantorel::ReleaseProcessOdbcEnvironment();
    return 1;
  }
  const int64_t iterations = bench_support::Sized<int64_t>(500, 3);
  benchmark::RegisterBenchmark("BM_SetMetadata20Rows", vantorel::BM_SetMetadata20Rows)
      ->Iterations(iterations)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SameUpdatesLibpq", vantorel::BM_SameUpdatesLibpq)
      ->Iterations(iterations)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DraftListCached", vantorel::BM_DraftListCached)
      ->Iterations(iterations * 20)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_DraftListUncached", vantorel::BM_DraftListUncached)
      ->Iterations(iterations * 2)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vantorel::DropBenchDatabase(vantorel::kDatabase);
  vantorel::ReleaseProcessOdbcEnvironment();
  return 0;
}
