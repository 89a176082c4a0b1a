#pragma once
// The message table: per message language, the text and severity of every
// numbered message and the names of the facilities (id / 10000), read from
// "<base directory><language>.msg". Languages are registered once at process
// start; a language without a loaded table makes the logs queue.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace NSquemot {

// Windows event types, which is what a table stores as severity.
enum MessageSeverity : uint8_t {
  kSeveritySuccess = 0,
  kSeverityError = 1,
  kSeverityWarning = 2,
  kSeverityInformation = 4,
  kSeverityAuditSuccess = 8,
  kSeverityAuditFailure = 16,
};

inline constexpr uint32_t kMessageTableUnreadable = 1000106;
inline constexpr uint32_t kMessageCompilerWriteFailed = 1000108;
inline constexpr uint32_t kMessageTableNumberOutOfRange = 1000900;

struct MessageEntry {
  std::string text;  // lines joined by a line feed; may be empty
  uint8_t severity = kSeveritySuccess;
};

// One language's loaded table. Immutable once installed, so readers keep a
// snapshot and look ids up without a lock while a reload replaces it.
struct LanguageTables {
  std::unordered_map<uint32_t, MessageEntry> messages;
  std::map<int32_t, std::string> facilities;
  // Id and facility lines refused for a number outside the id range (below 0,
  // above 4294967295, or for a facility above 429496); they were skipped, an
  // id line together with the text and severity under it.
  size_t refused_numbers = 0;

  const MessageEntry* Find(uint32_t id) const {
    auto it = messages.find(id);
    return it == messages.end() ? nullptr : &it->second;
  }
};

// Parses the text of a .msg file. Malformed lines are skipped; nothing fails,
// but the answer counts the lines refused for their number.
LanguageTables ParseMessageTable(std::string_view content);

// Answers the language's index; a new name gets the next index. At most 255
// languages; a further new name answers 255, which is never loaded.
uint8_t RegisterMessageLanguage(std::string_view name);
// The registered name, or null.
const char* MessageLanguageName(uint8_t index);

// Reads "<baseDirectory><name>.msg" and installs its tables; answers 0, or
// 1000106 when the file cannot be read and 1000900 when it holds an id or
// facility number outside the id range (the current tables then stay).
[[nodiscard]] uint32_t LoadMessageTable(uint8_t index, std::string_view base_directory);
void UnloadMessageTables();

// The language's current tables, or null when none is loaded.
std::shared_ptr<const LanguageTables> GetMessageTables(uint8_t index);
bool HasMessageTable(uint8_t index);

}  // namespace NSquemot
