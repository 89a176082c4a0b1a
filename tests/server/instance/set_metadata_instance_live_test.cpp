// set-metadata through the context of a prepared instance, on a copy of the
// canonical definitions whose invoice note is a meta field the auditor
// (role 3) may write: values reach the row intact, request texts come back
// whole, a commit empties the query results, and a row the auditor's admin
// select hides is refused by the real row-visibility check.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app_context/app_context_fixture.h"
#include "erase_definitions.h"
#include "instance_preparation_live.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgRowHiddenFromRole = 1002004;
constexpr int64_t kAuditor = 5;

class SetMetadataInstanceLive : public InstancePreparationLive {
 protected:
  void SetUp() override {
    InstancePreparationLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    definitions_dir_ = WriteMetaDefinitions();
  }

  // The canonical folder with the invoice note made a meta field, writable
  // by the auditor.
  std::string WriteMetaDefinitions() {
    namespace fs = std::filesystem;
    std::string folder = test_support::WriteEraseDefinitions(
        definitions_, {{"name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\" erase=\"hash\"",
                        "name=\"note\" x-source=\"/note\" d-type=\"text\" nullable=\"true\" meta=\"true\""}});
    const fs::path auditor = fs::path(folder) / "R0000003/role.dad";
    std::ifstream in(auditor);
    std::stringstream read;
    read << in.rdbuf();
    std::string text = read.str();
    const std::string from = "<field xds-id=\"816\" name=\"note\" access=\"read-only\"/>";
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, from.size(), "<field xds-id=\"816\" name=\"note\"/>");
    std::ofstream(auditor, std::ios::trunc) << text;
    return folder;
  }

  // A second user row (key kAuditor), copied from the system user.
  void AddUser(Database& main) {
    for (const std::u16string& sql :
         {std::u16string(u"CREATE TEMPORARY TABLE eva AS SELECT * FROM rt_users WHERE pdk = 0"),
          u"UPDATE eva SET pdk = " + Number(kAuditor) + u", userid = 'eva'",
          std::u16string(u"INSERT INTO rt_users SELECT * FROM eva")}) {
      ASSERT_TRUE(main.ExecDirect(nullptr, sql.c_str())) << NSquemot::ToUtf8(sql);
      ASSERT_TRUE(main.ResetStatement(nullptr, false));
    }
  }
  // Meta fields get no column from the installation: the application adds
  // its own.
  static void AddNoteColumn(Database& main) {
    ASSERT_TRUE(main.ExecDirect(nullptr, u"ALTER TABLE rt_invoice ADD COLUMN note text"));
    ASSERT_TRUE(main.ResetStatement(nullptr, false));
  }
  static void SetNote(Database& main, const std::string& key, const std::string& note) {
    ASSERT_TRUE(main.ExecDirect(
        nullptr, (u"UPDATE rt_invoice SET note = '" + Utf16(note) + u"' WHERE pdk = " + Utf16(key)).c_str()));
    ASSERT_TRUE(main.ResetStatement(nullptr, false));
  }
  static std::u16string Number(int64_t value) { return NSquemot::ToUtf16(std::to_string(value)); }
  static std::u16string Utf16(const std::string& text) { return NSquemot::ToUtf16(text); }

  static std::string Note(Database& main, const std::string& key) {
    return QueryText(main, u"SELECT coalesce(note, 'NULL') FROM rt_invoice WHERE pdk = " + Utf16(key));
  }

  test_support::TemporaryDirectory definitions_;
};

// The system user as administrator (role 1): each request's reply whole,
// its result, and the note and the query results afterwards.
TEST_F(SetMetadataInstanceLive, RepliesStoredValuesAndQueryResults) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool checked = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    AddNoteColumn(*main);
    const std::string key = SaveNewInvoice(context, *main, "first");
    ASSERT_FALSE(key.empty());
    SetNote(*main, key, "first");
    const std::string long_type = std::string(197, 't') + "\"<&";
    const std::string long_type_escaped = std::string(197, 't') + "&quot;&lt;&amp;";
    std::string long_value;
    std::string long_value_attribute;
    // Without useblob a text field is held as varc of the character limit,
    // 8000: a value of that whole length.
    while (long_value.size() < 8000) {
      long_value += "0123456\"<&";
      long_value_attribute += "0123456&quot;&lt;&amp;";
    }
    const std::string tricky = "O'Neil -- x'; DROP TABLE rt_invoice; -- \"<&";
    const std::string tricky_attribute = "O'Neil -- x'; DROP TABLE rt_invoice; -- &quot;&lt;&amp;";
    struct Case {
      const char* name;
      std::string request;
      bool result;
      std::string reply;
      std::string note;  // afterwards
      bool cleared;      // the query results emptied
    };
    const std::string refused = "<set-metadata type=\"error\" detail=\"Transakce nezahajena\">";
    const Case cases[] = {
        {"a value holding quotes and comment marks",
         "<set-metadata><document dkey='" + key + "' type='invoice'><meta name='note' value=\"" + tricky_attribute +
             "\"/></document></set-metadata>",
         true,
         "<set-metadata type=\"ok\"><document dkey=\"" + key +
             "\" name=\"invoice\" type=\"ok\"></document></set-metadata>",
         tricky, true},
        {"a 20-digit key beyond the key range",
         "<set-metadata><document dkey='99999999999999999999' type='invoice'><meta name='note' value='x'/>"
         "</document></set-metadata>",
         false,
         refused + "<document dkey=\"99999999999999999999\" name=\"invoice\" type=\"error\" detail=\"Neplatne dkey\"/>"
                   "</set-metadata>",
         tricky, false},
        {"a 20-digit key with leading zeros",
         "<set-metadata><document dkey='" + std::string(20 - key.size(), '0') + key +
             "' type='invoice'><meta name='note' value='zeros'/></document></set-metadata>",
         true,
         "<set-metadata type=\"ok\"><document dkey=\"" + std::string(20 - key.size(), '0') + key +
             "\" name=\"invoice\" type=\"ok\"></document></set-metadata>",
         "zeros", true},
        {"a 200-character type with markup",
         "<set-metadata><document dkey='" + key + "' type='" + long_type_escaped +
             "'><meta name='note' value='x'/></document></set-metadata>",
         false,
         refused + "<document dkey=\"" + key + "\" name=\"" + long_type_escaped +
             "\" type=\"error\" detail=\"Neznamy dokument\"/></set-metadata>",
         "zeros", false},
        {"a field that is no meta field",
         "<set-metadata><document dkey='" + key +
             "' type='invoice'><meta name='total' value='5'/></document>"
             "</set-metadata>",
         false,
         refused + "<document dkey=\"" + key +
             "\" name=\"invoice\" type=\"error\" detail=\"Upravovany prvek neni meta prvek\"></document>"
             "</set-metadata>",
         "zeros", false},
        {"a value of the whole 8000 characters",
         "<set-metadata><document dkey='" + key + "' type='invoice'><meta name='note' value='" + long_value_attribute +
             "'/></document></set-metadata>",
         true,
         "<set-metadata type=\"ok\"><document dkey=\"" + key +
             "\" name=\"invoice\" type=\"ok\"></document></set-metadata>",
         long_value, true},
    };
    ASSERT_EQ(long_type.size(), 200U);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      context.query_result_cache().Insert("query", test_support::QueryResult("abc", 0));
      ASSERT_EQ(context.query_result_cache().EntryCount(), 1U);
      std::string reply;
      std::string messages;
      EXPECT_EQ(RunDocumentRequest(context, 1, true, c.request, reply, &messages), c.result) << messages;
      EXPECT_EQ(reply, c.reply);
      QDomDocument parsed;
      EXPECT_TRUE(parsed.setContent(QString::fromStdString(reply))) << reply;
      const std::string note = Note(*main, key);
      EXPECT_EQ(note.size(), c.note.size());
      EXPECT_TRUE(note == c.note) << note.substr(0, 100);
      EXPECT_EQ(context.query_result_cache().EntryCount(), c.cleared ? 0U : 1U);
    }
    checked = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(checked);
}

// The auditor (role 3) sees only the invoices another user wrote: her own
// is reported with 1002004 and keeps its note, the other is changed.
TEST_F(SetMetadataInstanceLive, ARowHiddenFromTheRoleIsRefused) {
  test_support::InstanceWorld world{{"Alpha"}};
  bool checked = false;
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    AddUser(*main);
    AddNoteColumn(*main);
    if (HasFatalFailure()) return;
    const std::string others = SaveNewInvoice(context, *main, "others");
    const std::string own = SaveNewInvoice(context, *main, "own");
    ASSERT_FALSE(others.empty());
    ASSERT_FALSE(own.empty());
    SetNote(*main, others, "others");
    SetNote(*main, own, "own");
    ASSERT_TRUE(main->ExecDirect(
        nullptr, (u"UPDATE rt_invoice SET xc_auth = " + Number(kAuditor) + u" WHERE pdk = " + Utf16(own)).c_str()));
    ASSERT_TRUE(main->ResetStatement(nullptr, false));
    const std::unique_ptr<UserTable> users = test_support::FillTable({test_support::HandRow(kAuditor, u"eva", 3)});
    users->BuildEntries(3, {}, {});
    const auto request = [&](const std::string& key, std::string& reply) {
      QDomDocument document;
      EXPECT_TRUE(document.setContent(QString::fromStdString(
          "<r><set-metadata opt-roles='3'><document dkey='" + key +
          "' type='invoice'><meta name='note' value='changed'/></document></set-metadata></r>")));
      test_support::CapturedLog request_log;
      reply.clear();
      return test_support::RunFirstChildAs(context, *users->FindByKey(kAuditor), document, request_log, reply);
    };
    const std::size_t reported = world.log.captured.Texts(kMsgRowHiddenFromRole).size();
    std::string reply;
    EXPECT_FALSE(request(own, reply));
    EXPECT_EQ(reply, "<set-metadata type=\"error\" detail=\"Transakce nezahajena\"><document dkey=\"" + own +
                         "\" name=\"invoice\" type=\"error\" detail=\"Segment je pro uzivatele nepristupny\">"
                         "</document></set-metadata>");
    EXPECT_EQ(Note(*main, own), "own");
    const std::vector<std::string> hidden = world.log.captured.Texts(kMsgRowHiddenFromRole);
    EXPECT_EQ(std::vector<std::string>(hidden.begin() + static_cast<std::ptrdiff_t>(reported), hidden.end()),
              (std::vector<std::string>{"rt_invoice(" + own + ")[5]sM"}));

    EXPECT_TRUE(request(others, reply)) << reply;
    EXPECT_EQ(reply, "<set-metadata type=\"ok\"><document dkey=\"" + others +
                         "\" name=\"invoice\" type=\"ok\"></document></set-metadata>");
    EXPECT_EQ(Note(*main, others), "changed");
    EXPECT_EQ(Note(*main, own), "own");
    checked = true;
  })) << Lines(world.log.captured);
  EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace vantorel
