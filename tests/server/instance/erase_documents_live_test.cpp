// erase-document and remove-document end to end through the context on a
// prepared instance whose definitions erase and remove in every way
// (erase_definitions.h): the replies byte for byte, the request's result,
// the rows left in main and archive and the erase protocol.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "database/statements/transaction_scope.h"
#include "erase_definitions.h"
#include "instance_preparation_live.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgIntegrity = 1002021;
constexpr uint32_t kMsgArchiveAlone = 1003070;

std::u16string Wide(const std::string& text) { return NSquemot::ToUtf16(text); }

// `text` with each "{NAME}" replaced by its value.
std::string Filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + name + "}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
      text.replace(at, placeholder.size(), value);
      at += value.size();
    }
  }
  return text;
}

bool ParsesAsXml(const std::string& reply) {
  xmlDocPtr document = xmlReadMemory(reply.data(), static_cast<int>(reply.size()), "reply.xml", nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (document == nullptr) return false;
  xmlFreeDoc(document);
  return true;
}

class EraseDocumentsLive : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    definitions_dir_ = test_support::WriteEraseDefinitions(definitions_);
  }

  // The key of the document the save-document `request` made, or "".
  static std::string SaveOne(AppContext& context, const std::string& request) {
    std::string reply;
    EXPECT_TRUE(RunDocumentRequest(context, 1, true, "<save-document>" + request + "</save-document>", reply)) << reply;
    std::smatch match;
    if (!std::regex_search(reply, match, std::regex("<save-result type=\"ok\"[^>]* dkey=\"([0-9]+)\""))) {
      ADD_FAILURE() << reply;
      return {};
    }
    return match[1];
  }

  static std::string SaveCustomer(AppContext& context, const std::string& name, const std::string& label) {
    return SaveOne(context, "<customer dkey='#c'><name changed='true'>" + name + "</name><company_no changed='true'>" +
                                name + "</company_no><label changed='true'>" + label +
                                "</label><email changed='true'>" + name + "@example.org</email></customer>");
  }

  // An invoice of `customer` with `items` rows.
  static std::string SaveInvoice(AppContext& context, const std::string& customer, int items) {
    std::string rows;
    for (int i = 0; i < items; ++i) {
      rows += "<item skey='#r" + std::to_string(i) + "'><description changed='true'>row " + std::to_string(i) +
              "</description><quantity changed='true'>2</quantity><unit_price changed='true'>" +
              std::to_string(10 + i) + ".50</unit_price></item>";
    }
    return SaveOne(context,
                   "<invoice dkey='#i'><issue_date changed='true'>2026-03-01</issue_date>"
                   "<due_date changed='true'>2026-03-15</due_date><customer fdk='" +
                       customer + "' change-key='true'/><items>" + rows + "</items></invoice>");
  }

  long Count(Database& database, const std::string& sql) { return QueryInt(database, Wide(sql).c_str()); }

  test_support::TemporaryDirectory definitions_;
};

// Every mode of the two actions and their edge cases, one request after the
// other on the same documents.
TEST_F(EraseDocumentsLive, EveryModeAnswersWithItsRowsLeft) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool ran = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    std::map<std::string, std::string> keys;
    keys["CR"] = SaveCustomer(context, "referred", "r");
    keys["CF"] = SaveCustomer(context, "free", "a&quot;&lt;&amp;b");
    keys["CG"] = SaveCustomer(context, "gone", "g");
    keys["I1"] = SaveInvoice(context, keys["CR"], 2);
    keys["ID"] = SaveInvoice(context, keys["CR"], 1);
    for (const auto& [name, key] : keys) ASSERT_FALSE(key.empty()) << name;
    ASSERT_TRUE(
        main->ExecDirect(nullptr, Wide("UPDATE rt_invoice SET xc_del = true WHERE pdk = " + keys["ID"]).c_str()));
    ASSERT_TRUE(main->ResetStatement(nullptr, false));

    struct Case {
      const char* name;
      std::string request;
      std::string reply;
      bool result;
      // Rows after the request: customers in main and archive, invoices in
      // main and archive, protocol headers.
      std::vector<long> rows;
    };
    constexpr char kFailed[] = "status=\"error\" detail=\"Pri provadeni doslo k chybe, transakce byla vracena.\">";
    const Case cases[] = {
        {"an erase without items",
         "<erase-document note='none'/>",
         "<erase-document eid=\"{E}\" status=\"ok\"></erase-document>",
         true,
         {3, 3, 2, 2, 1}},
        {"a test-where the check does not know",
         "<remove-document test='only' test-where='archive'/>",
         "<remove-document status=\"error\" detail=\"Atribut test nema spravnou hodnotu.\"/>",
         false,
         {3, 3, 2, 2, 1}},
        {"an unknown type, the next item skipped",
         "<erase-document><item type='nothing' pdk='1'/><item type='customer' pdk='{CF}'/></erase-document>",
         std::string("<erase-document eid=\"{E}\" ") + kFailed +
             "<document type=\"nothing\" dkey=\"1\" status=\"error\" detail=\"Neplatne oznaceni dokumentu.\"/>"
             "<document type=\"customer\" dkey=\"{CF}\" status=\"error\" detail=\"Preskocen z duvodu predchozi "
             "chyby.\"/></erase-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"a type in other letters",
         "<remove-document><item type='Customer' pdk='{CG}'/></remove-document>",
         std::string("<remove-document eid=\"{E}\" ") + kFailed +
             "<document type=\"Customer\" dkey=\"{CG}\" status=\"error\" detail=\"Neplatne oznaceni "
             "dokumentu.\"/></remove-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"a key that is no number",
         "<remove-document test='only'><item type='customer' pdk='12x'/><item type='customer' pdk='{CG}'/>"
         "</remove-document>",
         std::string("<remove-document ") + kFailed +
             "<document type=\"customer\" dkey=\"12x\" status=\"error\" detail=\"Neplatne oznaceni dokumentu.\"/>"
             "<document type=\"customer\" dkey=\"{CG}\" status=\"error\" detail=\"Preskocen z duvodu predchozi "
             "chyby.\"/></remove-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"a key above 64 bits",
         "<erase-document><item type='customer' pdk='9223372036854775808'/></erase-document>",
         std::string("<erase-document eid=\"{E}\" ") + kFailed +
             "<document type=\"customer\" dkey=\"9223372036854775808\" status=\"error\" detail=\"Neplatne "
             "oznaceni dokumentu.\"/></erase-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"markup in the echoed values",
         "<erase-document><item type='a\"&lt;&amp;' pdk='1\"'/></erase-document>",
         std::string("<erase-document eid=\"{E}\" ") + kFailed +
             "<document type=\"a&quot;&lt;&amp;\" dkey=\"1&quot;\" status=\"error\" detail=\"Neplatne "
             "oznaceni dokumentu.\"/></erase-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"a trash-only document without its deleted mark",
         "<remove-document><item type='invoice' pdk='{I1}'/></remove-document>",
         std::string("<remove-document eid=\"{E}\" ") + kFailed +
             "<document type=\"invoice\" dkey=\"{I1}\" status=\"error\" detail=\"Dokument neni oznacen jako "
             "smazany, ale mel byt.\"/></remove-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"a type that is not removable",
         "<remove-document test='true'><item type='users' pdk='0'/></remove-document>",
         std::string("<remove-document eid=\"{E}\" ") + kFailed +
             "<document type=\"users\" dkey=\"0\" status=\"error\" detail=\"Dokument nepovoluje "
             "mazani.\"/></remove-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"erasing a document that does not exist",
         "<erase-document><item type='customer' pdk='987654'/></erase-document>",
         std::string("<erase-document eid=\"{E}\" ") + kFailed +
             "<document type=\"customer\" dkey=\"987654\" status=\"error\" detail=\"Dokument "
             "neexistuje.\"/></erase-document>",
         false,
         {3, 3, 2, 2, 1}},
        {"removing a document that does not exist",
         "<remove-document note='n'><item type='customer' pdk='987654'/></remove-document>",
         "<remove-document eid=\"{E}\" status=\"ok\"><document type=\"customer\" dkey=\"987654\" "
         "status=\"ok\"/></remove-document>",
         true,
         {3, 3, 2, 2, 2}},
        {"a referred customer removed after the check",
         "<remove-document test='TRUE'><item type='customer' pdk='{CR}'/></remove-document>",
         std::string("<remove-document eid=\"{E}\" ") + kFailed +
             "<document type=\"customer\" dkey=\"{CR}\" exists=\"true\" deleted=\"false\" status=\"error\" "
             "detail=\"\">{REFS}</document></remove-document>",
         false,
         {3, 3, 2, 2, 2}},
        {"a referred customer checked by its kind",
         "<remove-document test='only'><item type='customer' pdk='{CR}'/></remove-document>",
         "<remove-document status=\"ok\"><document type=\"customer\" dkey=\"{CR}\" exists=\"true\" "
         "deleted=\"false\" status=\"ok\">{REFS}</document></remove-document>",
         true,
         {3, 3, 2, 2, 2}},
        {"a referred customer checked in the archive",
         "<remove-document test='only' test-where='History'><item type='customer' pdk='{CR}'/></remove-document>",
         "<remove-document status=\"ok\"><document type=\"customer\" dkey=\"{CR}\" exists=\"true\" "
         "deleted=\"false\" status=\"ok\">{REFS}</document></remove-document>",
         true,
         {3, 3, 2, 2, 2}},
        {"a referred customer checked in main",
         "<remove-document test='only' test-where='actual'><item type='customer' pdk='{CR}'/></remove-document>",
         "<remove-document status=\"ok\"><document type=\"customer\" dkey=\"{CR}\" exists=\"true\" "
         "deleted=\"false\" status=\"ok\">{REFS}</document></remove-document>",
         true,
         {3, 3, 2, 2, 2}},
        {"a customer without references checked",
         "<remove-document test='only'><item type='customer' pdk='{CG}'/><item type='customer' pdk='55'/>"
         "</remove-document>",
         "<remove-document status=\"ok\"><document type=\"customer\" dkey=\"{CG}\" exists=\"true\" "
         "deleted=\"false\" status=\"ok\"/><document type=\"customer\" dkey=\"55\" exists=\"false\" "
         "deleted=\"true\" status=\"ok\"/></remove-document>",
         true,
         {3, 3, 2, 2, 2}},
        {"a free customer removed after the check",
         "<remove-document test='true'><item type='customer' pdk='{CG}'/></remove-document>",
         "<remove-document eid=\"{E}\" status=\"ok\"><document type=\"customer\" dkey=\"{CG}\" exists=\"true\" "
         "deleted=\"false\" status=\"ok\"/></remove-document>",
         true,
         {2, 2, 2, 2, 3}},
        {"a marked invoice removed after the check in the archive",
         "<remove-document test='true'><item type='invoice' pdk='{ID}'/></remove-document>",
         "<remove-document eid=\"{E}\" status=\"ok\"><document type=\"invoice\" dkey=\"{ID}\" exists=\"true\" "
         "deleted=\"true\" status=\"ok\"/></remove-document>",
         true,
         {2, 2, 1, 1, 4}},
        {"a customer erased",
         "<erase-document><item type='customer' pdk='{CF}'/></erase-document>",
         "<erase-document eid=\"{E}\" status=\"ok\"><document type=\"customer\" dkey=\"{CF}\" "
         "status=\"ok\"/></erase-document>",
         true,
         {2, 2, 1, 1, 5}},
    };
    std::string references;
    int64_t last_eid = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      keys["REFS"] = references;
      std::string reply;
      std::string messages;
      EXPECT_EQ(RunDocumentRequest(context, 1, true, Filled(c.request, keys), reply, &messages), c.result) << messages;
      // Each header takes a new id, also one whose transaction rolled back;
      // a committed one is the newest row.
      std::smatch eid;
      if (c.reply.find("{E}") != std::string::npos &&
          std::regex_search(reply, eid, std::regex("^<[a-z-]+ eid=\"([0-9]+)\""))) {
        EXPECT_GT(std::stoll(eid[1]), last_eid);
        last_eid = std::stoll(eid[1]);
        keys["E"] = eid[1];
        if (c.result) EXPECT_EQ(QueryText(*main, u"SELECT max(id)::text FROM tblerased"), keys["E"]);
      }
      if (references.empty() && c.reply.find("{REFS}") != std::string::npos) {
        // The referring invoices as pf_ names them, in the order it lists
        // them: checked for their keys, then taken for the cases after.
        std::smatch match;
        ASSERT_TRUE(std::regex_search(reply, match, std::regex("detail=\"\">(.*)</document>"))) << reply;
        references = match[1];
        keys["REFS"] = references;
        for (const char* invoice : {"I1", "ID"}) {
          EXPECT_NE(references.find("dkey=\"" + keys[invoice] + "\""), std::string::npos) << references;
        }
      }
      EXPECT_EQ(reply, Filled(c.reply, keys));
      EXPECT_TRUE(ParsesAsXml(reply)) << reply;
      const std::vector<long> rows = {Count(*main, "SELECT count(*)::integer FROM rt_customer"),
                                      Count(*archive, "SELECT count(*)::integer FROM rt_customer"),
                                      Count(*main, "SELECT count(*)::integer FROM rt_invoice"),
                                      Count(*archive, "SELECT count(*)::integer FROM rt_invoice"),
                                      Count(*main, "SELECT count(*)::integer FROM tblerased")};
      EXPECT_EQ(rows, c.rows);
    }
    ran = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantorel
