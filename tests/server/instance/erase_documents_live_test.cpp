// erase-document and remove-document end to end through the context on a
// prepared instance whose definitions erase and remove in every way
// (erase_definitions.h): the replies byte for byte, the request's result,
// the rows left in main and archive and the erase protocol.
#include "erase_documents_live.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "actions/erase/erase_documents.h"
#include "database/statements/transaction_scope.h"
#include "foundation/buffer/buffer.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgIntegrity = 1002021;
constexpr uint32_t kMsgArchiveAlone = 1003070;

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

// The digest of the UTF-16LE form of UTF-8 `text`, as the erase protocol
// keeps a text value's.
std::string UpperHexDigest(const std::string& text, const EVP_MD* md) {
  const std::u16string units = NSquemot::ToUtf16(text);
  std::string bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, md, nullptr), 1);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back("0123456789ABCDEF"[digest[i] >> 4]);
    hex.push_back("0123456789ABCDEF"[digest[i] & 15]);
  }
  return hex;
}

class EraseDocumentsLive : public EraseDocumentsLiveBase {
 protected:
  // The protocol of the erase `eid` as one text: the header's user, note
  // and kind, then per document, row (by table and key) and field its
  // numbers and digest, in that order.
  std::string Protocol(Database& main, const std::string& eid) {
    return QueryText(main, Wide("SELECT concat_ws(' | ', (SELECT concat(uid, ' ', coalesce(note, 'NULL'), ' ', "
                                "erased::integer) FROM tblerased WHERE id = " +
                                eid +
                                "), (SELECT string_agg(concat(d.doc, ' ', d.dkey), ',') FROM tbleraseddoc d WHERE "
                                "d.eid = " +
                                eid +
                                "), (SELECT string_agg(concat(a.arr, ' ', a.pkey, ' ', a.xdsid, ' ', "
                                "coalesce(a.virtxdsid::text, 'NULL'), ' ', (a.histid > 0)::text, ': ', (SELECT "
                                "string_agg(concat(f.field, ' ', f.xdsid, ' ', coalesce(f.virtxdsid::text, 'NULL'), "
                                "' ', coalesce(h.hash, 'NULL')), ', ' ORDER BY f.id) FROM tblerasedfield f LEFT JOIN "
                                "tblerasedhash h ON h.id = f.hashid WHERE f.aid = a.id)), ' ; ' ORDER BY a.arr, "
                                "a.pkey) FROM tblerasedarray a JOIN tbleraseddoc d ON d.id = a.did WHERE d.eid = " +
                                eid + "))"));
  }

  // Erases the invoice `key` of a customer the protocol test saves, with
  // an item description outside ASCII and markup, and a note above 64 KiB,
  // and compares the protocol with digests of `md` over the archive's
  // bytes.
  void ProtocolOfAnErasedInvoice(AppContext& context, const EVP_MD* md) {
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const std::string customer = SaveCustomer(context, "p", "l");
    const std::string invoice = SaveInvoice(context, customer, 2);
    ASSERT_FALSE(invoice.empty());
    const std::string description = "\xC5\xBDlu\xC5\xA5 \"<&";
    const std::string note(70000, 'n');
    Execute(*archive, "UPDATE rt_invoice_items SET description = '" + description + "' WHERE tdk = " + invoice +
                          " AND description = 'row 0'");
    // The column holds 8000 characters; widened here so that the value's
    // bytes pass 64 KiB.
    Execute(*archive, "ALTER TABLE rt_invoice ALTER COLUMN note TYPE text");
    Execute(*archive, "UPDATE rt_invoice SET note = repeat('n', 70000) WHERE pdk = " + invoice);
    const std::string first =
        QueryText(*archive, Wide("SELECT min(psk)::text FROM rt_invoice_items WHERE tdk = " + invoice));
    const std::string second =
        QueryText(*archive, Wide("SELECT max(psk)::text FROM rt_invoice_items WHERE tdk = " + invoice));
    std::string reply;
    std::string messages;
    ASSERT_TRUE(RunDocumentRequest(
        context, 1, true,
        "<erase-document note='cleanup &amp; more'><item type='invoice' pdk='" + invoice + "'/></erase-document>",
        reply, &messages))
        << reply << messages;
    std::smatch eid;
    ASSERT_TRUE(std::regex_search(reply, eid, std::regex("eid=\"([0-9]+)\""))) << reply;
    const std::string expected =
        "0 cleanup & more 1 | invoice " + invoice + " | rt_invoice " + invoice + " 800 NULL true: note 816 NULL " +
        UpperHexDigest(note, md) + " ; rt_invoice_items " + first + " 802 NULL true: description 840 NULL " +
        UpperHexDigest(description, md) + ", quantity 841 NULL NULL, unit_price 842 NULL " +
        UpperHexDigest("10.50", md) + " ; rt_invoice_items " + second + " 802 NULL true: description 840 NULL " +
        UpperHexDigest("row 1", md) + ", quantity 841 NULL NULL, unit_price 842 NULL " + UpperHexDigest("11.50", md);
    EXPECT_EQ(Protocol(*main, eid[1]), expected);
    // The values are replaced in both databases; the rows stay.
    for (Database* database : {main.get(), archive.get()}) {
      EXPECT_EQ(Count(*database,
                      "SELECT count(*)::integer FROM rt_invoice_items WHERE description = '-' AND "
                      "unit_price = 0 AND tdk = " +
                          invoice),
                2);
    }
  }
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

// The protocol of an erase under the default digest (SHA-512) and under
// SHA-256: the header, the document, a row per listed row and a field per
// logged field, numbers NULL where they equal the definition's, digests of
// the archive's bytes for the fields erased by hash and none for the
// others.
TEST_F(EraseDocumentsLive, TheProtocolHoldsDigestsOfTheDefaultKind) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    ProtocolOfAnErasedInvoice(*instance.app_context(), EVP_sha512());
  })) << Lines(world.log.captured);
}

TEST_F(EraseDocumentsLive, TheProtocolHoldsDigestsOfTheConfiguredKind) {
  more_config_ = "password_hash = SHA256\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    ProtocolOfAnErasedInvoice(*instance.app_context(), EVP_sha256());
  })) << Lines(world.log.captured);
}

// An archive listing that names another array number than the definition
// stops the erase with the integrity text and 1002021, and nothing of it
// stays in either database.
TEST_F(EraseDocumentsLive, AnotherArrayNumberStopsTheErase) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const std::string invoice = SaveInvoice(context, SaveCustomer(context, "i", "l"), 2);
    ASSERT_FALSE(invoice.empty());
    Execute(*archive,
            "DO $$DECLARE d text; BEGIN SELECT pg_get_functiondef('pa_invoice'::regproc) INTO d; "
            "EXECUTE replace(d, 'SELECT 802,', 'SELECT 899,'); END$$");
    std::string reply;
    std::string messages;
    EXPECT_FALSE(RunDocumentRequest(context, 1, true,
                                    "<erase-document><item type='invoice' pdk='" + invoice + "'/></erase-document>",
                                    reply, &messages));
    std::smatch eid;
    ASSERT_TRUE(std::regex_search(reply, eid, std::regex("eid=\"([0-9]+)\""))) << reply;
    EXPECT_EQ(reply, "<erase-document eid=\"" + eid[1].str() +
                         "\" status=\"error\" detail=\"Pri provadeni doslo k chybe, transakce byla vracena.\">"
                         "<document type=\"invoice\" dkey=\"" +
                         invoice +
                         "\" status=\"error\" detail=\"Doslo k zavazne chybe selhani integrity, operace "
                         "zastavena.\"/></erase-document>");
    EXPECT_NE(messages.find(std::to_string(kMsgIntegrity) + " invoice"), std::string::npos) << messages;
    for (const char* table : {"tblerased", "tbleraseddoc", "tblerasedarray", "tblerasedfield", "tblerasedhash"}) {
      EXPECT_EQ(Count(*main, std::string("SELECT count(*)::integer FROM ") + table), 0) << table;
    }
    for (Database* database : {main.get(), archive.get()}) {
      EXPECT_EQ(Count(*database, "SELECT count(*)::integer FROM rt_invoice_items WHERE description LIKE 'row %'"), 2);
    }
  })) << Lines(world.log.captured);
}

// The instance's side of the erase with a commit of main that fails after
// the archive's committed.
class FailingMainCommit final : public EraseServices {
 public:
  FailingMainCommit(AppContext& context, ServerInstance& instance) : context_(context), instance_(instance) {}
  const DocumentType* FindDocumentType(std::u16string_view name) override { return context_.FindDocumentType(name); }
  bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return instance_.OpenMainDatabase(holder, &log, true);
  }
  bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override {
    return instance_.OpenArchiveDatabase(holder, &log, true);
  }
  NSquemot::DigestType ValueDigest() const override { return context_.settings().password_hash; }
  bool Commit(TransactionScope& scope, EraseCommit which) override {
    commits.push_back(which == EraseCommit::kArchive ? "archive" : "main");
    if (which == EraseCommit::kArchive) return scope.Commit();
    (void)scope.Rollback();
    return false;
  }

  std::vector<std::string> commits;

 private:
  AppContext& context_;
  ServerInstance& instance_;
};

// A main commit that fails after the archive's: the reply says that only
// the archive committed, 1003070 names the erase, the result is false; the
// archive's values are erased, main's rows and the protocol are as before,
// and erasing again finishes the work. A protocol header that cannot be
// written answers that the transaction could not begin.
TEST_F(EraseDocumentsLive, AMainCommitFailingAfterTheArchiveIsReportedAndRepeatable) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const std::string invoice = SaveInvoice(context, SaveCustomer(context, "c", "l"), 2);
    ASSERT_FALSE(invoice.empty());
    const std::string request = "<erase-document><item type='invoice' pdk='" + invoice + "'/></erase-document>";
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromStdString(request)));
    FailingMainCommit services(context, instance);
    test_support::CapturedLog log;
    NSquemot::Buffer buffer;
    EXPECT_FALSE(EraseDocuments(document.documentElement(), buffer, log, nullptr, nullptr, 0, services));
    std::string reply;
    buffer.MoveToStdString(reply);
    std::smatch eid;
    ASSERT_TRUE(std::regex_search(reply, eid, std::regex("eid=\"([0-9]+)\""))) << reply;
    EXPECT_EQ(reply, "<erase-document eid=\"" + eid[1].str() +
                         "\" status=\"error\" detail=\"Archivni databaze byla potvrzena, hlavni databaze ne; akci "
                         "je treba zopakovat.\"><document type=\"invoice\" dkey=\"" +
                         invoice + "\" status=\"ok\"/></erase-document>");
    EXPECT_EQ(services.commits, (std::vector<std::string>{"archive", "main"}));
    EXPECT_EQ(log.Texts(kMsgArchiveAlone), (std::vector<std::string>{eid[1].str()}));
    const std::string erased = "SELECT count(*)::integer FROM rt_invoice_items WHERE description = '-' AND tdk = ";
    EXPECT_EQ(Count(*archive, erased + invoice), 2);
    EXPECT_EQ(Count(*main, erased + invoice), 0);
    EXPECT_EQ(Count(*main, "SELECT count(*)::integer FROM tblerased"), 0);

    EXPECT_TRUE(RunDocumentRequest(context, 1, true, request, reply)) << reply;
    EXPECT_EQ(Count(*main, erased + invoice), 2);
    EXPECT_EQ(Count(*main, "SELECT count(*)::integer FROM tbleraseddoc WHERE dkey = " + invoice), 1);

    Execute(*main, "ALTER TABLE tblerased RENAME TO tblerased_gone");
    std::string messages;
    EXPECT_FALSE(RunDocumentRequest(context, 1, true, request, reply, &messages));
    EXPECT_EQ(reply, "<erase-document status=\"error\" detail=\"Transakci se nepodarilo zahajit.\"></erase-document>");
    EXPECT_NE(messages.find("tblerased"), std::string::npos) << messages;
    Execute(*main, "ALTER TABLE tblerased_gone RENAME TO tblerased");
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel
