#pragma once
// The history stamp of one saved item: when it was saved (the clock read
// once, in local and universal time), by whom, the request's history
// attributes, and the attached-document nodes whose change stamps are due.
// WriteHistory runs those nodes' change-stamp procedures on the main and the
// archive database; FileVersion files the version a save wrote into the
// document's version map.
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "documents/document.h"
#include "foundation/log/general_log.h"
#include "foundation/time/date_time_fields.h"

namespace NSquemot {
class RequestContext;
}

namespace vantorel {

class Database;
class NodeDefinition;

// The stamp's flag bits.
inline constexpr std::uint8_t kStampSmallDateTime = 0x01;     // the setting usesmalldatetime
inline constexpr std::uint8_t kStampOptionsDue = 0x02;        // history options still to be written
inline constexpr std::uint8_t kStampThisDocumentOnly = 0x04;  // the options apply to this document only

// The request's history attributes.
struct HistoryAttributes {
  std::optional<std::u16string> label;  // cut to 200 characters
  std::optional<std::int64_t> history_key;
  std::optional<NSquemot::DateTimeFields> history_date;
  std::optional<std::uint8_t> option_a;
  std::optional<std::uint8_t> option_b;
};

// An attached-document node whose change stamp is due, with the key of the
// record it shows.
struct DependentStamp {
  const NodeDefinition* node = nullptr;
  std::int64_t key = 0;
};

class HistoryStamp {
 public:
  // Reads the clock once, or takes `now` when given.
  HistoryStamp(bool small_date_time, const NSquemot::RequestContext* caller, HistoryAttributes attributes,
               bool this_document_only, const timespec* now = nullptr);

  // Runs pi_<node id> on the main and then on the archive database for every
  // dependent node, in ascending node id. False at the first failure: a
  // non-zero status is message 1000083 with the value, a failed call is
  // reported by the connection.
  [[nodiscard]] bool WriteHistory(Database& main, Database& archive, std::int64_t user_key,
                                  const std::int64_t* impersonator, NSquemot::GeneralLog* log) const;

  // The version entry a save files under its history id: the universal time
  // of the save, the author, the impersonator, `folder_version` (cut to 32
  // characters) and the history attributes.
  VersionDetails Details(std::int64_t author, const std::int64_t* impersonator,
                         std::u16string_view folder_version) const;

  std::uint8_t flags = 0;
  // By node id.
  std::map<std::uint32_t, DependentStamp> dependents;
  NSquemot::DateTimeFields local_date{};      // the local date, time of day zero
  NSquemot::DateTimeFields local_time{};      // 1900-01-01 with the local time of day
  NSquemot::DateTimeFields universal_time{};  // with milliseconds
  const NSquemot::RequestContext* caller = nullptr;
  HistoryAttributes attributes;
};

// Files the version a save of `document` wrote under `history_id`, made
// from `stamp`, and drops the document's cached list text.
void FileVersionEntry(Document& document, const HistoryStamp& stamp, std::int64_t history_id, std::int64_t author,
                      const std::int64_t* impersonator, std::u16string_view folder_version);

}  // namespace vantorel
