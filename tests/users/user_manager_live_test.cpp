// The user load on the live server: users written with SQL into the users
// table of the canonical definitions, installed with the whole schema by the
// installer, loaded through prgetusers (and prgetaddroles and prgetmessages)
// by the user manager.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "canonical_users.h"
#include "foundation/identity/request_context.h"
#include "users/sessions/web_session_table.h"

namespace vantorel {
namespace {

using test_support::CanonicalUsers;
using test_support::Joined;
using enum ReferencedField;

// The stored digest with its hex digits in mixed case: "0a0B0c0D...".
std::u16string MixedCase(std::u16string digest) {
  // Each step covers two bytes, four digits, and lowers the second digit only: of "0A0B" just the
  // first A changes, giving "0a0B". The length must be even, or the last step would reach past the
  // end.
  for (std::size_t i = 0; i < digest.size(); i += 4) digest[i + 1] = static_cast<char16_t>(std::tolower(digest[i + 1]));
  return digest;
}

// Key 5 brings a value for each column it lists, some with trailing blanks or mixed case that the
// load has to tidy. Key 9 brings NULLs, which have to turn into the defaults checked at the end.
TEST_F(CanonicalUsers, LoadsEveryColumnAndTheNullDefaults) {
  // The canonical users table requires a password, a display name, the SMS
  // flag and the live right; a definition may leave them nullable, as this
  // test's table.
  SpoilSchema();
  for (const ReferencedField attribute : {kPassword, kDisplayName, kSmsAuth, kPLive}) {
    Sql(u"ALTER TABLE " + Users() + u" ALTER COLUMN " + Column(attribute) + u" DROP NOT NULL");
  }
  // The column list leaves the login name out, yet each row gives it in second place, right after
  // the key. The values then follow in the order of the remaining columns.
  AddUsers({kUserId, kRole, kDisplayName, kPassword, kEmail, kPAdmin, kPLive, kPRepeat, kPPubloads, kPImpersonate,
            kFolder, kDivision, kIntId, kNotes, kSmsAuth, kLang, kMailProfile, kImpersonate},
           {u"5, 'Anna  ', 0, 'Anna Nováková ', '" + MixedCase(StoredDigest(0x0A)) +
            u"', 'anna@x.cz ', true, true, true, true, true, 'F', 12, 77, 'ž', 'S', 'cs', -9, 'U7-8; 3-D'"});
  // NULL wherever the table admits it.
  AddUsers({kUserId, kPassword, kDisplayName, kSmsAuth, kMailProfile, kDivision, kIntId, kFolder, kNotes, kPLive,
            kPRepeat, kPPubloads},
           {u"9, 'BOB', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL"});
  Sql(u"INSERT INTO messages (id, sender, recipient, type, submit) VALUES (41, 5, 9, 1, LOCALTIMESTAMP)");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(LogTexts(kMsgUsersLoaded), (std::vector<std::string>{"3"})) << "the system user and the two";
  // The load also picks up the id of the stored message, here the only one there is.
  EXPECT_EQ(manager.last_message_id(), 41);

  // The name was stored as "Anna" with two trailing blanks and is found in lower case without
  // them. "BOB" is found as "bob" below in the same way.
  const UserEntry* anna = manager.FindByLoginName(u"anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->key(), 5);
  EXPECT_EQ(anna->role(), 1) << "role 0 acts as 1";
  EXPECT_EQ(anna->Text(UserText::kDisplayName), u"Anna Nováková");
  EXPECT_EQ(anna->Text(UserText::kEmail), u"anna@x.cz");
  std::vector<uint8_t> digest(context_.digest_size);
  // StoredDigest(0x0A) stands for bytes that count up from 0x0A: 0x0A, 0x0B, 0x0C and so on, for
  // as many bytes as the context's digest size. Digits of either case have to give the same bytes.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(0x0A + i);
  EXPECT_EQ(std::vector<uint8_t>(anna->digest().begin(), anna->digest().end()), digest);
  EXPECT_TRUE(anna->HasRight(kRightAdmin));
  EXPECT_TRUE(anna->HasRight(kRightLive));
  EXPECT_TRUE(anna->HasRight(15));
  EXPECT_TRUE(anna->HasRight(kRightPublicLoads));
  EXPECT_TRUE(anna->HasRight(kRightImpersonate));
  // A right that the row did not grant stays off, so the load does not simply switch on every
  // right.
  EXPECT_FALSE(anna->HasRight(1));
  EXPECT_EQ(anna->Text(UserText::kFolder), u"F");
  EXPECT_EQ(anna->division(), 12);
  EXPECT_EQ(anna->internal_id(), 77);
  EXPECT_EQ(anna->Text(UserText::kNotes), u"ž");
  EXPECT_EQ(anna->sms_auth(), u'S');
  EXPECT_EQ(anna->Text(UserText::kLanguage), u"cs");
  EXPECT_EQ(anna->mail_profile(), -9);
  EXPECT_EQ(anna->Text(UserText::kImpersonationList), u"U7-8; 3-D");

  const UserEntry* bob = manager.FindByLoginName(u"bob");
  ASSERT_NE(bob, nullptr);
  // A missing profile gets its own marker and not 0, while a missing division counts as 1 and a
  // missing internal id as 0.
  EXPECT_EQ(bob->mail_profile(), kNoMailProfile);
  EXPECT_EQ(bob->division(), 1);
  EXPECT_EQ(bob->internal_id(), 0);
  // A NULL password does not leave the user out: the digest has its full size and is filled with
  // zero bytes.
  EXPECT_EQ(std::vector<uint8_t>(bob->digest().begin(), bob->digest().end()),
            (std::vector<uint8_t>(context_.digest_size, 0)));
  EXPECT_EQ(bob->Text(UserText::kDisplayName), u"");
  EXPECT_EQ(bob->Text(UserText::kFolder), u"");
  EXPECT_EQ(bob->Text(UserText::kNotes), u"");
  EXPECT_EQ(bob->sms_auth(), u'\0');
  // Covers both the rights given as NULL and those the insert does not mention.
  for (std::size_t right = 0; right < kUserRightCount; ++right) EXPECT_FALSE(bob->HasRight(right));
  // A successful load tells the mail workers that the users changed.
  EXPECT_TRUE(mail_.worker_flags.load() & kMailWorkerUsersChanged);
}

TEST_F(CanonicalUsers, UnreadableDigestsLeaveOnlyTheirUsersOut) {
  // The canonical password field holds a digest exactly; a definition may
  // give it more room (256), and its column may then hold one too long.
  SpoilSchema();
  Sql(u"ALTER TABLE " + Users() + u" ALTER COLUMN " + Column(kPassword) + u" TYPE character varying(256)");
  // The context's limit grows together with the column, so that the text of user 3, two digits
  // longer than a full digest, lies within the declared length.
  context_.lengths[static_cast<std::size_t>(UserText::kPasswordText)] = 256;
  const std::u16string good = StoredDigest(0x0A);
  // Same length as a good digest but ending in G, so only the check of the digits can refuse it.
  std::u16string nonhex = good;
  nonhex.back() = u'G';
  AddUsers({kUserId, kPassword},
           {u"1, 'short', '" + good.substr(0, good.size() - 2) + u"'", u"2, 'nonhex', '" + nonhex + u"'",
            u"3, 'long', '" + good + u"0E'", u"4, 'good', '" + StoredDigest(1) + u"'", u"5, 'empty', ''"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  // One line for each user left out, with the key as its text. The load as a whole still succeeds
  // with the remaining users.
  EXPECT_EQ(LogTexts(kMsgUsersLoadFailed), (std::vector<std::string>{"1", "2", "3", "5"}));
  for (const char16_t* gone : {u"short", u"nonhex", u"long", u"empty"}) {
    EXPECT_EQ(manager.FindByLoginName(gone), nullptr);
  }
  ASSERT_NE(manager.FindByLoginName(u"good"), nullptr);
  // StoredDigest(1) counts 1, 2, 3, 4, so the byte at index 3 is 4.
  EXPECT_EQ(manager.FindByLoginName(u"good")->digest()[3], 4);
  // Nothing of a digest reaches the log.
  EXPECT_FALSE(log_.Contains("0A0B0C"));
}

// A load that reads no users at all answers false like a failed one but has the opposite effect on
// the table: the old one is dropped, where a failed read keeps it.
TEST_F(CanonicalUsers, NoUsersDropTheTableAndCloseEverySession) {
  AddUsers({kUserId}, {u"1, 'anna'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  // The system user goes too.
  Sql(u"UPDATE " + Users() + u" SET xc_del = true");
  EXPECT_FALSE(manager.Load(log_, db_));
  // The text is "empty" here, where a user left out for an unreadable digest is logged with the
  // key.
  EXPECT_EQ(LogTexts(kMsgUsersLoadFailed), (std::vector<std::string>{"empty"}));
  EXPECT_FALSE(manager.HasTable());
  EXPECT_EQ(web_.Events(), (std::vector<std::string>{"close all"}));
  NSquemot::RequestContext request(nullptr);
  // Without a table there is no entry to bind, so the request is refused.
  EXPECT_FALSE(manager.BindUser(request, 1));

  Sql(u"UPDATE " + Users() + u" SET xc_del = false");
  // The manager recovers by itself: once users are back, the next load builds a table and binding
  // works again.
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_TRUE(manager.BindUser(request, 1));
  request.Reset();
}

// Additional roles come from their own table as pairs of user and role. The rows are chosen so
// that one pair each for anna and carl survives, and the others are dropped as repeated, out of
// range, deleted or belonging to an unknown user.
TEST_F(CanonicalUsers, AdditionalRolesLoadWhenMapped) {
  ASSERT_TRUE(context_.add_roles) << "the canonical definitions map add_role";
  // Three roles make 4 the first number out of range, which the pair with role 4 below depends on.
  ASSERT_EQ(context_.role_count, 3);
  // User 7 is deleted: the pair names a user the load does not have.
  AddUsers({kUserId, kRole}, {u"1, 'anna', 1", u"3, 'carl', 1", u"7, 'gone', 1"});
  Sql(u"UPDATE " + Users() + u" SET xc_del = true WHERE " + UserKey() + u" = 7");
  // anna: 2 twice, 4 above the role count, 0; carl: 3, and 2 deleted.
  Sql(u"INSERT INTO " + AdditionalRoles() + u" (psk, tak, tdk, " + Column(kAddRole) +
      u", __deleted__) VALUES (1, 3, 3, 3, false), (2, 1, 1, 2, false), (3, 1, 1, 2, false), (4, 1, 1, 4, false), "
      u"(5, 7, 7, 2, false), (6, 3, 3, 2, true), (7, 1, 1, 0, false)");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  // Anna does not hold 3, so the second entry of the list, her additional role 2, is picked.
  EXPECT_EQ(manager.FindUserByKey(1)->PickRole(u"3,2"), 2);
  EXPECT_EQ(manager.FindUserByKey(1)->PickRole(u"4"), 1) << "beyond the role count";
  EXPECT_EQ(manager.FindUserByKey(1)->additional_roles.size(), 1U) << "2 once; 4 and 0 skipped";
  // Carl's pair with role 2 is marked deleted, so 2 is passed over and 3 is the first role he
  // holds.
  EXPECT_EQ(manager.FindUserByKey(3)->PickRole(u"2,3"), 3);
  EXPECT_EQ(manager.FindUserByKey(3)->additional_roles.size(), 1U);
  EXPECT_EQ(manager.FindUserByKey(7), nullptr);
}

TEST_F(CanonicalUsers, UnmappedAdditionalRolesAreNeverAskedFor) {
  // The canonical definitions without the add_role mapping: the field stays,
  // prgetaddroles is not made, and a call would fail.
  InstallVariant({{test_support::kMasterFile, " mapp-to-user=\"add_role\"", ""}});
  // A fatal failure inside the helper ends only the helper, so the test has to stop here itself.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(context_.add_roles);
  // The procedure does not exist in this database, so a load that called it would fail and be
  // noticed.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*)::integer FROM pg_proc WHERE proname = 'prgetaddroles'"), 0);
  AddUsers({kUserId, kRole}, {u"1, 'anna', 2"});
  // This pair would give anna role 3 if it were read, so the empty list at the end proves that it
  // was not.
  Sql(u"INSERT INTO rt_users_roles (psk, tak, tdk, add_role, __deleted__) VALUES (1, 1, 1, 3, false)");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_TRUE(manager.FindUserByKey(1)->additional_roles.empty());
}

// The two message settings and the live right of users 0 and 5, with the caches these two must
// have after a load. User 6 never has the live right.
struct CacheCase {
  const char* name;
  bool msg_all;
  bool live;
  bool avoid_zero;
  bool user_zero_has_cache;
  bool user_five_has_cache;
};

TEST_F(CanonicalUsers, QualifyingUsersGetTheirUndeliveredMessages) {
  // A user qualifies when messages are for everyone or the user has the live right, and user 0 is
  // then taken out again if it is to be avoided. In LiveButNotUserZero both 0 and 5 have the
  // right, but only 5 gets a cache.
  const CacheCase cases[] = {{"Nobody", false, false, false, false, false},
                             {"LiveUsers", false, true, false, true, true},
                             {"LiveButNotUserZero", false, true, true, false, true},
                             {"Everybody", true, false, false, true, true},
                             {"EverybodyButUserZero", true, false, true, false, true}};
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    context_.msg_all = c.msg_all;
    context_.msg_avoid_zero = c.avoid_zero;
    const std::u16string live = c.live ? u"true" : u"false";
    // The cases share one database, so messages and users of the case before are removed first.
    // User 0 is kept, and its live right is set to fit the case.
    Sql(u"DELETE FROM messages");
    Sql(u"DELETE FROM " + Users() + u" WHERE " + UserKey() + u" <> 0");
    SetUsers(kPLive, live, UserKey() + u" = 0");
    AddUsers({kUserId, kPLive}, {u"5, 'anna', " + live, u"6, 'bob', false"});
    // Messages 1 and 2 wait for user 5, message 3 is already delivered and message 4 waits for
    // user 0. That makes two cached messages for anna and one for the system user.
    Sql(u"INSERT INTO messages (id, sender, recipient, type, submit, delivered, msg, data, avoidjoin) VALUES "
        u"(1, 0, 5, 7, '2026-01-02 03:04:05', NULL, repeat('ž', 900), '\\x00ab'::bytea, true), "
        u"(2, 0, 5, 8, '2026-01-02 03:04:06', NULL, NULL, NULL, false), "
        u"(3, 0, 5, 9, '2026-01-02 03:04:07', '2026-01-03 00:00:00', 'delivered', NULL, false), "
        u"(4, 5, 0, 1, '2026-01-02 03:04:08', NULL, 'to system', NULL, false)");
    // A new manager for each case, so that no cache can be carried over from the table of the case
    // before.
    UserManager manager(context_);
    ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
    const UserEntry& zero = *manager.FindUserByKey(0);
    const UserEntry& anna = *manager.FindUserByKey(5);
    EXPECT_EQ(zero.message_cache != nullptr, c.user_zero_has_cache);
    EXPECT_EQ(anna.message_cache != nullptr, c.user_five_has_cache);
    // Bob lacks the live right in every case, so only the setting for everyone can give him a
    // cache.
    EXPECT_EQ(manager.FindUserByKey(6)->message_cache != nullptr, c.msg_all);
    if (anna.message_cache) {
      EXPECT_EQ(anna.message_cache->MessageCount(), 2U) << "the delivered one stays out";
      const std::optional<UserMessage> whole = anna.message_cache->Find(1);
      ASSERT_TRUE(whole);
      ASSERT_TRUE(whole->text);
      // 900 letters of two UTF-8 bytes each must arrive complete and as 900 UTF-16 units.
      EXPECT_EQ(*whole->text, std::u16string(900, u'ž'));
      // The data starts with a zero byte, which must not end it.
      EXPECT_EQ(whole->data, (std::vector<uint8_t>{0x00, 0xAB}));
      EXPECT_TRUE(whole->avoid_join);
      EXPECT_EQ(whole->type, 7U);
      EXPECT_EQ(whole->submitted.second, 5);
      const std::optional<UserMessage> empty = anna.message_cache->Find(2);
      ASSERT_TRUE(empty);
      // A NULL text and NULL data stay absent and do not turn into empty values, so the two can be
      // told apart.
      EXPECT_FALSE(empty->text);
      EXPECT_FALSE(empty->data);
      EXPECT_FALSE(empty->avoid_join);
    }
    if (zero.message_cache) {
      EXPECT_EQ(zero.message_cache->MessageCount(), 1U);
    }
  }
  EXPECT_TRUE(LogTexts(kMsgMessageCachesNotLoaded).empty());
}

// Follows the caches over several loads of one manager: a load takes over an existing cache, drops
// it when the user no longer qualifies, and fills a new one when a user starts to.
TEST_F(CanonicalUsers, ALostRightTakesTheCacheAndAGainedOneLoadsIt) {
  AddUsers({kUserId, kPLive}, {u"1, 'anna', true", u"2, 'bob', false"});
  Sql(u"INSERT INTO messages (id, sender, recipient, type, submit, msg) VALUES "
      u"(1, 1, 2, 1, LOCALTIMESTAMP, 'for bob'), (2, 2, 1, 1, LOCALTIMESTAMP, 'for anna')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  ASSERT_NE(manager.FindUserByKey(1)->message_cache, nullptr);
  // Only the address is kept. The next load takes the cache away, so the pointer must not be
  // followed after it.
  const MessageCache* kept = manager.FindUserByKey(1)->message_cache.get();
  EXPECT_EQ(manager.FindUserByKey(2)->message_cache, nullptr);

  // Swaps the right for all users at once: anna loses it and bob gains it.
  SetUsers(kPLive, u"NOT " + Column(kPLive));
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(manager.FindUserByKey(1)->message_cache, nullptr);
  ASSERT_NE(manager.FindUserByKey(2)->message_cache, nullptr);
  // Bob had no cache to take over, so this one was filled by the load with the message addressed
  // to him.
  EXPECT_EQ(manager.FindUserByKey(2)->message_cache->MessageCount(), 1U);

  // A user who keeps the right keeps the very same cache.
  SetUsers(kPLive, u"true");
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  // Taken after a load in which bob already had his cache, then compared with the address after
  // one more load. Equal addresses mean that the cache was moved to the new entry and not read
  // again.
  const MessageCache* bobs = manager.FindUserByKey(2)->message_cache.get();
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(manager.FindUserByKey(2)->message_cache.get(), bobs);
  EXPECT_NE(kept, nullptr);
}

// Messages are secondary to the users: if their caches cannot be loaded, the load logs it once and
// still puts the new table in place.
TEST_F(CanonicalUsers, AFailedCacheLoadIsReportedAndTheLoadStillSucceeds) {
  AddUsers({kUserId, kPLive}, {u"1, 'anna', true"});
  SpoilSchema();
  // The replacement takes the place of prgetmessages under the same name and argument, so the
  // load's call reaches it and fails on the server while it runs.
  Sql(u"CREATE OR REPLACE FUNCTION public.prgetmessages(recipient bigint) RETURNS TABLE(id bigint, sender bigint, "
      u"type bigint, submit timestamp without time zone, msg text, data bytea, avoidjoin boolean) LANGUAGE plpgsql "
      u"AS $$ BEGIN RAISE EXCEPTION 'no messages today'; END $$");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(LogTexts(kMsgMessageCachesNotLoaded).size(), 1U);
  EXPECT_NE(manager.FindUserByKey(1), nullptr);
}

// Each load builds new entries, so whatever was attached to an old one at run time has to be moved
// over by key. A user who is gone loses those values and the sessions.
TEST_F(CanonicalUsers, AReloadMovesRuntimeFieldsAndSessionsToTheNewEntries) {
  // The web server's seam is the real session table.
  WebSessionTable sessions(&log_, WebSessionSettings{});
  SessionTableWebServer web(sessions);
  context_.web = &web;
  AddUsers({kUserId}, {u"1, 'anna'", u"2, 'bob'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  UserEntry* anna = manager.FindUserByKey(1);
  // These fields have no column in the database, so the new entry can get them only from the old
  // one.
  anna->last_logon = 1234;
  // Five characters hold "temp" and its terminator, which the string comparison further down
  // needs.
  anna->temporary_value = std::make_unique<char[]>(5);
  std::memcpy(anna->temporary_value.get(), "temp", 5);
  // Static for the capture-free deleter; reset so that a repeated run counts afresh.
  static int freed;
  freed = 0;
  anna->script_variables = UserEntry::ScriptVariables(new int(7), [](void* p) {
    ++freed;
    delete static_cast<int*>(p);
  });
  manager.FindUserByKey(2)->last_logon = 99;
  // Indexed by user key, so with the keys 1 and 2 the slot 0 stays unused.
  uint64_t session_of[3] = {};
  for (const int64_t key : {1, 2}) {
    NSquemot::RequestContext request(nullptr);
    request.user_entry = manager.FindUserByKey(key);
    WebSession* session = sessions.CreateSession(key, request, nullptr, nullptr, nullptr);
    session_of[key] = session->id();
    request.session = session;  // the request's reset gives the hold back
  }

  // Removes bob altogether, so the next load has no entry to which his session could be moved.
  Sql(u"DELETE FROM " + Users() + u" WHERE " + UserKey() + u" = 2");
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  const UserEntry* moved = manager.FindUserByKey(1);
  ASSERT_NE(moved, nullptr);
  // The old entry went with its table, so anna is used only as an address here and must not be
  // followed.
  EXPECT_NE(moved, anna);
  EXPECT_EQ(moved->last_logon, 1234);
  ASSERT_TRUE(moved->temporary_value);
  EXPECT_STREQ(moved->temporary_value.get(), "temp");
  ASSERT_TRUE(moved->script_variables);
  EXPECT_EQ(*static_cast<int*>(moved->script_variables.get()), 7);
  EXPECT_EQ(freed, 0) << "moved, not freed with the old entry";
  EXPECT_EQ(manager.FindUserByKey(2), nullptr);
  // A session that is found comes back read-locked, which is why UnlockRead follows. The lookup
  // for user 2 finds none and has nothing to unlock.
  WebSession* kept = sessions.FindSession(1, session_of[1]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->user(), moved) << "the session follows its user";
  kept->UnlockRead();
  EXPECT_EQ(sessions.FindSession(2, session_of[2]), nullptr) << "the removed user's session went";
  EXPECT_TRUE(LogTexts(1000004).empty()) << "the dropped session is closed silently";
  Sql(u"UPDATE " + Users() + u" SET xc_del = true");
  EXPECT_FALSE(manager.Load(log_, db_));
  // The counter goes from 0 to 1: the moved variables had a single owner all along, and dropping
  // the table releases them once.
  EXPECT_EQ(freed, 1) << "freed with the last table";
  EXPECT_EQ(sessions.SessionCount(), 0U) << "no users: every session closed";
  EXPECT_EQ(LogTexts(1000007).size(), 1U);
  // The context belongs to the fixture and outlives the local web server, so it must not keep
  // pointing at it.
  context_.web = &web_;
}

// The reload bit is cleared by success only. After a failure it stays set, so the reload is still
// due, and requests go on with the old table meanwhile.
TEST_F(CanonicalUsers, AFailedLoadKeepsTheTableAndTheReloadBit) {
  AddUsers({kUserId}, {u"1, 'anna'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  // Apart from setting the reload bit, the request writes a log line and wakes the service loop
  // once.
  manager.RequestReload();
  EXPECT_EQ(LogTexts(kMsgUsersReloadRequested), (std::vector<std::string>{"1"}));
  EXPECT_EQ(context_.wakes.load(), 1);
  SpoilSchema();
  // With the procedure gone, the call itself fails on the server, before any user is read.
  Sql(u"DROP PROCEDURE prgetusers");
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_TRUE(manager.IsReloading());
  NSquemot::RequestContext request(nullptr);
  EXPECT_TRUE(manager.BindUser(request, 1)) << "the old table still binds";
  request.Reset();
}

// The connection is already dead when the load starts, so its first use fails. The outcome must
// match that of a failed call.
TEST_F(CanonicalUsers, ATerminatedConnectionFailsTheLoadTheSameWay) {
  AddUsers({kUserId}, {u"1, 'anna'"});
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  // Sets the bit directly, without the log line and the wake-up that RequestReload adds.
  manager.SetStateBits(kUsersReloading);
  // The load's own connection is ended by another backend.
  Run(admin_, (u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
               u"' AND pid <> pg_backend_pid()")
                  .c_str());
  // The load has to report the lost connection as a failure and must not take it for an empty set
  // of users, which would drop the table.
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_TRUE(manager.IsReloading());
  EXPECT_TRUE(manager.HasTable());
  EXPECT_NE(manager.FindUserByKey(1), nullptr);
}

}  // namespace
}  // namespace vantorel
