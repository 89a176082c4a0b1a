#pragma once
// The parser of script pages. It works on UTF-16 text: text regions become
// text nodes, code regions between "<!--#" and "-->" statements. An
// expression is first bracketed by one text-rewriting pass per operator, so
// that every operator forms a precedence level of its own (`$a - $b + $c` is
// `$a - ($b + $c)`), and the tree is built from the fully bracketed text by
// splitting it at its single top-level operator.
//
// Kept as the language has them: keywords are recognised by their letters
// alone; declared names take ASCII letters and "_" only (`var $x1;` declares
// `$x` and leaves `1;`); `else` may follow only white space and comments;
// number leaves read a prefix; no error carries a text. Decided here: a unary
// "+" deletes only its sign; an escape above 0xFFFF gives the full character
// as two UTF-16 units; more than 65 536 literals in one expression, and
// brackets, trees or blocks nested deeper than kScriptMaxDepth, are errors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/compile/script_node.h"

namespace vantorel {

// Parses statements at the table's cursor into the list at `link`. With
// `block` up to the "}" that closes the block (for the root list up to the
// end of the source), otherwise one statement; with `new_scope` in a scope of
// their own. False on a syntax error, the cursor where it was found.
[[nodiscard]] bool ParseScriptStatements(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptNode** link,
                                         bool block, bool new_scope);

// Reads one expression from the cursor up to its terminator and builds its
// tree, storing into `result` (none for a statement). Null on a syntax error.
ScriptNode* ParseScriptExpression(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptOperand* result);

// What ended an extracted expression: ';' or ')' (consumed), ',' (left), or 0
// for the end of the text.
struct ScriptExtraction {
  std::u16string text;
  bool found_literal = false;
  std::size_t consumed = 0;  // units read, terminator included
  char16_t terminator = 0;
  std::size_t error_at = 0;  // offset of a failure in the input
};

// Copies `source` up to its terminator, replacing string literals by "#N"
// references into `literals`. With `need_terminator` the end of the text
// before a terminator is an error.
[[nodiscard]] bool ExtractScriptLiterals(std::u16string_view source, std::vector<std::u16string>& literals,
                                         bool need_terminator, ScriptExtraction& out);
// Resolves the escapes of an interpolating literal's piece in place.
void UnescapeScriptString(std::u16string& text);
// Collapses white space as the passes expect it.
void NormalizeScriptExpression(std::u16string& text);

// The bracketing passes; false is a syntax error.
void StripOuterParentheses(std::u16string& text);
[[nodiscard]] bool BracketUnaryOperator(std::u16string& text, char16_t op);
[[nodiscard]] bool BracketBinaryOperator(std::u16string& text, char16_t op, bool right_to_left);
[[nodiscard]] bool BracketMultiCharOperator(std::u16string& text, std::u16string_view op);
void RemoveRedundantParentheses(std::u16string& text);
// Every pass in order over a normalised expression text.
[[nodiscard]] bool BracketScriptExpression(std::u16string& text);

// Builds the tree of a bracketed text; null on a syntax error.
ScriptNode* BuildScriptExpressionTree(ScriptSymbolTable& table, ScriptNodeRegistry& page, std::u16string_view text,
                                      const std::vector<std::u16string>& literals, ScriptOperand* result,
                                      int64_t depth = 0);
// Simplifies `step` of `owner` after its child was built; true when it did.
bool FoldScriptStep(ScriptSymbolTable& table, ScriptNodeRegistry& page, ScriptStep& step, ScriptNode& owner);

// The kind of the built-in called `name`; 0 for no built-in.
uint64_t ScriptBuiltinCode(std::u16string_view name);

bool IsOpeningBracket(char16_t unit);
bool IsClosingBracket(char16_t unit);
// The partner of a bracket; 0 for any other unit.
char16_t MatchingBracket(char16_t unit);

}  // namespace vantorel
