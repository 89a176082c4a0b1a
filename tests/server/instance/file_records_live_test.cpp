// The records of uploaded files through the instance, against the system
// procedures the generators install on the private PostgreSQL cluster: the
// connection each call uses, the NULL name, the file name a test answers,
// and a record of another key.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "server/instance/server_instance.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

// The last segment differs from the name it is uploaded under, report.pdf, so a test that answers
// report.pdf must have read the stored name and not cut it from the path.
constexpr const char16_t* kRecordedPdf = u"000000001/000000002/000000003.pdf";

// Gives each test a built database and a configuration that leads instance Alpha to it. Rows are
// counted through the fixture's own db_, apart from the connections the instance uses.
class FileRecordsLive : public test_support::LiveSystemProcedures {
 protected:
  // A skip or fatal failure in the base SetUp or in Build only returns from that function, so both
  // are checked before the configuration is written from their values.
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    world_.WriteConfig("Alpha",
                       "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + NSquemot::ToUtf8(dsn_) +
                           "\ndbase = " + NSquemot::ToUtf8(name_) + "\ndb_userid = " + NSquemot::ToUtf8(user_) +
                           "\ndb_password = " + NSquemot::ToUtf8(password_) + "\n");
  }

  // How many records match a condition over tblfiles.
  long Records(const std::u16string& condition) {
    // The condition is pasted in as SQL text, so "true" counts the whole table.
    return QueryInt(db_, (u"SELECT count(*)::integer FROM tblfiles WHERE " + condition).c_str());
  }

  test_support::InstanceWorld world_{{"Alpha"}};
};

TEST_F(FileRecordsLive, RecordsAreAddedTestedAndRemovedPerKey) {
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  // Calls given a null connection slot run on this main database, so it has to be open first.
  ASSERT_TRUE(instance->OpenMainDatabase(instance->main_database(), &log_, true)) << test_support::Joined(log_);
  std::unique_ptr<ServerDatabase> holder;

  // Uploaded with a name on the instance's connection; stored by a save
  // without one on the caller's holder, which the call opens.
  ASSERT_TRUE(instance->AddFileRecord(kRecordedPdf, 7, u"report.pdf", &log_, nullptr, true))
      << test_support::Joined(log_);
  ASSERT_TRUE(instance->AddFileRecord(u"000000001/000000002/000000004.txt", 8, std::nullopt, &log_, &holder, false));
  ASSERT_TRUE(instance->AddFileRecord(u"dir\\sub\\x.bin", 8, std::nullopt, &log_, &holder, false));
  ASSERT_TRUE(instance->AddFileRecord(u"plain.dat", 8, std::nullopt, &log_, &holder, false));
  ASSERT_NE(holder, nullptr);
  // dt holds UTC without a zone, so now() is converted to UTC before the two are compared; 120
  // seconds allow for a slow run.
  EXPECT_EQ(Records(u"name = '000000001/000000002/000000003.pdf' AND uid = 7 AND filename = 'report.pdf' AND sys "
                    u"AND abs(extract(epoch FROM dt - (now() AT TIME ZONE 'utc'))) < 120"),
            1);
  EXPECT_EQ(Records(u"uid = 8 AND filename IS NULL AND NOT sys"), 3);

  const struct {
    const char* what;
    std::u16string path;
    int64_t key;
    bool allowed;
    std::u16string name;  // answered when allowed
  } cases[] = {
      {"the name it was uploaded under", kRecordedPdf, 7, true, u"report.pdf"},
      {"another key may not", kRecordedPdf, 8, false, u"untouched"},
      {"no name: behind the last slash", u"000000001/000000002/000000004.txt", 8, true, u"000000004.txt"},
      {"no name nor slash: behind the last backslash", u"dir\\sub\\x.bin", 8, true, u"x.bin"},
      {"no name, no separator: the path", u"plain.dat", 8, true, u"plain.dat"},
      {"no record", u"000000009/000000009/000000009", 8, false, u"untouched"},
  };
  std::unique_ptr<ServerDatabase> slot;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case runs on the caller's slot and then on the instance's connection. The cast gives
    // both list elements one type, which the braced list needs.
    for (std::unique_ptr<ServerDatabase>* connection :
         {&slot, static_cast<std::unique_ptr<ServerDatabase>*>(nullptr)}) {
      // Starts as the opposite of the expected answer, so a call that never sets it fails. For key
      // 8 on the pdf it starts true and must turn false, while the name stays "untouched".
      bool allowed = !c.allowed;
      std::u16string name = u"untouched";
      ASSERT_TRUE(instance->TestFileRecord(allowed, c.path, c.key, connection, &name)) << test_support::Joined(log_);
      EXPECT_EQ(allowed, c.allowed);
      EXPECT_EQ(NSquemot::ToUtf8(name), NSquemot::ToUtf8(c.name));
    }
  }

  // A record of another key is no record: the call still executed.
  bool removed = true;
  ASSERT_TRUE(instance->DeleteFileRecord(removed, kRecordedPdf, 8, &log_, &holder));
  EXPECT_FALSE(removed);
  EXPECT_EQ(Records(u"uid = 7"), 1);
  // The null slot sends this delete over the main connection, although the previous one used the
  // holder.
  ASSERT_TRUE(instance->DeleteFileRecord(removed, kRecordedPdf, 7, &log_, nullptr));
  EXPECT_TRUE(removed);
  EXPECT_EQ(Records(u"uid = 7"), 0);
  bool allowed = true;
  ASSERT_TRUE(instance->TestFileRecord(allowed, kRecordedPdf, 7, &slot, nullptr));
  EXPECT_FALSE(allowed);
}

TEST_F(FileRecordsLive, WithoutAConnectionNothingExecutes) {
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  // With the main database gone and null slots passed below, the calls have no connection left to
  // use.
  instance->main_database().reset();
  bool answer = false;
  EXPECT_FALSE(instance->AddFileRecord(kRecordedPdf, 7, std::nullopt, &log_, nullptr, true));
  EXPECT_FALSE(instance->DeleteFileRecord(answer, kRecordedPdf, 7, &log_, nullptr));
  EXPECT_FALSE(instance->TestFileRecord(answer, kRecordedPdf, 7, nullptr, nullptr));
  EXPECT_FALSE(answer);
  EXPECT_EQ(Records(u"true"), 0);
}

TEST_F(FileRecordsLive, TheTestKeepsItsConnectionAndReplacesOneTheServerDropped) {
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world_.Environment()));
  std::unique_ptr<ServerDatabase> holder;
  // The main database is not opened in this test; the record goes in through the holder alone.
  ASSERT_TRUE(instance->AddFileRecord(kRecordedPdf, 7, u"report.pdf", &log_, &holder, true));
  std::unique_ptr<ServerDatabase> slot;
  const auto test_once = [&] {
    bool allowed = false;
    std::u16string name;
    EXPECT_TRUE(instance->TestFileRecord(allowed, kRecordedPdf, 7, &slot, &name)) << test_support::Joined(log_);
    EXPECT_TRUE(allowed);
    EXPECT_EQ(NSquemot::ToUtf8(name), "report.pdf");
  };
  // Reads the process id of the server session behind slot, which must not be null here.
  const auto backend = [&] { return QueryInt(*slot, u"SELECT pg_backend_pid()"); };

  test_once();
  ASSERT_NE(slot, nullptr);
  const ServerDatabase* kept = slot.get();
  const long first = backend();
  test_once();
  EXPECT_EQ(slot.get(), kept);
  // The same object could have reconnected inside, so the unchanged process id is what shows that
  // the session was kept.
  EXPECT_EQ(backend(), first);

  const std::u16string pid = NSquemot::ToUtf16(std::to_string(first));
  // Sent over admin_, so the session being ended is not the one asking. The 5000 is a wait in
  // milliseconds: the call answers true, cast to 1, once the process has really gone, so the next
  // test meets a dead connection.
  ASSERT_EQ(QueryInt(admin_, (u"SELECT pg_terminate_backend(" + pid + u", 5000)::integer").c_str()), 1);
  // One call has to notice the loss, reconnect and still answer report.pdf.
  test_once();
  ASSERT_NE(slot, nullptr);
  EXPECT_NE(backend(), first);
}

}  // namespace
}  // namespace vantorel
