// Readers and defaults of the keys whose values are word sets, lock words,
// digests or otherwise more than one plain value.
#include <string>

#include "foundation/text/utf.h"
#include "platform/processor_count.h"
#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_messages.h"
#include "server_core/settings/settings_text.h"

namespace vantorel {

namespace {

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// "hard" adds the hard bit, "soft" the soft bit, any other word clears both;
// an empty value changes nothing.
void ReadLockWord(ServerSettings& settings, std::string_view value, FlagBit soft, FlagBit hard) {
  if (value.empty()) return;
  const std::string word = Lowered(value);
  if (word == "hard") {
    // The soft bit is left alone: reading "soft" and later "hard" leaves both set, and
    // WriteLockWord then writes HARD.
    settings.SetFlag(hard, true);
  } else if (word == "soft") {
    settings.SetFlag(soft, true);
  } else {
    settings.SetFlag(soft, false);
    settings.SetFlag(hard, false);
  }
}

// Sets the flag, the ODBC type codes, the length limit and the type names in one go, so they agree
// on the kind of column. A new field that depends on the kind belongs in both branches.
void SetTextColumnTypes(ServerSettings& settings, bool unicode) {
  settings.SetFlag(flag::unicodedb, unicode);
  if (unicode) {
    settings.sql_char_type = -8;     // SQL_WCHAR
    settings.sql_varchar_type = -9;  // SQL_WVARCHAR
    settings.sql_text_type = -10;    // SQL_WLONGVARCHAR
    // Half the limit of the other branch, rounded down, as a UTF-16 unit takes two bytes:
    // 2147483647 / 2 gives 1073741823.
    settings.max_text_length = 1073741823;
    settings.char_type_name = u"NChar";
    settings.varchar_type_name = u"NVarChar";
    settings.text_type_name = u"NText";
  } else {
    settings.sql_char_type = 1;      // SQL_CHAR
    settings.sql_varchar_type = 12;  // SQL_VARCHAR
    settings.sql_text_type = -1;     // SQL_LONGVARCHAR
    settings.max_text_length = 2147483647;
    settings.char_type_name = u"Char";
    settings.varchar_type_name = u"VarChar";
    settings.text_type_name = u"Text";
  }
}

}  // namespace

void ReadAuthentication(ReadContext& context, std::string_view value) {
  if (value.empty()) return;
  // Separators do not matter: each word counts wherever it occurs.
  const std::string text = Lowered(value);
  // Starts from zero, so a non-empty value replaces the earlier set instead of adding to it:
  // "Cookie, XML" leaves exactly those two bits, and "none" leaves no bit.
  uint8_t members = 0;
  if (Contains(text, "header")) members |= kAuthenticationHeader;
  if (Contains(text, "xml")) members |= kAuthenticationXml;
  if (Contains(text, "cookie")) members |= kAuthenticationCookie;
  if (Contains(text, "oauth")) members |= kAuthenticationOauth;
  if (Contains(text, "single")) members |= kAuthenticationSingle;
  context.settings.authentication = members;
}

void ReadPasswordHash(ReadContext& context, std::string_view value) {
  if (value.empty()) return;
  const std::string name = Lowered(value);
  context.settings.password_hash = NSquemot::DigestTypeFromName(name.c_str());
  if (!context.settings.password_hash) {
    // The refusal carries the value as written, not the lower-cased copy used for the lookup.
    context.Refuse(kMsgUnknownPasswordDigest, std::string(value));
  }
}

void ReadShtmlSessionLock(ReadContext& context, std::string_view value) {
  ReadLockWord(context.settings, value, flag::shtml_session_lock_soft, flag::shtml_session_lock_hard);
}

void ReadShtmlAppLock(ReadContext& context, std::string_view value) {
  ReadLockWord(context.settings, value, flag::shtml_app_lock_soft, flag::shtml_app_lock_hard);
}

void ReadConLog(ReadContext& context, std::string_view value) {
  const std::string word = Lowered(value);
  if (word == "true") {
    context.settings.SetFlag(flag::con_log, true);
  } else if (word == "false") {
    context.settings.SetFlag(flag::con_log, false);
  } else {
    // Any other word, and an empty value too, puts the flag back to the run mode, even if an
    // earlier line had set it.
    DefaultConLog(context.settings);
  }
}

void ReadLogdir(ReadContext& context, std::string_view value) {
  if (!value.empty()) context.settings.logdir = std::string(value);
}

void ReadFileCrcBehaviour(ReadContext& context, std::string_view value) {
  if (value.empty()) return;
  const std::string text = Lowered(value);
  uint8_t& field = context.settings.file_crc_behaviour;
  // The first mode word found, in this order, replaces the whole field.
  if (Contains(text, "none")) {
    field = kFileCrcNone;
  } else if (Contains(text, "size")) {
    field = kFileCrcSize;
  } else if (Contains(text, "crc")) {
    field = kFileCrcCrc;
  }
  // Options are added to whatever the field holds by now. "crc, move" gives the crc mode with one
  // option, while "opt" alone keeps the previous mode and options and adds its bit.
  if (Contains(text, "opt")) field |= kFileCrcOpt;
  if (Contains(text, "move")) field |= kFileCrcMove;
  if (Contains(text, "scan")) field |= kFileCrcScan;
}

void ReadUnicodeDb(ReadContext& context, std::string_view value) {
  // An empty value is not skipped here: like every word but "true" it selects the non-Unicode
  // column types.
  SetTextColumnTypes(context.settings, Lowered(value) == "true");
}

void ReadVarnikPath(ReadContext& context, std::string_view value) {
  if (value.empty()) return;
  // Drops one leading slash only: "/a/b" is stored as "a/b", "//a" as "/a", and "/" alone as an
  // empty path.
  if (value.front() == '/') value.remove_prefix(1);
  context.settings.varnik_path = NSquemot::ToUtf16(value);
}

void ReadPasswordSubstitute(ReadContext& context, std::string_view value) {
  // Unlike other texts, an empty value stores an empty text.
  context.settings.password_substitute_str = NSquemot::ToUtf16(value);
}

void ReadDbPassword(ReadContext& context, std::string_view value) {
  if (value.empty()) return;
  context.settings.db_password = NSquemot::ToUtf16(value);
  // Records that this reading supplied a password; an empty value returns earlier and leaves both
  // the text and this mark as they were.
  context.db_password_set = true;
}

// Takes the run mode as it is at the time of the call, so console_mode() must already give its
// final answer, both for the default and when ReadConLog falls back to it.
void DefaultConLog(ServerSettings& settings) { settings.SetFlag(flag::con_log, settings.console_mode()); }

void DefaultPasswordHash(ServerSettings& settings) { settings.password_hash = NSquemot::DigestTypeFromName("sha512"); }

void DefaultHelperThreadCount(ServerSettings& settings) {
  // The field has 16 bits, so the cast keeps just the low 16 bits of the processor count.
  settings.helper_thread_count = static_cast<uint16_t>(NSquemot::ProcessorCount());
}

// Goes through the same helper as ReadUnicodeDb, so the type codes, limit and names are filled in
// even when no line names the key.
void DefaultUnicodeDb(ServerSettings& settings) { SetTextColumnTypes(settings, false); }

}  // namespace vantorel
