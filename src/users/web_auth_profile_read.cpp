/*
 * Reads web authentication profiles and logout addresses by calling database routines and copying
 * the row's texts out. Two of the readers borrow a pooled connection and pass it to their On
 * counterpart, which reports through `failed` whether that connection must be marked broken. The
 * reads share one order: set up the parameters, start the call, move to the result set, bind the
 * columns, fetch, end the call. Parameters and column buffers are locals that the driver reaches
 * through pointers, so EndProfileCall must run before they go out of scope.
 */
#include "users/web_auth_profile_read.h"

#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/server_database_pool.h"
#include "definitions/system_procedures/web_authentication_procedures.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "users/oauth_target_pattern.h"
#include "users/secret_texts.h"

namespace vantorel {
namespace {

enum class ProfileRow : uint8_t { kRead, kNone, kFailed };

// SQL_NO_DATA is sorted out before CheckResult, so that the plain end of the rows comes back as
// kNone and is not handled as a failed fetch.
ProfileRow FetchProfileRow(Database& database, NSquemot::GeneralLog* log) {
  if (!database.CheckUsable(log)) return ProfileRow::kFailed;
  const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
  if (code == SQL_NO_DATA) return ProfileRow::kNone;
  return database.CheckResult(log, code, u"Fetch", nullptr, true, false) ? ProfileRow::kRead : ProfileRow::kFailed;
}

// One text column of the result. The buffer has one byte more than the field size for the
// terminator and starts zeroed, so a column that was not bound reads as an empty text. Bind hands
// out the addresses of the buffer and the indicator; the object must therefore stay in place until
// the columns are unbound.
struct ProfileTextColumn {
  explicit ProfileTextColumn(uint32_t size) : buffer(static_cast<std::size_t>(size) + 1) {}

  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_CHAR, buffer.data(), static_cast<int32_t>(buffer.size()), &indicator);
  }
  // The text; empty for NULL.
  std::string Text() const { return indicator == SQL_NULL_DATA ? std::string() : std::string(buffer.data()); }

  std::vector<char> buffer;
  SQLLEN indicator = 0;
};

// The columns of a profile row: the settings, with the pattern and the last
// column of the test procedures.
struct ProfileRowColumns {
  ProfileRowColumns(const WebAuthFieldSizes& sizes, bool test)
      : url(sizes.url),
        client_id(sizes.client_id),
        body_user(sizes.body_user),
        body_password(sizes.body_password),
        basic_user(sizes.basic_user),
        basic_password(sizes.basic_password),
        pattern(sizes.pattern),
        kind(1),
        source(sizes.source_address),
        certificate(sizes.key_file),
        key(sizes.key_file),
        last(std::max(sizes.name, sizes.login_service)),
        test_(test) {}

  // The numbers follow the routine's column order, and a missing pattern shifts what comes after
  // it: with `test` the kind is column 8 and `last` is column 12, without it the kind is column 7
  // and the key file, column 10, is the last one bound.
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log) {
    uint16_t column = 1;
    for (ProfileTextColumn* text : {&url, &client_id, &body_user, &body_password, &basic_user, &basic_password}) {
      if (!text->Bind(database, log, column++)) return false;
    }
    if (test_ && !pattern.Bind(database, log, column++)) return false;
    for (ProfileTextColumn* text : {&kind, &source, &certificate, &key}) {
      if (!text->Bind(database, log, column++)) return false;
    }
    return !test_ || last.Bind(database, log, column);
  }

  ProfileTextColumn url;
  ProfileTextColumn client_id;
  ProfileTextColumn body_user;
  ProfileTextColumn body_password;
  ProfileTextColumn basic_user;
  ProfileTextColumn basic_password;
  ProfileTextColumn pattern;
  ProfileTextColumn kind;
  ProfileTextColumn source;
  ProfileTextColumn certificate;
  ProfileTextColumn key;
  ProfileTextColumn last;

 private:
  bool test_;
};

// Fills the profile from the row: the token-endpoint texts only for kind 'o'
// callers, the key files only under cert_path and only both.
void FillWebAuthProfile(const ProfileRowColumns& row, WebAuthProfileContext& context, bool token_endpoint,
                        WebAuthProfile& out) {
  out = WebAuthProfile();
  const std::string kind = row.kind.Text();
  out.kind = kind.empty() ? '\0' : kind.front();
  if (token_endpoint) {
    out.token_endpoint = row.url.Text();
    out.client_id = row.client_id.Text();
    out.body_user = row.body_user.Text();
    out.body_password = row.body_password.Text();
  }
  out.basic_user = row.basic_user.Text();
  out.basic_password = row.basic_password.Text();
  out.target_pattern = row.pattern.Text();
  if (std::string source = row.source.Text(); !source.empty()) out.source_address = std::move(source);
  const std::string root = context.WebAuthCertPath();
  if (!root.empty()) {
    // One missing or refused path leaves both unset, so certificate and key are set together or
    // not at all.
    std::optional<std::string> certificate = KeyFileWithinRoot(root, row.certificate.Text());
    std::optional<std::string> key = KeyFileWithinRoot(root, row.key.Text());
    if (certificate && key) {
      out.certificate_path = std::move(certificate);
      out.key_path = std::move(key);
    }
  }
}

// Joins the id or name, "-svc" when given, and "=>target(user)". Id 12 with svc "mail", target "x"
// and user 7 gives "12-mail=>x(7)"; without svc and target it is "12=>(7)". When the caller's log
// is the protocol log itself, the line is written once.
void LogMissingWebAuthProfile(WebAuthProfileContext& context, const ProfileQuery& query, NSquemot::GeneralLog* log) {
  std::string text(query.id ? std::to_string(*query.id) : std::string(query.name));
  if (!query.svc.empty()) text += "-" + std::string(query.svc);
  text += "=>" + std::string(query.target.value_or(std::string_view())) + "(" + std::to_string(query.user_id) + ")";
  const std::string logged = LoggableOutsideText(text);
  if (log != nullptr) (void)log->LogText(kMsgWebAuthProfileMissing, logged.c_str());
  NSquemot::GeneralLog* protocol = context.WebAuthProtocol();
  if (protocol != nullptr && protocol != log) (void)protocol->LogText(kMsgWebAuthProfileMissing, logged.c_str());
}

// A text parameter: the UTF-16 text with its indicator, NULL when absent.
struct ProfileTextParameter {
  ProfileTextParameter(std::optional<std::string_view> value, uint32_t width)
      : text(value ? NSquemot::ToUtf16(*value) : std::u16string()),
        indicator(value ? SQL_NTS : SQL_NULL_DATA),
        width_(width) {}

  // The result points into this object, which must outlive the call and not be moved. The size is
  // in bytes and counts the terminator, so "abc" gives 8. A width of 0 is raised to 1.
  RoutineArgument Argument() {
    return {text.data(), static_cast<int32_t>((text.size() + 1) * sizeof(char16_t)), std::max<uint32_t>(width_, 1),
            &indicator};
  }

  std::u16string text;
  SQLLEN indicator;

 private:
  uint32_t width_;
};

// Ends the call and releases the statement; true when that failed, so the
// connection is not to be lent again.
bool EndProfileCall(RoutineCall& call, Database& database, NSquemot::GeneralLog* log, bool failed) {
  const bool finished = call.Finish();
  // The order of the conditions matters: unbinding and resetting the parameters come before
  // `failed` is looked at, so they are attempted after a failed call too, while the buffers they
  // refer to still exist. If unbinding fails, the parameter reset is skipped and ResetStatement
  // follows at once.
  if (!database.UnbindCols(log) || !database.ResetParams(log) || failed || !finished) {
    (void)database.ResetStatement(log, false);
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> KeyFileWithinRoot(std::string_view root, std::string_view name) {
  if (name.empty() || root.empty()) return std::nullopt;
  std::string relative(name);
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  const std::filesystem::path file(relative);
  // Joining an absolute path to the base would replace the base, so such a name is refused first.
  if (file.is_absolute() || file.has_root_name()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path base = std::filesystem::weakly_canonical(std::filesystem::path(root), error);
  if (error) return std::nullopt;
  const std::filesystem::path joined = std::filesystem::weakly_canonical(base / file, error);
  if (error) return std::nullopt;
  // Inside the directory: the base's every element starts the joined path,
  // and something follows.
  auto inside = joined.begin();
  // Whole elements are compared, not characters: ../certs-old/a.pem shares the leading text
  // /etc/certs but differs in the element certs-old. A trailing separator can leave an empty last
  // element in the base, which is skipped.
  for (const std::filesystem::path& part : base) {
    if (part.empty()) continue;
    if (inside == joined.end() || *inside != part) return std::nullopt;
    ++inside;
  }
  // The name resolved to the directory itself, as "." does for an existing root.
  if (inside == joined.end()) return std::nullopt;
  return joined.string();
}

// Runs the query on a borrowed connection. `log` may be null: the database calls then report to
// the protocol log, and with neither log, or without a pool, nothing is read.
bool ReadWebAuthProfile(WebAuthProfileContext& context, const ProfileQuery& query, WebAuthProfile& out,
                        NSquemot::GeneralLog* log) {
  out = WebAuthProfile();
  if (query.name.empty() && !query.id) return ReportWebAuthError(log);
  ServerDatabasePool* pool = context.WebAuthDatabasePool();
  NSquemot::GeneralLog* database_log = log != nullptr ? log : context.WebAuthProtocol();
  if (pool == nullptr || database_log == nullptr) return false;
  PooledDatabase borrowed = pool->Borrow(*database_log);
  if (!borrowed) return false;
  bool failed = false;
  const bool read = ReadWebAuthProfileOn(context, *borrowed, query, out, log, failed);
  if (failed) borrowed.MarkBroken();
  return read;
}

bool ReadWebAuthProfileOn(WebAuthProfileContext& context, Database& database, const ProfileQuery& query,
                          WebAuthProfile& out, NSquemot::GeneralLog* log, bool& failed) {
  out = WebAuthProfile();
  failed = false;
  if (query.name.empty() && !query.id) return ReportWebAuthError(log);
  NSquemot::GeneralLog* database_log = log != nullptr ? log : context.WebAuthProtocol();
  const WebAuthFieldSizes sizes = context.WebAuthSizes();

  ProfileTextParameter name(query.name, sizes.name);
  int64_t id = query.id.value_or(0);
  SQLLEN id_indicator = 0;
  ProfileTextParameter svc(query.svc.empty() ? std::nullopt : std::optional<std::string_view>(query.svc), sizes.svc);
  int16_t role = static_cast<int16_t>(query.role);
  SQLLEN role_indicator = 0;
  int64_t user = query.user_id;
  SQLLEN user_indicator = 0;
  std::vector<RoutineArgument> arguments;
  arguments.push_back(query.id ? RoutineArgument{&id, 0, 0, &id_indicator} : name.Argument());
  arguments.push_back(svc.Argument());
  arguments.push_back({&role, 0, 0, &role_indicator});
  arguments.push_back({&user, 0, 0, &user_indicator});
  RoutineCall call(database, database_log,
                   query.id ? WebAuthenticationTestByIdRoutine() : WebAuthenticationTestRoutine());
  ProfileRowColumns row(sizes, true);
  if (!call.Start(nullptr, arguments) || !call.NextSet() || !row.Bind(database, database_log)) {
    failed = EndProfileCall(call, database, database_log, true);
    return false;
  }
  bool passed = false;
  // Rows are tried in the order the routine returns them, and the first that passes both filters
  // wins; later ones are not fetched. For wanted kind 'b' and rows of kind 'o' and then 'n', the
  // first is passed over and the second is taken if its pattern matches. Without a target the
  // pattern is not tested.
  for (;;) {
    const ProfileRow fetched = FetchProfileRow(database, database_log);
    if (fetched == ProfileRow::kFailed) {
      failed = EndProfileCall(call, database, database_log, true);
      out = WebAuthProfile();
      return false;
    }
    if (fetched == ProfileRow::kNone) break;
    const std::string kind = row.kind.Text();
    const char row_kind = kind.empty() ? '\0' : kind.front();
    if (query.wanted_kind == 'b' && row_kind != 'b' && row_kind != 'n' && row_kind != 't') continue;
    if (query.target && !MatchesTargetPattern(row.pattern.Text(), *query.target, database_log)) continue;
    FillWebAuthProfile(row, context, query.wanted_kind == 'o', out);
    const std::string last = row.last.Text();
    if (query.id) out.name = last;
    if (query.login_service) {
      if (!last.empty()) {
        out.login_service = NSquemot::ToUtf16(last);
      } else {
        out.login_service = context.WebAuthLoginService();
      }
    }
    passed = true;
    break;
  }
  // Ending the call does not change the outcome: a profile already copied is still returned when
  // the cleanup fails, and `failed` then tells the caller to retire the connection.
  failed = EndProfileCall(call, database, database_log, false);
  if (!passed) {
    out = WebAuthProfile();
    LogMissingWebAuthProfile(context, query, log);
  }
  return passed;
}

// Takes the first row as it comes, without the kind and target filters. No pattern is bound, so
// target_pattern stays empty, and the token-endpoint texts are copied whatever the row's kind.
bool ReadWebAuthRefreshProfile(WebAuthProfileContext& context, Database& database, std::string_view name,
                               std::string_view svc, WebAuthProfile& out, NSquemot::GeneralLog* log) {
  out = WebAuthProfile();
  if (name.empty()) return ReportWebAuthError(log);
  const WebAuthFieldSizes sizes = context.WebAuthSizes();
  ProfileTextParameter name_parameter(name, sizes.name);
  ProfileTextParameter svc_parameter(svc.empty() ? std::nullopt : std::optional<std::string_view>(svc), sizes.svc);
  RoutineCall call(database, log, WebAuthenticationRoutine());
  ProfileRowColumns row(sizes, false);
  if (!call.Start(nullptr, {name_parameter.Argument(), svc_parameter.Argument()}) || !call.NextSet() ||
      !row.Bind(database, log)) {
    (void)EndProfileCall(call, database, log, true);
    return false;
  }
  const ProfileRow fetched = FetchProfileRow(database, log);
  if (fetched == ProfileRow::kRead) FillWebAuthProfile(row, context, true, out);
  (void)EndProfileCall(call, database, log, fetched == ProfileRow::kFailed);
  if (fetched == ProfileRow::kRead) return true;
  out = WebAuthProfile();
  if (fetched == ProfileRow::kNone) {
    std::string text(name);
    if (!svc.empty()) text += "-" + std::string(svc);
    const std::string logged = LoggableOutsideText(text);
    if (log != nullptr) (void)log->LogText(kMsgWebAuthProfileMissing, logged.c_str());
    NSquemot::GeneralLog* protocol = context.WebAuthProtocol();
    if (protocol != nullptr && protocol != log) (void)protocol->LogText(kMsgWebAuthProfileMissing, logged.c_str());
  }
  return false;
}

std::optional<std::string> ReadWebAuthLogoutAddress(WebAuthProfileContext& context, std::string_view name,
                                                    NSquemot::GeneralLog* log) {
  ServerDatabasePool* pool = context.WebAuthDatabasePool();
  NSquemot::GeneralLog* database_log = log != nullptr ? log : context.WebAuthProtocol();
  if (pool == nullptr || database_log == nullptr || name.empty()) return std::nullopt;
  PooledDatabase borrowed = pool->Borrow(*database_log);
  if (!borrowed) return std::nullopt;
  bool failed = false;
  std::optional<std::string> address = ReadWebAuthLogoutAddressOn(context, *borrowed, name, database_log, failed);
  if (failed) borrowed.MarkBroken();
  return address;
}

// No row, a NULL and an empty text all give nullopt without setting `failed`, which is kept for a
// call step or cleanup that went wrong.
std::optional<std::string> ReadWebAuthLogoutAddressOn(WebAuthProfileContext& context, Database& database,
                                                      std::string_view name, NSquemot::GeneralLog* log, bool& failed) {
  failed = false;
  const WebAuthFieldSizes sizes = context.WebAuthSizes();
  ProfileTextParameter name_parameter(name, sizes.name);
  RoutineCall call(database, log, WebAuthenticationLogoutRoutine());
  ProfileTextColumn address(sizes.logout_address);
  if (!call.Start(nullptr, {name_parameter.Argument()}) || !call.NextSet() || !address.Bind(database, log, 1)) {
    failed = EndProfileCall(call, database, log, true);
    return std::nullopt;
  }
  const ProfileRow fetched = FetchProfileRow(database, log);
  failed = EndProfileCall(call, database, log, fetched == ProfileRow::kFailed);
  if (fetched != ProfileRow::kRead || address.Text().empty()) return std::nullopt;
  // The columns are unbound by now, but the buffer belongs to the local `address` and still holds
  // the text.
  return address.Text();
}

}  // namespace vantorel
