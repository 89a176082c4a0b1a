// Loading client registrations of the server's own OAuth endpoints from the
// test cluster: user and service clients, NULL columns, scopes, unknown
// clients and failing statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "access_procedure_tables.h"
#include "database/server_database.h"
#include "database/server_database_pool.h"
#include "foundation/text/utf.h"
#include "oauth_test_sources.h"
#include "system_procedure_live_fixture.h"
#include "users/oauth_client_cache.h"
#include "users/oauth_client_load.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

std::vector<std::string> Sorted(const ScopeSet& scopes) {
  std::vector<std::string> list(scopes.begin(), scopes.end());
  std::sort(list.begin(), list.end());
  return list;
}

class LiveOAuthClientLoad : public test_support::LiveSystemProcedures, public OAuthClientContext {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    if (HasFatalFailure()) return;
    test_support::CreateAccessTables(db_);
    Run(db_,
        u"INSERT INTO rt_xoathr (pdk, hdr_clnid, hdr_clnscr, hdr_rdrur, hdr_addt, hdr_type, hdr_rfrs, hdr_allscp, "
        u"hdr_tstur, hdr_bsz, hdr_vldt, hdr_user, xc_del, xc_arch) VALUES "
        u"(1, 'app', 'secret', 'https://app/cb', NULL, 'c', true, false, true, 64, 3600, NULL, false, false), "
        u"(2, 'svc', 's2', NULL, 'id=%USERID%', 'r', false, true, false, 32, 600, 5, false, false), "
        u"(3, 'bare', NULL, NULL, NULL, 'r', NULL, NULL, NULL, NULL, NULL, NULL, false, false), "
        u"(4, 'tiny', 's4', NULL, NULL, 'p', false, false, false, 8, 60, 6, false, false)");
    Run(db_,
        u"INSERT INTO rt_xoathr_scps_scp (psk, tak, tdk, vl_) VALUES (31, 1, 1, 'read'), (32, 1, 1, 'write'), "
        u"(41, 2, 2, 'jobs'), (42, 2, 2, 'files'), (43, 2, 2, '3'), (51, 3, 3, NULL)");
    Run(db_, u"INSERT INTO rt_users_oauth (psk, tak, tdk, oauthprofile, oauthnegative) VALUES (101, 1, 1, 1, false)");
    Run(db_, u"INSERT INTO rt_users_oauth_scopes (psk, tak, tdk, oauthscope) VALUES (1, 101, 1, 31), (2, 101, 1, 32)");
    scripted_.set_now(777);
    database_ = name_;
  }

  void TearDown() override {
    pool_.Clear();
    LiveSystemProcedures::TearDown();
  }

  // OAuthClientContext.
  ServerDatabasePool* MainDatabasePool() override { return &pool_; }
  OAuthClientCache* ClientCache() override { return cache_; }
  OAuthRegistrationSizes RegistrationSizes() const override { return {}; }
  const OAuthSources& oauth_sources() const override { return scripted_.sources(); }

  // Loads `client` (for `user`, or as a service) into grant_.
  bool Load(std::string_view client, std::optional<int64_t> user) {
    return LoadOAuthClient(*this, log_, holder_, client, grant_, user);
  }

  // The sessions the cluster has counted for the test's database, after every
  // connection that may still hold a count back has handed it in (a backend
  // reports its counters when it goes idle after a forced flush).
  static long CountedSessions(Database& reader, const std::vector<Database*>& others) {
    for (Database* other : others) {
      Run(*other, u"SELECT pg_stat_force_next_flush()");
      (void)other->ResetStatement(nullptr, false);
    }
    Run(reader, u"SELECT pg_stat_force_next_flush()");
    (void)reader.ResetStatement(nullptr, false);
    return QueryInt(reader, u"SELECT sessions::integer FROM pg_stat_database WHERE datname = current_database()");
  }

  test_support::ScriptedOAuthSources scripted_;
  std::u16string database_;  // the main database's name
  std::unique_ptr<ServerDatabase> holder_;
  std::unique_ptr<OAuthGrant> grant_;
  OAuthClientCache* cache_ = nullptr;  // none: every load reads the database
  std::atomic<int> opened_{0};         // connections the pool asked for
  ServerDatabasePool pool_{2, std::chrono::seconds(30), [this](NSquemot::GeneralLog& log) {
                             opened_.fetch_add(1);
                             auto database =
                                 std::make_unique<ServerDatabase>(scratch_params_, database_.c_str(), nullptr);
                             if (database->IsConnected()) return database;
                             log.LogText(kMsgConnectionError, "main");
                             return std::unique_ptr<ServerDatabase>();
                           }};
};

TEST_F(LiveOAuthClientLoad, UserAndServiceClients) {
  ASSERT_TRUE(Load("app", 1)) << test_support::Joined(log_);
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(grant_->created, 777);
  EXPECT_EQ(grant_->client_id, "app");
  EXPECT_EQ(grant_->client_secret_digest, DigestOfSecret("secret"));
  EXPECT_EQ(grant_->redirect_uri, "https://app/cb");
  EXPECT_EQ(grant_->additional_data, std::nullopt);
  EXPECT_TRUE(grant_->refreshable);
  EXPECT_TRUE(grant_->check_redirect);
  EXPECT_FALSE(grant_->default_all_scopes);
  EXPECT_TRUE(grant_->no_service_user);
  EXPECT_FALSE(grant_->service_load);
  EXPECT_TRUE(grant_->from_registration);
  EXPECT_EQ(grant_->user_id, 1);
  EXPECT_EQ(grant_->registration_key, 1);
  EXPECT_EQ(grant_->token_bytes, 64);
  EXPECT_EQ(grant_->lifetime, 3600);
  EXPECT_EQ(Sorted(grant_->scopes), (std::vector<std::string>{"read", "write"}));

  // The same connection serves the next load.
  ASSERT_TRUE(Load("SVC", std::nullopt)) << test_support::Joined(log_);
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(grant_->client_id, "SVC");
  EXPECT_EQ(grant_->client_secret_digest, DigestOfSecret("s2"));
  EXPECT_EQ(grant_->additional_data, "id=%USERID%");
  EXPECT_TRUE(grant_->service_load);
  EXPECT_TRUE(grant_->default_all_scopes);
  EXPECT_FALSE(grant_->no_service_user);
  EXPECT_EQ(grant_->service_user_id, 5);
  EXPECT_EQ(grant_->user_id, 0);
  EXPECT_EQ(grant_->registration_key, 2);
  EXPECT_EQ(grant_->token_bytes, 32);
  EXPECT_EQ(grant_->lifetime, 600);
  EXPECT_EQ(Sorted(grant_->scopes), (std::vector<std::string>{"3", "files", "jobs"}));
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);
}

TEST_F(LiveOAuthClientLoad, NullColumnsAndTheTokenSizeFloor) {
  ASSERT_TRUE(Load("bare", std::nullopt)) << test_support::Joined(log_);
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(grant_->client_secret_digest, std::nullopt);
  EXPECT_EQ(grant_->redirect_uri, std::nullopt);
  EXPECT_FALSE(grant_->refreshable);
  EXPECT_FALSE(grant_->check_redirect);
  EXPECT_FALSE(grant_->default_all_scopes);
  EXPECT_TRUE(grant_->no_service_user);
  EXPECT_EQ(grant_->token_bytes, kDefaultTokenBytes);
  EXPECT_EQ(grant_->lifetime, kDefaultTokenLifetime);
  EXPECT_TRUE(grant_->scopes.empty());  // a NULL scope is skipped
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);

  ASSERT_TRUE(Load("tiny", std::nullopt));
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(grant_->token_bytes, kMinimumTokenBytes);
  EXPECT_EQ(grant_->lifetime, 60);
  EXPECT_EQ(log_.Texts(kMsgTokenSizeRaised), std::vector<std::string>{"tiny"});
  EXPECT_FALSE(log_.Contains("s4"));  // never the secret
}

TEST_F(LiveOAuthClientLoad, UnknownClientsAndFailures) {
  struct Case {
    const char* client;
    std::optional<int64_t> user;
  };
  // Unknown: no registration, a user-side client asked as a service, a
  // user without an identity row.
  for (const Case& c : {Case{"nobody", std::nullopt}, Case{"app", std::nullopt}, Case{"app", 2}}) {
    grant_ = std::make_unique<OAuthGrant>();
    EXPECT_TRUE(Load(c.client, c.user)) << c.client;
    EXPECT_EQ(grant_, nullptr) << c.client;
    EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);
  }
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);

  // A statement that fails: false, no grant, its report logged; the
  // connection that saw the failure is closed, not lent again, and a new
  // one serves the next load.
  Run(db_, u"ALTER TABLE rt_xoathr_scps_scp RENAME TO rt_xoathr_scps_gone");
  EXPECT_FALSE(Load("svc", std::nullopt));
  EXPECT_EQ(grant_, nullptr);
  EXPECT_FALSE(log_.lines().empty());
  EXPECT_EQ(pool_.OpenCount(), 0u);
  Run(db_, u"ALTER TABLE rt_xoathr_scps_gone RENAME TO rt_xoathr_scps_scp");
  EXPECT_TRUE(Load("svc", std::nullopt)) << test_support::Joined(log_);
  EXPECT_NE(grant_, nullptr);
  EXPECT_EQ(pool_.IdleCount(), 1u);

  // A connection the caller holds serves the load; the pool lends none.
  holder_ = std::make_unique<ServerDatabase>(scratch_params_, database_.c_str(), nullptr);
  const int opened = opened_.load();
  pool_.Clear();
  EXPECT_TRUE(Load("svc", std::nullopt)) << test_support::Joined(log_);
  EXPECT_NE(grant_, nullptr);
  EXPECT_EQ(opened_.load(), opened);
  EXPECT_EQ(pool_.OpenCount(), 0u);

  // No main connection.
  holder_.reset();
  database_ = u"vt_no_such_database";
  CapturedLog log;
  EXPECT_FALSE(LoadOAuthClient(*this, log, holder_, "svc", grant_, std::nullopt));
  EXPECT_EQ(grant_, nullptr);
  EXPECT_EQ(log.Texts(kMsgConnectionError), std::vector<std::string>{"main"});
}

// Grants in a row, and from several threads at once, run on the pool's few
// sessions: the cluster counts no new session for them, however many loads.
TEST_F(LiveOAuthClientLoad, ManyLoadsOpenNoNewSessions) {
  ASSERT_TRUE(Load("svc", std::nullopt)) << test_support::Joined(log_);
  PooledDatabase warm = pool_.Borrow(log_);
  ASSERT_TRUE(warm);
  const long before = CountedSessions(db_, {&*warm});
  ASSERT_GT(before, 0);
  warm.Release();

  constexpr int kLoads = 1000;
  for (int i = 0; i < kLoads; ++i) {
    ASSERT_TRUE(Load(i % 2 == 0 ? "svc" : "app", i % 2 == 0 ? std::nullopt : std::optional<int64_t>(1)))
        << i << test_support::Joined(log_);
    ASSERT_NE(grant_, nullptr) << i;
  }
  warm = pool_.Borrow(log_);
  ASSERT_TRUE(warm);
  EXPECT_EQ(CountedSessions(db_, {&*warm}), before) << "a load opened a session of its own";
  warm.Release();
  EXPECT_EQ(opened_.load(), 1);

  // Four threads share the pool's two connections.
  std::vector<std::thread> threads;
  threads.reserve(4);
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, &failed] {
      CapturedLog log;
      std::unique_ptr<ServerDatabase> holder;
      for (int i = 0; i < 50; ++i) {
        std::unique_ptr<OAuthGrant> grant;
        if (!LoadOAuthClient(*this, log, holder, "svc", grant, std::nullopt) || !grant) failed.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LE(pool_.OpenCount(), 2u);
  EXPECT_LE(opened_.load(), 2);
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);
}

// A service client's registration is read once and then answered from the
// cache, the database untouched (the scopes' table is gone meanwhile), until
// the cache is emptied or the entry's lifetime runs out; a user's view is
// read every time, and an unknown client is never filed.
TEST_F(LiveOAuthClientLoad, ServiceClientsComeFromTheCache) {
  OAuthClientCache cache(4, 10);
  cache_ = &cache;
  ASSERT_TRUE(Load("svc", std::nullopt)) << test_support::Joined(log_);
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(cache.size(), 1u);
  ASSERT_TRUE(Load("nobody", std::nullopt));
  EXPECT_EQ(grant_, nullptr);
  EXPECT_EQ(cache.size(), 1u);

  Run(db_, u"ALTER TABLE rt_xoathr_scps_scp RENAME TO rt_xoathr_scps_gone");
  scripted_.set_now(786);
  ASSERT_TRUE(Load("svc", std::nullopt)) << test_support::Joined(log_);
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(grant_->created, 786);
  EXPECT_EQ(grant_->client_id, "svc");
  EXPECT_EQ(grant_->client_secret_digest, DigestOfSecret("s2"));
  EXPECT_EQ(grant_->additional_data, "id=%USERID%");
  EXPECT_TRUE(grant_->service_load);
  EXPECT_EQ(grant_->service_user_id, 5);
  EXPECT_EQ(grant_->registration_key, 2);
  EXPECT_EQ(grant_->token_bytes, 32);
  EXPECT_EQ(grant_->lifetime, 600);
  EXPECT_EQ(Sorted(grant_->scopes), (std::vector<std::string>{"3", "files", "jobs"}));
  // Narrowing the copy leaves the cached registration whole.
  grant_->ClearScopes();
  ASSERT_TRUE(Load("svc", std::nullopt));
  ASSERT_NE(grant_, nullptr);
  EXPECT_EQ(grant_->scopes.size(), 3u);
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);
  // The user's view reads the database, which fails without the table.
  CapturedLog failed;
  EXPECT_FALSE(LoadOAuthClient(*this, failed, holder_, "app", grant_, 1));
  EXPECT_FALSE(failed.lines().empty());
  Run(db_, u"ALTER TABLE rt_xoathr_scps_gone RENAME TO rt_xoathr_scps_scp");

  // A change the instance did not make shows once the entry is emptied or
  // its time is up, never before.
  Run(db_, u"UPDATE rt_xoathr SET hdr_clnscr = 'changed' WHERE pdk = 2");
  ASSERT_TRUE(Load("svc", std::nullopt));
  EXPECT_EQ(grant_->client_secret_digest, DigestOfSecret("s2"));
  cache.Invalidate();
  ASSERT_TRUE(Load("svc", std::nullopt));  // read at 786
  EXPECT_EQ(grant_->client_secret_digest, DigestOfSecret("changed"));
  struct Step {
    int64_t now;
    const char* stored;  // the secret in the table before the load
    const char* loaded;
  };
  // Read again at 796 (786 + 10), then the clock steps back behind it.
  for (const Step& step : {Step{795, "again", "changed"}, Step{796, "again", "again"}, Step{790, "back", "back"},
                           Step{799, "later", "back"}}) {
    const std::u16string update =
        u"UPDATE rt_xoathr SET hdr_clnscr = '" + NSquemot::ToUtf16(step.stored) + u"' WHERE pdk = 2";
    Run(db_, update.c_str());
    scripted_.set_now(step.now);
    ASSERT_TRUE(Load("svc", std::nullopt)) << step.now;
    ASSERT_NE(grant_, nullptr);
    EXPECT_EQ(grant_->client_secret_digest, DigestOfSecret(step.loaded)) << step.now;
  }

  // A registration that went away is answered from the cache until it is
  // emptied.
  Run(db_, u"UPDATE rt_xoathr SET xc_del = true WHERE pdk = 2");
  ASSERT_TRUE(Load("svc", std::nullopt));
  EXPECT_NE(grant_, nullptr);
  cache.Invalidate();
  ASSERT_TRUE(Load("svc", std::nullopt));
  EXPECT_EQ(grant_, nullptr);
  EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace vantorel
