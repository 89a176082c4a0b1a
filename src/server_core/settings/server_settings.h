#pragma once
// The settings of one server instance: every field with its default, read
// once from the instance's "<name>.cfg" in the base directory. Other
// subsystems read the fields directly; only the reader and the writer change
// them (and the application context sets `folderversion`). The settings are
// built and read on the instance's own thread before any other thread sees
// them; afterwards they are only read, except for the atomic `changed`.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "database/odbc/db_connect_params.h"
#include "foundation/crypto/digest.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/settings_flags.h"
#include "server_core/web_site/cert_params.h"
#include "server_core/web_site/host_table.h"

namespace NSquemot {
class FileReplaceCalls;
}

namespace vantorel {

class SettingsKeySet;

// What the settings need from the process that owns them.
struct SettingsSource {
  NSquemot::GeneralLog* log = nullptr;  // receives every message of reading
  std::string base_directory;           // ends with a separator
  std::string instance_name;
  bool console_mode = false;  // the process runs with -run
};

using NarrowText = std::optional<std::string>;
using WideText = std::optional<std::u16string>;

class ServerSettings {
 public:
  // Fills every field with its default, then reads
  // base_directory + instance_name + ".cfg". The result of that read is not
  // acted on: the instance goes on with what was read.
  explicit ServerSettings(SettingsSource source);
  ServerSettings(const ServerSettings&) = delete;
  ServerSettings& operator=(const ServerSettings&) = delete;

  void SetDefaults();
  // True when the file was opened and `password_hash` names a known digest.
  [[nodiscard]] bool Read(const std::string& path);
  // Stores the current settings into `config_file` (see RewriteSettingsText),
  // replacing it in one step; `changed_keys` (or none) names the keys to add
  // when the file lacks them. Clears `changed`, and sets it again when the
  // file could not be replaced. True when the file was replaced.
  [[nodiscard]] bool Write(const SettingsKeySet* changed_keys);
  // The same with the system calls a test makes fail; without
  // `report_failure` a failed write logs nothing (a retry that was reported
  // a moment ago).
  [[nodiscard]] bool Write(const SettingsKeySet* changed_keys, const NSquemot::FileReplaceCalls& calls,
                           bool report_failure = true);

  bool Flag(FlagBit bit) const { return (flags[Index(bit)] & bit.mask) != 0; }
  void SetFlag(FlagBit bit, bool on) {
    if (on) {
      flags[Index(bit)] |= bit.mask;
    } else {
      flags[Index(bit)] &= static_cast<uint8_t>(~bit.mask);
    }
  }
  uint8_t FlagByteValue(FlagByte byte) const { return flags[static_cast<std::size_t>(byte)]; }

  // Whether the main and archive databases share one server for cross-database
  // work. PostgreSQL has no cross-database reads, so once the main connection
  // has learned that dialect this answers false whatever the key says.
  bool SameDbServer() const;

  NSquemot::GeneralLog* log() const { return source_.log; }
  bool console_mode() const { return source_.console_mode; }
  const std::string& base_directory() const { return source_.base_directory; }
  const std::string& instance_name() const { return source_.instance_name; }

  std::string logdir;
  std::string config_file;
  uint8_t lang = 0;
  WideText daddir;
  NarrowText ciphers;
  WideText dsn, archivedsn, querydsn;
  WideText admin_dsn, archive_admin_dsn;  // set by no key
  WideText dbase, archivedbase, dbpath, dblogpath, archdbpath, archdblogpath;
  uint16_t dbsize = 0, dblogsize = 0;
  std::array<uint8_t, kFlagByteCount> flags{};
  std::atomic<bool> changed{false};  // a rewrite of the file is due
  uint16_t port = 0, sport = 0;
  uint16_t maxwaitingthreads = 0;
  uint8_t certsource = 0;  // 0 none, 1 self-signed, 2 ACME
  uint8_t certrenew = 0;
  uint8_t authentication = 0;  // see the kAuthentication* bits
  int32_t codepage = 0;        // 0 ANSI code page, 65001 UTF-8, -1 UTF-16
  WideText savefiledir, loadfiledir;
  WideText webroot, filesroot;
  WideText extfilesroot;
  WideText infileprefix, outfileprefix, requestprefix, registerprefix, authprefix, loginprefix;
  std::u16string oauth_prefix;  // set by no key
  WideText register_default_response, register_default_deny;
  WideText soapprefix;
  WideText homepage;
  WideText folderversion;
  NarrowText authmessage;
  WideText password_substitute_str;
  int32_t compression = 0;
  uint32_t max_file_size = 0, max_web_cache_size = 0, max_query_cache_size = 0;
  int64_t max_load_files_size = 0;  // the most bytes of file elements in one load-files reply
  uint32_t compression_min_size = 0, compression_max_size = 0;
  WideText import_dir, export_dir, force_import_dir;
  // The folder update-files takes uploaded definition and web files from;
  // unset, it moves nothing.
  WideText update_dir;
  int16_t sql_char_type = 0, sql_varchar_type = 0, sql_text_type = 0;
  int32_t max_text_length = 0;
  uint32_t ident_resync_period = 0, ident_resync_time = 0;
  uint32_t register_del_period = 0, register_del_time = 0;
  uint32_t delete_files_period = 0, delete_files_time = 0;  // set by no key
  int32_t register_realdel = 0;
  uint8_t session_last = 0;  // minutes
  std::u16string_view char_type_name, varchar_type_name, text_type_name;
  uint8_t digest_size = 0;
  uint16_t shtml_timeout = 0;
  uint32_t shtml_max_match = 0, soap_threshold = 0, xslt_threshold = 0;
  uint16_t keepalive_timeout = 0, authtimeout = 0, oauthtimeout = 0, helper_thread_count = 0;
  uint8_t file_crc_behaviour = 0;  // see the kFileCrc* values
  uint32_t query_timeout = 0;
  // Failed logins: the window (seconds) and the failures of one login name
  // and of one peer address after which checks are refused.
  uint32_t login_fail_window = 0, login_fail_name_limit = 0, login_fail_address_limit = 0;
  // Connections one peer address may have served at once (0: no limit).
  uint32_t connections_per_address = 0;
  // Live login tokens one user may hold; a new one revokes the oldest.
  uint32_t max_login_tokens = 0;
  // Browser uploads a site receives at once; one more is refused with 503.
  uint32_t max_uploads = 0;
  // Seconds one HTML-to-PDF conversion may take before it is stopped.
  uint32_t pdf_timeout = 0;
  // How many free numbers one load of a number allocator keeps, and how
  // many skipped numbers one registration frees (0: all); set by no key.
  uint32_t free_number_limit = 0;
  NSquemot::DigestType password_hash = NSquemot::kNoDigest;  // none: an unknown name
  WideText varnik_path;
  WideText soap_config_dir, authservice;
  NarrowText authuri, logouturi;
  uint8_t default_auth = 0;  // 1 BASIC, 2 FORM, 3 OAUTH
  int32_t dad_update_time = 0;
  int64_t auth_user = 0;
  uint8_t use_webclient_cache = 0, use_webclient_cache_oauth = 0;  // 0 none, 1 false, 2 true, 3 all
  WideText db_userid, db_password;
  DbConnectParams main_connection, archive_connection, admin_connection, archive_admin_connection, query_connection;
  NarrowText allow_cors, cert_path;
  // The ACME directory this instance orders its certificates from, and the
  // contact address of a new account (none: no contact member).
  NarrowText acme_directory, acme_contact;
  WideText external_oauth_service;
  std::map<std::string, CertParams> cert_pars;     // keyed by a HostTable host
  std::optional<std::set<std::string>> ips, sips;  // none: every address
  std::optional<std::map<std::string, NarrowText>> forward;
  HostTable host_table;
  // The names of the `hostname` lines in the order the file gives them,
  // lower-cased, each once ("*" too); the table above loses that order. The
  // first that is not "*..." names this server to mail peers.
  std::vector<std::string> host_names;
  // The lines of the last reading (comment cut, trimmed) whose value was
  // refused in whole or in part. The writer writes them back as they stand,
  // so a value the server could not use is neither lost nor replaced by a
  // default, and the next reading reports it again.
  std::set<std::string, std::less<>> refused_lines;

 private:
  static std::size_t Index(FlagBit bit) { return static_cast<std::size_t>(bit.byte); }
  void FillConnectionRecords();

  SettingsSource source_;
};

// `authentication` members.
inline constexpr uint8_t kAuthenticationHeader = 0x01;
inline constexpr uint8_t kAuthenticationXml = 0x02;
inline constexpr uint8_t kAuthenticationCookie = 0x04;
inline constexpr uint8_t kAuthenticationOauth = 0x08;
inline constexpr uint8_t kAuthenticationSingle = 0x80;

// `file_crc_behaviour`: check mode in bits 0-1, then the three switches.
inline constexpr uint8_t kFileCrcModeMask = 0x03;
inline constexpr uint8_t kFileCrcNone = 0;
inline constexpr uint8_t kFileCrcSize = 1;
inline constexpr uint8_t kFileCrcCrc = 2;
inline constexpr uint8_t kFileCrcScan = 0x20;
inline constexpr uint8_t kFileCrcMove = 0x40;
inline constexpr uint8_t kFileCrcOpt = 0x80;

// The message languages: "czech" is the only one, index 0.
uint8_t LanguageIndex(std::string_view name);
std::string_view LanguageName(uint8_t index);

}  // namespace vantorel
