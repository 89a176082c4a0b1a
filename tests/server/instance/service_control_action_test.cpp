// The service action against an instance whose main loop runs: who may
// use it, which services a name picks, the control each word gives, the
// states reported after it and the line logged for it; and the start of a
// stopped mail-synchronisation or SMS service, whose host runs on a stack
// of its own size and is started only once.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_frame.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "main_loop_world.h"
#include "server/app_context/app_context.h"
#include "server/instance/sub_service_starts.h"
#include "server_core/service/instance_service.h"
#include "user_fakes.h"

namespace vantorel {
namespace {

using test_support::Eventually;
using test_support::MainLoopWorld;

constexpr int64_t kAdministrator = 1;
constexpr int64_t kManager = 2;
constexpr int64_t kPlain = 3;

std::unique_ptr<UserTable> Callers() {
  auto table =
      test_support::FillTable({test_support::HandRow(kAdministrator, u"admin"),
                               test_support::HandRow(kManager, u"manager"), test_support::HandRow(kPlain, u"plain")});
  table->columns().rights[kRightAdmin][0] = 1;
  table->columns().rights[kRightManage][1] = 1;
  table->BuildEntries(3, {}, {});
  return table;
}

struct ActionRun {
  bool result = false;
  std::string reply;
};

// Runs the actions of `request` through the instance's context as `user`.
ActionRun RunAs(AppContext& context, UserEntry& user, const std::string& request) {
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  user.LockRead();
  caller.user_entry = &user;
  caller.flags |= NSquemot::kContextHoldsUser;
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  test_support::CapturedLog log;
  QDomDocument document;
  EXPECT_TRUE(document.setContent(QString::fromStdString("<r>" + request + "</r>"))) << request;
  RequestFrame frame(context, document.documentElement(), reply, caller, &main, &query, &archive, log);
  ActionRun run;
  run.result = context.ExecuteActions(frame);
  reply.MoveToStdString(run.reply);
  return run;
}

std::string Report(const std::vector<std::pair<const char*, const char*>>& services) {
  std::string text = "<service type=\"ok\">";
  for (const auto& [name, state] : services) {
    text.append("<service name=\"").append(name).append("\" status=\"").append(state).append("\"/>");
  }
  return text + "</service>";
}

TEST(ServiceControlAction, RightsNamesAndControlsAgainstTheInstancesServices) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  AppContext& context = *loop.instance->app_context();
  const std::unique_ptr<UserTable> users = Callers();
  const struct {
    const char* name;
    int64_t user;
    const char* request;
    bool result;
    std::string reply;
    const char* logged;  // the 1000191 line; null: none
  } cases[] = {
      {"no right", kPlain, "<service/>", false, "<service status=\"error\" detail=\"Nemate patricna opravneni\"/>",
       nullptr},
      {"every service, no control", kAdministrator, "<service/>", true,
       Report({{"main", "running"}, {"mail", "stopped"}, {"sms", "stopped"}}), "User: 1, Service: 255, Control: 0()"},
      {"a manager may", kManager, "<service name=\"Main\"/>", true, Report({{"main", "running"}}),
       "User: 2, Service: 1, Control: 0()"},
      {"an unknown name", kAdministrator, "<service action=\"stop\" name=\"web\"/>", false,
       "<service type=\"error\" detail=\"Jmeno sluzby nebylo rozpoznano\"/>", nullptr},
      {"two names in one, in report order", kAdministrator, "<service name=\"SMS+MAIL\"/>", true,
       Report({{"mail", "stopped"}, {"sms", "stopped"}}), "User: 1, Service: 12, Control: 0()"},
      {"stop of a service that does not run is skipped", kAdministrator, "<service action=\"Stop\" name=\"mail\"/>",
       true, Report({{"mail", "stopped"}}), "User: 1, Service: 4, Control: 1(stop)"},
      {"pause of a service that does not run", kManager, "<service action=\"PAUSE\" name=\"sms\"/>", true,
       Report({{"sms", "stopped"}}), "User: 2, Service: 8, Control: 4(pause)"},
      {"continue", kAdministrator, "<service action=\"continue\" name=\"mail\"/>", true, Report({{"mail", "stopped"}}),
       "User: 1, Service: 4, Control: 8(continue)"},
      {"save of the main service", kAdministrator, "<service action=\"save\" name=\"main\"/>", true,
       Report({{"main", "running"}}), "User: 1, Service: 1, Control: 16(save)"},
      {"loop wakes the main service", kAdministrator, "<service action=\"Loop\" name=\"main\"/>", true,
       Report({{"main", "running"}}), "User: 1, Service: 1, Control: 32(loop)"},
      {"start leaves the running main service alone", kAdministrator, "<service action=\"start\" name=\"main\"/>", true,
       Report({{"main", "running"}}), "User: 1, Service: 1, Control: 2(start)"},
      {"an unknown word is no control", kAdministrator, "<service action=\"restart\" name=\"main\"/>", true,
       Report({{"main", "running"}}), "User: 1, Service: 1, Control: 0()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t earlier = loop.world.log.captured.Texts(kMsgServiceControl).size();
    const ActionRun run = RunAs(context, *users->FindByKey(c.user), c.request);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.reply, c.reply);
    const std::vector<std::string> lines = loop.world.log.captured.Texts(kMsgServiceControl);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(earlier), lines.end()),
              c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
  }

  // A pause and a continue of the main service report the state the
  // control left (pending, or settled already) and reach its loop.
  ActionRun run = RunAs(context, *users->FindByKey(kAdministrator), "<service action=\"pause\" name=\"main\"/>");
  EXPECT_TRUE(run.reply == Report({{"main", "pausing"}}) || run.reply == Report({{"main", "paused"}})) << run.reply;
  ASSERT_TRUE(Eventually([&] { return loop.Service()->IsPaused(); }));
  run = RunAs(context, *users->FindByKey(kAdministrator), "<service action=\"continue\" name=\"main\"/>");
  EXPECT_TRUE(run.reply == Report({{"main", "continuing"}}) || run.reply == Report({{"main", "running"}})) << run.reply;
  ASSERT_TRUE(Eventually([&] { return loop.Service()->status().current_state.load() == NSquemot::kServiceRunning; }));
}

TEST(ServiceControlAction, AStoppedSubServiceStartsOnceOnAStackOfItsOwn) {
  MainLoopWorld loop;
  loop.Start();
  ASSERT_TRUE(loop.instance);
  ServerInstance& instance = *loop.instance.get();
  AppContext& context = *instance.app_context();
  const std::unique_ptr<UserTable> users = Callers();
  UserEntry& administrator = *users->FindByKey(kAdministrator);
  const struct {
    const char* name;  // the service's name in the request and the report
    std::shared_ptr<InstanceService> (ServerInstance::*object)() const;
  } cases[] = {
      {"mail", &ServerInstance::mail_sync_service},
      {"sms", &ServerInstance::sms_service},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    ActionRun run = RunAs(context, administrator, "<service action=\"start\" name=\"" + name + "\"/>");
    EXPECT_TRUE(run.result);
    // Read before the host registered its object, or just after.
    EXPECT_TRUE(run.reply == Report({{c.name, "stopped"}}) || run.reply == Report({{c.name, "starting"}}) ||
                run.reply == Report({{c.name, "running"}}))
        << run.reply;
    ASSERT_TRUE(Eventually([&] {
      const auto object = (instance.*c.object)();
      return object && object->status().current_state.load() == NSquemot::kServiceRunning;
    }));
    EXPECT_GE(instance.sub_service_starts().last_stack_size(), std::size_t{256} * 1024);
    const std::shared_ptr<InstanceService> first = (instance.*c.object)();

    // A second start finds the service running: no second host, which
    // would have stopped the first object and registered its own.
    run = RunAs(context, administrator, "<service action=\"start\" name=\"" + name + "\"/>");
    EXPECT_EQ(run.reply, Report({{c.name, "running"}}));
    EXPECT_EQ((instance.*c.object)(), first);

    run = RunAs(context, administrator, "<service action=\"stop\" name=\"" + name + "\"/>");
    EXPECT_TRUE(run.reply == Report({{c.name, "stopping"}}) || run.reply == Report({{c.name, "stopped"}})) << run.reply;
    ASSERT_TRUE(Eventually([&] { return (instance.*c.object)() == nullptr; }));
  }
  // The stop joins what is left of the hosts.
  loop.Stop();
}

}  // namespace
}  // namespace vantorel
