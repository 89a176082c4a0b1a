// The get-user handlers on SQL Server through the scripted driver: a user
// known only to the database, the document key of a user kept as an array
// row, and the failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/users/get_user_handlers.h"
#include "scripted_database_test.h"
#include "user_details_fixture.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::FakeResultSet;

using Cells = std::vector<std::optional<std::u16string>>;

// Drives WriteUserDetails and GetUserRecordKey against a scripted driver that answers the
// prgetuser call with a prepared row, an empty result set or an SQL error. A test first sets that
// answer through the fixture, then calls the handler and checks the reply, the log and the
// connection slot. The answers are keyed by exactly this text, so a handler sending the call in
// another spelling would not find them, and Calls would count nothing. The parameterised fixture
// at the end reuses the same helpers for the translation of a user key into a document key.
constexpr char16_t kCall[] = u"{call prgetuser(?)}";

// A prgetuser row: the descriptive columns, then the document key.
Cells StoredRow(std::optional<std::u16string> division, std::optional<std::u16string> internal_id,
                std::optional<std::u16string> document_key) {
  // The cells are read by position, so their order and their number, 21, must match the column
  // count given to FakeResultSet. The second cell, 3, has no attribute in the expected reply; the
  // null after the first name is what yields last-name="".
  return {u"dora<&\"",
          u"3",
          u"Dóra \"D\"",
          u"d@x.cz",
          u"f<",
          u"tým",
          u"fn",
          std::move(division),
          std::move(internal_id),
          u"Dóra",
          std::nullopt,
          u"Ing.",
          u"Ph.D.",
          u"i&s",
          u"as",
          u"+420",
          u"777",
          u"Brno",
          u"n",
          u"cs",
          std::move(document_key)};
}

class ScriptedUserDetails : public test_support::ScriptedDatabaseTest {
 protected:
  // The table is empty, so a user can only come from the database. The lambda builds a connection
  // on the scripted driver's environment; it captures the fixture, so a test may copy it into
  // another host.
  ScriptedUserDetails() : users_(test_support::DetailedTable({})), host_(users_.get()) {
    host_.open = [this] {
      return std::make_unique<ServerDatabase>(params_, u"vantorel", nullptr, nullptr, 0, nullptr, 0,
                                              driver_.environment());
    };
  }

  // Replaces an earlier answer, which lets one test go from a failure to a row.
  void Answer(FakeResponse response) { driver_.responses[kCall] = std::move(response); }
  void AnswerRow(Cells row) {
    FakeResponse response;
    response.sets = {FakeResultSet{21, {std::move(row)}}};
    Answer(std::move(response));
  }
  void AnswerFailure() {
    FakeResponse response;
    response.code = SQL_ERROR;
    response.diagnostics = {{u"42000", 1, u"prgetuser failed"}};
    Answer(std::move(response));
  }
  // Counts only statements whose text equals kCall, so other statements the connection may send do
  // not disturb the count.
  std::size_t Calls() {
    std::size_t calls = 0;
    for (const std::u16string& text : driver_.executed) calls += text == kCall ? 1 : 0;
    return calls;
  }

  std::unique_ptr<UserTable> users_;
  test_support::DetailsHost host_;
  // The request's connection slot: empty at first, filled by the handler when it opens a
  // connection, and left filled afterwards.
  std::unique_ptr<ServerDatabase> main_;
};

TEST_F(ScriptedUserDetails, AUserKnownOnlyToTheDatabaseIsDescribedWithoutLiveState) {
  // Null division and internal id are written as their defaults, 1 and 0, not as empty attributes.
  AnswerRow(StoredRow(std::nullopt, std::nullopt, u"12"));
  NSquemot::Buffer reply;
  ASSERT_TRUE(WriteUserDetails(host_, log_, reply, 42, nullptr, uint16_t{2}, &main_, std::nullopt))
      << test_support::Joined(log_);
  EXPECT_EQ(test_support::BufferText(reply),
            R"(<user-details type="ok" id="42" userid="dora&lt;&amp;&quot;" name="Dóra &quot;D&quot;" )"
            R"(email="d@x.cz" folder="f&lt;" team="tým" function="fn" division="1" intid="0" first-name="Dóra" )"
            R"(last-name="" title-before="Ing." title-after="Ph.D." intstr="i&amp;s" assistant="as" )"
            R"(phone="+420" mobile="777" address="Brno" notes="n" lang="cs" current-role="2" valid="false"/>)");
  EXPECT_EQ(Calls(), 1U);
  ASSERT_NE(main_, nullptr) << "the connection stays in the request's slot";
}

TEST_F(ScriptedUserDetails, StoredNumbersAreRead) {
  AnswerRow(StoredRow(u"-3", u"9000000000", std::nullopt));
  NSquemot::Buffer reply;
  ASSERT_TRUE(WriteUserDetails(host_, log_, reply, 42, nullptr, std::nullopt, &main_, std::nullopt));
  // 9000000000 does not fit in 32 bits, so the internal id has to be read as a 64-bit number.
  EXPECT_NE(test_support::BufferText(reply).find(R"( division="-3" intid="9000000000" )"), std::string::npos);
}

TEST_F(ScriptedUserDetails, NoRowIsNotFoundAndTheRequestGoesOn) {
  FakeResponse none;
  // The columns are there but no row. That is an answer, not a failure: the handler returns true
  // and writes the error element.
  none.sets = {FakeResultSet{21, {}}};
  Answer(none);
  NSquemot::Buffer reply;
  ASSERT_TRUE(WriteUserDetails(host_, log_, reply, 42, nullptr, std::nullopt, &main_, std::nullopt));
  EXPECT_EQ(test_support::BufferText(reply), R"(<user-details type="error" id="42" detail="Nenalezen"/>)");
}

TEST_F(ScriptedUserDetails, ADatabaseFailureWritesNothingAndFails) {
  AnswerFailure();
  NSquemot::Buffer reply;
  EXPECT_FALSE(WriteUserDetails(host_, log_, reply, 42, nullptr, std::nullopt, &main_, std::nullopt));
  EXPECT_EQ(test_support::BufferText(reply), "");
  EXPECT_TRUE(log_.Contains("prgetuser failed")) << test_support::Joined(log_);

  host_.open = nullptr;  // the main database cannot be opened
  // Empties the slot so that no connection from the first call can be reused and the handler has
  // to try the missing open function.
  main_.reset();
  EXPECT_FALSE(WriteUserDetails(host_, log_, reply, 42, nullptr, std::nullopt, &main_, std::nullopt));
  EXPECT_EQ(test_support::BufferText(reply), "");
}

TEST_F(ScriptedUserDetails, TheImpersonatorFromTheDatabaseIsNestedAndItsFailureWritesNothing) {
  test_support::DetailedUser carl;
  carl.key = 7;
  carl.texts = test_support::DetailTexts(u"carl", u"c-");
  const auto table = test_support::DetailedTable({carl});
  test_support::DetailsHost host(table.get());
  // This host has its own table holding carl but shares the fixture's connection function, and
  // with it the scripted answers.
  host.open = host_.open;
  AnswerFailure();
  NSquemot::Buffer reply;
  // Carl himself is cached and could be written; only user 42 needs the database. The reply must
  // still be empty, since half an element would break the XML.
  EXPECT_FALSE(WriteUserDetails(host, log_, reply, 7, table->FindByKey(7), std::nullopt, &main_, int64_t{42}));
  EXPECT_EQ(test_support::BufferText(reply), "");

  AnswerRow(StoredRow(u"1", u"2", u"3"));
  ASSERT_TRUE(WriteUserDetails(host, log_, reply, 7, table->FindByKey(7), std::nullopt, &main_, int64_t{42}))
      << test_support::Joined(log_);
  const std::string text = test_support::BufferText(reply);
  EXPECT_EQ(text.rfind(R"(<user-details type="ok" id="7" userid="carl")", 0), 0U) << text;
  EXPECT_NE(text.find(R"(impersonate=""><user-details type="ok" id="42" userid="dora&lt;&amp;&quot;")"),
            std::string::npos)
      << text;
  // The tail is exactly 40 characters: the end of the nested element, then the closing tag of
  // carl's.
  EXPECT_EQ(text.substr(text.size() - 40), R"(lang="cs" valid="false"/></user-details>)") << text;
}

struct RecordKeyCase {
  const char* name;
  bool rows;
  std::optional<Cells> row;  // none: no row
  bool failure;
  // The expected return value, with record_key as the expected output beside it.
  bool answer;
  int64_t record_key;
  uint32_t message;  // 0: none
  std::size_t calls;
};

class ScriptedRecordKey : public ScriptedUserDetails, public ::testing::WithParamInterface<RecordKeyCase> {};

TEST_P(ScriptedRecordKey, TranslatesOnlyWhenTheUsersKeepDocumentKeys) {
  const RecordKeyCase& c = GetParam();
  host_.rows = c.rows;
  if (c.failure) {
    AnswerFailure();
  } else {
    FakeResponse response;
    response.sets = {FakeResultSet{21, {}}};
    if (c.row) response.sets[0].rows.push_back(*c.row);
    Answer(response);
  }
  // A value no case produces, so the failing cases prove that the output is left untouched.
  int64_t record_key = -7;
  EXPECT_EQ(GetUserRecordKey(host_, log_, 8, main_, record_key), c.answer) << test_support::Joined(log_);
  EXPECT_EQ(record_key, c.record_key);
  EXPECT_EQ(Calls(), c.calls);
  if (c.message != 0) EXPECT_EQ(log_.Texts(c.message), std::vector<std::string>{"8"}) << test_support::Joined(log_);
  if (!c.rows) {
    EXPECT_TRUE(driver_.executed.empty()) << "no statement without document keys of their own";
    EXPECT_EQ(host_.opens, 0);
  }
}

// User 8 is asked for throughout. With document keys, the row's last cell makes the answer 31; a
// null cell and a missing row each fail with their own message. Without document keys the answer
// is 8 itself, although a row with 31 is scripted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedRecordKey,
    ::testing::Values(
        RecordKeyCase{"Translated", true, StoredRow(u"1", u"2", u"31"), false, true, 31, 0, 1},
        RecordKeyCase{"NullKey", true, StoredRow(u"1", u"2", std::nullopt), false, false, -7, kMsgUserRecordKeyNull, 1},
        RecordKeyCase{"NoRow", true, std::nullopt, false, false, -7, kMsgUserRecordMissing, 1},
        RecordKeyCase{"DatabaseFailure", true, std::nullopt, true, false, -7, 0, 1},
        RecordKeyCase{"WithoutDocumentKeysTheUserKey", false, StoredRow(u"1", u"2", u"31"), false, true, 8, 0, 0}),
    [](const ::testing::TestParamInfo<RecordKeyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel
