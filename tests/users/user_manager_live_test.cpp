// The user load on the live server: users written with SQL into the users
// table of a model whose system tables and procedures are installed as the
// generators write them, loaded through prgetusers (and prgetaddroles and
// prgetmessages) by the user manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/identity/request_context.h"
#include "live_users.h"
#include "users/sessions/web_session_table.h"

namespace vantorel {
namespace {

using test_support::Joined;
using test_support::LiveUsers;

TEST_F(LiveUsers, LoadsEveryColumnAndTheNullDefaults) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login, __role__, __dname__, secret, __email__, __r_admin__, __r_live__, "
      u"__r_repeat__, __r_publoads__, __r_impersonate__, __folder__, __division__, __intid__, __notes__, "
      u"__sms_auth__, __lang__, __mail_profile__, __impersonate__) VALUES "
      u"(5, 'Anna  ', 0, 'Anna Nováková ', '0a0B0c0D', 'anna@x.cz ', true, true, true, true, true, 'F', '12', "
      u"'77', 'poznámka', 'S', 'cs', '-9', 'U7-8; 3-D')");
  Sql(u"INSERT INTO rt_users (pdk, login) VALUES (9, 'BOB')");
  Sql(u"INSERT INTO messages (id, sender, recipient, type, submit) VALUES (41, 5, 9, 1, LOCALTIMESTAMP)");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(LogTexts(kMsgUsersLoaded), (std::vector<std::string>{"2"}));
  EXPECT_EQ(manager.last_message_id(), 41);

  const UserEntry* anna = manager.FindByLoginName(u"anna");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->key(), 5);
  EXPECT_EQ(anna->role(), 1) << "role 0 acts as 1";
  EXPECT_EQ(anna->Text(UserText::kDisplayName), u"Anna Nováková");
  EXPECT_EQ(anna->Text(UserText::kEmail), u"anna@x.cz");
  EXPECT_EQ(std::vector<uint8_t>(anna->digest().begin(), anna->digest().end()),
            (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_TRUE(anna->HasRight(kRightAdmin));
  EXPECT_TRUE(anna->HasRight(kRightLive));
  EXPECT_TRUE(anna->HasRight(15));
  EXPECT_TRUE(anna->HasRight(kRightPublicLoads));
  EXPECT_TRUE(anna->HasRight(kRightImpersonate));
  EXPECT_FALSE(anna->HasRight(1));
  EXPECT_EQ(anna->Text(UserText::kFolder), u"F");
  EXPECT_EQ(anna->division(), 12);
  EXPECT_EQ(anna->internal_id(), 77);
  EXPECT_EQ(anna->Text(UserText::kNotes), u"poznámka");
  EXPECT_EQ(anna->sms_auth(), u'S');
  EXPECT_EQ(anna->Text(UserText::kLanguage), u"cs");
  EXPECT_EQ(anna->mail_profile(), -9);
  EXPECT_EQ(anna->Text(UserText::kImpersonationList), u"U7-8; 3-D");

  const UserEntry* bob = manager.FindByLoginName(u"bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->mail_profile(), kNoMailProfile);
  EXPECT_EQ(bob->division(), 1);
  EXPECT_EQ(bob->internal_id(), 0);
  EXPECT_EQ(std::vector<uint8_t>(bob->digest().begin(), bob->digest().end()), (std::vector<uint8_t>(4, 0)));
  EXPECT_EQ(bob->Text(UserText::kDisplayName), u"");
  EXPECT_EQ(bob->sms_auth(), u'\0');
  for (std::size_t right = 0; right < kUserRightCount; ++right) EXPECT_FALSE(bob->HasRight(right));
  EXPECT_TRUE(mail_.worker_flags.load() & kMailWorkerUsersChanged);
}

TEST_F(LiveUsers, UnreadableDigestsLeaveOnlyTheirUsersOut) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login, secret) VALUES (1, 'short', '0A0B0C'), (2, 'nonhex', '0A0B0C0G'), "
      u"(3, 'long', '0A0B0C0D0E'), (4, 'good', '01020304'), (5, 'empty', '')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(LogTexts(kMsgUsersLoadFailed), (std::vector<std::string>{"1", "2", "3", "5"}));
  for (const char16_t* gone : {u"short", u"nonhex", u"long", u"empty"}) {
    EXPECT_EQ(manager.FindByLoginName(gone), nullptr);
  }
  ASSERT_NE(manager.FindByLoginName(u"good"), nullptr);
  EXPECT_EQ(manager.FindByLoginName(u"good")->digest()[3], 4);
  // Nothing of a digest reaches the log.
  EXPECT_FALSE(log_.Contains("0A0B0C"));
}

TEST_F(LiveUsers, NoUsersDropTheTableAndCloseEverySession) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  Sql(u"UPDATE rt_users SET xc_del = true");
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_EQ(LogTexts(kMsgUsersLoadFailed), (std::vector<std::string>{"empty"}));
  EXPECT_FALSE(manager.HasTable());
  EXPECT_EQ(web_.Events(), (std::vector<std::string>{"close all"}));
  NSquemot::RequestContext request(nullptr);
  EXPECT_FALSE(manager.BindUser(request, 1));

  Sql(u"UPDATE rt_users SET xc_del = false");
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_TRUE(manager.BindUser(request, 1));
  request.Reset();
}

TEST_F(LiveUsers, AdditionalRolesLoadWhenMapped) {
  Install(true);
  Sql(u"INSERT INTO rt_users (pdk, login, __role__) VALUES (1, 'anna', 2), (3, 'carl', 1)");
  Sql(u"INSERT INTO rt_users_roles (psk, tak, addrole, __deleted__) VALUES (1, 3, 6, false), (2, 1, 5, false), "
      u"(3, 1, 5, false), (4, 1, 9, false), (5, 7, 4, false), (6, 3, 4, true)");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(manager.FindUserByKey(1)->PickRole(u"4,5"), 5);
  EXPECT_EQ(manager.FindUserByKey(1)->PickRole(u"9"), 2) << "beyond the role count";
  EXPECT_EQ(manager.FindUserByKey(3)->PickRole(u"4,6"), 6);
  EXPECT_EQ(manager.FindUserByKey(3)->additional_roles.size(), 1U);
}

TEST_F(LiveUsers, UnmappedAdditionalRolesAreNeverAskedFor) {
  // Without the mapping prgetaddroles does not exist: a call would fail.
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login, __role__) VALUES (1, 'anna', 2)");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_TRUE(manager.FindUserByKey(1)->additional_roles.empty());
}

struct CacheCase {
  const char* name;
  bool msg_all;
  bool live;
  bool avoid_zero;
  bool user_zero_has_cache;
  bool user_five_has_cache;
};

TEST_F(LiveUsers, QualifyingUsersGetTheirUndeliveredMessages) {
  Install(false);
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
    Sql(u"DELETE FROM messages");
    Sql(u"DELETE FROM rt_users");
    std::u16string users = u"INSERT INTO rt_users (pdk, login, __r_live__) VALUES (0, 'system', ";
    users += live;
    users += u"), (5, 'anna', ";
    users += live;
    users += u"), (6, 'bob', false)";
    Sql(users);
    Sql(u"INSERT INTO messages (id, sender, recipient, type, submit, delivered, msg, data, avoidjoin) VALUES "
        u"(1, 0, 5, 7, '2026-01-02 03:04:05', NULL, repeat('ž', 900), '\\x00ab'::bytea, true), "
        u"(2, 0, 5, 8, '2026-01-02 03:04:06', NULL, NULL, NULL, false), "
        u"(3, 0, 5, 9, '2026-01-02 03:04:07', '2026-01-03 00:00:00', 'delivered', NULL, false), "
        u"(4, 5, 0, 1, '2026-01-02 03:04:08', NULL, 'to system', NULL, false)");
    UserManager manager(context_);
    ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
    const UserEntry& zero = *manager.FindUserByKey(0);
    const UserEntry& anna = *manager.FindUserByKey(5);
    EXPECT_EQ(zero.message_cache != nullptr, c.user_zero_has_cache);
    EXPECT_EQ(anna.message_cache != nullptr, c.user_five_has_cache);
    EXPECT_EQ(manager.FindUserByKey(6)->message_cache != nullptr, c.msg_all);
    if (anna.message_cache) {
      EXPECT_EQ(anna.message_cache->MessageCount(), 2U) << "the delivered one stays out";
      const std::optional<UserMessage> whole = anna.message_cache->Find(1);
      ASSERT_TRUE(whole);
      ASSERT_TRUE(whole->text);
      EXPECT_EQ(*whole->text, std::u16string(900, u'ž'));
      EXPECT_EQ(whole->data, (std::vector<uint8_t>{0x00, 0xAB}));
      EXPECT_TRUE(whole->avoid_join);
      EXPECT_EQ(whole->type, 7U);
      EXPECT_EQ(whole->submitted.second, 5);
      const std::optional<UserMessage> empty = anna.message_cache->Find(2);
      ASSERT_TRUE(empty);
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

TEST_F(LiveUsers, ALostRightTakesTheCacheAndAGainedOneLoadsIt) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login, __r_live__) VALUES (1, 'anna', true), (2, 'bob', false)");
  Sql(u"INSERT INTO messages (id, sender, recipient, type, submit, msg) VALUES "
      u"(1, 1, 2, 1, LOCALTIMESTAMP, 'for bob'), (2, 2, 1, 1, LOCALTIMESTAMP, 'for anna')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  ASSERT_NE(manager.FindUserByKey(1)->message_cache, nullptr);
  const MessageCache* kept = manager.FindUserByKey(1)->message_cache.get();
  EXPECT_EQ(manager.FindUserByKey(2)->message_cache, nullptr);

  Sql(u"UPDATE rt_users SET __r_live__ = NOT __r_live__");
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(manager.FindUserByKey(1)->message_cache, nullptr);
  ASSERT_NE(manager.FindUserByKey(2)->message_cache, nullptr);
  EXPECT_EQ(manager.FindUserByKey(2)->message_cache->MessageCount(), 1U);

  // A user who keeps the right keeps the very same cache.
  Sql(u"UPDATE rt_users SET __r_live__ = true");
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  const MessageCache* bobs = manager.FindUserByKey(2)->message_cache.get();
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(manager.FindUserByKey(2)->message_cache.get(), bobs);
  EXPECT_NE(kept, nullptr);
}

TEST_F(LiveUsers, AFailedCacheLoadIsReportedAndTheLoadStillSucceeds) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login, __r_live__) VALUES (1, 'anna', true)");
  Sql(u"CREATE OR REPLACE FUNCTION public.prgetmessages(recipient bigint) RETURNS TABLE(id bigint, sender bigint, "
      u"type bigint, submit timestamp without time zone, msg text, data bytea, avoidjoin boolean) LANGUAGE plpgsql "
      u"AS $$ BEGIN RAISE EXCEPTION 'no messages today'; END $$");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  EXPECT_EQ(LogTexts(kMsgMessageCachesNotLoaded).size(), 1U);
  EXPECT_NE(manager.FindUserByKey(1), nullptr);
}

TEST_F(LiveUsers, AReloadMovesRuntimeFieldsAndSessionsToTheNewEntries) {
  Install(false);
  // The web server's seam is the real session table.
  WebSessionTable sessions(&log_, WebSessionSettings{});
  SessionTableWebServer web(sessions);
  context_.web = &web;
  Sql(u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna'), (2, 'bob')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  UserEntry* anna = manager.FindUserByKey(1);
  anna->last_logon = 1234;
  anna->temporary_value = std::make_unique<std::u16string>(u"temp");
  static int freed = 0;
  anna->script_variables = UserEntry::ScriptVariables(new int(7), [](void* p) {
    ++freed;
    delete static_cast<int*>(p);
  });
  manager.FindUserByKey(2)->last_logon = 99;
  uint64_t session_of[3] = {};
  for (const int64_t key : {1, 2}) {
    NSquemot::RequestContext request(nullptr);
    request.user_entry = manager.FindUserByKey(key);
    WebSession* session = sessions.CreateSession(key, request, nullptr, nullptr, nullptr);
    session_of[key] = session->id();
    request.session = session;  // the request's reset gives the hold back
  }

  Sql(u"DELETE FROM rt_users WHERE pdk = 2");
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  const UserEntry* moved = manager.FindUserByKey(1);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, anna);
  EXPECT_EQ(moved->last_logon, 1234);
  ASSERT_TRUE(moved->temporary_value);
  EXPECT_EQ(*moved->temporary_value, u"temp");
  ASSERT_TRUE(moved->script_variables);
  EXPECT_EQ(*static_cast<int*>(moved->script_variables.get()), 7);
  EXPECT_EQ(freed, 0) << "moved, not freed with the old entry";
  EXPECT_EQ(manager.FindUserByKey(2), nullptr);
  WebSession* kept = sessions.FindSession(1, session_of[1]);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->user(), moved) << "the session follows its user";
  kept->UnlockRead();
  EXPECT_EQ(sessions.FindSession(2, session_of[2]), nullptr) << "the removed user's session went";
  EXPECT_TRUE(LogTexts(1000004).empty()) << "the dropped session is closed silently";
  Sql(u"DELETE FROM rt_users");
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_EQ(freed, 1) << "freed with the last table";
  EXPECT_EQ(sessions.SessionCount(), 0U) << "no users: every session closed";
  EXPECT_EQ(LogTexts(1000007).size(), 1U);
  context_.web = &web_;
}

TEST_F(LiveUsers, AFailedLoadKeepsTheTableAndTheReloadBit) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  manager.RequestReload();
  EXPECT_EQ(LogTexts(kMsgUsersReloadRequested), (std::vector<std::string>{"1"}));
  EXPECT_EQ(context_.wakes.load(), 1);
  Sql(u"DROP PROCEDURE prgetusers");
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_TRUE(manager.IsReloading());
  NSquemot::RequestContext request(nullptr);
  EXPECT_TRUE(manager.BindUser(request, 1)) << "the old table still binds";
  request.Reset();
}

TEST_F(LiveUsers, ATerminatedConnectionFailsTheLoadTheSameWay) {
  Install(false);
  Sql(u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna')");
  UserManager manager(context_);
  ASSERT_TRUE(manager.Load(log_, db_)) << Joined(log_);
  manager.SetStateBits(kUsersReloading);
  // The load's own connection is ended by another backend.
  Run(admin_, (u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name_ +
               u"' AND pid <> pg_backend_pid()")
                  .c_str());
  EXPECT_FALSE(manager.Load(log_, db_));
  EXPECT_TRUE(manager.IsReloading());
  EXPECT_TRUE(manager.HasTable());
  EXPECT_NE(manager.FindUserByKey(1), nullptr);
}

}  // namespace
}  // namespace vantorel
