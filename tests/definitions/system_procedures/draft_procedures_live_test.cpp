// The draft procedures on the private PostgreSQL cluster, called as the
// server calls them.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "system_procedures/live_family_procedures.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::Arguments;
using test_support::Rows;

// Each helper binds its arguments by position, in the order of the procedure's parameters, and
// records a failed call without ending the test. The status values differ: a successful save
// answers 0, a successful delete answers 1.
class LiveDrafts : public test_support::LiveFamilyProcedures {
 protected:
  // An absent label or template label is passed on as an empty optional and stands for NULL.
  int32_t Save(int64_t user, std::u16string_view type, std::u16string_view key,
               std::optional<std::u16string_view> label, std::optional<std::u16string_view> template_label,
               std::u16string_view xml) {
    Arguments arguments;
    arguments.BigInt(user).Text(type).Text(key).Text(label).Text(template_label).Text(xml);
    const Answer answer = Call(SaveDraftRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.status;
  }

  // Any number of sets other than one gives the marker row "no set", so a missing set cannot pass
  // for a draft that was not found, which is an empty set.
  Rows Get(int64_t user, std::u16string_view key) {
    Arguments arguments;
    arguments.BigInt(user).Text(key);
    const Answer answer = Call(GetDraftRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.sets.size() == 1 ? answer.sets[0] : Rows{{"no set"}};
  }

  Rows List(int64_t user) {
    Arguments arguments;
    arguments.BigInt(user);
    const Answer answer = Call(DraftListRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.sets.size() == 1 ? answer.sets[0] : Rows{{"no set"}};
  }

  int32_t Delete(int64_t user, std::u16string_view key) {
    Arguments arguments;
    arguments.BigInt(user).Text(key);
    const Answer answer = Call(DeleteDraftRoutine(), arguments);
    EXPECT_TRUE(answer.ok) << Joined(log_);
    return answer.status;
  }
};

// Drafts are kept per user and key, and keys match in any letter case: k1 and K1 name the same
// draft of user 1, while user 2 has a separate one.
TEST_F(LiveDrafts, SaveUpdateGetListAndDelete) {
  EXPECT_EQ(List(1), Rows{}) << "no drafts: no row";
  ASSERT_EQ(Save(1, u"order", u"k1", u"a<b & \"c\"", std::nullopt, u"<doc v=\"1\"/>"), 0);
  ASSERT_EQ(Save(2, u"order", u"k1", u"other user", u"tp", u"<doc v=\"2\"/>"), 0);
  // The second save of a key updates it; the type stays the first one.
  ASSERT_EQ(Save(1, u"invoice", u"K1", u"a<b & \"c\"", u"tpl", u"<doc v=\"3\"/>"), 0);
  // Three saves leave two rows, because the third one updated user 1's draft.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM drafts"), 2);
  EXPECT_EQ(Get(1, u"k1"), (Rows{{"<doc v=\"3\"/>"}}));
  EXPECT_EQ(Get(2, u"K1"), (Rows{{"<doc v=\"2\"/>"}}));
  EXPECT_EQ(Get(3, u"k1"), Rows{});

  const Rows list = List(1);
  ASSERT_EQ(list.size(), 1U);
  ASSERT_EQ(list[0].size(), 1U);
  // The key keeps its first spelling k1 and the type stays order, while the template label comes
  // from the second save. The label's special characters come back escaped, and the fraction of
  // the seconds is optional.
  const std::regex expected(
      "<row user=\"1\" dkey=\"k1\" label=\"a&lt;b &amp; &quot;c&quot;\" type=\"order\" tplabel=\"tpl\" "
      "update=\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d+)?\"/>");
  EXPECT_TRUE(std::regex_match(list[0][0], expected)) << list[0][0];
  // A NULL attribute is left out.
  ASSERT_EQ(Save(3, u"order", u"k9", std::nullopt, std::nullopt, u"<x/>"), 0);
  const Rows sparse = List(3);
  ASSERT_EQ(sparse.size(), 1U);
  // This search also covers tplabel, which contains the same word.
  EXPECT_EQ(sparse[0][0].find("label"), std::string::npos) << sparse[0][0];

  EXPECT_EQ(Delete(1, u"K1"), 1);
  EXPECT_EQ(Get(1, u"k1"), Rows{});
  EXPECT_EQ(Delete(1, u"k1"), 1) << "deleting nothing raises no error";
  EXPECT_EQ(Get(2, u"k1").size(), 1U) << "another user's draft stays";
}

// Any error of the delete answers 0 instead of failing the call; the draft
// stays.
TEST_F(LiveDrafts, AFailingDeleteAnswersZero) {
  // The function must exist before the trigger that names it. Its exception makes the delete fail
  // inside the database.
  Run(db_, u"CREATE FUNCTION keep_draft() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'kept'; END$$");
  Run(db_,
      u"CREATE TRIGGER drafts_kept BEFORE DELETE ON drafts FOR EACH ROW WHEN (OLD.dkey = 'kept') "
      u"EXECUTE FUNCTION keep_draft()");
  ASSERT_EQ(Save(1, u"order", u"kept", u"l", u"t", u"<x/>"), 0);
  // Delete also expects the call itself to succeed, so the error has to be turned into the status
  // 0 within the procedure.
  EXPECT_EQ(Delete(1, u"kept"), 0);
  EXPECT_EQ(Get(1, u"kept"), (Rows{{"<x/>"}}));
}

}  // namespace
}  // namespace vantorel
