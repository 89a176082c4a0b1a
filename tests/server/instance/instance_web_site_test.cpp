// The instance with the program's web site: a pause of its main loop is not
// held up by keep-alive connections that wait idle for their next request.
#include <gtest/gtest.h>

#include <chrono>

#include "main_loop_world.h"
#include "server/seams/instance_seams.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

using test_support::MainLoopWorld;

TEST(InstanceWebSite, APauseWithIdleConnectionsOpenCompletesWithinASecond) {
  // The site listens nowhere.
  MainLoopWorld loop("port = 0\nsport = 0\n");
  const InstanceSeams program = StandInSeams();
  loop.environment.seams.web_server = program.web_server;
  loop.environment.seams.listener_setup_thread = program.listener_setup_thread;
  // The drain's own steps, not the shortened ones of the world.
  loop.environment.waits.pause_step = ServiceLoopWaits{}.pause_step;
  loop.environment.waits.pause_drain_step = ServiceLoopWaits{}.pause_drain_step;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  auto* web = dynamic_cast<WebServer*>(loop.instance->web_server());
  ASSERT_NE(web, nullptr);

  // Five connections held by their workers, none of them in a request.
  web->active_connections.store(5);
  const auto service = loop.Service();
  const auto start = std::chrono::steady_clock::now();
  service->PauseAndWait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(loop.instance->State() & kInstancePaused, 0);
  EXPECT_EQ(web->Flags() & kSitePaused, 0);  // set only while the drain waited
  service->ContinueAndWait();
  web->active_connections.store(0);
}

}  // namespace
}  // namespace vantorel
