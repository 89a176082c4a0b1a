// The settings handlers over prgetsetting and prsavesetting.
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "actions/reply_text.h"
#include "actions/settings/settings_actions.h"
#include "database/routines/routine_call.h"
#include "database/server_database.h"
#include "database/statements/statement_release.h"
#include "definitions/system_procedures/setting_procedures.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The column size of the type parameter, in characters.
constexpr uint32_t kSettingTypeColumn = 30;
// The long-text column sizes: national under unicodedb, else narrow.
constexpr uint32_t kNationalLongColumn = 1073741823;
constexpr uint32_t kNarrowLongColumn = 2147483647;
// A value whose length the driver does not tell is read in pieces of this
// many bytes.
constexpr SQLLEN kValuePieceBytes = 4096;

bool HasSettingsRights(const UserEntry* caller) {
  return caller != nullptr && (caller->HasRight(kRightAdmin) || caller->HasRight(kRightPower));
}

// The setting type, then the tb-id and the user, each only when given.
void AppendAddress(NSquemot::Buffer& reply, const SettingAddress& address) {
  AppendEscaped(reply, address.type);
  if (address.tb_id) {
    (void)reply.AppendText("\" tb-id=\"");
    (void)reply.AppendInteger(*address.tb_id);
  }
  if (address.user) {
    (void)reply.AppendText("\" user=\"");
    (void)reply.AppendInteger(*address.user);
  }
}

void AppendElement(NSquemot::Buffer& reply, const char* opening, const SettingAddress& address, const char* closing) {
  (void)reply.AppendText(opening);
  AppendAddress(reply, address);
  (void)reply.AppendText(closing);
}

// A 64-bit parameter, or NULL.
struct SettingKeyArgument {
  explicit SettingKeyArgument(std::optional<int64_t> given)
      : value(given.value_or(0)), indicator(given ? SQLLEN{sizeof(int64_t)} : SQLLEN{SQL_NULL_DATA}) {}
  RoutineArgument Argument() { return {&value, 0, 0, &indicator}; }
  int64_t value;
  SQLLEN indicator;
};

// The setting type as a wide text of its variable-text type.
struct TypeArgument {
  TypeArgument(std::u16string_view type, bool unicode)
      : text(type),
        indicator(static_cast<SQLLEN>(text.size() * sizeof(char16_t))),
        sql_type(static_cast<int16_t>(unicode ? SQL_WVARCHAR : SQL_VARCHAR)) {}
  RoutineArgument Argument() {
    return {text.data(), static_cast<int32_t>((text.size() + 1) * sizeof(char16_t)), kSettingTypeColumn, &indicator,
            sql_type};
  }
  std::u16string text;
  SQLLEN indicator;
  int16_t sql_type;
};

// The column-1 value of the fetched row: its length first, then the whole
// text in one read when the driver tells the length, else in pieces. None
// for NULL.
bool ReadValue(Database& database, NSquemot::GeneralLog* log, std::optional<std::u16string>& value) {
  value.reset();
  char16_t probe = 0;
  SQLLEN total = 0;
  if (!database.GetData(log, 1, SQL_C_WCHAR, &probe, 0, &total)) return false;
  if (total == SQL_NULL_DATA) return true;
  std::u16string text;
  if (total >= 0) {
    // Room for the terminator the driver writes.
    text.resize(static_cast<std::size_t>(total) / sizeof(char16_t) + 1);
    SQLLEN indicator = 0;
    if (!database.GetData(log, 1, SQL_C_WCHAR, text.data(), static_cast<SQLLEN>(text.size() * sizeof(char16_t)),
                          &indicator)) {
      return false;
    }
    // What the read reports wins over the length asked first.
    const SQLLEN read = indicator >= 0 && indicator < total ? indicator : total;
    text.resize(static_cast<std::size_t>(read) / sizeof(char16_t));
    value = std::move(text);
    return true;
  }
  std::array<char16_t, kValuePieceBytes / sizeof(char16_t)> piece{};
  constexpr std::size_t kRoom = piece.size() - 1;
  for (;;) {
    SQLLEN indicator = 0;
    if (!database.GetData(log, 1, SQL_C_WCHAR, piece.data(), kValuePieceBytes, &indicator)) return false;
    if (indicator == SQL_NULL_DATA) return true;
    if (indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(kRoom * sizeof(char16_t))) {
      text.append(piece.data(), kRoom);
      continue;
    }
    text.append(piece.data(), static_cast<std::size_t>(std::max<SQLLEN>(indicator, 0)) / sizeof(char16_t));
    break;
  }
  value = std::move(text);
  return true;
}

// The type as the procedures match it: SQL Server cuts the parameter to the
// column's 30 characters and ignores trailing spaces and letter case, and
// PostgreSQL compares lower(type), which also folds the dotted capital I and
// the Kelvin sign into ASCII letters. The reserved types are checked on this
// form, so that no spelling of one reaches its row.
std::u16string SettingTypeAsMatched(std::u16string_view type) {
  constexpr std::size_t kTypeColumnWidth = 30;
  type = type.substr(0, kTypeColumnWidth);
  while (!type.empty() && type.back() == u' ') type.remove_suffix(1);
  std::u16string folded(type);
  for (char16_t& unit : folded) {
    if (unit >= u'A' && unit <= u'Z') {
      unit = static_cast<char16_t>(unit - u'A' + u'a');
    } else if (unit == u'\u0130') {
      unit = u'i';
    } else if (unit == u'\u212A') {
      unit = u'k';
    }
  }
  return folded;
}

}  // namespace

bool MayWriteSetting(const SettingAddress& address, const UserEntry* caller) {
  if (HasSettingsRights(caller)) return true;
  const std::u16string type = SettingTypeAsMatched(address.type);
  if (type == u"public-root" || type == u"corporate-root" || type == u"public-table" || type == u"corporate-table") {
    return false;
  }
  if (type.starts_with(u"varnik") && type != u"varnik.user") return false;
  return !address.user || (caller != nullptr && *address.user == caller->key());
}

bool GetSetting(SettingsHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                std::unique_ptr<ServerDatabase>* main_database, const SettingAddress& address, const UserEntry* caller,
                bool envelope, bool& result) {
  if (address.user && (caller == nullptr || *address.user != caller->key()) && !HasSettingsRights(caller)) {
    AppendElement(reply, "<get-settings type=\"error\" setting-type=\"", address,
                  "\" descr=\"Nemate opravneni pro pristup k nastavenim jineho uzivatele\"/>");
    result = false;
    return true;
  }
  if (main_database == nullptr || !host.OpenSettingsDatabase(*main_database, log)) return false;
  Database& database = **main_database;
  TypeArgument type(address.type, host.SettingsInUnicode());
  SettingKeyArgument tb_id(address.tb_id);
  SettingKeyArgument user(address.user);
  RoutineCall call(database, &log, GetSettingRoutine());
  if (!call.Start(nullptr, {type.Argument(), tb_id.Argument(), user.Argument()}) || !call.NextSet()) {
    return AbandonRoutineCall(call, database, &log);
  }
  if (!database.CheckUsable(&log)) return AbandonRoutineCall(call, database, &log);
  const SQLRETURN fetched = database.Api().Fetch(database.StatementHandle());
  const bool found = fetched != SQL_NO_DATA;
  std::optional<std::u16string> value;
  if (found &&
      (!database.CheckResult(&log, fetched, u"Fetch", nullptr, true, false) || !ReadValue(database, &log, value))) {
    return AbandonRoutineCall(call, database, &log);
  }
  while (call.NextSet()) {
  }
  const bool finished = call.Finish();
  ReleaseStatement(database, &log);
  if (!finished) return false;

  std::string text;
  if (value) text = NSquemot::ToUtf8(*value);
  if (!found) {
    AppendElement(reply, "<get-settings type=\"error\" state=\"1\" setting-type=\"", address,
                  "\" descr=\"Neexistuje\"/>");
    result = false;
  } else if (text.empty()) {
    AppendElement(reply, "<get-settings type=\"error\" state=\"2\" setting-type=\"", address,
                  "\" descr=\"Prazdny zaznam\"/>");
    result = false;
  } else if (envelope) {
    AppendElement(reply, "<get-settings type=\"", address, "\" envelope=\"true\">");
    (void)reply.AppendStdString(text);
    (void)reply.AppendText("</get-settings>");
  } else {
    // XML by definition: it goes into the reply as it is stored.
    (void)reply.AppendStdString(text);
  }
  return true;
}

bool SaveSetting(SettingsHost& host, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                 std::unique_ptr<ServerDatabase>* main_database, bool remove, const SettingAddress& address,
                 const std::optional<std::u16string>& content, const UserEntry* caller) {
  if (!MayWriteSetting(address, caller)) {
    AppendElement(reply, "<save-settings type=\"error\" setting-type=\"", address,
                  "\" descr=\"Nemate opravneni ke zmene tohoto nastaveni\"/>");
    return true;
  }
  if (main_database == nullptr || !host.OpenSettingsDatabase(*main_database, log)) return false;
  Database& database = **main_database;
  const bool unicode = host.SettingsInUnicode();
  SettingKeyArgument user(address.user);
  uint8_t remove_bit = remove ? 1 : 0;
  SQLLEN remove_indicator = 1;
  TypeArgument type(address.type, unicode);
  SettingKeyArgument tb_id(address.tb_id);
  std::u16string value = content.value_or(std::u16string());
  SQLLEN value_indicator = content ? static_cast<SQLLEN>(value.size() * sizeof(char16_t)) : SQLLEN{SQL_NULL_DATA};
  const RoutineArgument value_argument{value.data(), static_cast<int32_t>((value.size() + 1) * sizeof(char16_t)),
                                       unicode ? kNationalLongColumn : kNarrowLongColumn, &value_indicator,
                                       static_cast<int16_t>(unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR)};
  int32_t status = 0;
  RoutineCall call(database, &log, SaveSettingRoutine());
  if (!call.Start(&status, {user.Argument(),
                            {&remove_bit, 1, 0, &remove_indicator},
                            type.Argument(),
                            tb_id.Argument(),
                            value_argument})) {
    return AbandonRoutineCall(call, database, &log);
  }
  while (call.NextSet()) {
  }
  const bool finished = call.Finish();
  ReleaseStatement(database, &log);
  if (!finished) return false;
  if (status == 0) {
    AppendElement(reply, "<save-settings type=\"ok\" setting-type=\"", address, "\"/>");
  } else {
    AppendElement(reply, "<save-settings type=\"error\" setting-type=\"", address,
                  "\" descr=\"Zapis nastaveni se nezdaril\"/>");
  }
  return true;
}

}  // namespace vantorel
