/*
 * Covers the parameters a database connection is opened with: either a DSN of their own or a link
 * to alternative parameters, plus login, flags and a learned database name. Set chooses between
 * DSN and chain, and the lookups walk that chain for the login and the final DSN. The default
 * database comes from the learned name or, if the flags allow it, from the dialect.
 */
#include "database/odbc/db_connect_params.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

TEST(DbConnectParams, SetStoresDsnOrChain) {
  DbConnectParams alternative(0, u"alt");
  DbConnectParams p(DbConnectParams::kFallBackToSystemDatabase, u"old", u"learned");

  // Given both, the DSN wins and the alternative is not linked.
  EXPECT_TRUE(p.Set(u"main", &alternative, u"user", u"pwd"));
  EXPECT_EQ(p.dsn(), u"main");
  EXPECT_EQ(p.dsn_length(), 4);
  EXPECT_EQ(p.alternatives(), nullptr);
  EXPECT_EQ(p.user(), u"user");
  EXPECT_EQ(p.password(), u"pwd");
  EXPECT_EQ(p.database_name(), u"") << "Set forgets the learned name";
  EXPECT_EQ(p.flags(), DbConnectParams::kFallBackToSystemDatabase) << "flags untouched";

  // Without a DSN the chain is linked; null login texts keep the old values.
  EXPECT_TRUE(p.Set(nullptr, &alternative, nullptr, nullptr));
  EXPECT_EQ(p.alternatives(), &alternative);
  // The length doubles as the mark of a chain, so it must be compared with kChainDsnLength before
  // it is used as a text length.
  EXPECT_EQ(p.dsn_length(), DbConnectParams::kChainDsnLength);
  EXPECT_EQ(p.user(), u"user");
  EXPECT_EQ(p.password(), u"pwd");

  // With neither a DSN nor a chain there is nothing to connect to, and Set reports it.
  EXPECT_FALSE(p.Set(nullptr, nullptr, nullptr, nullptr));
}

TEST(DbConnectParams, DefaultDatabaseByLearnedNameFallbackAndDialect) {
  struct Case {
    const char* name;
    uint8_t flags;
    std::u16string learned;
    std::u16string expected;
  };
  constexpr uint8_t fallback = DbConnectParams::kFallBackToSystemDatabase;
  // The dialect shares the flags byte with the fallback bit and sits above kDialectShift.
  constexpr uint8_t sql_server = kDialectSqlServer << DbConnectParams::kDialectShift;
  constexpr uint8_t postgres = kDialectPostgreSql << DbConnectParams::kDialectShift;
  // The learned name comes first, even with the fallback set. Without one, the fallback bit and a
  // known dialect are both needed: SQL Server gives master, while an unknown dialect gives an
  // empty name.
  const Case cases[] = {
      {"learned name wins", fallback | postgres, u"vantorelcore", u"vantorelcore"},
      {"sql server fallback", fallback | sql_server, u"", u"master"},
      {"postgres fallback", fallback | postgres, u"", u"postgres"},
      {"fallback, dialect unknown", fallback, u"", u""},
      {"no fallback", postgres, u"", u""},
  };
  for (const auto& c : cases) {
    DbConnectParams p(c.flags, u"dsn", c.learned);
    EXPECT_EQ(p.DefaultDatabase(), c.expected) << c.name;
  }
}

TEST(DbConnectParams, MatchesDatabaseIgnoresCaseOverWholeNames) {
  constexpr uint8_t postgres = kDialectPostgreSql << DbConnectParams::kDialectShift;
  DbConnectParams learned(DbConnectParams::kFallBackToSystemDatabase | postgres, u"dsn", u"vantorelcore");
  EXPECT_TRUE(learned.MatchesDatabase(u"vantorelCore"));
  // A name that is a prefix of the other does not match, in either direction.
  EXPECT_FALSE(learned.MatchesDatabase(u"vantorel"));
  EXPECT_FALSE(learned.MatchesDatabase(u"vantorelcore2"));
  EXPECT_FALSE(learned.MatchesDatabase(nullptr));
  DbConnectParams fallback(DbConnectParams::kFallBackToSystemDatabase | postgres, u"dsn");
  EXPECT_TRUE(fallback.MatchesDatabase(u"POSTGRES"));
  DbConnectParams none(0, u"dsn");
  // An empty default means that no database is known, so even an empty name does not match it.
  EXPECT_FALSE(none.MatchesDatabase(u""));
}

TEST(DbConnectParams, ChainGivesFirstCredentialsAndLastDsn) {
  DbConnectParams last(0, u"last");
  DbConnectParams middle;
  middle.Set(nullptr, &last, u"middle-user", u"middle-pwd");
  DbConnectParams first;
  // Links first to middle to last. The first has no login of its own, so FindCredentials stops at
  // the middle one, while LastDsn goes on to the end.
  first.Set(nullptr, &middle, nullptr, nullptr);

  EXPECT_EQ(first.FindCredentials(), &middle);
  EXPECT_EQ(last.FindCredentials(), nullptr);
  EXPECT_EQ(first.LastDsn(), u"last");
  EXPECT_EQ(first.LastDsnLength(), 4);
  EXPECT_EQ(last.LastDsn(), u"last");
}

TEST(DbConnectParams, UseServiceAccountReplacesLogin) {
  DbConnectParams p(1, u"vantorel", u"vantorelCore");
  p.UseServiceAccount(u"svc", u"p;w}d");
  EXPECT_TRUE(p.has_user());
  EXPECT_EQ(p.user(), u"svc");
  EXPECT_EQ(p.password(), u"p;w}d");
  // The learned database name survives here, whereas Set clears it.
  EXPECT_EQ(p.DefaultDatabase(), u"vantorelCore");
}

}  // namespace
}  // namespace vantorel
