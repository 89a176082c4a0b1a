/*
 * Prints three counters as the fixed-width names of stored files and reads such names back.
 * SetNextCounters parses the highest recorded name and steps past it with AdvanceCounters,
 * StoredNameOf and CounterFolderOf turn counters into text, and IsNumberedStoredName checks a text
 * for the same layout. Nothing is kept between calls: the counters and the exhausted flag belong
 * to the caller.
 */
#include "filestores/stored_file_names.h"

namespace vantorel {
namespace {

constexpr uint16_t kCounterRollOver = 1000;
constexpr uint16_t kTopCounterLast = 65535;

bool IsNameDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Reads the decimal number at `at` (at least one digit, at most 65535) and
// moves `at` past it.
bool ReadCounterNumber(std::u16string_view text, std::size_t& at, uint32_t& value) {
  // The limit is tested after every digit, so a long run of digits cannot overflow the 32-bit
  // value. Leading zeros count for nothing: "000000012" reads as 12.
  const std::size_t start = at;
  value = 0;
  while (at < text.size() && IsNameDigit(text[at])) {
    value = value * 10 + static_cast<uint32_t>(text[at] - u'0');
    if (value > kTopCounterLast) return false;
    ++at;
  }
  return at > start;
}

// Digits are filled from the right, so 1234 becomes "000001234".
void AppendNineDigits(std::u16string& out, uint16_t value) {
  char16_t digits[9];
  for (int i = 8; i >= 0; --i) {
    digits[i] = static_cast<char16_t>(u'0' + value % 10);
    value = static_cast<uint16_t>(value / 10);
  }
  out.append(digits, 9);
}

bool IsExtensionStop(char16_t c) {
  switch (c) {
    case u'?':
    case u'\\':
    case u'/':
    case u'%':
    case u'*':
    case u':':
    case u'|':
    case u'"':
    case u'<':
    case u'>':
    case u' ':
      return true;
    default:
      return false;
  }
}

}  // namespace

// 5/3/7 becomes 5/3/8 and answers false; 5/3/999 becomes 5/4/0 and 5/999/999 becomes 6/0/0, both
// answering true. False also comes back at the end of the range, so the caller must look at
// `exhausted` too.
bool AdvanceCounters(FileNameCounters& counters, bool& exhausted) {
  if (counters.low + 1 < kCounterRollOver) {
    ++counters.low;
    return false;
  }
  // Tested before anything changes, so the counters stay at 65535/999/999 instead of wrapping to
  // names already used.
  if (counters.middle + 1 >= kCounterRollOver && counters.top == kTopCounterLast) {
    exhausted = true;
    return false;
  }
  counters.low = 0;
  if (++counters.middle == kCounterRollOver) {
    counters.middle = 0;
    ++counters.top;
  }
  return true;
}

bool SetNextCounters(std::optional<std::u16string_view> highest, FileNameCounters& counters, bool& exhausted) {
  if (!highest) {
    counters = {};
    exhausted = false;
    return true;
  }
  const std::u16string_view text = *highest;
  std::size_t at = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  if (!ReadCounterNumber(text, at, first) || at >= text.size() || text[at] != u'/') return false;
  ++at;
  if (!ReadCounterNumber(text, at, second)) return false;
  if (at < text.size() && text[at] == u'/') {
    ++at;
    if (!ReadCounterNumber(text, at, third)) return false;
    if (second >= kCounterRollOver || third >= kCounterRollOver) return false;
    // The step is made on a copy. "5/999/999.txt" gives 6/0/0, as reading stops after the third
    // number.
    FileNameCounters next{static_cast<uint16_t>(first), static_cast<uint16_t>(second), static_cast<uint16_t>(third)};
    bool ended = false;
    (void)AdvanceCounters(next, ended);  // whether folders are due matters only when a name is handed out
    counters = next;
    exhausted = ended;
    return true;
  }
  // Two levels: the next name starts a new top folder.
  if (first == kTopCounterLast) {
    counters = {kTopCounterLast, 0, 0};
    exhausted = true;
    return true;
  }
  // The second number is only checked, not used: "12/7" gives 13/0/0.
  counters = {static_cast<uint16_t>(first + 1), 0, 0};
  exhausted = false;
  return true;
}

std::size_t ExtensionLength(std::u16string_view extension) {
  std::size_t length = 0;
  while (length < extension.size() && length < kExtensionLimit && !IsExtensionStop(extension[length])) ++length;
  return length;
}

std::u16string StoredNameOf(const FileNameCounters& counters, std::u16string_view extension) {
  std::u16string name;
  name.reserve(29 + 1 + kExtensionLimit);
  AppendNineDigits(name, counters.top);
  name += u'/';
  AppendNineDigits(name, counters.middle);
  name += u'/';
  AppendNineDigits(name, counters.low);
  if (!extension.empty()) {
    name += u'.';
    // "jpg?x" is kept as "jpg".
    name.append(extension.substr(0, ExtensionLength(extension)));
  }
  return name;
}

std::u16string CounterFolderOf(uint16_t top, uint16_t middle) {
  std::u16string folder;
  folder.reserve(19);
  AppendNineDigits(folder, top);
  folder += u'/';
  AppendNineDigits(folder, middle);
  return folder;
}

bool IsNumberedStoredName(std::u16string_view name) {
  if (name.size() < kStoredNameStem) return false;
  for (std::size_t i = 0; i < kStoredNameStem; ++i) {
    const bool separator_place = i == 9 || i == 19;
    if (separator_place ? name[i] != u'/' : !IsNameDigit(name[i])) return false;
  }
  const std::u16string_view rest = name.substr(kStoredNameStem);
  if (rest.empty()) return true;
  if (rest.front() != u'.' || rest.size() > 1 + kExtensionLimit) return false;
  for (const char16_t c : rest.substr(1)) {
    // A null character would end the path early once it is used as a C string, and a separator
    // would add another folder level.
    if (c == u'/' || c == u'\\' || c == u'\0') return false;
  }
  return true;
}

}  // namespace vantorel
