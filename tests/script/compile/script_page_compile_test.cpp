// Pages compiled whole: statement forms and their errors, error positions,
// slot counts against a simulated run, and the nesting bounds on a worker's
// stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "script/compile/script_page.h"
#include "web/pages/page_cache.h"
#include "web/response/script_error_page.h"

namespace vantorel {
namespace {

// Plain copies of what one compile leaves in its page, since the page itself is a local of
// CompilePageForTest and is gone when that returns.
struct PageCompileOutcome {
  bool compiled = false;
  int64_t error_offset = 0;
  uint32_t slot_count = 0;
  uint8_t page_flags = 0;
};

// Compiles a fresh page for each call and also checks what holds for any outcome: state is 1 and
// there is no error object after success, state is 0 and there is an error object after failure.
// These checks don't stop the test, so the caller still gets its outcome.
PageCompileOutcome CompilePageForTest(const std::string& source) {
  ScriptPage page(source);
  PageCompileOutcome outcome;
  outcome.compiled = CompileScriptPage(page);
  outcome.error_offset = page.error_offset;
  outcome.slot_count = page.slot_count;
  outcome.page_flags = page.page_flags;
  EXPECT_EQ(page.state.load(), outcome.compiled ? 1 : 0);
  EXPECT_EQ(page.compile_error != nullptr, !outcome.compiled);
  if (page.compile_error) EXPECT_TRUE(page.compile_error->message.empty()) << "the parser gives no text";
  return outcome;
}

TEST(ScriptPageCompile, StatementFormsAndTheirErrors) {
  struct Case {
    std::string page;
    // 0 is free to mean success because an error at the very start of the source is reported as 1,
    // as the case of the unclosed "<!--# $url = 1;" shows.
    int64_t error_offset;  // 0: compiles
  };
  // Named so that its expected offset, the end of the source, can be taken from its own length and
  // stays right when the text is edited.
  const std::string unended_else = "<!--# if (1) { } -->text<!--# else { } -->";
  // Offsets count from 0. The opening "<!--# " fills 0 to 5, so an error in the first statement is
  // at 6, and the continue after "if (1) { " is at 15. In the iffy case "if" fills 14 and 15 and
  // the error is at 16: the keyword is taken without looking for a word boundary, and the next
  // letter is where a parenthesis was expected.
  const std::vector<Case> cases = {
      {"text only", 0},
      {"<!--# var $a = 1; if ($a) { -->yes<!--# } else { -->no<!--# } -->", 0},
      {"<!--# var $a = 1; if ($a) $a = 2; else if ($a == 2) $a = 3; -->", 0},
      {"<!--# var $i; while ($i < 3) { $i = $i + 1; } -->", 0},
      {"<!--# var $i = 0; do { $i = $i + 1; } while ($i < 3); -->", 0},
      {"<!--# for (var $i = 0; $i < 3; $i = $i + 1, print($i)) { if ($i == 1) { continue; } } -->", 0},
      {"<!--# for (;;) { break; } -->", 0},
      {"<!--# $url = 1, $get = 2; $post; -->", 0},
      {"<!--# if (1) { } /* comment */ // line\n else { } -->", 0},
      {"<!--# print(#0, 'a'); LockApp(); -->", 0},
      {"<!--# var $a; if (1) { var $a = 2; } -->", 0},
      {"<!--# var $x1; -->", 0},
      // Errors, at the cursor where they were found.
      {"<!--# break; -->", 6},
      {"<!--# if (1) { continue; } -->", 15},
      {"<!--# ; -->", 6},
      {"<!--# $url = 1;", 1},
      {"x<!--# } -->", 7},
      {"<!--# /* open", 6},
      {unended_else, static_cast<int64_t>(unended_else.size())},
      {"<!--# print(#0); -->", 6},
      {"<!--# $y = 1; -->", 6},
      {"<!--# var $a; var $a; -->", 18},
      {"<!--# strlen(1, 2); -->", 6},
      {"<!--# LockApp(1); -->", 6},
      {"<!--# nosuch(1); -->", 6},
      {"<!--# var $x1; $x1 = 2; -->", 15},
      {"<!--# var $a; iffy($a); -->", 16},
      {"<!--# if 1 { } -->", 9},
      {"<!--# do { } ; -->", 13},
      {"<!--# if (1) { -->text", 22},
      {"<!--# var 1; -->", 10},
      {"<!--# $url = (1; -->", 15},
  };
  for (const Case& c : cases) {
    const PageCompileOutcome outcome = CompilePageForTest(c.page);
    EXPECT_EQ(outcome.compiled, c.error_offset == 0) << c.page;
    // Checked for failing pages alone; the offset left by a page that compiles is not part of this
    // test.
    if (c.error_offset != 0) EXPECT_EQ(outcome.error_offset, c.error_offset) << c.page;
  }
}

// Each flag is compared for equality, so a second flag set by mistake fails as well. An assignment
// to $application counts as use, not just a read.
TEST(ScriptPageCompile, FlagsStateAndAKeptError) {
  EXPECT_EQ(CompilePageForTest("<!--# print($session{'a'}); -->").page_flags, kPageUsesSession);
  EXPECT_EQ(CompilePageForTest("<!--# $application = 1; -->").page_flags, kPageUsesApplication);
  EXPECT_EQ(CompilePageForTest("<!--# print(1 + 2); -->").page_flags, 0);
  // A failed page stays failed without parsing again.
  const std::string source = "<!--# ; -->";
  ScriptPage page(source);
  EXPECT_FALSE(CompileScriptPage(page));
  // The address is kept to tell the two calls apart: had the second one parsed again and stored a
  // new error, the pointer would differ.
  const ScriptCompileError* first = page.compile_error.get();
  EXPECT_FALSE(CompileScriptPage(page));
  EXPECT_EQ(page.compile_error.get(), first);
  EXPECT_EQ(page.state.load(), 0);
  EXPECT_EQ(page.root, nullptr);
}

// The entry is empty until a page is offered, then hands that page back to each later offer. A
// caller must therefore go on with the returned page, not with the one it passed in.
TEST(ScriptPageCompile, TheCacheEntryKeepsTheFirstCompiledPage) {
  CachedFile entry(u"/page.vnp");
  EXPECT_EQ(entry.CompiledPage(), nullptr);
  const std::string source = "x";
  auto first = std::make_shared<ScriptPage>(source);
  EXPECT_EQ(entry.KeepCompiledPage(first), first);
  EXPECT_EQ(entry.KeepCompiledPage(std::make_shared<ScriptPage>(source)), first);
  EXPECT_EQ(entry.CompiledPage(), first);
}

TEST(ScriptPageCompile, ErrorPositionsMarkTheLineAndColumnOfTheLog) {
  EXPECT_EQ(CompilePageForTest("<!--# $url = 1;").error_offset, 1) << "an error at the start reports 1";
  // Two-byte letters before the error: the byte offset still marks it.
  const std::string source = "Žluťoučký kůň\npříliš <!--# $nic = 1; -->\xff";
  ScriptPage page(source);
  ASSERT_FALSE(CompileScriptPage(page));
  // Counted in UTF-16 units: 14 for the first line with its line break, 7 for the next word and
  // space, 6 for the opening tag and its space, which makes 27.
  EXPECT_EQ(page.error_offset, 27);
  ASSERT_NE(page.compile_error, nullptr);
  // The same place in bytes. Nine letters before it take two bytes each, six on the first line and
  // three on the second, so 27 + 9 = 36.
  EXPECT_EQ(page.compile_error->position, 36U);
  // A copy, because the call writes its marks into the string it is given.
  std::string marked = source;
  int line = 0;
  int column = 0;
  WriteScriptErrorPage(marked, page.compile_error->position, line, column);
  EXPECT_EQ(line, 2);
  // The column counts characters from 1, not bytes: the error is unit 27, its line starts at unit
  // 14, so 27 - 14 + 1 = 14. Counted in bytes it would be 17.
  EXPECT_EQ(column, 14);
  EXPECT_NE(marked.find(std::string(kErrorMarkOpen) + "$nic"), std::string::npos);
  // Malformed bytes are one unit each; a character outside the basic plane
  // two units, both inside one character.
  EXPECT_EQ(DecodeScriptSource("a\xff\xc3(b\xf0\x9f\x98\x80"), u"a\uFFFD\uFFFD(b\U0001F600");
  // The units are a, two replacements, the parenthesis, b, then the pair at 5 and 6, then the
  // exclamation mark at 7. Both halves of the pair map to byte 5, where the four-byte character
  // starts, and unit 7 maps to byte 9.
  EXPECT_EQ(ScriptSourceByteOffset("a\xff\xc3(b\xf0\x9f\x98\x80!", 5), 5U);
  EXPECT_EQ(ScriptSourceByteOffset("a\xff\xc3(b\xf0\x9f\x98\x80!", 6), 5U);
  EXPECT_EQ(ScriptSourceByteOffset("a\xff\xc3(b\xf0\x9f\x98\x80!", 7), 9U);
  // An offset past the end is held to the length of the source.
  EXPECT_EQ(ScriptSourceByteOffset("ab", 9), 2U);
}

// ---- Slots against a simulated run ----

// Walks the tree as a run grows and shrinks its slot vector; every local
// operand must lie inside the vector where it is used.
struct SlotRunSimulation {
  // Highest size reached so far. The caller sets it to the starting size first, so that a page
  // without nodes still has a peak to compare.
  int64_t peak = 0;
  bool inside = true;

  // Returns the size the next node starts from. With 11 slots on entry, 2 added and 1 released,
  // the peak is at least 13 and the next node starts at 12.
  int64_t Node(const ScriptNode& node, int64_t entry) {
    const int64_t size = entry + node.slots_added;
    peak = std::max(peak, size);
    // Every child and body starts from this node's own size, and the size it returns is dropped:
    // what a branch or loop body adds is gone when it ends, though the peak keeps it.
    for (const auto& step : node.steps) {
      if (step->operand.kind == kOperandLocal && step->operand.slot >= size) inside = false;
      if (step->child != nullptr) Node(*step->child, size);
      if (step->body != nullptr) List(step->body, size);
    }
    return size - node.slots_released;
  }
  // Siblings pass their size along, so slots a node doesn't release stay for those after it.
  void List(const ScriptNode* head, int64_t entry) {
    int64_t size = entry;
    for (const ScriptNode* node = head; node != nullptr; node = node->next) size = Node(*node, size);
  }
};

// Small pages from the statement grammar, declared variables only.
class SlotPageGenerator {
 public:
  // A fixed seed repeats the same pages from run to run with one toolchain. Another standard
  // library may give others, as the distribution's algorithm is not fixed by the standard.
  explicit SlotPageGenerator(uint32_t seed) : random_(seed) {}

  std::string Page() {
    // Drops the names of the page before; a leftover name would be used without a declaration and
    // the page would not compile.
    scopes_.assign(1, {});
    std::string page = "head<!--# ";
    const int statements = Pick(1, 6);
    for (int k = 0; k < statements; ++k) page += Statement(0, false);
    return page + " -->tail";
  }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Picks from the built-in names and all open scopes, so the page is valid wherever the variable
  // lands.
  std::string AnyVariable() {
    std::vector<std::string> all = {"url", "get", "inter"};
    for (const auto& scope : scopes_) all.insert(all.end(), scope.begin(), scope.end());
    return "$" + all[static_cast<std::size_t>(Pick(0, static_cast<int>(all.size()) - 1))];
  }

  std::string Expression(int depth) {
    // Past depth 2 just the three leaf forms are left, which ends the recursion.
    const int choice = depth > 2 ? Pick(0, 2) : Pick(0, 7);
    switch (choice) {
      case 0:
        return std::to_string(Pick(0, 9));
      case 1:
        return AnyVariable();
      case 2:
        return "\"s" + AnyVariable() + "\"";
      case 3:
        return AnyVariable() + "[" + Expression(depth + 1) + "]{'k'}";
      case 4:
        return "strlen(" + Expression(depth + 1) + ")";
      case 5:
        return "-(" + Expression(depth + 1) + ")";
      case 6:
        return "(" + Expression(depth + 1) + " . " + Expression(depth + 1) + ")";
      default: {
        static const char* const kOps[] = {" + ", " * ", " == ", " && ", " = "};
        const char* op = kOps[Pick(0, 4)];
        // An assignment needs a variable on its left; the other operators take any expression.
        const std::string left = std::string(op) == " = " ? AnyVariable() : Expression(depth + 1);
        return "(" + left + op + Expression(depth + 1) + ")";
      }
    }
  }

  // A name must be new in the innermost scope alone. Hiding one from an outer scope is allowed and
  // wanted, since the two need separate slots.
  std::string Declare() {
    std::string name;
    do {
      name = std::string(1, static_cast<char>('a' + Pick(0, 25))) + static_cast<char>('a' + Pick(0, 25));
    } while (std::find(scopes_.back().begin(), scopes_.back().end(), name) != scopes_.back().end());
    scopes_.back().push_back(name);
    return "$" + name;
  }

  // The scope is popped before returning, so a loop condition written after the body can't name
  // the body's variables.
  std::string Body(int depth, bool loop) {
    scopes_.emplace_back();
    std::string body = "{ ";
    const int statements = Pick(0, 3);
    for (int k = 0; k < statements; ++k) body += Statement(depth + 1, loop);
    scopes_.pop_back();
    return body + "} ";
  }

  // `loop` tells whether a break is legal here. An if passes it on unchanged, while the loop forms
  // set it to true for their bodies.
  std::string Statement(int depth, bool loop) {
    const int choice = depth > 2 ? Pick(0, 2) : Pick(0, 8);
    switch (choice) {
      case 0:
        return Expression(0) + "; ";
      case 1: {
        std::string first = Declare();
        std::string statement = "var " + first + ", " + Declare() + " = " + Expression(0) + "; ";
        return statement;
      }
      case 2:
        return loop && Pick(0, 3) == 0 ? "break; " : "-->text<!--# ";
      case 3:
        return "if (" + Expression(0) + ") " + Body(depth, loop) + (Pick(0, 1) ? "else " + Body(depth, loop) : "");
      case 4:
        return "while (" + Expression(0) + ") " + Body(depth, true);
      case 5:
        return "do " + Body(depth, true) + "while (" + Expression(0) + "); ";
      case 6: {
        // The loop variable gets a scope of its own around the body's, so the body may use it or
        // declare the same name again.
        scopes_.emplace_back();
        std::string statement =
            "for (var " + Declare() + " = " + Expression(0) + "; " + Expression(0) + "; " + Expression(0) + ") ";
        statement += Body(depth, true);
        scopes_.pop_back();
        return statement;
      }
      case 7:
        return "print(" + Expression(0) + ", " + Expression(0) + "); ";
      // An endless loop is harmless here, as the pages are compiled and walked but not run.
      default:
        return "for (;;) " + Body(depth, true);
    }
  }

  std::mt19937 random_;
  std::vector<std::vector<std::string>> scopes_;
};

// Fixed pages pin exact counts; the generated ones check a bound, so the compiler may reserve more
// slots than the walk needs but not fewer.
TEST(ScriptPageSlots, MaxSlotsCoversEverySimulatedRun) {
  EXPECT_EQ(CompilePageForTest("text<!--# print(1 + 2); $url = $get; -->").slot_count, 11U);
  EXPECT_EQ(CompilePageForTest("<!--# print($url . 'x'); -->").slot_count, 12U);
  EXPECT_EQ(CompilePageForTest("<!--# var $a, $b; -->").slot_count, 11U) << "declarations without a node";
  SlotPageGenerator generator(20261216);
  for (int k = 0; k < 1000; ++k) {
    const std::string source = generator.Page();
    ScriptPage page(source);
    ASSERT_TRUE(CompileScriptPage(page)) << source << "\nat " << page.error_offset;
    SlotRunSimulation run;
    run.peak = kRequestSlotCount;
    run.List(page.root, kRequestSlotCount);
    EXPECT_TRUE(run.inside) << source;
    EXPECT_GE(static_cast<int64_t>(page.slot_count), run.peak) << source;
  }
}

// ---- Bounds on a worker-sized stack ----

void RunOnTwoMegabyteStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 2U << 20U), 0);
  pthread_t thread;
  // It captures nothing, so it converts to the plain function pointer pthread_create takes. The
  // work comes through the void argument, which is why its const is cast away below and put back
  // here.
  auto call = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  // `work` is passed by address, so the caller's function must stay alive until the thread has
  // ended; the join ensures that.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

std::string RepeatedText(const std::string& piece, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += piece;
  return text;
}

// A stack overflow would end the whole test process, so reaching the checks at all is part of the
// result.
TEST(ScriptPageBounds, DeepPagesFailInsteadOfOverflowing) {
  struct Case {
    std::string name;
    std::string page;
    bool compiles;
  };
  // The bound is tried from both sides: 1024 repeats compile and 1025 don't, for operator chains
  // and for nested blocks alike. The far larger cases would show a bound that is checked too late,
  // after the recursion has used up the stack.
  const std::vector<Case> cases = {
      {"a chain at the bound", "<!--# $url = 1" + RepeatedText("+1", 1024) + "; -->", true},
      {"a chain past the bound", "<!--# $url = 1" + RepeatedText("+1", 1025) + "; -->", false},
      {"blocks at the bound", "<!--# " + RepeatedText("if (1) { ", 1024) + RepeatedText("} ", 1024) + "-->", true},
      {"blocks past the bound", "<!--# " + RepeatedText("if (1) { ", 1025) + RepeatedText("} ", 1025) + "-->", false},
      {"10 000 parentheses", "<!--# $url = " + RepeatedText("(", 10000) + "1" + RepeatedText(")", 10000) + "; -->",
       false},
      {"a 10 000-term sum", "<!--# $url = 1" + RepeatedText(" + $url", 9999) + "; -->", false},
      {"10 000 blocks", "<!--# " + RepeatedText("while (1) { ", 10000) + RepeatedText("} ", 10000) + "-->", false},
      {"a long interpolated text", "<!--# $url = \"" + RepeatedText("a$url", 2000) + "\"; -->", false},
  };
  for (const Case& c : cases) {
    // Starts as the wrong answer, so if the thread can't be started and the work doesn't run, the
    // case fails.
    bool compiled = !c.compiles;
    RunOnTwoMegabyteStack([&] {
      ScriptPage page(c.page);
      compiled = CompileScriptPage(page);
    });
    EXPECT_EQ(compiled, c.compiles) << c.name;
  }
}

}  // namespace
}  // namespace vantorel
