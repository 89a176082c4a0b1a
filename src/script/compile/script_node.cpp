/*
 * Builds the node tree of a script page and keeps its local slot numbers in step with the symbol
 * table. The registry owns the nodes, which link to each other through `next` and through the
 * children and bodies of their steps. Slots are handed out by raising the table's next_slot, while
 * each node counts what it takes and gives back; MaxSlots later walks the same links to size a
 * run.
 */
#include "script/compile/script_node.h"

#include <algorithm>
#include <utility>

namespace vantorel {
namespace {

// The request variables in their slots.
constexpr std::u16string_view kRequestVariableNames[kRequestSlotCount] = {
    u"url",         u"qmark",   u"body",        u"get",  u"post", u"headers",
    u"out_headers", u"cookies", u"out_cookies", u"user", u"inter"};

}  // namespace

ScriptNode::ScriptNode(uint64_t node_kind, ScriptOperand* result_operand) : kind(node_kind), result(result_operand) {}

// Each step is allocated on its own, so the returned reference and pointers to its operand survive
// later growth of `steps`.
ScriptStep& ScriptNode::AddStep() {
  steps.push_back(std::make_unique<ScriptStep>());
  return *steps.back();
}

int64_t ScriptNode::AllocateSlots(ScriptSymbolTable& table, int64_t n) {
  slots_added += n;
  slots_released += n;
  const int64_t first = table.next_slot;
  table.next_slot += n;
  return first;
}

void ScriptNode::ReleaseSlot(ScriptSymbolTable& table, int64_t slot) {
  --slots_added;
  --slots_released;
  --table.next_slot;
  // With slots 11, 12 and 13 in use, releasing 12 turns 13 into 12 and leaves 11; operands still
  // naming 12 are not changed, so none may remain.
  RenumberSlots(slot);
}

void ScriptNode::RenumberSlots(int64_t slot) {
  // Along the list by a loop, into children and bodies by recursion, whose
  // depth the parser bounds.
  for (ScriptNode* node = this; node != nullptr; node = node->next) {
    for (const auto& step : node->steps) {
      if (step->operand.kind == kOperandLocal && step->operand.slot > slot) --step->operand.slot;
      if (step->child != nullptr) step->child->RenumberSlots(slot);
      if (step->body != nullptr) step->body->RenumberSlots(slot);
    }
  }
}

int64_t ScriptNode::MaxSlots(int64_t best, int64_t base) const {
  int64_t c = best;
  for (const ScriptNode* node = this; node != nullptr; node = node->next) {
    base += node->slots_added;
    c = std::max(c, base);
    for (const auto& step : node->steps) {
      // Children and bodies start from the same base, so their needs overlap instead of adding up:
      // base 11, 2 slots added and children needing 3 and 1 give 16.
      if (step->child != nullptr) c = step->child->MaxSlots(c, base);
      if (step->body != nullptr) c = step->body->MaxSlots(c, base);
    }
    base -= node->slots_released;
  }
  return std::max(best, c);
}

ScriptNode* ScriptNodeRegistry::Make(uint64_t kind, ScriptOperand* result) {
  nodes_.push_back(std::make_unique<ScriptNode>(kind, result));
  return nodes_.back().get();
}

ScriptSymbolTable::ScriptSymbolTable() {
  scopes.emplace_back();
  for (int64_t slot = 0; slot < kRequestSlotCount; ++slot) {
    scopes[0].emplace(std::u16string(kRequestVariableNames[slot]), slot);
  }
}

ScriptSymbolTable::~ScriptSymbolTable() = default;

int64_t ScriptSymbolTable::Find(std::u16string_view name) const {
  if (scopes.empty()) return -1;
  int64_t level = std::min<int64_t>(current_scope, static_cast<int64_t>(scopes.size()) - 1);
  // The search runs from the innermost scope outwards, so an inner name hides an outer one.
  for (; level >= 0; --level) {
    const Scope& scope = scopes[static_cast<std::size_t>(level)];
    const auto found = scope.find(name);
    if (found != scope.end()) return found->second;
  }
  return -1;
}

int64_t ScriptSymbolTable::PopScopes(int64_t start) {
  if (start == 0) start = current_scope;
  int64_t removed = 0;
  while (static_cast<int64_t>(scopes.size()) > start) {
    removed += static_cast<int64_t>(scopes.back().size());
    scopes.pop_back();
  }
  // Each name counts as one slot: removing a scope of 2 names takes next_slot from 15 to 13.
  next_slot -= removed;
  current_scope = std::min<int64_t>(current_scope, static_cast<int64_t>(scopes.size()) - 1);
  return removed;
}

void ScriptSymbolTable::PushScope() {
  scopes.emplace_back();
  current_scope = static_cast<int64_t>(scopes.size()) - 1;
}

void ScriptSymbolTable::SetText(std::u16string source) {
  text = std::move(source);
  cursor = 0;
  // `source` has been moved from, so the length is taken from `text`.
  length = static_cast<int64_t>(text.size());
  remaining = length;
}

}  // namespace vantorel
