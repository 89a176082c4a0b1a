// set-metadata on the private PostgreSQL cluster: values reach the rows
// intact and only as parameters, a failing second statement leaves every
// row as it was, and a committed change empties the query results.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <memory>
#include <string>
#include <vector>

#include "actions/metadata/set_metadata.h"
#include "captured_log.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "scratch_database.h"
#include "statement_log.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

std::vector<test_support::TextEdit> LiveMetaEdits() {
  return {{test_support::kMasterFile, "name=\"email\" x-source=\"/email\" d-type=\"varc(200)\" nullable=\"true\"",
           "name=\"email\" x-source=\"/email\" d-type=\"varc(200)\" nullable=\"true\" meta=\"true\""},
          {test_support::kMasterFile, "name=\"total\" x-source=\"/total\" d-type=\"numb(12,2)\" default=\"0\"",
           "name=\"total\" x-source=\"/total\" d-type=\"numb(12,2)\" default=\"0\" meta=\"true\""},
          {test_support::kMasterFile, "name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\"",
           "name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\" meta=\"true\""},
          {test_support::kMasterFile,
           "name=\"quantity\" x-source=\"/items/item/quantity\" d-type=\"numb(10,3)\" default=\"1\"",
           "name=\"quantity\" x-source=\"/items/item/quantity\" d-type=\"numb(10,3)\" default=\"1\" "
           "meta=\"true\""}};
}

class LiveMetadataServices final : public MetadataServices {
 public:
  LiveMetadataServices(DefinitionContext& context, Database& database) : context_(context), database_(database) {}
  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  uint16_t RoleCount() const override { return context_.role_count(); }
  Database* MainDatabase(std::unique_ptr<ServerDatabase>* /*holder*/, NSquemot::GeneralLog& /*log*/) override {
    return &database_;
  }
  RowVisibility CountKeyRows(RoleConnectionSlot& /*slot*/, const UserEntry* /*caller*/, const NodeDefinition& /*node*/,
                             int64_t /*key*/, uint16_t /*role*/, NSquemot::GeneralLog* /*log*/) override {
    return RowVisibility::kVisible;
  }
  void ClearQueryResults() override { ++clears; }
  NSquemot::GeneralLog& InstanceLog() override { return instance_log; }
  uint8_t MessageLanguage() const override { return 0; }

  int clears = 0;
  test_support::CapturedLog instance_log;

 private:
  DefinitionContext& context_;
  Database& database_;
};

class LiveSetMetadata : public test_support::ScratchDatabase {
 protected:
  void SetUp() override {
    ScratchDatabase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    variant_.Edits(LiveMetaEdits());
    ASSERT_TRUE(variant_.LoadAndValidate());
    Run(db_, u"CREATE TABLE rt_customer (pdk bigint PRIMARY KEY, email varchar(200))");
    Run(db_,
        u"CREATE TABLE rt_invoice (pdk bigint PRIMARY KEY, total numeric(12,2) NOT NULL DEFAULT 0 "
        u"CHECK (total < 1000000), note text)");
    Run(db_,
        u"CREATE TABLE rt_invoice_items (psk bigint PRIMARY KEY, tdk bigint NOT NULL, "
        u"quantity numeric(10,3) NOT NULL DEFAULT 1)");
    Run(db_, u"INSERT INTO rt_customer VALUES (5, 'old@x')");
    Run(db_, u"INSERT INTO rt_invoice VALUES (9, 10, 'old note')");
    Run(db_, u"INSERT INTO rt_invoice_items VALUES (4, 9, 3), (6, 8, 3)");
    services_ = std::make_unique<LiveMetadataServices>(variant_.context(), db_);
  }

  bool Change(const std::string& request, std::string& reply) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(request)));
    NSquemot::Buffer buffer;
    NSquemot::RequestContext caller(nullptr);
    std::unique_ptr<ServerDatabase> main;
    const bool result = SetMetadata(*services_, document.documentElement(), buffer, caller, 1, &main, nullptr);
    buffer.MoveToStdString(reply);
    return result;
  }

  // The rows as "email|total|note|quantity of 4|quantity of 6".
  std::string Rows() {
    return Text(u"SELECT coalesce(email, 'NULL') FROM rt_customer WHERE pdk = 5") + "|" +
           Text(u"SELECT total::text FROM rt_invoice WHERE pdk = 9") + "|" +
           Text(u"SELECT coalesce(note, 'NULL') FROM rt_invoice WHERE pdk = 9") + "|" +
           Text(u"SELECT quantity::text FROM rt_invoice_items WHERE psk = 4") + "|" +
           Text(u"SELECT quantity::text FROM rt_invoice_items WHERE psk = 6");
  }

  std::string Text(const char16_t* sql) {
    std::array<char16_t, 512> value{};
    SQLLEN indicator = 0;
    EXPECT_TRUE(db_.ExecDirect(&log_, sql) &&
                db_.BindCol(&log_, 1, SQL_C_WCHAR, value.data(), sizeof(value), &indicator) && db_.Fetch(&log_));
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    return NSquemot::ToUtf8(std::u16string(value.data()));
  }

  test_support::CanonicalVariant variant_;
  std::unique_ptr<LiveMetadataServices> services_;
};

constexpr char kChange[] =
    "<set-metadata><document dkey='5' type='customer'><meta name='email' value=\"O'Neil -- x'; DROP TABLE "
    "rt_customer; --\"/></document><document dkey='9' type='invoice'><meta name='total' value='TOTAL'/>"
    "<meta name='note'/><segment array='802' skey='4'><meta name='quantity'/></segment>"
    "<segment array='802' skey='6'><meta name='quantity' value='7.5'/></segment></document></set-metadata>";

std::string WithTotal(const char* total) {
  std::string request = kChange;
  request.replace(request.find("TOTAL"), 5, total);
  return request;
}

// A committed change: every value intact, NULL and the default where none
// was given, the array row only under its own document, and no value in a
// statement's text.
TEST_F(LiveSetMetadata, ValuesArriveIntactAsParameters) {
  test_support::StatementLog statements;
  statements.Watch(*cluster_, db_);
  std::string reply;
  ASSERT_TRUE(Change(WithTotal("12.5"), reply)) << reply;
  EXPECT_EQ(reply,
            "<set-metadata type=\"ok\"><document dkey=\"5\" name=\"customer\" type=\"ok\"></document>"
            "<document dkey=\"9\" name=\"invoice\" type=\"ok\"><segment array=\"802\" skey=\"4\" type=\"ok\">"
            "</segment><segment array=\"802\" skey=\"6\" type=\"ok\"></segment></document></set-metadata>");
  EXPECT_EQ(Rows(), "O'Neil -- x'; DROP TABLE rt_customer; --|12.50|NULL|1.000|3.000");
  EXPECT_EQ(services_->clears, 1);
  std::vector<std::string> updates;
  for (const std::string& line : statements.SinceLastLook()) {
    if (line.find("UPDATE") != std::string::npos) updates.push_back(line);
  }
  ASSERT_EQ(updates.size(), 4U);
  for (const std::string& line : updates) {
    EXPECT_EQ(line.find("O'Neil"), std::string::npos) << line;
    EXPECT_EQ(line.find("12.5"), std::string::npos) << line;
    EXPECT_NE(line.find("$1"), std::string::npos) << line;
  }
}

// The invoice's statement breaks the check: the customer's change, which
// ran first, is rolled back with it.
TEST_F(LiveSetMetadata, AFailingSecondStatementChangesNothing) {
  const std::string before = Rows();
  std::string reply;
  EXPECT_FALSE(Change(WithTotal("2000000"), reply));
  const std::string head =
      "<set-metadata type=\"error\" detail=\"Transakce vracena\"><document dkey=\"5\" name=\"customer\" "
      "type=\"error\" detail=\"Operace vracena z duvodu nasledne chyby\"></document><document dkey=\"9\" "
      "name=\"invoice\" type=\"error\" detail=\"Pri zapisu do databaze doslo k chybe\"><error number=";
  EXPECT_EQ(reply.substr(0, head.size()), head) << reply;
  EXPECT_NE(reply.find("detail=\"Operace vracena z duvodu drivejsi chyby\"></segment>"), std::string::npos) << reply;
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(services_->clears, 0);
  EXPECT_FALSE(services_->instance_log.lines().empty()) << "the failure is logged for the instance too";
  // The connection serves the next action.
  ASSERT_TRUE(Change(WithTotal("3"), reply)) << reply;
  EXPECT_EQ(Text(u"SELECT total::text FROM rt_invoice WHERE pdk = 9"), "3.00");
}

}  // namespace
}  // namespace vantorel
