#pragma once
// A prepared instance whose web root holds services for the service
// actions: echo (answers its input), mine (the same, registered for user 6
// alone), relay (runs its input's content as actions and answers their
// reply), svc (query parts a and name) and broken (a definition that does
// not load); users 5 and 6 are copies of the system user.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "instance_preparation_live.h"
#include "temporary_directory.h"

namespace vantorel::test_support {

inline const std::string kServiceFolder = "shared/actions/_transforms/";

// A stylesheet with the http and xml namespaces of the service calls.
inline std::string ServiceStylesheet(const std::string& body, const std::string& parameters = "") {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
         "xmlns:http=\"http://vantorel.org/actions/http\" xmlns:xm=\"http://vantorel.org/actions/xml\" "
         "exclude-result-prefixes=\"http\">" +
         parameters + "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/><xsl:template match=\"/\">" + body +
         "</xsl:template></xsl:stylesheet>";
}

class ServiceFoldersLive : public InstancePreparationLive {
 protected:
  static std::string FaultTemplate() {
    return ServiceStylesheet(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultstring>"
        "<xsl:value-of select=\"$Reason\"/></faultstring></s:Fault></s:Body></s:Envelope>",
        "<xsl:param name=\"Reason\"/>");
  }

  void WriteServices() {
    std::filesystem::create_directories(web_.path() + "/" + kServiceFolder);
    (void)web_.Write(kServiceFolder + "soap-error.xsl", FaultTemplate());
    (void)web_.Write(kServiceFolder + "extract-soap.xsl", ServiceStylesheet("<request/>"));
    (void)web_.Write(kServiceFolder + "final-soap.xsl", ServiceStylesheet("<r/>"));
    (void)web_.Write(kServiceFolder + "soap-unifault.xml", "<fault/>");
    // The call holds the body's content, or the marker of an empty body.
    const std::string input = ServiceStylesheet(
        "<call><xsl:copy-of select=\"/http:root/xm:root/node()\"/><xsl:if test=\"not(/http:root/xm:root)\">"
        "<xsl:copy-of select=\"/http:root/*\"/></xsl:if></call>");
    const std::string echo_settings =
        "<service verify-input-for=\"xml empty\" version=\"1.2\" label=\"Echo &amp; co\"><action-step>"
        "<substep temp=\"final.xsl\"><input from=\"0\"/></substep></action-step></service>";
    for (const char* name : {"echo", "mine"}) {
      std::filesystem::create_directories(web_.path() + "/" + kServiceFolder + name);
      (void)web_.Write(kServiceFolder + name + "/settings.mxl", echo_settings);
      (void)web_.Write(kServiceFolder + name + "/extract-soap.xsl", input);
      (void)web_.Write(kServiceFolder + name + "/final.xsl", EchoFinal("echo"));
    }
    std::filesystem::create_directories(web_.path() + "/" + kServiceFolder + "relay");
    (void)web_.Write(kServiceFolder + "relay/settings.mxl",
                     "<service verify-input-for=\"xml\"><action-step><substep temp=\"send.xsl\" send=\"true\">"
                     "<input from=\"0\"/></substep><substep temp=\"final.xsl\"><input from=\"1-1\"/></substep>"
                     "</action-step></service>");
    (void)web_.Write(kServiceFolder + "relay/extract-soap.xsl", input);
    (void)web_.Write(kServiceFolder + "relay/send.xsl",
                     ServiceStylesheet("<request><xsl:copy-of select=\"/input/call/*/*\"/></request>"));
    (void)web_.Write(
        kServiceFolder + "relay/final.xsl",
        ServiceStylesheet("<xm:root><relayed><xsl:copy-of select=\"/input/response/*\"/></relayed></xm:root>"));
    std::filesystem::create_directories(web_.path() + "/" + kServiceFolder + "svc");
    (void)web_.Write(kServiceFolder + "svc/settings.mxl",
                     "<service verify-input-for=\"xml\"><action-step><substep temp=\"final.xsl\"><input from=\"0\"/>"
                     "</substep></action-step><query-parts><part name=\"a\" type=\"t\" query=\"A_EXPR\"/>"
                     "<part name=\"name\" type=\"t\" query=\"NAME_EXPR\" order=\"NAME_EXPR\"/></query-parts>"
                     "</service>");
    (void)web_.Write(kServiceFolder + "svc/extract-soap.xsl", input);
    (void)web_.Write(kServiceFolder + "svc/final.xsl", EchoFinal("svc"));
    std::filesystem::create_directories(web_.path() + "/" + kServiceFolder + "broken");
    (void)web_.Write(kServiceFolder + "broken/settings.mxl", "<service");
    more_config_ = "webroot = " + web_.path() + "/\n";
  }

  static std::string EchoFinal(const std::string& element) {
    return ServiceStylesheet("<xm:root><" + element + "><xsl:copy-of select=\"/input/call/*\"/></" + element +
                             "></xm:root>");
  }

  // The services' registrations, "mine" for user 6 alone; users 5 and 6 as
  // copies of the system user.
  void Register(ServerInstance& instance, Database& main) {
    for (const char16_t* sql : {
             u"INSERT INTO rt_xactrgs (pdk, head_name, sttn_trnfld, sttn_vldfrm, sttn_vldt, mtch_envsrv, mtch_prndid, "
             u"mtch_rqrpdk, sttn_unusid, sttn_unrlid, xc_auth, xc_del, xc_arch) VALUES "
             u"(1, 'echo', 'echo', NULL, NULL, true, 0, false, NULL, NULL, 0, false, false), "
             u"(2, 'relay', 'relay', NULL, NULL, true, 0, false, NULL, NULL, 0, false, false), "
             u"(3, 'mine', 'mine', NULL, NULL, true, 0, false, NULL, NULL, 0, false, false), "
             u"(4, 'svc', 'svc', NULL, NULL, true, 0, false, NULL, NULL, 0, false, false), "
             u"(5, 'broken', 'broken', NULL, NULL, true, 0, false, NULL, NULL, 0, false, false)",
             u"INSERT INTO rt_xactrgs_mtch_usrid (psk, tak, tdk, __deleted__, mtch_usrid) VALUES (1, 3, 3, false, 6)",
             u"CREATE TEMPORARY TABLE sa_users AS SELECT * FROM rt_users WHERE pdk = 0",
             u"UPDATE sa_users SET pdk = 5, userid = 'sa-five'",
             u"INSERT INTO rt_users SELECT * FROM sa_users",
             u"UPDATE sa_users SET pdk = 6, userid = 'sa-six'",
             u"INSERT INTO rt_users SELECT * FROM sa_users",
         }) {
      ASSERT_TRUE(main.ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(main.ResetStatement(nullptr, false));
    }
    ASSERT_TRUE(instance.app_context()->user_manager().Load(instance.log(), main));
    ASSERT_NE(instance.app_context()->user_manager().FindUserByKey(6), nullptr);
  }

  TemporaryDirectory web_;
};

}  // namespace vantorel::test_support
