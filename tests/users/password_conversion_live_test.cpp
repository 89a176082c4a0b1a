// The one-time conversion of plain passwords on the test cluster: main and
// archive databases with the users table and the system procedures, plain
// passwords written into both, converted together or not at all.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "definitions/system_procedures/user_procedures.h"
#include "foundation/text/utf.h"
#include "system_procedure_live_fixture.h"
#include "users/password_conversion.h"
#include "users/password_digest.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

// Runs hashPasswords against two real databases and reads the secret columns back. The first
// fixture fills main and archive with plain, empty and NULL passwords and sets a constant random
// source, so every stored value can be predicted. Its tests expect both databases converted, or
// both left as they were when a row or a connection fails. The second fixture keeps users as rows
// of one document and checks that they are converted by psk.
const NSquemot::DigestType kSha512Digest = NSquemot::DigestTypeOf(EVP_sha512());

// Builds the expected value with DigestPassword and DigestHexText, so these tests show what is
// stored where; the digests themselves are checked in password_digest_test. EXPECT is used because
// ASSERT does not compile in a function that returns a value.
std::string StoredText(std::u16string_view password) {
  PasswordDigest digest;
  EXPECT_TRUE(DigestPassword(kSha512Digest, password, digest));
  return NSquemot::ToUtf8(DigestHexText(digest.View()));
}

class LivePasswordConversion : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or failure inside the base SetUp ends only that call, so this one has to look before
    // it builds tables and inserts rows.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    Run(db_,
        u"INSERT INTO rt_users (pdk, login, secret) VALUES (0, 'admin', ''), (1, 'alice', 'abc'), "
        u"(2, 'bob', NULL), (3, 'carol', 'P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd')");
    Run(archive_,
        u"INSERT INTO rt_users (__histid__, login, secret) VALUES (0, 'admin', ''), (10, 'alice', 'abc'), "
        u"(11, 'bob', NULL)");
    conversion_.kind = kSha512Digest;
    conversion_.params = &scratch_params_;
    conversion_.main_database = name_;
    conversion_.archive_database = archive_name_;
    // 64 bytes of 0xAB are stored as AB written 64 times, which a test can compare in full.
    conversion_.random = [](void* area, std::size_t count) { std::memset(area, 0xAB, count); };
  }

  // The stored passwords by key.
  std::vector<std::string> Stored(Database& database, const char16_t* key) {
    std::vector<std::string> rows;
    // Without coalesce a NULL secret would make the whole joined text NULL. ORDER BY 1 sorts that
    // text, not the number; for the archive this gives 0, 10, 11.
    EXPECT_TRUE(database.ExecDirect(&log_, (u"SELECT " + std::u16string(key) +
                                            u"::text || ':' || coalesce(secret, 'NULL') FROM rt_users ORDER BY 1")
                                               .c_str()));
    for (const test_support::Row& row : test_support::ReadRows(database)) rows.push_back(row[0].value_or("?"));
    EXPECT_TRUE(database.ResetStatement(&log_, false));
    return rows;
  }

  PasswordConversion conversion_;
};

TEST_F(LivePasswordConversion, BothDatabasesConverted) {
  ASSERT_TRUE(hashPasswords(conversion_, db_, archive_, log_)) << test_support::Joined(log_);
  // 128 hexadecimal digits are the 64 bytes of a SHA-512 digest. Empty and NULL passwords become
  // zeros, which PasswordMatches refuses. The exception is key 0 in main, which gets the random
  // value, while key 0 in the archive gets zeros.
  const std::string zeros(128, '0');
  std::string random;
  for (int i = 0; i < 64; ++i) random += "AB";
  EXPECT_EQ(Stored(db_, u"pdk"),
            (std::vector<std::string>{"0:" + random, "1:" + StoredText(u"abc"), "2:" + zeros,
                                      "3:" + StoredText(u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd")}));
  EXPECT_EQ(Stored(archive_, u"__histid__"),
            (std::vector<std::string>{"0:" + zeros, "10:" + StoredText(u"abc"), "11:" + zeros}));
  // The bootstrap's check now finds the key-0 user's value.
  const test_support::CallResult found = CallMain(StoredDigestRoutine(), {});
  ASSERT_TRUE(found.ok);
  ASSERT_EQ(found.sets.size(), 1U);
  ASSERT_EQ(found.sets[0].size(), 1U);
  EXPECT_EQ(found.sets[0][0][0], random);
  EXPECT_EQ(log_.Texts(kMsgPasswordConversion).size(), 1U);
  // Neither a password nor a digest reaches the log.
  EXPECT_FALSE(log_.Contains("abc"));
  // The first 16 digits are enough to find the value even if a log line had shortened it.
  EXPECT_FALSE(log_.Contains(random.substr(0, 16)));
}

TEST_F(LivePasswordConversion, AFailureLeavesBothDatabasesAsTheyWere) {
  // The trigger fails the update of carol, who is in main only. No archive row is refused, so
  // finding the archive unchanged shows that both databases stand or fall together.
  Run(db_,
      u"CREATE FUNCTION refuse_carol() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN "
      u"IF NEW.pdk = 3 THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END$$");
  Run(db_, u"CREATE TRIGGER refuse_carol BEFORE UPDATE ON rt_users FOR EACH ROW EXECUTE FUNCTION refuse_carol()");
  const std::vector<std::string> main_before = Stored(db_, u"pdk");
  const std::vector<std::string> archive_before = Stored(archive_, u"__histid__");
  EXPECT_FALSE(hashPasswords(conversion_, db_, archive_, log_));
  EXPECT_EQ(log_.Texts(kMsgStatementError).back(), "prchngpwd") << test_support::Joined(log_);
  EXPECT_EQ(Stored(db_, u"pdk"), main_before);
  EXPECT_EQ(Stored(archive_, u"__histid__"), archive_before);
  // The connections are usable again, and a later run converts.
  Run(db_, u"DROP TRIGGER refuse_carol ON rt_users");
  EXPECT_TRUE(hashPasswords(conversion_, db_, archive_, log_)) << test_support::Joined(log_);
  // The keys come back as 0, 10, 11, so index 1 is alice.
  EXPECT_EQ(Stored(archive_, u"__histid__")[1], "10:" + StoredText(u"abc"));
}

// hashPasswords depends on the names and records in the conversion: a wrong one makes it fail
// although db_ and archive_ are open, and these still serve to read the rows afterwards.
TEST_F(LivePasswordConversion, AnUnreachableDatabase) {
  // A record naming a data source that does not exist.
  DbConnectParams nowhere{0, u"vt_no_such_source"};
  struct Case {
    bool archive;
    bool own_archive_record;  // the archive is read through its own record, main through `nowhere`
    const char* text;
  };
  for (const Case& c : {Case{true, false, "hashPasswords - arch"}, Case{false, false, "hashPasswords"},
                        Case{false, true, "hashPasswords"}}) {
    PasswordConversion conversion = conversion_;
    if (c.own_archive_record) {
      // The good record is put into the archive's own field before params is overwritten. Only
      // main is then unreachable, and the message is the one without arch.
      conversion.archive_params = conversion.params;
      conversion.params = &nowhere;
    } else {
      (c.archive ? conversion.archive_database : conversion.main_database) = u"vt_no_such_database";
    }
    CapturedLog log;
    const std::vector<std::string> archive_before = Stored(archive_, u"__histid__");
    EXPECT_FALSE(hashPasswords(conversion, db_, archive_, log));
    // The connection's own report comes first.
    ASSERT_FALSE(log.Texts(kMsgConnectionError).empty());
    EXPECT_EQ(log.Texts(kMsgConnectionError).back(), c.text) << test_support::Joined(log);
    EXPECT_EQ(Stored(archive_, u"__histid__"), archive_before) << c.text;
    EXPECT_EQ(Stored(db_, u"pdk")[1], "1:abc") << c.text;
  }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// Users kept as rows of one users document are read and written by psk.
class LivePasswordConversionOfRows : public test_support::LiveSystemProcedures {};

// Both main rows have pdk 1, so only psk tells them apart: psk 0 gets the random value and psk 5
// the digest of its password.
TEST_F(LivePasswordConversionOfRows, RowsConvertedByTheirKey) {
  Build(test_support::UsersShape::kArrayRows);
  if (HasFatalFailure()) return;
  Run(db_, u"INSERT INTO rt_users_usr (psk, pdk, login, secret) VALUES (0, 1, 'admin', NULL), (5, 1, 'eve', 'abc')");
  Run(archive_, u"INSERT INTO rt_users_usr (__histid__, login, secret) VALUES (7, 'eve', 'abc')");
  PasswordConversion conversion;
  conversion.kind = NSquemot::kDigestCrc32;
  conversion.params = &scratch_params_;
  conversion.main_database = name_;
  conversion.archive_database = archive_name_;
  conversion.users_as_rows = true;
  ASSERT_TRUE(hashPasswords(conversion, db_, archive_, log_)) << test_support::Joined(log_);
  PasswordDigest abc;
  ASSERT_TRUE(DigestPassword(NSquemot::kDigestCrc32, u"abc", abc));
  const std::string digest = NSquemot::ToUtf8(DigestHexText(abc.View()));
  const auto rows = [&](Database& database, const char16_t* sql) {
    EXPECT_TRUE(database.ExecDirect(&log_, sql));
    std::vector<std::string> texts;
    for (const test_support::Row& row : test_support::ReadRows(database)) texts.push_back(row[0].value_or("NULL"));
    EXPECT_TRUE(database.ResetStatement(&log_, false));
    return texts;
  };
  // The key-0 row's random value is four bytes of the CRC-32 kind.
  const std::vector<std::string> main = rows(db_, u"SELECT secret FROM rt_users_usr ORDER BY psk");
  ASSERT_EQ(main.size(), 2U);
  // No random function was set, so only the length can be checked: four bytes make 8 digits.
  EXPECT_EQ(main[0].size(), 8U);
  EXPECT_EQ(main[1], digest);
  EXPECT_EQ(rows(archive_, u"SELECT secret FROM rt_users_usr"), std::vector<std::string>{digest});
}

}  // namespace
}  // namespace vantorel
