// set-metadata through the scripted driver: the statement texts of both
// dialects with their bound values, every check's row text, a hidden row, a
// failing count and a failing second statement.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "actions/metadata/metadata_update_batch.h"
#include "actions/metadata/set_metadata.h"
#include "captured_log.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;

// The canonical master with meta fields on both levels of the invoice and
// on the customer. (A meta field is nullable or has a default, so a value
// is never missing for want of both.)
std::vector<test_support::TextEdit> MetaEdits() {
  return {{test_support::kMasterFile, "name=\"email\" x-source=\"/email\" d-type=\"varc(200)\" nullable=\"true\"",
           "name=\"email\" x-source=\"/email\" d-type=\"varc(200)\" nullable=\"true\" meta=\"true\""},
          {test_support::kMasterFile, "name=\"total\" x-source=\"/total\" d-type=\"numb(12,2)\" default=\"0\"",
           "name=\"total\" x-source=\"/total\" d-type=\"numb(12,2)\" default=\"0\" meta=\"true\""},
          {test_support::kMasterFile, "name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\"",
           "name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\" meta=\"true\""},
          {test_support::kMasterFile,
           "name=\"quantity\" x-source=\"/items/item/quantity\" d-type=\"numb(10,3)\" default=\"1\"",
           "name=\"quantity\" x-source=\"/items/item/quantity\" d-type=\"numb(10,3)\" default=\"1\" meta=\"true\""}};
}

class ScriptedMetadataServices final : public MetadataServices {
 public:
  ScriptedMetadataServices(DefinitionContext& context, FakeOdbcDriver& driver) : context_(context), driver_(driver) {}

  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  uint16_t RoleCount() const override { return context_.role_count(); }
  Database* MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& /*log*/) override {
    if (!*holder) {
      *holder =
          std::make_unique<ServerDatabase>(params_, u"main", nullptr, nullptr, 0, nullptr, 0, driver_.environment());
    }
    return (*holder)->IsConnected() ? holder->get() : nullptr;
  }
  RowVisibility CountKeyRows(RoleConnectionSlot& /*slot*/, const UserEntry* /*caller*/, const NodeDefinition& node,
                             int64_t key, uint16_t /*role*/, NSquemot::GeneralLog* log) override {
    counted.push_back(NSquemot::ToUtf8(node.TableName()) + ":" + std::to_string(key));
    if (failing.count(key) != 0) {
      (void)log->LogText(1000080, "Still Executing");
      return RowVisibility::kFailed;
    }
    return hidden.count(key) != 0 ? RowVisibility::kHidden : RowVisibility::kVisible;
  }
  void ClearQueryResults() override { ++clears; }
  NSquemot::GeneralLog& InstanceLog() override { return instance_log; }
  uint8_t MessageLanguage() const override { return 0; }

  std::set<int64_t> hidden;
  std::set<int64_t> failing;
  std::vector<std::string> counted;
  int clears = 0;
  test_support::CapturedLog instance_log;

 private:
  DefinitionContext& context_;
  FakeOdbcDriver& driver_;
  DbConnectParams params_{0, u"mssql"};
};

// What the connection was sent, from the first transaction statement on.
std::string SentStatements(const FakeOdbcDriver& driver) {
  std::string text;
  for (const std::u16string& sql : driver.executed) {
    const std::string line = NSquemot::ToUtf8(sql);
    if (line.rfind("USE ", 0) != 0) text += line + "\n";
  }
  return text;
}

// The wide values bound, in order ("NULL" for NULL).
std::string BoundTexts(const FakeOdbcDriver& driver) {
  std::string text;
  for (const test_support::FakeBoundParameter& parameter : driver.bound_parameters) {
    if (parameter.c_type != SQL_C_WCHAR) continue;
    if (parameter.indicator == SQL_NULL_DATA) {
      text += "NULL|";
      continue;
    }
    std::u16string units(parameter.bytes.size() / 2, u'\0');
    std::memcpy(units.data(), parameter.bytes.data(), units.size() * 2);
    text += NSquemot::ToUtf8(units) + "|";
  }
  return text;
}

void ExpectStartsWith(const std::string& reply, const std::string& start) {
  EXPECT_EQ(reply.substr(0, start.size()), start) << reply;
}

class SetMetadataScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    variant_.Edits(MetaEdits());
    ASSERT_TRUE(variant_.LoadAndValidate());
  }

  bool Run(const std::string& request, uint16_t role, std::string& reply) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(request)));
    NSquemot::Buffer buffer;
    NSquemot::RequestContext caller(nullptr);
    std::unique_ptr<ServerDatabase> main;
    RoleConnectionSlot slot;
    const bool result = SetMetadata(services_, document.documentElement(), buffer, caller, role, &main, &slot);
    buffer.MoveToStdString(reply);
    return result;
  }

  test_support::CanonicalVariant variant_;
  FakeOdbcDriver driver_;
  ScriptedMetadataServices services_{variant_.context(), driver_};
};

constexpr char kTwoLevels[] =
    "<set-metadata><document dkey='9' type='invoice'><segment array='802' skey='4'>"
    "<meta name='quantity' value='2.5'/></segment>"
    "<meta name='total' value='12.5'/><meta name='note' value='a &apos;b&apos; -- c'/></document>"
    "<document dkey='5' type='customer'><meta name='email'/></document></set-metadata>";

// The statements of a committed action: customer before invoice, the head
// row before its item, names and markers only, every value bound.
TEST_F(SetMetadataScripted, CommittedStatementsCarryMarkersAndBindTheValues) {
  std::string reply;
  ASSERT_TRUE(Run(kTwoLevels, 1, reply));
  EXPECT_EQ(reply,
            "<set-metadata type=\"ok\"><document dkey=\"9\" name=\"invoice\" type=\"ok\">"
            "<segment array=\"802\" skey=\"4\" type=\"ok\"></segment></document>"
            "<document dkey=\"5\" name=\"customer\" type=\"ok\"></document></set-metadata>");
  EXPECT_EQ(SentStatements(driver_),
            "BEGIN TRAN \n"
            "UPDATE dbo.rt_customer SET email = ? WHERE pdk = ?\n"
            "UPDATE dbo.rt_invoice SET total = ?, note = ? WHERE pdk = ?\n"
            "UPDATE dbo.rt_invoice_items SET quantity = ? WHERE psk = ? AND tdk = ?\n"
            "COMMIT TRAN\n");
  EXPECT_EQ(BoundTexts(driver_), "NULL|a 'b' -- c|");
  EXPECT_EQ(services_.clears, 1);
  EXPECT_EQ(services_.counted, (std::vector<std::string>{"rt_invoice:9", "rt_invoice_items:4", "rt_customer:5"}));
}

TEST_F(SetMetadataScripted, PostgreSqlTextsLeaveOutTheSchema) {
  driver_.dbms_name = "PostgreSQL";
  std::string reply;
  ASSERT_TRUE(
      Run("<set-metadata><document dkey='5' type='customer'><meta name='email' value='x'/></document>"
          "</set-metadata>",
          1, reply));
  EXPECT_NE(SentStatements(driver_).find("UPDATE rt_customer SET email = ? WHERE pdk = ?\n"), std::string::npos)
      << SentStatements(driver_);
}

// Every check: the error variant under "Transakce nezahajena", no
// statement sent.
TEST_F(SetMetadataScripted, RefusedRowsRunNothing) {
  struct Case {
    const char* name;
    std::string request;
    uint16_t role;
    std::string reply;
  };
  const std::string head = "<set-metadata type=\"error\" detail=\"Transakce nezahajena\">";
  const Case cases[] = {
      {"a field that is no meta field",
       "<set-metadata><document dkey='5' type='customer'><meta name='name' value='x'/></document></set-metadata>", 1,
       head + "<document dkey=\"5\" name=\"customer\" type=\"error\" detail=\"Upravovany prvek neni meta prvek\">"
              "</document></set-metadata>"},
      {"no such field",
       "<set-metadata><document dkey='5' type='customer'><meta name='nope' value='x'/></document></set-metadata>", 1,
       head + "<document dkey=\"5\" name=\"customer\" type=\"error\" detail=\"Upravovany meta prvek nebyl nalezen\">"
              "</document></set-metadata>"},
      {"a role without the right to change the field",
       "<set-metadata><document dkey='9' type='invoice'><meta name='total' value='1'/></document></set-metadata>", 2,
       head + "<document dkey=\"9\" name=\"invoice\" type=\"error\" detail=\"Pristup k prvku byl odepren\">"
              "</document></set-metadata>"},
      {"a number given letters",
       "<set-metadata><document dkey='9' type='invoice'><meta name='total' value='12x'/></document></set-metadata>", 1,
       head + "<document dkey=\"9\" name=\"invoice\" type=\"error\" detail=\"Hodnota meta prvku neni platna\">"
              "</document></set-metadata>"},
      {"a segment without skey, and one of an array the table lacks",
       "<set-metadata><document dkey='9' type='invoice'><segment array='802'/><segment array='999' skey='1'/>"
       "</document></set-metadata>",
       1,
       head + "<document dkey=\"9\" name=\"invoice\" type=\"error\" detail=\"Operace neprovedena z duvodu nasledne "
              "chyby\"><segment array=\"802\" skey=\"\" type=\"error\" detail=\"Segment neobsahuje povinna pole\"/>"
              "<segment array=\"999\" skey=\"1\" type=\"error\" detail=\"Dokument neobsahuje specifikovanou basic "
              "oblast\"/></document></set-metadata>"},
      {"an invalid dkey, an unknown type, a role above the count; later rows not examined",
       "<set-metadata><document dkey='5' type='customer'/><document dkey='x&lt;' type='nope'/>"
       "<document dkey='1' type='nope'/><document dkey='1' type='customer' opt-roles='4'/>"
       "<document dkey='2' type='customer'><meta name='email' value='v'/></document></set-metadata>",
       9,
       head + "<document dkey=\"5\" name=\"customer\" type=\"error\" detail=\"Neplatna role uzivatele\"/>"
              "<document dkey=\"x&lt;\" name=\"nope\" type=\"error\" detail=\"Neplatne dkey\"/>"
              "<document dkey=\"1\" name=\"nope\" type=\"error\" detail=\"Neznamy dokument\"/>"
              "<document dkey=\"1\" name=\"customer\" type=\"error\" detail=\"Neplatna role uzivatele\"/>"
              "<document dkey=\"2\" name=\"customer\" type=\"error\" detail=\"Neplatna role uzivatele\"/>"
              "</set-metadata>"},
      {"a first document in order, a second of an unknown type",
       "<set-metadata><document dkey='5' type='customer'><meta name='email' value='v'/></document>"
       "<document dkey='6' type='nope'/><document dkey='7' type='customer'/></set-metadata>",
       1,
       head + "<document dkey=\"5\" name=\"customer\" type=\"error\" detail=\"Operace neprovedena z duvodu nasledne "
              "chyby\"></document><document dkey=\"6\" name=\"nope\" type=\"error\" detail=\"Neznamy dokument\"/>"
              "<document dkey=\"7\" name=\"customer\" type=\"error\" detail=\"Operace neprovedena z duvodu drivejsi "
              "chyby\"></document></set-metadata>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOdbcDriver driver;
    ScriptedMetadataServices services(variant_.context(), driver);
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromStdString(c.request)));
    NSquemot::Buffer buffer;
    NSquemot::RequestContext caller(nullptr);
    std::unique_ptr<ServerDatabase> main;
    RoleConnectionSlot slot;
    EXPECT_FALSE(SetMetadata(services, document.documentElement(), buffer, caller, c.role, &main, &slot));
    std::string reply;
    buffer.MoveToStdString(reply);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(SentStatements(driver), "");
    EXPECT_EQ(services.clears, 0);
  }
}

// A row outside the admin filter logs 1002004 with table, key and user; a
// count that fails names its messages in the row.
TEST_F(SetMetadataScripted, TheAdminFilterHidesOrFailsARow) {
  services_.hidden = {4};
  services_.failing = {5};
  std::string reply;
  EXPECT_FALSE(Run(kTwoLevels, 1, reply));
  ExpectStartsWith(
      reply,
      "<set-metadata type=\"error\" detail=\"Transakce nezahajena\"><document dkey=\"9\" name=\"invoice\" "
      "type=\"error\" detail=\"Operace neprovedena z duvodu nasledne chyby\"><segment array=\"802\" skey=\"4\" "
      "type=\"error\" detail=\"Segment je pr");
  EXPECT_NE(reply.find("detail=\"Segment je pro uzivatele nepristupny\"></segment></document>"), std::string::npos)
      << reply;
  // The customer comes after the failure: not examined, not counted.
  EXPECT_NE(reply.find("detail=\"Operace neprovedena z duvodu drivejsi chyby\"></document>"), std::string::npos)
      << reply;
  EXPECT_EQ(services_.counted, (std::vector<std::string>{"rt_invoice:9", "rt_invoice_items:4"}));
  ASSERT_EQ(services_.instance_log.lines().size(), 1U);
  EXPECT_EQ(services_.instance_log.lines()[0].id, kMsgRowBehindAdminFilter);
  EXPECT_EQ(services_.instance_log.lines()[0].text, "rt_invoice_items(4)[0]sM");
  EXPECT_EQ(SentStatements(driver_), "");

  services_.hidden.clear();
  services_.failing = {9};
  services_.counted.clear();
  reply.clear();
  EXPECT_FALSE(Run(kTwoLevels, 1, reply));
  EXPECT_NE(reply.find("detail=\"Pri zpracovani admin filtru doslo k chybe\"><error number=\"1000080\""),
            std::string::npos)
      << reply;
}

// A failing second statement: the first reads as rolled back, the failing
// one names the driver's message, the later one was not run, and the
// transaction is rolled back.
TEST_F(SetMetadataScripted, AFailingStatementRollsEverythingBack) {
  // The statement runs prepared: its run is scripted by its text and its
  // wide values.
  driver_.executions[FakeOdbcDriver::ExecutionKey(u"UPDATE dbo.rt_invoice SET total = ?, note = ? WHERE pdk = ?",
                                                  {u"a 'b' -- c"})] =
      FakeResponse{.code = SQL_ERROR, .diagnostics = {{u"23000", 547, u"check violated"}}};
  std::string reply;
  EXPECT_FALSE(Run(kTwoLevels, 1, reply));
  ExpectStartsWith(reply,
                   "<set-metadata type=\"error\" detail=\"Transakce vracena\"><document dkey=\"9\" name=\"invoice\" "
                   "type=\"error\" detail=\"Pri zapisu do databaze doslo k chybe\"><error number=");
  EXPECT_NE(reply.find("check violated"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<segment array=\"802\" skey=\"4\" type=\"error\" detail=\"Operace vracena z duvodu "
                       "drivejsi chyby\"></segment></document><document dkey=\"5\" name=\"customer\" type=\"error\" "
                       "detail=\"Operace vracena z duvodu nasledne chyby\"></document></set-metadata>"),
            std::string::npos)
      << reply;
  const std::string sent = SentStatements(driver_);
  EXPECT_EQ(sent.find("rt_invoice_items"), std::string::npos) << sent;
  EXPECT_NE(sent.find("ROLLBACK TRAN"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("COMMIT"), std::string::npos) << sent;
  EXPECT_EQ(services_.clears, 0);
}

// The order of the statements: types by name, a table before the tables
// beneath it, unrelated tables by their place in the tree, rows of one
// table by key; a strict weak order over every pair and triple.
TEST_F(SetMetadataScripted, UpdatesRunInOneFixedOrder) {
  const DocumentType* invoice = variant_.context().FindDocumentType(u"invoice");
  const DocumentType* customer = variant_.context().FindDocumentType(u"customer");
  ASSERT_TRUE(invoice != nullptr && customer != nullptr);
  const NodeDefinition& head = *invoice->root_array;
  const NodeDefinition& items = *head.child_nodes.at(802);
  const NodeDefinition& extras = *head.child_nodes.at(804);
  const NodeDefinition& people = *customer->root_array;
  std::vector<MetadataUpdate> updates;
  for (const auto& [node, key] : std::vector<std::pair<const NodeDefinition*, int64_t>>{
           {&extras, 2}, {&items, 9}, {&head, 7}, {&people, 3}, {&items, 1}, {&head, 2}, {&extras, 1}, {&people, 1}}) {
    updates.emplace_back(*node, key, 0, 0);
  }
  for (const MetadataUpdate& a : updates) {
    EXPECT_FALSE(MetadataUpdate::Precedes(a, a));
    for (const MetadataUpdate& b : updates) {
      for (const MetadataUpdate& c : updates) {
        if (MetadataUpdate::Precedes(a, b) && MetadataUpdate::Precedes(b, c)) {
          EXPECT_TRUE(MetadataUpdate::Precedes(a, c));
        }
      }
    }
  }
  std::stable_sort(updates.begin(), updates.end(), MetadataUpdate::Precedes);
  std::string order;
  for (const MetadataUpdate& update : updates) {
    order += NSquemot::ToUtf8(update.table->TableName()) + ":" + std::to_string(update.key) + " ";
  }
  EXPECT_EQ(order,
            "rt_customer:1 rt_customer:3 rt_invoice:2 rt_invoice:7 rt_invoice_items:1 rt_invoice_items:9 "
            "rt_invoice_xc_add:1 rt_invoice_xc_add:2 ");
}

}  // namespace
}  // namespace vantorel
