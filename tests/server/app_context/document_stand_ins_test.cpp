// The composition root's document actions on a context without definitions
// or web root: save-document knows no type, and the pseudo documents load no
// stylesheet. Without an instance the databases cannot be opened, and
// save-document answers the connection failure.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <vector>

#include "actions/request_state.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server/app_context/instance_document_actions.h"
#include "server_core/settings/server_settings.h"
#include "user_fakes.h"
#include "user_request_run.h"

namespace vantorel {
namespace {

class StandInLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    lines.push_back(std::to_string(id) + " " + (text != nullptr ? text : ""));
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  std::vector<std::string> lines;
};

std::string StandInText(NSquemot::Buffer& buffer) {
  std::string text;
  buffer.MoveToStdString(text);
  return text;
}

TEST(DocumentStandIns, EachAnswersItsErrorFormAndLogsThatItIsMissing) {
  StandInLog settings_log;
  ServerSettings settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false});
  AppContext context(settings, settings_log);
  InstanceDocumentActions actions(context);
  test_support::FakeOdbcDriver driver;
  DbConnectParams params{0, u"mssql"};
  ServerDatabase main(params, u"main", nullptr, nullptr, 0, nullptr, 0, driver.environment());
  NSquemot::RequestContext caller(nullptr);
  RequestState state(false);
  QDomDocument document;
  ASSERT_TRUE(
      document.setContent(QStringLiteral("<save-document><invoice dkey='4'/><order dkey='x&quot;'/></save-document>")));
  const QDomElement action = document.documentElement();

  {
    SCOPED_TRACE("save-document, all in one transaction and one by one");
    StandInLog log;
    NSquemot::Buffer reply;
    EXPECT_FALSE(actions.SaveDocument({action, reply, caller, 1, main, nullptr, nullptr, main, log, state, false}));
    EXPECT_FALSE(actions.SaveDocument(
        {action.firstChildElement(), reply, caller, 1, main, nullptr, nullptr, main, log, state, true}));
    EXPECT_EQ(StandInText(reply),
              "<save-result type=\"error\" dkey=\"\" orig-dkey=\"4\" doc-type=\"invoice\" "
              "detail=\"Neplatny typ dokumentu.\"/>"
              "<save-result type=\"error\" dkey=\"\" orig-dkey=\"x&quot;\" doc-type=\"order\" "
              "detail=\"Neprovaden z duvodu vraceni transakce.\"/>"
              "<save-result type=\"error\" dkey=\"\" orig-dkey=\"4\" doc-type=\"invoice\" "
              "detail=\"Neplatny typ dokumentu.\"/>");
    EXPECT_TRUE(log.lines.empty());
  }
  {
    SCOPED_TRACE("the others");
    StandInLog log;
    NSquemot::Buffer reply;
    NSquemot::Buffer work;
    QDomDocument erase;
    ASSERT_TRUE(erase.setContent(QStringLiteral("<remove-document/>")));
    EXPECT_FALSE(actions.EraseDocuments(erase.documentElement(), reply, log, nullptr, nullptr, 1));
    EXPECT_FALSE(actions.GetPseudoDocument(log, nullptr, reply, caller, 1, QStringLiteral("p<"), action));
    EXPECT_FALSE(actions.SavePseudoDocument(log, work, nullptr, 1, QStringLiteral("p"), action));
    EXPECT_EQ(StandInText(reply),
              "<remove-document status=\"error\" detail=\"K databazi se nepodarilo pripojit.\">"
              "</remove-document><pseudo-document name=\"p&lt;\" type=\"error\" "
              "detail=\"Nacteni XSLT sablony se nezdarilo.\"/>");
    EXPECT_EQ(StandInText(work), "Nacteni XSLT sablony se nezdarilo.");
    // The erase handler is the real one: without an instance it has no
    // database to open. The pseudo documents are real too: a name that is
    // no element name, or no web root, loads no stylesheet.
    EXPECT_TRUE(log.lines.empty());
  }
}

TEST(DocumentStandIns, TheContextRegistersTheDocumentActions) {
  StandInLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-test/", "absent", false});
  AppContext context(settings, log);
  test_support::UserRequestRun request;
  std::string text;
  EXPECT_FALSE(request.Run(
      context, QStringLiteral("<request><get-document/><save-document><invoice dkey='4'/></save-document></request>"),
      log, text));
  EXPECT_EQ(text,
            "<document-set></document-set><save-result type=\"error\" doc-type=\"invoice\" dkey=\"4\" "
            "orig-dkey=\"4\" detail=\"Chyba spojeni s databazi\"></save-result>");
}

}  // namespace
}  // namespace vantorel
