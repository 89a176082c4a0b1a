/*
 * Turns a compiled tree into one line of text, so that a test can compare a whole tree with a
 * string. TreeText walks the nodes recursively and hands leaves to OperandText, which prints
 * constants through ConstantText and looks variables up in a slot map. DeclareTestVariables fills
 * the symbol table and returns that map, so it has to run before the parse whose tree is printed.
 */
#pragma once
// Test helpers of the compiler suite: a compiled tree as an S-expression, and
// a symbol table with a few declared variables.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "foundation/text/utf.h"
#include "script/compile/script_node.h"

namespace vantorel::script_test {

// A kind outside the table prints as k and its number, so an unexpected node shows up in the
// failed comparison.
inline std::string OperatorName(uint64_t kind) {
  static const std::map<uint64_t, std::string> kNames = {
      {kOpNot, "!"},        {kOpNegate, "neg"}, {kOpGreater, ">"},  {kOpLess, "<"},         {kOpAssign, "="},
      {kOpAdd, "+"},        {kOpSubtract, "-"}, {kOpMultiply, "*"}, {kOpDivide, "/"},       {kOpIntDivide, "\\"},
      {kOpRemainder, "%"},  {kOpConcat, "."},   {kOpEqual, "=="},   {kOpNotEqual, "!="},    {kOpGreaterEqual, ">="},
      {kOpLessEqual, "<="}, {kOpAnd, "&&"},     {kOpOr, "||"},      {kOpStringEqual, "eq"}, {kOpStringNotEqual, "ne"},
      {kNodeIndexed, "idx"}};
  const auto found = kNames.find(kind);
  if (found != kNames.end()) return found->second;
  return "k" + std::to_string(kind);
}

// The first matching view wins, in the order string, real, integer, boolean. The quotes and the r
// suffix keep "12", 12r and 12 apart.
inline std::string ConstantText(VariantValue value) {
  const uint8_t flags = value.ResolvedFlags();
  if ((flags & kViewString) != 0) return "\"" + NSquemot::ToUtf8(value.AsString()) + "\"";
  if ((flags & kViewReal) != 0) {
    const double real = value.AsDouble();
    if (std::isnan(real)) return "nan";
    // std::to_string writes six decimals: 3.750000 becomes 3.75 and 1000.000000 becomes 1000. The
    // decimal point stops the loop, so zeros before it survive.
    std::string text = std::to_string(real);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + "r";
  }
  if ((flags & kViewInt) != 0) return std::to_string(value.AsInt());
  if ((flags & kViewBool) != 0) return value.AsBool() ? "true" : "false";
  return "empty";
}

// Declared variables by slot, for the printout.
using SlotNames = std::map<int64_t, std::string>;

inline std::string OperandText(const ScriptOperand& operand, const SlotNames& names) {
  switch (operand.kind) {
    case kOperandConstant:
      return ConstantText(VariantValue(operand.constant));
    case kOperandSession:
      return "$session";
    case kOperandApplication:
      return "$application";
    default: {
      const auto found = names.find(operand.slot);
      // A slot that was not declared, such as a temporary, prints as @ and its number.
      return found != names.end() ? "$" + found->second : "@" + std::to_string(operand.slot);
    }
  }
}

inline std::string TreeText(const ScriptNode& node, const SlotNames& names) {
  // A constant or variable node keeps its operand in its first step, so that step must exist.
  if (node.kind == kNodeConstant || node.kind == kNodeVariable) return OperandText(node.steps[0]->operand, names);
  std::string text = "(";
  if ((node.kind & kNodeBuiltinBit) != 0) {
    text += "call" + std::to_string(node.kind >> 16);
  } else {
    text += OperatorName(node.kind);
  }
  for (const auto& step : node.steps) {
    text += ' ';
    // Braces mark a brace index, so $x{"k"}[2] prints as (idx $x {"k"} 2).
    if ((step->flags & kStepBraceIndex) != 0) text += '{';
    // A step with a child stands for a subtree; its own operand is printed only when there is
    // none.
    text += step->child != nullptr ? TreeText(*step->child, names) : OperandText(step->operand, names);
    if ((step->flags & kStepBraceIndex) != 0) text += '}';
  }
  return text + ")";
}

// A table with $a, $b, $c, $d, $i, $x and $h declared at page level.
inline SlotNames DeclareTestVariables(ScriptSymbolTable& table) {
  SlotNames names;
  for (const char* name : {"a", "b", "c", "d", "i", "x", "h"}) {
    // The slot is noted before the next line advances the counter, so the map and the scope agree
    // on it.
    names[table.next_slot] = name;
    table.scopes[0].emplace(NSquemot::ToUtf16(name), table.next_slot++);
  }
  return names;
}

}  // namespace vantorel::script_test
