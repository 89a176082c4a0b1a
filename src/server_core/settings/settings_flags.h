#pragma once
// The boolean settings of an instance live as single bits in a few flag
// bytes; defaults and other subsystems address them byte-wise, so the layout
// is fixed here once. Each constant is named after the configuration key that
// sets it.
#include <cstddef>
#include <cstdint>

namespace vantorel {

enum class FlagByte : uint8_t {
  kLog,
  kCache,
  kDatabaseA,
  kDatabaseB,
  kService,
  kStore,
  kQuery,
  kJob,
  kScriptPage,
};
inline constexpr std::size_t kFlagByteCount = 9;

struct FlagBit {
  FlagByte byte;
  uint8_t mask;
};

namespace flag {

// Log flags; bits 5-7 unused. Bit 4, for want of room in the job byte,
// lets actions send requests to this machine and the link-local range.
inline constexpr FlagBit file_log{FlagByte::kLog, 0x01};
inline constexpr FlagBit event_log{FlagByte::kLog, 0x02};
inline constexpr FlagBit db_log{FlagByte::kLog, 0x04};
inline constexpr FlagBit con_log{FlagByte::kLog, 0x08};
inline constexpr FlagBit allow_local_requests{FlagByte::kLog, 0x10};

// Cache flags. Bit 0 (a rewrite of the file is due) is kept apart as the
// atomic `ServerSettings::changed`, since the writer and the main loop set it
// from different threads.
inline constexpr FlagBit webcache_files{FlagByte::kCache, 0x02};
inline constexpr FlagBit webcache_static{FlagByte::kCache, 0x04};
inline constexpr uint8_t kWebcacheMask = 0x06;
// `cacheverify`: bit 4 alone "auto", bits 3 and 4 "request", neither "never".
inline constexpr uint8_t kCacheverifyAuto = 0x10;
inline constexpr uint8_t kCacheverifyRequest = 0x18;
inline constexpr uint8_t kCacheverifyMask = 0x18;
inline constexpr FlagBit allowguest{FlagByte::kCache, 0x20};
inline constexpr FlagBit dbcheck{FlagByte::kCache, 0x40};
inline constexpr FlagBit timefix{FlagByte::kCache, 0x80};

// Database flags A.
inline constexpr FlagBit allowlosts{FlagByte::kDatabaseA, 0x01};
inline constexpr FlagBit allowhazardeuschanges{FlagByte::kDatabaseA, 0x02};
inline constexpr FlagBit unicodedb{FlagByte::kDatabaseA, 0x04};
inline constexpr FlagBit usemoney{FlagByte::kDatabaseA, 0x08};
inline constexpr FlagBit useblob{FlagByte::kDatabaseA, 0x10};
inline constexpr FlagBit nodtopt{FlagByte::kDatabaseA, 0x20};
inline constexpr FlagBit avoidautomaticupdate{FlagByte::kDatabaseA, 0x40};
inline constexpr FlagBit asyncupdate{FlagByte::kDatabaseA, 0x80};

// Database flags B. Bits 6 and 7 are set by default and by no key; the HTTP
// request parser reads bit 6.
inline constexpr FlagBit allviews{FlagByte::kDatabaseB, 0x01};
inline constexpr FlagBit fullviews{FlagByte::kDatabaseB, 0x02};
inline constexpr FlagBit delete_statistics{FlagByte::kDatabaseB, 0x04};
inline constexpr FlagBit shtml_stop_on_zerodiv{FlagByte::kDatabaseB, 0x08};
inline constexpr FlagBit shtml_auth{FlagByte::kDatabaseB, 0x10};
inline constexpr FlagBit usesmalldatetime{FlagByte::kDatabaseB, 0x20};
inline constexpr FlagBit database_b_bit6{FlagByte::kDatabaseB, 0x40};
inline constexpr FlagBit database_b_bit7{FlagByte::kDatabaseB, 0x80};

// Service flags.
inline constexpr FlagBit msg_avoid_zero{FlagByte::kService, 0x01};
inline constexpr FlagBit msg_all{FlagByte::kService, 0x02};
inline constexpr FlagBit soap_request_verify{FlagByte::kService, 0x04};
inline constexpr FlagBit soap_skip_parse_instruction{FlagByte::kService, 0x08};
inline constexpr FlagBit prefer_anonymous_user{FlagByte::kService, 0x10};
inline constexpr FlagBit transform_in_virt_dirs{FlagByte::kService, 0x20};
inline constexpr FlagBit virtuals_in_db{FlagByte::kService, 0x40};
inline constexpr FlagBit imap_attach_html{FlagByte::kService, 0x80};

// Store flags.
inline constexpr FlagBit register_dispose_requests{FlagByte::kStore, 0x01};
inline constexpr FlagBit learn_mimes{FlagByte::kStore, 0x02};
inline constexpr FlagBit same_db_server{FlagByte::kStore, 0x04};
inline constexpr FlagBit init_only{FlagByte::kStore, 0x08};
inline constexpr FlagBit no_file_extension{FlagByte::kStore, 0x10};
inline constexpr FlagBit del_unused_cols{FlagByte::kStore, 0x20};
inline constexpr FlagBit rewrite_sizes{FlagByte::kStore, 0x40};
inline constexpr FlagBit pre_sql2008{FlagByte::kStore, 0x80};

// Query flags.
inline constexpr FlagBit allow_null_replace{FlagByte::kQuery, 0x01};
inline constexpr FlagBit no_zero_size_files{FlagByte::kQuery, 0x02};
inline constexpr FlagBit cron_congestion_delay{FlagByte::kQuery, 0x04};
inline constexpr FlagBit memory_optimized_ready{FlagByte::kQuery, 0x08};
inline constexpr FlagBit filter_query{FlagByte::kQuery, 0x10};
inline constexpr FlagBit can_cache{FlagByte::kQuery, 0x20};
inline constexpr FlagBit debug_web_services{FlagByte::kQuery, 0x40};
inline constexpr FlagBit pref_default_auth{FlagByte::kQuery, 0x80};

// Job flags; bit 7 lets passwords and client secrets reach the server over
// plain HTTP from other hosts than this one.
inline constexpr FlagBit auto_index{FlagByte::kJob, 0x01};
inline constexpr FlagBit query_index{FlagByte::kJob, 0x02};
inline constexpr FlagBit query_duration{FlagByte::kJob, 0x04};
inline constexpr FlagBit stop_cron{FlagByte::kJob, 0x08};
inline constexpr FlagBit transact_save{FlagByte::kJob, 0x10};
inline constexpr FlagBit use_file_tran{FlagByte::kJob, 0x20};
inline constexpr FlagBit async_file_tran{FlagByte::kJob, 0x40};
inline constexpr FlagBit allow_plain_secrets{FlagByte::kJob, 0x80};

// Script-page flags; bits 4 and 5 unused.
inline constexpr FlagBit shtml_app_lock_soft{FlagByte::kScriptPage, 0x01};
inline constexpr FlagBit shtml_session_lock_soft{FlagByte::kScriptPage, 0x02};
inline constexpr FlagBit shtml_app_lock_hard{FlagByte::kScriptPage, 0x04};
inline constexpr FlagBit shtml_session_lock_hard{FlagByte::kScriptPage, 0x08};
inline constexpr FlagBit shtml_besafe{FlagByte::kScriptPage, 0x40};
inline constexpr FlagBit shtml_prelock{FlagByte::kScriptPage, 0x80};

}  // namespace flag
}  // namespace vantorel
