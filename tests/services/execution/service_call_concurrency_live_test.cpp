// Eight threads calling an ordinary service and a sync service at once,
// each through its own connection to the private PostgreSQL cluster for the
// access check: every call answers, and each is counted exactly once in the
// statistics of its service (AddressSanitizer, ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access_procedure_tables.h"
#include "api/api_test_support.h"
#include "database/server_database.h"
#include "foundation/identity/request_context.h"
#include "service_registry_fixture.h"
#include "services/execution/service_call_execution.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

// The fixture writes two JSON services into one registry and their access rows into the scratch
// database. Each worker then posts numbers through ExecuteServiceCall and compares the returned
// text with what it sent. The registry is shared by the workers, while connection, identity,
// request and output belong to one thread. Statistics are read only after the threads have joined,
// when the counts are final.
constexpr int kThreads = 8;
constexpr uint16_t kRole = 1;
constexpr int kCallsPerThread = 200;

// A JSON service of one substep answering {"a":N} for the posted {"a":N}.
void WriteJsonService(test_support::RegistryWorld& world, const std::string& folder, const std::string& root) {
  // The text in root is pasted right after an attribute, so it must be empty or begin with a
  // space.
  world.Shared(folder + "/settings.mxl", "<service verify-input-for=\"json\"" + root +
                                             "><action-step><substep temp=\"final.xsl\"><input from=\"0\"/>"
                                             "</substep></action-step></service>");
  // Lifts the posted number into an attribute of call: {"a":7} becomes a call whose a is 7, which
  // the final stylesheet reads back.
  world.Shared(folder + "/extract-soap.xsl",
               test_support::StylesheetWriting("<call a=\"{/http:root/jsn:root/a}\" xmlns:http=\"" +
                                               test_support::ApiNamespace("http") + "\" xmlns:jsn=\"" +
                                               test_support::ApiNamespace("json") + "\"><json/></call>"));
  world.Shared(folder + "/final.xsl",
               test_support::StylesheetWriting("<jsn:root xmlns:jsn=\"" + test_support::ApiNamespace("json") +
                                               "\" type=\"object\"><a type=\"number\"><xsl:value-of "
                                               "select=\"/input/call/@a\"/></a></jsn:root>"));
}

class ServiceCallConcurrency : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
    // Stops before the INSERT below if the helper failed to create the tables.
    ASSERT_FALSE(HasFatalFailure());
    WriteJsonService(world_, "ordinary", "");
    WriteJsonService(world_, "serial", " sync=\"true\" postpone=\"true\"");
    Run(db_,
        u"INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, mtch_envsrv, mtch_prndid, "
        u"mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES "
        u"(1, 'ordinary', 'ordinary', NULL, NULL, true, 0, false, NULL, NULL, 100, false, false), "
        u"(2, 'serial', 'serial', NULL, NULL, true, 0, false, NULL, NULL, 101, false, false)");
  }

  // Returns a copy made under the lock, so callers can read the figures after it is released.
  ServiceCallStats Statistics(std::u16string_view name) {
    world_.registry->LockStatistics();
    const ServiceCallStats stats = world_.registry->StatisticsOf(name);
    world_.registry->UnlockStatistics();
    return stats;
  }

  test_support::RegistryWorld world_;
};

TEST_F(ServiceCallConcurrency, EveryCallIsAnsweredAndCountedOnce) {
  std::atomic<int> wrong_answers{0};
  std::atomic<int> unopened{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value because it changes while the thread runs; the
    // references stay valid because the test joins before leaving.
    threads.emplace_back([&, t] {
      auto main_database = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr);
      if (!main_database->IsConnected()) {
        ++unopened;
        return;
      }
      std::unique_ptr<ServerDatabase> archive_database;
      NSquemot::RequestContext identity(nullptr);
      for (int i = 0; i < kCallsPerThread; ++i) {
        // Even threads start with the ordinary service and odd ones with the sync service, so both
        // are called from the outset.
        const std::string service = (i + t) % 2 == 0 ? "ordinary" : "serial";
        // Unique across the threads, from 0 to 1599: thread 3 at i = 5 sends 605. An answer handed
        // to the wrong call would therefore differ.
        const std::string a = std::to_string(t * kCallsPerThread + i);
        std::unique_ptr<HttpRequest> request = test_support::ParseApiRequest(
            test_support::RawApiRequest("POST", "/soap/service/" + service, "application/json", "{\"a\":" + a + "}"));
        if (request == nullptr) {
          ++wrong_answers;
          continue;
        }
        ServiceCaller caller(identity, &kRole, nullptr, &main_database, nullptr, &archive_database);
        NSquemot::Buffer output;
        const bool done = ExecuteServiceCall(*world_.registry, output, caller, *request);
        if (!done || test_support::BufferText(output) != "{\"a\":" + a + "}" || request->api_path->status() != 0) {
          ++wrong_answers;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Checked first and fatally, since a thread without a connection makes none of its 200 calls and
  // would upset the counts below.
  ASSERT_EQ(unopened.load(), 0);
  EXPECT_EQ(wrong_answers.load(), 0);
  for (const char16_t* name : {u"ordinary", u"serial"}) {
    SCOPED_TRACE(NSquemot::ToUtf8(name));
    const ServiceCallStats stats = Statistics(name);
    // 8 * 200 / 2 = 800 for each service; the split is exact only while the product of the two
    // constants is even.
    EXPECT_EQ(stats.successes, static_cast<uint64_t>(kThreads * kCallsPerThread / 2));
    EXPECT_EQ(stats.failures, 0U);
    EXPECT_GT(stats.average_microseconds, 0U);
    // The squares are summed, and the average cannot exceed the longest call, whose square is part
    // of that sum.
    EXPECT_GE(stats.squared_microseconds, stats.average_microseconds * stats.average_microseconds);
  }
}

}  // namespace
}  // namespace vantorel
