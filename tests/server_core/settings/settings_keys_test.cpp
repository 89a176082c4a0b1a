// Every configuration key: its default, a valid value and the invalid or
// out-of-range forms of its kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "platform/processor_count.h"
#include "server_core/settings/settings_key_table.h"
#include "server_core/settings/settings_messages.h"
#include "settings_test_support.h"

namespace vantorel {
namespace {

using test_support::LoadSettings;
using Entry = test_support::RecordingLog::Entry;
using S = ServerSettings;

// Raises ASCII letters only, by the fixed distance of 32 between the cases: 'p' is 112 and becomes
// 80, 'P'. Digits, underscores and the bytes of UTF-8 letters pass unchanged. The tests use it on
// key names, to show that a configuration line may write its key in capitals.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return text;
}

// Every key of the file format, as the configuration writer appends them,
// plus the two single-certificate keys it never appends.
const std::set<std::string> kAllKeys = {"logdir",
                                        "daddir",
                                        "authmessage",
                                        "ciphers",
                                        "authuri",
                                        "logouturi",
                                        "allow_cors",
                                        "cert_path",
                                        "acme_directory",
                                        "acme_contact",
                                        "dbase",
                                        "archivedbase",
                                        "dbpath",
                                        "dblogpath",
                                        "archdbpath",
                                        "archdblogpath",
                                        "dsn",
                                        "archivedsn",
                                        "querydsn",
                                        "webroot",
                                        "filesroot",
                                        "varnik_path",
                                        "extfilesroot",
                                        "infileprefix",
                                        "outfileprefix",
                                        "requestprefix",
                                        "soapprefix",
                                        "db_userid",
                                        "db_password",
                                        "homepage",
                                        "folderversion",
                                        "savefiledir",
                                        "loadfiledir",
                                        "import_dir",
                                        "export_dir",
                                        "force_import_dir",
                                        "update_dir",
                                        "soap_config_dir",
                                        "password_substitute_str",
                                        "registerprefix",
                                        "authprefix",
                                        "loginprefix",
                                        "register_default_response",
                                        "register_default_deny",
                                        "authservice",
                                        "external_oauth_service",
                                        "authentication",
                                        "default_auth",
                                        "codepage",
                                        "use_webclient_cache",
                                        "use_webclient_cache_oauth",
                                        "shtml_session_lock",
                                        "shtml_app_lock",
                                        "certsource",
                                        "password_hash",
                                        "dbsize",
                                        "dblogsize",
                                        "port",
                                        "sport",
                                        "session_last",
                                        "digest_size",
                                        "maxwaitingthreads",
                                        "max_file_size",
                                        "max_load_files_size",
                                        "max_web_cache_size",
                                        "max_query_cache_size",
                                        "certrenew",
                                        "compression",
                                        "compression_min_size",
                                        "compression_max_size",
                                        "auth_user",
                                        "ident_resync_period",
                                        "ident_resync_time",
                                        "shtml_timeout",
                                        "keepalive_timeout",
                                        "authtimeout",
                                        "oauthtimeout",
                                        "shtml_max_match",
                                        "soap_threshold",
                                        "xslt_threshold",
                                        "dad_update_time",
                                        "register_del_period",
                                        "register_del_time",
                                        "register_realdel",
                                        "helper_thread_count",
                                        "query_timeout",
                                        "login_fail_window",
                                        "login_fail_name_limit",
                                        "login_fail_address_limit",
                                        "connections_per_address",
                                        "max_login_tokens",
                                        "max_uploads",
                                        "pdf_timeout",
                                        "ips",
                                        "sips",
                                        "forward",
                                        "cert_pars",
                                        "certhostname",
                                        "hostname",
                                        "lang",
                                        "webcache",
                                        "cacheverify",
                                        "file_crc_behaviour",
                                        "allowguest",
                                        "dbcheck",
                                        "timefix",
                                        "allowlosts",
                                        "allowhazardeuschanges",
                                        "unicodedb",
                                        "usemoney",
                                        "useblob",
                                        "nodtopt",
                                        "avoidautomaticupdate",
                                        "asyncupdate",
                                        "allviews",
                                        "fullviews",
                                        "delete_statistics",
                                        "shtml_stop_on_zerodiv",
                                        "shtml_auth",
                                        "imap_attach_html",
                                        "pre_sql2008",
                                        "allow_null_replace",
                                        "no_zero_size_files",
                                        "usesmalldatetime",
                                        "msg_avoid_zero",
                                        "msg_all",
                                        "shtml_prelock",
                                        "shtml_besafe",
                                        "soap_request_verify",
                                        "soap_skip_parse_instruction",
                                        "prefer_anonymous_user",
                                        "transform_in_virt_dirs",
                                        "virtuals_in_db",
                                        "register_dispose_requests",
                                        "same_db_server",
                                        "init_only",
                                        "no_file_extension",
                                        "del_unused_cols",
                                        "cron_congestion_delay",
                                        "memory_optimized_ready",
                                        "rewrite_sizes",
                                        "learn_mimes",
                                        "filter_query",
                                        "can_cache",
                                        "debug_web_services",
                                        "pref_default_auth",
                                        "auto_index",
                                        "query_index",
                                        "query_duration",
                                        "stop_cron",
                                        "transact_save",
                                        "use_file_tran",
                                        "async_file_tran",
                                        "allow_plain_secrets",
                                        "allow_local_requests",
                                        "event_log",
                                        "file_log",
                                        "db_log",
                                        "con_log",
                                        "ssl_chain",
                                        "ssl_key"};

// Compares the key table with the list above in both directions: a key missing from the table and
// a key unknown to the list both fail. A new key therefore has to be added to kAllKeys as well as
// to the table.
TEST(SettingsKeyTable, HoldsEveryKeyOfTheFileFormatOnce) {
  // A multiset keeps repeated names. A key listed twice in the table would vanish in the set
  // comparison below, but it makes this count one larger than the list and fails the size check.
  std::multiset<std::string> names;
  for (const KeyRow& row : SettingsKeyTable()) names.insert(std::string(row.name));
  EXPECT_EQ(names.size(), kAllKeys.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kAllKeys);
  for (const std::string& key : kAllKeys) {
    // An assertion that ends the test, since the next line reads through the returned pointer and
    // a missing key would make it null.
    ASSERT_NE(FindSettingsKey(key), nullptr) << key;
    EXPECT_EQ(FindSettingsKey(key)->name, key);
  }
  // The lookup itself does not fold case, although a line such as "PORT=42" is accepted when a
  // configuration is loaded. The folding thus has to happen before the lookup, and a caller that
  // passes a key as written would not find it.
  EXPECT_EQ(FindSettingsKey("Port"), nullptr) << "lookup expects lower-cased keys";
  EXPECT_EQ(FindSettingsKey("no_such_key"), nullptr);
}

// One on/off key with the place of its flag. The key con_log has no row in the table below,
// because its default depends on the run mode; it has a test of its own.
struct BooleanKey {
  const char* key;
  // Names a byte of the settings' flag array and a mask within that byte. The test uses both parts
  // to work out what the whole array should look like after the key is read.
  FlagBit bit;
  // The flag's value after loading an empty configuration. A line with an empty value does not
  // bring it back: that reads as false.
  bool default_value;
};

// Each row pairs the spelling in the file with the flag it must move. The pairing is checked
// through the bit itself, so a row of the key table that points to another key's flag fails even
// where the two defaults agree.
const BooleanKey kBooleanKeys[] = {
    {"learn_mimes", flag::learn_mimes, true},
    {"can_cache", flag::can_cache, false},
    {"virtuals_in_db", flag::virtuals_in_db, true},
    {"transform_in_virt_dirs", flag::transform_in_virt_dirs, true},
    {"unicodedb", flag::unicodedb, false},
    {"usemoney", flag::usemoney, true},
    {"useblob", flag::useblob, false},
    {"nodtopt", flag::nodtopt, false},
    {"usesmalldatetime", flag::usesmalldatetime, false},
    {"timefix", flag::timefix, false},
    {"allowlosts", flag::allowlosts, false},
    {"allowhazardeuschanges", flag::allowhazardeuschanges, false},
    {"allviews", flag::allviews, false},
    {"fullviews", flag::fullviews, true},
    {"auto_index", flag::auto_index, true},
    {"allow_null_replace", flag::allow_null_replace, true},
    {"memory_optimized_ready", flag::memory_optimized_ready, false},
    {"del_unused_cols", flag::del_unused_cols, false},
    {"same_db_server", flag::same_db_server, true},
    {"pre_sql2008", flag::pre_sql2008, false},
    {"dbcheck", flag::dbcheck, true},
    {"avoidautomaticupdate", flag::avoidautomaticupdate, false},
    {"asyncupdate", flag::asyncupdate, true},
    {"init_only", flag::init_only, false},
    {"filter_query", flag::filter_query, true},
    {"query_index", flag::query_index, true},
    {"query_duration", flag::query_duration, true},
    {"transact_save", flag::transact_save, true},
    {"pref_default_auth", flag::pref_default_auth, true},
    {"allowguest", flag::allowguest, false},
    {"prefer_anonymous_user", flag::prefer_anonymous_user, true},
    {"soap_request_verify", flag::soap_request_verify, true},
    {"soap_skip_parse_instruction", flag::soap_skip_parse_instruction, true},
    {"debug_web_services", flag::debug_web_services, false},
    {"shtml_prelock", flag::shtml_prelock, true},
    {"shtml_besafe", flag::shtml_besafe, true},
    {"shtml_auth", flag::shtml_auth, false},
    {"shtml_stop_on_zerodiv", flag::shtml_stop_on_zerodiv, true},
    {"file_log", flag::file_log, false},
    {"event_log", flag::event_log, true},
    {"db_log", flag::db_log, true},
    {"msg_avoid_zero", flag::msg_avoid_zero, true},
    {"msg_all", flag::msg_all, true},
    {"no_zero_size_files", flag::no_zero_size_files, true},
    {"use_file_tran", flag::use_file_tran, false},
    {"async_file_tran", flag::async_file_tran, true},
    {"allow_plain_secrets", flag::allow_plain_secrets, false},
    {"allow_local_requests", flag::allow_local_requests, false},
    {"rewrite_sizes", flag::rewrite_sizes, false},
    {"no_file_extension", flag::no_file_extension, false},
    {"register_dispose_requests", flag::register_dispose_requests, false},
    {"stop_cron", flag::stop_cron, false},
    {"cron_congestion_delay", flag::cron_congestion_delay, true},
    {"delete_statistics", flag::delete_statistics, true},
    {"imap_attach_html", flag::imap_attach_html, true},
};

// A boolean is true only for the word "true" in any case; each key touches
// its own bit and no other.
TEST(SettingsKeys, BooleansAreTrueOnlyForTheWordTrue) {
  // Loaded once and used as the baseline: every later load sets a single key, so any other
  // difference from these flags is a side effect of that key.
  const auto defaults = LoadSettings("");
  // An empty value counts as false here, even for a key that is true by default, whereas most
  // number and text keys keep their default then. "# true" is such an empty value, because the
  // comment sign cuts off the rest. "True  # note" shows that the blanks before a comment go too,
  // and "truex" that the whole word must match.
  const struct {
    const char* value;
    bool expected;
  } kForms[] = {{"true", true}, {"TRUE", true},   {"True  # note", true}, {"yes", false},   {"1", false},
                {"", false},    {"false", false}, {"truex", false},       {"# true", false}};
  for (const BooleanKey& key : kBooleanKeys) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(defaults->settings->Flag(key.bit), key.default_value);
    for (const auto& form : kForms) {
      SCOPED_TRACE(form.value);
      // Keys are case-insensitive: every other form writes the key in capitals.
      const bool upper = (&form - kForms) % 2 == 1;
      // The parentheses around the choice are needed, since + binds tighter than ?: and the "="
      // and the value would otherwise join only the second spelling.
      const auto loaded = LoadSettings((upper ? Upper(key.key) : std::string(key.key)) + "=" + form.value + "\n");
      const S& s = *loaded->settings;
      EXPECT_EQ(s.Flag(key.bit), form.expected);
      // Compares the whole flag array and not just the one flag, so that a key which also changes
      // a neighbouring bit or another byte is caught.
      for (std::size_t byte = 0; byte < kFlagByteCount; ++byte) {
        uint8_t expected = defaults->settings->flags[byte];
        if (byte == static_cast<std::size_t>(key.bit.byte)) {
          // Starting from a default byte of 0101, a key with mask 0010 set to true must give 0111,
          // and a key with mask 0100 set to false must give 0001. The operator ~ widens the mask
          // to int, so the cast cuts the result back to eight bits before it is combined.
          expected = form.expected ? (expected | key.bit.mask) : (expected & static_cast<uint8_t>(~key.bit.mask));
        }
        EXPECT_EQ(s.flags[byte], expected) << "flag byte " << byte;
      }
    }
  }
}

using NumberGetter = std::function<int64_t(const S&)>;

// One numeric key whose value is refused when it does not fit the field. Keys that wrap instead
// are tested in SmallNumbersTakeTheLeadingNumberOrZero, and helper_thread_count is tested apart
// because its default depends on the machine.
struct NumberKey {
  const char* key;
  // Widens the field to a signed 64-bit number, so that one type serves every row and a default
  // such as 4294967295 can be compared without turning negative. The braces in int64_t{...} make
  // the compiler reject a field type that might not fit.
  NumberGetter get;
  // What an empty configuration gives, and also what must remain after a value that is empty, has
  // no digits or is refused.
  int64_t default_value;
  // For some 16-bit fields this is 65537, which would be 1 if it were cut to the field's width,
  // and 300 would be 44 in a single byte. A value of 4294967296 cut to 32 bits gives 0, which
  // equals the default of query_timeout; for such a key only the logged message tells a refusal
  // from a wrap.
  const char* out_of_range;  // beyond what the field holds
  // Decides what the "-1" form expects: stored as -1 without a message, or refused with a message
  // and the default kept. For register_realdel the default is -1 itself, so there the value alone
  // proves little and the empty log matters.
  bool is_signed;            // "-1" is a value of the field
};

// The limits follow the width and sign of each field, so whoever changes a field's type has to
// change the out-of-range text with it. For example, port is tested with 70000 because 65535 is
// the most it holds, while compression takes 2147483647 and is tested with one more.
const NumberKey kNumberKeys[] = {
    {"port", [](const S& s) { return int64_t{s.port}; }, 80, "70000", false},
    {"sport", [](const S& s) { return int64_t{s.sport}; }, 443, "65536", false},
    {"certrenew", [](const S& s) { return int64_t{s.certrenew}; }, 7, "300", false},
    {"compression", [](const S& s) { return int64_t{s.compression}; }, 8, "2147483648", true},
    {"max_file_size", [](const S& s) { return int64_t{s.max_file_size}; }, 5242880, "4294967297", false},
    {"max_load_files_size", [](const S& s) { return s.max_load_files_size; }, 268435456, "9223372036854775808", true},
    {"max_web_cache_size", [](const S& s) { return int64_t{s.max_web_cache_size}; }, 4294967295, "4294967296", false},
    {"compression_min_size", [](const S& s) { return int64_t{s.compression_min_size}; }, 200, "4294967296", false},
    {"compression_max_size", [](const S& s) { return int64_t{s.compression_max_size}; }, 10485760, "4294967296", false},
    {"keepalive_timeout", [](const S& s) { return int64_t{s.keepalive_timeout}; }, 60, "65600", false},
    {"dad_update_time", [](const S& s) { return int64_t{s.dad_update_time}; }, 120, "4294967297", true},
    {"dbsize", [](const S& s) { return int64_t{s.dbsize}; }, 0, "65537", false},
    {"dblogsize", [](const S& s) { return int64_t{s.dblogsize}; }, 0, "65537", false},
    {"query_timeout", [](const S& s) { return int64_t{s.query_timeout}; }, 0, "4294967296", false},
    {"max_query_cache_size", [](const S& s) { return int64_t{s.max_query_cache_size}; }, 4294967295, "4294967296",
     false},
    {"authtimeout", [](const S& s) { return int64_t{s.authtimeout}; }, 1800, "65536", false},
    {"oauthtimeout", [](const S& s) { return int64_t{s.oauthtimeout}; }, 1800, "65536", false},
    {"auth_user", [](const S& s) { return s.auth_user; }, 0, "99999999999999999999", true},
    {"soap_threshold", [](const S& s) { return int64_t{s.soap_threshold}; }, 7200, "4294967296", false},
    {"xslt_threshold", [](const S& s) { return int64_t{s.xslt_threshold}; }, 7200, "4294967296", false},
    {"shtml_timeout", [](const S& s) { return int64_t{s.shtml_timeout}; }, 30, "65536", false},
    {"shtml_max_match", [](const S& s) { return int64_t{s.shtml_max_match}; }, 10000, "4294967296", false},
    {"ident_resync_period", [](const S& s) { return int64_t{s.ident_resync_period}; }, 86400, "4294967296", false},
    {"ident_resync_time", [](const S& s) { return int64_t{s.ident_resync_time}; }, 0, "4294967296", false},
    {"register_del_period", [](const S& s) { return int64_t{s.register_del_period}; }, 604800, "4294967296", false},
    {"register_del_time", [](const S& s) { return int64_t{s.register_del_time}; }, 0, "4294967296", false},
    {"register_realdel", [](const S& s) { return int64_t{s.register_realdel}; }, -1, "2147483648", true},
    {"login_fail_window", [](const S& s) { return int64_t{s.login_fail_window}; }, 900, "4294967296", false},
    {"connections_per_address", [](const S& s) { return int64_t{s.connections_per_address}; }, 256, "4294967296",
     false},
    {"max_login_tokens", [](const S& s) { return int64_t{s.max_login_tokens}; }, 64, "4294967296", false},
    {"max_uploads", [](const S& s) { return int64_t{s.max_uploads}; }, 16, "4294967296", false},
    {"pdf_timeout", [](const S& s) { return int64_t{s.pdf_timeout}; }, 120, "4294967296", false},
};

// A number the field cannot hold is refused with a message instead of
// wrapping to an unrelated value; the key keeps its default.
TEST(SettingsKeys, NumbersReadTheirConversionAndRefuseWhatTheFieldCannotHold) {
  const auto defaults = LoadSettings("");
  for (const NumberKey& key : kNumberKeys) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(key.get(*defaults->settings), key.default_value);
    // Reading stops at the first character that is not part of the number, so "44abc" gives 44.
    // "abc" and the empty value hold no number; they keep the default without a message, unlike a
    // number that is too large. "-0" is accepted by unsigned fields too, since the value counts
    // and not the sign. The long run of nines exceeds even 64 bits, so it is refused for every
    // key.
    const struct {
      std::string value;
      int64_t expected;
      bool refused;
    } forms[] = {{"42", 42, false},
                 {"  43  # note", 43, false},
                 {"44abc", 44, false},
                 {"+45", 45, false},
                 {"-0", 0, false},
                 {"abc", key.default_value, false},
                 {"", key.default_value, false},
                 {key.out_of_range, key.default_value, true},
                 {"99999999999999999999999", key.default_value, true},
                 {"-1", key.is_signed ? -1 : key.default_value, !key.is_signed}};
    for (const auto& form : forms) {
      SCOPED_TRACE(form.value);
      // Kept in a variable because the refusal message must quote the line just as it was written,
      // with the key still in capitals: "PORT=70000" and not "port=70000".
      const std::string line = Upper(key.key) + "=" + form.value;
      const auto loaded = LoadSettings(line + "\n");
      EXPECT_EQ(key.get(*loaded->settings), form.expected);
      // A refusal has to log exactly one entry with this number and text. The accepted forms and
      // those without digits must leave no notable entry, so the comparison below also fails on a
      // needless message.
      const std::vector<Entry> refused = {{kMsgSettingsNumberOutOfRange, line}};
      EXPECT_EQ(loaded->log.Notable(), form.refused ? refused : std::vector<Entry>{});
    }
  }
}

// The default depends on the machine, so the test derives it from the processor count instead of
// using a fixed number as the other numeric keys do.
TEST(SettingsKeys, HelperThreadCountDefaultsToTheProcessorCount) {
  const auto defaults = LoadSettings("");
  const unsigned processors = NSquemot::ProcessorCount();
  EXPECT_GE(processors, 1u);
  // The count may be smaller than the number of configured processors, as some may be offline or
  // barred to the process, but it may not be larger.
  EXPECT_LE(static_cast<long>(processors), ::sysconf(_SC_NPROCESSORS_CONF));
  // The field has 16 bits, so the expected count is cut to the same width before the comparison.
  EXPECT_EQ(defaults->settings->helper_thread_count, static_cast<uint16_t>(processors));
  // Cut to 16 bits, 65537 would be 1. The expected result is the processor count, so the value is
  // refused and not wrapped; on a machine with one processor the two cannot be told apart here.
  EXPECT_EQ(LoadSettings("helper_thread_count=65537")->settings->helper_thread_count,
            static_cast<uint16_t>(processors));
  // Text without digits keeps the default, as for the keys in kNumberKeys; the small numbers in
  // the next test become 0 instead.
  EXPECT_EQ(LoadSettings("helper_thread_count=x")->settings->helper_thread_count, static_cast<uint16_t>(processors));
}

// Small numbers take the leading decimal number, 0 when there is none.
TEST(SettingsKeys, SmallNumbersTakeTheLeadingNumberOrZero) {
  // These three keys follow another rule than kNumberKeys: a number too large for the field wraps
  // instead of being refused, and text without digits stores 0 instead of keeping the default.
  const struct {
    const char* key;
    NumberGetter get;
    int64_t default_value;
    // What "300" turns into. The 16-bit maxwaitingthreads holds it, while the one-byte fields keep
    // the remainder 300 - 256 = 44.
    int64_t three_hundred;
    // What "-1" turns into: the largest value of the field, 65535 for 16 bits and 255 for 8 bits.
    int64_t minus_one;
  } kSmallNumbers[] = {
      {"maxwaitingthreads", [](const S& s) { return int64_t{s.maxwaitingthreads}; }, 2, 300, 65535},
      {"session_last", [](const S& s) { return int64_t{s.session_last}; }, 30, 44, 255},
      {"digest_size", [](const S& s) { return int64_t{s.digest_size}; }, 6, 44, 255},
  };
  const auto defaults = LoadSettings("");
  for (const auto& key : kSmallNumbers) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(key.get(*defaults->settings), key.default_value);
    // "abc" and the empty value part ways here: the first overwrites the default with 0, the
    // second leaves it. For session_last that means 0 against 30.
    const struct {
      const char* value;
      int64_t expected;
    } forms[] = {{"12", 12},           {"12x", 12}, {"abc", 0}, {"", key.default_value}, {"300", key.three_hundred},
                 {"-1", key.minus_one}};
    for (const auto& form : forms) {
      SCOPED_TRACE(form.value);
      // Written with blanks around the equals sign and without a line end, so this also covers
      // trimming on both sides of the sign and a last line that is not closed.
      const auto loaded = LoadSettings(std::string(key.key) + " = " + form.value);
      EXPECT_EQ(key.get(*loaded->settings), form.expected);
    }
  }
}

using WideGetter = std::function<const WideText&(const S&)>;

// One text key that is stored as UTF-16 without any change beyond trimming. Keys that add or drop
// characters, or that store an empty text, are in WideTextsWithRulesOfTheirOwn.
struct WideKey {
  const char* key;
  WideGetter get;
  // Holding nothing means that the key has no default at all, which differs from a default that is
  // an empty text; the comparison keeps the two apart.
  std::optional<std::u16string> default_value;
};

// The return type written out in each lambda matters. Without it the lambda would return a copy,
// and the reference that WideGetter hands on would point to a temporary that is already gone.
const WideKey kWideKeys[] = {
    {"webroot", [](const S& s) -> const WideText& { return s.webroot; }, std::nullopt},
    {"infileprefix", [](const S& s) -> const WideText& { return s.infileprefix; }, u"attach"},
    {"requestprefix", [](const S& s) -> const WideText& { return s.requestprefix; }, u"solve"},
    {"registerprefix", [](const S& s) -> const WideText& { return s.registerprefix; }, u"request"},
    {"homepage", [](const S& s) -> const WideText& { return s.homepage; }, std::nullopt},
    {"daddir", [](const S& s) -> const WideText& { return s.daddir; }, std::nullopt},
    {"folderversion", [](const S& s) -> const WideText& { return s.folderversion; }, std::nullopt},
    {"dsn", [](const S& s) -> const WideText& { return s.dsn; }, std::nullopt},
    {"archivedsn", [](const S& s) -> const WideText& { return s.archivedsn; }, std::nullopt},
    {"querydsn", [](const S& s) -> const WideText& { return s.querydsn; }, u"vantorelQuery"},
    {"db_userid", [](const S& s) -> const WideText& { return s.db_userid; }, std::nullopt},
    {"db_password", [](const S& s) -> const WideText& { return s.db_password; }, std::nullopt},
    {"dbase", [](const S& s) -> const WideText& { return s.dbase; }, std::nullopt},
    {"archivedbase", [](const S& s) -> const WideText& { return s.archivedbase; }, std::nullopt},
    {"dbpath", [](const S& s) -> const WideText& { return s.dbpath; }, std::nullopt},
    {"dblogpath", [](const S& s) -> const WideText& { return s.dblogpath; }, std::nullopt},
    {"archdbpath", [](const S& s) -> const WideText& { return s.archdbpath; }, std::nullopt},
    {"archdblogpath", [](const S& s) -> const WideText& { return s.archdblogpath; }, std::nullopt},
    {"authprefix", [](const S& s) -> const WideText& { return s.authprefix; }, u"login"},
    {"loginprefix", [](const S& s) -> const WideText& { return s.loginprefix; }, u"logon"},
    {"authservice", [](const S& s) -> const WideText& { return s.authservice; }, std::nullopt},
    {"external_oauth_service", [](const S& s) -> const WideText& { return s.external_oauth_service; }, std::nullopt},
    {"soap_config_dir", [](const S& s) -> const WideText& { return s.soap_config_dir; }, std::nullopt},
    {"filesroot", [](const S& s) -> const WideText& { return s.filesroot; }, std::nullopt},
    {"extfilesroot", [](const S& s) -> const WideText& { return s.extfilesroot; }, std::nullopt},
    {"savefiledir", [](const S& s) -> const WideText& { return s.savefiledir; }, std::nullopt},
    {"loadfiledir", [](const S& s) -> const WideText& { return s.loadfiledir; }, std::nullopt},
    {"import_dir", [](const S& s) -> const WideText& { return s.import_dir; }, std::nullopt},
    {"export_dir", [](const S& s) -> const WideText& { return s.export_dir; }, std::nullopt},
    {"force_import_dir", [](const S& s) -> const WideText& { return s.force_import_dir; }, std::nullopt},
    {"update_dir", [](const S& s) -> const WideText& { return s.update_dir; }, std::nullopt},
    {"register_default_response", [](const S& s) -> const WideText& { return s.register_default_response; },
     std::nullopt},
    {"register_default_deny", [](const S& s) -> const WideText& { return s.register_default_deny; }, std::nullopt},
};

TEST(SettingsKeys, WideTextsAreConvertedFromUtf8AndEmptyValuesChangeNothing) {
  const auto defaults = LoadSettings("");
  for (const WideKey& key : kWideKeys) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(key.get(*defaults->settings), key.default_value);
    // The first form checks the conversion of letters outside ASCII. The second loses its outer
    // blanks and the comment but keeps the inner blank and both backslashes, so a backslash does
    // not escape the character after it. The last two are both empty once the comment is cut off,
    // and an empty value leaves the default, or the lack of one, in place.
    const struct {
      std::string value;
      std::optional<std::u16string> expected;
    } forms[] = {{"Žluťoučký kůň", u"Žluťoučký kůň"},
                 {"  C:\\a b\\  # note", u"C:\\a b\\"},
                 {"", key.default_value},
                 {"#", key.default_value}};
    for (const auto& form : forms) {
      SCOPED_TRACE(form.value);
      // The line ends with a carriage return and a line feed, as files written on Windows do. The
      // carriage return must not become part of the value; in the two empty forms it would also
      // make the value look non-empty.
      const auto loaded = LoadSettings(Upper(key.key) + "=" + form.value + "\r\n");
      EXPECT_EQ(key.get(*loaded->settings), form.expected);
    }
  }
}

// Path prefixes always get a "/" appended; `varnik_path` loses a leading "/";
// `password_substitute_str` stores even an empty text.
TEST(SettingsKeys, WideTextsWithRulesOfTheirOwn) {
  // The slash is appended without looking at the end of the value, so "data/" becomes "data//". An
  // empty value is skipped before that step, which is why "files/" does not grow a second slash. A
  // varnik_path without a leading slash is stored as it stands.
  const struct {
    const char* key;
    WideGetter get;
    // For password_substitute_str nothing is set by default, and the line with an empty value must
    // turn that into a present but empty text. Comparing optionals shows the step, since an empty
    // optional and an optional holding u"" are not equal.
    std::optional<std::u16string> default_value;
    const char* value;
    std::optional<std::u16string> expected;
  } kCases[] = {
      {"outfileprefix", [](const S& s) -> const WideText& { return s.outfileprefix; }, u"files/", "data", u"data/"},
      {"outfileprefix", [](const S& s) -> const WideText& { return s.outfileprefix; }, u"files/", "data/", u"data//"},
      {"outfileprefix", [](const S& s) -> const WideText& { return s.outfileprefix; }, u"files/", "", u"files/"},
      {"soapprefix", [](const S& s) -> const WideText& { return s.soapprefix; }, u"soap/", "api", u"api/"},
      {"soapprefix", [](const S& s) -> const WideText& { return s.soapprefix; }, u"soap/", "", u"soap/"},
      {"varnik_path", [](const S& s) -> const WideText& { return s.varnik_path; }, u"varnik/base.vnp",
       "/client/start.vnp", u"client/start.vnp"},
      {"varnik_path", [](const S& s) -> const WideText& { return s.varnik_path; }, u"varnik/base.vnp",
       "client/start.vnp", u"client/start.vnp"},
      {"varnik_path", [](const S& s) -> const WideText& { return s.varnik_path; }, u"varnik/base.vnp", "",
       u"varnik/base.vnp"},
      {"password_substitute_str", [](const S& s) -> const WideText& { return s.password_substitute_str; }, std::nullopt,
       "", u""},
      {"password_substitute_str", [](const S& s) -> const WideText& { return s.password_substitute_str; }, std::nullopt,
       "*****", u"*****"},
  };
  const auto defaults = LoadSettings("");
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(c.get(*defaults->settings), c.default_value);
    // The getter returns a reference into the settings of this very load, so it is compared in the
    // same statement and not kept in a variable.
    EXPECT_EQ(c.get(*LoadSettings(std::string(c.key) + "=" + c.value)->settings), c.expected);
  }
}

TEST(SettingsKeys, NarrowTextsKeepTheirBytesOrAreLowerCased) {
  using NarrowGetter = std::function<const NarrowText&(const S&)>;
  // The rows for allow_cors and cert_path expect their value in lower case; the others keep it as
  // written. A key moved from one group to the other has to change its lower_cased entry here.
  const struct {
    const char* key;
    NarrowGetter get;
    // As with the wide texts, no value means that the key has no default. Only ciphers and
    // acme_directory have one.
    NarrowText default_value;
    bool lower_cased;
  } kNarrowKeys[] = {
      {"ciphers", [](const S& s) -> const NarrowText& { return s.ciphers; }, "DEFAULT", false},
      {"authmessage", [](const S& s) -> const NarrowText& { return s.authmessage; }, std::nullopt, false},
      {"authuri", [](const S& s) -> const NarrowText& { return s.authuri; }, std::nullopt, false},
      {"logouturi", [](const S& s) -> const NarrowText& { return s.logouturi; }, std::nullopt, false},
      {"allow_cors", [](const S& s) -> const NarrowText& { return s.allow_cors; }, std::nullopt, true},
      {"cert_path", [](const S& s) -> const NarrowText& { return s.cert_path; }, std::nullopt, true},
      {"acme_directory", [](const S& s) -> const NarrowText& { return s.acme_directory; },
       "https://acme-v02.api.letsencrypt.org/directory", false},
      {"acme_contact", [](const S& s) -> const NarrowText& { return s.acme_contact; }, std::nullopt, false},
  };
  const auto defaults = LoadSettings("");
  for (const auto& key : kNarrowKeys) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(key.get(*defaults->settings), key.default_value);
    // The value has two leading blanks, mixed case, letters outside ASCII and a comment. The blank
    // before "#" goes as well, so the stored text ends with "Říše".
    const auto written = LoadSettings(Upper(key.key) + "=  Call HOME Říše # 5");
    // Lower-casing touches ASCII letters only: "Call HOME" becomes "call home", while the capital
    // "Ř" stays, because its UTF-8 bytes are not changed.
    EXPECT_EQ(key.get(*written->settings), key.lower_cased ? "call home Říše" : "Call HOME Říše");
    const auto empty = LoadSettings(std::string(key.key) + "=");
    EXPECT_EQ(key.get(*empty->settings), key.default_value);
  }

  // Without a logdir line the log directory is the directory that this load used, so the expected
  // text is taken from the loaded object and not written out.
  EXPECT_EQ(defaults->settings->logdir, defaults->directory.path());
  // The closing slash stays: the path is stored as written, neither shortened nor extended.
  EXPECT_EQ(LoadSettings("logdir=/var/log/vantorel/")->settings->logdir, "/var/log/vantorel/");
  const auto empty = LoadSettings("logdir=");
  // Compared with the directory of the same load and not with that of the defaults above, as the
  // expected default belongs to the load that produced it.
  EXPECT_EQ(empty->settings->logdir, empty->directory.path());
}

// One complete configuration line and the number it must lead to. The line is loaded alone, so
// each case starts from the defaults and the order of the cases does not matter.
struct EnumCase {
  const char* line;
  int64_t expected;
};

TEST(SettingsKeys, EnumerationsMapTheirWordsAndTreatOtherWordsByKey) {
  // Cuts the shared cache byte down to the bits of one key. Both webcache and cacheverify live in
  // it, so without the mask the default bits of one would show up in the result of the other.
  const auto cache_bits = [](const S& s, uint8_t mask) { return int64_t{s.FlagByteValue(FlagByte::kCache) & mask}; };
  // Words match in any case, but an unknown word has no common meaning: for certsource it gives 0
  // and not the default 2, for default_auth it gives 1, and for webcache it clears the key's bits.
  const struct {
    const char* key;
    NumberGetter get;
    int64_t default_value;
    // The line with an empty value is worth a case for each key, since the keys differ. For
    // certsource and use_webclient_cache it keeps the default 2, but for webcache and cacheverify
    // it clears bits that are set by default. A codepage that is not a known word is read as a
    // leading number, so "1252x" gives 1252 and "latin" gives 0.
    std::vector<EnumCase> cases;
  } kEnumerations[] = {
      {"certsource",
       [](const S& s) { return int64_t{s.certsource}; },
       2,
       {{"certsource=SelfSigned", 1},
        {"certsource=letsencrypt", 2},
        {"certsource=none", 0},
        {"certsource=acme", 0},
        {"certsource=", 2}}},
      {"default_auth",
       [](const S& s) { return int64_t{s.default_auth}; },
       1,
       {{"default_auth=OAuth", 3},
        {"default_auth=form", 2},
        {"default_auth=BASIC", 1},
        {"default_auth=anything", 1},
        {"default_auth=", 1}}},
      {"codepage",
       [](const S& s) { return int64_t{s.codepage}; },
       0,
       {{"codepage=UTF8", 65001},
        {"codepage=utf16", -1},
        {"codepage=acp", 0},
        {"codepage=1250", 1250},
        {"codepage=1252x", 1252},
        {"codepage=latin", 0},
        {"codepage=", 0}}},
      {"use_webclient_cache",
       [](const S& s) { return int64_t{s.use_webclient_cache}; },
       2,
       {{"use_webclient_cache=ALL", 3},
        {"use_webclient_cache=true", 2},
        {"use_webclient_cache=False", 1},
        {"use_webclient_cache=none", 0},
        {"use_webclient_cache=0", 0},
        {"use_webclient_cache=", 2}}},
      {"use_webclient_cache_oauth",
       [](const S& s) { return int64_t{s.use_webclient_cache_oauth}; },
       0,
       {{"use_webclient_cache_oauth=true", 2},
        {"use_webclient_cache_oauth=FALSE", 1},
        {"use_webclient_cache_oauth=all", 0},
        {"use_webclient_cache_oauth=", 0}}},
      {"webcache",
       [&](const S& s) { return cache_bits(s, flag::kWebcacheMask); },
       flag::webcache_static.mask,
       {{"webcache=both", flag::kWebcacheMask},
        {"webcache=FILES", flag::webcache_files.mask},
        {"webcache=static", flag::webcache_static.mask},
        {"webcache=none", 0},
        {"webcache=", 0}}},
      {"cacheverify",
       [&](const S& s) { return cache_bits(s, flag::kCacheverifyMask); },
       flag::kCacheverifyAuto,
       {{"cacheverify=request", flag::kCacheverifyRequest},
        {"cacheverify=AUTO", flag::kCacheverifyAuto},
        {"cacheverify=never", 0},
        {"cacheverify=", 0}}},
      {"lang", [](const S& s) { return int64_t{s.lang}; }, 0, {{"lang=german", 0}, {"lang=czech", 0}, {"lang=", 0}}},
  };
  const auto defaults = LoadSettings("");
  for (const auto& key : kEnumerations) {
    SCOPED_TRACE(key.key);
    EXPECT_EQ(key.get(*defaults->settings), key.default_value);
    for (const EnumCase& c : key.cases) {
      SCOPED_TRACE(c.line);
      // Each line is loaded into fresh settings, so a result that equals the default can mean
      // either that the key was left alone or that it was set to that value; default_auth=BASIC is
      // such a case.
      EXPECT_EQ(key.get(*LoadSettings(c.line)->settings), c.expected);
    }
  }
}

TEST(SettingsKeys, ConLogFollowsTheRunModeUnlessTrueOrFalse) {
  // Anything but true or false selects the run mode's own value, also after an earlier line. In
  // the last row "maybe" does not leave the false from the line before: as a service the flag is
  // off, in a console it is on again.
  const struct {
    const char* line;
    // The flag expected when the settings are loaded with the console argument false. Only an
    // explicit true turns it on there.
    bool as_service;
    // The flag expected when they are loaded with the console argument true. Only an explicit
    // false turns it off there.
    bool in_console;
  } kCases[] = {{"", false, true},
                {"con_log=true", true, true},
                {"con_log=FALSE", false, false},
                {"con_log=auto", false, true},
                {"con_log=", false, true},
                {"con_log=false\ncon_log=maybe", false, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // Both loads use the same text and differ in the second argument alone, so a difference
    // between the two results comes from the run mode.
    EXPECT_EQ(LoadSettings(c.line, false)->settings->Flag(flag::con_log), c.as_service);
    EXPECT_EQ(LoadSettings(c.line, true)->settings->Flag(flag::con_log), c.in_console);
  }
}

TEST(SettingsKeys, WordSetsCountEveryWordWhereverItStands) {
  // The words are searched for inside the value, not split at commas: "headercookie" gives 5,
  // which is the 4 of cookie and 1 more. For file_crc_behaviour, "none" wins over a "crc" beside
  // it. The word "move" on its own keeps the check chosen so far, which is size by default and crc
  // after an earlier crc line, and adds its own bit.
  const struct {
    const char* line;
    NumberGetter get;
    // The complete set of bits, so a word that brings in an extra bit fails as well. An empty
    // value keeps the defaults, 13 for authentication, while "none" gives 0.
    int64_t expected;
  } kCases[] = {
      {"", [](const S& s) { return int64_t{s.authentication}; }, 13},
      {"authentication=Cookie", [](const S& s) { return int64_t{s.authentication}; }, 4},
      {"authentication=", [](const S& s) { return int64_t{s.authentication}; }, 13},
      {"authentication=headercookie", [](const S& s) { return int64_t{s.authentication}; }, 5},
      {"authentication=XML, single", [](const S& s) { return int64_t{s.authentication}; }, 0x82},
      {"authentication=none", [](const S& s) { return int64_t{s.authentication}; }, 0},
      {"", [](const S& s) { return int64_t{s.file_crc_behaviour}; }, kFileCrcSize},
      {"file_crc_behaviour=crc, opt, scan", [](const S& s) { return int64_t{s.file_crc_behaviour}; },
       kFileCrcCrc | kFileCrcOpt | kFileCrcScan},
      {"file_crc_behaviour=none, crc", [](const S& s) { return int64_t{s.file_crc_behaviour}; }, kFileCrcNone},
      {"file_crc_behaviour=move", [](const S& s) { return int64_t{s.file_crc_behaviour}; },
       kFileCrcSize | kFileCrcMove},
      {"file_crc_behaviour=crc\nfile_crc_behaviour=move", [](const S& s) { return int64_t{s.file_crc_behaviour}; },
       kFileCrcCrc | kFileCrcMove},
      {"file_crc_behaviour=", [](const S& s) { return int64_t{s.file_crc_behaviour}; }, kFileCrcSize},
      {"file_crc_behaviour=SIZE,MOVE", [](const S& s) { return int64_t{s.file_crc_behaviour}; },
       kFileCrcSize | kFileCrcMove},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.get(*LoadSettings(c.line)->settings), c.expected);
  }
}

TEST(SettingsKeys, LockWordsAddTheirBitAndOtherWordsClearBoth) {
  // Keeps the low four bits, where the soft and hard bits of both locks lie, so that other flags
  // in the byte do not disturb the comparison.
  const auto bits = [](const S& s) { return s.FlagByteValue(FlagByte::kScriptPage) & 0x0F; };
  const uint8_t session_soft = flag::shtml_session_lock_soft.mask;
  const uint8_t session_hard = flag::shtml_session_lock_hard.mask;
  const uint8_t app_soft = flag::shtml_app_lock_soft.mask;
  const uint8_t app_hard = flag::shtml_app_lock_hard.mask;
  // A lock word adds its bit and does not replace the other one, so hard followed by soft leaves
  // both set. Clearing is limited to the key's own pair: "none" for the session lock keeps the
  // soft bit of the application lock. An empty value changes nothing, whereas "hardly" is another
  // word, not a form of "hard", and clears the pair.
  const struct {
    const char* lines;
    int expected;
  } kCases[] = {
      {"", 0},
      {"shtml_session_lock=HARD", session_hard},
      {"shtml_session_lock=soft", session_soft},
      {"shtml_session_lock=hard\nshtml_session_lock=soft", session_hard | session_soft},
      {"shtml_session_lock=hard\nshtml_app_lock=soft\nshtml_session_lock=none", app_soft},
      {"shtml_app_lock=hard\nshtml_app_lock=", app_hard},
      {"shtml_app_lock=hard\nshtml_app_lock=hardly", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    const auto loaded = LoadSettings(c.lines);
    EXPECT_EQ(bits(*loaded->settings), c.expected);
    // These two flags are on by default and no line in the table names them, so they must survive
    // every case, above all those that clear lock bits.
    EXPECT_TRUE(loaded->settings->Flag(flag::shtml_besafe));
    EXPECT_TRUE(loaded->settings->Flag(flag::shtml_prelock));
  }
}

TEST(SettingsKeys, UnicodeDbSetsTheTextColumnTypesOnEveryLine) {
  // The key changes more than its flag: the type numbers, the length limit and the type names
  // switch as one set. The last two rows show that a later line switches the whole set back, and
  // that "yes" does so as well because it is not the word "true".
  const struct {
    const char* lines;
    int16_t char_type, varchar_type, text_type;
    // The limit for the Unicode types is half of the other one, rounded down: 2147483647 / 2 gives
    // 1073741823.
    int32_t max_length;
    std::u16string_view char_name, varchar_name, text_name;
  } kCases[] = {
      {"", 1, 12, -1, 2147483647, u"Char", u"VarChar", u"Text"},
      {"unicodedb=true", -8, -9, -10, 1073741823, u"NChar", u"NVarChar", u"NText"},
      {"unicodedb=true\nunicodedb=false", 1, 12, -1, 2147483647, u"Char", u"VarChar", u"Text"},
      {"unicodedb=TRUE\nunicodedb=yes", 1, 12, -1, 2147483647, u"Char", u"VarChar", u"Text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines);
    const auto loaded = LoadSettings(c.lines);
    const S& s = *loaded->settings;
    // All seven fields are compared in each case, because a set that is only partly switched would
    // pair a type number with the name or the length of the other kind.
    EXPECT_EQ(s.sql_char_type, c.char_type);
    EXPECT_EQ(s.sql_varchar_type, c.varchar_type);
    EXPECT_EQ(s.sql_text_type, c.text_type);
    EXPECT_EQ(s.max_text_length, c.max_length);
    EXPECT_EQ(s.char_type_name, c.char_name);
    EXPECT_EQ(s.varchar_type_name, c.varchar_name);
    EXPECT_EQ(s.text_type_name, c.text_name);
  }
}

}  // namespace
}  // namespace vantorel
