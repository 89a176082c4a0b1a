/*
 * Turns attribute text into settings with exact, case-sensitive comparisons, and answers a value
 * it does not recognise with a default or an empty result instead of an error.
 */
#include "definitions/format/node_attribute_rules.h"

#include <limits>

#include "definitions/format/decimal_reading.h"

namespace vantorel {
namespace {

constexpr std::size_t kShortestMetaValue = 4;

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Searching on behind the inserted text keeps a result from being replaced again: one pass for
    // "&amp;" turns "&amp;amp;" into "&amp;".
    at += to.size();
  }
}

}  // namespace

std::uint8_t RemovalModeFromAttribute(std::string_view value) {
  if (value == "true") return 3;
  if (value == "actcheck") return 2;
  if (value == "histcheck") return 1;
  return 0;
}

bool TrashOnlyFromAttributes(std::string_view removable, std::string_view trash_only) {
  return removable.empty() || trash_only != "false";
}

std::optional<std::uint32_t> ArrayIdFromAttribute(std::string_view value) {
  const std::int64_t id = AtoiValue(value);
  // Checked in 64 bits before narrowing, so a reading of 4294967296 gives nothing instead of id 0.
  if (id <= 0 || id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

ArrayMetaMode ArrayMetaFromAttribute(std::string_view value) {
  ArrayMetaMode mode;
  if (value.size() < kShortestMetaValue) return mode;
  mode.meta = true;
  mode.table = value == "true" || value == "table";
  mode.view = value == "true" || value == "view";
  return mode;
}

std::string DecodeAdminSelect(std::string_view value) {
  std::string text(value);
  ReplaceAll(text, "&lt;", "<");
  ReplaceAll(text, "&gt;", ">");
  ReplaceAll(text, "&amp;", "&");
  ReplaceAll(text, "&quot;", "\"");
  return text;
}

}  // namespace vantorel
