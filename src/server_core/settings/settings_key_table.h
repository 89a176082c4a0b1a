#pragma once
// The keys of the instance configuration file as data: one row per key with
// its value kind, the field it sets, its default and, for enumerations, its
// words. Reading, the defaults and writing are all driven from this table; the
// keys whose values have a grammar of their own name a handler (and a writer)
// instead. The rows stand in the order in which the writer appends keys that
// the file does not name; the two single-certificate keys, which are never
// appended, come last.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"
#include "server_core/settings/settings_read_context.h"

namespace vantorel {

enum class ValueKind : uint8_t {
  kNarrowText,       // the bytes as written; empty leaves the field
  kNarrowTextLower,  // the same, lower-cased
  kWideText,         // converted from UTF-8; empty leaves the field
  kPathPrefix,       // wide text with "/" appended
  kNumber,           // scanf-style number truncated to the field's width
  kSmallNumber,      // leading decimal number, 0 when none
  kBoolean,          // true only for "true" in any case
  kEnumeration,      // lower-cased and matched against the row's words
  kSpecial,          // the row's handler reads the value
};

// An enumeration stored in some bits of a flag byte.
struct MaskedBits {
  FlagByte byte;
  uint8_t mask;
};

using KeyTarget = std::variant<std::monostate, NarrowText ServerSettings::*, WideText ServerSettings::*,
                               uint8_t ServerSettings::*, uint16_t ServerSettings::*, uint32_t ServerSettings::*,
                               int32_t ServerSettings::*, int64_t ServerSettings::*, FlagBit, MaskedBits>;

struct NoText {};  // default of a text field that is unset
using DefaultAction = void (*)(ServerSettings&);
// monostate: the default is left to SetDefaults (or the field keeps its value).
using KeyDefault =
    std::variant<std::monostate, NoText, bool, int64_t, std::string_view, std::u16string_view, DefaultAction>;

struct EnumWord {
  std::string_view word;
  int64_t value;
};

struct EnumRule {
  std::span<const EnumWord> words;
  int64_t other = 0;                     // value of any other word
  bool other_is_leading_number = false;  // other words give their leading number
  bool empty_is_word = false;            // an empty value counts as another word
};

using SpecialHandler = void (*)(ReadContext&, std::string_view value);

// How the writer is writing a value.
struct WriteContext {
  bool appended = false;  // a line added at the end of the file
  // The file gives its certificate in the single form (`ssl_chain`,
  // `ssl_key`, `certhostname` with one host), so those keys keep that form.
  bool single_certificate_form = false;
};

// Writes the value of one key into `out`; false when an appended line would
// have no value worth writing (the key is then not appended).
using ValueWriter = bool (*)(const ServerSettings&, const WriteContext&, std::string& out);

struct KeyRow {
  std::string_view name;
  ValueKind kind;
  KeyTarget target{};
  KeyDefault default_value{};
  const EnumRule* rule = nullptr;
  SpecialHandler handler = nullptr;
  // Null: the value is written from the target (see WriteSettingsValue).
  ValueWriter writer = nullptr;
};

inline constexpr std::size_t kSettingsKeyCount = 161;
// Every key but the two single-certificate keys at the end of the table.
inline constexpr std::size_t kAppendableKeyCount = 159;

std::span<const KeyRow> SettingsKeyTable();
// The row of a lower-cased key, null for a key the table does not know.
const KeyRow* FindSettingsKey(std::string_view key);

// The position of a row in SettingsKeyTable().
std::size_t SettingsKeyIndex(const KeyRow& row);

// Applies the value of one line (white space at its start already removed).
void ApplySettingsKey(const KeyRow& row, ReadContext& context, std::string_view value);
// Gives every field that a row names its default.
void ApplyKeyDefaults(ServerSettings& settings);
// The written form of a key's current value; false when an appended line
// should be left out.
bool WriteSettingsValue(const KeyRow& row, const ServerSettings& settings, const WriteContext& context,
                        std::string& out);

}  // namespace vantorel
