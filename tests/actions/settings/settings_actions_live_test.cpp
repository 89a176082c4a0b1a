// get-settings and save-settings on the live canonical installation: who
// may write which setting, what is stored and read back, and the replies
// of every outcome.
#include <gtest/gtest.h>

#include <string>

#include "support/canonical_action_users.h"

namespace vantorel {
namespace {

using test_support::ActionAnswer;
using test_support::kAdministrator;
using test_support::kAnna;
using test_support::kBob;
using test_support::kPowerUser;

// Each test sends request XML through RunAs as one caller, compares the whole reply and its result
// flag, and then looks into the settings table with plain SQL. Checking both sides matters, since
// a reply of "ok" alone would not show that a row was written, nor an error that none was.
class SettingsActions : public test_support::CanonicalActionUsers {
 protected:
  // The condition is pasted into the statement as it stands, so callers supply complete SQL with
  // their own quotes. The count is cast to integer because count(*) is a bigint.
  long Stored(const std::u16string& condition) {
    return QueryInt(db_, (u"SELECT count(*)::integer FROM settings WHERE " + condition).c_str());
  }
};

// One save runs per row of the table, each against an emptied settings table, so the row count
// afterwards tells whether this very save reached the database.
TEST_F(SettingsActions, WritesFollowTheRightsOnTypeAndUser) {
  if (IsSkipped()) return;
  // A save is refused before the database for a reserved type without the
  // rights, or for another user's setting; the reply is no request failure.
  struct Case {
    int64_t caller;
    const char* type;
    // With no user attribute the setting is a shared one, stored with a NULL userid. Anna's own
    // key is 5, so "5" is her setting and "6" somebody else's.
    const char* user;  // the user attribute, or none
    bool allowed;
  };
  const Case cases[] = {
      {kAnna, "corporate-root", nullptr, false},
      {kAnna, "public-root", "5", false},
      {kAnna, "corporate-table", nullptr, false},
      {kAnna, "public-table", nullptr, false},
      {kAnna, "varnik", nullptr, false},
      {kAnna, "varnik.layout", "5", false},
      {kAnna, "varnik.user", nullptr, true},
      {kAnna, "varnik.user", "5", true},
      {kAnna, "varnik.user", "6", false},
      {kAnna, "layout", nullptr, true},
      {kAnna, "layout", "5", true},
      {kAnna, "layout", "6", false},
      // Every spelling the procedures match to a reserved type is refused:
      // letter case, trailing spaces, the column's cut, the letters that
      // lower() folds into ASCII.
      {kAnna, "VARNIK", nullptr, false},
      {kAnna, "Public-Root", nullptr, false},
      {kAnna, "VARNIK.layout", "5", false},
      {kAnna, "public-root  ", nullptr, false},
      {kAnna, "corporate-table                    x", nullptr, false},
      {kAnna,
       "publ\xC4\xB0"
       "c-table",
       nullptr, false},
      {kAnna, "varni\xE2\x84\xAA", nullptr, false},
      {kAnna, "VARNIK.USER", nullptr, true},
      {kPowerUser, "public-root", nullptr, true},
      {kPowerUser, "varnik", "6", true},
      {kPowerUser, "layout", "6", true},
      {kAdministrator, "corporate-table", nullptr, true},
      {kAdministrator, "varnik.x", "5", true},
      {kAdministrator, "layout", "6", true},
  };
  for (const Case& c : cases) {
    // The last quote is left open on purpose, as both expected replies below add it. For layout
    // and user 5 this gives setting-type="layout" user="5 and the reply text closes it.
    const std::string address =
        std::string("setting-type=\"") + c.type + (c.user != nullptr ? std::string("\" user=\"") + c.user : "");
    SCOPED_TRACE(std::to_string(c.caller) + " " + address);
    // Rows of the case before would spoil the counts of 1 and 0 below.
    Sql(u"DELETE FROM settings");
    const std::string user_attribute = c.user != nullptr ? std::string(" user=\"") + c.user + "\"" : "";
    const ActionAnswer answer = RunAs(c.caller, std::string("<r><save-settings type=\"") + c.type + "\"" +
                                                    user_attribute + "><a/></save-settings></r>");
    // Holds for refused saves too. A refused read, by contrast, answers false in the next test.
    EXPECT_TRUE(answer.result);
    if (c.allowed) {
      EXPECT_EQ(answer.reply, "<save-settings type=\"ok\" " + address + "\"/>");
      // A missing user needs IS NULL, because a comparison "= NULL" matches no row in SQL.
      EXPECT_EQ(Stored(u"clxml = '<a/>' AND userid " +
                       (c.user != nullptr ? u"= " + NSquemot::ToUtf16(c.user) : std::u16string(u"IS NULL"))),
                1);
    } else {
      // The refusal repeats the type exactly as the request spelled it, including letter case and
      // trailing spaces, not the reserved name it was matched to.
      EXPECT_EQ(answer.reply, "<save-settings type=\"error\" " + address +
                                  "\" descr=\"Nemate opravneni ke zmene tohoto nastaveni\"/>");
      // The table was emptied before the call, so any row at all would come from the refused save.
      EXPECT_EQ(Stored(u"true"), 0);
    }
  }
}

TEST_F(SettingsActions, ReadsAnswerEachOutcome) {
  if (IsSkipped()) return;
  // The rows are inserted directly, so reading is tested without relying on save-settings. Three
  // of them share the type layout and differ in userid and tbid, which shows that a read picks by
  // all three values.
  Sql(u"INSERT INTO settings (userid, type, tbid, clxml) VALUES (NULL, 'layout', NULL, '<shared/>'), "
      u"(5, 'layout', NULL, '<own a=\"&quot;&lt;&amp;\"/><second/>'), (6, 'layout', 12, '<bobs/>'), "
      u"(NULL, 'empty', NULL, ''), (NULL, 'null', NULL, NULL)");
  struct Case {
    const char* name;
    int64_t caller;
    const char* request;
    const char* reply;
    bool result;
  };
  // State 1 means that no row matched, state 2 that a row matched but holds an empty or NULL
  // value. The type "empty" shows both: its row has a NULL tbid, so tb-id 3 finds nothing and
  // gives state 1, while leaving tb-id out finds the row and gives state 2. A tb-id that is no
  // number, "x", is missing from the reply, and an error is not wrapped even when an envelope is
  // asked for.
  const Case cases[] = {
      {"shared, bare", kAnna, "<get-settings type=\"layout\"/>", "<shared/>", true},
      {"own, several elements", kAnna, "<get-settings type=\"layout\" user=\"5\"/>",
       "<own a=\"&quot;&lt;&amp;\"/><second/>", true},
      {"own, in an envelope", kAnna, "<get-settings type=\"layout\" user=\"5\" envelope=\"true\"/>",
       "<get-settings type=\"layout\" user=\"5\" envelope=\"true\"><own "
       "a=\"&quot;&lt;&amp;\"/><second/></get-settings>",
       true},
      {"another user's, refused", kAnna, "<get-settings type=\"layout\" user=\"6\" tb-id=\"12\"/>",
       "<get-settings type=\"error\" setting-type=\"layout\" tb-id=\"12\" user=\"6\" "
       "descr=\"Nemate opravneni pro pristup k nastavenim jineho uzivatele\"/>",
       false},
      {"another user's with power", kPowerUser, "<get-settings type=\"layout\" user=\"6\" tb-id=\"12\"/>", "<bobs/>",
       true},
      {"no row", kAnna, "<get-settings type=\"missing\" tb-id=\"x\"/>",
       "<get-settings type=\"error\" state=\"1\" setting-type=\"missing\" descr=\"Neexistuje\"/>", false},
      {"empty value", kAnna, "<get-settings type=\"empty\" tb-id=\"3\"/>",
       "<get-settings type=\"error\" state=\"1\" setting-type=\"empty\" tb-id=\"3\" descr=\"Neexistuje\"/>", false},
      {"empty value, no tb-id", kAnna, "<get-settings type=\"empty\"/>",
       "<get-settings type=\"error\" state=\"2\" setting-type=\"empty\" descr=\"Prazdny zaznam\"/>", false},
      {"null value", kAnna, "<get-settings type=\"null\" envelope=\"true\"/>",
       "<get-settings type=\"error\" state=\"2\" setting-type=\"null\" descr=\"Prazdny zaznam\"/>", false},
      {"a type holding markup", kAnna, "<get-settings type='a\"&lt;&amp;'/>",
       "<get-settings type=\"error\" state=\"1\" setting-type=\"a&quot;&lt;&amp;\" descr=\"Neexistuje\"/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ActionAnswer answer = RunAs(c.caller, std::string("<r>") + c.request + "</r>");
    EXPECT_EQ(answer.reply, c.reply);
    EXPECT_EQ(answer.result, c.result);
  }
  // The count covers the whole loop, so a connection opened once must serve the later cases, also
  // when the caller changes.
  EXPECT_EQ(host_->opens, 1) << "the refusal reaches no database, every call shares the slot";
}

TEST_F(SettingsActions, ContentIsStoredAsWrittenAndReadBackWhole) {
  if (IsSkipped()) return;
  // The tags take 3 and 4 characters, so 9993 letters bring the value to exactly 10000, the length
  // the SQL condition asks for.
  const std::string long_value = "<v>" + std::string(10000 - 7, 'x') + "</v>";
  struct Case {
    const char* name;
    bool unicode;
    std::string element;  // the save-settings element for type "t"
    const char* stored;   // SQL condition on clxml
    std::string read;     // get-settings' reply
  };
  // What is kept is the child content written out again from the parsed XML: the attribute given
  // in single quotes is stored and read back in double quotes, with its &quot; still escaped.
  const Case cases[] = {
      {"an empty element stores NULL", false, "<save-settings type=\"t\"/>", "clxml IS NULL",
       "<get-settings type=\"error\" state=\"2\" setting-type=\"t\" descr=\"Prazdny zaznam\"/>"},
      {"one empty child with an attribute, without the whitespace around it", false,
       "<save-settings type=\"t\">\n  <c a=\"1\"/>\n</save-settings>", "clxml = '<c a=\"1\"/>'", "<c a=\"1\"/>"},
      {"text and markup", true, "<save-settings type=\"t\">žluť &amp; <b x='&quot;'>k</b></save-settings>",
       "clxml = 'žluť &amp; <b x=\"&quot;\">k</b>'", "žluť &amp; <b x=\"&quot;\">k</b>"},
      {"10 000 characters", false, "<save-settings type=\"t\">" + long_value + "</save-settings>",
       "length(clxml) = 10000", long_value},
      {"10 000 national characters", true, "<save-settings type=\"t\">" + long_value + "</save-settings>",
       "length(clxml) = 10000", long_value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql(u"DELETE FROM settings");
    // Set before the save, since it has to be in force for both the write and the read of this
    // case.
    host_->unicode = c.unicode;
    const ActionAnswer saved = RunAs(kAnna, "<r>" + c.element + "</r>");
    EXPECT_EQ(saved.reply, "<save-settings type=\"ok\" setting-type=\"t\"/>");
    // With neither user nor tb-id in the request, both columns must be NULL and not 0 or an empty
    // text.
    EXPECT_EQ(Stored(u"type = 't' AND userid IS NULL AND tbid IS NULL AND " + NSquemot::ToUtf16(c.stored)), 1);
    EXPECT_EQ(RunAs(kAnna, "<r><get-settings type=\"t\"/></r>").reply, c.read);
  }
}

// The cases build on each other: no cleanup runs between them, so each save meets the row left by
// the one before, and the deletion has to come last.
TEST_F(SettingsActions, DeletionReplacementAndTheDeleteFlag) {
  if (IsSkipped()) return;
  Sql(u"INSERT INTO settings (userid, type, tbid, clxml) VALUES (5, 'layout', 4, '<old/>')");
  struct Case {
    const char* request;
    const char* reply;
    long rows;            // of anna's layout for table 4 afterwards
    const char* content;  // its value then
  };
  // Only the lower-case "true" deletes; "TRUE" and "1" save the content like a request without the
  // flag. The last element is empty, which without the flag would leave a row holding NULL, so 0
  // rows proves a real deletion.
  const Case cases[] = {
      {"<save-settings type=\"layout\" user=\"5\" tb-id=\"4\"><new/></save-settings>",
       "<save-settings type=\"ok\" setting-type=\"layout\" tb-id=\"4\" user=\"5\"/>", 1, "<new/>"},
      {"<save-settings type=\"layout\" user=\"5\" tb-id=\"4\" delete=\"TRUE\"><upper/></save-settings>",
       "<save-settings type=\"ok\" setting-type=\"layout\" tb-id=\"4\" user=\"5\"/>", 1, "<upper/>"},
      {"<save-settings type=\"layout\" user=\"5\" tb-id=\"4\" delete=\"1\"><one/></save-settings>",
       "<save-settings type=\"ok\" setting-type=\"layout\" tb-id=\"4\" user=\"5\"/>", 1, "<one/>"},
      {"<save-settings type=\"layout\" user=\"5\" tb-id=\"4\" delete=\"true\"/>",
       "<save-settings type=\"ok\" setting-type=\"layout\" tb-id=\"4\" user=\"5\"/>", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const ActionAnswer answer = RunAs(kAnna, std::string("<r>") + c.request + "</r>");
    EXPECT_EQ(answer.reply, c.reply);
    EXPECT_TRUE(answer.result);
    // A count of 1 after each save shows that the old row was replaced and not joined by a second
    // one.
    EXPECT_EQ(Stored(u"userid = 5 AND tbid = 4"), c.rows);
    if (c.content != nullptr) EXPECT_EQ(Stored(u"clxml = '" + NSquemot::ToUtf16(c.content) + u"'"), 1);
  }
}

TEST_F(SettingsActions, ADatabaseFailureAnswersTheGenericErrorWithTheMessages) {
  if (IsSkipped()) return;
  SpoilSchema();
  Sql(u"CREATE FUNCTION refuse_setting() RETURNS trigger LANGUAGE plpgsql AS "
      u"$$BEGIN RAISE EXCEPTION 'setting refused'; END$$");
  // The trigger fires on INSERT alone, so the get-settings that follows can still read the table
  // and reach its ordinary "no row" answer.
  Sql(u"CREATE TRIGGER refuse BEFORE INSERT ON settings FOR EACH ROW EXECUTE FUNCTION refuse_setting()");
  const ActionAnswer saved = RunAs(kAnna,
                                   "<r><save-settings type=\"t\"><a/></save-settings><get-settings "
                                   "type=\"t\"/></r>");
  // The text stops inside the error element's start tag, leaving its attributes out of the
  // comparison; the message is searched for separately.
  const std::string opening = "<save-settings type=\"error\" descr=\"Pri provadeni doslo k chybe\"><error ";
  EXPECT_EQ(saved.reply.substr(0, opening.size()), opening) << saved.reply;
  EXPECT_NE(saved.reply.find("setting refused"), std::string::npos) << saved.reply;
  EXPECT_NE(saved.reply.find("</save-settings><get-settings type=\"error\" state=\"1\""), std::string::npos)
      << "the next action runs on the same connection: " << saved.reply;
  EXPECT_FALSE(saved.result);

  host_->refuse_connection = true;
  // The connection kept from the first request would be reused and the refusal never met, so it is
  // dropped to force a new open.
  main_.reset();
  const ActionAnswer read = RunAs(kAnna, "<r><get-settings type=\"t\"/></r>");
  // 70 is the length of the expected opening, and 15 below that of the closing tag. What lies
  // between them, the connection's messages, is left unchecked.
  EXPECT_EQ(read.reply.substr(0, 70), "<get-settings type=\"error\" descr=\"Pri provadeni doslo k chybe\"><error ");
  EXPECT_EQ(read.reply.substr(read.reply.size() - 15), "</get-settings>");
  EXPECT_FALSE(read.result);
}

}  // namespace
}  // namespace vantorel
