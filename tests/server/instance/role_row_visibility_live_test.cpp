// The row visibility check on a prepared instance with the canonical
// definitions, whose role 3 sees only the invoices another user wrote: the
// count runs under the role's own login, registered for the caller, in the
// role's view, and the document reads and version lists of the request
// obey it.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/role_rows/role_connection_slot.h"
#include "instance_preparation_live.h"
#include "statement_log.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgHiddenByAdminFilter = 1002004;
constexpr int64_t kEva = 5;

class RoleRowVisibilityLive : public InstancePreparationLive {
 protected:
  // A second user row (key kEva), copied from the system user, so that a
  // role connection can be registered for it.
  void AddUser(Database& main) {
    for (const std::u16string& sql :
         {std::u16string(u"CREATE TEMPORARY TABLE eva AS SELECT * FROM rt_users WHERE pdk = 0"),
          u"UPDATE eva SET pdk = " + Number(kEva) + u", userid = 'eva'",
          std::u16string(u"INSERT INTO rt_users SELECT * FROM eva")}) {
      ASSERT_TRUE(main.ExecDirect(nullptr, sql.c_str())) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(main.ResetStatement(nullptr, false));
    }
  }
  static std::u16string Number(int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); }
  static long Logons(Database& main, const std::u16string& where) {
    return QueryInt(main, u"SELECT count(*)::integer FROM tbllogons WHERE " + where);
  }
};

TEST_F(RoleRowVisibilityLive, TheRolesViewDecidesUnderItsOwnLogin) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool checked = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    AddUser(*main);
    if (HasFatalFailure()) return;
    // Two invoices of the system user; the second is then eva's own, which
    // role 3's view hides from her.
    const std::string others = SaveNewInvoice(context, *main, "others");
    const std::string own = SaveNewInvoice(context, *main, "own");
    ASSERT_FALSE(others.empty());
    ASSERT_FALSE(own.empty());
    ASSERT_TRUE(main->ExecDirect(
        nullptr,
        (u"UPDATE rt_invoice SET xc_auth = " + Number(kEva) + u" WHERE pdk = " + NSquemot::ToUtf16(own)).c_str()));
    ASSERT_TRUE(main->ResetStatement(nullptr, false));
    const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(kEva, u"eva", 3)});
    users->BuildEntries(3, {}, {});
    const UserEntry* eva = users->FindByKey(kEva);
    ASSERT_NE(eva, nullptr);
    const NodeDefinition& invoice = *context.FindDocumentType(u"invoice")->root_array;
    EXPECT_EQ(invoice.admin_filter.bytes(), (std::vector<uint8_t>{0, 0, 0x04})) << "role 3 only";

    RoleConnectionSlot slot;
    test_support::CapturedLog log;
    const auto count = [&](uint16_t role, const std::string& key) {
      return context.CountKeyRows(slot, eva, invoice, std::stoll(key), role, &log);
    };
    // A role without the bit: visible, and no connection is made for it.
    EXPECT_EQ(count(1, own), RowVisibility::kVisible);
    EXPECT_EQ(count(2, own), RowVisibility::kVisible);
    EXPECT_EQ(slot, nullptr);
    // Role 0 and a role above the accounts: false, no connection.
    EXPECT_EQ(count(0, own), RowVisibility::kFailed);
    EXPECT_EQ(slot, nullptr);
    ProcessRoleAccounts().Replace({*GetRoleAccount(1), *GetRoleAccount(2)});
    EXPECT_EQ(count(3, own), RowVisibility::kFailed);
    EXPECT_EQ(slot, nullptr);
    test_support::HaveRoleAccounts(3);

    // A connection of role 2 in the slot, registered for eva, is replaced by
    // role 3's for the count: one logon row goes, one comes.
    ASSERT_TRUE(context.OpenRoleConnection(slot, 2, eva, &log)) << Lines(log);
    const int32_t role2_backend = slot->server_process_id();
    EXPECT_EQ(Logons(*main, u"uid = 5"), 1);
    EXPECT_EQ(count(3, others), RowVisibility::kVisible) << Lines(log);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->role_index(), 3);
    EXPECT_NE(slot->server_process_id(), role2_backend);
    EXPECT_EQ(Logons(*main, u"lid = " + Number(role2_backend)), 0);
    EXPECT_EQ(Logons(*main, u"uid = 5 AND lid = " + Number(slot->server_process_id())), 1);
    EXPECT_EQ(QueryText(*main,
                        u"SELECT usename::text FROM pg_stat_activity WHERE pid = " + Number(slot->server_process_id())),
              "r00003");

    // Further counts reuse the connection; only the filtered role sends the
    // statement, as the server prints it, without dbo.
    test_support::StatementLog statements;
    statements.WatchBackend(*cluster_, slot->server_process_id());
    struct Case {
      const char* name;
      uint16_t role;
      std::string key;
      RowVisibility answer;
      bool counted;
    };
    const Case cases[] = {
        {"another user's invoice", 3, others, RowVisibility::kVisible, true},
        {"eva's own invoice", 3, own, RowVisibility::kHidden, true},
        {"a key with no row", 3, "987654", RowVisibility::kHidden, true},
        {"eva's own invoice for a role without the bit", 1, own, RowVisibility::kVisible, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const int32_t backend = slot->server_process_id();
      EXPECT_EQ(count(c.role, c.key), c.answer) << Lines(log);
      EXPECT_EQ(slot->server_process_id(), backend);
      const std::string statement = "SELECT Count(*) FROM invoice3 WHERE pdk = " + c.key;
      // The server's log may lag behind the answer: look until the line
      // shows, within a generous bound.
      std::vector<std::string> sent = statements.SinceLastLook();
      for (int look = 0; c.counted && look < 200 && test_support::Occurrences(sent, statement) == 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<std::string> more = statements.SinceLastLook();
        sent.insert(sent.end(), more.begin(), more.end());
      }
      EXPECT_EQ(test_support::Occurrences(sent, statement), c.counted ? 1U : 0U) << ::testing::PrintToString(sent);
      EXPECT_EQ(test_support::Occurrences(sent, "Count(*)"), c.counted ? 1U : 0U);
      EXPECT_EQ(test_support::Occurrences(sent, "dbo."), 0U);
    }
    EXPECT_TRUE(log.lines().empty()) << Lines(log);
    slot.reset();
    EXPECT_EQ(Logons(*main, u"uid = 5"), 0);

    // The same check behind the document reads and version lists of
    // requests: role 3 reads the other user's invoice, and eva's own is
    // hidden and reported with the type, the key and her key.
    const auto request = [&](const std::string& text, std::string& reply) {
      QDomDocument document;
      EXPECT_TRUE(document.setContent(QString::fromStdString("<r>" + text + "</r>")));
      test_support::CapturedLog request_log;
      UserEntry* caller = users->FindByKey(kEva);
      return test_support::RunFirstChildAs(context, *caller, document, request_log, reply);
    };
    std::string reply;
    EXPECT_TRUE(
        request("<get-document opt-roles='3'><document type='invoice' dkey='" + others + "'/></get-document>", reply));
    EXPECT_NE(reply.find("<note>others</note>"), std::string::npos) << reply;
    const std::size_t reported = world.log.captured.Texts(kMsgHiddenByAdminFilter).size();
    reply.clear();
    EXPECT_TRUE(
        request("<get-document opt-roles='3'><document type='invoice' dkey='" + own + "'/></get-document>", reply));
    EXPECT_EQ(reply, "<document-set></document-set>");
    reply.clear();
    EXPECT_TRUE(request("<get-history opt-roles='3'><list type='invoice' dkey='" + own + "'/></get-history>", reply));
    EXPECT_EQ(reply, "<history-list></history-list>");
    const std::vector<std::string> hidden = world.log.captured.Texts(kMsgHiddenByAdminFilter);
    EXPECT_EQ(std::vector<std::string>(hidden.begin() + static_cast<std::ptrdiff_t>(reported), hidden.end()),
              (std::vector<std::string>{"invoice(" + own + ")[5]gD", "invoice(" + own + ")[5]hlist"}));
    EXPECT_EQ(Logons(*main, u"uid = 5"), 0) << "each request's connection went with it";
    checked = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace vantorel
