// The transform pipeline through the dispatcher: its steps, stop flags,
// input codings, nested requests and every reply of its error table, over a
// stylesheet service whose stylesheets are named by what they do.
#include "services/actions/transform_action.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>

#include "action_fixture.h"
#include "actions/action_frame.h"
#include "actions/utility/utility_actions.h"
#include "foundation/log/message_collector.h"
#include "transform_fakes.h"

namespace vantorel {
namespace {

using test_support::ActionCaller;
using test_support::FakeTransformHost;
using test_support::kAdminUser;
using test_support::RecordingActionHost;

// A message the probe action logs, which a flush renders into the reply.
constexpr uint32_t kProbeMessage = 1234567;

// An action for the nested requests (registered under "test-performance", which these tests leave free): writes
// the role it runs under and, with fail="true", logs a message and fails.
void RunProbeAction(ActionCall& call) {
  // The role is written before the fail attribute is looked at, so a failing probe still leaves
  // its element in the reply. The tests rely on that to see the output of a failed nested request.
  call.frame.reply.AppendText("<probe role=\"");
  call.frame.reply.AppendInteger(call.role);
  call.frame.reply.AppendText("\"/>");
  if (call.element.attribute(QStringLiteral("fail")) == QStringLiteral("true")) {
    (void)call.frame.log.LogText(kProbeMessage, "probe");
    call.Fail();
  }
}

// Connects the dispatcher's host, the user table and the fake stylesheet service. GoogleTest
// builds a new fixture for each test, so the recorded calls and mapped names start empty in each
// one, but they add up over several runs inside one test.
class TransformActionTest : public ::testing::Test {
 protected:
  TransformActionTest() : users_(test_support::ActionUsers()) {
    // The host only borrows the table; users_ owns it and has to stay filled for as long as
    // requests run.
    host_.users = users_.get();
    // ASSERT macros cannot be used in a constructor, so a failed registration is recorded here and
    // the test body runs all the same.
    EXPECT_TRUE(RegisterUtilityActions(host_.registry));
    EXPECT_TRUE(RegisterServicesActions(host_.registry, transform_host_));
    EXPECT_TRUE(host_.registry.Register(u"test-performance", &RunProbeAction));
  }

  // The reply of one transform element run as an administrator's request.
  std::string Run(const std::string& transform, bool* result = nullptr) {
    // A new caller for each run gives each request its own context, so a role chosen by one row
    // cannot carry over to the next. The host and its registry are shared.
    ActionCaller caller(host_, users_->FindByKey(kAdminUser));
    // The caller acts in role 1 and may switch to 2 and 3.
    caller.context().role_set = {1, 2, 3};
    caller.context().current_role = 1;
    // The text is wrapped in a request, but the reply comes back without a response element around
    // it. Only nested requests add one, which is why the expected texts of the outer transform
    // begin with the transform element itself.
    std::string reply = caller.Run(QString::fromStdString("<request>" + transform + "</request>"));
    // The result is known only after the run, and callers that care for the reply alone pass no
    // pointer.
    if (result != nullptr) *result = caller.result();
    return reply;
  }

  RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
  // Passed to the actions at registration and read by them on later requests, so a test can change
  // its switches between two runs.
  FakeTransformHost transform_host_;
};

struct ReplyCase {
  const char* what;
  const char* transform;
  const char* reply;
  // Separate from the reply's type: a step that fails without stopping still answers type="ok",
  // and only this value turns false.
  bool result;
};

// Each step reads what the step before it wrote, and the last output is coded as the encode
// attribute says. For the four bytes 3C 61 2F 3E of <a/> that gives PGEvPg== in Base64, 3C612F3E
// in hex and %3Ca%2F%3E for url. Letter case counts for hex on the output but not on the input,
// and the rows hold both sides of that difference.
TEST_F(TransformActionTest, PipelinesAnswerTheirOneElementByteForByte) {
  const ReplyCase cases[] = {
      {"no steps", "<transform id=\"7\"/>", "<transform type=\"ok\" id=\"7\"></transform>", true},
      {"empty steps", "<transform><input><a/></input><steps/></transform>", "<transform type=\"ok\"></transform>",
       true},
      {"one step",
       "<transform><input><a>1</a></input><steps><perform-transform xslt=\"copy.xsl\"/></steps></transform>",
       "<transform type=\"ok\"><a>1</a></transform>", true},
      {"other nodes skipped, the first real step reads input",
       "<transform><input><a/></input><steps>text<!--c--><other xslt=\"empty.xsl\"/>"
       "<perform-transform xslt=\"wrap.xsl\"/><perform-transform xslt=\"/wrap.xsl\"/></steps></transform>",
       "<transform type=\"ok\"><w><w><a/></w></w></transform>", true},
      {"id escaped", "<transform id=\"a&quot;&lt;b\"/>", "<transform type=\"ok\" id=\"a&quot;&lt;b\"></transform>",
       true},
      {"output in Base64 (any case)",
       "<transform encode=\"BASE64\"><input><a/></input><steps><perform-transform xslt=\"copy.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\">PGEvPg==</transform>", true},
      {"output in hex",
       "<transform encode=\"hex\"><input><a/></input><steps><perform-transform xslt=\"copy.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\">3C612F3E</transform>", true},
      {"HEX leaves the output",
       "<transform encode=\"HEX\"><input><a/></input><steps><perform-transform xslt=\"copy.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\"><a/></transform>", true},
      {"output url-encoded",
       "<transform encode=\"url\"><input><a/></input><steps><perform-transform xslt=\"copy.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\">%3Ca%2F%3E</transform>", true},
      {"padded Base64 input",
       "<transform><input encode=\"base64\">PGEv\nPg==</input><steps><perform-transform xslt=\"copy.xsl\"/>"
       "</steps></transform>",
       "<transform type=\"ok\"><a/></transform>", true},
      {"hex input (HEX on input is recognised)",
       "<transform><input encode=\"HEX\">3c612f3e</input><steps><perform-transform xslt=\"copy.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\"><a/></transform>", true},
      {"an unknown input coding takes the text",
       "<transform><input encode=\"rot13\">&lt;a/&gt;</input><steps><perform-transform xslt=\"copy.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\">&lt;a/></transform>", true},
  };
  for (const ReplyCase& c : cases) {
    // Starting from the opposite of the expected value makes the row fail if the run never stores
    // a result.
    bool result = !c.result;
    // Has to come before the check of the result, because this call is what fills it.
    EXPECT_EQ(Run(c.transform, &result), c.reply) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// A stop flag on the transform is the default for its input and steps, and a step's own attribute
// overrides it, so stop-on-error="yes" switches it off. On the transform only lower-case true
// counts, while TRUE or True works on the input and on a step. Without stopping, a failed step
// hands on what it has, often nothing, and only the result becomes false.
TEST_F(TransformActionTest, EveryFailureAnswersItsErrorOrOnlyMakesTheResultFalse) {
  // Odd hex shows both outcomes: 3C6 decodes to the byte 3C and then fails on the lone 6. When
  // stopping, the reply carries the coded text 3C6; otherwise the decoded < goes on to the next
  // step. In 3CF33E0B, the byte F3 is not valid UTF-8 and is answered as U+FFFD, and the control
  // character 0B as a question mark.
  const ReplyCase cases[] = {
      {"odd hex input, stopping",
       "<transform stop-on-error=\"true\"><input encode=\"hex\">3C6</input><steps>"
       "<perform-transform xslt=\"copy.xsl\"/></steps></transform>",
       "<transform type=\"error\" detail=\"Pri nacitani vstupu doslo k chybe\">3C6</transform>", false},
      {"odd hex input, the byte before the bad pair goes on",
       "<transform><input encode=\"hex\">3C6</input><steps><perform-transform xslt=\"wrap.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\"><w><</w></transform>", false},
      {"TRUE on the action is off",
       "<transform stop-on-error=\"TRUE\"><input encode=\"base64\">P*</input><steps>"
       "<perform-transform xslt=\"copy.xsl\"/></steps></transform>",
       "<transform type=\"ok\"></transform>", false},
      {"TRUE on the input is on",
       "<transform><input encode=\"base64\" stop-on-error=\"TRUE\">P*</input><steps>"
       "<perform-transform xslt=\"copy.xsl\"/></steps></transform>",
       "<transform type=\"error\" detail=\"Pri nacitani vstupu doslo k chybe\">P*</transform>", false},
      {"no template name, stopping",
       "<transform stop-on-error=\"true\"><steps><perform-transform/></steps></transform>",
       "<transform type=\"error\" detail=\"Definice kroku neobsahuje atribut s nazvem sablony\"/>", false},
      {"no template name, the next step gets nothing",
       "<transform><input><a/></input><steps><perform-transform/><perform-transform xslt=\"wrap.xsl\"/></steps>"
       "</transform>",
       "<transform type=\"ok\"><w></w></transform>", false},
      {"template not reachable",
       "<transform stop-on-error=\"true\"><steps><perform-transform xslt=\"missing.xsl\"/></steps></transform>",
       "<transform type=\"error\" detail=\"Sablona neni pristupna.\"/>", false},
      {"a step's own flag other than true is off",
       "<transform stop-on-error=\"true\"><steps><perform-transform xslt=\"missing.xsl\" stop-on-error=\"yes\"/>"
       "</steps></transform>",
       "<transform type=\"ok\"></transform>", false},
      {"template not loaded",
       "<transform><steps><perform-transform xslt=\"broken.xsl\" stop-on-error=\"True\"/></steps></transform>",
       "<transform type=\"error\" detail=\"Pri nacitani sablony doslo k chybe\">:Transformation was called with "
       "empty parameter.</transform>",
       false},
      {"undeclared parameter, stopping",
       "<transform stop-on-param-error=\"true\"><steps><perform-transform xslt=\"copy.xsl\">"
       "<param name=\"x\" value=\"1\"/><param name=\"z&lt;\" value=\"&quot;2\"/></perform-transform></steps>"
       "</transform>",
       "<transform type=\"error\" detail=\"Sablona neobsahuje zadany parametr\">z&lt;:&quot;2</transform>", false},
      {"undeclared parameter, not stopping",
       "<transform><input><a/></input><steps><perform-transform xslt=\"copy.xsl\"><param name=\"z\" value=\"2\"/>"
       "</perform-transform></steps></transform>",
       "<transform type=\"ok\"><a/></transform>", false},
      {"a parameter without value is no parameter",
       "<transform stop-on-param-error=\"true\"><input><a/></input><steps><perform-transform xslt=\"copy.xsl\">"
       "<param name=\"z\"/><param value=\"2\"/></perform-transform></steps></transform>",
       "<transform type=\"ok\"><a/></transform>", true},
      {"parameter refused",
       "<transform><steps><perform-transform xslt=\"copy.xsl\" stop-on-param-error=\"true\">"
       "<param name=\"x\" value=\"refuse\"/></perform-transform></steps></transform>",
       "<transform type=\"error\" detail=\"Pri vkladani parametru sablony doslo k chybe\">copy.xsl:The parameter "
       "was refused.(x:refuse)</transform>",
       false},
      {"transformation failed",
       "<transform stop-on-error=\"true\"><steps><perform-transform xslt=\"failing.xsl\"/></steps></transform>",
       "<transform type=\"error\" detail=\"Pri provadeni transformace doslo k chybe\">failing.xsl:An error "
       "occurred during transformation.</transform>",
       false},
      {"empty output, stopping",
       "<transform stop-on-empty=\"true\"><steps><perform-transform xslt=\"text.xsl\"/></steps></transform>",
       "<transform type=\"error\" detail=\"Transformace vratila prazdne XML\">text.xsl</transform>", false},
      {"empty output, handed on without failing",
       "<transform><input><a/></input><steps><perform-transform xslt=\"empty.xsl\"/>"
       "<perform-transform xslt=\"wrap.xsl\"/></steps></transform>",
       "<transform type=\"ok\"><w></w></transform>", true},
      {"empty output, then a request that does not parse",
       "<transform><steps><perform-transform xslt=\"empty.xsl\"/><perform-request stop-on-error=\"true\"/>"
       "</steps></transform>",
       "<transform type=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\"></transform>", false},
      {"a request that is not XML is escaped",
       "<transform stop-on-error=\"true\"><input encode=\"url\">a%3Cb%26</input><steps><perform-request/></steps>"
       "</transform>",
       "<transform type=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">a&lt;b&amp;</transform>", false},
      {"a request that is not even UTF-8",
       "<transform stop-on-error=\"true\"><input encode=\"hex\">3CF33E0B</input><steps><perform-request/></steps>"
       "</transform>",
       "<transform type=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">&lt;\xEF\xBF\xBD&gt;?</transform>",
       false},
      {"a request with a document type is refused",
       "<transform stop-on-error=\"true\"><input encode=\"url\">%3C!DOCTYPE r [%3C!ENTITY e \"x\">]>%3Cr>%26e;%3C/r>"
       "</input><steps><perform-request/></steps></transform>",
       "<transform type=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\">&lt;!DOCTYPE r [&lt;!ENTITY e "
       "&quot;x&quot;&gt;]&gt;&lt;r&gt;&amp;e;&lt;/r&gt;</transform>",
       false},
      {"a request without a child in input",
       "<transform stop-on-error=\"true\"><input/><steps><perform-request/></steps></transform>",
       "<transform type=\"error\" detail=\"Pri nacitani vstupu doslo k chybe\"></transform>", false},
      {"a request that writes nothing, stopping",
       "<transform stop-on-empty=\"true\"><input encode=\"url\">%3Crequest%2F%3E</input><steps><perform-request/>"
       "</steps></transform>",
       "<transform type=\"error\" detail=\"Pozadavek vratil prazdne XML\"><request/></transform>", false},
      {"a request that does not parse and writes nothing",
       "<transform stop-on-empty=\"true\"><input encode=\"url\">a%3Cb</input><steps><perform-request/></steps>"
       "</transform>",
       "<transform type=\"error\" detail=\"Pozadavek vratil prazdne XML\">a&lt;b</transform>", false},
      {"a request's declaration stays out of the reply",
       "<transform stop-on-empty=\"true\"><input encode=\"url\">%3C?xml version=%221.0%22?%3E%3Crequest%2F%3E"
       "</input><steps><perform-request/></steps></transform>",
       "<transform type=\"error\" detail=\"Pozadavek vratil prazdne XML\"><request/></transform>", false},
  };
  // Empty output alone is no failure: it is handed on with a true result unless stop-on-empty is
  // set. Parameters have a flag of their own too, and an undeclared one makes the result false
  // even when the pipeline goes on, while a param element lacking its name or its value is skipped
  // without effect.
  for (const ReplyCase& c : cases) {
    bool result = !c.result;
    EXPECT_EQ(Run(c.transform, &result), c.reply) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// A nested request's reply is wrapped in a response element and becomes the input of the next
// step, as the wrap.xsl row shows. Roles are settled from the inside out: the nested request's own
// opt-roles comes first, then that of the transform, then the caller's role 1. Roles 2 and 3 can
// be chosen because Run puts them into the role set.
TEST_F(TransformActionTest, NestedRequestsAreWrappedAndHandedOn) {
  const ReplyCase cases[] = {
      {"the input's child is the request",
       "<transform><input><request><log-entry data=\"x\"/></request></input><steps><perform-request/>"
       "<perform-transform xslt=\"wrap.xsl\"/></steps></transform>",
       "<transform type=\"ok\"><w><response><log-entry status=\"ok\"/></response></w></transform>", true},
      {"a stylesheet's output is the request",
       "<transform><input><request><test-performance/></request></input><steps>"
       "<perform-transform xslt=\"copy.xsl\"/><perform-request/></steps></transform>",
       "<transform type=\"ok\"><response><probe role=\"1\"/></response></transform>", true},
      {"opt-roles picks the nested requests' role",
       "<transform "
       "opt-roles=\"3\"><input><request><test-performance/></request></input><steps><perform-request/></steps>"
       "</transform>",
       "<transform type=\"ok\"><response><probe role=\"3\"/></response></transform>", true},
      {"the nested request's own opt-roles still holds",
       "<transform opt-roles=\"3\"><input><request opt-roles=\"2\"><test-performance/></request></input><steps>"
       "<perform-request/></steps></transform>",
       "<transform type=\"ok\"><response><probe role=\"2\"/></response></transform>", true},
      {"a refusal inside fails the step, which goes on",
       "<transform><input><request><log-entry/></request></input><steps><perform-request/></steps></transform>",
       "<transform type=\"ok\"><response><log-entry status=\"error\" detail=\"Nezaslana zadna data\"/></response>"
       "</transform>",
       false},
      {"a refusal inside, stopping",
       "<transform><input><request><log-entry/></request></input><steps><perform-request stop-on-error=\"true\"/>"
       "</steps></transform>",
       "<transform type=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\"><response><log-entry "
       "status=\"error\" detail=\"Nezaslana zadna data\"/></response></transform>",
       false},
      {"a request without actions, not stopping",
       "<transform><input><request/></input><steps><perform-request/></steps></transform>",
       "<transform type=\"ok\"><response></response></transform>", true},
  };
  // A request without actions still hands on an empty response element here, although the same
  // request counts as having written nothing when stop-on-empty is set. With stop-on-error, the
  // response of a refused request is kept inside the error element, so its reason is not lost.
  for (const ReplyCase& c : cases) {
    bool result = !c.result;
    EXPECT_EQ(Run(c.transform, &result), c.reply) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// The frame is built by hand here, because the test needs a message collector that writes into the
// same buffer as the reply. The probe logs its message and fails; the message then has to appear
// inside the error element and ahead of the nested response.
TEST_F(TransformActionTest, AFailedNestedRequestFlushesTheCollectedMessagesFirst) {
  NSquemot::Buffer reply;
  // Bound to the reply buffer, so whatever a flush renders lands at the position the reply has
  // reached by then.
  NSquemot::MessageCollector collector(0, &reply);
  NSquemot::RequestContext context(nullptr);
  UserEntry* user = users_->FindByKey(kAdminUser);
  // The read lock and the kContextHoldsUser flag belong together: the flag tells the context that
  // the user entry it points to is locked.
  user->LockRead();
  context.user_entry = user;
  context.flags |= NSquemot::kContextHoldsUser;
  // The frame receives the addresses of these three holders, so they are declared before it and
  // outlive it. They start empty, as the probe uses no database.
  std::unique_ptr<ServerDatabase> main;
  std::unique_ptr<LogonDatabase> query;
  std::unique_ptr<ServerDatabase> archive;
  QDomDocument document;
  ASSERT_TRUE(document.setContent(
      QStringLiteral("<request><transform><input><request><test-performance fail=\"true\"/></request></input><steps>"
                     "<perform-request stop-on-error=\"true\"/></steps></transform></request>")));
  RequestFrame frame(host_, document.documentElement(), reply, context, &main, &query, &archive, collector);
  // The probe's failure passes through the nested request and the stopping step up to the
  // outermost call.
  EXPECT_FALSE(ExecuteActions(frame));
  std::string out;
  reply.MoveToStdString(out);
  // Ends in the middle of the error element's tag, right where the message number begins, so
  // nothing may stand between the opened transform and the flushed message.
  const std::string head =
      "<transform type=\"error\" detail=\"Pri provadeni pozadavku doslo k chybe\"><error number=\"";
  const std::string tail = "<response><probe role=\"1\"/></response></transform>";
  // A strict comparison, so that head and tail cannot overlap and something must stand between
  // them. It also protects the subtraction below, which would wrap around in unsigned arithmetic
  // if the reply were shorter than the tail.
  ASSERT_GT(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head) << out;
  // Only the number is looked for, so the wording and layout of the rendered message may change
  // without breaking the test.
  EXPECT_NE(out.find(std::to_string(kProbeMessage)), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
}

// The output of again.xsl is performed as a request that runs a transform again, so the recursion
// ends only where the dispatcher refuses it. With stop-on-error, that refusal makes the step fail
// at the deepest level and then at each level above it.
TEST_F(TransformActionTest, RequestsThatReenterTransformStopAtTheNestingLimit) {
  bool result = true;
  const std::string reply = Run(std::string("<transform stop-on-error=\"true\"><steps><perform-transform "
                                            "xslt=\"again.xsl\"/><perform-request/></steps></transform>"),
                                &result);
  EXPECT_FALSE(result);
  // The dispatcher runs at depths 0 to 14; the request one deeper is refused.
  std::size_t errors = 0;
  // Searching on from at + 1 skips the match just counted; from at itself the loop would find the
  // same one for ever.
  for (std::size_t at = reply.find("<transform type=\"error\""); at != std::string::npos;
       at = reply.find("<transform type=\"error\"", at + 1)) {
    ++errors;
  }
  // Each permitted depth contributes one error element, counted from 0, hence the added 1: a
  // deepest depth of 14 gives 15. The refused request adds none, since its transform never starts.
  EXPECT_EQ(errors, std::size_t{kDeepestActionNesting} + 1);
  // The refusal itself is the innermost response, written in place of the actions of the request
  // that went too deep.
  EXPECT_NE(reply.find("<response><error type=\"Prilis mnoho rekurentnich volani\"/></response>"), std::string::npos);
  // No level may answer ok, which would mean that a failure further in had been swallowed on its
  // way out.
  EXPECT_EQ(reply.find("<transform type=\"ok\""), std::string::npos);
}

TEST_F(TransformActionTest, NestedRequestsKeepTheChainOfStoredRequests) {
  // A stored request performing itself through a transform must still count
  // towards the chain's bound: a nested request that started the chain
  // afresh would let the two recurse until the stack ends.
  ASSERT_TRUE(host_.registry.Register(u"unload-soap", [](ActionCall& call) {
    // Writes the count that the nested frame carries, making a value visible that otherwise has no
    // trace in the reply.
    call.frame.reply.AppendText("<chain n=\"");
    call.frame.reply.AppendInteger(call.frame.registration_chain);
    call.frame.reply.AppendText("\"/>");
  }));
  ActionCaller caller(host_, users_->FindByKey(kAdminUser));
  caller.context().role_set = {1};
  caller.context().current_role = 1;
  // Set on the outer frame before the run. The nested action has to report 3 as well: neither a
  // fresh count nor a higher one, as the transform passes the number on without adding to it.
  caller.frame().registration_chain = 3;
  const std::string reply = caller.Run(QStringLiteral(
      "<request><transform><input><request><unload-soap/></request></input><steps><perform-request/></steps>"
      "</transform></request>"));
  EXPECT_NE(reply.find("<chain n=\"3\"/>"), std::string::npos) << reply;
}

// The same request is run with the switch on and then off, so the different path can only come
// from the mapping.
TEST_F(TransformActionTest, TemplatesAreMappedThroughVirtualDirectoriesOnlyWhenSwitchedOn) {
  const char* request =
      "<transform stop-on-error=\"true\"><input><a/></input><steps><perform-transform xslt=\"/virt/copy.xsl\"/>"
      "</steps></transform>";
  transform_host_.virtual_directories = true;
  EXPECT_EQ(Run(request), "<transform type=\"ok\"><a/></transform>");
  // The mapping is asked once, and it gets the name without its leading slash.
  EXPECT_EQ(transform_host_.mapped, std::vector<std::string>{"virt/copy.xsl"});
  EXPECT_EQ(transform_host_.stylesheets.calls.back(), "/web/copy.xsl");

  // Not mapped: the name is resolved under the web root.
  transform_host_.virtual_directories = false;
  // Emptied so that the check further down speaks for the second run alone.
  transform_host_.mapped.clear();
  // The answer is the loading error, not the "neni pristupna" one that missing.xsl gives, so the
  // unmapped path got as far as the stylesheet service.
  EXPECT_EQ(Run(request),
            "<transform type=\"error\" detail=\"Pri nacitani sablony doslo k chybe\">:Transformation was called with "
            "empty parameter.</transform>");
  EXPECT_TRUE(transform_host_.mapped.empty());
  // The call is recorded even though loading failed, which shows the path that was tried: the web
  // root followed by the name as given.
  EXPECT_EQ(transform_host_.stylesheets.calls.back(), "/web/virt/copy.xsl");
}

// Values are passed as plain text: 1+1 is not calculated, and the quotes of 'q' remain part of the
// value. The second x has no value, so it is skipped and does not replace the first.
TEST_F(TransformActionTest, ParametersReachTheStylesheetAsStringsInDocumentOrder) {
  EXPECT_EQ(Run("<transform><input><a/></input><steps><perform-transform xslt=\"copy.xsl\">"
                "<param name=\"y\" value=\"1+1\"/><param name=\"x\" value=\"&apos;q&apos;\"/><param name=\"x\"/>"
                "</perform-transform></steps></transform>"),
            "<transform type=\"ok\"><a/></transform>");
  // Comparing the whole list also proves that the stylesheet was called only once; y stands before
  // x because the document has them in that order.
  EXPECT_EQ(transform_host_.stylesheets.calls, std::vector<std::string>{"/web/copy.xsl y=1+1 x='q'"});
}

}  // namespace
}  // namespace vantorel
