// An instance brought up on a PostgreSQL cluster of its own, with
// the canonical definitions and a login that may create databases and
// roles but is no superuser: the first start creates both databases, the
// role logins and their group and installs the whole schema; the next start
// installs nothing. A role login then works as a request's connection.
#include "instance_preparation_live.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <QDomDocument>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "actions/action_frame.h"
#include "cluster_roles_test.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "database/sync/role_account_lookup.h"
#include "definitions/installation/login_group.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/key_row_filter.h"
#include "documents/node_record.h"
#include "erase_definitions.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "local_time_zone.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server/seams/instance_preparation.h"
#include "server/seams/instance_seams.h"
#include "temporary_directory.h"
#include "user_fakes.h"
#include "users/password_conversion.h"
#include "web/instance_web_site.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgDatabaseCreated = 1000070;
constexpr uint32_t kMsgInstallStarts = 1000094;
constexpr uint32_t kMsgDatabaseFullyWorking = 1000097;
constexpr uint32_t kMsgHistoryHidden = 1002004;

// An admin filter with a fixed answer that records what it was asked
// (whether the node was `expected`, the key and the role).
class AnsweringRowFilter final : public KeyRowFilter {
 public:
  AnsweringRowFilter(const NodeDefinition* expected, RowVisibility answer, int64_t user_key)
      : expected_(expected), answer_(answer), user_key_(user_key) {}
  RowVisibility CountKeyRows(const NodeDefinition& node, int64_t key, uint16_t role,
                             NSquemot::GeneralLog* /*sink*/) override {
    asked.push_back(std::string(&node == expected_ ? "root" : "other") + " " + std::to_string(key) + " " +
                    std::to_string(role));
    return answer_;
  }
  int64_t UserKey() const override { return user_key_; }

  std::vector<std::string> asked;

 private:
  const NodeDefinition* expected_;
  RowVisibility answer_;
  int64_t user_key_;
};

TEST_F(InstancePreparationLive, TheFirstStartMakesEverythingAndTheSecondNothing) {
  {
    test_support::InstanceWorld world{{"Alpha"}};
    bool postponed = false;
    ASSERT_TRUE(Start(world, &postponed)) << Lines(world.log.captured);
    EXPECT_TRUE(postponed);
    const test_support::CapturedLog& log = world.log.captured;
    EXPECT_EQ(log.Texts(kMsgDatabaseCreated), (std::vector<std::string>{"vt_instance", "vt_instance_archive"}));
    EXPECT_EQ(log.Texts(kMsgInstallStarts).size(), 1u);
    EXPECT_EQ(log.Texts(kMsgDatabaseFullyWorking).size(), 1u);
  }
  const std::u16string group = InstanceLoginGroup(kMain);
  EXPECT_EQ(
      QueryInt(admin_, u"SELECT count(*)::integer FROM pg_roles WHERE rolname = '" + group + u"' AND NOT rolcanlogin"),
      1);
  for (const char16_t* login : {u"r00001", u"r00002", u"r00003"}) {
    const std::u16string name(login);
    std::u16string member = u"SELECT pg_has_role('";
    member.append(name).append(u"', '").append(group).append(u"', 'MEMBER')::integer");
    EXPECT_EQ(QueryInt(admin_, member), 1);
    EXPECT_EQ(QueryInt(admin_, u"SELECT has_database_privilege('" + name + u"', 'vt_instance', 'connect')::integer"),
              1);
  }
  const std::unique_ptr<Database> main = Owner(kMain);
  const std::unique_ptr<Database> archive = Owner(kArchive);
  EXPECT_EQ(QueryInt(*main,
                     u"SELECT count(*)::integer FROM pg_tables WHERE schemaname = 'public' AND tablename IN "
                     u"('rt_users', 'rt_customer', 'rt_invoice', 'rt_invoice_items', 'tbllogons', 'tbllocks')"),
            6);
  EXPECT_EQ(QueryInt(*archive,
                     u"SELECT count(*)::integer FROM pg_tables WHERE tablename IN ('rt_users', "
                     u"'rt_customer', 'ht_customer', 'tblscanfile')"),
            4);
  EXPECT_GT(QueryInt(*main, u"SELECT count(*)::integer FROM pg_constraint WHERE conname LIKE 'fk_%'"), 0);
  // The key-0 rows: the system user in both databases, its history row.
  EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM rt_users WHERE pdk = 0"), 1);
  EXPECT_EQ(QueryInt(*archive, u"SELECT count(*)::integer FROM rt_users WHERE pdk = 0"), 1);
  EXPECT_EQ(QueryInt(*archive, u"SELECT count(*)::integer FROM ht_users WHERE dkey = 0"), 1);
  EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM tbllogons"), 0);
  EXPECT_GT(QueryInt(*main, u"SELECT count(*)::integer FROM pg_indexes WHERE tablename = 'rt_customer'"), 1);
  for (const char16_t* routine : {u"prgetusers", u"prdellogons", u"userid"}) {
    EXPECT_EQ(
        QueryInt(*main, u"SELECT count(*)::integer FROM pg_proc WHERE proname = '" + std::u16string(routine) + u"'"), 1)
        << NSquemot::ToUtf8(routine);
  }

  // The seeded system user has a digest nobody knows the password of. An
  // older database's plain passwords instead: none for the system user in
  // main, "abc" in archive. The next start converts them.
  const auto execute = [](Database& database, const char16_t* sql) {
    ASSERT_TRUE(database.ExecDirect(nullptr, sql)) << NSquemot::ToUtf8(sql);
    ASSERT_TRUE(database.ResetStatement(nullptr, false));
  };
  EXPECT_EQ(QueryInt(*main, u"SELECT length(password) FROM rt_users WHERE pdk = 0"), 128);
  execute(*main, u"UPDATE rt_users SET password = '' WHERE pdk = 0");
  execute(*archive, u"UPDATE rt_users SET password = 'abc' WHERE pdk = 0");

  test_support::InstanceWorld again{{"Alpha"}};
  bool postponed = true;
  ASSERT_TRUE(Start(again, &postponed)) << Lines(again.log.captured);
  EXPECT_FALSE(postponed);
  const test_support::CapturedLog& log = again.log.captured;
  EXPECT_TRUE(log.Texts(kMsgDatabaseCreated).empty());
  EXPECT_TRUE(log.Texts(kMsgInstallStarts).empty());
  EXPECT_EQ(log.Texts(kMsgDatabaseFullyWorking).size(), 1u);
  EXPECT_EQ(log.Texts(kMsgPasswordConversion).size(), 1u);
  // Random digest bytes for the system user in main, the default digest of
  // "abc" (over 61 00 62 00 63 00) in archive.
  EXPECT_EQ(QueryInt(*main,
                     u"SELECT (password ~ '^[0-9A-F]{128}$' AND password <> repeat('0', 128))::integer "
                     u"FROM rt_users WHERE pdk = 0"),
            1);
  const unsigned char abc[] = {0x61, 0, 0x62, 0, 0x63, 0};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(abc, sizeof abc, digest, &size, EVP_sha512(), nullptr), 1);
  std::u16string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(u"0123456789ABCDEF"[digest[i] >> 4]);
    hex.push_back(u"0123456789ABCDEF"[digest[i] & 15]);
  }
  EXPECT_EQ(QueryInt(*archive, u"SELECT (password = '" + hex + u"')::integer FROM rt_users WHERE pdk = 0"), 1);
}

// A role login connects, the instance's connection registers it for a user,
// and it reads its role's view, in which userid() answers that user.
TEST_F(InstancePreparationLive, ARoleLoginReadsItsViewAsItsUser) {
  {
    test_support::InstanceWorld world{{"Alpha"}};
    ASSERT_TRUE(Start(world)) << Lines(world.log.captured);
  }
  const std::unique_ptr<Database> main = Owner(kMain);
  const std::unique_ptr<Database> session = RoleSession(u"r00001");
  ASSERT_TRUE(session->IsConnected());
  const long backend = QueryInt(*session, u"SELECT pg_backend_pid()");
  ASSERT_GT(backend, 0);
  // No user is seeded here: the logon row's key to the users table is not
  // checked for this insert.
  ASSERT_TRUE(main->ExecDirect(nullptr, u"SET session_replication_role = replica"));
  ASSERT_TRUE(main->ResetStatement(nullptr, false));
  ASSERT_TRUE(main->ExecDirect(nullptr, (u"INSERT INTO tbllogons (lid, uid, pwd) VALUES (" +
                                         NSquemot::ToUtf16(std::to_string(backend)) + u", 4711, 1)")
                                            .c_str()));
  ASSERT_TRUE(main->ResetStatement(nullptr, false));
  EXPECT_EQ(QueryInt(*session, u"SELECT userid()::integer"), 4711);
  // Its role's views of the customers are open to it, the table is not.
  const long views = QueryInt(*main,
                              u"SELECT count(*)::integer FROM pg_views WHERE viewname LIKE '%customer%' AND "
                              u"has_table_privilege('r00001', viewname, 'SELECT')");
  EXPECT_GT(views, 0);
  EXPECT_EQ(QueryInt(*main, u"SELECT has_table_privilege('r00001', 'rt_customer', 'SELECT')::integer"), 0);
  // Read as the role login: the first of those views, which holds no row.
  EXPECT_EQ(QueryInt(*session,
                     u"SELECT (xpath('/row/c/text()', query_to_xml('SELECT count(*) AS c FROM ' || "
                     u"(SELECT viewname FROM pg_views WHERE viewname LIKE '%customer%' AND "
                     u"has_table_privilege(viewname, 'SELECT') ORDER BY 1 LIMIT 1), false, true, '')))[1]"
                     u"::text::integer"),
            0);
}

// The system user the installation saved is read through the users type's
// cache on the instance's own connection: its root row with its values,
// held once and let go to idle lock words; a key with no row leaves nothing.
// The role settings are gone by then, so the read routines must take their
// columns from the rights the settings left behind.
TEST_F(InstancePreparationLive, ASavedDocumentIsAcquiredThroughTheContext) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool acquired = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    DocumentType* users = instance.app_context()->FindDocumentType(u"users");
    ASSERT_NE(users, nullptr);
    auto* cache = dynamic_cast<DocumentCache*>(users->documents.get());
    ASSERT_NE(cache, nullptr);
    test_support::CapturedLog sink;
    DocumentItem* item = nullptr;
    ASSERT_TRUE(cache->Acquire(nullptr, 0, item, &sink)) << Lines(sink) << Lines(world.log.captured);
    ASSERT_NE(item, nullptr);
    ItemRecord& root = item->root_record();
    EXPECT_EQ(root.Key(), 0);
    const FieldDefinition* userid = users->root_array->FieldByName(u"userid");
    ASSERT_NE(userid, nullptr);
    ASSERT_NE(root.Value(*userid), nullptr);
    EXPECT_FALSE(root.Value(*userid)->IsNull());
    EXPECT_FALSE(item->IsWriteLockedByMe());
    item->ReleaseReadLockTree();
    EXPECT_EQ(item->ReaderCounter(), 0);
    EXPECT_EQ(item->Owner(), 0U);

    DocumentItem* missing = nullptr;
    EXPECT_TRUE(cache->Acquire(nullptr, 987654, missing, &sink)) << Lines(sink);
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(cache->Find(987654), nullptr);
    acquired = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(acquired);
}

// The version lists of the canonical invoice and customer through the
// context's get-history, in Prague time: versions stored through the
// archive's pt_ (as a save stores them), listed byte for byte; no history;
// a role whose history view lacks the type; an invalid key and an unknown
// type; a history procedure that fails.
TEST_F(InstancePreparationLive, TheCanonicalInvoiceVersionsAreListedThroughTheContext) {
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  test_support::InstanceWorld world{{"Alpha"}};
  bool listed = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> archive = Owner(kArchive);
    const auto execute = [&archive](const std::u16string& sql) {
      ASSERT_TRUE(archive->ExecDirect(nullptr, sql.c_str())) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(archive->ResetStatement(nullptr, false));
    };
    // The invoice's first archived state, which each stored version copies
    // with its own change stamps.
    execute(
        u"INSERT INTO rt_invoice (__histdt__, pdk, number, issue_date, due_date, total, note, credit_number, xc_del, "
        u"xc_arch, xc_crdt, xc_crtm, xc_chdt, xc_chtm, xc_auth, xc_lauth) VALUES ('2026-01-01 07:00:00', 1, 1001, "
        u"'2026-01-01', '2026-01-15', 1210.5, 'first <note>', 0, false, false, '2026-01-01', '1900-01-01 08:00:00', "
        u"'2026-01-01', '1900-01-01 08:00:00', 0, 0)");
    // pt_: status, dkey, t, d, dt, author, impersonate, label, date, numkey,
    // optionA, optionB. One version with every option, one with none and
    // a label with markup, both sides of the change to summer time (01:00
    // UTC on 29 March).
    for (const char16_t* call : {
             u"CALL pt_invoice(NULL, 1, '2026-01-10 08:00:05', '2026-01-10', '2026-01-10 08:00:05', 0, 0, 'first', "
             u"'2026-12-31 23:59:58', 77, true, false)",
             u"CALL pt_invoice(NULL, 1, '2026-03-29 00:59:59', '2026-03-29', '2026-03-29 00:59:59', 0)",
             u"CALL pt_invoice(NULL, 1, '2026-03-29 01:00:00', '2026-03-29', '2026-03-29 01:00:00', 0, NULL, "
             u"'<x a=\"1\">&')",
             u"CALL pt_customer(NULL, 4, '2026-02-01 11:00:00', '2026-02-01', '2026-02-01 11:00:00', 0)",
         }) {
      execute(call);
    }
    const long first = QueryInt(*archive, u"SELECT min(__histid__)::integer FROM ht_invoice WHERE dkey = 1");
    const long customer = QueryInt(*archive, u"SELECT min(__histid__)::integer FROM ht_customer WHERE dkey = 4");
    const std::string version = QueryText(*archive, u"SELECT version FROM ht_invoice WHERE dkey = 1 LIMIT 1");
    const auto id = [](long value) { return std::to_string(value); };
    const std::string invoice_list =
        "<history-list>"
        "<invoice dkey=\"1\" id=\"" +
        id(first) +
        "\" date=\"2026-01-10\" time=\"09:00:05\" author=\"0\" "
        "impersonate=\"0\" version=\"" +
        version +
        "\" hist-label=\"first\" hist-date=\"2026-12-31\" "
        "hist-time=\"23:59:58\" hist-optionA=\"true\" hist-optionB=\"false\" hist-key=\"77\"/>"
        "<invoice dkey=\"1\" id=\"" +
        id(first + 1) +
        "\" date=\"2026-03-29\" time=\"01:59:59\" author=\"0\" "
        "version=\"" +
        version +
        "\"/>"
        "<invoice dkey=\"1\" id=\"" +
        id(first + 2) +
        "\" date=\"2026-03-29\" time=\"03:00:00\" author=\"0\" "
        "version=\"" +
        version +
        "\" hist-label=\"&lt;x a=&quot;1&quot;&gt;&amp;\"/>"
        "</history-list>";
    const std::string customer_list = "<history-list><customer dkey=\"4\" id=\"" + id(customer) +
                                      "\" date=\"2026-02-01\" time=\"12:00:00\" author=\"0\" version=\"" + version +
                                      "\"/></history-list>";
    constexpr char kInvalid[] = "<history-list type=\"error\" detail=\"Neplatny typ dokumentu nebo dkey\"/>";
    struct Case {
      const char* name;
      uint16_t role;
      std::string request;
      std::string reply;
      bool result;
    };
    const Case cases[] = {
        {"three versions", 1, "<get-history><list dkey='1' type='invoice'/></get-history>", invoice_list, true},
        {"the same list again, from the cache", 1, "<get-history><list dkey='1' type='invoice'/></get-history>",
         invoice_list, true},
        {"no history", 1, "<get-history><list dkey='2' type='invoice'/></get-history>", "<history-list></history-list>",
         true},
        {"a customer for the administrator", 1, "<get-history><list dkey='4' type='customer'/></get-history>",
         customer_list, true},
        {"a clerk's history view has invoices only", 2, "<get-history><list dkey='4' type='customer'/></get-history>",
         "<history-list></history-list>", true},
        {"a version's document without its id", 1, "<get-history><document dkey='1' type='invoice'/></get-history>",
         "<history-doc></history-doc>", false},
        {"a dkey of x", 1, "<get-history><list dkey='x' type='invoice'/></get-history>", kInvalid, false},
        {"an unknown type", 1, "<get-history><list dkey='1' type='invoices'/></get-history>", kInvalid, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string reply;
      EXPECT_EQ(RunDocumentRequest(context, c.role, false, c.request, reply), c.result);
      EXPECT_EQ(reply, c.reply);
    }

    // The first version's document in history mode: its values as that
    // version stored them, the version's attributes on the document
    // element (written in no fixed order, so compared as a set).
    std::string version_document;
    EXPECT_TRUE(RunDocumentRequest(
        context, 1, false, "<get-history><document dkey='1' id='" + id(first) + "' type='invoice'/></get-history>",
        version_document));
    const std::smatch head = [&version_document] {
      std::smatch match;
      (void)std::regex_search(version_document, match, std::regex("^<history-doc><invoice([^>]*)>"));
      return match;
    }();
    ASSERT_FALSE(head.empty()) << version_document;
    std::map<std::string, std::string> attributes;
    const std::string tag = head[1];
    const std::regex attribute(" ([a-z-]+)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attribute); it != std::sregex_iterator(); ++it) {
      attributes[(*it)[1]] = (*it)[2];
    }
    EXPECT_EQ(attributes, (std::map<std::string, std::string>{{"author", "0"},
                                                              {"date", "2026-01-10"},
                                                              {"dkey", "1"},
                                                              {"fdk", ""},
                                                              {"id", id(first)},
                                                              {"time", "09:00:05"},
                                                              {"version", version}}));
    EXPECT_EQ(head.suffix().str(),
              "<customer fdk=\"\"><name></name><company_no></company_no></customer><items/><files/><xc_add/>"
              "<number>1001</number><issue_date>2026-01-01</issue_date><due_date>2026-01-15</due_date>"
              "<total>1210.50</total><currency>CZK</currency><paid>false</paid><note>first &lt;note></note>"
              "<kind>invoice</kind><credit_number>0</credit_number><assignee></assignee><xc_del>false</xc_del>"
              "<xc_arch>false</xc_arch><created><date>2026-01-01</date><time>08:00:00</time><author>0</author>"
              "</created><changed><date>2026-01-10</date><time>08:00:05</time><author>0</author></changed>"
              "</invoice></history-doc>");

    // The admin filter on the listing path of the instance's invoice
    // cache, behind the filter seam with fixed answers (the count under a
    // role's login is role_row_visibility_live_test.cpp's): a visible row
    // lists the versions, a hidden one gives the empty list and reports
    // the type, key and caller into the instance log, a failed count fails
    // and writes nothing.
    auto* cached_invoices = dynamic_cast<DocumentCache*>(context.FindDocumentType(u"invoice")->documents.get());
    ASSERT_NE(cached_invoices, nullptr);
    struct FilterCase {
      const char* name;
      RowVisibility answer;
      bool result;
      std::string reply;
      std::vector<std::string> reported;
    };
    const FilterCase filter_cases[] = {
        {"a visible row", RowVisibility::kVisible, true, invoice_list, {}},
        {"a hidden row", RowVisibility::kHidden, true, "<history-list></history-list>", {"invoice(1)[5]hlist"}},
        {"a count that fails", RowVisibility::kFailed, false, "", {}},
    };
    for (const FilterCase& c : filter_cases) {
      SCOPED_TRACE(c.name);
      AnsweringRowFilter filter(context.FindDocumentType(u"invoice")->root_array.get(), c.answer, 5);
      const std::size_t reported_before = world.log.captured.Texts(kMsgHistoryHidden).size();
      NSquemot::Buffer buffer;
      test_support::CapturedLog sink;
      EXPECT_EQ(cached_invoices->AppendHistoryList(&sink, buffer, nullptr, 1, &filter, 1), c.result);
      std::string reply;
      buffer.MoveToStdString(reply);
      EXPECT_EQ(reply, c.reply);
      EXPECT_EQ(filter.asked, (std::vector<std::string>{"root 1 1"}));
      const std::vector<std::string> reported = world.log.captured.Texts(kMsgHistoryHidden);
      EXPECT_EQ(
          std::vector<std::string>(reported.begin() + static_cast<std::ptrdiff_t>(reported_before), reported.end()),
          c.reported);
    }

    // A history procedure that fails: the error form, into which the
    // server flushes the request's messages, the request failed, no
    // versions kept.
    execute(u"ALTER TABLE ht_invoice RENAME TO ht_invoice_gone");
    std::string reply;
    std::string messages;
    EXPECT_FALSE(RunDocumentRequest(context, 1, false, "<get-history><list dkey='3' type='invoice'/></get-history>",
                                    reply, &messages));
    EXPECT_EQ(reply, "<history-list type=\"error\" detail=\"Pri provadeni doslo k chybe\"></history-list>");
    EXPECT_NE(messages.find("ht_invoice"), std::string::npos) << messages;
    auto* invoices = dynamic_cast<DocumentCache*>(context.FindDocumentType(u"invoice")->documents.get());
    ASSERT_NE(invoices, nullptr);
    EXPECT_EQ(invoices->Find(3), nullptr);
    execute(u"ALTER TABLE ht_invoice_gone RENAME TO ht_invoice");
    listed = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(listed);
}

// End to end through the real handlers, one test per handler; the
// pseudo-document one disabled until sql-query runs its statements on
// PostgreSQL (its stylesheet's query is answered by the query builder).

// The key of the first successful save-result in `reply`, or -1.
int64_t SavedKey(const std::string& reply) {
  std::smatch match;
  if (!std::regex_search(reply, match, std::regex("<save-result type=\"ok\"[^>]* dkey=\"([0-9]+)\""))) return -1;
  return std::stoll(match[1]);
}

// A customer and an invoice of it saved through save-document; answers the
// invoice's key, or -1.
int64_t SaveCustomerAndInvoice(AppContext& context) {
  std::string reply;
  EXPECT_TRUE(RunDocumentRequest(context, 1, false,
                                 "<save-document><customer dkey='#c'><name changed='true'>Acme s.r.o.</name>"
                                 "<company_no changed='true'>12345678</company_no></customer></save-document>",
                                 reply))
      << reply;
  const int64_t customer = SavedKey(reply);
  EXPECT_GT(customer, 0) << reply;
  EXPECT_TRUE(
      RunDocumentRequest(context, 1, false,
                         "<save-document><invoice dkey='#i'><issue_date changed='true'>2026-03-01</issue_date>"
                         "<due_date changed='true'>2026-03-15</due_date><total changed='true'>1210.50</total>"
                         "<customer fdk='" +
                             std::to_string(customer) +
                             "' change-key='true'/><items><item skey='#a'>"
                             "<description changed='true'>Consulting</description>"
                             "<quantity changed='true'>2</quantity><unit_price changed='true'>605.25</unit_price>"
                             "</item></items></invoice></save-document>",
                         reply))
      << reply;
  return SavedKey(reply);
}

TEST_F(InstancePreparationLive, ANewInvoiceIsSavedListedAndReadBack) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const int64_t invoice = SaveCustomerAndInvoice(context);
    ASSERT_GT(invoice, 0);
    const std::string key = std::to_string(invoice);
    std::string reply;
    EXPECT_TRUE(RunDocumentRequest(context, 1, false,
                                   "<get-history><list dkey='" + key + "' type='invoice'/></get-history>", reply));
    EXPECT_TRUE(std::regex_match(reply, std::regex("<history-list><invoice dkey=\"" + key +
                                                   "\" id=\"[0-9]+\" [^>]*author=\"0\"[^>]*/></history-list>")))
        << reply;
    EXPECT_TRUE(RunDocumentRequest(
        context, 1, false, "<get-document><document dkey='" + key + "' type='invoice'/></get-document>", reply));
    for (const char* part : {"<total>1210.50</total>", "<name>Acme s.r.o.</name>", "<description>Consulting"}) {
      EXPECT_NE(reply.find(part), std::string::npos) << part << " in " << reply;
    }
  })) << Lines(world.log.captured);
}

// The canonical invoice keeps no value to erase; the erase copy of the
// definitions erases its items' descriptions and prices.
TEST_F(InstancePreparationLive, AnAdministratorErasesAnInvoice) {
  const test_support::TemporaryDirectory definitions;
  definitions_dir_ = test_support::WriteEraseDefinitions(definitions);
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const int64_t invoice = SaveCustomerAndInvoice(context);
    ASSERT_GT(invoice, 0);
    const std::string request =
        "<erase-document><item type='invoice' pdk='" + std::to_string(invoice) + "'/></erase-document>";
    std::string reply;
    EXPECT_FALSE(RunDocumentRequest(context, 1, false, request, reply)) << "erasing takes the administrators' right";
    EXPECT_TRUE(RunDocumentRequest(context, 1, true, request, reply)) << reply;
    const std::unique_ptr<Database> main = Owner(kMain);
    const std::u16string key = NSquemot::ToUtf16(std::to_string(invoice));
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM rt_invoice_items WHERE tdk = " + key +
                                  u" AND description = '-' AND unit_price = 0"),
              1);
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM tbleraseddoc WHERE doc = 'invoice' AND dkey = " + key),
              1);
  })) << Lines(world.log.captured);
}

TEST_F(InstancePreparationLive, APseudoDocumentIsReadWithARoleStylesheet) {
  // Role 1's load stylesheet of the pseudo document "count": the request's
  // document element becomes a query, the query's result the document.
  const test_support::TemporaryDirectory web;
  std::filesystem::create_directories(web / "roles/R0000001/count");
  ASSERT_TRUE(std::filesystem::exists(web.Write(
      "roles/R0000001/count/load-pseudo.xsl",
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='/document'><sql-query><select>SELECT 7 AS seven</select></sql-query></xsl:template>"
      "<xsl:template match='/sql-query-result'><count><xsl:value-of select='.//@seven'/></count></xsl:template>"
      "</xsl:stylesheet>")));
  more_config_ = "webroot = " + web.path() + "/\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    std::string reply;
    EXPECT_TRUE(RunDocumentRequest(*instance.app_context(), 1, false,
                                   "<get-pseudo-document><document type='count'/></get-pseudo-document>", reply));
    EXPECT_EQ(reply, "<document-set><count>7</count></document-set>");
  })) << Lines(world.log.captured);
}

// Role 3's pseudo documents through the actions: each error element of
// reading (a query the server refuses among them); then a save of role 1
// (the auditor reads only) whose stylesheet makes a customer that
// save-document stores.
TEST_F(InstancePreparationLive, PseudoDocumentsAnswerTheirErrorsAndSaveThroughTheirStylesheets) {
  const test_support::TemporaryDirectory web;
  const std::string open =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:output omit-xml-declaration='yes'/>";
  const auto role_file = [&](const std::string& name, const std::string& file, const std::string& body,
                             const std::string& role = "R0000003") {
    std::filesystem::create_directories(web / ("roles/" + role + "/" + name));
    return std::filesystem::exists(
        web.Write("roles/" + role + "/" + name + "/" + file, open + body + "</xsl:stylesheet>"));
  };
  ASSERT_TRUE(role_file("text", "load-pseudo.xsl",
                        "<xsl:template match='/'><xsl:text disable-output-escaping='yes'>a &lt; b</xsl:text>"
                        "</xsl:template>"));
  ASSERT_TRUE(role_file("batch", "load-pseudo.xsl",
                        "<xsl:template match='/document'><sql-query><select>SELECT 1; SELECT 2</select></sql-query>"
                        "</xsl:template>"));
  ASSERT_TRUE(role_file("firm", "save-pseudo.xsl",
                        "<xsl:template match='/firm'><save-document><customer dkey='#c'><name changed='true'>"
                        "<xsl:value-of select='@name'/></name><company_no changed='true'>87654321</company_no>"
                        "</customer></save-document></xsl:template>",
                        "R0000001"));
  more_config_ = "webroot = " + web.path() + "/\n";
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    std::string reply;
    EXPECT_FALSE(RunDocumentRequest(context, 3, false,
                                    "<get-pseudo-document><document type='none'/><document type='text'/>"
                                    "<document type='batch'/><document type='a/b'/><document type='..'/>"
                                    "<document type='&lt;x'/><document type='a b'/></get-pseudo-document>",
                                    reply));
    const std::string loading = "detail=\"Nacteni XSLT sablony se nezdarilo.\"/>";
    EXPECT_TRUE(reply.starts_with("<document-set><none type=\"error\" " + loading +
                                  "<text type=\"error\" detail=\"Vysledne XML se nepodarilo nacist.\"><error>a &lt; b"
                                  "</error></text><batch type=\"error\" detail=\"Pri provadeni sql dotazu doslo k "
                                  "chybe.\"><error>"))
        << reply;
    EXPECT_TRUE(reply.ends_with("</error></batch><pseudo-document name=\"a/b\" type=\"error\" " + loading +
                                "<pseudo-document name=\"..\" type=\"error\" " + loading +
                                "<pseudo-document name=\"&lt;x\" type=\"error\" " + loading +
                                "<pseudo-document name=\"a b\" type=\"error\" " + loading + "</document-set>"))
        << reply;
    EXPECT_TRUE(RunDocumentRequest(context, 1, false,
                                   "<save-pseudo-document><firm name='Pseudo s.r.o.'/></save-pseudo-document>", reply))
        << reply;
    EXPECT_EQ(reply, "<save-pseudo-document><save-result type=\"ok\"/></save-pseudo-document>");
    const std::unique_ptr<Database> main = Owner(kMain);
    EXPECT_EQ(QueryInt(*main, u"SELECT count(*)::integer FROM rt_customer WHERE name = 'Pseudo s.r.o.'"), 1);
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel
