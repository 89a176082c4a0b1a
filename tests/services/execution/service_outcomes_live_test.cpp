// A service call from its start, the access check on the private
// PostgreSQL cluster included: a registered service answers, and a name
// nobody may call, one registered for another user, a folder without a
// valid definition and a refused call kind each answer their fault with its
// HTTP status, outcome code and counts (none: the call never started).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "access_procedure_tables.h"
#include "api/api_test_support.h"
#include "database/server_database.h"
#include "foundation/identity/request_context.h"
#include "service_registry_fixture.h"
#include "services/execution/service_call_execution.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using Files = std::map<std::string, std::string>;

// ServiceCaller is given the address of the role, not its value, so the role needs storage that
// lasts through the call.
constexpr uint16_t kRole = 1;

// Starts with a blank because Stylesheet appends it straight after an attribute. The two prefixes
// are excluded from the result, so a namespace that a template uses only in its XPath, like http
// in kJsonInput, is not written into the output.
std::string Declarations() {
  return " xmlns:http=\"" + test_support::ApiNamespace("http") + "\" xmlns:jsn=\"" +
         test_support::ApiNamespace("json") + "\" exclude-result-prefixes=\"http jsn\"";
}

// Puts the body unescaped into a single template that matches the document root, so it has to be
// well-formed markup with its own quotes in place.
std::string Stylesheet(const std::string& body, const std::string& method = "xml") {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"" + Declarations() +
         "><xsl:output method=\"" + method + "\" omit-xml-declaration=\"yes\"/><xsl:template match=\"/\">" + body +
         "</xsl:template></xsl:stylesheet>";
}

// The fault template writes the code and the reason it is given.
const std::string kFaultTemplate =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:param name=\"Code\"/><xsl:param name=\"Reason\"/><xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
    "<xsl:template match=\"/\"><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
    "<faultcode><xsl:value-of select=\"$Code\"/></faultcode><faultstring><xsl:value-of select=\"$Reason\"/>"
    "</faultstring></s:Fault></s:Body></s:Envelope></xsl:template></xsl:stylesheet>";

// The call document needs markup inside: a bare tag counts as no content.
const std::string kJsonInput = Stylesheet("<call a=\"{/http:root/jsn:root/a}\"><json/></call>");
// For the body {"a":1} the input transform yields a call element with a="1". This stylesheet finds
// that element below /input and writes an object whose member a has type number, which keeps the 1
// unquoted in the answer {"a":1}.
const std::string kFinal = Stylesheet(
    "<jsn:root type=\"object\"><a type=\"number\"><xsl:value-of "
    "select=\"/input/call/@a\"/></a></jsn:root>");
// The leading blank separates the attribute from the element name, because Service joins the root
// text directly to "<service". Text added after it, such as the sync attribute of temponly, needs
// its own blank too.
const std::string kJsonRoot = " verify-input-for=\"json\"";

// Without a second argument the substep reads input 0, which is enough for a step that depends on
// no earlier output.
std::string Substep(const std::string& attributes, const std::string& inputs = "<input from=\"0\"/>") {
  return "<substep " + attributes + ">" + inputs + "</substep>";
}

// A JSON service of one step holding `substeps`.
Files Service(const std::string& substeps, const std::string& root = kJsonRoot, const Files& more = {}) {
  // File names are relative to the service's own folder; SetUp puts the service name in front of
  // them.
  Files files = {{"settings.mxl", "<service" + root + "><action-step>" + substeps + "</action-step></service>"},
                 {"extract-soap.xsl", kJsonInput},
                 {"final.xsl", kFinal}};
  // Assignment through operator[] lets an entry of `more` replace a default file of the same name,
  // where insert would keep the default.
  for (const auto& [name, content] : more) files[name] = content;
  return files;
}

// The map is sorted by name, so SetUp numbers the services broken 1, elsewhere 2, plain 3,
// temponly 4, whatever the order written here. The service nosuch of the test is left out on
// purpose, and broken holds a settings.mxl that ends inside its first tag.
const std::map<std::string, Files>& Services() {
  static const std::map<std::string, Files> services = {
      {"plain", Service(Substep("temp=\"final.xsl\""))},
      {"broken", {{"settings.mxl", "<service"}}},
      {"elsewhere", Service(Substep("temp=\"final.xsl\""))},
      // Sync: a hold the refused call kept would keep the service loaded.
      {"temponly", Service(Substep("temp=\"final.xsl\""), kJsonRoot + " sync=\"true\"")},
  };
  return services;
}

// Joins the live database of the base class, which holds the registrations, with a registry world
// on disk, which holds the service folders. A service needs both: its row names the folder, and
// the folder has to hold a definition that loads.
class ServiceOutcomes : public test_support::LiveSystemProcedures {
 protected:
  ServiceOutcomes() : world_(false, true) {}

  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or a fatal failure inside the base SetUp returns from that function only. Without
    // this check the rest would run against a database that may not be there, and the same holds
    // for the checks after Build and CreateAccessTables.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
    ASSERT_FALSE(HasFatalFailure());
    // The faults checked by the test are written with this shared template, so its faultstring
    // element is what the test searches for.
    world_.Shared("soap-error.xsl", kFaultTemplate);
    world_.Shared("extract-soap.xsl", Stylesheet("<request/>"));
    world_.Shared("final-soap.xsl", Stylesheet("<r/>"));
    std::string rows;
    int64_t key = 0;
    // Writes the files of a service and adds its row in the same pass, so the folder on disk and
    // the folder named in the row cannot differ.
    for (const auto& [name, files] : Services()) {
      for (const auto& [file, content] : files) world_.Shared(std::string(name).append("/").append(file), content);
      const std::string key_text = std::to_string(++key);
      if (!rows.empty()) rows += ", ";
      // The name goes in twice, as head_name and as the folder sttn_trnfld. It is spliced in
      // without escaping, so a service name must hold no single quote.
      rows.append("(").append(key_text).append(", '").append(name).append("', '").append(name);
      // The values follow the column list of the INSERT below by position; the key returns as
      // xc_auth. A column added there needs a value at the same place here.
      rows.append("', NULL, NULL, true, 0, false, NULL, NULL, ").append(key_text).append(", false, false)");
    }
    // The converted text is a temporary that lives until the end of this statement, which is long
    // enough for Run to read it.
    Run(db_, NSquemot::ToUtf16("INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, "
                               "mtch_envsrv, mtch_prndid, mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, "
                               "xc_arch) VALUES " +
                               rows)
                 .c_str());
    // "elsewhere" is registered for user 99 alone.
    Run(db_,
        u"INSERT INTO rt_xactrgs_mtch_usrid (psk, tak, tdk, __deleted__, mtch_usrid) SELECT 1, pdk, pdk, false, 99 "
        u"FROM rt_xactrgs WHERE head_name = 'elsewhere'");
  }

  // The defaults are also what Call returns when the request does not parse.
  struct Answer {
    bool done = false;
    int status = 0;
    uint8_t outcome = 0;
    std::string text;
  };

  // Sends a raw POST text through the request parser before the execution, so the target decides
  // the calling kind as it would for a real request. Needs main_, hence SetUpMain first.
  Answer Call(const std::string& target, const std::string& body = "{\"a\":1}",
              const std::string& type = "application/json") {
    std::unique_ptr<HttpRequest> request =
        test_support::ParseApiRequest(test_support::RawApiRequest("POST", target, type, body));
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded and
    // the return is made by hand.
    EXPECT_NE(request, nullptr);
    if (request == nullptr) return {};
    NSquemot::RequestContext identity(nullptr);
    std::unique_ptr<ServerDatabase> archive;
    ServiceCaller caller(identity, &kRole, &world_.log, &main_, nullptr, &archive);
    NSquemot::Buffer output;
    Answer answer;
    answer.done = ExecuteServiceCall(*world_.registry, output, caller, *request);
    // Status and outcome are left on the request, not returned, so they are read after the call
    // and before the request is destroyed.
    answer.status = request->status_override;
    answer.outcome = request->api_path->status();
    answer.text = test_support::BufferText(output);
    return answer;
  }

  // Copies both numbers while the statistics are locked, because the reference points into the
  // registry and others may change it after the unlock.
  std::pair<uint64_t, uint64_t> Counts(const std::string& name) {
    world_.registry->LockStatistics();
    const ServiceCallStats& stats = world_.registry->StatisticsOf(NSquemot::ToUtf16(name));
    const std::pair<uint64_t, uint64_t> counts{stats.successes, stats.failures};
    world_.registry->UnlockStatistics();
    return counts;
  }

  // Opens a connection of its own to the scratch database by its parameters and name. The test
  // calls it after SetUp, when the tables and rows are in place.
  void SetUpMain() { main_ = std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr); }

  test_support::RegistryWorld world_;
  // Declared after world_, so it is destroyed first.
  std::unique_ptr<ServerDatabase> main_;
};

// Each row is called once on the same registry, so its counts are also its totals. The service
// temponly has a temp substep and no temp-form, so it has no form path, and its /form/ target is
// refused with outcome 14 where the other faults give 15.
TEST_F(ServiceOutcomes, TheAccessCheckAndTheDefinitionDecideWhetherACallStarts) {
  SetUpMain();
  ASSERT_TRUE(main_->IsConnected());
  struct Case {
    const char* service;
    std::string target;
    std::string body;
    bool done;
    int status;          // 0: none set
    const char* reason;  // null: no fault
    uint8_t outcome;
    std::pair<uint64_t, uint64_t> counts;
  } cases[] = {
      {"plain", "/soap/service/plain", "{\"a\":1}", true, 0, nullptr, 0, {1, 0}},
      {"nosuch", "/soap/service/nosuch", "{\"a\":1}", false, 404, "Service is not accessible.", 15, {0, 0}},
      {"elsewhere", "/soap/service/elsewhere", "{\"a\":1}", false, 404, "Service is not accessible.", 15, {0, 0}},
      {"broken",
       "/soap/service/broken",
       "{\"a\":1}",
       false,
       400,
       "An error occurred during service loading.",
       15,
       {0, 0}},
      {"temponly", "/soap/form/temponly", "a=1", false, 400, "Invalid service calling method.", 14, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The content type has to fit the body, and only the form target sends a=1 instead of JSON.
    const bool form = c.target.find("/form/") != std::string::npos;
    const Answer answer = Call(c.target, c.body, form ? "application/x-www-form-urlencoded" : "application/json");
    EXPECT_EQ(answer.done, c.done) << answer.text << test_support::Joined(world_.log);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.outcome, c.outcome);
    if (c.reason == nullptr) {
      EXPECT_EQ(answer.text, "{\"a\":1}");
    } else {
      // Looks for the whole element, tags included, so a longer text that merely contains the
      // reason does not pass.
      EXPECT_NE(answer.text.find("<faultstring>" + std::string(c.reason) + "</faultstring>"), std::string::npos)
          << answer.text;
    }
    EXPECT_EQ(Counts(c.service), c.counts);
  }
  // The refused call kind let its hold go: the service unloads at once.
  EXPECT_TRUE(world_.registry->UnloadByName(u"temponly"));
  // Runs after the unload check, since clearing first would take temponly away and leave that
  // check nothing to show.
  world_.registry->Clear();
  EXPECT_EQ(world_.registry->ListedCount(), 0U);
}

}  // namespace
}  // namespace vantorel
