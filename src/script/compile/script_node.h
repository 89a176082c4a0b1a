#pragma once
// The compiled form of a script page: statement lists of nodes whose steps
// name their values through operands, and the symbol table one compilation
// fills. Every node is registered with its page and freed with it, so a
// failed compilation frees the partial tree at once.
//
// Local slots: a node takes `slots_added` slots on entry (the temporaries of
// its steps and the variables declared just before it) and gives back
// `slots_released` after it has run; its children run on top of the slots it
// took. The compiler numbers every slot as the run will place it, so a run
// that reserves MaxSlots(11, 11) of the root never grows past it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/crypto/string_key_hash.h"
#include "script/environment/script_context.h"

namespace vantorel {

// Node kinds besides the operators and built-in calls.
inline constexpr uint64_t kNodeText = 1;
inline constexpr uint64_t kNodeConstant = 2;
inline constexpr uint64_t kNodeVariable = 3;
inline constexpr uint64_t kNodeIndexed = 4;
inline constexpr uint64_t kNodeIf = 8;
inline constexpr uint64_t kNodeWhile = 9;
inline constexpr uint64_t kNodeDo = 10;
inline constexpr uint64_t kNodeFor = 11;
inline constexpr uint64_t kNodeContinue = 16;
inline constexpr uint64_t kNodeBreak = 17;

// Operator kinds: the low four bits count the operands, bits 8 to 15 name
// the operator, 0x80 marks the assignment.
inline constexpr uint64_t kOpNot = 0x101;
inline constexpr uint64_t kOpNegate = 0x1401;
inline constexpr uint64_t kOpGreater = 0x202;
inline constexpr uint64_t kOpLess = 0x302;
inline constexpr uint64_t kOpAssign = 0x482;
inline constexpr uint64_t kOpAdd = 0x502;
inline constexpr uint64_t kOpSubtract = 0x602;
inline constexpr uint64_t kOpMultiply = 0x702;
inline constexpr uint64_t kOpDivide = 0x802;
inline constexpr uint64_t kOpIntDivide = 0x902;
inline constexpr uint64_t kOpRemainder = 0xA02;
inline constexpr uint64_t kOpConcat = 0xB02;
inline constexpr uint64_t kOpEqual = 0xC02;
inline constexpr uint64_t kOpNotEqual = 0xD02;
inline constexpr uint64_t kOpGreaterEqual = 0xE02;
inline constexpr uint64_t kOpLessEqual = 0xF02;
inline constexpr uint64_t kOpAnd = 0x1002;
inline constexpr uint64_t kOpOr = 0x1102;
inline constexpr uint64_t kOpStringEqual = 0x1202;
inline constexpr uint64_t kOpStringNotEqual = 0x1302;

// Built-in call kinds have bit 15 set.
inline constexpr uint64_t kNodeBuiltinBit = 0x8000;

// Step flag: the index was written in braces (a named member).
inline constexpr uint32_t kStepBraceIndex = 2;

// Symbol-table flags.
inline constexpr uint8_t kParseInLoop = 0x01;
inline constexpr uint8_t kParseCodeMode = 0x02;
inline constexpr uint8_t kParseUsesSession = 0x08;
inline constexpr uint8_t kParseUsesApplication = 0x10;

// The deepest nesting of an expression's brackets and tree, and of blocks,
// that a page may have: deeper pages fail to compile instead of running a
// worker's stack out.
inline constexpr int64_t kScriptMaxDepth = 1024;

class ScriptSymbolTable;

class ScriptNode {
 public:
  ScriptNode(uint64_t kind, ScriptOperand* result);
  ScriptNode(const ScriptNode&) = delete;
  ScriptNode& operator=(const ScriptNode&) = delete;

  // A new step at the end of the steps.
  ScriptStep& AddStep();
  // Reserves `n` slots for this node: both counters grow by n; answers the
  // first slot.
  int64_t AllocateSlots(ScriptSymbolTable& table, int64_t n);
  // Gives `slot` back: both counters and the table's next slot shrink by one
  // and the slots above it move down.
  void ReleaseSlot(ScriptSymbolTable& table, int64_t slot);
  // Lowers by one every local slot above `slot` in this node, its children
  // and bodies, and the nodes after it.
  void RenumberSlots(int64_t slot);
  // The slots a run needs from this node on, given the best count so far and
  // the slots in use on entry.
  int64_t MaxSlots(int64_t best, int64_t base) const;

  uint64_t kind;
  ScriptOperand* result;  // not owned: the step of the parent that reads this node
  std::vector<std::unique_ptr<ScriptStep>> steps;
  ScriptNode* next = nullptr;  // not owned: the page owns every node
  std::u16string text;         // text nodes only
  int64_t slots_added = 0;
  int64_t slots_released = 0;
};

// The nodes of one page, freed together.
class ScriptNodeRegistry {
 public:
  ScriptNode* Make(uint64_t kind, ScriptOperand* result);
  void Clear() { nodes_.clear(); }
  const std::vector<std::unique_ptr<ScriptNode>>& nodes() const { return nodes_; }
  std::size_t size() const { return nodes_.size(); }

 private:
  std::vector<std::unique_ptr<ScriptNode>> nodes_;
};

// What one compilation knows: the source with its cursor, the scopes of
// declared names and the next free slot.
class ScriptSymbolTable {
 public:
  using Scope = std::unordered_map<std::u16string, int64_t, NSquemot::Crc64KeyHash, std::equal_to<>>;

  ScriptSymbolTable();
  ~ScriptSymbolTable();
  ScriptSymbolTable(const ScriptSymbolTable&) = delete;
  ScriptSymbolTable& operator=(const ScriptSymbolTable&) = delete;

  // The slot of `name` from the current scope down to scope 0; -1 when none
  // holds it.
  int64_t Find(std::u16string_view name) const;
  // Removes the scopes from `start` (0: the current one) to the last, lowers
  // the next slot by the names removed and answers their number.
  int64_t PopScopes(int64_t start);
  // Opens a scope above the current one.
  void PushScope();

  // Sets the text to parse, cursor at its start.
  void SetText(std::u16string source);
  std::u16string_view Rest() const { return std::u16string_view(text).substr(cursor); }

  std::vector<Scope> scopes;
  uint8_t flags = 0;
  std::u16string text;
  std::size_t cursor = 0;
  int64_t length = 0;
  int64_t remaining = 0;
  int64_t current_scope = 0;
  int64_t next_slot = kRequestSlotCount;
  std::string error_text;

  // The parser's own bookkeeping: variables declared since the last node of
  // the list (the next node takes their slots), the nesting of bodies, where
  // the open code region began, what ended the last expression.
  int64_t pending_slots = 0;
  char16_t last_terminator = 0;
  int64_t block_depth = 0;
  std::size_t region_start = 0;
};

}  // namespace vantorel
