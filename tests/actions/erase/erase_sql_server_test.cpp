// erase-document and remove-document on SQL Server through the scripted
// driver: the call texts, the order, types and lengths of what they bind,
// one result set per erase-logged array, and the failures a live
// PostgreSQL server does not produce.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QDomDocument>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "actions/erase/erase_documents.h"
#include "captured_log.h"
#include "database/server_database.h"
#include "definitions/nodes/document_type.h"
#include "fake_odbc_driver.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "support/canonical_variant.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;

// The erase copy's changes of the canonical master: customers removable
// after a check of main without the trash, their email erased purely and
// their label by hash.
std::vector<test_support::TextEdit> EraseEdits() {
  return {{test_support::kMasterFile, "<document name=\"customer\" short=\"cust\">",
           "<document name=\"customer\" short=\"cust\" removable=\"actcheck\" trash-only=\"false\">"},
          {test_support::kMasterFile, "name=\"xc_lbl\" x-source=\"/label\" d-type=\"varc(50)\" nullable=\"true\"",
           "name=\"xc_lbl\" x-source=\"/label\" d-type=\"varc(50)\" nullable=\"true\" erase=\"hash\""}};
}

// The instance's side over two scripted connections.
class ScriptedServices final : public EraseServices {
 public:
  ScriptedServices(DefinitionContext& context, FakeOdbcDriver& main, FakeOdbcDriver& archive)
      : context_(context), main_(main), archive_(archive) {}
  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    return Open(holder, main_, u"main");
  }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    return Open(holder, archive_, u"archive");
  }
  NSquemot::DigestType ValueDigest() const override { return NSquemot::DigestTypeOf(EVP_sha256()); }

 private:
  bool Open(std::unique_ptr<ServerDatabase>& holder, FakeOdbcDriver& driver, const char16_t* name) {
    if (holder) return true;
    holder = std::make_unique<ServerDatabase>(params_, name, nullptr, nullptr, 0, nullptr, 0, driver.environment());
    return holder->IsConnected();
  }
  DefinitionContext& context_;
  FakeOdbcDriver& main_;
  FakeOdbcDriver& archive_;
  DbConnectParams params_{0, u"mssql"};
};

class EraseSqlServer : public ::testing::Test {
 protected:
  void SetUp() override {
    variant_.Edits(EraseEdits());
    ASSERT_TRUE(variant_.LoadAndValidate());
    // The schema generator sets the flags once it installed the routines.
    DocumentType* customer = variant_.context().FindDocumentType(u"customer");
    ASSERT_NE(customer, nullptr);
    customer->type_flags |= kTypeHasEraseProcedure | kTypeHasReferenceProcedure;
  }

  // Runs `request`; answers the result, the reply into `reply`.
  bool Run(const std::string& request, std::string& reply) {
    QDomDocument document;
    EXPECT_TRUE(document.setContent(QString::fromStdString(request)));
    ScriptedServices services(variant_.context(), main_, archive_);
    NSquemot::Buffer buffer;
    const bool result = EraseDocuments(document.documentElement(), buffer, *log_, nullptr, nullptr, 7, services);
    buffer.MoveToStdString(reply);
    return result;
  }

  test_support::CanonicalVariant variant_;
  FakeOdbcDriver main_;
  FakeOdbcDriver archive_;
  std::unique_ptr<test_support::CapturedLog> log_ = std::make_unique<test_support::CapturedLog>();
};

// What one connection was sent: its texts in order.
std::string Sent(const FakeOdbcDriver& driver) {
  std::string text;
  for (const std::u16string& sql : driver.executed) text += NSquemot::ToUtf8(sql) + "\n";
  return text;
}

// The UTF-16 text of a bound wide parameter, or "NULL".
std::string WideValue(const test_support::FakeBoundParameter& parameter) {
  if (parameter.indicator == SQL_NULL_DATA) return "NULL";
  std::u16string units(parameter.bytes.size() / 2, u'\0');
  std::memcpy(units.data(), parameter.bytes.data(), units.size() * 2);
  return NSquemot::ToUtf8(units);
}

std::string Int64Value(const test_support::FakeBoundParameter& parameter) {
  if (parameter.indicator == SQL_NULL_DATA) return "NULL";
  int64_t value = 0;
  std::memcpy(&value, parameter.bytes.data(), std::min(parameter.bytes.size(), sizeof value));
  return std::to_string(value);
}

// Every parameter the connection bound, as "number:C type/SQL type/size=value".
std::string Bound(const FakeOdbcDriver& driver) {
  std::string text;
  for (const test_support::FakeBoundParameter& parameter : driver.bound_parameters) {
    text += std::to_string(parameter.number) + ":" + std::to_string(parameter.c_type) + "/" +
            std::to_string(parameter.sql_type) + "/" + std::to_string(parameter.column_size) + "=";
    if (parameter.direction != SQL_PARAM_INPUT) {
      text += "out";
    } else if (parameter.c_type == SQL_C_WCHAR) {
      text += WideValue(parameter);
    } else if (parameter.c_type == SQL_C_BIT) {
      text += parameter.bytes.empty() ? "?" : std::to_string(static_cast<int>(parameter.bytes[0]));
    } else {
      text += Int64Value(parameter);
    }
    text += " ";
  }
  return text;
}

std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back("0123456789ABCDEF"[digest[i] >> 4]);
    hex.push_back("0123456789ABCDEF"[digest[i] & 15]);
  }
  return hex;
}

// An erase of a customer, with its one erase-logged set: the calls in the
// Part's texts and order on each connection, the ids handed down the
// protocol chain, the numbers (the stored one NULL when equal), the pure
// field without and the hashed one with its digest.
TEST_F(EraseSqlServer, AnErasePassesTheProtocolChainInItsTexts) {
  main_.responses[u"{call pa_customer(?)}"] = FakeResponse{.sets = {FakeResultSet{.columns = 1, .rows = {{u"0"}}}}};
  main_.responses[u"{? = call pradderase(?,?,?,?)}"] = FakeResponse{.outputs = {{0, 71}}};
  main_.responses[u"{? = call pradderasedoc(?,?,?,?)}"] = FakeResponse{.outputs = {{0, 9}}};
  main_.responses[u"{? = call pradderasearray(?,?,?,?,?,?,?)}"] = FakeResponse{.outputs = {{0, 12}}};
  archive_.responses[u"{call pa_customer(?)}"] =
      FakeResponse{.sets = {FakeResultSet{.columns = 4, .rows = {{u"700", u"5", u"33", u"ignored"}}}}};
  archive_.long_columns[4] = {.bytes = Utf16Bytes(u"Label")};
  std::string reply;
  EXPECT_TRUE(Run("<erase-document note='n&amp;'><item type='customer' pdk='33'/></erase-document>", reply));
  EXPECT_EQ(reply,
            "<erase-document eid=\"71\" status=\"ok\"><document type=\"customer\" dkey=\"33\" status=\"ok\"/>"
            "</erase-document>");
  EXPECT_EQ(Sent(main_),
            "USE main\nBEGIN TRAN \n{? = call pradderase(?,?,?,?)}\n{call pa_customer(?)}\n"
            "{? = call pradderasedoc(?,?,?,?)}\n{? = call pradderasearray(?,?,?,?,?,?,?)}\n"
            "{? = call pradderasefield(?,?,?,?,?)}\n{? = call pradderasefield(?,?,?,?,?)}\n"
            "{? = call pe_customer(?)}\nCOMMIT TRAN\n");
  EXPECT_EQ(Sent(archive_),
            "USE archive\nBEGIN TRAN \n{call pa_customer(?)}\n{? = call pe_customer(?)}\nCOMMIT TRAN\n");
  EXPECT_EQ(Bound(main_),
            // pradderase: status, user, note, erase flag, id
            "1:-16/4/0=out 2:-25/-5/0=7 3:-8/-9/2=n& 4:-7/-7/0=1 5:-25/-5/0=out "
            // pa_customer
            "1:-25/-5/0=33 "
            // pradderasedoc: status, erase id, type, key, id
            "1:-16/4/0=out 2:-25/-5/0=71 3:-8/-9/8=customer 4:-25/-5/0=33 5:-25/-5/0=out "
            // pradderasearray: status, document id, table, key, history id,
            // number, stored number, id
            "1:-16/4/0=out 2:-25/-5/0=9 3:-8/-9/11=rt_customer 4:-25/-5/0=33 5:-25/-5/0=5 6:-25/-5/0=700 "
            "7:-25/-5/0=NULL 8:-25/-5/0=out "
            // pradderasefield: status, row id, field, number, stored
            // number, digest
            "1:-16/4/0=out 2:-25/-5/0=12 3:-8/-9/5=email 4:-25/-5/0=712 5:-25/-5/0=NULL 6:-8/-9/1=NULL "
            "1:-16/4/0=out 2:-25/-5/0=12 3:-8/-9/6=xc_lbl 4:-25/-5/0=713 5:-25/-5/0=NULL 6:-8/-9/64=" +
                Sha256Hex(Utf16Bytes(u"Label")) +
                " "
                // pe_customer
                "1:-16/4/0=out 2:-25/-5/0=33 ");
  EXPECT_TRUE(log_->lines().empty());
}

// The failures of the steps, each with its reply, both transactions rolled
// back and the driver's message in the collector.
TEST_F(EraseSqlServer, EachFailingStepAnswersItsTextAndRollsBack) {
  const FakeResponse failed{.code = SQL_ERROR, .diagnostics = {{u"42000", 1, u"refused"}}};
  struct Case {
    const char* name;
    const char16_t* main_call;
    FakeResponse main_response;
    const char16_t* archive_call;
    FakeResponse archive_response;
    std::string outcome;
    std::string document;
    std::vector<uint32_t> logged;
  };
  constexpr char kItemFailed[] = "error\" detail=\"Pri provadeni doslo k chybe, transakce byla vracena.\">";
  const std::vector<FakeResultSet> listed = {FakeResultSet{.columns = 4, .rows = {{u"700", u"5", u"33", u"x"}}}};
  const Case cases[] = {
      {"the header",
       u"{? = call pradderase(?,?,?,?)}",
       failed,
       u"-",
       {},
       "error\" detail=\"Transakci se nepodarilo zahajit.\">",
       "",
       {1000080}},
      {"the existence check",
       u"{call pa_customer(?)}",
       failed,
       u"{call pa_customer(?)}",
       FakeResponse{.sets = listed},
       kItemFailed,
       "error\" detail=\"Doslo k databazove chybe.\"></document>",
       {1000080}},
      {"the document's entry",
       u"{? = call pradderasedoc(?,?,?,?)}",
       failed,
       u"{call pa_customer(?)}",
       FakeResponse{.sets = listed},
       kItemFailed,
       "error\" detail=\"Pri zapisu do protokolu dokumentu doslo k chybe.\"></document>",
       {1000080}},
      {"the archive's listing",
       u"-",
       {},
       u"{call pa_customer(?)}",
       failed,
       kItemFailed,
       "error\" detail=\"Spusteni procedury se nezdarilo.\"></document>",
       {1000080}},
      {"another array number",
       u"-",
       {},
       u"{call pa_customer(?)}",
       FakeResponse{.sets = {FakeResultSet{.columns = 4, .rows = {{u"799", u"5", u"33", u"x"}}}}},
       kItemFailed,
       "error\" detail=\"Doslo k zavazne chybe selhani integrity, operace zastavena.\"/>",
       {1002021}},
      {"the row's entry",
       u"{? = call pradderasearray(?,?,?,?,?,?,?)}",
       failed,
       u"{call pa_customer(?)}",
       FakeResponse{.sets = listed},
       kItemFailed,
       "error\" detail=\"Pri zapisu do protokolu oblasti doslo k chybe.\"></document>",
       {1000080}},
      {"the field's entry",
       u"{? = call pradderasefield(?,?,?,?,?)}",
       failed,
       u"{call pa_customer(?)}",
       FakeResponse{.sets = listed},
       kItemFailed,
       "error\" detail=\"Pri zapisu do protokolu pole doslo k chybe.\"></document>",
       {1000080}},
      {"a field entry refused",
       u"{? = call pradderasefield(?,?,?,?,?)}",
       FakeResponse{.outputs = {{3}}},
       u"{call pa_customer(?)}",
       FakeResponse{.sets = listed},
       kItemFailed,
       "error\" detail=\"Procedura zapisu do protokolu pole vratila chybu.\"></document>",
       {}},
      {"the erase routine",
       u"{? = call pe_customer(?)}",
       failed,
       u"{call pa_customer(?)}",
       FakeResponse{.sets = listed},
       kItemFailed,
       "error\" detail=\"Pri nahrazovani obsahu doslo k chybe.\"></document>",
       {1000080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_.executed.clear();
    archive_.executed.clear();
    main_.responses.clear();
    archive_.responses.clear();
    log_ = std::make_unique<test_support::CapturedLog>();
    main_.responses[u"{call pa_customer(?)}"] = FakeResponse{.sets = {FakeResultSet{.columns = 1, .rows = {{u"0"}}}}};
    archive_.responses[u"{call pa_customer(?)}"] = FakeResponse{.sets = listed};
    main_.responses[c.main_call] = c.main_response;
    archive_.responses[c.archive_call] = c.archive_response;
    std::string reply;
    EXPECT_FALSE(Run("<erase-document><item type='customer' pdk='33'/></erase-document>", reply));
    const std::string head = c.document.empty() ? "<erase-document status=\"" : "<erase-document eid=\"0\" status=\"";
    const std::string item = c.document.empty() ? "" : "<document type=\"customer\" dkey=\"33\" status=\"" + c.document;
    std::string expected = head;
    expected += c.outcome;
    expected += item;
    expected += "</erase-document>";
    EXPECT_EQ(reply, expected);
    std::vector<uint32_t> logged;
    for (const test_support::LoggedLine& line : log_->lines()) logged.push_back(line.id);
    EXPECT_EQ(logged, c.logged);
    for (const FakeOdbcDriver* driver : {&main_, &archive_}) {
      const std::string sent = Sent(*driver);
      EXPECT_EQ(sent.find("COMMIT"), std::string::npos) << sent;
      EXPECT_NE(sent.find("ROLLBACK TRAN"), std::string::npos) << sent;
    }
  }
}

}  // namespace
}  // namespace vantorel
