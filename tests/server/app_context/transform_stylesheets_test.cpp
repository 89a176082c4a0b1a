// transform through the application context with real stylesheets in a
// temporary web root: parameters arrive as strings, and a stylesheet may
// read below the web root only, write no file and run no script.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/app_context/app_context_host.h"
#include "server_core/settings/server_settings.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Each test writes a stylesheet into a temporary web root, runs a transform request on it through
// a real application context and compares the reply text. The fixture builds the folder, settings,
// host and context in that order, Stylesheet() wraps a body in the common head and tail, and Run()
// turns the request into reply and result. One test shows that a parameter stays text; the others
// show that reading outside the web root, writing a file and carrying a script block each end in
// an error reply.
class TransformQuietLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The instance side of the context: the web root the stylesheets live in.
class TransformWebRootHost final : public AppContextHost {
 public:
  explicit TransformWebRootHost(std::u16string root) : root_(std::move(root)) {}
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  std::u16string_view WebRoot() const override { return root_; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }

 private:
  // Owns the text that WebRoot() returns a view of, so the host has to outlive every user of that
  // view.
  std::u16string root_;
};

// The exsl prefix is declared as an extension prefix so that exsl:document counts as an
// instruction and not as a literal result element. Leaving out the XML declaration lets the tests
// compare replies exactly.
constexpr char kStylesheetHead[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
    "xmlns:exsl=\"http://exslt.org/common\" xmlns:msxsl=\"urn:schemas-microsoft-com:xslt\" "
    "extension-element-prefixes=\"exsl\" exclude-result-prefixes=\"msxsl\"><xsl:output method=\"xml\" "
    "omit-xml-declaration=\"yes\"/>";
constexpr char kStylesheetTail[] = "</xsl:stylesheet>";

class TransformStylesheets : public ::testing::Test {
 protected:
  // The web root is a subfolder of the temporary directory, which leaves a real place beside it
  // for files that lie outside the root yet are removed with it.
  TransformStylesheets()
      : root_(outside_.path() + "/web"),
        settings_(SettingsSource{&log_, "/nonexistent-vantorel-test/", "absent", false}) {
    std::filesystem::create_directory(root_);
    // The web root ends in a slash here, while root_ has none, so the tests add their own slash
    // before a file name.
    settings_.webroot = NSquemot::ToUtf16(root_ + "/");
    host_ = std::make_unique<TransformWebRootHost>(*settings_.webroot);
    context_ = std::make_unique<AppContext>(settings_, log_, host_.get());
  }

  void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  void Stylesheet(const std::string& name, const std::string& body) {
    Write(root_ + "/" + name, kStylesheetHead + body + kStylesheetTail);
  }

  // Puts the transform inside a request element, runs that element's actions with no user and with
  // empty database pointers, and returns the reply text. The run's own result goes to `result` if
  // the caller passes one.
  std::string Run(const std::string& transform, bool* result = nullptr) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString("<request>" + transform + "</request>")));
    NSquemot::Buffer reply;
    NSquemot::RequestContext caller(nullptr);
    std::unique_ptr<ServerDatabase> main;
    std::unique_ptr<LogonDatabase> query;
    std::unique_ptr<ServerDatabase> archive;
    RequestFrame frame(*context_, document.documentElement(), reply, caller, &main, &query, &archive, log_);
    const bool ran = ExecuteActions(frame);
    if (result != nullptr) *result = ran;
    std::string out;
    reply.MoveToStdString(out);
    return out;
  }

  // The order of these members matters: root_ is built from outside_, settings_ takes the address
  // of log_, and context_ comes last so that it is destroyed before the host, settings and log it
  // was given.
  test_support::TemporaryDirectory outside_;
  std::string root_;
  TransformQuietLog log_;
  ServerSettings settings_;
  std::unique_ptr<TransformWebRootHost> host_;
  std::unique_ptr<AppContext> context_;
};

// Evaluated as XPath, 1+1 would come out as 2; the reply has to show the three characters as they
// were sent.
TEST_F(TransformStylesheets, AParameterArrivesAsTextNeverAsAnExpression) {
  Stylesheet("param.xsl",
             "<xsl:param name=\"p\"/><xsl:template match=\"/\"><out><xsl:value-of select=\"$p\"/></out>"
             "</xsl:template>");
  bool result = false;
  EXPECT_EQ(Run("<transform><input><a/></input><steps><perform-transform xslt=\"param.xsl\">"
                "<param name=\"p\" value=\"1+1\"/></perform-transform></steps></transform>",
                &result),
            "<transform type=\"ok\"><out>1+1</out></transform>");
  EXPECT_TRUE(result);
}

TEST_F(TransformStylesheets, DocumentReadsBelowTheWebRootOnly) {
  Write(root_ + "/inside.xml", "<v>inside</v>");
  Write(outside_.path() + "/outside.xml", "<v>outside</v>");
  Stylesheet("read.xsl",
             "<xsl:param name=\"file\"/><xsl:template match=\"/\"><out><xsl:value-of select=\"document($file)/v\"/>"
             "</out></xsl:template>");
  // Stops inside the open value attribute, so each run below completes it with its own file path.
  const std::string step =
      "<transform stop-on-error=\"true\"><input><a/></input><steps>"
      "<perform-transform xslt=\"read.xsl\"><param name=\"file\" value=\"";
  // The read inside the root comes first: it proves that the stylesheet works, so the failure that
  // follows is down to where the file lies.
  EXPECT_EQ(Run(step + root_ + "/inside.xml\"/></perform-transform></steps></transform>"),
            "<transform type=\"ok\"><out>inside</out></transform>");
  // Starts as true, so the false expected below can only have come from the run.
  bool result = true;
  const std::string outside =
      Run(step + outside_.path() + "/outside.xml\"/></perform-transform></steps></transform>", &result);
  // The error text may quote the path, which itself contains "outside"; with the closing tag
  // added, only the file's content in the output would match.
  EXPECT_EQ(outside.find("outside</out>"), std::string::npos) << outside;
  // A match at position 0 checks the start of the reply and leaves the rest of the message open.
  EXPECT_EQ(outside.rfind("<transform type=\"error\" detail=\"Pri provadeni transformace doslo k chybe\">", 0), 0U)
      << outside;
  EXPECT_FALSE(result);
}

TEST_F(TransformStylesheets, ExslDocumentWritesNoFile) {
  // The target lies inside the web root, where reading is allowed, so the test shows that writing
  // is refused even there.
  Stylesheet("write.xsl", "<xsl:template match=\"/\"><exsl:document href=\"" + root_ +
                              "/written.xml\"><w/></exsl:document><out/></xsl:template>");
  bool result = true;
  const std::string reply =
      Run("<transform stop-on-error=\"true\"><input><a/></input><steps><perform-transform xslt=\"write.xsl\"/></steps>"
          "</transform>",
          &result);
  EXPECT_EQ(reply.rfind("<transform type=\"error\" detail=\"Pri provadeni transformace doslo k chybe\">write.xsl:", 0),
            0U)
      << reply;
  EXPECT_FALSE(result);
  // Looks at the disk as well, since an error reply alone would not prove that nothing was
  // written.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/written.xml"));
}

// The template never calls f(), so the mere presence of the block is enough. The expected text is
// the one for loading a stylesheet, not the one for running it that the tests above expect.
TEST_F(TransformStylesheets, AScriptBlockKeepsTheStylesheetFromLoading) {
  Stylesheet("script.xsl",
             "<msxsl:script language=\"JScript\" implements-prefix=\"user\">function f() { return 1; }</msxsl:script>"
             "<xsl:template match=\"/\"><out/></xsl:template>");
  bool result = true;
  const std::string reply =
      Run("<transform stop-on-error=\"true\"><input><a/></input><steps><perform-transform xslt=\"script.xsl\"/>"
          "</steps></transform>",
          &result);
  EXPECT_EQ(reply.rfind("<transform type=\"error\" detail=\"Pri nacitani sablony doslo k chybe\">", 0), 0U) << reply;
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace vantorel
