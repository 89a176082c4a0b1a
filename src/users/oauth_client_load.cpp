/*
 * Reads one OAuth client registration through a single stored routine call with two result sets:
 * one settings row, then one row per scope. For each set the code moves to it, binds local buffers
 * to its columns, fetches, and copies the values into the grant. A load without a user id asks the
 * cache first and files its result there only after the whole call has succeeded.
 */
#include "users/oauth_client_load.h"

#include <openssl/crypto.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/server_database_pool.h"
#include "definitions/system_procedures/oauth_client_procedures.h"
#include "foundation/text/utf.h"
#include "users/oauth_client_cache.h"

namespace vantorel {
namespace {

enum class Row : uint8_t { kRead, kNone, kFailed };

// SQL_NO_DATA is picked out before CheckResult sees the code, so the end of a set comes back as
// kNone and not as an error.
Row FetchRow(Database& database, NSquemot::GeneralLog& log) {
  if (!database.CheckUsable(&log)) return Row::kFailed;
  const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
  if (code == SQL_NO_DATA) return Row::kNone;
  return database.CheckResult(&log, code, u"Fetch", nullptr, true, false) ? Row::kRead : Row::kFailed;
}

// A text column read into a buffer of its declared size plus one.
struct TextColumn {
  // The extra byte holds the terminator ODBC adds to character data: a declared size of 100 gives
  // 101 bytes.
  explicit TextColumn(uint32_t size) : buffer(static_cast<std::size_t>(size) + 1) {}

  // The statement keeps the addresses of buffer and indicator, so the column must stay in place,
  // unresized, for as long as rows are fetched into it.
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog& log, uint16_t column) {
    return database.BindCol(&log, column, SQL_C_CHAR, buffer.data(), static_cast<int32_t>(buffer.size()), &indicator);
  }
  std::optional<std::string> Value() const {
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    return std::string(buffer.data());
  }
  // The digest of a secret read into the buffer, which is wiped: the clear
  // text is kept nowhere.
  std::optional<SecretDigest> TakeSecretDigest() {
    std::optional<SecretDigest> digest;
    if (indicator != SQL_NULL_DATA) digest = RegisteredSecretDigest(std::string_view(buffer.data()));
    // Wipes the full buffer, not just the text's length. A plain memset could be dropped by the
    // compiler as a write nobody reads.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return digest;
  }

  std::vector<char> buffer;
  SQLLEN indicator = 0;
};

struct SettingsRow {
  explicit SettingsRow(const OAuthRegistrationSizes& sizes)
      : secret(sizes.client_secret), redirect(sizes.redirect_uri), additional(sizes.additional_data), kind(1) {}
  SettingsRow(const SettingsRow&) = delete;
  SettingsRow& operator=(const SettingsRow&) = delete;
  // A load that failed after its row was fetched leaves no secret behind.
  ~SettingsRow() { OPENSSL_cleanse(secret.buffer.data(), secret.buffer.size()); }

  // The numbers follow the column order of the first result set, and each C type must match its
  // member's width: SQL_C_USHORT writes two bytes, SQL_C_SBIGINT eight.
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog& log) {
    return secret.Bind(database, log, 1) && redirect.Bind(database, log, 2) && additional.Bind(database, log, 3) &&
           kind.Bind(database, log, 4) &&
           database.BindCol(&log, 5, SQL_C_BIT, &refresh, sizeof refresh, &refresh_indicator) &&
           database.BindCol(&log, 6, SQL_C_BIT, &all_scopes, sizeof all_scopes, &all_scopes_indicator) &&
           database.BindCol(&log, 7, SQL_C_BIT, &check_redirect, sizeof check_redirect, &check_redirect_indicator) &&
           database.BindCol(&log, 8, SQL_C_USHORT, &token_bytes, sizeof token_bytes, &token_bytes_indicator) &&
           database.BindCol(&log, 9, SQL_C_USHORT, &lifetime, sizeof lifetime, &lifetime_indicator) &&
           database.BindCol(&log, 10, SQL_C_SBIGINT, &service_user, sizeof service_user, &service_user_indicator) &&
           database.BindCol(&log, 11, SQL_C_SBIGINT, &key, sizeof key, &key_indicator);
  }

  // The indicator decides first, because for a NULL column the driver does not write the value.
  static bool Flag(unsigned char value, SQLLEN indicator) { return indicator != SQL_NULL_DATA && value != 0; }

  // The grant's client_id must be set beforehand, as the token size warning names it. The secret
  // can be taken just once, since taking it wipes the buffer.
  void Fill(OAuthGrant& grant, NSquemot::GeneralLog& log) {
    grant.client_secret_digest = secret.TakeSecretDigest();
    grant.redirect_uri = redirect.Value();
    grant.additional_data = additional.Value();
    grant.refreshable = Flag(refresh, refresh_indicator);
    grant.default_all_scopes = Flag(all_scopes, all_scopes_indicator);
    grant.check_redirect = Flag(check_redirect, check_redirect_indicator);
    if (token_bytes_indicator != SQL_NULL_DATA) grant.token_bytes = token_bytes;
    if (grant.token_bytes < kMinimumTokenBytes) {
      log.LogWide(kMsgTokenSizeRaised, NSquemot::ToUtf16(grant.client_id));
      grant.token_bytes = kMinimumTokenBytes;
    }
    if (lifetime_indicator != SQL_NULL_DATA) grant.lifetime = lifetime;
    grant.no_service_user = service_user_indicator == SQL_NULL_DATA;
    grant.service_user_id = grant.no_service_user ? 0 : service_user;
    grant.registration_key = key_indicator == SQL_NULL_DATA ? 0 : key;
  }

  TextColumn secret;
  TextColumn redirect;
  TextColumn additional;
  TextColumn kind;  // read, not used
  unsigned char refresh = 0;
  SQLLEN refresh_indicator = 0;
  unsigned char all_scopes = 0;
  SQLLEN all_scopes_indicator = 0;
  unsigned char check_redirect = 0;
  SQLLEN check_redirect_indicator = 0;
  uint16_t token_bytes = 0;
  SQLLEN token_bytes_indicator = 0;
  uint16_t lifetime = 0;
  SQLLEN lifetime_indicator = 0;
  int64_t service_user = 0;
  SQLLEN service_user_indicator = 0;
  int64_t key = 0;
  SQLLEN key_indicator = 0;
};

}  // namespace

bool LoadOAuthClient(OAuthClientContext& context, NSquemot::GeneralLog& log, std::unique_ptr<ServerDatabase>& holder,
                     std::string_view client_id, std::unique_ptr<OAuthGrant>& grant, std::optional<int64_t> user_id) {
  grant.reset();
  const int64_t now = context.oauth_sources().now();
  OAuthClientCache* cache = user_id ? nullptr : context.ClientCache();
  uint64_t generation = 0;
  if (cache != nullptr) {
    grant = cache->Find(client_id, now);
    if (grant) return true;
    // Noted before the database is read, so Store gets the generation that was current when the
    // read began.
    generation = cache->generation();
  }
  // Declared ahead of the routine call and the settings buffers, so it is destroyed after them.
  PooledDatabase borrowed;
  if (!holder) {
    ServerDatabasePool* pool = context.MainDatabasePool();
    if (pool == nullptr) return false;
    borrowed = pool->Borrow(log);
    if (!borrowed) return false;
  }
  Database& database = holder ? static_cast<Database&>(*holder) : *borrowed;
  auto loaded = std::make_unique<OAuthGrant>();
  loaded->created = now;
  loaded->service_load = !user_id.has_value();
  loaded->user_id = user_id.value_or(0);
  loaded->client_id = std::string(client_id);
  const OAuthRegistrationSizes sizes = context.RegistrationSizes();

  std::u16string name = NSquemot::ToUtf16(client_id);
  SQLLEN name_indicator = SQL_NTS;
  int64_t user = user_id.value_or(0);
  SQLLEN user_indicator = 0;
  // An id "abc" goes in as 8 bytes with its terminator and a size of 3; an empty id as 2 bytes and
  // a size of 1, not 0.
  std::vector<RoutineArgument> arguments = {{name.data(), static_cast<int32_t>((name.size() + 1) * sizeof(char16_t)),
                                             static_cast<uint32_t>(std::max<std::size_t>(name.size(), 1)),
                                             &name_indicator}};
  // This list and the routine chosen below must agree: the user's routine takes the id as a second
  // argument.
  if (user_id) arguments.push_back({&user, 0, 0, &user_indicator});
  RoutineCall call(database, &log, user_id ? UserOAuthClientRoutine() : ServiceOAuthClientRoutine());
  // The way out for failures up to the last scope row. The results of the cleanup are dropped
  // because the load has failed already, and a borrowed connection is marked broken whatever they
  // were.
  const auto fail = [&] {
    (void)call.Finish();
    (void)database.ResetStatement(&log, false);
    borrowed.MarkBroken();
    return false;
  };
  // Both sets are read and either failing fails the load: one round trip
  // per grant instead of two.
  call.FetchAllSetsAtOnce();
  SettingsRow settings(sizes);
  if (!call.Start(nullptr, arguments) || !call.NextSet() || !settings.Bind(database, log)) return fail();
  const Row row = FetchRow(database, log);
  if (row == Row::kFailed) return fail();
  // An unknown client is a success without a grant. It is not filed in the cache, so asking again
  // reads the database again.
  if (row == Row::kNone) {
    // No such registration: the call is passed to its end all the same.
    const bool finished = call.Finish();
    (void)database.ResetStatement(&log, false);
    if (!finished) borrowed.MarkBroken();
    return finished;
  }
  settings.Fill(*loaded, log);
  TextColumn scope(sizes.scope);
  // ODBC keeps column bindings from one result set to the next. Without the unbinding, columns 2
  // to 11 would still point into settings.
  if (!database.UnbindCols(&log) || !call.NextSet() || !scope.Bind(database, log, 1)) return fail();
  for (;;) {
    const Row next = FetchRow(database, log);
    if (next == Row::kFailed) return fail();
    if (next == Row::kNone) break;
    // Value copies the text out, so the one buffer can serve every row; a NULL scope is skipped.
    if (std::optional<std::string> value = scope.Value()) loaded->scopes.insert(std::move(*value));
  }
  // A call that does not end cleanly discards the grant, even though all its rows were read.
  if (!call.Finish()) {
    (void)database.ResetStatement(&log, false);
    borrowed.MarkBroken();
    return false;
  }
  // Drops the statement's pointers to the local buffers and arguments, which end with this
  // function while the connection lives on. A failure here costs a borrowed connection its reuse
  // but not the caller the grant, which is complete.
  if (!database.UnbindCols(&log) || !database.ResetParams(&log)) {
    (void)database.ResetStatement(&log, false);
    borrowed.MarkBroken();
  }
  // Must come before the move below, which leaves loaded empty.
  if (cache != nullptr) cache->Store(*loaded, now, generation);
  grant = std::move(loaded);
  return true;
}

}  // namespace vantorel
