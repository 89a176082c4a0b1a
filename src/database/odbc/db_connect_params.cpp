/*
 * Resolves a connection record whose login and DSN may sit further along a linked chain: the
 * lookups follow `alternatives_` until it is null. What connecting learns is split in two, the
 * name under `learn_mutex_` and bits in the atomic `flags_`; DefaultDatabase combines them and
 * MatchesDatabase builds on its answer. Linked records are held by plain pointer and not owned, so
 * they must outlive the record that links them.
 */
#include "database/odbc/db_connect_params.h"

#include "database/ddl/sql_names.h"
#include "foundation/text/text_case.h"

namespace vantorel {

std::u16string_view SystemDatabaseName(uint8_t dialect) {
  switch (dialect) {
    case kDialectSqlServer:
      return u"master";
    case kDialectPostgreSql:
      return u"postgres";
    default:
      return {};
  }
}

DbConnectParams::DbConnectParams(uint8_t flags, std::u16string_view dsn, std::u16string_view database_name)
    : flags_(flags), dsn_(std::u16string(dsn)), database_name_(database_name) {}

bool DbConnectParams::Set(const char16_t* dsn, const DbConnectParams* alternatives, const char16_t* user,
                          const char16_t* password) {
  {
    std::lock_guard<std::mutex> lock(learn_mutex_);
    database_name_.clear();
  }
  if (user) user_ = std::u16string(user);
  if (password) password_ = std::u16string(password);
  if (dsn) {
    dsn_ = std::u16string(dsn);
    alternatives_ = nullptr;
    return true;
  }
  // Dropping the DSN is what makes dsn_length answer kChainDsnLength; an empty but present DSN
  // would give 0.
  dsn_.reset();
  alternatives_ = alternatives;
  return alternatives != nullptr;
}

std::u16string DbConnectParams::DefaultDatabase() const {
  // Works on a copy, so the lock is already released when the flags are read.
  std::u16string learned = database_name();
  if (!learned.empty()) return learned;
  if (flags() & kFallBackToSystemDatabase) return std::u16string(SystemDatabaseName(Dialect()));
  return {};
}

bool DbConnectParams::MatchesDatabase(const char16_t* name) const {
  if (!name) return false;
  const std::u16string default_database = DefaultDatabase();
  return !default_database.empty() && NSquemot::CompareNoCaseW(name, default_database.c_str()) == 0;
}

const DbConnectParams* DbConnectParams::FindCredentials() const {
  for (const DbConnectParams* p = this; p; p = p->alternatives_) {
    if (p->has_user()) return p;
  }
  return nullptr;
}

std::u16string_view DbConnectParams::LastDsn() const {
  const DbConnectParams* p = this;
  while (p->alternatives_) p = p->alternatives_;
  return p->dsn();
}

int16_t DbConnectParams::LastDsnLength() const {
  const DbConnectParams* p = this;
  while (p->alternatives_) p = p->alternatives_;
  return p->dsn_length();
}

int16_t DbConnectParams::dsn_length() const { return dsn_ ? static_cast<int16_t>(dsn_->size()) : kChainDsnLength; }

void DbConnectParams::UseServiceAccount(std::u16string_view user, std::u16string_view password) {
  user_ = std::u16string(user);
  password_ = std::u16string(password);
}

std::u16string DbConnectParams::database_name() const {
  std::lock_guard<std::mutex> lock(learn_mutex_);
  return database_name_;
}

bool DbConnectParams::LearnDialect(uint8_t detected) {
  std::lock_guard<std::mutex> lock(learn_mutex_);
  uint8_t flags = flags_.load(std::memory_order_acquire);
  // For flags 0x25, the mask leaves 0x20 and the shift gives 1, kDialectSqlServer.
  const uint8_t known = (flags & kDialectMask) >> kDialectShift;
  if (known == kDialectUnknown) {
    // With flags 0x01 and detected 2, this gives 0x01 | 0x40 | 0x04 = 0x45.
    flags = static_cast<uint8_t>((flags & ~kDialectMask) | (detected << kDialectShift) | kDialectKnown);
  } else if (known == detected) {
    flags |= kDialectKnown;
  } else {
    // The dialect bits stay, so Dialect() still answers the recorded dialect after a mismatch.
    flags &= ~kDialectKnown;
  }
  // The load and this store are separate steps; the mutex keeps LearnDatabase's fetch_or from
  // falling between them and being lost.
  flags_.store(flags, std::memory_order_release);
  return (flags & kDialectKnown) != 0;
}

void DbConnectParams::LearnDatabase(std::u16string_view current) {
  std::lock_guard<std::mutex> lock(learn_mutex_);
  if (database_name_.empty()) {
    database_name_ = current;
    flags_.fetch_or(kDatabaseNameLearned | kDatabaseVerified | kOwnsDatabaseName, std::memory_order_acq_rel);
  } else if (FoldedIdentifier(database_name_) == current) {
    flags_.fetch_or(kDatabaseVerified, std::memory_order_acq_rel);
  }
}

}  // namespace vantorel
