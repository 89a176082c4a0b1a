// A general lock taken and released on one record, as a request of two
// general-lock elements through the context of an instance prepared with
// the canonical definitions: prlock with a time-out, then prunlock, each a
// call of its own on the request's main connection. Against
// BM_SameLockCallsLibpq, the same two CALLs through libpq's PQexecParams
// with text values (goal: at most 1.3 times).
//
// The instance comes up on a cluster of its own under the server tests'
// preparation fixture, so the benchmarks run inside one test of it.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_context_caller.h"
#include "bench_in_fixture.h"
#include "definitions/system_procedures/lock_procedures.h"
#include "instance_preparation_live.h"
#include "libpq_routine_calls.h"

namespace vantorel {
namespace {

void BM_LockThroughContext(benchmark::State& state, AppContext* context) {
  BenchContextCaller locker(false);
  const QDomDocument request = ParsedBenchRequest(
      "<general-lock id='42' doc-type='invoice' lock='true' timeout='60'/>"
      "<general-lock id='42' doc-type='invoice' lock='false'/>");
  const std::string expected =
      "<general-lock id=\"42\" doc-type=\"invoice\" lock=\"true\" status=\"ok\"/>"
      "<general-lock id=\"42\" doc-type=\"invoice\" lock=\"false\" status=\"ok\"/>";
  // The first request opens the connection, which a worker keeps.
  if (!locker.Run(*context, request) || locker.reply() != expected) {
    state.SkipWithError(locker.reply().c_str());
    return;
  }
  for (auto _ : state) {
    if (!locker.Run(*context, request)) {
      state.SkipWithError(locker.reply().c_str());
      break;
    }
  }
}

// One CALL whose status, its first INOUT parameter, must come back 1.
bool LibpqLockCall(PGconn* connection, const std::string& text, const std::vector<const char*>& values) {
  PGresult* result = PQexecParams(connection, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
  const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) == "1";
  if (!ok) std::fprintf(stderr, "%s: %s\n", text.c_str(), PQresultErrorMessage(result));
  PQclear(result);
  return ok;
}

void BM_SameLockCallsLibpq(benchmark::State& state) {
  const LibpqDatabasePair databases(kMain, kArchive);
  if (!databases.open()) {
    state.SkipWithError("cannot connect through libpq");
    return;
  }
  const std::string lock = LibpqCallText(LockRoutine());
  const std::string unlock = LibpqCallText(UnlockRoutine());
  const std::vector<const char*> lock_values{"0", "0", "42", "invoice", "60"};
  const std::vector<const char*> unlock_values{"0", "0", "42", "invoice"};
  for (auto _ : state) {
    if (!LibpqLockCall(databases.main, lock, lock_values) || !LibpqLockCall(databases.main, unlock, unlock_values)) {
      state.SkipWithError("a call failed");
      break;
    }
  }
}

class GeneralLockBench : public InstancePreparationLive {
 protected:
  void TestBody() override;
};

void GeneralLockBench::TestBody() {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    benchmark::RegisterBenchmark("BM_LockThroughContext", BM_LockThroughContext, &context)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_SameLockCallsLibpq", BM_SameLockCallsLibpq)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  return bench_support::RunBenchInFixture<vantorel::InstancePreparationLive, vantorel::GeneralLockBench>(
      argc, argv, "general_lock_bench", "GeneralLockBench");
}
