#pragma once
// The option texts of the SMS transports: "KEY: value" lines of a settings
// section. Keys are looked up in an upper-cased copy of the text as whole
// keys: at the start of the text or after a character that is not a letter,
// a digit or "_", so that "ID:" is never found inside "16BITID:".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The text with ASCII letters upper-cased; byte positions are kept, so a
// value can be read from the original at the position found in the copy.
std::string UpperCasedOptionText(std::string_view text);

// Where the value of `key` (ending in ":") begins in `upper`, blanks after
// the key skipped; nullopt when the key is absent.
std::optional<size_t> FindOptionValue(std::string_view upper, std::string_view key);

// A yes/no key: a value that begins with `keep` (upper case) keeps
// `current`, any other value flips it; an absent key keeps it. So
// "KEEP_ALIVE: FALSE" leaves keep-alive on, as existing settings files
// expect.
bool ReadOptionSwitch(std::string_view upper, std::string_view key, std::string_view keep, bool current);

// A signed decimal number ("+" or "-" allowed); nullopt when the key is
// absent or no digit follows. A number beyond 64 bits wraps.
std::optional<int64_t> ReadOptionNumber(std::string_view upper, std::string_view key);

// A text value read from the original `text`: between double or single
// quotes when the partner quote follows, else the run of visible
// characters (an unpaired quote belongs to the run). nullopt when absent.
std::optional<std::string> ReadOptionText(std::string_view text, std::string_view upper, std::string_view key);

}  // namespace vantorel
