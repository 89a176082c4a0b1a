#pragma once
// The parameters of a database connection: a data source name or a chain of
// alternative records, the login, and what connecting has learned about the
// server (its dialect and the database the data source leads to).
//
// The configuration (DSN, login, chain) is written while the record is set up
// and only read afterwards. The learned part is written by Database::Connect
// from whichever thread connects first, so it is guarded by `learn_mutex_`;
// the flag byte is atomic so that readers never see a torn update.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Dialect of the server behind a connection.
enum DbDialect : uint8_t {
  kDialectUnknown = 0,
  kDialectSqlServer = 1,
  kDialectPostgreSql = 2,
};

class DbConnectParams {
 public:
  // Flag bits.
  static constexpr uint8_t kFallBackToSystemDatabase = 0x01;
  static constexpr uint8_t kDatabaseNameLearned = 0x02;
  static constexpr uint8_t kDialectKnown = 0x04;
  static constexpr uint8_t kDatabaseVerified = 0x08;
  static constexpr uint8_t kOwnsDatabaseName = 0x10;
  static constexpr uint8_t kDialectMask = 0x60;
  static constexpr int kDialectShift = 5;
  // DSN length of a record that uses a chain of alternatives (SQL_NTS).
  static constexpr int16_t kChainDsnLength = -3;

  DbConnectParams() = default;
  // A record with the given flags and DSN; `database_name`, when not empty, is
  // taken as the database the record leads to.
  DbConnectParams(uint8_t flags, std::u16string_view dsn, std::u16string_view database_name = {});
  DbConnectParams(const DbConnectParams&) = delete;
  DbConnectParams& operator=(const DbConnectParams&) = delete;

  // Forgets the database name; stores user and password (a null text leaves
  // the value as it was); with a DSN stores it, drops the chain and answers
  // true; without one links `alternatives` and answers whether it is given.
  // The flags are not touched.
  bool Set(const char16_t* dsn, const DbConnectParams* alternatives, const char16_t* user, const char16_t* password);

  // The learned database name; otherwise, with kFallBackToSystemDatabase,
  // the dialect's system database ("master", "postgres"); otherwise empty.
  std::u16string DefaultDatabase() const;

  // Whether `name` equals DefaultDatabase, ignoring case.
  bool MatchesDatabase(const char16_t* name) const;

  // The first record of this one and its chain that has a user; null when
  // none has.
  const DbConnectParams* FindCredentials() const;

  // DSN of the last record of the chain, and its length (kChainDsnLength
  // when that record has no DSN).
  std::u16string_view LastDsn() const;
  int16_t LastDsnLength() const;

  // Bits 5-6 of the flags: one of DbDialect.
  uint8_t Dialect() const { return (flags() & kDialectMask) >> kDialectShift; }

  // Logs in with the account given to the process instead of the record's own.
  void UseServiceAccount(std::u16string_view user, std::u16string_view password);

  uint8_t flags() const { return flags_.load(std::memory_order_acquire); }
  void set_flags(uint8_t flags) { flags_.store(flags, std::memory_order_release); }

  std::u16string_view dsn() const { return dsn_ ? std::u16string_view(*dsn_) : std::u16string_view(); }
  int16_t dsn_length() const;
  const DbConnectParams* alternatives() const { return alternatives_; }
  bool has_user() const { return user_.has_value(); }
  std::u16string_view user() const { return user_ ? std::u16string_view(*user_) : std::u16string_view(); }
  std::u16string_view password() const { return password_ ? std::u16string_view(*password_) : std::u16string_view(); }
  // The database name learned from the server (or given at construction);
  // empty when none.
  std::u16string database_name() const;

 private:
  friend class Database;

  // Records the dialect a connection detected. A record that knows no dialect
  // learns it; one that knows a dialect keeps kDialectKnown only when the two
  // agree. Answers whether the dialect is now known.
  bool LearnDialect(uint8_t detected);

  // Records the database a PostgreSQL connection reached: a record without a
  // name learns it (kDatabaseNameLearned, kDatabaseVerified,
  // kOwnsDatabaseName); one whose name leads there is marked verified.
  void LearnDatabase(std::u16string_view current);

  std::atomic<uint8_t> flags_{0};
  std::optional<std::u16string> dsn_;
  std::optional<std::u16string> user_;
  std::optional<std::u16string> password_;
  const DbConnectParams* alternatives_ = nullptr;

  mutable std::mutex learn_mutex_;
  std::u16string database_name_;  // guarded by learn_mutex_
};

// Name of the dialect's system database, or empty for an unknown dialect.
std::u16string_view SystemDatabaseName(uint8_t dialect);

}  // namespace vantorel
