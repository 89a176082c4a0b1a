// The service actions on a prepared instance: action calls services of the
// instance's web root (an echo of its input, a relay that runs its input as
// actions, one registered for a single user) as the caller or in another
// user's name, nested up to the dispatcher's limit; the unload actions and
// soap-services work on what the services loaded; parse-api-request shows
// a service's clauses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>

#include <QDomDocument>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "actions/action_frame.h"
#include "instance_preparation_live.h"
#include "service_folders_live.h"
#include "services/service_registry.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The keys that run-as and FindByKey use. They are apart from the row positions by which Callers()
// hands out the rights.
constexpr int64_t kAdministrator = 11;
constexpr int64_t kImpersonator = 12;  // may act for user 5 only
constexpr int64_t kPlain = 13;
constexpr int64_t kManager = 14;

// Ends with a slash: the tests append "echo/final.xsl" or "soap-error.xsl" to it directly.
const std::string& kFolder = test_support::kServiceFolder;

// Builds the four callers by hand. The plain user carries the same U5 list as the impersonator but
// not the right, so a test can tell a missing right from a list that does not name the user.
std::unique_ptr<UserTable> Callers() {
  auto table = test_support::FillTable(
      {test_support::HandRow(kAdministrator, u"admin"), test_support::HandRow(kImpersonator, u"imp", 1, 1, u"U5"),
       test_support::HandRow(kPlain, u"plain", 1, 1, u"U5"), test_support::HandRow(kManager, u"manager")});
  // The second index is the row's position in the list above, not the user's key: 0 is the
  // administrator, 1 the impersonator, 3 the manager. Row 2, the plain user, gets no right.
  // Reordering the rows would give the rights to others.
  table->columns().rights[kRightAdmin][0] = 1;
  table->columns().rights[kRightImpersonate][1] = 1;
  table->columns().rights[kRightManage][3] = 1;
  table->BuildEntries(3, {}, {});
  return table;
}

// What a run gives back: the dispatcher's verdict on the whole request and the reply text of its
// actions, one after another. The two are compared separately, since an action can answer with an
// error while the request still succeeds.
struct ActionRun {
  bool result = false;
  std::string reply;
};

// Runs the actions of `request` (the whole request element) through the
// context as `user` at `depth`; `impersonating`: the caller itself acts for
// somebody else.
ActionRun RunAs(AppContext& context, UserEntry& user, const std::string& request, uint8_t depth = 0,
                bool impersonating = false) {
  NSquemot::Buffer reply;
  NSquemot::RequestContext caller(nullptr);
  // The entry is locked for reading before the caller points to it, and the flag beside it records
  // that the context holds it. The three statements belong together.
  user.LockRead();
  caller.user_entry = &user;
  caller.flags |= NSquemot::kContextHoldsUser;
  // Makes the caller one who already acts for somebody, which is what forbids a further run-as,
  // even to an administrator.
  if (impersonating) {
    caller.flags2 |= NSquemot::kContextImpersonating;
    caller.impersonator_id = 1;
  }
  // The frame receives the addresses of these empty pointers. They are declared before it, as are
  // the reply, the caller, the log and the document, so they outlive the frame that refers to
  // them.
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  test_support::CapturedLog log;
  QDomDocument document;
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. A request that does not parse is reported with its text and the run goes on.
  EXPECT_TRUE(document.setContent(QString::fromStdString(request))) << request;
  RequestFrame frame(context, document.documentElement(), reply, caller, &main, &query, &archive, log);
  // Pretends that the request is already nested this deep, so the limit can be reached with a
  // short chain instead of a long one.
  frame.depth = depth;
  ActionRun run;
  run.result = context.ExecuteActions(frame);
  reply.MoveToStdString(run.reply);
  return run;
}

class ServiceActionsLive : public test_support::ServiceFoldersLive {
 protected:
  // Runs the test body on the ready instance with its services registered.
  void WithServices(const std::function<void(AppContext&, UserTable&)>& body) {
    // The service files are written before the instance starts and are registered once it is up.
    // The body runs inside the start callback, so the context and the callers must not be kept
    // beyond it.
    WriteServices();
    test_support::InstanceWorld world{{"Alpha"}};
    ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
      const std::unique_ptr<Database> main = Owner(kMain);
      Register(instance, *main);
      // A fatal assertion inside Register leaves only that function. Without this check the body
      // would run against services that were not registered.
      if (HasFatalFailure()) return;
      const std::unique_ptr<UserTable> callers = Callers();
      body(*instance.app_context(), *callers);
    }));
  }
};

// Each case runs one action as one of the hand-made callers. The replies show the order of
// decisions: call type and name must be there, then run-as must be a known user whom the caller
// may act for, and then the service itself decides whether that user may call it.
TEST_F(ServiceActionsLive, ActionCallsTheServiceAsTheCallerOrAnotherUser) {
  WithServices([&](AppContext& context, UserTable& callers) {
    const struct {
      const char* name;
      int64_t caller;
      std::string request;
      bool result;
      // Empty means the service itself refused the user. The loop then checks the parts of the
      // wrapped fault instead of the exact text.
      std::string reply;
      // Left out in all cases but the one whose caller already acts for another user.
      bool impersonating = false;
    } cases[] = {
        {"a service call", kAdministrator,
         "<r><action call-type=\"service\" name=\"echo\"><q a=\"1\">t</q></action></r>", true,
         "<action type=\"ok\"><echo><q xmlns:http=\"http://vantorel.org/actions/http\" a=\"1\">t</q></echo></action>"},
        {"no call type: the path names no kind", kAdministrator, "<r><action name=\"echo\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Neznamy zpusob volani.\"/>"},
        {"another call type", kAdministrator, "<r><action call-type=\"other\" name=\"echo\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Neznamy zpusob volani.\"/>"},
        {"no name", kAdministrator, "<r><action call-type=\"service\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Nezname jmeno akce\"/>"},
        {"run-as the caller's own key", kPlain,
         "<r><action call-type=\"service\" name=\"echo\" run-as=\"13\"><q/></action></r>", true,
         "<action type=\"ok\"><echo><q xmlns:http=\"http://vantorel.org/actions/http\"/></echo></action>"},
        {"a service for user 6 alone is not the administrator's", kAdministrator,
         "<r><action call-type=\"service\" name=\"mine\"><q/></action></r>", false, ""},
        {"an administrator calls it as user 6", kAdministrator,
         "<r><action call-type=\"service\" name=\"mine\" run-as=\"6\"><q/></action></r>", true,
         "<action type=\"ok\"><echo><q xmlns:http=\"http://vantorel.org/actions/http\"/></echo></action>"},
        {"the impersonation list admits user 5", kImpersonator,
         "<r><action call-type=\"service\" name=\"echo\" run-as=\"5\"><q/></action></r>", true,
         "<action type=\"ok\"><echo><q xmlns:http=\"http://vantorel.org/actions/http\"/></echo></action>"},
        {"the impersonation list does not admit user 6", kImpersonator,
         "<r><action call-type=\"service\" name=\"mine\" run-as=\"6\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Nemate opravneni volat sluzbu jmenem uzivatele '6'.\"/>"},
        {"a list without the right", kPlain,
         "<r><action call-type=\"service\" name=\"echo\" run-as=\"5\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Nemate opravneni volat sluzbu jmenem uzivatele '5'.\"/>"},
        {"a caller already acting for someone", kAdministrator,
         "<r><action call-type=\"service\" name=\"echo\" run-as=\"5\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Impersonate uzivatel nemuze volat jmenem jineho uzivatele.\"/>", true},
        {"not a number, escaped", kAdministrator,
         "<r><action call-type=\"service\" name=\"echo\" run-as=\"5&quot;&lt;&amp;'\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Neplatny uzivatel '5&quot;&lt;&amp;&apos;'.\"/>"},
        {"an unknown user", kAdministrator,
         "<r><action call-type=\"service\" name=\"echo\" run-as=\"777\"><q/></action></r>", false,
         "<action type=\"error\" detail=\"Neplatny uzivatel '777'.\"/>"},
        {"empty content", kAdministrator, "<r><action call-type=\"service\" name=\"echo\"></action></r>", true,
         "<action type=\"ok\"><echo><emp:empty xmlns:emp=\"http://vantorel.org/actions/empty\" "
         "xmlns:http=\"http://vantorel.org/actions/http\"/></echo></action>"},
        {"an empty element", kAdministrator, "<r><action call-type=\"service\" name=\"echo\"/></r>", true,
         "<action type=\"ok\"><echo><emp:empty xmlns:emp=\"http://vantorel.org/actions/empty\" "
         "xmlns:http=\"http://vantorel.org/actions/http\"/></echo></action>"},
        {"the request's namespace declarations reach the service", kAdministrator,
         "<r xmlns:p=\"urn:p\"><action call-type=\"service\" name=\"echo\"><p:q p:a=\"1\"/></action></r>", true,
         "<action type=\"ok\"><echo><p:q xmlns:p=\"urn:p\" xmlns:http=\"http://vantorel.org/actions/http\" "
         "p:a=\"1\"/></echo></action>"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      // The result of FindByKey is dereferenced unchecked, so a case may name only the keys that
      // Callers() fills in. Each run gets a new reply buffer and request context.
      const ActionRun run = RunAs(context, *callers.FindByKey(c.caller), c.request, 0, c.impersonating);
      EXPECT_EQ(run.result, c.result);
      if (!c.reply.empty()) {
        EXPECT_EQ(run.reply, c.reply);
      } else {
        // The service's fault stays inside the action's error.
        EXPECT_TRUE(run.reply.starts_with("<action type=\"error\" detail=\"Pri provadeni doslo k chybe\"><"))
            << run.reply;
        EXPECT_NE(run.reply.find("<faultstring>Service is not accessible.</faultstring>"), std::string::npos)
            << run.reply;
        EXPECT_TRUE(run.reply.ends_with("</action>")) << run.reply;
      }
    }

    // A service whose actions fail: its fault is kept and the request fails.
    const ActionRun failed = RunAs(context, *callers.FindByKey(kAdministrator),
                                   "<r><action call-type=\"service\" name=\"relay\"><go><log-entry/></go></action>"
                                   "<action call-type=\"service\" name=\"echo\"><q/></action></r>");
    // The relay runs its input as actions, and a log-entry without data fails there. The second
    // action is still carried out and answers ok, as the reply below shows, but one failure is
    // enough to fail the whole request.
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.reply,
              "<action type=\"error\" detail=\"Pri provadeni doslo k chybe\"><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xm=\"http://vantorel.org/actions/xml\"><s:Body><s:Fault><faultstring>Server response "
              "contains an error.</faultstring></s:Fault></s:Body></s:Envelope></action>"
              "<action type=\"ok\"><echo><q xmlns:http=\"http://vantorel.org/actions/http\"/></echo></action>");
  });
}

// action → service → action: each service's actions run one level deeper,
// so a chain that reaches the dispatcher's limit fails at its innermost
// call, and one level less passes.
TEST_F(ServiceActionsLive, NestedCallsCountAgainstTheNestingLimit) {
  WithServices([&](AppContext& context, UserTable& callers) {
    // Two relays around one log-entry. If the request starts at depth d, the outer call runs at d,
    // the inner call at d + 1 and the log-entry at d + 2.
    const std::string chain =
        "<r><action call-type=\"service\" name=\"relay\"><go><action call-type=\"service\" name=\"relay\">"
        "<go><log-entry data=\"inner\"/></go></action></go></action></r>";
    UserEntry& caller = *callers.FindByKey(kAdministrator);
    // The innermost actions run at the limit.
    ActionRun run = RunAs(context, caller, chain, kDeepestActionNesting - 2);
    // Started at the limit minus 2, the log-entry runs exactly at the limit, which is still
    // allowed.
    EXPECT_TRUE(run.result);
    EXPECT_EQ(run.reply,
              "<action type=\"ok\"><relayed><action type=\"ok\"><relayed><log-entry status=\"ok\"/></relayed>"
              "</action></relayed></action>");
    // One level deeper they are refused: the inner service fails, then the
    // outer one.
    run = RunAs(context, caller, chain, kDeepestActionNesting - 1);
    // Started at the limit minus 1, the log-entry would be one past the limit. The inner service
    // fails for that, which makes the outer one fail in turn; the reply shows just the outer
    // service's general fault, not where the chain broke.
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.reply,
              "<action type=\"error\" detail=\"Pri provadeni doslo k chybe\"><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xm=\"http://vantorel.org/actions/xml\"><s:Body><s:Fault><faultstring>Server response "
              "contains an error.</faultstring></s:Fault></s:Body></s:Envelope></action>");
  });
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The attribute `name` of the root's child `element` `name` as libxml2 reads the reply; "(not
// XML)" when the reply does not parse.
std::string ParsedAttribute(const std::string& reply, const char* element, const char* name) {
  // No base address and no encoding are given, so the parser goes by the text itself, and
  // XML_PARSE_NONET keeps it from fetching anything over the network.
  xmlDocPtr document = xmlReadMemory(reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, XML_PARSE_NONET);
  if (document == nullptr) return "(not XML)";
  // Stays so when no child has that name or the child lacks the attribute, which a test can tell
  // from an empty value. If several children match, the last one that has the attribute wins.
  std::string value = "(none)";
  for (xmlNodePtr node = xmlDocGetRootElement(document)->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(node->name)) != element) continue;
    // Returns a copy with the entities resolved, so &quot; comes back as a quote. The copy belongs
    // to the caller and is freed below, once the value has been taken into the string.
    xmlChar* text = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (text != nullptr) value = reinterpret_cast<const char*>(text);
    xmlFree(text);
  }
  xmlFreeDoc(document);
  return value;
}

// Rewrites `path` with `content` and gives it back its modification time,
// so that only an unload lets the cache see the change.
void RewriteKeepingTime(const std::string& path, const std::string& content) {
  // Both times are read before the write, because truncating and writing the file would change
  // them.
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // The temporary stream is closed at the end of this statement. The content must be on its way to
  // the file before the times are set back, as a later flush would renew the modification time.
  std::ofstream(path, std::ios::trunc) << content;
  // utimensat expects the access time first and the modification time second.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Runs each action once without the right and once for each of the two callers who have it. A
// refusal is compared whole; a success just by its beginning, because soap-services goes on with a
// list.
TEST_F(ServiceActionsLive, TheAdministrationActionsNeedAnAdministratorOrAManager) {
  WithServices([&](AppContext& context, UserTable& callers) {
    for (const char* name : {"unload-xslt", "unload-soap", "unload-pseudo", "soap-services"}) {
      SCOPED_TRACE(name);
      const std::string request = std::string("<r><") + name + "/></r>";
      ActionRun run = RunAs(context, *callers.FindByKey(kPlain), request);
      EXPECT_FALSE(run.result);
      EXPECT_EQ(run.reply, std::string("<") + name + " status=\"error\" detail=\"Nemate patricna opravneni\"/>");
      for (const int64_t allowed : {kAdministrator, kManager}) {
        run = RunAs(context, *callers.FindByKey(allowed), request);
        EXPECT_TRUE(run.result) << run.reply;
        EXPECT_TRUE(run.reply.starts_with(std::string("<") + name + " type=\"ok\"")) << run.reply;
      }
    }
  });
}

// Tells by the element name in the echo's answer which version of the stylesheet is in use: the
// file is changed on disk, and the answer must stay the same until the right unload has run.
TEST_F(ServiceActionsLive, UnloadXsltLetsAChangedStylesheetTakeEffect) {
  WithServices([&](AppContext& context, UserTable& callers) {
    UserEntry& manager = *callers.FindByKey(kManager);
    // Calls the service anew each time, also where it stands in a failure message, so the text
    // printed there comes from a further call.
    const auto echo = [&] {
      return RunAs(context, manager, "<r><action call-type=\"service\" name=\"echo\"><q/></action></r>").reply;
    };
    const std::string final_path = web_.path() + "/" + kFolder + "echo/final.xsl";
    // This first call also brings the compiled stylesheet into the cache, which the following
    // steps rely on.
    ASSERT_NE(echo().find("<echo>"), std::string::npos) << echo();
    // Of the same length and time: the cache keeps its compiled form.
    RewriteKeepingTime(final_path, EchoFinal("ech0"));
    ASSERT_NE(echo().find("<echo>"), std::string::npos) << echo();

    // The order matters: the first two requests must leave the cached form alone, so the old
    // "<echo>" still answers, and the third drops it, so the file's "<ech0>" appears.
    const struct {
      const char* name;
      const char* request;
      const char* reply;
      const char* element;  // the echo's element after it
    } cases[] = {
        {"a name that leaves the web root", "<unload-xslt name=\"../../outside.xsl\"/>",
         "<unload-xslt type=\"error\" detail=\"Neplatne jmeno sablony\"/>", "<echo>"},
        {"a name that was not loaded", "<unload-xslt name=\"nothing/loaded.xsl\"/>", "<unload-xslt type=\"ok\"/>",
         "<echo>"},
        {"the loaded stylesheet", "<unload-xslt name=\"/shared/actions/_transforms/echo/final.xsl\"/>",
         "<unload-xslt type=\"ok\"/>", "<ech0>"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const ActionRun run = RunAs(context, manager, std::string("<r>") + c.request + "</r>");
      // True for the refused name as well: that error stands in the reply without failing the
      // request.
      EXPECT_TRUE(run.result);
      EXPECT_EQ(run.reply, c.reply);
      EXPECT_NE(echo().find(c.element), std::string::npos) << echo();
    }

    // Without a name every compiled stylesheet goes.
    RewriteKeepingTime(final_path, EchoFinal("echo"));
    // The third case left the "ech0" form in the cache, so the file's new content does not show
    // yet.
    ASSERT_NE(echo().find("<ech0>"), std::string::npos);
    const ActionRun all = RunAs(context, manager, "<r><unload-xslt/></r>");
    EXPECT_EQ(all.reply, "<unload-xslt type=\"ok\"/>");
    EXPECT_NE(echo().find("<echo>"), std::string::npos) << echo();
  });
}

TEST_F(ServiceActionsLive, UnloadSoapAndTheListOfLoadedServices) {
  WithServices([&](AppContext& context, UserTable& callers) {
    UserEntry& manager = *callers.FindByKey(kManager);
    ServiceRegistry& registry = context.service_registry();
    // A service enters the registry's list when it is called. The same input suits both: echo
    // returns it, while relay runs the log-entry, which needs its data attribute to succeed.
    for (const char* name : {"echo", "relay"}) {
      const std::string call = std::string("<r><action call-type=\"service\" name=\"") + name +
                               "\"><go><log-entry data=\"x\"/></go></action></r>";
      const ActionRun run = RunAs(context, manager, call);
      ASSERT_TRUE(run.result) << run.reply;
    }
    // Both services are listed, and the version and label appear just for echo. The "&" of its
    // label is escaped in the reply.
    ActionRun run = RunAs(context, manager, "<r><soap-services/></r>");
    EXPECT_EQ(run.reply,
              "<soap-services type=\"ok\"><service name=\"echo\" folder=\"echo\" author=\"0\" version=\"1.2\" "
              "label=\"Echo &amp; co\"/><service name=\"relay\" folder=\"relay\" author=\"0\"/></soap-services>");

    const struct {
      const char* name;
      const char* request;
      bool result;
      const char* reply;
      // The cases build on each other. From two loaded services the count goes to 1, stays at 1
      // for the name that is already gone, then falls to 0 and stays there.
      uint64_t loaded;  // services left
    } cases[] = {
        {"a loaded name", "<unload-soap name=\"echo\"/>", true, "<unload-soap type=\"ok\"/>", 1},
        {"a name not loaded", "<unload-soap name=\"echo\"/>", true, "<unload-soap type=\"ok\"/>", 1},
        {"all", "<unload-soap/>", true, "<unload-soap type=\"ok\"/>", 0},
        {"all, and the shared files again", "<unload-soap refresh=\"true\"/>", true, "<unload-soap type=\"ok\"/>", 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      run = RunAs(context, manager, std::string("<r>") + c.request + "</r>");
      EXPECT_EQ(run.result, c.result);
      EXPECT_EQ(run.reply, c.reply);
      EXPECT_EQ(registry.ServiceCount(), c.loaded);
    }
    // With nothing loaded the list is written as a start and an end tag, not as an empty element.
    EXPECT_EQ(RunAs(context, manager, "<r><soap-services/></r>").reply, "<soap-services type=\"ok\"></soap-services>");

    // Without soap-error.xsl the shared files do not load.
    std::filesystem::remove(web_.path() + "/" + kFolder + "soap-error.xsl");
    // Drops the compiled stylesheets first, so that a cached soap-error.xsl cannot stand in for
    // the removed file when the shared files are loaded again.
    RunAs(context, manager, "<r><unload-xslt/></r>");
    run = RunAs(context, manager, "<r><unload-soap refresh=\"true\"/><unload-pseudo/></r>");
    // The failed refresh fails the request, yet the unload-pseudo after it is still carried out
    // and answers ok.
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.reply,
              "<unload-soap type=\"error\" detail=\"Inicializace SOAP se nezdarila\"/><unload-pseudo type=\"ok\"/>");
  });
}

// Parses url-params against a service's fields without calling the service, and shows the SQL made
// from each clause beside the part of the parameters it came from. With pages of 30 rows, page=2
// becomes an offset of (2 - 1) * 30 = 30.
TEST_F(ServiceActionsLive, ParseApiRequestShowsTheClausesOfAService) {
  WithServices([&](AppContext& context, UserTable& callers) {
    UserEntry& administrator = *callers.FindByKey(kAdministrator);
    // Stops inside the type attribute, so each expected text goes on with ok or error and its
    // closing quote.
    const std::string head = "<parse-api-request api=\"2.0\" type=\"";
    const struct {
      const char* name;
      // Put into the request as it stands, so an "&" between parameters must be written as &amp;
      // here.
      const char* attributes;
      bool result;
      std::string begins;  // the reply begins so and ends with its end tag
    } cases[] = {
        {"no url-params", "action=\"svc\"", false,
         head + "error\" detail=\"Pozadavek neobsahuje predepsane atributy.\"/>"},
        {"no action", "url-params=\"\"", false,
         head + "error\" detail=\"Pozadavek neobsahuje predepsane atributy.\"/>"},
        {"an unknown service", "action=\"nothing\" url-params=\"\"", false,
         head + "error\" detail=\"Sluzba neni pristupna.\">"},
        {"a service for another user", "action=\"mine\" url-params=\"\"", false,
         head + "error\" detail=\"Sluzba neni pristupna.\">"},
        {"a definition that does not load", "action=\"broken\" url-params=\"\"", false,
         head + "error\" detail=\"Sluzbu se nepodarilo nacist.\">"},
        {"no clause", "action=\"svc\" url-params=\"\"", true, head + "ok\"></parse-api-request>"},
        {"where, sort and page", "action=\"svc\" url-params=\"filter.eq[a]=1&amp;sort=name&amp;page=2\"", true,
         head + "ok\"><where sql=\"A_EXPR = &apos;1&apos;\" url=\"filter.eq[a]=1\"/><sort sql=\"NAME_EXPR ASC\" "
                "url=\"sort=name\"/><page sql=\"OFFSET 30 ROWS FETCH NEXT 30 ROWS ONLY\" url=\"page=2\"/>"
                "</parse-api-request>"},
        {"a field the service does not have", "action=\"svc\" url-params=\"filter.eq[zz]=1\"", false,
         head + "error\" detail=\"Pri parsovani URL parametru doslo k chybe.\"><error number=\"0\" "
                "severity=\"error\" detail=\"filter.eq[zz]\"/></parse-api-request>"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const ActionRun run =
          RunAs(context, administrator, std::string("<r><parse-api-request ") + c.attributes + "/></r>");
      EXPECT_EQ(run.result, c.result);
      EXPECT_TRUE(run.reply.starts_with(c.begins)) << run.reply;
      // An expected text ending in "/>" is an element without content, which has no end tag to
      // look for. In the other cases the beginning may stop before the details that the reply
      // adds.
      if (!c.begins.ends_with("/>")) {
        EXPECT_TRUE(run.reply.ends_with("</parse-api-request>")) << run.reply;
      }
    }

    // Values holding a quote, "&" and "<" arrive escaped: the reply parses
    // and gives them back as the caller wrote them.
    const ActionRun run =
        RunAs(context, administrator,
              "<r><parse-api-request action=\"svc\" url-params=\"filter.eq[a]=%22%26%3C&amp;x=&quot;&lt;\"/></r>");
    EXPECT_TRUE(run.result) << run.reply;
    // %22%26%3C is decoded to a quote, "&" and "<" before it goes into the SQL literal. Reading
    // the attribute through libxml2 proves that the reply is well-formed and that escaping lost
    // nothing.
    EXPECT_EQ(ParsedAttribute(run.reply, "where", "sql"), "A_EXPR = '\"&<'") << run.reply;
    // The clause's own text is shown decoded, not in its percent form, and the unrelated parameter
    // x is not part of it.
    EXPECT_EQ(ParsedAttribute(run.reply, "where", "url"), "filter.eq[a]=\"&<") << run.reply;
  });
}

}  // namespace
}  // namespace vantorel
