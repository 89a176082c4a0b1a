/*
 * Replaces the passwords held in two databases with their digests, row by row. hashPasswords
 * checks the digest size, draws the random digest for key 0, opens a transaction on each database
 * and then runs one ConversionPass over the archive and after it the main database. Run fetches a
 * key and password through a connection it opens itself, and Store sends the digest through the
 * caller's connection before the next fetch, so the read cursor stays open across the writes. A
 * false result from either pass leaves hashPasswords before the commits.
 */
#include "users/password_conversion.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/transaction_scope.h"
#include "definitions/system_procedures/user_procedures.h"
#include "foundation/crypto/random_bytes.h"
#include "users/password_digest.h"

namespace vantorel {
namespace {

// One pass over one database: rows read through a connection of its own,
// digests written through `update`.
class ConversionPass {
 public:
  ConversionPass(const PasswordConversion& conversion, NSquemot::GeneralLog& log, const PasswordDigest& key_zero)
      : conversion_(conversion), log_(log), key_zero_(key_zero) {}

  [[nodiscard]] bool Run(Database& update, bool main_pass) {
    const std::u16string& name = main_pass ? conversion_.main_database : conversion_.archive_database;
    DbConnectParams& params =
        main_pass || conversion_.archive_params == nullptr ? *conversion_.params : *conversion_.archive_params;
    ServerDatabase reading(params, name.c_str(), conversion_.owner, nullptr, 0, nullptr, 0, ProcessOdbcEnvironment(),
                           &log_);
    if (!reading.IsConnected()) {
      (void)reading.ReportError(&log_, nullptr);
      log_.LogText(kMsgConnectionError, main_pass ? "hashPasswords" : "hashPasswords - arch");
      return false;
    }
    const RoutineDescriptor& list =
        main_pass ? PasswordListRoutine(conversion_.users_as_rows) : ArchivePasswordListRoutine();
    RoutineCall call(reading, &log_, list);
    int64_t key = 0;
    SQLLEN key_indicator = 0;
    // Each Fetch writes into these locals through the addresses bound below, so they must stay in
    // place until the columns are unbound or the statement is reset. The buffer has one unit more
    // than the longest password for the terminator ODBC writes: 129 units, or 258 bytes, at the
    // default length of 128.
    std::vector<char16_t> password(conversion_.password_length + 1);
    SQLLEN password_indicator = 0;
    if (!call.Start(nullptr, {}) || !call.NextSet() ||
        !reading.BindCol(&log_, 1, SQL_C_SBIGINT, &key, sizeof key, &key_indicator) ||
        !reading.BindCol(&log_, 2, SQL_C_WCHAR, password.data(),
                         static_cast<int32_t>(password.size() * sizeof(char16_t)), &password_indicator)) {
      return Failed(call, reading, "prgetpwd");
    }
    const std::size_t digest_size = NSquemot::DigestSize(conversion_.kind);
    for (;;) {
      if (!reading.CheckUsable(&log_)) return Failed(call, reading, "prgetpwd");
      const SQLRETURN fetched = reading.Api().Fetch(reading.StatementHandle());
      if (fetched == SQL_NO_DATA) break;
      if (!reading.CheckResult(&log_, fetched, u"Fetch", nullptr, true, false)) {
        return Failed(call, reading, "prgetpwd");
      }
      PasswordDigest digest;
      digest.size = digest_size;
      // A NULL password reports SQL_NULL_DATA (-1) and an empty one 0; both skip the digest and
      // keep the zero bytes that PasswordDigest starts with.
      if (password_indicator > 0) {
        // A password longer than the buffer is digested as far as it was read.
        const std::size_t bytes = std::min<std::size_t>(static_cast<std::size_t>(password_indicator),
                                                        (password.size() - 1) * sizeof(char16_t)) &
                                  ~std::size_t{1};
        // With the 129-unit buffer, an indicator of 300 bytes is cut to 256, which gives 128
        // units; the mask above drops an odd last byte.
        if (!DigestPassword(conversion_.kind, std::u16string_view(password.data(), bytes / 2), digest)) {
          return Failed(call, reading, "Execute");
        }
      } else if (main_pass && key == 0) {
        // Reached only when key 0 has no password; a key-0 row that holds one is digested like the
        // others.
        digest = key_zero_;
      }
      // Store has logged its own failure, so no step name is passed on.
      if (!Store(update, key, digest)) return Failed(call, reading, nullptr);
    }
    const bool finished = call.Finish();
    (void)reading.UnbindCols(&log_);
    if (!finished) {
      log_.LogText(kMsgStatementError, "prgetpwd");
      return false;
    }
    return true;
  }

 private:
  // Writes one row's digest through prchngpwd.
  [[nodiscard]] bool Store(Database& update, int64_t key, const PasswordDigest& digest) {
    std::u16string text = DigestHexText(digest.View());
    SQLLEN key_indicator = 0;
    SQLLEN text_indicator = SQL_NTS;
    int32_t status = 0;
    RoutineCall call(update, &log_, ChangePasswordRoutine());
    const std::vector<RoutineArgument> arguments = {
        {&key, 0, 0, &key_indicator},
        {text.data(), static_cast<int32_t>((text.size() + 1) * sizeof(char16_t)), static_cast<uint32_t>(text.size()),
         &text_indicator}};
    const bool started = call.Start(&status, arguments);
    if (started) {
      // ODBC may deliver a routine's return status only after its result sets are used up, so they
      // are drained before status is read.
      while (call.NextSet()) {
      }
    }
    // Finish stands first so that it also runs after a failed start.
    const bool done = call.Finish() && started;
    // The arguments point to this call's locals, so their bindings must not last into the next
    // row.
    if (!update.ResetParams(&log_) || !update.CloseCursor(&log_)) (void)update.ResetStatement(&log_, false);
    if (!done) {
      log_.LogText(kMsgStatementError, "prchngpwd");
      return false;
    }
    if (status != 0) {
      (void)update.ReportError(&log_, nullptr);
      log_.LogInt32(kMsgStatementError, status);
      return false;
    }
    return true;
  }

  [[nodiscard]] bool Failed(RoutineCall& call, Database& reading, const char* step) {
    (void)call.Finish();
    (void)reading.ResetStatement(&log_, false);
    if (step != nullptr) log_.LogText(kMsgStatementError, step);
    return false;
  }

  const PasswordConversion& conversion_;
  NSquemot::GeneralLog& log_;
  const PasswordDigest& key_zero_;
};

}  // namespace

bool hashPasswords(const PasswordConversion& conversion, Database& main, Database& archive, NSquemot::GeneralLog& log) {
  const std::size_t digest_size = NSquemot::DigestSize(conversion.kind);
  // A size of 0 leaves nothing to store, and one above kMaxPasswordDigest would overrun
  // key_zero.bytes in the fill below.
  if (conversion.params == nullptr || digest_size == 0 || digest_size > kMaxPasswordDigest) {
    log.LogText(kMsgStatementError, "hashPasswords");
    return false;
  }
  log.LogText(kMsgPasswordConversion, nullptr);
  PasswordDigest key_zero;
  key_zero.size = digest_size;
  if (conversion.random) {
    conversion.random(key_zero.bytes.data(), digest_size);
  } else {
    NSquemot::RandomFill(key_zero.bytes.data(), digest_size);
  }
  TransactionScope main_transaction(main, &log, false);
  TransactionScope archive_transaction(archive, &log, false);
  if (!main_transaction.Begin() || !archive_transaction.Begin()) {
    log.LogText(kMsgStatementError, "BeginTran");
    return false;
  }
  ConversionPass pass(conversion, log, key_zero);
  if (!pass.Run(archive, false) || !pass.Run(main, true)) return false;  // the scopes roll back
  if (!main_transaction.Commit() || !archive_transaction.Commit()) {
    log.LogText(kMsgStatementError, "CommitTran");
    return false;
  }
  return true;
}

}  // namespace vantorel
