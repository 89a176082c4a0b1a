// An action element calling the echo service of a prepared instance (the
// service's one step copies its input into the answer), as one actions
// request through the context, against the same service call made
// directly through the context's ExecuteServiceCall with a request built
// for it (goal: at least 0.9 of its rate). Both run as the same user on
// connections kept between calls, as an HTTP worker's are.
//
// The instance comes up on a cluster of its own under the server tests'
// preparation fixture, so the benchmarks run inside one test of it.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "actions/service_call.h"
#include "bench_context_caller.h"
#include "bench_in_fixture.h"
#include "service_folders_live.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

constexpr char kInput[] = "<q a=\"1\">text</q>";

void BM_ActionCallsEchoService(benchmark::State& state, AppContext* context) {
  BenchContextCaller caller(false);
  const QDomDocument request =
      ParsedBenchRequest(std::string("<action call-type=\"service\" name=\"echo\">") + kInput + "</action>");
  // The first request opens the connection, which a worker keeps.
  if (!caller.Run(*context, request) || caller.reply().find("<echo>") == std::string::npos) {
    state.SkipWithError(caller.reply().c_str());
    return;
  }
  for (auto _ : state) {
    if (!caller.Run(*context, request)) {
      state.SkipWithError(caller.reply().c_str());
      break;
    }
  }
}

void BM_DirectEchoServiceCall(benchmark::State& state, AppContext* context) {
  const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(0, u"system", 1)});
  users->BuildEntries(3, {}, {});
  UserEntry* user = users->FindByKey(0);
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  const std::u16string path = u"/service/echo";
  const uint16_t role = 1;
  const auto call = [&](std::string& answer) {
    NSquemot::RequestContext caller(nullptr);
    user->LockRead();
    caller.user_entry = user;
    caller.flags |= NSquemot::kContextHoldsUser;
    HttpRequest request(false);
    request.api_path = std::make_unique<ApiPath>(path);
    request.method_flags = kMethodPost;
    if (!request.SetBody(kInput)) return false;
    ServiceCallFrame frame(caller, &role);
    frame.main_database = &main;
    frame.query_connection = &query;
    frame.archive_database = &archive;
    frame.depth = 1;
    NSquemot::Buffer output;
    const bool done = context->ExecuteServiceCall(request, output, frame) == ServiceCallResult::kDone;
    output.MoveToStdString(answer);
    return done;
  };
  std::string answer;
  if (!call(answer) || answer.find("<echo>") == std::string::npos) {
    state.SkipWithError(answer.c_str());
    return;
  }
  for (auto _ : state) {
    if (!call(answer)) {
      state.SkipWithError(answer.c_str());
      break;
    }
  }
}

class ActionServiceCallBench : public test_support::ServiceFoldersLive {
 protected:
  void TestBody() override;
};

void ActionServiceCallBench::TestBody() {
  WriteServices();
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    const std::unique_ptr<Database> main = Owner(kMain);
    Register(instance, *main);
    if (HasFatalFailure()) return;
    AppContext& context = *instance.app_context();
    benchmark::RegisterBenchmark("BM_ActionCallsEchoService", BM_ActionCallsEchoService, &context)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_DirectEchoServiceCall", BM_DirectEchoServiceCall, &context)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
  return bench_support::RunBenchInFixture<vantorel::InstancePreparationLive, vantorel::ActionServiceCallBench>(
      argc, argv, "action_service_call_bench", "ActionServiceCallBench");
}
