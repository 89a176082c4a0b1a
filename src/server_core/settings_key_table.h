#pragma once
// The keys of the instance configuration file as data: one row per key with
// its value kind, the field it sets, its default and, for enumerations, its
// words. Reading and the defaults are both driven from this table; the keys
// whose values have a grammar of their own name a handler instead.
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "server_core/server_settings.h"
#include "server_core/settings_flags.h"
#include "server_core/settings_read_context.h"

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

using KeyTarget =
    std::variant<std::monostate, NarrowText ServerSettings::*, WideText ServerSettings::*,
                 uint8_t ServerSettings::*, uint16_t ServerSettings::*,
                 uint32_t ServerSettings::*, int32_t ServerSettings::*,
                 int64_t ServerSettings::*, FlagBit, MaskedBits>;

struct NoText {};  // default of a text field that is unset
using DefaultAction = void (*)(ServerSettings&);
// monostate: the default is left to SetDefaults (or the field keeps its value).
using KeyDefault = std::variant<std::monostate, NoText, bool, int64_t, std::string_view,
                                std::u16string_view, DefaultAction>;

struct EnumWord {
  std::string_view word;
  int64_t value;
};

struct EnumRule {
  std::span<const EnumWord> words;
  int64_t other = 0;                  // value of any other word
  bool other_is_leading_number = false;  // other words give their leading number
  bool empty_is_word = false;         // an empty value counts as another word
};

using SpecialHandler = void (*)(ReadContext&, std::string_view value);

struct KeyRow {
  std::string_view name;
  ValueKind kind;
  KeyTarget target{};
  KeyDefault default_value{};
  const EnumRule* rule = nullptr;
  SpecialHandler handler = nullptr;
};

std::span<const KeyRow> SettingsKeyTable();
// The row of a lower-cased key, null for a key the table does not know.
const KeyRow* FindSettingsKey(std::string_view key);

// Applies the value of one line (white space at its start already removed).
void ApplySettingsKey(const KeyRow& row, ReadContext& context, std::string_view value);
// Gives every field that a row names its default.
void ApplyKeyDefaults(ServerSettings& settings);

}  // namespace vantorel
