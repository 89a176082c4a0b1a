// The get-user handlers against prgetuser on the live server: a user known
// only to the database, and the document key of users kept as array rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/users/get_user_handlers.h"
#include "system_procedure_live_fixture.h"
#include "user_details_fixture.h"

namespace vantorel {
namespace {

// Runs the get-user handlers against a scratch database that Prepare builds in the requested
// shape. The cached table is empty, so each lookup has to be answered by the database. Prepare
// must come before any handler call, because it also gives the host the function that opens a
// connection. The slot main_ starts empty, is filled by the first call that needs it and serves
// the later calls of the same test.
class LiveUserDetails : public test_support::LiveSystemProcedures {
 protected:
  void Prepare(test_support::UsersShape shape) {
    Build(shape, false);
    // The host's answer has to agree with the tables just built, as it tells the handlers how
    // users are kept.
    host_.rows = shape == test_support::UsersShape::kArrayRows;
    host_.open = [this] { return std::make_unique<ServerDatabase>(scratch_params_, name_.c_str(), nullptr); };
  }

  // Declared before host_, which takes the raw table pointer when it is initialised.
  std::unique_ptr<UserTable> users_ = test_support::DetailedTable({});
  test_support::DetailsHost host_{users_.get()};
  std::unique_ptr<ServerDatabase> main_;
};

TEST_F(LiveUserDetails, AUserKnownOnlyToTheDatabase) {
  if (IsSkipped()) return;
  Prepare(test_support::UsersShape::kDocuments);
  // A fatal assertion inside Prepare only leaves Prepare, so the test has to stop here itself.
  if (HasFatalFailure()) return;
  Run(db_,
      u"INSERT INTO rt_users (pdk, login, __dname__, __email__, __team__, __division__, __firstname__, __degree__, "
      u"__notes__, __lang__) VALUES (4, 'dora', 'Dóra <\"D\">', 'd@x.cz', 'tým & co', '12', 'Dóra', 'Ph.D.', NULL, "
      u"'cs')");
  NSquemot::Buffer reply;
  ASSERT_TRUE(WriteUserDetails(host_, log_, reply, 4, nullptr, std::nullopt, &main_, std::nullopt))
      << test_support::Joined(log_);
  // Columns that are NULL or were not inserted come out as empty attributes, and quotes, angle
  // brackets and ampersands are escaped.
  EXPECT_EQ(test_support::BufferText(reply),
            R"(<user-details type="ok" id="4" userid="dora" name="Dóra &lt;&quot;D&quot;&gt;" email="d@x.cz" )"
            R"(folder="" team="tým &amp; co" function="" division="12" intid="0" first-name="Dóra" last-name="" )"
            R"(title-before="" title-after="Ph.D." intstr="" assistant="" phone="" mobile="" address="" notes="" )"
            R"(lang="cs" valid="false"/>)");
  // An unknown user is no failure of the call: it returns true and writes an error element.
  ASSERT_TRUE(WriteUserDetails(host_, log_, reply, 5, nullptr, std::nullopt, &main_, std::nullopt));
  EXPECT_EQ(test_support::BufferText(reply), R"(<user-details type="error" id="5" detail="Nenalezen"/>)");
  // The counter rises with each request for the database, even when the slot is already filled, so
  // 2 means two calls and not two connections.
  EXPECT_EQ(host_.opens, 2) << "the second call reuses the slot's connection";
}

TEST_F(LiveUserDetails, TheDocumentKeyOfUsersKeptAsArrayRows) {
  if (IsSkipped()) return;
  Prepare(test_support::UsersShape::kArrayRows);
  if (HasFatalFailure()) return;
  // The lookup goes by psk and yields pdk: 8 gives 31, 9 has a row without a key, and 10 has no
  // row.
  Run(db_, u"INSERT INTO rt_users_usr (psk, pdk, login) VALUES (8, 31, 'anna'), (9, NULL, 'bob')");
  int64_t record_key = 0;
  ASSERT_TRUE(GetUserRecordKey(host_, log_, 8, main_, record_key)) << test_support::Joined(log_);
  EXPECT_EQ(record_key, 31);
  EXPECT_FALSE(GetUserRecordKey(host_, log_, 9, main_, record_key));
  EXPECT_EQ(log_.Texts(kMsgUserRecordKeyNull), std::vector<std::string>{"9"}) << test_support::Joined(log_);
  EXPECT_FALSE(GetUserRecordKey(host_, log_, 10, main_, record_key));
  EXPECT_EQ(log_.Texts(kMsgUserRecordMissing), std::vector<std::string>{"10"}) << test_support::Joined(log_);
  // Both failed lookups left the output as the first one set it.
  EXPECT_EQ(record_key, 31);
}

}  // namespace
}  // namespace vantorel
