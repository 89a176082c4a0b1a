/*
 * Runs the stored procedures that add, find, test, delete and list registrations in the main
 * database. The argument types keep a value together with its ODBC indicator and hand out pointers
 * to both; the column types do the same for fetched rows, so objects of either kind must stay in
 * place while bound. A call is started, its rows are bound and fetched where some are expected,
 * the remaining sets are passed, and the statement is released. A call that fails before its sets
 * are passed goes to AbandonRoutineCall. Absent values go in as NULL; a NULL number comes back as
 * kNoRegistrationValue.
 */
#include "actions/registrations/registration_routines.h"

#include <sqlext.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <vector>

#include "actions/registrations/registration_placeholders.h"
#include "actions/reply_text.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/registration_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/crypto/random_bytes.h"

namespace vantorel {
namespace {

// A stored request is read in pieces of this many bytes.
constexpr SQLLEN kRequestPieceBytes = 4096;
// The widths of the text columns, in characters.
constexpr std::size_t kTypeWidth = 255;
// Used for both the response and the deny response; a longer value is cut when it is read.
constexpr std::size_t kPageWidth = 512;
constexpr std::size_t kRolesWidth = 64;

// A text parameter: UTF-16 with its length, or NULL.
class WideArgument {
 public:
  // No value binds NULL, while an empty string binds a text of length 0. The indicator counts
  // bytes, not characters: "abc" gives 6.
  explicit WideArgument(const std::optional<std::u16string>& value, int16_t sql_type = 0)
      : text_(value.value_or(std::u16string())),
        indicator_(value ? static_cast<SQLLEN>(text_.size() * sizeof(char16_t)) : SQLLEN{SQL_NULL_DATA}),
        sql_type_(sql_type) {}
  // Argument() hands out pointers to the text and the indicator, so the object must outlive the
  // call, and a copy could not stand in for it.
  WideArgument(const WideArgument&) = delete;
  WideArgument& operator=(const WideArgument&) = delete;

  RoutineArgument Argument() {
    // A text cannot be bound with a column size of 0.
    return {text_.data(), static_cast<int32_t>(text_.size() * sizeof(char16_t)),
            static_cast<uint32_t>(std::max<std::size_t>(text_.size(), 1)), &indicator_, sql_type_};
  }

 private:
  // Declared before the indicator, whose initializer reads this text's size: members are
  // initialized in the order of their declaration.
  std::u16string text_;
  SQLLEN indicator_;
  int16_t sql_type_;
};

// A reference bound as narrow text of 32 characters.
class RefArgument {
 public:
  // A longer reference is cut to 32 characters; a shorter one, even an empty one, is bound with
  // its own length and not as NULL.
  explicit RefArgument(std::string_view ref) {
    const std::size_t length = std::min(ref.size(), kRegistrationRefLength);
    std::copy_n(ref.begin(), length, text_.begin());
    indicator_ = static_cast<SQLLEN>(length);
  }
  RefArgument(const RefArgument&) = delete;
  RefArgument& operator=(const RefArgument&) = delete;

  // The types are named outright because this text is narrow, unlike the UTF-16 of WideArgument.
  // Text and indicator go by address, so a later SetDigits reaches an argument that was handed out
  // before.
  RoutineArgument Argument() {
    return {text_.data(),
            static_cast<int32_t>(text_.size()),
            static_cast<uint32_t>(kRegistrationRefLength),
            &indicator_,
            SQL_VARCHAR,
            0,
            SQL_C_CHAR};
  }
  // Writes `bytes` as the reference's lower-case hexadecimal digits.
  void SetDigits(std::span<const uint8_t, kRegistrationRefLength / 2> bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    // The high half of a byte comes first: 0xA7 becomes "a7", and 16 bytes fill the 32 characters.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      text_[2 * i] = kDigits[bytes[i] >> 4];
      text_[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    indicator_ = static_cast<SQLLEN>(kRegistrationRefLength);
  }
  const char* data() const { return text_.data(); }

 private:
  RegistrationRef text_{};
  SQLLEN indicator_ = 0;
};

// A 64-bit parameter, or NULL.
struct BigArgument {
  // A missing value is stored as 0, but the indicator makes the parameter NULL, so the 0 is not
  // mistaken for a given number.
  explicit BigArgument(std::optional<int64_t> given)
      : value(given.value_or(0)), indicator(given ? SQLLEN{sizeof(int64_t)} : SQLLEN{SQL_NULL_DATA}) {}
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
  int64_t value;
  SQLLEN indicator;
};

// A one-byte flag with three states: true, false, and NULL when nothing was given, so an unset
// filter differs from false.
struct BitArgument {
  explicit BitArgument(std::optional<bool> given)
      : value(given.value_or(false) ? 1 : 0), indicator(given ? SQLLEN{1} : SQLLEN{SQL_NULL_DATA}) {}
  RoutineArgument Argument() { return {&value, 1, 0, &indicator}; }
  uint8_t value;
  SQLLEN indicator;
};

// A text column bound to a buffer of its width.
struct TextColumn {
  // The extra unit holds the terminator that the driver writes behind the text.
  explicit TextColumn(std::size_t width) : buffer(width + 1) {}
  // The driver writes into `buffer` and `indicator` at each fetch, so neither may move or be
  // resized while the column is bound.
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_WCHAR, buffer.data(),
                            static_cast<int32_t>(buffer.size() * sizeof(char16_t)), &indicator);
  }
  bool null() const { return indicator == SQL_NULL_DATA; }
  // The indicator is in bytes. For a width of 512, a value of 600 characters reports 1200, and
  // min(600, 512) keeps the 512 characters that fit. NULL gives an empty text, so a caller that
  // must tell the two apart asks null().
  std::u16string Text() const {
    if (null()) return {};
    // A value cut to the buffer reports its whole length.
    const std::size_t units = indicator == SQL_NO_TOTAL
                                  ? buffer.size() - 1
                                  : std::min(static_cast<std::size_t>(indicator) / sizeof(char16_t), buffer.size() - 1);
    return {buffer.data(), units};
  }
  std::vector<char16_t> buffer;
  // NULL until a fetch fills it, so a column that was never fetched reads as empty.
  SQLLEN indicator = SQL_NULL_DATA;
};

// A 64-bit column whose NULL comes back as kNoRegistrationValue, which callers compare with to see
// whether a count, login or impersonator is set.
struct BigColumn {
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_SBIGINT, &value, 0, &indicator);
  }
  int64_t Value() const { return indicator == SQL_NULL_DATA ? kNoRegistrationValue : value; }
  int64_t value = 0;
  SQLLEN indicator = SQL_NULL_DATA;
};

// A flag column in which NULL and 0 both read as false.
struct BitColumn {
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_BIT, &value, 1, &indicator);
  }
  bool Value() const { return indicator != SQL_NULL_DATA && value != 0; }
  uint8_t value = 0;
  SQLLEN indicator = SQL_NULL_DATA;
};

// A timestamp column. null() tells whether the last fetched row had a value; `value` alone does
// not show it.
struct StampColumn {
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log, uint16_t column) {
    return database.BindCol(log, column, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator);
  }
  bool null() const { return indicator == SQL_NULL_DATA; }
  SQL_TIMESTAMP_STRUCT value{};
  SQLLEN indicator = SQL_NULL_DATA;
};

// The long text of `column` of the fetched row: its length first, then the
// text in pieces into a buffer of that size (grown piece by piece when the
// driver cannot tell the length). None for NULL.
bool ReadLongText(Database& database, NSquemot::GeneralLog* log, uint16_t column, std::optional<std::u16string>& text) {
  // Reset first, so a failed read and a NULL column both leave no text; the return value tells
  // them apart.
  text.reset();
  char16_t probe = 0;
  SQLLEN total = 0;
  // A buffer size of 0 only asks for the length in bytes and takes no text, so the loop below
  // still starts at the first character.
  if (!database.GetData(log, column, SQL_C_WCHAR, &probe, 0, &total)) return false;
  if (total == SQL_NULL_DATA) return true;
  std::u16string read;
  // A driver that cannot tell the length reports SQL_NO_TOTAL, which is negative, and nothing is
  // reserved.
  if (total > 0) read.reserve(static_cast<std::size_t>(total) / sizeof(char16_t));
  std::array<char16_t, kRequestPieceBytes / sizeof(char16_t)> piece{};
  // The last unit of a piece goes to the terminator: 4096 bytes are 2048 units, 2047 of them text.
  constexpr std::size_t kRoom = piece.size() - 1;
  for (;;) {
    SQLLEN indicator = 0;
    if (!database.GetData(log, column, SQL_C_WCHAR, piece.data(), kRequestPieceBytes, &indicator)) return false;
    if (indicator == SQL_NULL_DATA) return true;
    // The indicator is what was left before this piece. For 5000 characters it reads 10000, 5906
    // and 1812 bytes: the first two exceed 4094, so 2047 characters are taken each time, and the
    // remaining 906 end the loop.
    if (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(kRoom * sizeof(char16_t))) {
      read.append(piece.data(), kRoom);
      continue;
    }
    read.append(piece.data(), static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)) / sizeof(char16_t));
    break;
  }
  text = std::move(read);
  return true;
}

// Fetches the next row; false without a report when there is none.
bool FetchRow(Database& database, NSquemot::GeneralLog* log, bool& failed) {
  // The return value is false both at the end of the rows and on a failure, so callers look at
  // `failed` to tell the two apart.
  failed = false;
  if (!database.CheckUsable(log)) {
    failed = true;
    return false;
  }
  const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
  // Taken out before CheckResult sees the code, so the end of the rows leaves `failed` false.
  if (code == SQL_NO_DATA) return false;
  if (!database.CheckResult(log, code, u"Fetch", nullptr, true, false)) {
    failed = true;
    return false;
  }
  return true;
}

// Ends a call whose status is its answer: passes the rest, lets the
// statement go, reports a non-zero status.
bool EndStatusCall(RoutineCall& call, Database& main, NSquemot::GeneralLog* log, const RoutineDescriptor& routine,
                   bool started, int32_t status) {
  if (!started) return AbandonRoutineCall(call, main, log);
  while (call.NextSet()) {
  }
  const bool finished = call.Finish();
  ReleaseStatement(main, log);
  if (finished && status != 0) (void)main.ReportError(log, routine.name.c_str());
  return finished && status == 0;
}

// One status-only procedure on `ref` (and, when given, a user key).
bool CallOnRef(Database& main, NSquemot::GeneralLog* log, const RoutineDescriptor& routine, std::string_view ref,
               std::optional<int64_t> key) {
  // The arguments and the status are declared before the call object, so they outlive it: locals
  // are destroyed in reverse order.
  RefArgument ref_argument(ref);
  BigArgument key_argument(key);
  int32_t status = 0;
  RoutineCall call(main, log, routine);
  std::vector<RoutineArgument> arguments{ref_argument.Argument()};
  // Without a key the argument is left out and not passed as NULL, so the routine gets the
  // reference alone.
  if (key) arguments.push_back(key_argument.Argument());
  const bool started = call.Start(&status, arguments);
  return EndStatusCall(call, main, log, routine, started, status);
}

// Fractions come in nanoseconds: 7000000 / 1000000 gives 7, written as "007". Month, day and time
// parts are padded to two digits in the same way. Even the widest values of these fields stay
// below 48 characters, so the returned length is what was written.
void AppendStamp(NSquemot::Buffer& reply, const SQL_TIMESTAMP_STRUCT& stamp) {
  std::array<char, 48> text{};
  const int length =
      std::snprintf(text.data(), text.size(), "%hd-%.2hu-%.2huT%.2hu:%.2hu:%.2hu.%.3u", stamp.year, stamp.month,
                    stamp.day, stamp.hour, stamp.minute, stamp.second, static_cast<unsigned>(stamp.fraction / 1000000));
  reply.AppendCopy(text.data(), length);
}

// `name` is written as it stands, so it must be ready markup; only `value` goes through
// AppendEscaped.
void AppendAttribute(NSquemot::Buffer& reply, const char* name, std::u16string_view value) {
  reply.AppendText(name);
  AppendEscaped(reply, value);
}

void AppendInteger(NSquemot::Buffer& reply, const char* name, int64_t value) {
  reply.AppendText(name);
  reply.AppendInteger(value);
}

}  // namespace

// The function object is built once, on first use, and the reference stays valid afterwards.
// AddRegistration takes its source as a parameter, so another one can be handed in.
const RegistrationRandom& SecureRegistrationRandom() {
  static const RegistrationRandom random = [](void* area, std::size_t count) { NSquemot::RandomFill(area, count); };
  return random;
}

// A caller 7 that files for user 9, or for login 9, gives 7. Filing for itself while impersonated
// by 3 gives 3, and without an impersonator it gives none. The caller goes before its
// impersonator: impersonated by 3 and filing for 9, it still gives 7.
std::optional<int64_t> RegistrationImpersonator(int64_t caller, std::optional<uint64_t> impersonator, int64_t uid,
                                                std::optional<int64_t> login) {
  if (uid != caller || (login && *login != caller)) return caller;
  if (impersonator) return static_cast<int64_t>(*impersonator);
  return std::nullopt;
}

// Derives the placeholder list from the request, sets up the fifteen arguments once and repeats
// the call with a new random reference while the procedure answers -1. `ref` is written only on
// success, with a terminating zero behind the digits.
bool AddRegistration(Database& main, NSquemot::GeneralLog* log, const NewRegistration& registration,
                     RegistrationRef& ref, const RegistrationRandom& random) {
  const RoutineDescriptor& routine = AddRegistrationRoutine();
  std::optional<std::u16string> placeholders;
  if (registration.request) placeholders = CollectPlaceholders(*registration.request, log);
  // A request without placeholders passes NULL for the list. FindRegistration reads NULL back as
  // empty text, and RunStoredRequest then skips the replacement.
  if (placeholders && placeholders->empty()) placeholders.reset();

  // Empty only for now: SetDigits fills it at each attempt, through the addresses that `arguments`
  // already holds.
  RefArgument ref_argument("");
  BigArgument uid(registration.uid);
  WideArgument type(registration.type);
  BigArgument count(registration.count);
  SQL_TIMESTAMP_STRUCT till = registration.till.value_or(SQL_TIMESTAMP_STRUCT{});
  // An absent end still needs an object to point to; the indicator makes the parameter NULL,
  // whatever the zeroed stamp holds.
  SQLLEN till_indicator = registration.till ? SQLLEN{sizeof till} : SQLLEN{SQL_NULL_DATA};
  WideArgument parameters(placeholders);
  WideArgument response(registration.response);
  WideArgument roles(registration.opt_roles);
  // The request has no width limit here, so it is bound as long text; ReadLongText reads it back
  // in pieces.
  WideArgument request(registration.request, SQL_WLONGVARCHAR);
  WideArgument deny(registration.deny_response);
  BigArgument login(registration.login);
  char16_t what = registration.what;
  SQLLEN what_indicator = sizeof what;
  BitArgument redirect_response(registration.redirect_response);
  BitArgument redirect_deny(registration.redirect_deny);
  BigArgument impersonate(registration.impersonate);
  // Timestamps go with their milliseconds: 23 digits, 3 of them decimals.
  const std::vector<RoutineArgument> arguments{ref_argument.Argument(),
                                               uid.Argument(),
                                               type.Argument(),
                                               count.Argument(),
                                               {&till, sizeof till, 23, &till_indicator, 0, 3},
                                               parameters.Argument(),
                                               response.Argument(),
                                               roles.Argument(),
                                               request.Argument(),
                                               deny.Argument(),
                                               login.Argument(),
                                               {&what, sizeof what, 1, &what_indicator},
                                               redirect_response.Argument(),
                                               redirect_deny.Argument(),
                                               impersonate.Argument()};
  // Each round is a complete call, finished and released before the next one starts, because the
  // rounds share the one connection.
  for (;;) {
    std::array<uint8_t, kRegistrationRefLength / 2> bytes{};
    random(bytes.data(), bytes.size());
    ref_argument.SetDigits(bytes);
    int32_t status = 0;
    RoutineCall call(main, log, routine);
    const bool started = call.Start(&status, arguments);
    if (!started) return AbandonRoutineCall(call, main, log);
    // ODBC guarantees a procedure's return value only once the result sets are passed, so `status`
    // is looked at after this loop.
    while (call.NextSet()) {
    }
    const bool finished = call.Finish();
    ReleaseStatement(main, log);
    if (finished && status == -1) continue;  // the reference is taken
    if (finished && status != 0) (void)main.ReportError(log, routine.name.c_str());
    if (!finished || status != 0) return false;
    std::copy_n(ref_argument.data(), kRegistrationRefLength, ref.begin());
    ref[kRegistrationRefLength] = 0;
    return true;
  }
}

// False means that the look-up failed; true with `found.found` unset means that no row came back.
// RunPerformRegister gives these two cases different replies. At most one row is read.
bool FindRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref, FoundRegistration& found) {
  const RoutineDescriptor& routine = FindRegistrationRoutine();
  // Cleared first, so nothing of an earlier look-up remains when no row comes.
  found = FoundRegistration();
  RefArgument ref_argument(ref);
  int32_t status = 0;
  RoutineCall call(main, log, routine);
  if (!call.Start(&status, {ref_argument.Argument()})) return AbandonRoutineCall(call, main, log);

  BigColumn uid;
  // CollectPlaceholders stops at the same limit, so a list that AddRegistration passed fits whole.
  TextColumn parameters(kPlaceholderListLimit);
  TextColumn response(kPageWidth);
  BigColumn count;
  TextColumn roles(kRolesWidth);
  TextColumn deny(kPageWidth);
  BitColumn valid;
  BigColumn login;
  TextColumn what(1);
  BitColumn redirect_response;
  BitColumn redirect_deny;
  BigColumn impersonate;
  // The chain stops at the first failure. The request, column 13, stays unbound and is read by
  // ReadLongText: ODBC drivers need only support SQLGetData for columns behind the last bound one.
  bool read = call.NextSet() && uid.Bind(main, log, 1) && parameters.Bind(main, log, 2) &&
              response.Bind(main, log, 3) && count.Bind(main, log, 4) && roles.Bind(main, log, 5) &&
              deny.Bind(main, log, 6) && valid.Bind(main, log, 7) && login.Bind(main, log, 8) &&
              what.Bind(main, log, 9) && redirect_response.Bind(main, log, 10) && redirect_deny.Bind(main, log, 11) &&
              impersonate.Bind(main, log, 12);
  bool failed = !read;
  if (read && FetchRow(main, log, failed)) {
    read = ReadLongText(main, log, 13, found.request);
    failed = !read;
    // When the request cannot be read, the row does not count as found, although the other fields
    // are still filled.
    found.found = read;
    found.uid = uid.Value();
    found.parameters = parameters.Text();
    found.response = response.Text();
    found.count = count.Value();
    found.opt_roles = roles.Text();
    found.deny_response = deny.Text();
    found.valid = valid.Value();
    found.login = login.Value();
    const std::u16string kind = what.Text();
    // A NULL or empty kind counts as u'r', for which RunPerformRegister neither runs a request nor
    // switches the account.
    found.what = kind.empty() ? u'r' : kind.front();
    found.redirect_response = redirect_response.Value();
    found.redirect_deny = redirect_deny.Value();
    found.impersonate = impersonate.Value();
  }
  if (failed) return AbandonRoutineCall(call, main, log);
  // The columns go before the remaining sets are passed.
  (void)main.UnbindCols(log);
  return EndStatusCall(call, main, log, routine, true, status);
}

// True with an empty `owner` means that no row came back, false that the call failed. A row whose
// owner is NULL gives kNoRegistrationValue. No status is taken from this routine, hence the null
// pointer passed to Start.
bool TestRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref, std::optional<int64_t>& owner) {
  owner.reset();
  RefArgument ref_argument(ref);
  RoutineCall call(main, log, RegistrationOwnerRoutine());
  if (!call.Start(nullptr, {ref_argument.Argument()})) return AbandonRoutineCall(call, main, log);
  BigColumn uid;
  bool failed = !call.NextSet() || !uid.Bind(main, log, 1);
  if (!failed && FetchRow(main, log, failed)) owner = uid.Value();
  if (failed) return AbandonRoutineCall(call, main, log);
  (void)main.UnbindCols(log);
  while (call.NextSet()) {
  }
  const bool finished = call.Finish();
  ReleaseStatement(main, log);
  return finished;
}

bool DeleteRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref) {
  return CallOnRef(main, log, DeleteRegistrationRoutine(), ref, std::nullopt);
}

// Gives a use back through the procedure; nothing is counted on this side.
bool DecrementRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref) {
  return CallOnRef(main, log, GiveBackRegistrationUseRoutine(), ref, std::nullopt);
}

// Passes the user key as the second argument. TakeCreatedUser adopts the new user as the login
// only when this returns true.
bool LoginRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref, int64_t login) {
  return CallOnRef(main, log, RegistrationLoginRoutine(), ref, login);
}

// Writes one element per fetched row straight into `reply`. Rows written before a failure stay
// there, so the caller has to go by the return value. Sixteen columns are bound; the request,
// column 17, is read only for `filter.full`.
bool ListRegistrations(Database& main, NSquemot::GeneralLog* log, const RegistrationFilter& filter,
                       NSquemot::Buffer& reply) {
  // RefArgument copies the characters, so the temporary string may end with this statement.
  RefArgument ref_argument(filter.ref ? std::string(filter.ref->begin(), filter.ref->end()) : std::string());
  SQLLEN no_ref = SQL_NULL_DATA;
  RoutineArgument ref = ref_argument.Argument();
  // An empty reference would be bound as a text of length 0, so an absent filter gets an indicator
  // of its own that says NULL.
  if (!filter.ref) ref.indicator = &no_ref;
  BigArgument uid(filter.uid);
  WideArgument type(filter.type);
  BitArgument deleted(filter.deleted);
  // The u'r' is only a filler: without a filter the indicator makes the parameter NULL.
  char16_t what = filter.what.value_or(u'r');
  SQLLEN what_indicator = filter.what ? SQLLEN{sizeof what} : SQLLEN{SQL_NULL_DATA};
  RoutineCall call(main, log, ListRegistrationsRoutine());
  if (!call.Start(
          nullptr,
          {ref, uid.Argument(), type.Argument(), deleted.Argument(), {&what, sizeof what, 1, &what_indicator}})) {
    return AbandonRoutineCall(call, main, log);
  }

  TextColumn reference(kRegistrationRefLength);
  BigColumn owner;
  TextColumn kind_type(kTypeWidth);
  BigColumn count;
  StampColumn till;
  TextColumn parameters(kPlaceholderListLimit);
  TextColumn response(kPageWidth);
  StampColumn deleted_at;
  TextColumn roles(kRolesWidth);
  TextColumn deny(kPageWidth);
  BigColumn login;
  TextColumn kind(1);
  BitColumn redirect_response;
  BitColumn redirect_deny;
  BigColumn impersonate;
  StampColumn created;
  bool failed = !call.NextSet() || !reference.Bind(main, log, 1) || !owner.Bind(main, log, 2) ||
                !kind_type.Bind(main, log, 3) || !count.Bind(main, log, 4) || !till.Bind(main, log, 5) ||
                !parameters.Bind(main, log, 6) || !response.Bind(main, log, 7) || !deleted_at.Bind(main, log, 8) ||
                !roles.Bind(main, log, 9) || !deny.Bind(main, log, 10) || !login.Bind(main, log, 11) ||
                !kind.Bind(main, log, 12) || !redirect_response.Bind(main, log, 13) ||
                !redirect_deny.Bind(main, log, 14) || !impersonate.Bind(main, log, 15) || !created.Bind(main, log, 16);
  while (!failed && FetchRow(main, log, failed)) {
    std::optional<std::u16string> request;
    // Read before anything of the row is written, so a failed read leaves no half-written element
    // in the reply.
    if (filter.full && !ReadLongText(main, log, 17, request)) {
      failed = true;
      break;
    }
    // Each following piece starts with the quote that closes the value before it, so an optional
    // attribute can be left out without breaking the markup. The last value is closed together
    // with the tag.
    AppendAttribute(reply, "<register ref=\"", reference.Text());
    AppendAttribute(reply, "\" what=\"", kind.Text());
    AppendInteger(reply, "\" uid=\"", owner.Value());
    AppendAttribute(reply, "\" type=\"", kind_type.Text());
    reply.AppendText("\" created=\"");
    AppendStamp(reply, created.value);
    // An absent number is left out and not written as kNoRegistrationValue; the same holds for the
    // login and the impersonator below.
    if (count.Value() != kNoRegistrationValue) AppendInteger(reply, "\" count=\"", count.Value());
    if (!till.null()) {
      reply.AppendText("\" till=\"");
      AppendStamp(reply, till.value);
    }
    if (login.Value() != kNoRegistrationValue) AppendInteger(reply, "\" login=\"", login.Value());
    if (!parameters.null()) AppendAttribute(reply, "\" parameters=\"", parameters.Text());
    if (!response.null()) AppendAttribute(reply, "\" response=\"", response.Text());
    if (!deny.null()) AppendAttribute(reply, "\" deny-resp=\"", deny.Text());
    if (!roles.null()) AppendAttribute(reply, "\" opt-roles=\"", roles.Text());
    if (!deleted_at.null()) {
      reply.AppendText("\" deleted=\"");
      AppendStamp(reply, deleted_at.value);
    }
    if (impersonate.Value() != kNoRegistrationValue) AppendInteger(reply, "\" impersonate=\"", impersonate.Value());
    reply.AppendText(redirect_response.Value() ? "\" redirect-resp=\"true" : "\" redirect-resp=\"false");
    reply.AppendText(redirect_deny.Value() ? "\" redirect-deny=\"true" : "\" redirect-deny=\"false");
    if (filter.full) {
      // The stored request is XML by definition.
      reply.AppendText("\">");
      // Not passed through AppendEscaped, so the request's elements become children of this one; a
      // NULL request leaves it empty.
      if (request) reply.AppendWString(*request);
      reply.AppendText("</register>");
    } else {
      reply.AppendText("\"/>");
    }
  }
  // Covers a failed binding, fetch or request read alike; a plain end of the rows leaves `failed`
  // false.
  if (failed) return AbandonRoutineCall(call, main, log);
  (void)main.UnbindCols(log);
  while (call.NextSet()) {
  }
  const bool finished = call.Finish();
  ReleaseStatement(main, log);
  return finished;
}

}  // namespace vantorel
