#pragma once
// The operator routines of script expressions, shared by constant folding at
// compile time and by the interpreter. The left operand alone chooses real or
// integer arithmetic: real when the left value object itself carries the real
// view flag (a bound value carries none and so selects integer). Integer
// results wrap in two's complement and nothing traps: a zero divisor of "/"
// and "\" gives the largest or smallest 64-bit integer by the dividend's
// sign, "%" by 0 gives 0, the smallest integer divided by -1 stays itself and
// its remainder by -1 is 0.
#include <cstdint>

#include "script/values/variant_value.h"

namespace vantorel {

void ScriptOpNot(VariantValue& operand, VariantValue& result);
void ScriptOpNegate(VariantValue& operand, VariantValue& result);
void ScriptOpAdd(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpSubtract(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpMultiply(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpDivide(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpIntDivide(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpRemainder(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpConcat(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpEqual(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpNotEqual(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpGreater(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpLess(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpGreaterEqual(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpLessEqual(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpStringEqual(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpStringNotEqual(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpAnd(VariantValue& left, VariantValue& right, VariantValue& result);
void ScriptOpOr(VariantValue& left, VariantValue& right, VariantValue& result);

// The routine of binary operator `kind` (one of the kOp kinds of
// script_node.h) on `left` and `right` into `result`; any other kind leaves
// `result` as it was.
void ScriptApplyBinary(uint64_t kind, VariantValue& left, VariantValue& right, VariantValue& result);

// Whether `value` itself (not what it is bound to) holds a real view.
bool ScriptIsRealOperand(VariantValue& value);

}  // namespace vantorel
