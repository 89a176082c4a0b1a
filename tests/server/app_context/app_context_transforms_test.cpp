// The application context as the actions' way to stylesheets, role
// stylesheets and query statistics, and the pseudo documents over it, on
// stylesheet files in a temporary web root.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/drafts/sql_query_action.h"
#include "actions/pseudo/pseudo_documents.h"
#include "actions/transform_services.h"
#include "app_context_fixture.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server_core/settings/settings_flags.h"
#include "temporary_directory.h"
#include "user_request_run.h"

namespace vantorel {
namespace {

// Leaves the root element open for RoleStylesheet to close. Omitting the XML declaration lets the
// tests compare a result as bare text.
constexpr char kStylesheetOpen[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
    "<xsl:output omit-xml-declaration='yes'/>";

std::string RoleStylesheet(const std::string& body) { return kStylesheetOpen + body + "</xsl:stylesheet>"; }

// WebRoot hands out a view of the string member, so the host must outlive the context and web_root
// must not change while such a view is in use.
class WebRootHost final : public AppContextHost {
 public:
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  std::u16string_view WebRoot() const override { return web_root; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  std::u16string web_root;
};

// A context whose web root is a temporary folder.
struct TransformWorld {
  // The settings source takes the address of settings_log, and the context takes the settings, the
  // log and the host. The web root is filled in before the context is made, so the context never
  // sees it empty.
  TransformWorld() : settings(SettingsSource{&settings_log, "/nonexistent-vantorel-test/", "absent", false}) {
    host.web_root = NSquemot::ToUtf16(web.path() + "/");
    context = std::make_unique<AppContext>(settings, log, &host);
  }
  // Writes `text` as roles/R<role>/<name>/<file>.
  void WriteRole(uint16_t role, const std::string& name, const std::string& file, const std::string& text) const {
    char folder[16];
    // The precision pads the role to seven digits, so role 3 gives R0000003. A 16-bit role has at
    // most five digits, so the result is always eight characters and fits the buffer with its
    // terminator.
    std::snprintf(folder, sizeof(folder), "R%.7hu", role);
    // Existing folders are accepted, so a load and a save stylesheet can be written one after the
    // other for the same role and name.
    std::filesystem::create_directories(web / ("roles/" + std::string(folder) + "/" + name));
    (void)web.Write("roles/" + std::string(folder) + "/" + name + "/" + file, text);
  }
  // Looks into the map under a read hold that lasts until the function returns, so the answer
  // describes the moment of the call only.
  bool Listed(const std::u16string& name) {
    NSquemot::ScopedReadHold hold(context->lock_words());
    return context->role_templates().contains(name);
  }

  // The order of the members matters: they are destroyed in reverse, so the context goes first,
  // while the host, settings, logs and folder it was built on still exist.
  test_support::TemporaryDirectory web;
  test_support::NotingLog settings_log;
  test_support::NotingLog log;
  ServerSettings settings;
  WebRootHost host;
  std::unique_ptr<AppContext> context;
};

// Moves the content out of the buffer, so a caller that needs the text for several checks keeps
// the returned string instead of calling this again.
std::string Text(NSquemot::Buffer& buffer) {
  std::string text;
  buffer.MoveToStdString(text);
  return text;
}

TEST(AppContextTransforms, RoleStylesheetsLoadOncePerPairAndAFailedPairGoes) {
  TransformWorld world;
  TransformServices& services = *world.context;
  // Just the load stylesheet of role 3 exists at first, so a save request for the same name and
  // role has no file to find.
  world.WriteRole(3, "p", "load-pseudo.xsl", RoleStylesheet("<xsl:template match='/'>L</xsl:template>"));
  {
    // Each hold lives in a block of its own, so it has ended before the unloading further down
    // starts.
    RoleTemplateHold hold;
    ASSERT_EQ(services.GetRoleTemplate(u"p", 3, RoleTemplatePair::kLoad, hold), RoleTemplateState::kReady);
    EXPECT_TRUE(hold.held());
    // The length 4 leaves out the literal's terminator. The input hardly matters, since the
    // template matches the root of any document and writes L.
    NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes("<x/>", 4);
    NSquemot::Buffer output;
    std::string error;
    EXPECT_TRUE(services.TransformWithRoleTemplate(hold, input, output, error)) << error;
    EXPECT_EQ(Text(output), "L");
  }
  {
    // A missing save stylesheet leaves the loaded one alone.
    RoleTemplateHold hold;
    EXPECT_EQ(services.GetRoleTemplate(u"p", 3, RoleTemplatePair::kSave, hold), RoleTemplateState::kNotLoaded);
    EXPECT_FALSE(hold.held());
    EXPECT_TRUE(world.Listed(u"p"));
    // The hold that the failed save request left empty can be used again, and the load stylesheet
    // is still ready.
    ASSERT_EQ(services.GetRoleTemplate(u"p", 3, RoleTemplatePair::kLoad, hold), RoleTemplateState::kReady);
  }
  {
    // Neither pair: the entry goes; the next request tries the file again.
    RoleTemplateHold hold;
    EXPECT_EQ(services.GetRoleTemplate(u"q", 3, RoleTemplatePair::kLoad, hold), RoleTemplateState::kNotLoaded);
    EXPECT_FALSE(world.Listed(u"q"));
    world.WriteRole(3, "q", "load-pseudo.xsl", RoleStylesheet("<xsl:template match='/'>Q</xsl:template>"));
    EXPECT_EQ(services.GetRoleTemplate(u"q", 3, RoleTemplatePair::kLoad, hold), RoleTemplateState::kReady);
  }
  // Names with either kind of slash, with two dots alone or inside the name, and the empty name
  // are refused. None of them may leave an entry behind, not even for a short time after the call.
  for (const std::u16string name : {u"../p", u"a/b", u"a\\b", u"..", u"a..b", u""}) {
    RoleTemplateHold hold;
    EXPECT_EQ(services.GetRoleTemplate(name, 3, RoleTemplatePair::kLoad, hold), RoleTemplateState::kNotLoaded);
    EXPECT_FALSE(world.Listed(name)) << "the map stays as it was";
  }
  // The result tells whether the name is gone altogether, not whether one role was unloaded. Role
  // 4 was never loaded at this point, so the call gives false and p stays listed for role 3.
  EXPECT_FALSE(services.UnloadRoleTemplate(u"p", 4)) << "no such role";
  world.WriteRole(4, "p", "load-pseudo.xsl", RoleStylesheet("<xsl:template match='/'>4</xsl:template>"));
  {
    RoleTemplateHold hold;
    ASSERT_EQ(services.GetRoleTemplate(u"p", 4, RoleTemplatePair::kLoad, hold), RoleTemplateState::kReady);
  }
  EXPECT_FALSE(services.UnloadRoleTemplate(u"p", 3)) << "role 4 keeps the name";
  // Role 3 has gone already, so role 4 is the last one under p: the call gives true and the entry
  // disappears.
  EXPECT_TRUE(services.UnloadRoleTemplate(u"p", 4));
  EXPECT_FALSE(world.Listed(u"p"));
}

TEST(AppContextTransforms, AStylesheetRunReportsWhereItStopped) {
  TransformWorld world;
  TransformServices& services = *world.context;
  (void)world.web.Write("t.xsl", RoleStylesheet("<xsl:param name='a'/><xsl:template match='/'>[<xsl:value-of "
                                                "select='$a'/>]</xsl:template>"));
  (void)world.web.Write("bad.xsl", RoleStylesheet("<xsl:template match='/'><xsl:value-of select='nope()'/>"
                                                  "</xsl:template>"));
  const std::u16string path = NSquemot::ToUtf16(world.web / "t.xsl");
  // `ok` and `failure` are separate expectations: a run that skips a parameter returns false
  // although its failure is kNone and it still writes output. `name` is the file name without its
  // folder, and is empty where no stylesheet could be loaded.
  struct Case {
    const char* label;
    std::u16string path;
    std::vector<StylesheetParameter> parameters;
    bool stop;
    bool ok;
    StylesheetFailure failure;
    std::size_t skipped;
    const char* name;
    const char* message;
    const char* output;
  };
  // The value 1+1 comes out as [1+1] and not as [2], so parameters are passed as text and not
  // evaluated as XPath. In the skipping case b is left out and a still arrives, giving [y]. The
  // stopping case lists a first, so the run accepts one parameter, stops at b and writes nothing.
  const Case cases[] = {
      {"declared", path, {{"a", "1+1"}}, false, true, StylesheetFailure::kNone, 0, "t.xsl", "", "[1+1]"},
      {"undeclared, skipped",
       path,
       {{"b", "x"}, {"a", "y"}},
       false,
       false,
       StylesheetFailure::kNone,
       1,
       "t.xsl",
       "",
       "[y]"},
      {"undeclared, stopping",
       path,
       {{"a", "y"}, {"b", "x"}},
       true,
       false,
       StylesheetFailure::kUndeclaredParameter,
       1,
       "t.xsl",
       "",
       ""},
      {"no stylesheet",
       NSquemot::ToUtf16(world.web / "none.xsl"),
       {},
       false,
       false,
       StylesheetFailure::kTemplate,
       0,
       "",
       "Transformation was called with empty parameter.",
       ""},
      {"transformation failed",
       NSquemot::ToUtf16(world.web / "bad.xsl"),
       {},
       false,
       false,
       StylesheetFailure::kTransform,
       0,
       "bad.xsl",
       "An error occurred during transformation.",
       ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // The run carries both the request and its results, so each case starts with a new one and
    // sees no failure or count from the case before.
    StylesheetRun run;
    run.path = test.path;
    run.parameters = test.parameters;
    run.stop_on_parameter_error = test.stop;
    NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes("<x/>", 4);
    NSquemot::Buffer output;
    EXPECT_EQ(services.RunStylesheet(run, input, output, nullptr), test.ok);
    EXPECT_EQ(run.failure, test.failure);
    EXPECT_EQ(run.skipped_parameters, test.skipped);
    EXPECT_EQ(run.template_name, test.name);
    EXPECT_EQ(run.message, test.message);
    EXPECT_EQ(Text(output), test.output);
    // The index counts from zero: in the stopping case b is the second parameter, hence 1. It is
    // checked for this failure only.
    if (test.failure == StylesheetFailure::kUndeclaredParameter) EXPECT_EQ(run.failed_parameter, 1U);
  }
  NSquemot::ReadHoldable* no_users = nullptr;
  NSquemot::RequestContext caller(no_users);
  std::u16string resolved;
  // A step up that stays within the web root is folded away, although no folder `sub` exists
  // there. The second path would leave the root, so it is refused.
  EXPECT_TRUE(services.ResolveStylesheetPath(caller, u"/sub/../t.xsl", resolved));
  EXPECT_EQ(resolved, path);
  EXPECT_FALSE(services.ResolveStylesheetPath(caller, u"/../t.xsl", resolved));
}

TEST(AppContextTransforms, QueryRunsJoinTheStatisticsOfTheirKey) {
  TransformWorld world;
  // Statistics are recorded only while this flag is set. It is changed on the live settings, as
  // the end of the test does again to stop the recording.
  world.settings.SetFlag(flag::query_duration, true);
  TransformServices& services = *world.context;
  const std::u16string type = u"orders";
  // The first type lies in a string and the next ones in literals, so the three join one entry
  // only if keys compare by text and not by address.
  services.RecordQueryStatistics({1, 2, type, 100, 10});
  services.RecordQueryStatistics({1, 2, u"orders", 300, 30});
  services.RecordQueryStatistics({1, 2, u"orders", 0, 30});  // not measured
  // An empty type is a key of its own and is stored as a null pointer, which the loop below checks
  // before anything could read it as text.
  services.RecordQueryStatistics({1, -1, u"", 50, 5});
  world.context->LockQueryStats();
  // The map is copied between lock and unlock, so the checks can walk through it without keeping
  // the lock.
  const QueryStatisticsMap stats = world.context->query_statistics();
  world.context->UnlockQueryStats();
  ASSERT_EQ(stats.size(), 2U);
  for (const auto& [key, stat] : stats) {
    if (key.setting == 2) {
      ASSERT_NE(key.type, nullptr);
      EXPECT_EQ(std::u16string(key.type), u"orders");
      // The run with duration 0 is left out entirely: the count stays 2, the average is (100 +
      // 300) / 2 = 200, and its fetch value of 30 does not shift (10 + 30) / 2 = 20.
      EXPECT_EQ(stat.count, 2U);
      EXPECT_EQ(stat.avg, 200U);
      EXPECT_EQ(stat.avg_fetch, 20U);
      // The sum of the squares is 10000 + 90000 = 100000. With the count and the average it yields
      // the variance: 100000 / 2 - 200 * 200 = 10000.
      EXPECT_EQ(stat.sumsq, 100U * 100 + 300U * 300);
    } else {
      EXPECT_EQ(key.type, nullptr);
      EXPECT_EQ(stat.count, 1U);
    }
  }
  world.settings.SetFlag(flag::query_duration, false);
  // The pair 9, 9 would open a third entry, so a size still at 2 shows that nothing was recorded.
  services.RecordQueryStatistics({9, 9, u"", 1, 1});
  world.context->LockQueryStats();
  EXPECT_EQ(world.context->query_statistics().size(), 2U);
  world.context->UnlockQueryStats();
}

// Answers every query request with one scripted reply.
class ScriptedQueries final : public SqlQueryBuilder {
 public:
  // Notes the select text together with the role, then appends the answer even when it is told to
  // fail. That is how the failing case can expect the query's reply inside the error element.
  bool BuildSqlQuery(NSquemot::GeneralLog& /*log*/, NSquemot::Buffer& reply, RoleConnectionSlot* /*slot*/,
                     NSquemot::RequestContext& /*caller*/, const QDomElement& element, uint16_t role) override {
    asked.push_back(element.firstChildElement(QStringLiteral("select")).text().toStdString() + " as " +
                    std::to_string(role));
    (void)reply.AppendCopy(answer.data(), static_cast<int64_t>(answer.size()));
    return succeed;
  }
  std::string answer = "<sql-query-result><result type=\"\"><row seven=\"7\"/></result></sql-query-result>";
  bool succeed = true;
  std::vector<std::string> asked;
};

// A load stylesheet that asks a query for the document and shapes its rows.
std::string LoadStylesheet(const std::string& document_template, const std::string& result_template,
                           const std::string& output = "<xsl:output omit-xml-declaration='yes'/>") {
  // One stylesheet serves both passes, and the root element of the input picks the template:
  // `document` leads to the query, `sql-query-result` to the finished document.
  return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>" + output +
         "<xsl:template match='/document'>" + document_template + "</xsl:template>" +
         "<xsl:template match='/sql-query-result'>" + result_template + "</xsl:template></xsl:stylesheet>";
}

TEST(AppContextTransforms, PseudoDocumentsAnswerTheirDocumentOrOneErrorElement) {
  // The key attribute of the requested document ends up in the select text, so key 5 asks for
  // SELECT 5.
  const std::string query = "<sql-query><select>SELECT <xsl:value-of select='@key'/></select></sql-query>";
  // Reads the `seven` attribute of the scripted row, so a successful run gives a count of 7.
  const std::string count = "<count><xsl:value-of select='.//@seven'/></count>";
  // An expected reply that ends with an opening `<error>` is only the start of the real one, and
  // the check below treats it so.
  struct Case {
    const char* label;
    std::string name;
    std::string stylesheet;  // empty: none written
    bool query_succeeds;
    bool ok;
    std::string reply;
  };
  // Each failure carries the input that the failing step had: the document for the first pass, the
  // query's reply for the second. Text that is no XML is escaped again, so a < b returns as a &lt;
  // b. A UTF-16 result with a declaration arrives as bare UTF-8. A name that cannot serve as an
  // element name moves into the escaped name attribute of a `pseudo-document` element.
  const Case cases[] = {
      {"read", "p", LoadStylesheet(query, count), true, true, "<count>7</count>"},
      {"UTF-16 with a declaration", "p",
       LoadStylesheet(query, "<c\xC5\xBE>7</c\xC5\xBE>", "<xsl:output encoding='UTF-16'/>"), true, true,
       "<c\xC5\xBE>7</c\xC5\xBE>"},
      {"no stylesheet", "p", "", true, false, "<p type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>"},
      {"the first pass fails", "p", LoadStylesheet("<xsl:value-of select='nope()'/>", count), true, false,
       "<p type=\"error\" detail=\"Pri provadeni transformace doslo k chybe.\"><error><document key=\"5\"/></error>"
       "<error>"},
      {"the first pass is no XML", "p",
       LoadStylesheet("<xsl:text disable-output-escaping='yes'>a &lt; b</xsl:text>", count), true, false,
       "<p type=\"error\" detail=\"Vysledne XML se nepodarilo nacist.\"><error>a &lt; b</error></p>"},
      {"the query fails", "p", LoadStylesheet(query, count), false, false,
       "<p type=\"error\" detail=\"Pri provadeni sql dotazu doslo k chybe.\"><error><sql-query-result><result "
       "type=\"\"><row seven=\"7\"/></result></sql-query-result></error></p>"},
      {"the second pass fails", "p", LoadStylesheet(query, "<xsl:value-of select='nope()'/>"), true, false,
       "<p type=\"error\" detail=\"Pri provadeni transformace doslo k chybe.\"><error><sql-query-result><result "
       "type=\"\"><row seven=\"7\"/></result></sql-query-result></error><error>"},
      {"a name with a slash", "a/p", "", true, false,
       "<pseudo-document name=\"a/p\" type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>"},
      {"a name climbing", "..", "", true, false,
       "<pseudo-document name=\"..\" type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>"},
      {"a name that is no element name", "<x", "", true, false,
       "<pseudo-document name=\"&lt;x\" type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>"},
      {"a name with a space", "a b", "", true, false,
       "<pseudo-document name=\"a b\" type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>"},
  };
  QDomDocument request;
  // One attribute: Qt writes several in an order of its own.
  ASSERT_TRUE(request.setContent(QStringLiteral("<document key='5'/>")));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // A new world for each case keeps a stylesheet loaded earlier under p from answering the case
    // that has none.
    TransformWorld world;
    if (!test.stylesheet.empty()) world.WriteRole(3, "p", "load-pseudo.xsl", test.stylesheet);
    ScriptedQueries queries;
    queries.succeed = test.query_succeeds;
    NSquemot::ReadHoldable* no_users = nullptr;
    NSquemot::RequestContext caller(no_users);
    NSquemot::Buffer reply;
    EXPECT_EQ(GetPseudoDocument(*world.context, queries, world.log, nullptr, reply, caller, 3,
                                QString::fromStdString(test.name), request.documentElement()),
              test.ok);
    const std::string text = Text(reply);
    // The report of the XSLT engine is not fixed text, so just the part before it and the closing
    // tags after it are compared.
    if (test.reply.ends_with("<error>")) {
      EXPECT_TRUE(text.starts_with(test.reply)) << text;  // then the engine's own report
      EXPECT_TRUE(text.ends_with("</error></p>")) << text;
    } else {
      EXPECT_EQ(text, test.reply);
    }
    // The successful cases must ask exactly once, with the key 5 from the document and the role 3
    // from the call.
    if (test.ok) EXPECT_EQ(queries.asked, std::vector<std::string>{"SELECT 5 as 3"});
  }
}

TEST(AppContextTransforms, SavedPseudoDocumentsCollectTheirSaveDocumentXml) {
  TransformWorld world;
  // The braces form an attribute value template, so `<p key='4'/>` becomes a customer with dkey 4.
  // Saving takes one pass and needs no query.
  world.WriteRole(2, "p", "save-pseudo.xsl",
                  RoleStylesheet("<xsl:template match='/p'><customer dkey='{@key}'/></xsl:template>"));
  world.WriteRole(2, "bad", "save-pseudo.xsl",
                  RoleStylesheet("<xsl:template match='/'><xsl:value-of select='nope()'/></xsl:template>"));
  QDomDocument nodes;
  // The calls below reach these nodes by position: the two p first, then bad, and missing as the
  // last child.
  ASSERT_TRUE(nodes.setContent(QStringLiteral("<s><p key='4'/><p key='5'/><bad/><missing/></s>")));
  const QDomElement first = nodes.documentElement().firstChildElement();
  NSquemot::Buffer collected;
  // A successful save appends to the buffer, so two calls leave two customer elements side by side
  // with no common root.
  EXPECT_TRUE(SavePseudoDocument(*world.context, collected, 2, QStringLiteral("p"), first));
  EXPECT_TRUE(SavePseudoDocument(*world.context, collected, 2, QStringLiteral("p"), first.nextSiblingElement()));
  EXPECT_EQ(Text(collected), "<customer dkey=\"4\"/><customer dkey=\"5\"/>");

  (void)collected.AppendText("<customer/>");
  EXPECT_FALSE(SavePseudoDocument(*world.context, collected, 2, QStringLiteral("missing"),
                                  nodes.documentElement().lastChildElement()));
  EXPECT_EQ(Text(collected), "Nacteni XSLT sablony se nezdarilo.") << "the collected text is replaced";
  (void)collected.AppendText("<customer/>");
  // The third sibling is `bad`. Its stylesheet loads but calls an unknown function, so this fails
  // in the transformation and not in the loading.
  EXPECT_FALSE(SavePseudoDocument(*world.context, collected, 2, QStringLiteral("bad"),
                                  first.nextSiblingElement().nextSiblingElement()));
  const std::string failed = Text(collected);
  // The fixed message is followed by the engine's own report in parentheses, so only the two ends
  // are compared.
  EXPECT_TRUE(failed.starts_with("Pri provadeni transformace doslo k chybe.(")) << failed;
  EXPECT_TRUE(failed.ends_with(")")) << failed;
  // A name with two dots inside gives the same message as a missing stylesheet.
  EXPECT_FALSE(SavePseudoDocument(*world.context, collected, 2, QStringLiteral("a..b"), first));
  EXPECT_EQ(Text(collected), "Nacteni XSLT sablony se nezdarilo.");
}

TEST(AppContextTransforms, TheRegisteredActionsReachThePseudoDocuments) {
  TransformWorld world;
  // The second template's `<n/>` never shows in the reply, because the query fails before the
  // second pass.
  const std::string load = LoadStylesheet("<sql-query><select>SELECT 1</select></sql-query>", "<n/>");
  const std::string save = RoleStylesheet("<xsl:template match='/p'><customer dkey='{@key}'/></xsl:template>");
  // The same two stylesheets are written for roles 0 to 3, so a request that runs under any of
  // these finds them.
  for (uint16_t role = 0; role <= 3; ++role) {
    world.WriteRole(role, "p", "load-pseudo.xsl", load);
    world.WriteRole(role, "p", "save-pseudo.xsl", save);
  }
  test_support::UserRequestRun request;
  std::string text;
  // The name comes from each document's type attribute. One failing document does not end the set:
  // both get their error element, in the order of the request, and the run as a whole returns
  // false.
  EXPECT_FALSE(request.Run(*world.context,
                           QStringLiteral("<request><get-pseudo-document type='t'><document type='p'/>"
                                          "<document type='a/b'/></get-pseudo-document></request>"),
                           world.log, text));
  // The query ran through the context's sql-query builder, which the
  // stylesheet reached; the second name loads nothing.
  EXPECT_TRUE(
      text.starts_with("<document-set type=\"t\"><p type=\"error\" "
                       "detail=\"Pri provadeni sql dotazu doslo k chybe.\"><error>"))
      << text;
  EXPECT_TRUE(
      text.ends_with("</error></p><pseudo-document name=\"a/b\" type=\"error\" "
                     "detail=\"Nacteni XSLT sablony se nezdarilo.\"/></document-set>"))
      << text;
  // The string is used for the second run as well, and the exact comparison below must see that
  // run's reply alone.
  text.clear();
  // Here the name of the child element, p, selects the save stylesheet, unlike the load request,
  // which names it in an attribute.
  EXPECT_FALSE(request.Run(
      *world.context, QStringLiteral("<request><save-pseudo-document><p key='4'/></save-pseudo-document></request>"),
      world.log, text));
  // Converted, then refused for want of a database.
  EXPECT_EQ(text,
            "<save-pseudo-document><save-result type=\"error\" detail=\"Transakce byla vracena\"><error>Pripojeni "
            "k databazi se nezdarilo.</error></save-result></save-pseudo-document>");
}

}  // namespace
}  // namespace vantorel
