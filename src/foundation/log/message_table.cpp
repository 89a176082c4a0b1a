/*
 * Parses .msg text into tables and keeps the current table of each language in one process-wide
 * registry. A language is registered first, which yields the index that every other call takes.
 * LoadMessageTable reads and parses without holding the lock and takes it only to swap the
 * finished table in; GetMessageTables hands out shared pointers, so a reader's table survives a
 * reload or unload. The parser works line by line and holds one pending message, which is stored
 * when the next id line, a section line or the end arrives.
 */
#include "foundation/log/message_table.h"

#include <charconv>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "foundation/text/ascii.h"

namespace NSquemot {
namespace {

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  return s;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  return true;
}

// The decimal number at the start of the text after leading blanks, as the
// C runtime's atoi reads it (0 when there is none); nullopt when it lies
// outside [0, max], where no id or facility can be.
std::optional<int64_t> LeadingNumber(std::string_view s, int64_t max) {
  s = TrimLeft(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int64_t value = 0;
  // Without digits the value stays 0, and whatever follows the digits is ignored: "12abc" gives
  // 12, "abc" gives 0. The sign is taken off beforehand because from_chars does not accept a plus.
  if (std::from_chars(s.data(), s.data() + s.size(), value).ec == std::errc::result_out_of_range) return std::nullopt;
  if (negative) {
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;  // "--9223372036854775808"
    value = -value;
  }
  if (value < 0 || value > max) return std::nullopt;
  return value;
}

uint8_t SeverityFromWord(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = ToLowerAscii(c);
  if (lower == "success") return kSeveritySuccess;
  if (lower == "warning") return kSeverityWarning;
  if (lower == "error") return kSeverityError;
  if (lower == "auditfailure") return kSeverityAuditFailure;
  if (lower == "auditsuccess") return kSeverityAuditSuccess;
  return kSeverityInformation;  // "info" and every unknown word
}

enum class Section { kNone, kFacilities, kMessages };

// A facility is an id / 10000, so no facility number lies above this.
constexpr int64_t kLargestFacility = std::numeric_limits<uint32_t>::max() / 10000;

class MessageFileParser {
 public:
  void Line(std::string_view line) {
    // A '#' starts a comment anywhere, even within message text. Lines left empty are skipped, so
    // a message text cannot contain a blank line.
    line = line.substr(0, line.find('#'));
    line = TrimLeft(TrimRight(line));
    if (line.empty()) return;
    if (EqualsIgnoringAsciiCase(line, "[Facilities]")) return Switch(Section::kFacilities);
    if (EqualsIgnoringAsciiCase(line, "[Messages]")) return Switch(Section::kMessages);
    // Lines ahead of the first section heading match neither test and are ignored.
    if (section_ == Section::kFacilities) FacilityLine(line);
    if (section_ == Section::kMessages) MessageLine(line);
  }

  LanguageTables Finish() {
    // The last message has no id line after it that would store it.
    StorePending();
    return std::move(tables_);
  }

 private:
  static bool HasExactlyOneEquals(std::string_view line) {
    size_t first = line.find('=');
    return first != std::string_view::npos && line.find('=', first + 1) == std::string_view::npos;
  }

  void Switch(Section section) {
    // Must come before the resets, which would otherwise wipe the last message of the section
    // being left.
    StorePending();
    pending_id_ = 0;
    refused_id_ = false;
    text_.clear();
    severity_ = kSeveritySuccess;
    section_ = section;
  }

  void FacilityLine(std::string_view line) {
    if (!HasExactlyOneEquals(line)) return;
    size_t eq = line.find('=');
    std::optional<int64_t> number = LeadingNumber(TrimRight(line.substr(0, eq)), kLargestFacility);
    if (!number) {
      ++tables_.refused_numbers;
      return;
    }
    // "100=Core" names facility 100 "Core"; a later line for the same number replaces the name.
    tables_.facilities[static_cast<int32_t>(*number)] = std::string(TrimLeft(line.substr(eq + 1)));
  }

  void MessageLine(std::string_view line) {
    // Until an id is pending, only lines of the form key=value count. Afterwards any line may be
    // message text, with no equals sign or with several.
    if (pending_id_ == 0 && !HasExactlyOneEquals(line)) return;
    size_t eq = line.find('=');
    std::string_view key = eq == std::string_view::npos ? std::string_view() : TrimRight(line.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1);
    if (EqualsIgnoringAsciiCase(key, "id")) {
      StorePending();
      std::optional<int64_t> id = LeadingNumber(value, std::numeric_limits<uint32_t>::max());
      if (!id) ++tables_.refused_numbers;
      refused_id_ = !id;
      // 0 means that no message is pending, so a refused id leaves nothing for StorePending to
      // store.
      pending_id_ = static_cast<uint32_t>(id.value_or(0));
      return;
    }
    // What follows a refused id belongs to no message, not even the next.
    if (refused_id_) return;
    if (EqualsIgnoringAsciiCase(key, "severity")) {
      severity_ = SeverityFromWord(TrimLeft(TrimRight(value)));
      return;
    }
    // The whole line is text when its key is neither id nor severity. "id=7", "severity=error",
    // "No file", "a=b" give message 7 the text "No file\na=b" and severity 1.
    if (!text_.empty()) text_ += '\n';
    text_ += line;
  }

  // Stores the pending message; text and severity read before the first id
  // of a section stay for that first message.
  void StorePending() {
    if (pending_id_ == 0) return;
    // A repeated id replaces the earlier entry.
    tables_.messages[pending_id_] = MessageEntry{std::move(text_), severity_};
    // A moved-from string has unspecified content, so it is cleared before the next message
    // appends to it.
    text_.clear();
    severity_ = kSeveritySuccess;
  }

  Section section_ = Section::kNone;
  uint32_t pending_id_ = 0;
  bool refused_id_ = false;  // the last id line held a number outside the id range
  std::string text_;
  uint8_t severity_ = kSeveritySuccess;
  LanguageTables tables_;
};

// An index means the same language in `names` and `tables`, so both grow together under the
// exclusive lock.
struct LanguageRegistry {
  std::shared_mutex lock;
  std::unordered_map<std::string, uint8_t> index_by_name;     // guarded by lock
  // A deque, because appending to it does not move existing strings; the pointers
  // MessageLanguageName returns stay valid after the lock is released.
  std::deque<std::string> names;                              // guarded by lock; never shrinks
  std::vector<std::shared_ptr<const LanguageTables>> tables;  // guarded by lock
};

LanguageRegistry& Languages() {
  // Created on first use, which C++ makes thread-safe.
  static LanguageRegistry registry;
  return registry;
}

// Answered when the registry is full. Real indexes run from 0 to 254, so this one never has a
// slot.
constexpr uint8_t kNoLanguage = 255;

}  // namespace

LanguageTables ParseMessageTable(std::string_view content) {
  MessageFileParser parser;
  while (!content.empty()) {
    size_t end = content.find('\n');
    parser.Line(content.substr(0, end));
    // The last line may lack a line feed; substr has then already taken the rest.
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return parser.Finish();
}

uint8_t RegisterMessageLanguage(std::string_view name) {
  LanguageRegistry& r = Languages();
  std::unique_lock hold(r.lock);
  auto it = r.index_by_name.find(std::string(name));
  // Looked up before the limit is checked, so known names keep their index in a full registry.
  if (it != r.index_by_name.end()) return it->second;
  if (r.names.size() >= kNoLanguage) return kNoLanguage;
  auto index = static_cast<uint8_t>(r.names.size());
  r.names.emplace_back(name);
  r.index_by_name.emplace(std::string(name), index);
  // The empty slot keeps `tables` as long as `names`, which LoadMessageTable relies on when it
  // assigns by index.
  r.tables.emplace_back();
  return index;
}

const char* MessageLanguageName(uint8_t index) {
  LanguageRegistry& r = Languages();
  std::shared_lock hold(r.lock);
  return index < r.names.size() ? r.names[index].c_str() : nullptr;
}

uint32_t LoadMessageTable(uint8_t index, std::string_view base_directory) {
  const char* name = MessageLanguageName(index);
  // Also proves the index valid for the assignment below, since slots are never removed.
  if (name == nullptr) return kMessageTableUnreadable;
  std::string path = std::string(base_directory) + name + ".msg";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return kMessageTableUnreadable;
  std::string content;
  char block[8192];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) content.append(block, got);
  if (std::ferror(file.get())) return kMessageTableUnreadable;
  auto tables = std::make_shared<const LanguageTables>(ParseMessageTable(content));
  // A single refused number rejects the whole file, before the registry is touched.
  if (tables->refused_numbers != 0) return kMessageTableNumberOutOfRange;

  LanguageRegistry& r = Languages();
  std::unique_lock hold(r.lock);
  r.tables[index] = std::move(tables);
  return 0;
}

void UnloadMessageTables() {
  LanguageRegistry& r = Languages();
  std::unique_lock hold(r.lock);
  // Only the pointers are dropped. The slots remain, so indexes stay valid and a language can be
  // loaded again.
  for (auto& slot : r.tables) slot.reset();
}

std::shared_ptr<const LanguageTables> GetMessageTables(uint8_t index) {
  LanguageRegistry& r = Languages();
  std::shared_lock hold(r.lock);
  // The pointer is copied while the lock is held; after that the caller needs no lock.
  return index < r.tables.size() ? r.tables[index] : nullptr;
}

// The answer may be outdated as soon as it returns, so code that goes on to use the table should
// keep one GetMessageTables result and test that.
bool HasMessageTable(uint8_t index) { return GetMessageTables(index) != nullptr; }

}  // namespace NSquemot
