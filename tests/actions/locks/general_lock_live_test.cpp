// general-lock and admin-unlock on the live canonical installation: two
// users taking, querying and releasing one record, the administrators'
// release, and the replies of every outcome.
#include <gtest/gtest.h>

#include <string>

#include "support/canonical_action_users.h"

namespace vantorel {
namespace {

using test_support::ActionAnswer;
using test_support::kAdministrator;
using test_support::kAnna;
using test_support::kBob;
using test_support::kUnlocker;

// Adds a row count on the lock table to the shared users fixture, so a test can compare what an
// action answered with what it left stored.
class GeneralLockActions : public test_support::CanonicalActionUsers {
 protected:
  // The condition is pasted into the statement as it stands, so callers must hand over valid SQL;
  // `true` counts the whole table. The cast is there because count(*) yields a bigint in
  // PostgreSQL.
  long Locks(const std::u16string& condition) {
    return QueryInt(db_, (u"SELECT count(*)::integer FROM tbllocks WHERE " + condition).c_str());
  }
};

// A doc-type of 200 characters, markup among them, as the reply writes it
// and as it is stored.
const std::string kEscaped = "a&quot;&lt;&amp;" + std::string(196, 'x');
// Four characters (a, a quote, < and &) and 196 x make the 200. Both constants must change
// together: the escaped one is matched in replies, this one in SQL. It holds no apostrophe, so it
// can stand between single quotes unescaped.
const std::u16string kStoredType = u"a\"<&" + std::u16string(196, u'x');

// Plays one story on a single record: the row a step leaves behind is the starting point of the
// next, so steps cannot be reordered or dropped alone.
TEST_F(GeneralLockActions, TwoUsersTakeQueryAndReleaseOneRecord) {
  if (IsSkipped()) return;
  // The id is near the 64-bit limit and the doc-type 200 characters long:
  // nothing of either is cut.
  const std::string record = " id=\"1234567890123456789\" doc-type=\"" + kEscaped + "\"";
  struct Step {
    const char* name;
    int64_t caller;
    std::string attributes;  // of the request element after its name
    // Picks the element name: admin-unlock when true, general-lock otherwise.
    bool admin;
    std::string reply;
    const char* stored;  // condition on the record's lock rows; count 1 expected, or "none"
  };
  // In the conditions 5 is Anna and 6 is Bob. Only a lowercase "true" or "false" takes or
  // releases; "query", "TRUE" or no lock attribute asks, and that answer is spelled "True" or
  // "False". A missing timeout and timeout="0" both store a null until. The renewal asks for 60
  // seconds but is checked against 50, which leaves ten for a slow run.
  const Step steps[] = {
      {"a free record", kAnna, record, false, "<general-lock" + record + " lock=\"False\" status=\"ok\"/>", "none"},
      {"anna takes it without an end", kAnna, record + " lock=\"true\"", false,
       "<general-lock" + record + " lock=\"true\" status=\"ok\"/>", "userid = 5 AND until IS NULL"},
      {"bob sees anna's", kBob, record + " lock=\"query\"", false,
       "<general-lock" + record + " userid=\"5\" lock=\"True\" status=\"ok\"/>", "userid = 5"},
      {"a capital TRUE only asks", kBob, record + " lock=\"TRUE\"", false,
       "<general-lock" + record + " userid=\"5\" lock=\"True\" status=\"ok\"/>", "userid = 5 AND until IS NULL"},
      {"bob cannot take it", kBob, record + " lock=\"true\" timeout=\"30\"", false,
       "<general-lock" + record + " lock=\"true\" status=\"fail\" descr=\"Zaznam zamcen jinym uzivatelem\"/>",
       "userid = 5 AND until IS NULL"},
      {"anna renews it for a minute", kAnna, record + " lock=\"true\" timeout=\"60\"", false,
       "<general-lock" + record + " descr=\"Zaznam byl aktualizovan\" lock=\"true\" status=\"ok\"/>",
       "userid = 5 AND until > now()::timestamp + interval '50 seconds'"},
      {"bob cannot release it", kBob, record + " lock=\"false\"", false,
       "<general-lock" + record + " lock=\"false\" status=\"fail\" descr=\"Zaznam zamcen jinym uzivatelem\"/>",
       "userid = 5"},
      {"bob may not release anyone's", kBob, record, true,
       "<admin-unlock" + record + " lock=\"false\" status=\"fail\" descr=\"Nemate dostatecna opravneni\"/>",
       "userid = 5"},
      {"anna releases it", kAnna, record + " lock=\"false\"", false,
       "<general-lock" + record + " lock=\"false\" status=\"ok\"/>", "none"},
      {"a second release", kAnna, record + " lock=\"false\"", false,
       "<general-lock" + record + " descr=\"Zaznam neexistuje\" lock=\"false\" status=\"ok\"/>", "none"},
      {"bob takes it", kBob, record + " lock=\"true\" timeout=\"0\"", false,
       "<general-lock" + record + " lock=\"true\" status=\"ok\"/>", "userid = 6 AND until IS NULL"},
      {"olga, with __r_unlock__ alone, releases bob's", kUnlocker, record + " timeout=\"5\"", true,
       "<admin-unlock" + record + " lock=\"false\" status=\"ok\"/>", "none"},
      {"an administrator's release of nothing", kAdministrator, record, true,
       "<admin-unlock" + record + " lock=\"false\" status=\"ok\"/>", "none"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::string name = step.admin ? "admin-unlock" : "general-lock";
    const ActionAnswer answer = RunAs(step.caller, "<r><" + name + step.attributes + "/></r>");
    EXPECT_EQ(answer.reply, step.reply);
    // Holds for refused steps too: status="fail" is an ordinary answer and does not fail the
    // request.
    EXPECT_TRUE(answer.result);
    // Names the record by id and doc-type without a user, so "none" means that nobody holds a lock
    // on it.
    const std::u16string where = u"id = 1234567890123456789 AND string = '" + kStoredType + u"'";
    // Wrapped in a string because comparing two char pointers would compare addresses, not text.
    if (std::string(step.stored) == "none") {
      EXPECT_EQ(Locks(where), 0);
    } else {
      // A count of 1 proves both that the row exists and that it has the expected holder and end;
      // a row with other values would count 0.
      EXPECT_EQ(Locks(where + u" AND " + NSquemot::ToUtf16(step.stored)), 1);
    }
  }
}

TEST_F(GeneralLockActions, QueriesInvalidIdsAndFailures) {
  if (IsSkipped()) return;
  // Written straight to the table to fix a known holder and end. The stored 'Spis' is later found
  // by "spis", so the lookup ignores case.
  Sql(u"INSERT INTO tbllocks (id, string, userid, until) VALUES (7, 'Spis', 6, '2099-03-05 09:07:03')");
  struct Case {
    const char* request;
    const char* reply;
  };
  // The first case shows date and time parts without leading zeros: 09:07:03 is answered as 9:7:3.
  // An id is refused when it is missing, empty, followed by a letter or beyond 64 bits, while -3
  // is accepted. A missing doc-type is answered as an empty one.
  const Case cases[] = {
      {"<general-lock id=\"7\" doc-type=\"spis\"/>",
       "<general-lock id=\"7\" doc-type=\"spis\" userid=\"6\" untildate=\"2099-3-5\" untiltime=\"9:7:3\" "
       "lock=\"True\" status=\"ok\"/>"},
      {"<general-lock doc-type=\"spis\" lock=\"true\"/>", "<general-lock type=\"error\" descr=\"Nerozpoznane id.\"/>"},
      {"<general-lock id=\"7x\" lock=\"false\"/>", "<general-lock type=\"error\" descr=\"Nerozpoznane id.\"/>"},
      {"<general-lock id=\"99999999999999999999\"/>", "<general-lock type=\"error\" descr=\"Nerozpoznane id.\"/>"},
      {"<admin-unlock id=\"\"/>", "<admin-unlock type=\"error\" descr=\"Nerozpoznane id.\"/>"},
      {"<general-lock id=\"-3\"/>", "<general-lock id=\"-3\" doc-type=\"\" lock=\"False\" status=\"ok\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const ActionAnswer answer = RunAs(kAnna, std::string("<r>") + c.request + "</r>");
    EXPECT_EQ(answer.reply, c.reply);
    EXPECT_TRUE(answer.result);
  }
  // Only the inserted row is left, so the refused take added nothing and the refused release of
  // "7x" did not remove the lock of id 7.
  EXPECT_EQ(Locks(u"true"), 1);

  // A failing call answers the generic error with its messages and nothing
  // of its own element; the request fails, the next action runs.
  SpoilSchema();
  // Without this procedure taking a lock fails, while a plain query still works; the request below
  // needs both outcomes.
  Sql(u"DROP PROCEDURE prlock");
  const ActionAnswer failed =
      RunAs(kAnna, "<r><general-lock id=\"8\" doc-type=\"spis\" lock=\"true\"/><general-lock id=\"8\"/></r>");
  const std::string opening = "<general-lock type=\"error\" descr=\"Pri provadeni doslo k chybe\"><error ";
  // Only the start is compared, since the text inside the error element is not fixed here.
  EXPECT_EQ(failed.reply.substr(0, opening.size()), opening) << failed.reply;
  // Finding the closing tag directly followed by the second reply shows that the failed element
  // was closed properly and that the query after it ran.
  EXPECT_NE(failed.reply.find("</general-lock><general-lock id=\"8\" doc-type=\"\" lock=\"False\" status=\"ok\"/>"),
            std::string::npos)
      << failed.reply;
  EXPECT_EQ(failed.reply.find("<general-lock id=\"8\" doc-type=\"spis\""), std::string::npos) << failed.reply;
  // One failed action is enough to fail the request, although the second one answered ok.
  EXPECT_FALSE(failed.result);

  host_->refuse_connection = true;
  // Emptied along with the refusal, so that the request cannot go on with what was already held
  // here and has to meet the refusal.
  main_.reset();
  const ActionAnswer unconnected = RunAs(kAdministrator, "<r><admin-unlock id=\"7\"/></r>");
  // The expected opening is exactly 70 characters long and the closing tag below 15; change the
  // numbers with the texts.
  EXPECT_EQ(unconnected.reply.substr(0, 70),
            "<admin-unlock type=\"error\" descr=\"Pri provadeni doslo k chybe\"><error ");
  EXPECT_EQ(unconnected.reply.substr(unconnected.reply.size() - 15), "</admin-unlock>");
  EXPECT_FALSE(unconnected.result);
}

}  // namespace
}  // namespace vantorel
