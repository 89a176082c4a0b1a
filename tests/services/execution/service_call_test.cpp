// Service calls in process: the pipeline's answer, every fault with its
// reason, HTTP status, outcome code and counts, the templates that vanish
// after loading, a service without input template, parameters, the
// document list, the caller's depth and the protocol route.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "service_call_world.h"
#include "services/soap_service.h"
#include "services/unique_pdk_list.h"

namespace vantorel {
namespace {

using test_support::ServiceCallAnswer;
using test_support::ServiceCallWorld;
using test_support::StylesheetWriting;

// Evaluates to <request><callstack/></request>. The name has to be one for which ServiceCallWorld
// registers a handler. That handler's reply carries the caller's depth and role, so a test can
// read from the answer what reached the dispatcher.
const std::string kEchoRequest = std::string("<request><") + test_support::kEchoAction + "/></request>";
// Evaluates to <request><rand/></request>. The handler writes <fail type="error"/> and also calls
// Fail(), so a call that checks the reply ends with outcome 6.
const std::string kFailingRequest = std::string("<request><") + test_support::kFailingAction + "/></request>";
// Evaluates to <request><uuid/></request>. Its handler appends nothing, which yields an actions
// reply without content although the request itself was not empty.
const std::string kQuietRequest = std::string("<request><") + test_support::kQuietAction + "/></request>";

// `body` is the markup the stylesheet writes and `parameters` holds its xsl:param elements. A
// stylesheet that needs another output method, such as text, has to be spelled out in full, as the
// cases with output that is not XML do.
std::string Xsl(const std::string& body, const std::string& parameters = "") {
  return StylesheetWriting(body, parameters);
}

// A stylesheet that stops with an error.
const std::string kFailingXsl = Xsl("<xsl:message terminate=\"yes\">no</xsl:message>");

// The JSON service: the input template keeps the member "a", a send
// substep runs <echo/>, the last substep writes the actions reply and the
// call's document.
const std::string kTwoSteps =
    "<service verify-input-for=\"json\"><action-step><substep temp=\"send.xsl\" send=\"true\">"
    "<input from=\"0\"/></substep></action-step><action-step><substep temp=\"final.xsl\">"
    "<input from=\"1-1\"/><input from=\"0\"/></substep></action-step></service>";

// Returns a fresh map for each caller, so a test can replace or add entries before
// ServiceCallWorld::Service writes them to disk. check.xsl lies unused in the folder unless the
// settings come from WithStatusSubstep.
std::map<std::string, std::string> TwoStepFiles() {
  // Matching by local-name() finds the member whatever namespace its element has. The body {"a":1}
  // becomes <call><a>1</a></call>, which is the tail of kAnswer.
  return {{"extract-soap.xsl", Xsl("<call><a><xsl:value-of select=\"//*[local-name()='a']\"/></a></call>")},
          {"send.xsl", Xsl(kEchoRequest)},
          {"final.xsl", Xsl("<out><xsl:copy-of select=\"/input/*\"/></out>")},
          {"check.xsl", Xsl("<ok><x/></ok>")},
          {"soap-error.xsl", test_support::kCallFaultTemplate}};
}

// Inserts `attributes` into the first substep of kTwoSteps.
std::string FirstSubstepWith(const std::string& attributes) {
  // Works on a copy, because kTwoSteps is shared by the tests of this file.
  std::string settings = kTwoSteps;
  // The 12 is the length of the searched text, the leading blank included, so the new attributes
  // land right behind send="true". kTwoSteps must keep exactly this spelling: a failed search
  // returns npos, and npos + 12 wraps round to 11, which would put the attributes into the middle
  // of the <service> tag without an error.
  settings.insert(settings.find(" send=\"true\"") + 12, " " + attributes);
  return settings;
}

// `base` with a status substep (check.xsl) after its first substep. A
// service with a status substep has its own fault template, which is given
// the text the fault concerns.
std::string WithStatusSubstep(const std::string& attributes, std::string base = kTwoSteps) {
  // The first </action-step> closes the first step, so the new substep becomes that step's second
  // one and the reference "1-1" in the last step still means the send substep. Taking `base` by
  // value lets the result of FirstSubstepWith be passed in. Settings without a closing tag would
  // make insert throw std::out_of_range.
  base.insert(base.find("</action-step>"),
              "<substep temp=\"check.xsl\" status=\"true\" " + attributes + "><input from=\"0\"/></substep>");
  return base;
}

// The echo reply comes first because the last substep lists "1-1" before "0". Depth 0 and role 1
// are what ServiceCallWorld::Run gives the caller by default, and <response> is the wrapper put
// around the actions reply. The <out> element that final.xsl writes does not appear in the answer.
constexpr char kAnswer[] = "<response><echo type=\"ok\" depth=\"0\" role=\"1\"/></response><call><a>1</a></call>";

// A part of the fault the fault template writes (the two-step service has
// its own); with `input`, also the root element of the document the fault
// was given, which shows which text of the call it was.
std::string Fault(const char* code, const std::string& reason, const std::string& detail,
                  const std::string& input = "") {
  // An empty reason is serialized as <r/>, not as <r></r>, so it needs its own spelling.
  // Fault("Sender", "", "p", "call") gives <c>Sender</c><r/><d>p</d><i>call</i>. The order of the
  // parts must stay that of kCallFaultTemplate, since the tests search for the whole run of text.
  std::string text = "<c>" + std::string(code) + "</c>" + (reason.empty() ? "<r/>" : "<r>" + reason + "</r>") + "<d>" +
                     detail + "</d>";
  // Leaving `input` out makes no statement about the <i> element: the text then ends before it and
  // matches whatever root name follows.
  return input.empty() ? text : text + "<i>" + input + "</i>";
}

// Runs each case through the two-step service with some of its settings or templates replaced,
// then compares the answer with the status, the outcome, the counters and the caller's log. In
// these cases a Sender fault goes with status 400 and a Receiver fault with 500.
TEST(ServiceCall, EachOutcomeWithItsAnswerStatusAndCounts) {
  // The cases are initialized by position, so a new member belongs at the end, with a default;
  // anywhere else it would shift the values of the existing cases.
  struct Case {
    const char* what;
    std::string settings;
    std::map<std::string, std::string> files;  // replacing the two-step service's
    std::string body = "{\"a\":1}";
    uint8_t kind = kApiService;
    std::string answer;  // a part of the body
    int16_t status = 0;
    // ServiceCallWorld::Run reads this from the low four bits of the path's status, so the values
    // lie between 0 and 15.
    uint8_t outcome = 0;
    bool result = false;
    // False for a call that is refused before it starts: it moves neither counter and writes no
    // started, succeeded or failed message. The form call with outcome 14 is such a case.
    bool counted = true;
  };
  // The last argument of Fault tells which text the fault was built from. "input" is the joined
  // input of the substep whose template failed or gave unusable output, "response" the wrapped
  // actions reply, "request" the send output when the unwrapped reply was empty, "r" the status
  // substep's output and "call" the input template's output. The stop-only case is the one where a
  // fault with status 500 still has a true result.
  const Case cases[] = {
      {"the answer of both substeps", kTwoSteps, {}, "{\"a\":1}", kApiService, kAnswer, 0, 0, true},
      {"no accepted format",
       kTwoSteps,
       {},
       "plain words",
       kApiService,
       "<c>Sender</c><r>Unable to detect input format.</r>",
       400,
       2},
      {"the input template fails",
       kTwoSteps,
       {{"extract-soap.xsl", kFailingXsl}},
       "{\"a\":1}",
       kApiService,
       Fault("Sender", "An error occurred during transformation.", "/shared/actions/_transforms/svc/extract-soap.xsl"),
       400,
       3},
      {"the input template answers an error status",
       WithStatusSubstep(""),
       {{"extract-soap.xsl", Xsl("<call status=\"error\"><a/></call>")}},
       "{\"a\":1}",
       kApiService,
       Fault("Sender", "", "/shared/actions/_transforms/svc/extract-soap.xsl", "call"),
       400,
       12},
      {"the input template answers one bare tag",
       WithStatusSubstep(""),
       {{"extract-soap.xsl", Xsl("<call/>")}},
       "{\"a\":1}",
       kApiService,
       Fault("Sender", "", "/shared/actions/_transforms/svc/extract-soap.xsl", "call"),
       400,
       12},
      {"the last template fails",
       WithStatusSubstep(""),
       {{"final.xsl", kFailingXsl}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "An error occurred during transformation.", "/shared/actions/_transforms/svc/final.xsl",
             "input"),
       500,
       4},
      {"a send output that is not XML",
       WithStatusSubstep(""),
       {{"send.xsl",
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output method=\"text\"/><xsl:template match=\"/\">&lt;request&gt;&lt;x/&gt;"
         "</xsl:template></xsl:stylesheet>"}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "Parsing of transformation output failed.", "/shared/actions/_transforms/svc/send.xsl",
             "input"),
       500,
       5},
      {"an actions reply with an error",
       WithStatusSubstep(""),
       {{"send.xsl", Xsl(kFailingRequest)}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "Server response contains an error.", "/shared/actions/_transforms/svc/send.xsl", "response"),
       500,
       6},
      {"a response type names the wrapper",
       FirstSubstepWith("type=\"a&amp;b\""),
       {},
       "{\"a\":1}",
       kApiService,
       "<response type=\"a&amp;b\"><echo",
       0,
       0,
       true},
      {"the same, unchecked",
       FirstSubstepWith("avoid-response-check=\"true\""),
       {{"send.xsl", Xsl(kFailingRequest)}},
       "{\"a\":1}",
       kApiService,
       "<response><fail type=\"error\"/></response>",
       0,
       0,
       true},
      {"an empty actions reply without wrapper",
       WithStatusSubstep("", FirstSubstepWith("remove-from-response=\"true\"")),
       {{"send.xsl", Xsl(kQuietRequest)}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "Server response is empty.", "/shared/actions/_transforms/svc/send.xsl", "request"),
       500,
       7},
      {"a status substep answering an error",
       WithStatusSubstep(""),
       {{"check.xsl", Xsl("<r status=\"error\"><x/></r>")}, {"soap-error.xsl", test_support::kCallFaultTemplate}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "Transformation output check failed.", "/shared/actions/_transforms/svc/check.xsl", "r"),
       500,
       8},
      {"the same with stop-only: the fault, counted as a success",
       WithStatusSubstep(""),
       {{"check.xsl", Xsl("<r status=\"error\" stop-only=\"true\"><x/></r>")},
        {"soap-error.xsl", test_support::kCallFaultTemplate}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "Transformation output check failed.", "/shared/actions/_transforms/svc/check.xsl", "r"),
       500,
       8,
       true},
      {"an empty output",
       WithStatusSubstep(""),
       {{"send.xsl", Xsl("<request/>")}},
       "{\"a\":1}",
       kApiService,
       Fault("Receiver", "Transformation output is empty.", "/shared/actions/_transforms/svc/send.xsl", "input"),
       500,
       9},
      {"an empty output with skip-empty: no actions, an empty response",
       FirstSubstepWith("skip-empty=\"true\""),
       {{"send.xsl", Xsl("<request/>")}},
       "{\"a\":1}",
       kApiService,
       "<response/><call><a>1</a></call>",
       0,
       0,
       true},
      {"a form call to a service without form templates",
       kTwoSteps,
       {},
       "a=1",
       kApiForm,
       Fault("Sender", "Invalid service calling method.", "svc"),
       400,
       14,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case keeps the counters and the log at zero beforehand; the expected
    // counts of 0 and 1 below depend on that.
    ServiceCallWorld world;
    std::map<std::string, std::string> files = TwoStepFiles();
    // Assigning through operator[] replaces a template of the same name and adds one the two-step
    // service lacks; insert would keep the old content.
    for (const auto& [name, content] : c.files) files[name] = content;
    world.Service("svc", c.settings, files);
    const ServiceCallAnswer answer = world.Call("svc", c.body, c.kind);
    EXPECT_EQ(answer.result, c.result);
    // A search and not a comparison, because a fault arrives inside the SOAP envelope and several
    // cases state just the part they are about.
    EXPECT_NE(answer.text.find(c.answer), std::string::npos) << answer.text;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.outcome, c.outcome);
    const ServiceCallStats stats = world.Statistics("svc");
    // The counters follow the result and not the status: the stop-only case answers 500 and is
    // still expected as one success and no failure.
    EXPECT_EQ(stats.successes, c.counted && c.result ? 1U : 0U);
    EXPECT_EQ(stats.failures, c.counted && !c.result ? 1U : 0U);
    // call_log is the log handed over with the caller. The registry's messages are captured
    // separately in world.world.log, so they cannot disturb these counts.
    const std::vector<std::string> started = world.call_log.Texts(kMsgServiceCallStarted);
    EXPECT_EQ(started.size(), c.counted ? 1U : 0U);
    EXPECT_EQ(world.call_log.Texts(c.result ? kMsgServiceCallSucceeded : kMsgServiceCallFailed).size(),
              c.counted ? 1U : 0U);
  }
}

// Calls Substep::WriteInput directly, without a registry or a request, since the joining depends
// on nothing but the part list, the call's document and the saved outputs.
TEST(ServiceCall, SubstepInputJoinsItsPartsInOrder) {
  // The outer index is the step and the inner one the substep, both from 0, while the element
  // names count from 1: <s21/> is step 1, substep 0. The empty string at step 0, substep 1 stands
  // for a substep that was skipped.
  const SavedOutputs saved = {{"<s11/>", ""}, {"<s21/>"}};
  const auto part = [](uint8_t kind, uint32_t step = 0, uint32_t index = 0, std::string content = "") {
    InputPart input;
    input.kind = kind;
    input.step = step;
    input.substep = index;
    input.content = std::move(content);
    return input;
  };
  // In the second case the part for step 1 stands before the one for step 0, so <s21/> precedes
  // <s11/>: the order of the parts decides, not that of the steps. The last case asks for step 5
  // where two steps are saved and must add nothing. The wrapper is written even around no content,
  // as <input></input>.
  const struct {
    const char* what;
    std::vector<InputPart> parts;
    const char* input;
  } cases[] = {
      {"the call's document", {part(InputPart::kCallInput)}, "<input><call/></input>"},
      {"saved outputs and fixed content in the order given",
       {part(InputPart::kSubstepOutput, 1, 0), part(InputPart::kContent, 0, 0, "<fixed>1</fixed>"),
        part(InputPart::kSubstepOutput, 0, 0), part(InputPart::kCallInput)},
       "<input><s21/><fixed>1</fixed><s11/><call/></input>"},
      {"a skipped substep's output is empty", {part(InputPart::kSubstepOutput, 0, 1)}, "<input></input>"},
      {"an output outside the saved ones is empty", {part(InputPart::kSubstepOutput, 5, 0)}, "<input></input>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Substep substep;
    substep.inputs = c.parts;
    NSquemot::Buffer buffer;
    substep.WriteInput(buffer, "<call/>", saved);
    std::string text;
    buffer.MoveToStdString(text);
    EXPECT_EQ(text, c.input);
  }
}

TEST(ServiceCall, ServiceCanBeUnloadedAfterEveryOutcome) {
  // The first kind runs the whole pipeline. The second is refused because the service has no form
  // templates, so the early way out is covered too.
  for (const uint8_t kind : {kApiService, kApiForm}) {
    ServiceCallWorld world;
    world.Service("svc", kTwoSteps, TwoStepFiles());
    (void)world.Call("svc", "{\"a\":1}", kind);
    // ServiceCallWorld::Call takes a hold through GetServiceInFolder and does not release it
    // itself. Unloading can therefore succeed only if ExecuteCallOfService released it.
    EXPECT_TRUE(world.world.registry->UnloadByName(u"svc")) << "the call gave its hold back";
  }
}

// Whatever a call ends in, nothing of it stays held: neither the service
// (shared, or exclusive when sync), nor the documents it took from the
// service's list, nor the stylesheets its processors used.
TEST(ServiceCall, EveryWayOutGivesBackTheServiceItsDocumentsAndItsTemplates) {
  // Names two documents of one type, so that a service with unique-pdklist has something to take
  // from its list. Without them the later check for an empty list would prove nothing.
  const std::string pdk_call = Xsl("<pdk-list><item pdk=\"1\" type=\"t\"/><item pdk=\"2\" type=\"t\"/></pdk-list>");
  struct Case {
    const char* what;
    std::string settings;
    std::map<std::string, std::string> files;  // replacing the two-step service's
    std::string body = "{\"a\":1}";
    uint8_t kind = kApiService;
    uint8_t outcome = 0;
  };
  const Case cases[] = {
      {"the answer", kTwoSteps, {}, "{\"a\":1}", kApiService, 0},
      {"a refused call kind", kTwoSteps, {}, "a=1", kApiForm, 14},
      {"no accepted format", kTwoSteps, {}, "plain words", kApiService, 2},
      {"the input template's error status",
       kTwoSteps,
       {{"extract-soap.xsl", Xsl("<c status=\"error\"><x/></c>")}},
       "{\"a\":1}",
       kApiService,
       12},
      {"a send output that is not XML",
       kTwoSteps,
       {{"send.xsl",
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output method=\"text\"/><xsl:template match=\"/\">&lt;r&gt;&lt;x/&gt;</xsl:template></xsl:stylesheet>"}},
       "{\"a\":1}",
       kApiService,
       5},
      {"an actions reply with an error", kTwoSteps, {{"send.xsl", Xsl(kFailingRequest)}}, "{\"a\":1}", kApiService, 6},
      {"a stop the service asked for",
       WithStatusSubstep(""),
       {{"check.xsl", Xsl("<r status=\"error\" stop-only=\"true\"><x/></r>")},
        {"soap-error.xsl", test_support::kCallFaultTemplate}},
       "{\"a\":1}",
       kApiService,
       8},
      {"the last template fails", kTwoSteps, {{"final.xsl", kFailingXsl}}, "{\"a\":1}", kApiService, 4},
  };
  for (const bool sync : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (sync ? ", sync" : ""));
      ServiceCallWorld world;
      std::string settings = c.settings;
      // The first '>' ends the opening <service> tag, so the attributes are added to the service
      // element, giving for example <service verify-input-for="json" unique-pdklist="true"
      // sync="true">.
      settings.insert(settings.find('>'), std::string(" unique-pdklist=\"true\"") + (sync ? " sync=\"true\"" : ""));
      std::map<std::string, std::string> files = TwoStepFiles();
      files["extract-soap.xsl"] = pdk_call;
      files["check.xsl"] = Xsl("<ok><x/></ok>");
      // The case's own files come last, so the case about the input template's error status
      // replaces the document list written just above.
      for (const auto& [name, content] : c.files) files[name] = content;
      world.Service("svc", settings, files);
      SoapService* service = world.world.registry->GetServiceInFolder(u"svc", u"svc", &world.world.log);
      ASSERT_NE(service, nullptr) << test_support::Joined(world.world.log);
      // The pointer is needed later, but the hold must not stay: it would make the CanDelete check
      // below fail, and a sync call needs the service exclusively.
      ServiceRegistry::ReleaseService(*service);
      // The stylesheets are in the cache before the call, so that the call
      // finds these very entries.
      std::vector<XsltTemplateEntry*> entries;
      // `paths` and `entries` run in parallel, with the shared fault template at index 0. The
      // final loop uses the common index to name the file that is still held.
      std::vector<std::string> paths = {world.world.SharedFolder() + "soap-error.xsl"};
      for (const auto& file : files) paths.push_back(world.ServiceFile("svc", file.first));
      for (const std::string& path : paths) {
        XsltTemplateEntry* entry = world.world.cache->Get(NSquemot::ToUtf16(path));
        ASSERT_NE(entry, nullptr) << path;
        // Get hands the entry over with a read lock. Kept, that lock would be this test's own hold
        // and would fail the check at the end.
        entry->UnlockRead();
        entries.push_back(entry);
      }
      const uint64_t cached = world.world.cache->EntryCount();

      const ServiceCallAnswer answer = world.Call("svc", c.body, c.kind);
      EXPECT_EQ(answer.outcome, c.outcome) << answer.text;
      EXPECT_TRUE(service->CanDelete()) << "the service is still held";
      EXPECT_EQ(service->pdk_list()->TypeCount(), 0U) << "the call's documents are still taken";
      // A higher count would mean that the call had loaded a stylesheet under an entry the loop
      // below does not look at.
      EXPECT_EQ(world.world.cache->EntryCount(), cached);
      for (size_t index = 0; index < entries.size(); ++index) {
        EXPECT_TRUE(entries[index]->CanDelete()) << paths[index] << " is still held";
      }
    }
  }
}

TEST(ServiceCall, TemplatesThatNoLongerLoad) {
  struct Case {
    const char* what;
    const char* removed;
    bool result;
    std::string answer;
    int16_t status;
    uint8_t outcome;
  };
  // In the second case send.xsl yields nothing, so the last substep sees just the call's document.
  // The answer has no <response> element at all, unlike the skip-empty case above, where an empty
  // <response/> remains.
  const Case cases[] = {
      {"the last one: the call cannot answer", "final.xsl", false,
       Fault("Receiver", "Unable to load template.", "/shared/actions/_transforms/svc/final.xsl"), 500, 4},
      {"an earlier one: its substep is skipped, its output empty", "send.xsl", true, "<call><a>1</a></call>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceCallWorld world;
    std::map<std::string, std::string> files = TwoStepFiles();
    files["final.xsl"] = Xsl("<out><xsl:copy-of select=\"/input/*\"/></out>");
    world.Service("svc", kTwoSteps, files);
    // The service is loaded while all its templates still compile; a template is broken only
    // afterwards. The hold lasts until the call has ended, so the call meets the service in that
    // loaded state.
    SoapService* service = world.world.registry->GetServiceInFolder(u"svc", u"svc", &world.world.log);
    ASSERT_NE(service, nullptr);
    // A file that merely goes keeps its compiled stylesheet; one that no
    // longer compiles is gone for good.
    const std::string broken = world.ServiceFile("svc", c.removed);
    // The time is read before the file is overwritten and then set to ten seconds later. Both
    // writes could otherwise fall into the same tick of the file system's clock, and the file
    // would look unchanged.
    const auto written = std::filesystem::last_write_time(broken);
    world.world.Shared(std::string("svc/") + c.removed, "<xsl:stylesheet");
    std::filesystem::last_write_time(broken, written + std::chrono::seconds(10));
    const std::unique_ptr<HttpRequest> request = ServiceCallWorld::Request("svc", "{\"a\":1}");
    const ServiceCallAnswer answer = world.Call("svc", *request);
    ServiceRegistry::ReleaseService(*service);
    EXPECT_EQ(answer.result, c.result);
    // A successful answer is compared whole, which also shows that nothing of the skipped substep
    // is left in it. A fault is searched for within its envelope.
    if (c.result) {
      EXPECT_EQ(answer.text, c.answer);
    } else {
      EXPECT_NE(answer.text.find(c.answer), std::string::npos) << answer.text;
    }
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(world.Statistics("svc").failures, c.result ? 0U : 1U);
    // This message goes to the registry's log, not to the caller's. Comparing the whole list
    // requires exactly one message, for the broken file.
    EXPECT_EQ(world.world.log.Texts(kMsgServiceTemplateNotLoaded),
              std::vector<std::string>{std::string("/shared/actions/_transforms/svc/") + c.removed});
  }
}

TEST(ServiceCall, WithoutInputTemplateTheFirstSubstepReadsTheEnvelopeAlone) {
  ServiceCallWorld world;
  world.Service("svc",
                "<service verify-input-for=\"json empty\"><action-step><substep temp=\"final.xsl\">"
                "<input from=\"0\"/></substep></action-step></service>",
                {{"final.xsl", Xsl("<out><xsl:value-of select=\"count(/input/*)\"/>:"
                                   "<xsl:value-of select=\"name(/input/*)\"/>:"
                                   "<xsl:value-of select=\"name(/input/*/*)\"/></out>")}});
  const ServiceCallAnswer answer = world.Call("svc", "{\"a\":1}");
  EXPECT_TRUE(answer.result) << answer.text;
  // Reads as one element below /input, named http:root, whose first child is jsn:root. With no
  // extract-soap.xsl in the folder, the substep gets the request's envelope in place of a call
  // document.
  EXPECT_EQ(answer.text, "1:http:root:jsn:root");
}

TEST(ServiceCall, ParametersTheTemplatesDeclare) {
  ServiceCallWorld world;
  test_support::TemporaryDirectory config;
  // Has to be set before the service is loaded, because the parameters from svc/params.xml are
  // expected to be part of it.
  world.world.instance.soap_config_dir = NSquemot::ToUtf16(config.path() + "/");
  std::filesystem::create_directories(std::filesystem::path(config.path()) / "svc");
  config.Write("svc/params.xml",
               "<p><parameter key=\"fixed\" value=\"service\"/><parameter key=\"over\" value=\"service\"/></p>");
  // Covers the three sources of values: params.xml for `fixed` and `over`, the p- attributes of
  // the input template's root for `over` and `extra`, and the request itself for `callMethod` and
  // `protocolFormat`.
  const std::string declared =
      "<xsl:param name=\"fixed\"/><xsl:param name=\"over\"/><xsl:param name=\"extra\"/>"
      "<xsl:param name=\"callMethod\"/><xsl:param name=\"protocolFormat\"/>";
  world.Service("svc",
                "<service verify-input-for=\"json\"><action-step><substep temp=\"final.xsl\">"
                "<input from=\"0\"/></substep></action-step></service>",
                {{"extract-soap.xsl", Xsl("<call p-over=\"call\" p-extra=\"a &amp; b\"><x/></call>")},
                 {"final.xsl", Xsl("<out><xsl:value-of select=\"concat($fixed, '|', $over, '|', $extra, '|', "
                                   "$callMethod, '|', $protocolFormat)\"/></out>",
                                   declared)}});
  // On the table path p-over="call" replaces the service's value for `over`, and `extra` is "a &
  // b", escaped again on output. On the service path `over` keeps "service" and `extra` stays
  // empty, hence the two bars in a row. Both calls use one world, with the table call first, so
  // the second answer also shows that the first call's values do not stay with the service.
  const struct {
    uint8_t kind;
    const char* answer;
  } cases[] = {
      {kApiTable, "service|call|a &amp; b|POST|json"},
      // A service path does not read the input template's parameters.
      {kApiService, "service|service||POST|json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const ServiceCallAnswer answer = world.Call("svc", "{\"a\":1}", c.kind);
    EXPECT_TRUE(answer.result) << answer.text;
    EXPECT_EQ(answer.text, c.answer);
  }
}

TEST(ServiceCall, DocumentsHeldByAnotherCallAreLeftOutAndTheCallsOwnAreGivenBack) {
  ServiceCallWorld world;
  world.Service(
      "svc",
      "<service verify-input-for=\"json\" unique-pdklist=\"true\"><action-step>"
      "<substep temp=\"final.xsl\"><input from=\"0\"/></substep></action-step></service>",
      {{"extract-soap.xsl", Xsl("<pdk-list><item pdk=\"1\" type=\"t\"/><item pdk=\"2\" type=\"t\"/></pdk-list>")},
       {"final.xsl", Xsl("<out><xsl:for-each select=\"//item\"><xsl:value-of select=\"@pdk\"/>"
                         "</xsl:for-each></out>")}});
  SoapService* service = world.world.registry->GetServiceInFolder(u"svc", u"svc", &world.world.log);
  ASSERT_NE(service, nullptr);
  std::string running = "<pdk-list><item pdk=\"1\" type=\"t\"/></pdk-list>";
  auto length = static_cast<uint32_t>(running.size());
  // Plays the part of another running call that has taken document 1. The batch number is what
  // Release needs later; 0 would mean that nothing had been taken.
  const uint32_t batch = service->pdk_list()->Filter(running.data(), length);
  ASSERT_NE(batch, 0U);
  const ServiceCallAnswer first = world.Call("svc", "{\"a\":1}");
  EXPECT_EQ(first.text, "2") << "document 1 is another call's";
  service->pdk_list()->Release(batch);
  // Document 1 was released by hand just above, and document 2 was taken by the first call, so
  // "12" needs that call to have given its own document back.
  const ServiceCallAnswer second = world.Call("svc", "{\"a\":1}");
  EXPECT_EQ(second.text, "12") << "both are free once the calls ended";
  EXPECT_EQ(service->pdk_list()->TypeCount(), 0U);
  ServiceRegistry::ReleaseService(*service);
}

TEST(ServiceCall, ActionsRunAtTheCallersDepthUpToTheDispatchersLimit) {
  const struct {
    uint8_t depth;
    bool result;
    uint8_t outcome;
    const char* answer;
  } cases[] = {
      {3, true, 0, "<echo type=\"ok\" depth=\"3\" role=\"1\"/>"},
      {kDeepestActionNesting + 1, false, 6, "<r>Server response contains an error.</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.depth));
    ServiceCallWorld world;
    world.Service("svc", kTwoSteps, TwoStepFiles());
    const std::unique_ptr<HttpRequest> request = ServiceCallWorld::Request("svc", "{\"a\":1}");
    const ServiceCallAnswer answer = world.Call("svc", *request, c.depth);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_NE(answer.text.find(c.answer), std::string::npos) << answer.text;
    // The statistics keep the depth of the refused call too, so the value exceeds the dispatcher's
    // limit in the second case.
    EXPECT_EQ(world.Statistics("svc").deepest_nesting, c.depth);
  }
}

TEST(ServiceCall, UnknownServiceIsNotAccessibleAndCountsNothing) {
  ServiceCallWorld world;
  // The folder is complete and loadable. The 404 therefore comes from the access check in
  // ExecuteServiceCall, which Call bypasses by loading the service from its folder.
  world.Service("svc", kTwoSteps, TwoStepFiles());
  const std::unique_ptr<HttpRequest> request = ServiceCallWorld::Request("svc", "{\"a\":1}");
  // Without a database no access check passes.
  const ServiceCallAnswer answer = world.Execute(*request);
  EXPECT_FALSE(answer.result);
  EXPECT_NE(answer.text.find(Fault("Sender", "Service is not accessible.", "svc")), std::string::npos) << answer.text;
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.outcome, 15);
  const ServiceCallStats stats = world.Statistics("svc");
  EXPECT_EQ(stats.successes + stats.failures, 0U);
}

TEST(ServiceCall, WithoutTheSharedTemplatesEveryCallAnswersTheFixedFault) {
  for (const uint8_t kind : {kApiService, kApiProtocol}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The fault template soap-error.xsl is written even in this world. Finding the fixed text
    // shows that the fault is not made from it when the shared input and output templates are
    // absent.
    ServiceCallWorld world(false);
    const std::unique_ptr<HttpRequest> request = ServiceCallWorld::Request("svc", "{\"a\":1}", kind);
    const ServiceCallAnswer answer = world.Execute(*request);
    EXPECT_FALSE(answer.result);
    EXPECT_NE(answer.text.find("<soap:faultstring>Not configured.</soap:faultstring>"), std::string::npos)
        << answer.text;
    // Zero although the call failed: here `result` is what tells failure from success, not the
    // outcome.
    EXPECT_EQ(answer.outcome, 0);
  }
}

TEST(ServiceCall, ProtocolRoute) {
  // Shows the output template's input as root name and number of children: <response/> gives
  // response:0, and the wrapped echo reply gives response:1.
  const std::string counting =
      Xsl("<got><xsl:value-of select=\"name(/*)\"/>:<xsl:value-of select=\"count(/*/*)\"/></got>");
  struct Case {
    const char* what;
    std::string extract;
    bool result;
    std::string answer;
    int16_t status;
    std::string final{};  // none: the counting template
  };
  // Unlike the service cases above, a Sender fault can carry 500 here, for output that is not XML
  // and for a failing output template. In the latter case the fault is given the <request> that
  // the input template wrote, not the actions reply.
  const Case cases[] = {
      {"one bare element: no actions, an empty response", Xsl("<request/>"), true, "<got>response:0</got>", 0},
      {"an actions request", Xsl(kEchoRequest), true, "<got>response:1</got>", 0},
      {"an error status", Xsl("<request status=\"error\"><x/></request>"), false,
       Fault("Sender", "Transformation output check failed.", "/shared/actions/_transforms/extract-soap.xsl", "call"),
       400},
      {"the input template fails", kFailingXsl, false,
       Fault("Sender", "An error occurred during transformation.", "/shared/actions/_transforms/extract-soap.xsl",
             "call"),
       400},
      {"an output that is not XML",
       "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
       "<xsl:output method=\"text\"/><xsl:template match=\"/\">&lt;request&gt;</xsl:template></xsl:stylesheet>",
       false,
       Fault("Sender", "Parsing of transformation output failed.", "/shared/actions/_transforms/extract-soap.xsl"),
       500},
      {"the output template fails", Xsl(kEchoRequest), false,
       Fault("Sender", "An error occurred during transformation.", "/shared/actions/_transforms/final-soap.xsl",
             "request"),
       500, kFailingXsl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceCallWorld world;
    // Overwrites the shared templates the world has just written, before the request is executed.
    world.world.Shared("extract-soap.xsl", c.extract);
    world.world.Shared("final-soap.xsl", c.final.empty() ? counting : c.final);
    // No service folder of this name exists in the world; the protocol route works with the shared
    // templates alone.
    const std::unique_ptr<HttpRequest> request = ServiceCallWorld::Request("anything", "<call/>", kApiProtocol);
    const ServiceCallAnswer answer = world.Execute(*request);
    EXPECT_EQ(answer.result, c.result);
    EXPECT_NE(answer.text.find(c.answer), std::string::npos) << answer.text;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.outcome, 0) << "the protocol route sets no outcome";
    EXPECT_TRUE(world.call_log.Texts(kMsgServiceCallStarted).empty());
  }
}

}  // namespace
}  // namespace vantorel
