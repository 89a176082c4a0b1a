#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench_cluster.h"
#include "database/database.h"
#include "database/odbc/odbc_environment.h"
#include "database/schema/existing_schema.h"
#include "database/schema/existing_schema_reader.h"
#include "database/server_database.h"
#include "database/sync/role_account_lookup.h"
#include "definition_set_generator.h"
#include "definitions/definition_context.h"
#include "definitions/installation/login_group.h"
#include "definitions/installation/preparation_host.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"
#include "support/listed_users_hooks.h"

// The schema check every start with dbcheck pays, against databases that
// are up to date: both snapshots read and indexed, the whole schema
// generated and compared, nothing queued. Once for the canonical
// definitions and once with 100 generated types of 10 arrays added. The
// databases are prepared (created and installed) untimed before the first
// iteration; every iteration loads a fresh context untimed.
//
// Beside it the generation alone, against the empty snapshots of a new pair
// of databases (everything is queued), with 100 and with 400 generated
// types: how the time grows with the types, which should be linearly.

namespace vantorel {
namespace {

using bench_support::NullLog;

// A smoke run checks two small generated types.
const int kGeneratedTypes = bench_support::Sized(100, 2);
const int kArraysPerType = bench_support::Sized(10, 3);
constexpr int kFieldsPerArray = 8;
constexpr char16_t kMain[] = u"vt_schema_check_bench";
constexpr char16_t kArchive[] = u"vt_schema_check_bench_arch";
constexpr char16_t kLoginPassword[] = u"Bench-login-1";
const std::array<std::u16string, 3> kLogins = {u"vt_scb_r1", u"vt_scb_r2", u"vt_scb_r3"};

const char16_t* LoginOf(uint16_t role) {
  return role >= 1 && role <= kLogins.size() ? kLogins[role - 1].c_str() : nullptr;
}

// A copy of the canonical folder with `types` generated types.
std::filesystem::path WriteDirectory(int types) {
  std::filesystem::path directory = bench_support::CopyDefinitionsWithGeneratedTypes(
      std::string(VANTOREL_SOURCE_DIR) + "/data/definitions", "vantorel-schema-check-bench", types,
      {kArraysPerType, kFieldsPerArray});
  if (directory.empty()) return directory;
  std::ofstream(directory / "instance.cfg") << "folderversion = 2025-01-15\n";
  return directory;
}

class BenchHost final : public PreparationHost {
 public:
  BenchHost(ServerDatabase& main, ServerDatabase& archive, DbConnectParams& reconnect)
      : main_(main), archive_(archive), reconnect_(reconnect) {}
  PreparedDatabase MainDatabase() override { return {&main_, kMain, &reconnect_, {}}; }
  PreparedDatabase ArchiveDatabase() override { return {&archive_, kArchive, &reconnect_, {}}; }
  bool RoleLoginOf(uint16_t role, RoleLogin& login) override {
    if (LoginOf(role) == nullptr) return false;
    login = {LoginOf(role), kLoginPassword};
    return true;
  }

 private:
  ServerDatabase& main_;
  ServerDatabase& archive_;
  DbConnectParams& reconnect_;
};

void Drop(BenchClusterParams& cluster) {
  Database admin;
  if (!admin.Connect(cluster.params, nullptr)) return;
  for (const char16_t* name : {kMain, kArchive}) {
    (void)admin.ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + std::u16string(name) + u" WITH (FORCE)").c_str());
    (void)admin.ResetStatement(nullptr, false);
  }
  for (const std::u16string& role : {kLogins[0], kLogins[1], kLogins[2], InstanceLoginGroup(kMain)}) {
    (void)admin.ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + role).c_str());
    (void)admin.ResetStatement(nullptr, false);
  }
}

void BM_SchemaCheck(benchmark::State& state) {
  const bool generated = state.range(0) != 0;
  const std::filesystem::path directory = WriteDirectory(generated ? kGeneratedTypes : 0);
  if (directory.empty()) {
    state.SkipWithError("no directory");
    return;
  }
  BenchClusterParams cluster;
  Drop(cluster);
  InstallRoleAccountLookup(&LoginOf);
  NullLog log;
  ServerSettings settings(SettingsSource{&log, directory.string() + "/", "instance", false});
  const std::u16string path = NSquemot::ToUtf16(directory.string());
  {
    ServerDatabase main(cluster.params, u"postgres", nullptr);
    ServerDatabase archive(cluster.params, u"postgres", nullptr);
    main.MarkNoDatabaseSelected();
    archive.MarkNoDatabaseSelected();
    BenchHost host(main, archive, cluster.params);
    DefinitionContext context(settings, log);
    context.set_preparation_host(&host);
    context.set_user_bootstrap_hooks(test_support::ListedUsersHooks(context, main));
    if (!context.LoadDefinitions(log, path, settings) || !context.ValidateDocumentTypes(log) ||
        !context.PrepareDatabase(log, false)) {
      state.SkipWithError("the databases could not be prepared");
    }
  }
  ServerDatabase main(cluster.params, kMain, nullptr);
  ServerDatabase archive(cluster.params, kArchive, nullptr);
  std::size_t queued = 0;
  std::size_t types = 0;
  for (auto _ : state) {
    if (state.error_occurred()) break;
    state.PauseTiming();
    auto context = std::make_unique<DefinitionContext>(settings, log);
    const bool loaded = context->LoadDefinitions(log, path, settings) && context->ValidateDocumentTypes(log);
    context->set_login_group(InstanceLoginGroup(kMain));
    state.ResumeTiming();
    ExistingSchema main_snapshot;
    ExistingSchema archive_snapshot;
    bool changed = false;
    const bool checked = loaded && ReadSchema(main, &log, main_snapshot) && main_snapshot.BuildIndex() &&
                         main.ResetStatement(&log, false) && ReadSchema(archive, &log, archive_snapshot) &&
                         archive_snapshot.BuildIndex() && archive.ResetStatement(&log, false) &&
                         context->GenerateSchema(log, main_snapshot, archive_snapshot, changed);
    if (!checked) {
      state.SkipWithError("the schema check failed");
      break;
    }
    queued += changed ? 1 : 0;
    context->FreeSchemaLists();
    state.PauseTiming();
    types = context->document_types().size();
    context.reset();
    state.ResumeTiming();
  }
  state.counters["types"] = static_cast<double>(types);
  // Checks that queued anything: 0 against up-to-date databases.
  state.counters["changed"] = static_cast<double>(queued);
  main.Disconnect();
  archive.Disconnect();
  Drop(cluster);
  InstallRoleAccountLookup(nullptr);
  std::filesystem::remove_all(directory);
}

void BM_SchemaGeneration(benchmark::State& state) {
  const int types = static_cast<int>(state.range(0));
  const std::filesystem::path directory = WriteDirectory(types);
  if (directory.empty()) {
    state.SkipWithError("no directory");
    return;
  }
  InstallRoleAccountLookup(&LoginOf);
  NullLog log;
  ServerSettings settings(SettingsSource{&log, directory.string() + "/", "instance", false});
  DefinitionContext context(settings, log);
  if (!context.LoadDefinitions(log, NSquemot::ToUtf16(directory.string()), settings) ||
      !context.ValidateDocumentTypes(log)) {
    state.SkipWithError("the definitions did not load");
  }
  context.set_login_group(InstanceLoginGroup(kMain));
  for (auto _ : state) {
    if (state.error_occurred()) break;
    ExistingSchema main_snapshot;
    ExistingSchema archive_snapshot;
    main_snapshot.dialect = archive_snapshot.dialect = kDialectPostgreSql;
    bool changed = false;
    if (!context.GenerateSchema(log, main_snapshot, archive_snapshot, changed) || !changed) {
      state.SkipWithError("the generation failed");
      break;
    }
    state.PauseTiming();
    context.FreeSchemaLists();
    state.ResumeTiming();
  }
  state.counters["types"] = static_cast<double>(context.document_types().size());
  InstallRoleAccountLookup(nullptr);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  using namespace vantorel;
  benchmark::Initialize(&argc, argv);
  if (!FindBenchCluster()) return ExitWithoutCluster("schema_check_bench");
  if (!PrepareProcessOdbcEnvironment()) {
    std::fprintf(stderr, "schema_check_bench: cannot prepare the ODBC environment\n");
    return 1;
  }
  // Arg 0: the canonical definitions; 1: with the generated types. A smoke
  // run checks the second alone, which goes through all the first does: each
  // prepares its databases, which takes most of the run.
  benchmark::internal::Benchmark* check = benchmark::RegisterBenchmark("SchemaCheck", BM_SchemaCheck);
  if (!bench_support::SmokeRun()) check->Arg(0);
  check->Arg(1)->Iterations(bench_support::Sized(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);
  // Arg: the generated types, once and four times as many.
  benchmark::RegisterBenchmark("SchemaGeneration", BM_SchemaGeneration)
      ->Arg(kGeneratedTypes)
      ->Arg(int64_t{4} * kGeneratedTypes)
      ->Iterations(bench_support::Sized(3, 1))
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseProcessOdbcEnvironment();
  return 0;
}
