#include "server_core/settings/settings_key_table.h"

#include <array>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "foundation/text/utf.h"
#include "server_core/settings/acme_directory_default.h"
#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_messages.h"
#include "server_core/settings/settings_read_context.h"
#include "server_core/settings/settings_text.h"
#include "server_core/settings/settings_value.h"
#include "server_core/settings/settings_value_writers.h"

namespace vantorel {

namespace {

using S = ServerSettings;
using K = ValueKind;

constexpr EnumWord kCertsourceWords[] = {{"selfsigned", 1}, {"letsencrypt", 2}};
constexpr EnumRule kCertsourceRule{kCertsourceWords, 0};

constexpr EnumWord kWebcacheWords[] = {{"both", flag::webcache_files.mask | flag::webcache_static.mask},
                                       {"files", flag::webcache_files.mask},
                                       {"static", flag::webcache_static.mask}};
constexpr EnumRule kWebcacheRule{kWebcacheWords, 0, false, true};

constexpr EnumWord kCacheverifyWords[] = {{"auto", flag::kCacheverifyAuto}, {"request", flag::kCacheverifyRequest}};
constexpr EnumRule kCacheverifyRule{kCacheverifyWords, 0, false, true};

constexpr EnumWord kCodepageWords[] = {{"acp", 0}, {"utf8", 65001}, {"utf16", -1}};
constexpr EnumRule kCodepageRule{kCodepageWords, 0, true};

constexpr EnumWord kWebclientCacheWords[] = {{"all", 3}, {"true", 2}, {"false", 1}};
constexpr EnumRule kWebclientCacheRule{kWebclientCacheWords, 0};

constexpr EnumWord kWebclientCacheOauthWords[] = {{"true", 2}, {"false", 1}};
constexpr EnumRule kWebclientCacheOauthRule{kWebclientCacheOauthWords, 0};

constexpr EnumWord kDefaultAuthWords[] = {{"oauth", 3}, {"form", 2}};
constexpr EnumRule kDefaultAuthRule{kDefaultAuthWords, 1};

// Every value names message language 0.
constexpr EnumRule kLangRule{{}, 0, false, true};

constexpr NoText kNone{};

constexpr KeyRow kRows[] = {
    {"logdir", K::kSpecial, {}, {}, nullptr, ReadLogdir, WriteLogdir},
    {"daddir", K::kWideText, &S::daddir, kNone},
    {"authmessage", K::kNarrowText, &S::authmessage, kNone},
    {"ciphers", K::kNarrowText, &S::ciphers, std::string_view("DEFAULT")},
    {"authuri", K::kNarrowText, &S::authuri, kNone},
    {"logouturi", K::kNarrowText, &S::logouturi, kNone},
    {"allow_cors", K::kNarrowTextLower, &S::allow_cors, kNone},
    {"cert_path", K::kNarrowTextLower, &S::cert_path, kNone},
    {"acme_directory", K::kNarrowText, &S::acme_directory, std::string_view(kDefaultAcmeDirectory)},
    {"acme_contact", K::kNarrowText, &S::acme_contact, kNone},
    {"dbase", K::kWideText, &S::dbase, kNone},
    {"archivedbase", K::kWideText, &S::archivedbase, kNone},
    {"dbpath", K::kWideText, &S::dbpath, kNone},
    {"dblogpath", K::kWideText, &S::dblogpath, kNone},
    {"archdbpath", K::kWideText, &S::archdbpath, kNone},
    {"archdblogpath", K::kWideText, &S::archdblogpath, kNone},
    {"dsn", K::kWideText, &S::dsn, kNone},
    {"archivedsn", K::kWideText, &S::archivedsn, kNone},
    {"querydsn", K::kWideText, &S::querydsn, std::u16string_view(u"vantorelQuery")},
    {"webroot", K::kWideText, &S::webroot, kNone},
    {"filesroot", K::kWideText, &S::filesroot, kNone},
    {"varnik_path", K::kSpecial, &S::varnik_path, std::u16string_view(u"varnik/base.vnp"), nullptr, ReadVarnikPath},
    {"extfilesroot", K::kWideText, &S::extfilesroot, kNone},
    {"infileprefix", K::kWideText, &S::infileprefix, std::u16string_view(u"attach")},
    {"outfileprefix", K::kPathPrefix, &S::outfileprefix, std::u16string_view(u"files/")},
    {"requestprefix", K::kWideText, &S::requestprefix, std::u16string_view(u"solve")},
    {"soapprefix", K::kPathPrefix, &S::soapprefix, std::u16string_view(u"soap/")},
    {"db_userid", K::kWideText, &S::db_userid, kNone},
    {"db_password", K::kSpecial, &S::db_password, kNone, nullptr, ReadDbPassword},
    {"homepage", K::kWideText, &S::homepage, kNone},
    {"folderversion", K::kWideText, &S::folderversion, kNone},
    {"savefiledir", K::kWideText, &S::savefiledir, kNone},
    {"loadfiledir", K::kWideText, &S::loadfiledir, kNone},
    {"import_dir", K::kWideText, &S::import_dir, kNone},
    {"export_dir", K::kWideText, &S::export_dir, kNone},
    {"force_import_dir", K::kWideText, &S::force_import_dir, kNone},
    {"update_dir", K::kWideText, &S::update_dir, kNone},
    {"soap_config_dir", K::kWideText, &S::soap_config_dir, kNone},
    {"password_substitute_str", K::kSpecial, &S::password_substitute_str, kNone, nullptr, ReadPasswordSubstitute},
    {"registerprefix", K::kWideText, &S::registerprefix, std::u16string_view(u"request")},
    {"authprefix", K::kWideText, &S::authprefix, std::u16string_view(u"login")},
    {"loginprefix", K::kWideText, &S::loginprefix, std::u16string_view(u"logon")},
    {"register_default_response", K::kWideText, &S::register_default_response, kNone},
    {"register_default_deny", K::kWideText, &S::register_default_deny, kNone},
    {"authservice", K::kWideText, &S::authservice, kNone},
    {"external_oauth_service", K::kWideText, &S::external_oauth_service, kNone},
    {"authentication", K::kSpecial, &S::authentication,
     int64_t{kAuthenticationHeader | kAuthenticationCookie | kAuthenticationOauth}, nullptr, ReadAuthentication,
     WriteAuthentication},
    {"default_auth", K::kEnumeration, &S::default_auth, int64_t{1}, &kDefaultAuthRule, nullptr, WriteDefaultAuth},
    {"codepage", K::kEnumeration, &S::codepage, int64_t{0}, &kCodepageRule, nullptr, WriteCodepage},
    {"use_webclient_cache", K::kEnumeration, &S::use_webclient_cache, int64_t{2}, &kWebclientCacheRule, nullptr,
     WriteUseWebclientCache},
    {"use_webclient_cache_oauth", K::kEnumeration, &S::use_webclient_cache_oauth, int64_t{0}, &kWebclientCacheOauthRule,
     nullptr, WriteUseWebclientCacheOauth},
    {"shtml_session_lock", K::kSpecial,
     MaskedBits{FlagByte::kScriptPage, flag::shtml_session_lock_soft.mask | flag::shtml_session_lock_hard.mask},
     int64_t{0}, nullptr, ReadShtmlSessionLock, WriteShtmlSessionLock},
    {"shtml_app_lock", K::kSpecial,
     MaskedBits{FlagByte::kScriptPage, flag::shtml_app_lock_soft.mask | flag::shtml_app_lock_hard.mask}, int64_t{0},
     nullptr, ReadShtmlAppLock, WriteShtmlAppLock},
    {"certsource", K::kEnumeration, &S::certsource, int64_t{2}, &kCertsourceRule, nullptr, WriteCertsource},
    {"password_hash",
     K::kSpecial,
     {},
     DefaultAction{DefaultPasswordHash},
     nullptr,
     ReadPasswordHash,
     WritePasswordHash},
    {"dbsize", K::kNumber, &S::dbsize, int64_t{0}},
    {"dblogsize", K::kNumber, &S::dblogsize, int64_t{0}},
    {"port", K::kNumber, &S::port, int64_t{80}},
    {"sport", K::kNumber, &S::sport, int64_t{443}},
    {"session_last", K::kSmallNumber, &S::session_last, int64_t{30}},
    {"digest_size", K::kSmallNumber, &S::digest_size, int64_t{6}},
    {"maxwaitingthreads", K::kSmallNumber, &S::maxwaitingthreads, int64_t{2}},
    {"max_file_size", K::kNumber, &S::max_file_size, int64_t{5242880}},
    {"max_load_files_size", K::kNumber, &S::max_load_files_size, int64_t{268435456}},
    {"max_web_cache_size", K::kNumber, &S::max_web_cache_size, int64_t{4294967295}},
    {"max_query_cache_size", K::kNumber, &S::max_query_cache_size, int64_t{4294967295}},
    {"certrenew", K::kNumber, &S::certrenew, int64_t{7}},
    {"compression", K::kNumber, &S::compression, int64_t{8}},
    {"compression_min_size", K::kNumber, &S::compression_min_size, int64_t{200}},
    {"compression_max_size", K::kNumber, &S::compression_max_size, int64_t{10485760}},
    {"auth_user", K::kNumber, &S::auth_user, int64_t{0}},
    {"ident_resync_period", K::kNumber, &S::ident_resync_period, int64_t{86400}},
    {"ident_resync_time", K::kNumber, &S::ident_resync_time, int64_t{0}},
    {"shtml_timeout", K::kNumber, &S::shtml_timeout, int64_t{30}},
    {"keepalive_timeout", K::kNumber, &S::keepalive_timeout, int64_t{60}},
    {"authtimeout", K::kNumber, &S::authtimeout, int64_t{1800}},
    {"oauthtimeout", K::kNumber, &S::oauthtimeout, int64_t{1800}},
    {"shtml_max_match", K::kNumber, &S::shtml_max_match, int64_t{10000}},
    {"soap_threshold", K::kNumber, &S::soap_threshold, int64_t{7200}},
    {"xslt_threshold", K::kNumber, &S::xslt_threshold, int64_t{7200}},
    {"dad_update_time", K::kNumber, &S::dad_update_time, int64_t{120}},
    {"register_del_period", K::kNumber, &S::register_del_period, int64_t{604800}},
    {"register_del_time", K::kNumber, &S::register_del_time, int64_t{0}},
    {"register_realdel", K::kNumber, &S::register_realdel, int64_t{-1}},
    {"helper_thread_count", K::kNumber, &S::helper_thread_count, DefaultAction{DefaultHelperThreadCount}},
    {"query_timeout", K::kNumber, &S::query_timeout, int64_t{0}},
    {"login_fail_window", K::kNumber, &S::login_fail_window, int64_t{900}},
    {"login_fail_name_limit", K::kNumber, &S::login_fail_name_limit, int64_t{10}},
    {"login_fail_address_limit", K::kNumber, &S::login_fail_address_limit, int64_t{30}},
    {"connections_per_address", K::kNumber, &S::connections_per_address, int64_t{256}},
    {"max_login_tokens", K::kNumber, &S::max_login_tokens, int64_t{64}},
    {"max_uploads", K::kNumber, &S::max_uploads, int64_t{16}},
    {"pdf_timeout", K::kNumber, &S::pdf_timeout, int64_t{120}},
    {"ips", K::kSpecial, {}, {}, nullptr, ReadIps, WriteIps},
    {"sips", K::kSpecial, {}, {}, nullptr, ReadSips, WriteSips},
    {"forward", K::kSpecial, {}, {}, nullptr, ReadForward, WriteForward},
    {"cert_pars", K::kSpecial, {}, {}, nullptr, ReadCertPars, WriteCertPars},
    {"certhostname", K::kSpecial, {}, {}, nullptr, ReadCertHostname, WriteCertHostname},
    {"hostname", K::kSpecial, {}, {}, nullptr, ReadHostname, WriteHostname},
    {"lang", K::kEnumeration, &S::lang, int64_t{0}, &kLangRule, nullptr, WriteLang},
    {"webcache", K::kEnumeration, MaskedBits{FlagByte::kCache, flag::kWebcacheMask},
     int64_t{flag::webcache_static.mask}, &kWebcacheRule, nullptr, WriteWebcache},
    {"cacheverify", K::kEnumeration, MaskedBits{FlagByte::kCache, flag::kCacheverifyMask},
     int64_t{flag::kCacheverifyAuto}, &kCacheverifyRule, nullptr, WriteCacheverify},
    {"file_crc_behaviour", K::kSpecial, &S::file_crc_behaviour, int64_t{kFileCrcSize}, nullptr, ReadFileCrcBehaviour,
     WriteFileCrcBehaviour},
    {"allowguest", K::kBoolean, flag::allowguest, false},
    {"dbcheck", K::kBoolean, flag::dbcheck, true},
    {"timefix", K::kBoolean, flag::timefix, false},
    {"allowlosts", K::kBoolean, flag::allowlosts, false},
    {"allowhazardeuschanges", K::kBoolean, flag::allowhazardeuschanges, false},
    {"unicodedb", K::kSpecial, flag::unicodedb, DefaultAction{DefaultUnicodeDb}, nullptr, ReadUnicodeDb},
    {"usemoney", K::kBoolean, flag::usemoney, true},
    {"useblob", K::kBoolean, flag::useblob, false},
    {"nodtopt", K::kBoolean, flag::nodtopt, false},
    {"avoidautomaticupdate", K::kBoolean, flag::avoidautomaticupdate, false},
    {"asyncupdate", K::kBoolean, flag::asyncupdate, true},
    {"allviews", K::kBoolean, flag::allviews, false},
    {"fullviews", K::kBoolean, flag::fullviews, true},
    {"delete_statistics", K::kBoolean, flag::delete_statistics, true},
    {"shtml_stop_on_zerodiv", K::kBoolean, flag::shtml_stop_on_zerodiv, true},
    {"shtml_auth", K::kBoolean, flag::shtml_auth, false},
    {"imap_attach_html", K::kBoolean, flag::imap_attach_html, true},
    {"pre_sql2008", K::kBoolean, flag::pre_sql2008, false},
    {"allow_null_replace", K::kBoolean, flag::allow_null_replace, true},
    {"no_zero_size_files", K::kBoolean, flag::no_zero_size_files, true},
    {"usesmalldatetime", K::kBoolean, flag::usesmalldatetime, false},
    {"msg_avoid_zero", K::kBoolean, flag::msg_avoid_zero, true},
    {"msg_all", K::kBoolean, flag::msg_all, true},
    {"shtml_prelock", K::kBoolean, flag::shtml_prelock, true},
    {"shtml_besafe", K::kBoolean, flag::shtml_besafe, true},
    {"soap_request_verify", K::kBoolean, flag::soap_request_verify, true},
    {"soap_skip_parse_instruction", K::kBoolean, flag::soap_skip_parse_instruction, true},
    {"prefer_anonymous_user", K::kBoolean, flag::prefer_anonymous_user, true},
    {"transform_in_virt_dirs", K::kBoolean, flag::transform_in_virt_dirs, true},
    {"virtuals_in_db", K::kBoolean, flag::virtuals_in_db, true},
    {"register_dispose_requests", K::kBoolean, flag::register_dispose_requests, false},
    {"same_db_server", K::kBoolean, flag::same_db_server, true},
    {"init_only", K::kBoolean, flag::init_only, false},
    {"no_file_extension", K::kBoolean, flag::no_file_extension, false},
    {"del_unused_cols", K::kBoolean, flag::del_unused_cols, false},
    {"cron_congestion_delay", K::kBoolean, flag::cron_congestion_delay, true},
    {"memory_optimized_ready", K::kBoolean, flag::memory_optimized_ready, false},
    {"rewrite_sizes", K::kBoolean, flag::rewrite_sizes, false},
    {"learn_mimes", K::kBoolean, flag::learn_mimes, true},
    {"filter_query", K::kBoolean, flag::filter_query, true},
    {"can_cache", K::kBoolean, flag::can_cache, false},
    {"debug_web_services", K::kBoolean, flag::debug_web_services, false},
    {"pref_default_auth", K::kBoolean, flag::pref_default_auth, true},
    {"auto_index", K::kBoolean, flag::auto_index, true},
    {"query_index", K::kBoolean, flag::query_index, true},
    {"query_duration", K::kBoolean, flag::query_duration, true},
    {"stop_cron", K::kBoolean, flag::stop_cron, false},
    {"transact_save", K::kBoolean, flag::transact_save, true},
    {"use_file_tran", K::kBoolean, flag::use_file_tran, false},
    {"async_file_tran", K::kBoolean, flag::async_file_tran, true},
    {"allow_plain_secrets", K::kBoolean, flag::allow_plain_secrets, false},
    {"allow_local_requests", K::kBoolean, flag::allow_local_requests, false},
    {"event_log", K::kBoolean, flag::event_log, true},
    {"file_log", K::kBoolean, flag::file_log, false},
    {"db_log", K::kBoolean, flag::db_log, true},
    {"con_log", K::kSpecial, flag::con_log, DefaultAction{DefaultConLog}, nullptr, ReadConLog},
    {"ssl_chain", K::kSpecial, {}, {}, nullptr, ReadSslChain, WriteSslChain},
    {"ssl_key", K::kSpecial, {}, {}, nullptr, ReadSslKey, WriteSslKey},
};

// Writes `value` into a number or masked-bits target.
void StoreInteger(ServerSettings& settings, const KeyTarget& target, int64_t value) {
  std::visit(
      [&](auto member) {
        using T = decltype(member);
        if constexpr (std::is_same_v<T, MaskedBits>) {
          uint8_t& byte = settings.flags[static_cast<std::size_t>(member.byte)];
          byte = static_cast<uint8_t>((byte & ~member.mask) | (value & member.mask));
        } else if constexpr (std::is_member_object_pointer_v<T>) {
          using Field = std::remove_reference_t<decltype(settings.*member)>;
          if constexpr (std::is_integral_v<Field>) settings.*member = static_cast<Field>(value);
        }
      },
      target);
}

// Whether the number `value` begins with (sign and digits) fits the field
// `target` writes: a value the field cannot hold would otherwise wrap to an
// unrelated one (port=99999 listening on 34463). Masked bits take what fits.
bool NumberFitsTarget(const KeyTarget& target, std::string_view value) {
  const bool negative = !value.empty() && value.front() == '-';
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) value.remove_prefix(1);
  uint64_t magnitude = 0;
  for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(value[i] - '0');
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  return std::visit(
      [&](auto member) {
        using T = decltype(member);
        if constexpr (std::is_member_object_pointer_v<T>) {
          using Field = std::remove_reference_t<decltype(std::declval<ServerSettings&>().*member)>;
          if constexpr (std::is_integral_v<Field>) {
            if (negative) {
              return magnitude == 0 || (std::is_signed_v<Field> &&
                                        magnitude <= static_cast<uint64_t>(std::numeric_limits<Field>::max()) + 1);
            }
            return magnitude <= static_cast<uint64_t>(std::numeric_limits<Field>::max());
          }
        }
        return true;
      },
      target);
}

bool IsSignedTarget(const KeyTarget& target) {
  return std::holds_alternative<int32_t ServerSettings::*>(target) ||
         std::holds_alternative<int64_t ServerSettings::*>(target);
}

void ApplyEnumeration(const KeyRow& row, ServerSettings& settings, std::string_view value) {
  const EnumRule& rule = *row.rule;
  if (value.empty() && !rule.empty_is_word) return;
  const std::string word = Lowered(value);
  for (const EnumWord& candidate : rule.words) {
    if (candidate.word == word) {
      StoreInteger(settings, row.target, candidate.value);
      return;
    }
  }
  StoreInteger(settings, row.target, rule.other_is_leading_number ? LeadingNumber(value) : rule.other);
}

}  // namespace

static_assert(std::size(kRows) == kSettingsKeyCount);
static_assert(kRows[kAppendableKeyCount].name == "ssl_chain" && kRows[kAppendableKeyCount + 1].name == "ssl_key");

std::span<const KeyRow> SettingsKeyTable() { return kRows; }

std::size_t SettingsKeyIndex(const KeyRow& row) { return static_cast<std::size_t>(&row - kRows); }

const KeyRow* FindSettingsKey(std::string_view key) {
  static const std::unordered_map<std::string_view, const KeyRow*> index = [] {
    std::unordered_map<std::string_view, const KeyRow*> map;
    for (const KeyRow& row : kRows) map.emplace(row.name, &row);
    return map;
  }();
  const auto found = index.find(key);
  return found == index.end() ? nullptr : found->second;
}

void ApplySettingsKey(const KeyRow& row, ReadContext& context, std::string_view value) {
  ServerSettings& settings = context.settings;
  switch (row.kind) {
    case K::kNarrowText:
    case K::kNarrowTextLower:
      if (!value.empty()) {
        settings.*std::get<NarrowText ServerSettings::*>(row.target) =
            row.kind == K::kNarrowText ? std::string(value) : Lowered(value);
      }
      return;
    case K::kWideText:
    case K::kPathPrefix:
      if (!value.empty()) {
        std::u16string text = NSquemot::ToUtf16(value);
        if (row.kind == K::kPathPrefix) text.push_back(u'/');
        settings.*std::get<WideText ServerSettings::*>(row.target) = std::move(text);
      }
      return;
    case K::kNumber:
      if (const std::optional<uint64_t> bits = ScanNumber(value, IsSignedTarget(row.target))) {
        // Outside what the key holds: refused with a message, the key keeps
        // its value.
        if (!NumberFitsTarget(row.target, value)) {
          context.Refuse(kMsgSettingsNumberOutOfRange, context.line);
          return;
        }
        StoreInteger(settings, row.target, static_cast<int64_t>(*bits));
      } else if (!value.empty()) {
        context.line_refused = true;  // no number: ignored without a message
      }
      return;
    case K::kSmallNumber:
      if (!value.empty()) StoreInteger(settings, row.target, LeadingNumber(value));
      return;
    case K::kBoolean:
      settings.SetFlag(std::get<FlagBit>(row.target), Lowered(value) == "true");
      return;
    case K::kEnumeration:
      ApplyEnumeration(row, settings, value);
      return;
    case K::kSpecial:
      if (row.handler != nullptr) row.handler(context, value);
      return;
  }
}

void ApplyKeyDefaults(ServerSettings& settings) {
  for (const KeyRow& row : kRows) {
    std::visit(
        [&](const auto& value) {
          using D = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<D, NoText>) {
            if (auto* wide = std::get_if<WideText ServerSettings::*>(&row.target)) {
              (settings.**wide).reset();
            } else if (auto* narrow = std::get_if<NarrowText ServerSettings::*>(&row.target)) {
              (settings.**narrow).reset();
            }
          } else if constexpr (std::is_same_v<D, bool>) {
            settings.SetFlag(std::get<FlagBit>(row.target), value);
          } else if constexpr (std::is_same_v<D, int64_t>) {
            StoreInteger(settings, row.target, value);
          } else if constexpr (std::is_same_v<D, std::string_view>) {
            settings.*std::get<NarrowText ServerSettings::*>(row.target) = std::string(value);
          } else if constexpr (std::is_same_v<D, std::u16string_view>) {
            settings.*std::get<WideText ServerSettings::*>(row.target) = std::u16string(value);
          } else if constexpr (std::is_same_v<D, DefaultAction>) {
            value(settings);
          }
        },
        row.default_value);
  }
}

bool WriteSettingsValue(const KeyRow& row, const ServerSettings& settings, const WriteContext& context,
                        std::string& out) {
  if (row.writer != nullptr) return row.writer(settings, context, out);
  std::visit(
      [&](auto member) {
        using T = decltype(member);
        if constexpr (std::is_same_v<T, FlagBit>) {
          out += settings.Flag(member) ? "TRUE" : "FALSE";
        } else if constexpr (std::is_same_v<T, NarrowText ServerSettings::*>) {
          if (settings.*member) out += *(settings.*member);
        } else if constexpr (std::is_same_v<T, WideText ServerSettings::*>) {
          if (!(settings.*member)) return;
          std::u16string_view text = *(settings.*member);
          // Reading appends the final "/" of a path prefix.
          if (row.kind == K::kPathPrefix && !text.empty() && text.back() == u'/') {
            text.remove_suffix(1);
          }
          NSquemot::AppendUtf8(out, text);
        } else if constexpr (std::is_member_object_pointer_v<T>) {
          // Numbers print with their field's own width and signedness, as
          // the conversion they are read with.
          out += std::to_string(+(settings.*member));
        }
      },
      row.target);
  return true;
}

}  // namespace vantorel
