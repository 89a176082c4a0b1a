// A service called in process through the application context of a
// prepared instance, as the run-action workers call one: its actions run one
// level below the caller, so a caller at the dispatcher's limit gets its
// service's actions refused and the call fails with the actions' error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "actions/action_frame.h"
#include "actions/service_call.h"
#include "foundation/identity/request_context.h"
#include "instance_preparation_live.h"
#include "temporary_directory.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

std::string InProcessStylesheet(const std::string& body, const std::string& parameters = "") {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">" + parameters +
         "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/><xsl:template match=\"/\">" + body +
         "</xsl:template></xsl:stylesheet>";
}

class ServiceInProcessLive : public InstancePreparationLive {
 protected:
  // The shared files and the service "nested": its input template names
  // the call, a send substep runs uuid, the final template answers the
  // reply in the xml namespace.
  void WriteServices() {
    const std::string folder = "shared/actions/_transforms/";
    std::filesystem::create_directories(web_.path() + "/" + folder + "nested");
    (void)web_.Write(folder + "soap-error.xsl",
                     InProcessStylesheet("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                                         "<s:Fault><faultstring><xsl:value-of select=\"$Reason\"/></faultstring>"
                                         "</s:Fault></s:Body></s:Envelope>",
                                         "<xsl:param name=\"Reason\"/>"));
    (void)web_.Write(folder + "extract-soap.xsl", InProcessStylesheet("<request/>"));
    (void)web_.Write(folder + "final-soap.xsl", InProcessStylesheet("<r/>"));
    (void)web_.Write(folder + "soap-unifault.xml", "<fault/>");
    (void)web_.Write(folder + "nested/settings.mxl",
                     "<service verify-input-for=\"xml\"><action-step><substep temp=\"send.xsl\" send=\"true\">"
                     "<input from=\"0\"/></substep><substep temp=\"final.xsl\"><input from=\"1-1\"/></substep>"
                     "</action-step></service>");
    (void)web_.Write(folder + "nested/extract-soap.xsl", InProcessStylesheet("<call><x/></call>"));
    (void)web_.Write(folder + "nested/send.xsl",
                     InProcessStylesheet("<request><uuid version=\"5\" string=\"n\"/></request>"));
    (void)web_.Write(folder + "nested/final.xsl",
                     InProcessStylesheet("<xm:root xmlns:xm=\"http://vantorel.org/actions/xml\"><done>"
                                         "<xsl:copy-of select=\"/input/response/uuid\"/></done></xm:root>"));
    more_config_ = "webroot = " + web_.path() + "/\n";
  }

  test_support::TemporaryDirectory web_;
};

TEST_F(ServiceInProcessLive, TheCallsActionsRunOneLevelBelowTheCaller) {
  WriteServices();
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    ASSERT_TRUE(main->ExecDirect(
        nullptr,
        u"INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, mtch_envsrv, mtch_prndid, "
        u"mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES "
        u"(1, 'nested', 'nested', NULL, NULL, true, 0, false, NULL, NULL, 0, false, false)"));
    const struct {
      const char* what;
      uint8_t depth;  // the caller's
      ServiceCallResult result;
      const char* answer;  // a part of it
    } cases[] = {
        {"a web request's depth", 0, ServiceCallResult::kDone, "<done><uuid type=\"ok\">"},
        {"one below the limit: the actions run at the limit", kDeepestActionNesting - 1, ServiceCallResult::kDone,
         "<done><uuid type=\"ok\">"},
        {"at the limit: the actions are refused", kDeepestActionNesting, ServiceCallResult::kFailed,
         "<faultstring>Server response contains an error.</faultstring>"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      NSquemot::RequestContext caller(nullptr);
      ASSERT_TRUE(context.user_manager().BindUser(caller, 0));
      std::string reply;
      EXPECT_EQ(context.ExecuteInProcessCall(u"nested", "<q/>", caller, 0, c.depth, reply), c.result) << reply;
      EXPECT_NE(reply.find(c.answer), std::string::npos) << reply;
    }
  }));
}

}  // namespace
}  // namespace vantorel
