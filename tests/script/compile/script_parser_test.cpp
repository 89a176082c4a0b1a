// The parser's passes and trees, literals and escapes, and the operator
// routines as folding applies them.
#include "script/compile/script_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "script/compile/script_operators.h"
#include "script_tree_printer.h"

namespace vantorel {
namespace {

// Both fields come from separate paths, so one can be filled while the other is not. The bracketed
// text stays empty when literal extraction fails, and holds the "fails" marker when the bracketing
// pass refuses the text.
struct ParsedExpressionOutcome {
  std::string bracketed;  // the text after extraction, normalisation and the passes
  std::string tree;       // empty when the tree did not build
};

// Runs the expression twice: first through extraction, normalisation and bracketing called one by
// one, to expose the text between them, then through ParseScriptExpression with a symbol table of
// its own. Nothing from the first run feeds the second, so a wrong text and a wrong tree show up
// as separate failures.
ParsedExpressionOutcome ParseExpressionForTest(std::u16string_view expression) {
  ParsedExpressionOutcome outcome;
  std::vector<std::u16string> literals;
  ScriptExtraction extraction;
  if (ExtractScriptLiterals(expression, literals, false, extraction)) {
    std::u16string text = extraction.text;
    // Each round can bring up literals that lay inside an interpolated string, so extraction
    // repeats until a round finds none. All rounds share one literal table, which keeps the #
    // numbers running on instead of starting again at #0.
    while (extraction.found_literal && ExtractScriptLiterals(text, literals, false, extraction)) {
      text = extraction.text;
    }
    NormalizeScriptExpression(text);
    outcome.bracketed = BracketScriptExpression(text) ? NSquemot::ToUtf8(text) : "<fails>";
  }
  ScriptSymbolTable table;
  ScriptNodeRegistry nodes;
  // The variables have to be declared before the slot counter is read below; otherwise their slots
  // would be counted as temporaries.
  const script_test::SlotNames names = script_test::DeclareTestVariables(table);
  // The semicolon gives the parser a terminator to stop at, since the cases are written without
  // one.
  table.SetText(std::u16string(expression) + u";");
  ScriptOperand result;
  const int64_t before = table.next_slot;
  const ScriptNode* node = ParseScriptExpression(table, nodes, &result);
  if (node != nullptr) {
    outcome.tree = script_test::TreeText(*node, names);
    // The parser leaves next_slot raised and records in the node how many slots the caller may
    // take back. Subtracting that number must lead exactly to the value from before the parse.
    EXPECT_EQ(table.next_slot - node->slots_released, before) << "the temporaries are given back";
  }
  return outcome;
}

TEST(ScriptExpressionBracketing, PassesAndTrees) {
  struct Case {
    std::u16string_view expression;
    std::string bracketed;
    std::string tree;
  };
  // No two operators share a level, so the grouping differs from C: with 10, 3 and 2, $a - $b + $c
  // is 10 - (3 + 2) = 5 and not 9. The outermost operation stays without parentheses in the
  // bracketed text. An empty tree marks an expression that the parser must refuse although the
  // text passes let it through, as with $a eq$b.
  const Case cases[] = {
      // Every operator is a level of its own, bound as the passes bracket it.
      {u"$a - $b + $c", "$a - ($b + $c)", "(- $a (+ $b $c))"},
      {u"$a / $b * $c", "$a / ($b * $c)", "(/ $a (* $b $c))"},
      {u"$a = $b = 1", "$a = ($b = 1)", "(= $a (= $b 1))"},
      {u"$a <= $b && $c < $d", "($a <= $b) && ($c < $d)", "(&& (<= $a $b) (< $c $d))"},
      {u"!$a == $b", "(!$a) == $b", "(== (! $a) $b)"},
      {u"-$a * $b", "(-$a) * $b", "(* (neg $a) $b)"},
      {u"1+2", "1+2", "(+ 1 2)"},
      {u"1 + 2", "1 + 2", "(+ 1 2)"},
      {u"5 - 3", "5 - 3", "(- 5 3)"},
      {u"$a eq -1", "$a eq (-1)", "(eq $a -1)"},
      {u"$x[$i + 1]", "$x[$i + 1]", "(idx $x (+ $i 1))"},
      {u"$x{\"k\"}[2]", "$x{#0}[2]", "(idx $x {\"k\"} 2)"},
      {u"-1.5", "-1.5", "(neg 1.5r)"},
      {u"$a * 1.5", "$a * 1.5", "(* $a 1.5r)"},
      // A unary "+" loses only its sign, also before brackets.
      {u"$a * +($b + 1)", "$a * ($b + 1)", "(* $a (+ $b 1))"},
      {u"+$a", "$a", "$a"},
      // The word operators need their spaces.
      {u"$a eq $b", "$a eq $b", "(eq $a $b)"},
      {u"$a ne $b", "$a ne $b", "(ne $a $b)"},
      {u"$a eq$b", "$a eq$b", ""},
      {u"$aeq $b", "$aeq $b", ""},
      // Redundant parentheses go, the tree stays.
      {u"(($a))", "$a", "$a"},
      {u"$x[($i)]", "$x[$i]", "(idx $x $i)"},
  };
  // Both results are compared in every case, because redundant parentheses or a dropped sign
  // change the text without changing the tree.
  for (const Case& c : cases) {
    const ParsedExpressionOutcome outcome = ParseExpressionForTest(c.expression);
    EXPECT_EQ(outcome.bracketed, c.bracketed) << NSquemot::ToUtf8(c.expression);
    EXPECT_EQ(outcome.tree, c.tree) << NSquemot::ToUtf8(c.expression);
  }
}

TEST(ScriptExpressionBracketing, BracketsAndBuiltinNames) {
  EXPECT_TRUE(IsOpeningBracket(u'{') && IsOpeningBracket(u'[') && IsOpeningBracket(u'('));
  EXPECT_FALSE(IsOpeningBracket(u')') || IsClosingBracket(u'<'));
  EXPECT_EQ(MatchingBracket(u'['), u']');
  EXPECT_EQ(MatchingBracket(u'}'), u'{');
  // Zero is the answer for a character that is no bracket, so callers can test the result
  // directly.
  EXPECT_EQ(MatchingBracket(u'x'), 0);
  EXPECT_EQ(ScriptBuiltinCode(u"print"), 0x18701U);
  EXPECT_EQ(ScriptBuiltinCode(u"regexreplace"), 0x1B8503U);
  EXPECT_EQ(ScriptBuiltinCode(u"LockApp"), 0x58000U);
  EXPECT_EQ(ScriptBuiltinCode(u"Print"), 0U) << "names are case-sensitive";
  // The whole name has to match: "printf" begins with a known name and still yields 0, the code
  // for an unknown one.
  EXPECT_EQ(ScriptBuiltinCode(u"printf"), 0U);
}

TEST(ScriptLiterals, ExtractionAndEscapes) {
  struct Case {
    std::u16string_view written;
    std::u16string_view text;              // the expression text after extraction
    std::vector<std::u16string> literals;  // the table it filled
  };
  // 0x41, octal 0101 and decimal 65 are all the letter A. A hexadecimal escape takes four digits
  // at most, so \0x41414 is U+4141 followed by the digit 4; the expected literal is read the same
  // way by C++. A prefix without digits stays as written, while an unknown escape such as \q loses
  // its backslash. Octal 374161 is 129137, or 0x1F871, and decimal 99999 is 0x1869F; both need two
  // UTF-16 units. Single quotes do not interpolate.
  const Case cases[] = {
      {u"\"a$x b\"", u"(#0 . $x . #1)", {u"a", u" b"}},
      {u"\"$x\"", u"($x)", {}},
      {u"'a$x'", u"#0", {u"a$x"}},
      {u"\"cost \\$5\"", u"#0", {u"cost $5"}},
      {u"\"\\0x41\\0101\\65\"", u"#0", {u"AAA"}},
      {u"\"\\0x41414\"", u"#0", {u"\u41414"}},
      {u"\"\\q\"", u"#0", {u"q"}},
      {u"\"\\0\"", u"#0", {u"\\0"}},
      {u"\"\\0x\"", u"#0", {u"\\0x"}},
      {u"\"\\t\\\\\"", u"#0", {u"\t\\"}},
      {u"\"\"", u"#0", {u""}},
      {u"\"${name}s\"", u"($name . #0)", {u"s"}},
      // Six octal digits above 0xFFFF give the whole character.
      {u"\"\\0374161\"", u"#0", {u"\U0001F871"}},
      {u"\"\\99999\"", u"#0", {u"\U0001869F"}},
  };
  for (const Case& c : cases) {
    // A fresh table for each case keeps the numbering at #0 and lets the whole table be compared.
    std::vector<std::u16string> literals;
    ScriptExtraction extraction;
    ASSERT_TRUE(ExtractScriptLiterals(c.written, literals, false, extraction)) << NSquemot::ToUtf8(c.written);
    EXPECT_EQ(extraction.text, c.text) << NSquemot::ToUtf8(c.written);
    EXPECT_EQ(literals, c.literals) << NSquemot::ToUtf8(c.written);
  }
  // An interpolated index group's literal is taken out by the second round.
  const ParsedExpressionOutcome indexed = ParseExpressionForTest(u"\"<$h['k']>\"");
  // The first round stores the two pieces of text as #0 and #1 and leaves 'k' inside the index.
  // The second round appends it to the same table, hence #2 although it stands before #1 in the
  // text.
  EXPECT_EQ(indexed.bracketed, "(#0 . $h[#2]) . #1");
  EXPECT_EQ(indexed.tree, "(. (. \"<\" (idx $h \"k\")) \">\")");
}

TEST(ScriptLiterals, TerminatorsAndErrors) {
  struct Case {
    std::u16string_view source;
    bool extracted;
    char16_t terminator;
    // Holds the consumed length when extraction succeeds and the error position when it fails; the
    // extracted column decides which one is compared.
    std::size_t consumed_or_error;
  };
  // Separators inside quotes or inside a call's parentheses do not end the expression. An unclosed
  // quote is reported at its opening position, 0 here. A semicolon met while a bracket is open is
  // the error itself, at index 4 in f($a; 1), and a text with no terminator fails at its end,
  // index 6 for $a + 1.
  const Case cases[] = {
      {u"$a + 1; rest", true, u';', 7}, {u"f($a, 1), $b", true, u',', 8}, {u"$a) {", true, u')', 3},
      {u"\";)\"; x", true, u';', 5},    {u"f($a; 1)", false, 0, 4},       {u"\"open", false, 0, 0},
      {u"'open", false, 0, 0},          {u"$a + 1", false, 0, 6},         {u"(($a);", false, 0, 5},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> literals;
    ScriptExtraction extraction;
    // With true the text must end in a terminator. The other tests pass false, which accepts the
    // end of the text instead.
    const bool extracted = ExtractScriptLiterals(c.source, literals, true, extraction);
    EXPECT_EQ(extracted, c.extracted) << NSquemot::ToUtf8(c.source);
    if (extracted) {
      EXPECT_EQ(extraction.terminator, c.terminator) << NSquemot::ToUtf8(c.source);
      EXPECT_EQ(extraction.consumed, c.consumed_or_error) << NSquemot::ToUtf8(c.source);
    } else {
      EXPECT_EQ(extraction.error_at, c.consumed_or_error) << NSquemot::ToUtf8(c.source);
    }
  }
  // 65 536 literals fit; one more is an error.
  std::u16string many;
  // Each piece is an empty literal and a comma, three units long, so lengths in units convert
  // directly into numbers of literals.
  for (int k = 0; k < 65537; ++k) many += u"'',";
  std::vector<std::u16string> literals;
  ScriptExtraction extraction;
  // Cuts after 65536 pieces and drops the last comma: 65536 * 3 - 1 units, so that the argument
  // list closes properly.
  std::u16string within = u"f(" + many.substr(0, 65536 * 3 - 1) + u");";
  EXPECT_TRUE(ExtractScriptLiterals(within, literals, true, extraction));
  // The table is filled by appending. Without this the second text would start on a full table and
  // fail at its first literal, whatever its length.
  literals.clear();
  std::u16string beyond = u"f(" + many.substr(0, many.size() - 1) + u");";
  EXPECT_FALSE(ExtractScriptLiterals(beyond, literals, true, extraction));
}

TEST(ScriptFolding, ConstantsAndOperators) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::u16string_view expression;  // assigned to $a, so that the right side folds
    std::string folded;
  };
  // The left operand chooses the arithmetic: 7 / 2.5 cuts 2.5 to 2 and gives 3, 7.5 / 2 stays
  // real, and 1 == 1.9 compares 1 with 1. A real without a fraction, such as 7.0, folds to an
  // integer, but 1e3 stays real. Dividing by zero gives the largest or smallest integer by the
  // dividend's sign, and a remainder by zero is 0. Overflow wraps: 2^62 * 4 is 2^64, which leaves
  // 0.
  const Case cases[] = {
      {u"2 * 3", "(= $a 6)"},
      {u"7.0", "(= $a 7)"},
      {u"1e3", "(= $a 1000r)"},
      {u"12abc", "(= $a 12)"},
      {u"7 / 2", "(= $a 3)"},
      {u"7.5 / 2", "(= $a 3.75r)"},
      {u"7 / 2.5", "(= $a 3)"},
      {u"5 / 0", "(= $a " + std::to_string(kMax) + ")"},
      {u"-5 / 0", "(= $a " + std::to_string(kMin) + ")"},
      {u"5 \\ 0", "(= $a " + std::to_string(kMax) + ")"},
      {u"5 % 0", "(= $a 0)"},
      {u"-7 % 2", "(= $a -1)"},
      {u"(-9223372036854775807 - 1) / -1", "(= $a " + std::to_string(kMin) + ")"},
      {u"(-9223372036854775807 - 1) \\ -1", "(= $a " + std::to_string(kMin) + ")"},
      {u"(-9223372036854775807 - 1) % -1", "(= $a 0)"},
      {u"9223372036854775807 + 1", "(= $a " + std::to_string(kMin) + ")"},
      {u"4611686018427387904 * 4", "(= $a 0)"},
      {u"1 < 2", "(= $a true)"},
      {u"2.5 >= 3", "(= $a false)"},
      {u"\"ab\" . 12", "(= $a \"ab12\")"},
      {u"1 . 2", "(= $a \"12\")"},
      {u"\"1.0\" eq 1", "(= $a false)"},
      {u"\"x\" ne 'x'", "(= $a false)"},
      {u"1 == 1.9", "(= $a true)"},
      {u"!0", "(= $a true)"},
      {u"true && false", "(= $a false)"},
      {u"0 || \"x\"", "(= $a true)"},
      {u"$b + 2 * 3", "(= $a (+ $b 6))"},
      {u"strlen(1 + 1)", "(= $a (call17 2))"},
  };
  for (const Case& c : cases) {
    // Only the tree is compared, because folding happens in the parser and leaves no trace in the
    // bracketed text.
    const ParsedExpressionOutcome outcome = ParseExpressionForTest(u"$a = " + std::u16string(c.expression));
    EXPECT_EQ(outcome.tree, c.folded) << NSquemot::ToUtf8(c.expression);
  }
}

TEST(ScriptFolding, RealComparisonsFollowIeee) {
  VariantValue nan;
  nan.SetDouble(std::numeric_limits<double>::quiet_NaN());
  VariantValue one;
  one.SetDouble(1.0);
  struct Case {
    void (*op)(VariantValue&, VariantValue&, VariantValue&);
    bool with_nan_left;
    bool with_nan_right;
  };
  const Case cases[] = {
      {ScriptOpEqual, false, false},   {ScriptOpNotEqual, true, true},    {ScriptOpLess, false, false},
      {ScriptOpGreater, false, false}, {ScriptOpLessEqual, false, false}, {ScriptOpGreaterEqual, false, false},
  };
  // One result object serves both calls, so each operator also has to replace what the previous
  // one left there. Only "not equal" is true with a NaN, on whichever side it stands.
  for (const Case& c : cases) {
    VariantValue result;
    c.op(nan, one, result);
    EXPECT_EQ(result.AsBool(), c.with_nan_left);
    c.op(one, nan, result);
    EXPECT_EQ(result.AsBool(), c.with_nan_right);
  }
  VariantValue zero;
  zero.SetDouble(0.0);
  VariantValue quotient;
  // With a zero divisor only the dividend's sign counts, and NaN > 0 is false, so the result is
  // the smallest integer.
  ScriptOpDivide(nan, zero, quotient);
  EXPECT_EQ(quotient.AsInt(), std::numeric_limits<int64_t>::min()) << "a NaN dividend is not positive";
}

TEST(ScriptFolding, TheLeftOperandObjectChoosesTheArithmetic) {
  // A value bound to a real carries no flag of its own: integer arithmetic.
  VariantValue real;
  real.SetDouble(7.5);
  VariantValue bound;
  bound.BindTo(real, true);
  VariantValue two;
  two.SetInt(2);
  VariantValue result;
  // The bound value reads 7.5 as the integer 7, and 7 / 2 gives 3. The flag check below matters as
  // much as the number, since a real 3.75 would also read as 3.
  ScriptOpDivide(bound, two, result);
  EXPECT_EQ(result.ResolvedFlags() & kViewReal, 0);
  EXPECT_EQ(result.AsInt(), 3);
  // The same number passed directly carries the real flag and gives 3.75, so the binding alone
  // makes the difference.
  ScriptOpDivide(real, two, result);
  EXPECT_DOUBLE_EQ(result.AsDouble(), 3.75);
  // Negation looks at its operand the same way.
  ScriptOpNegate(bound, result);
  EXPECT_EQ(result.AsInt(), -7);
  ScriptOpNegate(real, result);
  EXPECT_DOUBLE_EQ(result.AsDouble(), -7.5);
}

}  // namespace
}  // namespace vantorel
