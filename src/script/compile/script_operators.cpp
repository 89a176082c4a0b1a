/*
 * Evaluates the operators of script expressions on variant operands and writes each answer into a
 * result the caller supplies. ScriptApplyBinary picks the routine for a binary operator kind,
 * while the two unary routines are called directly. Numeric routines ask ScriptIsRealOperand about
 * the left operand, except integer division and remainder, which read integers at once. The six
 * numeric comparisons meet in CompareInto, and concatenation and string equality read both sides
 * as text. Operands are read before the result is set, so the result may be the same object as an
 * operand.
 */
#include "script/compile/script_operators.h"

#include <cstdint>
#include <limits>
#include <string>

#include "script/compile/script_node.h"

namespace vantorel {
namespace {

constexpr int64_t kOperatorIntMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kOperatorIntMin = std::numeric_limits<int64_t>::min();

// Two's complement arithmetic without signed overflow.
int64_t WrapAdd(int64_t a, int64_t b) {
  // Unsigned addition is taken modulo 2^64, where the signed sum would be undefined on overflow:
  // the largest integer plus 1 comes out as the smallest.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSubtract(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMultiply(int64_t a, int64_t b) {
  // The low 64 bits of a product are the same for signed and unsigned factors, so -3 times 5 still
  // gives -15.
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The truncated quotient; a zero divisor answers the end of the range on the
// dividend's side.
int64_t TruncatedQuotient(int64_t dividend, int64_t divisor) {
  // A zero dividend counts with the positive ones, so 0 divided by 0 gives the largest integer.
  if (divisor == 0) return dividend >= 0 ? kOperatorIntMax : kOperatorIntMin;
  // The true quotient, 2^63, is one above the largest integer, and C++ leaves that division
  // undefined, so it must not reach the line below.
  if (dividend == kOperatorIntMin && divisor == -1) return kOperatorIntMin;
  return dividend / divisor;
}

enum class OperatorComparison : uint8_t { kEqual, kNotEqual, kGreater, kLess, kGreaterEqual, kLessEqual };

// Both operands share one type, so the caller has to convert them alike first. With a NaN on
// either side kNotEqual answers true and the other five answer false.
template <typename T>
bool CompareOperands(T a, T b, OperatorComparison how) {
  switch (how) {
    case OperatorComparison::kEqual:
      return a == b;
    case OperatorComparison::kNotEqual:
      return a != b;
    case OperatorComparison::kGreater:
      return a > b;
    case OperatorComparison::kLess:
      return a < b;
    case OperatorComparison::kGreaterEqual:
      return a >= b;
    case OperatorComparison::kLessEqual:
      return a <= b;
  }
  return false;
}

// The right operand is converted to whatever the left one chose. With an integer 2 on the left and
// a real 2.5 on the right both are read through AsInt, so swapping the sides can change the
// answer.
void CompareInto(VariantValue& left, VariantValue& right, VariantValue& result, OperatorComparison how) {
  bool answer = false;
  if (ScriptIsRealOperand(left)) {
    const double a = left.AsDouble();
    const double b = right.AsDouble();
    answer = CompareOperands(a, b, how);
  } else {
    const int64_t a = left.AsInt();
    const int64_t b = right.AsInt();
    answer = CompareOperands(a, b, how);
  }
  result.SetBool(answer);
}

}  // namespace

// IsBound is tested first and ends the check, so the flags of a bound value are not consulted
// here.
bool ScriptIsRealOperand(VariantValue& value) { return !value.IsBound() && (value.ResolvedFlags() & kViewReal) != 0; }

void ScriptOpNot(VariantValue& operand, VariantValue& result) {
  const bool value = operand.AsBool();
  result.SetBool(!value);
}

void ScriptOpNegate(VariantValue& operand, VariantValue& result) {
  if (ScriptIsRealOperand(operand)) {
    const double value = operand.AsDouble();
    // Negating directly turns 0.0 into -0.0, which subtracting from zero would not do.
    result.SetDouble(-value);
  } else {
    const int64_t value = operand.AsInt();
    // The smallest integer has no positive counterpart and wraps back to itself.
    result.SetInt(WrapSubtract(0, value));
  }
}

void ScriptOpAdd(VariantValue& left, VariantValue& right, VariantValue& result) {
  if (ScriptIsRealOperand(left)) {
    const double sum = left.AsDouble() + right.AsDouble();
    result.SetDouble(sum);
  } else {
    const int64_t a = left.AsInt();
    result.SetInt(WrapAdd(a, right.AsInt()));
  }
}

void ScriptOpSubtract(VariantValue& left, VariantValue& right, VariantValue& result) {
  if (ScriptIsRealOperand(left)) {
    const double a = left.AsDouble();
    result.SetDouble(a - right.AsDouble());
  } else {
    const int64_t a = left.AsInt();
    result.SetInt(WrapSubtract(a, right.AsInt()));
  }
}

void ScriptOpMultiply(VariantValue& left, VariantValue& right, VariantValue& result) {
  if (ScriptIsRealOperand(left)) {
    const double a = left.AsDouble();
    result.SetDouble(a * right.AsDouble());
  } else {
    const int64_t a = left.AsInt();
    result.SetInt(WrapMultiply(a, right.AsInt()));
  }
}

void ScriptOpDivide(VariantValue& left, VariantValue& right, VariantValue& result) {
  if (ScriptIsRealOperand(left)) {
    const double a = left.AsDouble();
    const double b = right.AsDouble();
    // Negative zero equals 0.0 and so takes the other branch too, which stores an integer although
    // the operands were read as reals. A NaN divisor passes this test and makes the quotient NaN.
    if (b != 0.0) {
      result.SetDouble(a / b);
    } else {
      // A NaN dividend is not "0 or positive".
      result.SetInt(a >= 0.0 ? kOperatorIntMax : kOperatorIntMin);
    }
    return;
  }
  const int64_t a = left.AsInt();
  result.SetInt(TruncatedQuotient(a, right.AsInt()));
}

// Reads both sides as integers whatever view the left one holds, so unlike ScriptOpDivide it has
// no real result.
void ScriptOpIntDivide(VariantValue& left, VariantValue& right, VariantValue& result) {
  const int64_t a = left.AsInt();
  result.SetInt(TruncatedQuotient(a, right.AsInt()));
}

void ScriptOpRemainder(VariantValue& left, VariantValue& right, VariantValue& result) {
  const int64_t a = left.AsInt();
  // For the remaining divisors the sign follows the dividend, as C++ defines it: -7 % 3 gives -1.
  const int64_t b = right.AsInt();
  // A zero divisor and -1 give 0 (the latter also for the smallest integer,
  // whose quotient does not fit).
  result.SetInt(b == 0 || b == -1 ? 0 : a % b);
}

void ScriptOpConcat(VariantValue& left, VariantValue& right, VariantValue& result) {
  std::u16string text = left.AsString();
  text += right.AsString();
  result.SetString(std::u16string_view(text));
}

void ScriptOpEqual(VariantValue& left, VariantValue& right, VariantValue& result) {
  CompareInto(left, right, result, OperatorComparison::kEqual);
}
void ScriptOpNotEqual(VariantValue& left, VariantValue& right, VariantValue& result) {
  CompareInto(left, right, result, OperatorComparison::kNotEqual);
}
void ScriptOpGreater(VariantValue& left, VariantValue& right, VariantValue& result) {
  CompareInto(left, right, result, OperatorComparison::kGreater);
}
void ScriptOpLess(VariantValue& left, VariantValue& right, VariantValue& result) {
  CompareInto(left, right, result, OperatorComparison::kLess);
}
void ScriptOpGreaterEqual(VariantValue& left, VariantValue& right, VariantValue& result) {
  CompareInto(left, right, result, OperatorComparison::kGreaterEqual);
}
void ScriptOpLessEqual(VariantValue& left, VariantValue& right, VariantValue& result) {
  CompareInto(left, right, result, OperatorComparison::kLessEqual);
}

void ScriptOpStringEqual(VariantValue& left, VariantValue& right, VariantValue& result) {
  const bool same = left.AsString() == right.AsString();
  result.SetBool(same);
}

void ScriptOpStringNotEqual(VariantValue& left, VariantValue& right, VariantValue& result) {
  const bool same = left.AsString() == right.AsString();
  result.SetBool(!same);
}

// Both sides are converted before they are combined, so the right operand is read even when the
// left one is false.
void ScriptOpAnd(VariantValue& left, VariantValue& right, VariantValue& result) {
  const bool a = left.AsBool();
  const bool b = right.AsBool();
  result.SetBool(a && b);
}

void ScriptOpOr(VariantValue& left, VariantValue& right, VariantValue& result) {
  const bool a = left.AsBool();
  const bool b = right.AsBool();
  result.SetBool(a || b);
}

// Assignment and the two unary kinds have no case here and end in the default, so a caller must
// handle them itself.
void ScriptApplyBinary(uint64_t kind, VariantValue& left, VariantValue& right, VariantValue& result) {
  switch (kind) {
    case kOpGreater:
      return ScriptOpGreater(left, right, result);
    case kOpLess:
      return ScriptOpLess(left, right, result);
    case kOpAdd:
      return ScriptOpAdd(left, right, result);
    case kOpSubtract:
      return ScriptOpSubtract(left, right, result);
    case kOpMultiply:
      return ScriptOpMultiply(left, right, result);
    case kOpDivide:
      return ScriptOpDivide(left, right, result);
    case kOpIntDivide:
      return ScriptOpIntDivide(left, right, result);
    case kOpRemainder:
      return ScriptOpRemainder(left, right, result);
    case kOpConcat:
      return ScriptOpConcat(left, right, result);
    case kOpEqual:
      return ScriptOpEqual(left, right, result);
    case kOpNotEqual:
      return ScriptOpNotEqual(left, right, result);
    case kOpGreaterEqual:
      return ScriptOpGreaterEqual(left, right, result);
    case kOpLessEqual:
      return ScriptOpLessEqual(left, right, result);
    case kOpAnd:
      return ScriptOpAnd(left, right, result);
    case kOpOr:
      return ScriptOpOr(left, right, result);
    case kOpStringEqual:
      return ScriptOpStringEqual(left, right, result);
    case kOpStringNotEqual:
      return ScriptOpStringNotEqual(left, right, result);
    default:
      return;
  }
}

}  // namespace vantorel
