/*
 * Compiles a page's UTF-8 source into its statement tree and records where a failure lies.
 * CompileScriptPage decodes the source to UTF-16, runs the parser over it, then stores the slot
 * count, constant count and object flags before it publishes the state. On failure the parser's
 * cursor, counted in UTF-16 units, is mapped back to a byte offset. That mapping uses the same
 * character decoder as the decoding itself, so both count malformed bytes alike.
 */
#include "script/compile/script_page.h"

#include <utility>

#include "script/compile/script_parser.h"

namespace vantorel {
namespace {

bool IsContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// One character of `source` at `at`: its code point (U+FFFD for a byte that
// starts no valid sequence) and its length in bytes.
uint32_t DecodeSourceCharacter(std::string_view source, std::size_t at, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(source[at]);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need = 0;
  uint32_t value = 0;
  // The bounds narrow the second byte only: 0xE0 and 0xF0 raise the lower one to refuse overlong
  // forms, and 0xF4 lowers the upper one to stay within U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0xFFFD;
  }
  // The whole sequence has to lie inside the source before its bytes are read.
  if (at + need >= source.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= need; ++k) {
    const auto byte = static_cast<unsigned char>(source[at + k]);
    if (!IsContinuationByte(byte) || (k == 1 && (byte < low || byte > high))) return 0xFFFD;
    value = (value << 6) | (byte & 0x3F);
  }
  // The length stays 1 on failure, so decoding resumes at the very next byte. A good sequence such
  // as E2 82 AC gives length 3 and U+20AC.
  length = need + 1;
  return value;
}

// Numbers every constant operand of the page's nodes, so that a run can keep
// its own copies of them; answers their count.
uint32_t NumberPageConstants(const ScriptNodeRegistry& nodes) {
  uint32_t count = 0;
  for (const auto& node : nodes.nodes()) {
    for (const auto& step : node->steps) {
      if (step->operand.kind == kOperandConstant) step->operand.slot = count++;
    }
  }
  return count;
}

}  // namespace

std::u16string DecodeScriptSource(std::string_view source) {
  std::u16string text;
  // No character yields more units than it has bytes, so this capacity suffices.
  text.reserve(source.size());
  std::size_t at = 0;
  while (at < source.size()) {
    std::size_t length = 1;
    const uint32_t value = DecodeSourceCharacter(source, at, length);
    if (value > 0xFFFF) {
      // U+1F600 leaves 0xF600 here, which splits into the pair D83D DE00.
      const uint32_t above = value - 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(value));
    }
    at += length;
  }
  return text;
}

std::size_t ScriptSourceByteOffset(std::string_view source, int64_t unit_offset) {
  std::size_t at = 0;
  int64_t units = 0;
  while (at < source.size()) {
    std::size_t length = 1;
    const uint32_t value = DecodeSourceCharacter(source, at, length);
    units += value > 0xFFFF ? 2 : 1;
    // A place inside a surrogate pair marks its character.
    if (units > unit_offset) return at;
    at += length;
  }
  return source.size();
}

bool CompileScriptPage(ScriptPage& page) {
  ScriptSymbolTable table;
  if (page.compile_error) {
    page.state.store(0, std::memory_order_release);
    return false;
  }
  page.state.store(-1, std::memory_order_release);
  table.SetText(DecodeScriptSource(page.source));
  page.nodes.Clear();
  page.root = nullptr;
  if (ParseScriptStatements(table, page.nodes, &page.root, true, true)) {
    // The two object bits are cleared first and set again from the parse, and the other flags stay
    // as they were.
    page.page_flags = static_cast<uint8_t>((page.page_flags & ~(kPageUsesSession | kPageUsesApplication)) |
                                           ((table.flags & kParseUsesSession) != 0 ? kPageUsesSession : 0) |
                                           ((table.flags & kParseUsesApplication) != 0 ? kPageUsesApplication : 0));
    const int64_t slots =
        page.root == nullptr ? kRequestSlotCount : page.root->MaxSlots(kRequestSlotCount, kRequestSlotCount);
    page.slot_count = static_cast<uint32_t>(slots);
    page.constant_count = NumberPageConstants(page.nodes);
    // Turns the -1 set above into 1. The release order makes the tree and counts written before it
    // visible to a thread that reads the state with acquire.
    page.state.store(-page.state.load(std::memory_order_acquire), std::memory_order_release);
    return true;
  }
  // The partial tree goes at once.
  page.nodes.Clear();
  page.root = nullptr;
  const auto offset = static_cast<int64_t>(table.cursor);
  page.error_offset = offset == 0 ? 1 : offset;
  auto error = std::make_unique<ScriptCompileError>();
  error->position = ScriptSourceByteOffset(page.source, page.error_offset);
  error->message = table.error_text;
  page.compile_error = std::move(error);
  page.state.store(0, std::memory_order_release);
  return false;
}

}  // namespace vantorel
