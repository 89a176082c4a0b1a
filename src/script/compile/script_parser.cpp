/*
 * Turns the decoded text of a script page into linked statement nodes. ParseScriptStatements walks
 * plain text and code regions and hands each keyword to its own routine. ParseScriptExpression
 * works in stages: literals are replaced by "#n" references, white space is collapsed, one pass
 * per operator puts brackets around its operations, and BuildScriptExpressionTree splits the
 * bracketed text recursively, folding constants on the way. The symbol table carries the cursor,
 * scopes, flags and next free slot through all of this, so slots must be given back in step with
 * the nodes that took them.
 */
#include "script/compile/script_parser.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "script/compile/script_operators.h"

namespace vantorel {
namespace {

// Literal references are 16-bit numbers.
constexpr std::size_t kParserMaxLiterals = 65536;

// Besides the space this takes tab, line feed, vertical tab, form feed and carriage return, which
// are 0x09 to 0x0D.
bool IsParserWhite(char16_t unit) { return unit == ' ' || (unit >= 0x09 && unit <= 0x0D); }
bool IsParserDigit(char16_t unit) { return unit >= '0' && unit <= '9'; }
bool IsParserLetter(char16_t unit) { return (unit >= 'a' && unit <= 'z') || (unit >= 'A' && unit <= 'Z'); }
bool IsParserOctal(char16_t unit) { return unit >= '0' && unit <= '7'; }
bool IsParserHex(char16_t unit) {
  return IsParserDigit(unit) || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}
// The unit must have passed IsParserHex, since anything that is neither a digit nor a small letter
// is taken for a capital one.
int ParserHexValue(char16_t unit) {
  if (IsParserDigit(unit)) return unit - '0';
  if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
  return unit - 'A' + 10;
}
bool IsParserNameUnit(char16_t unit) { return IsParserLetter(unit) || IsParserDigit(unit) || unit == '_'; }

// A "." between two digits is a decimal point.
bool IsDecimalPoint(std::u16string_view text, std::size_t at) {
  // The digits must touch the point, so "1.5" is one number while "1 . 5" joins two texts.
  return text[at] == '.' && at > 0 && at + 1 < text.size() && IsParserDigit(text[at - 1]) &&
         IsParserDigit(text[at + 1]);
}

// These units make up an operand outside brackets. "#" is among them for the literal references,
// and a space is not, so a space ends an operand.
bool IsOperandUnit(std::u16string_view text, std::size_t at) {
  const char16_t unit = text[at];
  return IsParserLetter(unit) || IsParserDigit(unit) || unit == '$' || unit == '#' || unit == '_' ||
         IsDecimalPoint(text, at);
}

// The escapes that lead here yield at most six octal digits, 262143, which a surrogate pair can
// hold. The value 99999 leaves 34463 after the subtraction and becomes D821 DE9F.
void AppendCodePoint(std::u16string& out, uint32_t value) {
  if (value > 0xFFFF) {
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(value));
  }
}

// ---- Operand scanning of the bracketing passes ----

// The end of the operand that starts at `from` (spaces skipped); `depth`
// receives the deepest bracket nesting it crossed. False when the text ends
// inside a group.
bool ForwardOperandEnd(std::u16string_view text, std::size_t from, std::size_t& end, int64_t& depth) {
  std::size_t i = from;
  while (i < text.size() && text[i] == ' ') ++i;
  depth = 0;
  // Bracket groups and operand units may follow each other, so a call or an indexed variable is
  // crossed as one operand. For "f($a[1]) + 2" the end lies after the ")" and the depth is 2.
  while (i < text.size()) {
    if (IsOpeningBracket(text[i])) {
      int64_t level = 0;
      do {
        if (i >= text.size()) return false;
        // The depth is the deepest level of any one group, not the sum over neighbouring groups.
        // Bracket kinds are not told apart here.
        if (IsOpeningBracket(text[i])) depth = std::max(depth, ++level);
        if (IsClosingBracket(text[i])) --level;
        ++i;
      } while (level > 0);
    } else if (IsOperandUnit(text, i)) {
      ++i;
    } else {
      break;
    }
  }
  // An operand may turn out empty, as when another operator follows at once. That is left for
  // SplitTreeText, which refuses an empty text.
  end = i;
  return true;
}

// The start of the operand that ends before `before` (spaces skipped).
bool BackwardOperandStart(std::u16string_view text, std::size_t before, std::size_t& start, int64_t& depth) {
  // Mirrors the forward scan: the index is an exclusive end, so the unit under test is the one
  // before it, and closing brackets raise the level.
  std::size_t i = before;
  while (i > 0 && text[i - 1] == ' ') --i;
  depth = 0;
  while (i > 0) {
    if (IsClosingBracket(text[i - 1])) {
      int64_t level = 0;
      do {
        if (i == 0) return false;
        if (IsClosingBracket(text[i - 1])) depth = std::max(depth, ++level);
        if (IsOpeningBracket(text[i - 1])) --level;
        --i;
      } while (level > 0);
    } else if (IsOperandUnit(text, i - 1)) {
      --i;
    } else {
      break;
    }
  }
  start = i;
  return true;
}

// An operation counts as enclosed when it fills the whole text or has a bracket directly on each
// side. In "$a[1+2]" the index brackets serve as the group, so no parentheses are added.
bool IsEnclosed(std::u16string_view text, std::size_t start, std::size_t end) {
  if (start == 0 && end == text.size()) return true;
  return start > 0 && end < text.size() && IsOpeningBracket(text[start - 1]) && IsClosingBracket(text[end]);
}

// Brackets [start, end) unless enclosed; false when the new group would
// nest deeper than the bound. `inserted` tells whether it did.
bool BracketOperation(std::u16string& text, std::size_t start, std::size_t end, int64_t inner_depth, bool& inserted) {
  inserted = false;
  if (IsEnclosed(text, start, end)) return true;
  // The new pair lies around everything inside it, hence one level more than the deepest operand.
  if (inner_depth + 1 > kScriptMaxDepth) return false;
  // The closing one goes in first, because inserting at the start would shift the end. For "a*b+c"
  // with the range 0 to 3 the text becomes "(a*b)+c".
  text.insert(end, 1, u')');
  text.insert(start, 1, u'(');
  inserted = true;
  return true;
}

std::size_t NearestNonSpaceBefore(std::u16string_view text, std::size_t at) {
  while (at > 0 && text[at - 1] == ' ') --at;
  return at;  // the unit before is text[at - 1]; 0 when none
}

// Whether a "-" or "+" at `at` (not at 0) is a sign by what precedes it.
bool IsUnaryPosition(std::u16string_view text, std::size_t at) {
  const std::size_t before = NearestNonSpaceBefore(text, at);
  if (before == 0) return true;
  const char16_t unit = text[before - 1];
  // After an opening parenthesis, a comma or another operator no left operand can have ended, so
  // the sign belongs to what follows.
  if (std::u16string_view(u"(!%*+,-./<=>\\").find(unit) != std::u16string_view::npos) return true;
  if (before >= 2) {
    const std::u16string_view pair = text.substr(before - 2, 2);
    if (pair == u"&&" || pair == u"||") return true;
  }
  // The word operators are compared with their spaces, so that a name ending in the same letters
  // does not match. This relies on white space having been collapsed to single spaces.
  const std::u16string_view head = text.substr(0, at);
  return head.ends_with(u" eq ") || head.ends_with(u" ne ");
}

// ---- Tree building ----

struct TreeOperator {
  std::u16string_view written;
  uint64_t kind;
};

// These spellings are tried before the single units, otherwise ">=" would be taken for ">" and
// "==" for an assignment.
constexpr TreeOperator kTreeMultiOperators[] = {
    {u"==", kOpEqual}, {u"!=", kOpNotEqual}, {u">=", kOpGreaterEqual},  {u"<=", kOpLessEqual},
    {u"&&", kOpAnd},   {u"||", kOpOr},       {u" eq ", kOpStringEqual}, {u" ne ", kOpStringNotEqual}};

// A "-" is given as subtraction here, and FindTreeOperator turns it into negation where it stands
// first. Zero means the unit is no operator.
uint64_t SingleOperatorKind(char16_t unit) {
  switch (unit) {
    case '!':
      return kOpNot;
    case '%':
      return kOpRemainder;
    case '*':
      return kOpMultiply;
    case '+':
      return kOpAdd;
    case '-':
      return kOpSubtract;
    case '.':
      return kOpConcat;
    case '/':
      return kOpDivide;
    case '<':
      return kOpLess;
    case '=':
      return kOpAssign;
    case '>':
      return kOpGreater;
    case '\\':
      return kOpIntDivide;
    default:
      return 0;
  }
}

std::u16string_view TrimTreeText(std::u16string_view text) {
  while (!text.empty() && IsParserWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsParserWhite(text.back())) text.remove_suffix(1);
  return text;
}

// Whether the "(" at 0 is closed by the ")" at the end.
bool OuterParenthesesMatch(std::u16string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  int64_t level = 0;
  // The last unit is left out of the count, so the level may fall to 0 only if the first
  // parenthesis closes early. "(a)+(b)" reaches 0 at its third unit and is refused.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '(') ++level;
    if (text[i] == ')') --level;
    if (level == 0) return false;
  }
  return true;
}

// Works on a view, so peeling "((a))" down to "a" copies nothing, and the result still points into
// the caller's text.
std::u16string_view StripOuterView(std::u16string_view text) {
  while (OuterParenthesesMatch(text)) text = text.substr(1, text.size() - 2);
  return text;
}

// Makes the target name the same variable as the source. Only kind and slot are taken over, and a
// constant the target held is dropped.
void SetOperandReference(ScriptOperand& target, const ScriptOperand& source) {
  target.constant.Clear();
  target.kind = source.kind;
  target.slot = source.slot;
}

// The two object names are tested before the scopes, so a declared variable of the same name is
// not reached through them. Their flags end up in the page's flags. A name that no scope knows
// fails the expression.
bool ResolveVariableName(ScriptSymbolTable& table, std::u16string_view name, ScriptOperand& operand) {
  if (name == u"session") {
    operand.SetKind(kOperandSession);
    table.flags |= kParseUsesSession;
    return true;
  }
  if (name == u"application") {
    operand.SetKind(kOperandApplication);
    table.flags |= kParseUsesApplication;
    return true;
  }
  const int64_t slot = table.Find(name);
  if (slot < 0) return false;
  operand.SetLocal(slot);
  return true;
}

// A node whose `count` steps each get a new temporary slot.
[[gnu::noinline]] ScriptNode* MakeNodeWithTemporaries(ScriptSymbolTable& table, ScriptNodeRegistry& page, uint64_t kind,
                                                      ScriptOperand* result, int64_t count) {
  ScriptNode* node = page.Make(kind, result);
  // The slots are consecutive: with two steps and a first slot of 5 they get 5 and 6.
  const int64_t first = node->AllocateSlots(table, count);
  for (int64_t k = 0; k < count; ++k) node->AddStep().operand.SetLocal(first + k);
  return node;
}

// After `child` was built for `step` of `owner`: checks it, gives its
// temporaries back and folds the step. Out of line, like everything the
// recursion calls, so that a level of the recursion costs little stack.
[[gnu::noinline]] bool FinishStepChild(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode& owner,
                                       ScriptStep& step, ScriptNode* child, bool must_be_variable) {
  if (child == nullptr) return false;
  // Only the target of an assignment asks for this: it must be a plain or an indexed variable, so
  // "1 = $a" fails here.
  if (must_be_variable && child->kind != kNodeVariable && child->kind != kNodeIndexed) return false;
  step.child = child;
  // Once the child's value lies in the step's own slot, the child's temporaries are free for the
  // next sibling. This comes before folding, which may release the step's slot as well.
  table.next_slot -= child->slots_released;
  FoldScriptStep(table, page, step, owner);
  return true;
}

// Builds `text` as the child of `step` of `owner`.
bool BuildStepChild(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode& owner, ScriptStep& step,
                    std::u16string_view text, const std::vector<std::u16string>& literals, int64_t depth,
                    bool must_be_variable) {
  // The child writes its value to the step's operand, whose address it keeps as its result. Steps
  // are held by pointer, so adding further steps does not move it.
  return FinishStepChild(table, page, owner, step,
                         BuildScriptExpressionTree(table, page, text, literals, &step.operand, depth),
                         must_be_variable);
}

// The text is read both as an integer and as a real, and the integer wins when the two agree. "12"
// and "2.0" become integers, while "1.5" and "1e3" read 1 as the integer, differ from the real and
// stay real. An integer out of range fails its own reading and falls back to the real one.
[[gnu::noinline]] ScriptNode* BuildNumberLeaf(ScriptNodeRegistry& page, std::u16string_view text,
                                              ScriptOperand* result) {
  // Read as the C library would: a prefix, the rest ignored.
  std::string narrow;
  for (const char16_t unit : text) {
    // Stops at the first unit outside ASCII, where the cast to char would lose bits, and bounds
    // the copy.
    if (unit >= 0x80 || narrow.size() >= 512) break;
    narrow.push_back(static_cast<char>(unit));
  }
  const char* begin = narrow.data();
  const char* end = narrow.data() + narrow.size();
  // std::from_chars accepts a minus sign but no plus sign.
  if (begin != end && *begin == '+') ++begin;
  int64_t integer = 0;
  const auto int_read = std::from_chars(begin, end, integer);
  const bool have_int = int_read.ec == std::errc() && int_read.ptr != begin;
  double real = 0.0;
  const auto real_read = std::from_chars(begin, end, real, std::chars_format::general);
  const bool have_real = real_read.ec == std::errc() && real_read.ptr != begin;
  if (!have_int && !have_real) return nullptr;
  ScriptNode* node = page.Make(kNodeConstant, result);
  VariantValue& value = node->AddStep().operand.constant;
  // The comparison is made in double, but the integer itself is stored, so digits beyond a
  // double's precision are kept.
  if (have_int && (!have_real || static_cast<double>(integer) == real)) {
    value.SetInt(integer);
  } else {
    value.SetDouble(real);
  }
  return node;
}

// Without a bracket the text is a name after "$". Otherwise the name ends at the first index
// group, and the node gets the variable as step 0 and one step for each group after it.
[[gnu::noinline]] ScriptNode* BuildVariableLeaf(ScriptSymbolTable& table, ScriptNodeRegistry& page,
                                                std::u16string_view text, const std::vector<std::u16string>& literals,
                                                ScriptOperand* result, int64_t depth) {
  const std::size_t open = text.find_first_of(u"[{");
  if (open == std::u16string_view::npos) {
    ScriptNode* node = page.Make(kNodeVariable, result);
    if (!ResolveVariableName(table, text.substr(1), node->AddStep().operand)) return nullptr;
    return node;
  }
  struct IndexGroup {
    std::u16string_view content;
    bool brace;
  };
  std::vector<IndexGroup> groups;
  std::size_t at = open;
  while (at < text.size()) {
    int64_t level = 0;
    std::size_t i = at;
    do {
      if (i >= text.size()) return nullptr;
      if (IsOpeningBracket(text[i])) ++level;
      if (IsClosingBracket(text[i])) --level;
      ++i;
    } while (level > 0);
    // The position is past the closing bracket by now, so the length leaves out both brackets: for
    // "[12]" the span is 4 and the content 2 units.
    groups.push_back(IndexGroup{text.substr(at + 1, i - at - 2), text[at] == '{'});
    at = text.find_first_of(u"[{", i);
    if (at == std::u16string_view::npos) break;
  }
  ScriptNode* node = page.Make(kNodeIndexed, result);
  if (!ResolveVariableName(table, text.substr(1, open - 1), node->AddStep().operand)) return nullptr;
  // The index temporaries are taken together before any index is built, so they are consecutive
  // and the children's own temporaries lie above them.
  const int64_t first = node->AllocateSlots(table, static_cast<int64_t>(groups.size()));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    ScriptStep& step = node->AddStep();
    step.operand.SetLocal(first + static_cast<int64_t>(g));
    if (groups[g].brace) step.flags |= kStepBraceIndex;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Step 0 is the variable, so group g belongs to step g + 1. An empty group fails here, since
    // there is no text to build.
    if (!BuildStepChild(table, page, *node, *node->steps[g + 1], groups[g].content, literals, depth + 1, false)) {
      return nullptr;
    }
  }
  return node;
}

// The builtin's code carries its argument limits: the low seven bits are the fewest, seven bits of
// the next byte the most. For "substr", 0x128302, that gives 2 to 3 arguments. The code itself
// becomes the node's kind.
[[gnu::noinline]] ScriptNode* BuildCallLeaf(ScriptSymbolTable& table, ScriptNodeRegistry& page,
                                            std::u16string_view text, const std::vector<std::u16string>& literals,
                                            ScriptOperand* result, int64_t depth) {
  const std::size_t open = text.find(u'(');
  if (open == std::u16string_view::npos || text.back() != ')') return nullptr;
  const uint64_t code = ScriptBuiltinCode(text.substr(0, open));
  if (code == 0) return nullptr;
  const int64_t fewest = static_cast<int64_t>(code & 0x7F);
  const int64_t most = static_cast<int64_t>((code >> 8) & 0x7F);
  const std::u16string_view arguments = text.substr(open + 1, text.size() - open - 2);
  std::vector<std::u16string_view> parts;
  // Blank parentheses mean no arguments only for a builtin that allows none. For the others they
  // make one empty part, which then fails to build.
  if (!(fewest == 0 && TrimTreeText(arguments).empty())) {
    if (most == 0) return nullptr;
    int64_t level = 0;
    std::size_t piece_start = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      if (IsOpeningBracket(arguments[i])) ++level;
      if (IsClosingBracket(arguments[i])) --level;
      // Commas inside any bracket belong to the nested call or index, so "substr($a,find($b,$c))"
      // splits into two parts.
      if (arguments[i] == ',' && level == 0) {
        parts.push_back(arguments.substr(piece_start, i - piece_start));
        piece_start = i + 1;
      }
    }
    parts.push_back(arguments.substr(piece_start));
    const auto count = static_cast<int64_t>(parts.size());
    if (count < fewest || count > most) return nullptr;
  }
  ScriptNode* node = MakeNodeWithTemporaries(table, page, code, result, static_cast<int64_t>(parts.size()));
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (!BuildStepChild(table, page, *node, *node->steps[k], parts[k], literals, depth + 1, false)) return nullptr;
  }
  return node;
}

// The first unit decides the sort of leaf, so the text must not be empty, which SplitTreeText
// ensures. A word that begins with a letter and is neither true nor false has to be a builtin
// call.
[[gnu::noinline]] ScriptNode* BuildLeaf(ScriptSymbolTable& table, ScriptNodeRegistry& page, std::u16string_view text,
                                        const std::vector<std::u16string>& literals, ScriptOperand* result,
                                        int64_t depth) {
  if (text.front() == '$') return BuildVariableLeaf(table, page, text, literals, result, depth);
  if (text.front() == '#') {
    uint32_t index = 0;
    std::size_t i = 1;
    for (; i < text.size() && IsParserDigit(text[i]); ++i) {
      index = index * 10 + static_cast<uint32_t>(text[i] - '0');
      // Checked after each digit, so a long run of digits cannot overflow the 32-bit index.
      if (index > 0xFFFF) return nullptr;
    }
    if (i == 1 || index >= literals.size()) return nullptr;
    ScriptNode* node = page.Make(kNodeConstant, result);
    node->AddStep().operand.constant.SetString(std::u16string_view(literals[index]));
    return node;
  }
  if (text == u"true" || text == u"false") {
    ScriptNode* node = page.Make(kNodeConstant, result);
    node->AddStep().operand.constant.SetBool(text == u"true");
    return node;
  }
  if (IsParserLetter(text.front())) return BuildCallLeaf(table, page, text, literals, result, depth);
  return BuildNumberLeaf(page, text, result);
}

// Every kind but kOpNot is treated as negation, so the caller has to admit just these two, as
// FoldStepOf does.
[[gnu::noinline]] void ApplyUnaryOperator(uint64_t kind, VariantValue& operand, VariantValue& result) {
  if (kind == kOpNot) {
    ScriptOpNot(operand, result);
  } else {
    ScriptOpNegate(operand, result);
  }
}

// A step that still has a child gets its value during the run, even if its operand kind is
// constant at the moment.
bool IsConstantStep(const ScriptStep& step) { return step.child == nullptr && step.operand.kind == kOperandConstant; }

// The first operator at bracket depth 0 of `text`: its kind (0 for none),
// place and length. Kept apart from the recursion, so that its frame stays
// small.
[[gnu::noinline]] uint64_t FindTreeOperator(std::u16string_view text, std::size_t& op_at, std::size_t& op_length) {
  int64_t level = 0;
  uint64_t kind = 0;
  // After the bracketing passes an operation's operands are closed groups or plain units, so the
  // first operator outside brackets splits the text. In "(a+b)*c" the "+" lies at level 1 and is
  // passed over, and "*" is found.
  for (std::size_t i = 0; i < text.size() && kind == 0; ++i) {
    const char16_t unit = text[i];
    if (IsOpeningBracket(unit)) {
      ++level;
      continue;
    }
    if (IsClosingBracket(unit)) {
      --level;
      continue;
    }
    if (level != 0) continue;
    // Only these units begin an operator of two or more units.
    const bool may_begin_long =
        unit == '=' || unit == '!' || unit == '>' || unit == '<' || unit == '&' || unit == '|' || unit == ' ';
    for (const TreeOperator& candidate : kTreeMultiOperators) {
      if (!may_begin_long) break;
      if (text.substr(i).starts_with(candidate.written)) {
        // The length is written just for these longer spellings, so the caller must preset it to 1
        // for the single ones.
        op_length = candidate.written.size();
        op_at = i;
        return candidate.kind;
      }
    }
    if (unit == '.' && IsDecimalPoint(text, i)) continue;
    kind = SingleOperatorKind(unit);
    // The bracketed text of a negation begins with its sign, which tells it from a subtraction.
    if (kind == kOpSubtract && (i == 0 || text[i - 1] == '(')) kind = kOpNegate;
    if (kind != 0) op_at = i;
  }
  return kind;
}

// Folding, out of line: its values stay off the recursion's frames.
[[gnu::noinline]] bool FoldStepOf(ScriptSymbolTable& table, ScriptStep& step, ScriptNode& owner) {
  // A step whose child is a constant, a plain variable or an operation on constants takes the
  // value or reference itself and drops the child. Its temporary then has no use and goes back to
  // the owner.
  ScriptNode* child = step.child;
  if (child == nullptr || step.operand.kind != kOperandLocal) return false;
  // Remembered now, because the cases below overwrite the operand and with it the slot to release.
  const int64_t temporary = step.operand.slot;
  const uint64_t kind = child->kind;
  if (kind == kNodeConstant) {
    step.operand.MoveAssign(child->steps[0]->operand);
  } else if (kind == kNodeVariable) {
    SetOperandReference(step.operand, child->steps[0]->operand);
  } else if ((kind == kOpNot || kind == kOpNegate) && IsConstantStep(*child->steps[0])) {
    VariantValue value;
    ApplyUnaryOperator(kind, child->steps[0]->operand.constant, value);
    step.operand.SetKind(kOperandConstant);
    step.operand.constant.MoveAssign(value);
  } else if (kind < kNodeBuiltinBit && kind >= 0x100 && (kind & 0xF) == 2 && kind != kOpAssign &&
             IsConstantStep(*child->steps[0]) && IsConstantStep(*child->steps[1])) {
    // The operation is carried out at compile time by the same routine as in a run: for "2 * 3"
    // the step becomes the constant 6. Assignment is kept out, since it has to take effect in each
    // run.
    VariantValue value;
    ScriptApplyBinary(kind, child->steps[0]->operand.constant, child->steps[1]->operand.constant, value);
    step.operand.SetKind(kOperandConstant);
    step.operand.constant.MoveAssign(value);
  } else if (kind == kOpAssign && child->steps[0]->child == nullptr) {
    // The assignment's target is a plain variable: read it directly.
    SetOperandReference(step.operand, child->steps[0]->operand);
    child->result = nullptr;
    owner.ReleaseSlot(table, temporary);
    return true;
  } else {
    return false;
  }
  // The child no longer takes part in the tree once it is unlinked here.
  step.child = nullptr;
  owner.ReleaseSlot(table, temporary);
  return true;
}

// A text split at its operator: the kind (0 for a leaf, whose text is
// operand 0) and the operand texts.
struct TreeSplit {
  // Prefix operators and leaves use one operand and leave the count at 1. The operand views point
  // into the text that was split, which must outlive them.
  uint64_t kind = 0;
  int64_t count = 1;
  std::u16string_view operands[2];
};

// False when the text is empty or a prefix operator has text before it.
[[gnu::noinline]] bool SplitTreeText(std::u16string_view text, TreeSplit& split) {
  text = StripOuterView(TrimTreeText(text));
  if (text.empty()) return false;
  std::size_t op_at = std::u16string_view::npos;
  std::size_t op_length = 1;
  split.kind = FindTreeOperator(text, op_at, op_length);
  if (split.kind == 0) {
    split.operands[0] = text;
    return true;
  }
  if (split.kind == kOpNot || split.kind == kOpNegate) {
    // A prefix operator has to come first, so "a !b" is refused because two operands would stand
    // side by side.
    if (op_at != 0) return false;
    split.operands[0] = text.substr(1);
    return true;
  }
  split.count = 2;
  // The spaces around the operator stay with the operands: "a == b" gives "a " and " b", trimmed
  // when each is split in turn. A side with no text fails there.
  split.operands[0] = text.substr(0, op_at);
  split.operands[1] = text.substr(op_at + op_length);
  return true;
}

// ---- Extraction ----

// Reads an interpolating literal whose opening quote is at `at`; appends its
// replacement to `out`. `at` ends past the closing quote.
bool ExtractInterpolatingLiteral(std::u16string_view source, std::size_t& at, std::vector<std::u16string>& literals,
                                 std::u16string& out) {
  // The literal is cut into plain pieces and variable references, then written out as a
  // concatenation in parentheses. "Hi ${n}!" becomes (#0 . $n . #1), with "Hi " and "!" added to
  // the literals.
  std::vector<std::pair<bool, std::u16string>> parts;  // (is a variable, text)
  std::u16string piece;
  std::size_t i = at + 1;
  bool closed = false;
  while (i < source.size()) {
    const char16_t unit = source[i];
    if (unit == '\\') {
      // A backslash and the unit after it are copied together, so an escaped quote does not end
      // the literal and an escaped "$" starts no variable. The escapes are resolved later, in
      // add_literal.
      piece.push_back(unit);
      if (i + 1 < source.size()) piece.push_back(source[i + 1]);
      i += 2;
      continue;
    }
    if (unit == '"') {
      closed = true;
      ++i;
      break;
    }
    if (unit != '$') {
      piece.push_back(unit);
      ++i;
      continue;
    }
    if (!piece.empty()) parts.emplace_back(false, std::exchange(piece, {}));
    std::u16string reference(u"$");
    if (i + 1 < source.size() && source[i + 1] == '{') {
      std::size_t j = i + 2;
      while (j < source.size() && IsParserNameUnit(source[j])) ++j;
      // Braces hold a bare name only, and its "}" must follow at once.
      if (j >= source.size() || source[j] != '}') return false;
      reference.append(source.substr(i + 2, j - i - 2));
      i = j + 1;
    } else {
      std::size_t j = i + 1;
      while (j < source.size() && IsParserNameUnit(source[j])) ++j;
      // Without braces the index groups directly after the name belong to the reference and are
      // copied verbatim. Quoted keys inside them are still unextracted, which is why
      // ParseScriptExpression runs further rounds.
      while (j < source.size() && IsOpeningBracket(source[j])) {
        int64_t level = 0;
        do {
          if (j >= source.size()) return false;
          if (IsOpeningBracket(source[j])) ++level;
          if (IsClosingBracket(source[j])) --level;
          ++j;
        } while (level > 0);
      }
      reference.append(source.substr(i + 1, j - i - 1));
      i = j;
    }
    parts.emplace_back(true, std::move(reference));
  }
  if (!closed) return false;
  if (!piece.empty()) parts.emplace_back(false, std::move(piece));
  const bool has_variable = std::any_of(parts.begin(), parts.end(), [](const auto& part) { return part.first; });
  auto add_literal = [&](std::u16string text) {
    UnescapeScriptString(text);
    out += u'#';
    // The reference is the literal's index, so it has to be taken before the text is appended.
    const std::string number = std::to_string(literals.size());
    out.append(number.begin(), number.end());
    literals.push_back(std::move(text));
    return literals.size() <= kParserMaxLiterals;
  };
  // Pieces are cut only at variables, so without one there is at most a single piece, and an empty
  // literal gives an empty text.
  if (!has_variable) {
    at = i;
    return add_literal(parts.empty() ? std::u16string() : std::move(parts.front().second));
  }
  // The parentheses keep the whole literal one operand, whatever operator stands next to it.
  out += u'(';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += u" . ";
    if (parts[k].first) {
      out += parts[k].second;
    } else if (!add_literal(std::move(parts[k].second))) {
      return false;
    }
  }
  out += u')';
  at = i;
  return true;
}

// ---- Statements ----

void SkipParserWhite(ScriptSymbolTable& table) {
  while (table.cursor < table.text.size() && IsParserWhite(table.text[table.cursor])) ++table.cursor;
}

// The cursor may be at the end of the text, where nothing matches, but not past it, because substr
// would throw.
[[gnu::noinline]] bool TextAtCursor(const ScriptSymbolTable& table, std::u16string_view what) {
  return std::u16string_view(table.text).substr(table.cursor).starts_with(what);
}

bool UnitAtCursor(const ScriptSymbolTable& table, char16_t unit) {
  return table.cursor < table.text.size() && table.text[table.cursor] == unit;
}

// Skips white space and comments; false (the cursor on it) at an
// unterminated "/*".
[[gnu::noinline]] bool SkipParserWhiteAndComments(ScriptSymbolTable& table) {
  // Loops because white space and comments may alternate. A "//" comment stops before its line
  // end, which the next turn skips as white space.
  for (;;) {
    SkipParserWhite(table);
    if (TextAtCursor(table, u"/*")) {
      const std::size_t end = table.text.find(u"*/", table.cursor + 2);
      if (end == std::u16string::npos) return false;
      table.cursor = end + 2;
    } else if (TextAtCursor(table, u"//")) {
      while (table.cursor < table.text.size() && table.text[table.cursor] != '\r' && table.text[table.cursor] != '\n') {
        ++table.cursor;
      }
    } else {
      return true;
    }
  }
}

void LinkStatement(ScriptSymbolTable& table, ScriptNode**& link, ScriptNode* node) {
  // The first statement after a declaration takes over the slots declared since the previous one,
  // and the count starts again from 0.
  node->slots_added += table.pending_slots;
  table.pending_slots = 0;
  *link = node;
  // The link is the place where the next statement's address goes, so it moves on to the new
  // node's own next field.
  link = &node->next;
}

}  // namespace

bool IsOpeningBracket(char16_t unit) { return unit == '(' || unit == '[' || unit == '{'; }
bool IsClosingBracket(char16_t unit) { return unit == ')' || unit == ']' || unit == '}'; }

char16_t MatchingBracket(char16_t unit) {
  switch (unit) {
    case '(':
      return ')';
    case ')':
      return '(';
    case '[':
      return ']';
    case ']':
      return '[';
    case '{':
      return '}';
    case '}':
      return '{';
    default:
      return 0;
  }
}

// Names are matched exactly, including case. The answer holds the argument limits that
// BuildCallLeaf unpacks, and 0 stands for an unknown name.
uint64_t ScriptBuiltinCode(std::u16string_view name) {
  struct BuiltinName {
    std::u16string_view name;
    uint64_t code;
  };
  static constexpr BuiltinName kBuiltins[] = {{u"print", 0x18701},
                                              {u"exists", 0x28702},
                                              {u"keys", 0x38101},
                                              {u"size", 0x48101},
                                              {u"LockApp", 0x58000},
                                              {u"UnlockApp", 0x68000},
                                              {u"LockSession", 0x78000},
                                              {u"UnlockSession", 0x88000},
                                              {u"TakeSessionOwnership", 0x98000},
                                              {u"TakeAppOwnership", 0xA8000},
                                              {u"delKeyOrIndex", 0xB8702},
                                              {u"isHash", 0xC8101},
                                              {u"isArray", 0xD8101},
                                              {u"isScalar", 0xE8101},
                                              {u"isEmpty", 0xF8101},
                                              {u"rand", 0x108200},
                                              {u"strlen", 0x118101},
                                              {u"substr", 0x128302},
                                              {u"find", 0x138302},
                                              {u"rfind", 0x148302},
                                              {u"case", 0x158201},
                                              {u"trim", 0x168201},
                                              {u"replace", 0x178403},
                                              {u"chr", 0x188701},
                                              {u"ord", 0x198101},
                                              {u"regex", 0x1A8502},
                                              {u"regexreplace", 0x1B8503}};
  for (const BuiltinName& builtin : kBuiltins) {
    if (builtin.name == name) return builtin.code;
  }
  return 0;
}

// Rebuilds the text with its escapes resolved. Three numeric forms exist: "\0x41" is hexadecimal,
// "\065" octal and "\65" decimal, which give the code points 65, 53 and 65.
void UnescapeScriptString(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i++]);
      continue;
    }
    const char16_t next = text[i + 1];
    switch (next) {
      case 't':
        out.push_back(u'\t');
        i += 2;
        continue;
      case 'f':
        out.push_back(u'\f');
        i += 2;
        continue;
      case 'v':
        out.push_back(u'\v');
        i += 2;
        continue;
      case 'n':
        out.push_back(u'\n');
        i += 2;
        continue;
      case 'r':
        out.push_back(u'\r');
        i += 2;
        continue;
      default:
        break;
    }
    if (next == '0') {
      uint32_t value = 0;
      std::size_t count = 0;
      if (i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X')) {
        while (count < 4 && i + 3 + count < text.size() && IsParserHex(text[i + 3 + count])) {
          value = value * 16 + static_cast<uint32_t>(ParserHexValue(text[i + 3 + count]));
          ++count;
        }
        // "\0x" without a hexadecimal digit stays in the text as written.
        if (count == 0) {
          out.append(text, i, 3);
          i += 3;
        } else {
          AppendCodePoint(out, value);
          i += 3 + count;
        }
        continue;
      }
      while (count < 6 && i + 2 + count < text.size() && IsParserOctal(text[i + 2 + count])) {
        value = value * 8 + static_cast<uint32_t>(text[i + 2 + count] - '0');
        ++count;
      }
      // A "\0" without octal digits after it also stays as it is, so it does not produce a null
      // unit.
      if (count == 0) {
        out.append(text, i, 2);
        i += 2;
      } else {
        AppendCodePoint(out, value);
        i += 2 + count;
      }
      continue;
    }
    if (next >= '1' && next <= '9') {
      uint32_t value = 0;
      std::size_t count = 0;
      while (count < 5 && i + 1 + count < text.size() && IsParserDigit(text[i + 1 + count])) {
        value = value * 10 + static_cast<uint32_t>(text[i + 1 + count] - '0');
        ++count;
      }
      AppendCodePoint(out, value);
      // The first digit directly follows the backslash and is part of the count, so only the
      // backslash is added.
      i += 1 + count;
      continue;
    }
    // "\\" gives one backslash; any other unit stands for itself.
    out.push_back(next);
    i += 2;
  }
  text = std::move(out);
}

// Copies one expression up to its terminator and replaces the quoted literals by "#n". A ")" or
// ";" is consumed along with the expression, but a "," is not, so callers step over it. For "$a =
// 'x', $b" the text is "$a = #0" and consumed is 8, the place of the comma.
bool ExtractScriptLiterals(std::u16string_view source, std::vector<std::u16string>& literals, bool need_terminator,
                           ScriptExtraction& out) {
  out.text.clear();
  out.found_literal = false;
  out.terminator = 0;
  int64_t level = 0;
  std::size_t i = 0;
  while (i < source.size()) {
    const char16_t unit = source[i];
    if (unit == '\'') {
      const std::size_t close = source.find(u'\'', i + 1);
      if (close == std::u16string_view::npos) {
        out.error_at = i;
        return false;
      }
      out.text += u'#';
      // Numbering continues from the literals already in the list, so a later round over the same
      // expression cannot reuse a number.
      const std::string number = std::to_string(literals.size());
      out.text.append(number.begin(), number.end());
      // Text in single quotes is taken as it stands, with neither escapes nor variables.
      literals.emplace_back(source.substr(i + 1, close - i - 1));
      out.found_literal = true;
      if (literals.size() > kParserMaxLiterals) {
        out.error_at = i;
        return false;
      }
      i = close + 1;
      continue;
    }
    if (unit == '"') {
      const std::size_t start = i;
      if (!ExtractInterpolatingLiteral(source, i, literals, out.text)) {
        out.error_at = start;
        return false;
      }
      out.found_literal = true;
      continue;
    }
    if (unit == '(') ++level;
    if (unit == ')') {
      // A closing parenthesis without an opening one in this expression belongs to the statement
      // around it, such as an if or a for.
      if (level == 0) {
        out.terminator = u')';
        out.consumed = i + 1;
        return true;
      }
      --level;
    }
    if (unit == ';') {
      // A semicolon inside open parentheses cannot end the expression, so it is the place of the
      // error.
      if (level != 0) {
        out.error_at = i;
        return false;
      }
      out.terminator = u';';
      out.consumed = i + 1;
      return true;
    }
    if (unit == ',' && level == 0) {
      out.terminator = u',';
      out.consumed = i;
      return true;
    }
    out.text.push_back(unit);
    ++i;
  }
  out.consumed = source.size();
  out.error_at = source.size();
  // Running out of text is accepted only for a round over text already extracted, where no
  // terminator is expected.
  return level == 0 && !need_terminator;
}

// Each run of white space becomes one space, and none is left at the ends, after an opening
// bracket or before a closing one. "( $a   eq  $b )" becomes "($a eq $b)", the form the " eq " and
// " ne " searches need. Literals are out of the text by now, so their spaces are not touched.
void NormalizeScriptExpression(std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  bool space = false;
  for (const char16_t unit : text) {
    if (IsParserWhite(unit)) {
      space = true;
      continue;
    }
    if (space && !out.empty() && !IsOpeningBracket(out.back()) && !IsClosingBracket(unit)) out.push_back(u' ');
    space = false;
    out.push_back(unit);
  }
  text = std::move(out);
}

void StripOuterParentheses(std::u16string& text) {
  const std::u16string_view stripped = StripOuterView(text);
  if (stripped.size() != text.size()) {
    // The view points into the text itself, so its start is a pointer difference, and a new string
    // is built before the old one is replaced.
    const std::size_t start = static_cast<std::size_t>(stripped.data() - text.data());
    text = std::u16string(text, start, stripped.size());
  }
}

// Puts each signed or negated operand in parentheses, as in "2*-3", which becomes "2*(-3)". The
// scan runs from the end, so edits lie at or after the current place and do not shift the units
// still to be visited. For "!!$a" the inner one is therefore grouped first, giving "!(!$a)".
bool BracketUnaryOperator(std::u16string& text, char16_t op) {
  for (std::size_t pos = text.size(); pos-- > 0;) {
    if (text[pos] != op) continue;
    if (pos + 1 == text.size()) return false;
    if (op != '!' && ((pos > 0 && text[pos - 1] == op) || text[pos + 1] == op)) continue;
    if (op == '!' && text[pos + 1] == '=') continue;
    std::size_t operand_at = pos + 1;
    // Further prefix operators are skipped to reach the operand proper, so that the group covers
    // all of them.
    while (operand_at < text.size() &&
           (text[operand_at] == ' ' || text[operand_at] == '!' || text[operand_at] == '+' || text[operand_at] == '-')) {
      ++operand_at;
    }
    std::size_t end = 0;
    int64_t depth = 0;
    if (!ForwardOperandEnd(text, operand_at, end, depth)) return false;
    if (op != '!' && pos != 0 && !IsUnaryPosition(text, pos)) continue;
    if (op == '+') {
      // Only the sign goes; the operand keeps its meaning.
      text.erase(pos, 1);
      // Removing the sign can leave two neighbouring spaces, and the other passes expect single
      // ones.
      if (pos < text.size() && text[pos] == ' ' && (pos == 0 || text[pos - 1] == ' ')) text.erase(pos, 1);
      continue;
    }
    bool inserted = false;
    if (!BracketOperation(text, pos, end, depth, inserted)) return false;
    // The operand is pulled up to its operator, so "- 3" ends as "(-3)". An inserted parenthesis
    // has moved the operator one place on.
    const std::size_t after = pos + (inserted ? 2 : 1);
    if (after < text.size() && text[after] == ' ') text.erase(after, 1);
  }
  return true;
}

// Groups every operation of one operator with its two operands. From the left, "a-b-c" becomes
// "(a-b)-c", and the remaining "-" then spans the whole text. From the right, "$a=$b=1" becomes
// "$a=($b=1)", as assignment needs.
bool BracketBinaryOperator(std::u16string& text, char16_t op, bool right_to_left) {
  std::size_t pos = right_to_left ? text.size() : 0;
  for (;;) {
    if (right_to_left) {
      if (pos == 0) return true;
      pos = text.rfind(op, pos - 1);
    } else {
      pos = text.find(op, pos);
    }
    if (pos == std::u16string::npos) return true;
    const std::size_t resume_forward = pos + 1;
    auto pass_over = [&]() {
      // Nothing is needed in the other direction, since the next search there starts before the
      // current place anyway.
      if (!right_to_left) pos = resume_forward;
    };
    // The pass for the two-unit spelling has run before this one, so these are already grouped.
    if ((op == '<' || op == '>') && pos + 1 < text.size() && text[pos + 1] == '=') {
      pass_over();
      continue;
    }
    if (pos + 1 == text.size()) return false;
    if (op == '.') {
      if (pos == 0) return false;
      if (IsDecimalPoint(text, pos)) {
        pass_over();
        continue;
      }
    }
    std::size_t end = 0;
    int64_t right_depth = 0;
    if (!ForwardOperandEnd(text, pos + 1, end, right_depth)) return false;
    // With nothing to its left only "-" is acceptable, as the sign of the whole text. Other
    // operators lack an operand.
    if (NearestNonSpaceBefore(text, pos) == 0) {
      if (op != '-') return false;
      pass_over();
      continue;
    }
    if ((op == '+' || op == '-') && (text[pos - 1] == op || text[pos + 1] == op)) {
      pass_over();
      continue;
    }
    // Tells an assignment from the "=" inside "==", "!=", "<=" and ">=".
    if (op == '=' && (std::u16string_view(u"!%*+,-./<=>\\").find(text[pos - 1]) != std::u16string_view::npos ||
                      text[pos + 1] == '=')) {
      pass_over();
      continue;
    }
    // Behind an opening bracket the operator has no left operand, so a "-" or "+" is a sign there
    // and anything else is an error.
    if (IsOpeningBracket(text[NearestNonSpaceBefore(text, pos) - 1])) {
      if (op != '+' && op != '-') return false;
      pass_over();
      continue;
    }
    std::size_t start = 0;
    int64_t left_depth = 0;
    if (!BackwardOperandStart(text, pos, start, left_depth)) return false;
    bool inserted = false;
    if (!BracketOperation(text, start, end, std::max(left_depth, right_depth), inserted)) return false;
    if (right_to_left) {
      pos = start;  // before the left operand
    } else {
      // The search goes on after the operator. Just the opening parenthesis was inserted before
      // it, so one place is added.
      pos = resume_forward + (inserted ? 1 : 0);
    }
  }
}

// The same grouping from the left for spellings of two or more units. The word operators include
// their spaces, so the operands begin right outside them. An operator at either end of the text
// fails.
bool BracketMultiCharOperator(std::u16string& text, std::u16string_view op) {
  std::size_t pos = 0;
  for (;;) {
    pos = text.find(op, pos);
    if (pos == std::u16string::npos) return true;
    if (pos + op.size() == text.size()) return false;
    std::size_t end = 0;
    int64_t right_depth = 0;
    if (!ForwardOperandEnd(text, pos + op.size(), end, right_depth)) return false;
    if (pos == 0) return false;
    std::size_t start = 0;
    int64_t left_depth = 0;
    if (!BackwardOperandStart(text, pos, start, left_depth)) return false;
    bool inserted = false;
    if (!BracketOperation(text, start, end, std::max(left_depth, right_depth), inserted)) return false;
    pos += op.size() + (inserted ? 1 : 0);
  }
}

// Drops parentheses that fill another bracket completely: "[($a+1)]" becomes "[$a+1]". This keeps
// the recursion over the text shallower.
void RemoveRedundantParentheses(std::u16string& text) {
  std::size_t i = 0;
  while (i + 1 < text.size()) {
    if (IsOpeningBracket(text[i]) && text[i + 1] == '(') {
      int64_t level = 0;
      std::size_t close = i + 1;
      for (; close < text.size(); ++close) {
        if (text[close] == '(') ++level;
        if (text[close] == ')' && --level == 0) break;
      }
      if (close + 1 < text.size() && text[close + 1] == MatchingBracket(text[i])) {
        // The later one is erased first, so the earlier index stays valid. The outer bracket is
        // then examined again, as several layers may lie directly inside it.
        text.erase(close, 1);
        text.erase(i + 1, 1);
        continue;
      }
    }
    ++i;
  }
}

bool BracketScriptExpression(std::u16string& text) {
  // Unbalanced or too deeply nested brackets fail before any pass runs.
  int64_t level = 0;
  // Only the balance is checked, not whether the kinds of bracket match.
  for (const char16_t unit : text) {
    if (IsOpeningBracket(unit) && ++level > kScriptMaxDepth) return false;
    if (IsClosingBracket(unit) && --level < 0) return false;
  }
  if (level != 0) return false;
  StripOuterParentheses(text);
  // Signs and negation are grouped before the binary operators and so bind tighter than all of
  // them.
  for (const char16_t op : {u'-', u'+', u'!'}) {
    if (!BracketUnaryOperator(text, op)) return false;
  }
  // The order of the list is the precedence, tightest first, and each operator is a level of its
  // own: "a/b*c" becomes "a/(b*c)". For "$a = 1 + 2 * 3" these passes give "$a = (1 + (2 * 3))".
  for (const char16_t op : {u'*', u'/', u'\\', u'%', u'+', u'-', u'.'}) {
    if (!BracketBinaryOperator(text, op, false)) return false;
  }
  // "<=" has to be grouped before "<", and ">=" before ">", because the single-unit pass steps
  // over the longer spelling.
  if (!BracketMultiCharOperator(text, u"<=") || !BracketBinaryOperator(text, u'<', false) ||
      !BracketMultiCharOperator(text, u">=") || !BracketBinaryOperator(text, u'>', false)) {
    return false;
  }
  for (const std::u16string_view op : {u"==", u" eq ", u"!=", u" ne ", u"&&", u"||"}) {
    if (!BracketMultiCharOperator(text, op)) return false;
  }
  // Assignment binds loosest, so it comes after all the others and takes the finished right side
  // as its operand.
  if (!BracketBinaryOperator(text, u'=', true)) return false;
  RemoveRedundantParentheses(text);
  return true;
}

// Splits the text at its operator and builds each operand as a child, one level deeper, until a
// leaf remains. The operands' temporaries are taken before the first child is built, so a child's
// own temporaries lie above them. On failure the nodes made so far stay in the registry for the
// caller to clear.
ScriptNode* BuildScriptExpressionTree(ScriptSymbolTable& table, ScriptNodeRegistry& page, std::u16string_view text,
                                      const std::vector<std::u16string>& literals, ScriptOperand* result,
                                      int64_t depth) {
  if (depth > kScriptMaxDepth + 1) return nullptr;
  TreeSplit split;
  if (!SplitTreeText(text, split)) return nullptr;
  if (split.kind == 0) return BuildLeaf(table, page, split.operands[0], literals, result, depth);
  ScriptNode* node = MakeNodeWithTemporaries(table, page, split.kind, result, split.count);
  for (int64_t k = 0; k < split.count; ++k) {
    if (!BuildStepChild(table, page, *node, *node->steps[static_cast<std::size_t>(k)],
                        split.operands[static_cast<std::size_t>(k)], literals, depth + 1,
                        k == 0 && split.kind == kOpAssign)) {
      return nullptr;
    }
  }
  return node;
}

// The answer tells whether the step was simplified. Callers may ignore it, since an unfolded step
// is complete with its child.
bool FoldScriptStep(ScriptSymbolTable& table, ScriptNodeRegistry& /*page*/, ScriptStep& step, ScriptNode& owner) {
  return FoldStepOf(table, step, owner);
}

// Runs the stages of one expression from the cursor up to its terminator, which is left in
// last_terminator for the caller to judge. A failed extraction puts the cursor on the offending
// unit, while a failure in a later stage puts it back to the start of the expression.
ScriptNode* ParseScriptExpression(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptOperand* result) {
  SkipParserWhite(table);
  const std::size_t start = table.cursor;
  std::vector<std::u16string> literals;
  ScriptExtraction extraction;
  if (!ExtractScriptLiterals(std::u16string_view(table.text).substr(start), literals, true, extraction)) {
    table.cursor = start + extraction.error_at;
    return nullptr;
  }
  table.cursor = start + extraction.consumed;
  table.remaining = table.length - static_cast<int64_t>(table.cursor);
  table.last_terminator = extraction.terminator;
  // Moved out first, so the next round reads from one string and writes to the other.
  std::u16string text = std::move(extraction.text);
  // Literals that interpolated index groups carried along.
  for (int64_t rounds = 0; extraction.found_literal; ++rounds) {
    // The text of "$a['k']" in double quotes still holds 'k' after the first extraction, and the
    // second one replaces it. Rounds go on until one finds no literal, within the nesting bound. A
    // terminator that turns up now means the text is malformed.
    if (rounds >= kScriptMaxDepth || !ExtractScriptLiterals(text, literals, false, extraction) ||
        extraction.terminator != 0) {
      table.cursor = start;
      return nullptr;
    }
    text = std::move(extraction.text);
  }
  NormalizeScriptExpression(text);
  ScriptNode* node = nullptr;
  // An empty expression is an error, so statements with optional parts have to test for the
  // terminator themselves.
  if (!text.empty() && BracketScriptExpression(text)) {
    node = BuildScriptExpressionTree(table, page, text, literals, result, 0);
  }
  if (node == nullptr) table.cursor = start;
  return node;
}

namespace {

bool ParseStatementList(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link, bool block, bool root);

// A body: a block in braces or exactly one statement, in a scope of its own.
bool ParseBody(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode** body) {
  if (!SkipParserWhiteAndComments(table)) return false;
  // In a block the closing "}" is consumed by ParseStatementList.
  if (UnitAtCursor(table, u'{')) {
    ++table.cursor;
    return ParseScriptStatements(table, page, body, true, true);
  }
  return ParseScriptStatements(table, page, body, false, true);
}

// "(" after the keyword.
bool ExpectOpeningParenthesis(ScriptSymbolTable& table) {
  SkipParserWhite(table);
  if (!UnitAtCursor(table, u'(')) return false;
  ++table.cursor;
  return true;
}

// The condition of step 0 of `node`, ended by `terminator`, in a temporary
// (`reserved` when the node took it already).
[[gnu::noinline]] bool ParseCondition(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode& node,
                                      char16_t terminator, int64_t reserved = -1) {
  ScriptStep& step = *node.steps[0];
  // A do loop passes a slot it reserved before its body. The other statements take one now.
  step.operand.SetLocal(reserved >= 0 ? reserved : node.AllocateSlots(table, 1));
  const std::size_t start = table.cursor;
  ScriptNode* condition = ParseScriptExpression(table, page, &step.operand);
  if (condition == nullptr) return false;
  // The expression may have ended at another terminator, such as ";" inside an if. That is an
  // error at the condition's start.
  if (table.last_terminator != terminator) {
    table.cursor = start;
    return false;
  }
  step.child = condition;
  table.next_slot -= condition->slots_released;
  FoldScriptStep(table, page, step, node);
  return true;
}

// One expression statement; `chained` when a "," continues it.
[[gnu::noinline]] bool ParseExpressionStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link,
                                                bool& chained) {
  // No result operand is given, because the value of an expression statement is not used.
  ScriptNode* node = ParseScriptExpression(table, page, nullptr);
  if (node == nullptr) return false;
  LinkStatement(table, link, node);
  table.next_slot -= node->slots_released;
  chained = table.last_terminator == ',';
  // The comma was left unread by the extraction, so it is stepped over before the next expression.
  if (chained) ++table.cursor;
  return true;
}

// `ended_by_semicolon` tells whether the statement's ";" was read.
[[gnu::noinline]] bool ParseVarStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link,
                                         bool& ended_by_semicolon) {
  // Declares one variable for each name between commas. One with an initial value makes an
  // assignment node, while one without makes none and just leaves its slot pending for the next
  // statement.
  ended_by_semicolon = false;
  table.cursor += 3;
  for (;;) {
    SkipParserWhite(table);
    const std::size_t dollar = table.cursor;
    if (!UnitAtCursor(table, u'$') || dollar + 1 >= table.text.size() ||
        !(IsParserLetter(table.text[dollar + 1]) || table.text[dollar + 1] == '_')) {
      return false;
    }
    std::size_t end = dollar + 1;
    while (end < table.text.size() && (IsParserLetter(table.text[end]) || table.text[end] == '_')) ++end;
    ScriptSymbolTable::Scope& scope = table.scopes[static_cast<std::size_t>(table.current_scope)];
    std::u16string name = table.text.substr(dollar + 1, end - dollar - 1);
    // Only the current scope is searched, so a name may hide one from an outer scope but not occur
    // twice in the same one.
    if (scope.find(name) != scope.end()) return false;
    scope.emplace(std::move(name), table.next_slot++);
    ++table.pending_slots;
    table.cursor = end;
    SkipParserWhite(table);
    if (UnitAtCursor(table, u'=')) {
      // Goes back to the "$", so that the name and its value are parsed as an ordinary assignment.
      // This works because the name is already in scope.
      table.cursor = dollar;
      ScriptNode* node = ParseScriptExpression(table, page, nullptr);
      if (node == nullptr) return false;
      LinkStatement(table, link, node);
      table.next_slot -= node->slots_released;
      if (table.last_terminator == ',') {
        ++table.cursor;
        continue;
      }
      ended_by_semicolon = table.last_terminator == ';';
      return true;
    }
    if (UnitAtCursor(table, u';')) {
      ++table.cursor;
      ended_by_semicolon = true;
      return true;
    }
    // Anything other than a comma ends the declaration without being consumed, and the caller
    // learns that no ";" was read.
    if (!UnitAtCursor(table, u',')) return true;
    ++table.cursor;
  }
}

// Step 0 holds the condition and its body, and an else adds a step with a body but no condition.
// The node is linked before either is parsed, so pending declarations are counted on it and not
// inside the body.
[[gnu::noinline]] bool ParseIfStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link) {
  table.cursor += 2;
  if (!ExpectOpeningParenthesis(table)) return false;
  ScriptNode* node = page.Make(kNodeIf, nullptr);
  LinkStatement(table, link, node);
  node->AddStep();
  if (!ParseCondition(table, page, *node, u')')) return false;
  if (!ParseBody(table, page, &node->steps[0]->body)) return false;
  const std::size_t after_body = table.cursor;
  if (SkipParserWhiteAndComments(table) && TextAtCursor(table, u"else")) {
    table.cursor += 4;
    if (!ParseBody(table, page, &node->AddStep().body)) return false;
  } else {
    // The search for an else may have skipped white space and comments, so the cursor returns to
    // the end of the body and the statement list reads them itself.
    table.cursor = after_body;
  }
  table.next_slot -= node->slots_released;
  return true;
}

// Parses a loop body with break and continue allowed.
[[gnu::noinline]] bool ParseLoopBody(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode** body) {
  // The previous flag is restored at the end, so after an inner loop a break is still allowed in
  // the outer one, and after the outermost it is refused again.
  const uint8_t saved = table.flags & kParseInLoop;
  table.flags |= kParseInLoop;
  const bool parsed = ParseBody(table, page, body);
  table.flags = static_cast<uint8_t>((table.flags & ~kParseInLoop) | saved);
  return parsed;
}

// Condition and body share step 0, as in the first branch of an if.
[[gnu::noinline]] bool ParseWhileStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link) {
  table.cursor += 5;
  if (!ExpectOpeningParenthesis(table)) return false;
  ScriptNode* node = page.Make(kNodeWhile, nullptr);
  LinkStatement(table, link, node);
  node->AddStep();
  if (!ParseCondition(table, page, *node, u')')) return false;
  if (!ParseLoopBody(table, page, &node->steps[0]->body)) return false;
  table.next_slot -= node->slots_released;
  return true;
}

[[gnu::noinline]] bool ParseDoStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link) {
  table.cursor += 2;
  ScriptNode* node = page.Make(kNodeDo, nullptr);
  LinkStatement(table, link, node);
  ScriptStep& step = node->AddStep();
  // The condition's temporary lies below the body's slots.
  const int64_t temporary = node->AllocateSlots(table, 1);
  if (!ParseLoopBody(table, page, &step.body)) return false;
  // The closing "while" must follow the body, with nothing but white space and comments between.
  if (!SkipParserWhiteAndComments(table) || !TextAtCursor(table, u"while")) return false;
  table.cursor += 5;
  if (!ExpectOpeningParenthesis(table)) return false;
  if (!ParseCondition(table, page, *node, u')', temporary)) return false;
  SkipParserWhite(table);
  if (!UnitAtCursor(table, u';')) return false;
  ++table.cursor;
  table.next_slot -= node->slots_released;
  return true;
}

// A for statement becomes its initialisation, placed in the enclosing list, followed by the loop
// node. Step 0 of the node holds the condition and the body, and step 1 holds the advance
// expressions as a statement list of their own.
[[gnu::noinline]] bool ParseForStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link) {
  table.cursor += 3;
  if (!ExpectOpeningParenthesis(table)) return false;
  const auto scope_start = static_cast<int64_t>(table.scopes.size());
  // The scope is opened before the initialisation, so variables declared there are visible to the
  // whole loop but not after it.
  table.PushScope();
  // The initialisation goes into the enclosing list.
  SkipParserWhite(table);
  if (UnitAtCursor(table, u';')) {
    ++table.cursor;
  } else if (TextAtCursor(table, u"var")) {
    bool ended = false;
    if (!ParseVarStatement(table, page, link, ended) || !ended) return false;
  } else {
    bool chained = false;
    const std::size_t start = table.cursor;
    if (!ParseExpressionStatement(table, page, link, chained)) return false;
    // An expression here must end at its semicolon, so unlike declarations it cannot be continued
    // by a comma.
    if (table.last_terminator != ';') {
      table.cursor = start;
      return false;
    }
  }
  // Made after the initialisation, so declared variables without a value are counted on the loop
  // node.
  ScriptNode* node = page.Make(kNodeFor, nullptr);
  LinkStatement(table, link, node);
  ScriptStep& condition = node->AddStep();
  SkipParserWhite(table);
  if (UnitAtCursor(table, u';')) {
    ++table.cursor;
    // An empty condition stands for true, so the loop then ends only by a jump.
    condition.operand.constant.SetBool(true);
  } else if (!ParseCondition(table, page, *node, u';')) {
    return false;
  }
  ScriptStep& advance = node->AddStep();
  SkipParserWhite(table);
  if (UnitAtCursor(table, u')')) {
    ++table.cursor;
  } else {
    const auto advance_scope = static_cast<int64_t>(table.scopes.size());
    table.PushScope();
    ScriptNode** advance_link = &advance.body;
    for (;;) {
      bool chained = false;
      if (!ParseExpressionStatement(table, page, advance_link, chained)) return false;
      // Commas chain further advance expressions, and the last must end at the closing
      // parenthesis.
      if (chained) continue;
      if (table.last_terminator != ')') return false;
      break;
    }
    table.PopScopes(advance_scope);
  }
  if (!ParseLoopBody(table, page, &condition.body)) return false;
  // The loop's own declarations live until the loop ends.
  const int64_t declared = table.PopScopes(scope_start);
  // The declared slots are added to the node's count only after this subtraction, so they are not
  // taken off next_slot here.
  table.next_slot -= node->slots_released;
  node->slots_released += declared;
  return true;
}

[[gnu::noinline]] bool ParseJumpStatement(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link,
                                          uint64_t kind, std::size_t length) {
  // The flag is set by ParseLoopBody, so a break or continue outside a loop fails at compile time.
  if ((table.flags & kParseInLoop) == 0) return false;
  table.cursor += length;
  SkipParserWhite(table);
  if (!UnitAtCursor(table, u';')) return false;
  ++table.cursor;
  LinkStatement(table, link, page.Make(kind, nullptr));
  return true;
}

[[gnu::noinline]] void AddTextNode(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link,
                                   std::u16string_view text) {
  ScriptNode* node = page.Make(kNodeText, nullptr);
  node->text.assign(text);
  LinkStatement(table, link, node);
}

// Parses one list: the root, a block in braces, or the single statement of a body without them.
// Whether the cursor is in code or in text is kept in the table's flags, so a block may close a
// code region, contain plain text and end in a later region.
bool ParseStatementList(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode**& link, bool block, bool root) {
  bool chained = false;
  for (;;) {
    if ((table.flags & kParseCodeMode) == 0) {
      const std::u16string_view rest = std::u16string_view(table.text).substr(table.cursor);
      const std::size_t open = rest.find(u"<!--#");
      if (open == std::u16string_view::npos) {
        if (!rest.empty()) AddTextNode(table, page, link, rest);
        table.cursor = table.text.size();
        // Only the root list may end with the source.
        return root;
      }
      if (open > 0) AddTextNode(table, page, link, rest.substr(0, open));
      // Kept so that a region without its end is reported where it opened, not at the end of the
      // source.
      table.region_start = table.cursor + open;
      table.cursor += open + 5;
      table.flags |= kParseCodeMode;
      // For a body without braces the text just added is its one statement, so the list ends and
      // an else may follow in the new region. When no text lies between the regions, the statement
      // is still to come.
      if (open > 0 && !block && !chained) return true;
      continue;
    }
    SkipParserWhite(table);
    if (table.cursor >= table.text.size()) {
      // A code region without its "-->".
      table.cursor = table.region_start;
      return false;
    }
    bool parsed = true;
    bool statement = true;
    chained = false;
    if (TextAtCursor(table, u"-->")) {
      table.cursor += 3;
      table.flags &= static_cast<uint8_t>(~kParseCodeMode);
      // Region ends and comments make no statement, so a body without braces keeps looking for one
      // after them.
      statement = false;
    } else if (TextAtCursor(table, u"/*") || TextAtCursor(table, u"//")) {
      parsed = SkipParserWhiteAndComments(table);
      statement = false;
    } else if (UnitAtCursor(table, u'}')) {
      // A "}" is valid only for a nested block in braces, so at the root or in a body without
      // braces it is an error.
      if (!block || root) return false;
      ++table.cursor;
      return true;
    } else if (TextAtCursor(table, u"var")) {
      bool ended = false;
      parsed = ParseVarStatement(table, page, link, ended);
    } else if (TextAtCursor(table, u"if")) {
      parsed = ParseIfStatement(table, page, link);
    } else if (TextAtCursor(table, u"while")) {
      parsed = ParseWhileStatement(table, page, link);
    } else if (TextAtCursor(table, u"do")) {
      parsed = ParseDoStatement(table, page, link);
    } else if (TextAtCursor(table, u"for")) {
      parsed = ParseForStatement(table, page, link);
    } else if (TextAtCursor(table, u"continue")) {
      parsed = ParseJumpStatement(table, page, link, kNodeContinue, 8);
    } else if (TextAtCursor(table, u"break")) {
      parsed = ParseJumpStatement(table, page, link, kNodeBreak, 5);
    } else {
      parsed = ParseExpressionStatement(table, page, link, chained);
    }
    if (!parsed) return false;
    table.remaining = table.length - static_cast<int64_t>(table.cursor);
    // A body without braces ends after its statement, but expressions joined by commas count as
    // one.
    if (statement && !block && !chained) return true;
  }
}

}  // namespace

bool ParseScriptStatements(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode** link, bool block,
                           bool new_scope) {
  // The first call parses the page's root list, in scope 0.
  const bool root = table.block_depth == 0;
  // The depth is shared by all nested bodies and bounds the recursion of the statement parser.
  if (++table.block_depth > kScriptMaxDepth + 1) return false;
  const auto scope_start = static_cast<int64_t>(table.scopes.size());
  if (new_scope && !root) table.PushScope();
  // Declarations still pending in the enclosing list are set aside, otherwise the first statement
  // of this list would count their slots as its own.
  const int64_t pending = std::exchange(table.pending_slots, 0);
  const bool parsed = ParseStatementList(table, page, link, block, root);
  // Declarations at the end of the list made no node: nothing took them.
  table.pending_slots = pending;
  // The names declared in this list go out of scope, and the size recorded on entry tells how far
  // to go back.
  if (new_scope && !root) table.PopScopes(scope_start);
  --table.block_depth;
  return parsed;
}

}  // namespace vantorel
