// The built-in functions run inside compiled pages: their results, what
// they write back into their first argument, the kept quirks, regular
// expressions through the engine with its bounds, random ranges and the
// lock counts.
#include "script/run/script_builtins.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "script_run_world.h"

namespace vantorel {
namespace {

using test_support::ScriptPageRun;
using test_support::ScriptRunPage;

struct BuiltinCase {
  const char* page;
  const char* output;
};

std::string BuiltinOutput(const std::string& page, ScriptPageSettings settings = {}) {
  ScriptRunPage run_page(page, settings);
  const ScriptPageRun run = run_page.Run();
  EXPECT_EQ(run.outcome, ScriptPageOutcome::kCompleted) << page << ": " << run.fault;
  return run.output;
}

// The value a page left in $application{"r"}, rendered.
std::string BuiltinApplicationResult(const std::string& page, ScriptPageSettings settings = {}) {
  ScriptRunPage run_page(page, settings);
  const ScriptPageRun run = run_page.Run();
  EXPECT_EQ(run.outcome, ScriptPageOutcome::kCompleted) << page << ": " << run.fault;
  return test_support::RenderScriptValue(run_page.site().application.value.Member(u"r"));
}

TEST(ScriptBuiltins, ValuesTextsAndWriteBack) {
  const BuiltinCase cases[] = {
      {"<!--# print(\"a\", 1, true); -->", "a11"},
      {"<!--# var $x = print(\"a\", \"b\"); print(\"|\", $x); -->", "ab|ab"},
      {"<!--# var $h; $h{\"a\"} = 1; print(exists($h, \"a\", \"b\"), exists($h, \"a\", \"a\", \"c\")); -->", "12"},
      {"<!--# var $h; $h{\"a\"} = 1; $h{\"b\"} = 2; var $k = keys($h); print($k[0], $k[1], size($k)); -->", "ab2"},
      {"<!--# var $x; $x[5] = 1; $x[2] = 1; var $k = keys($x); print($k[0], $k[1]); -->", "52"},
      {"<!--# var $h; $h{\"a\"} = 1; var $x; $x[0] = 1; var $s = \"t\"; var $e;"
       " print(isHash($h), isArray($h), isScalar($h), isArray($x), isScalar($s), isEmpty($e), isEmpty($s)); -->",
       "1001110"},
      {"<!--# var $h; $h{\"a\"} = 1; $h{\"b\"} = 2; print(delKeyOrIndex($h, \"a\", \"z\"), size($h)); "
       "var $x; $x[0] = 1; $x[1] = 2; delKeyOrIndex($x, 0); print(size($x), $x[1]); -->",
       "1112"},
      {"<!--# print(strlen(\"\xC5\xBElu\xC5\xA5\"), strlen(\"\")); -->", "40"},
      // substr takes its start as unsigned: a negative start lies beyond.
      {"<!--# print(substr(\"abcdef\", 2), \"|\", substr(\"abc\", 5), \"|\", substr(\"abc\", -1), \"|\");"
       " print(substr(\"abcdef\", 1, 2), \"|\", substr(\"abcdef\", 4, 9), \"|\", substr(\"abcdef\", 4, -1)); -->",
       "cdef|||bc|ef|ef"},
      // rfind without `from` finds only an occurrence at position 0.
      {"<!--# print(find(\"abcabc\", \"c\", 3), find(\"abc\", \"x\"), find(\"abcabc\", \"b\"), \"|\","
       " rfind(\"abcabc\", \"abc\"), rfind(\"abcabc\", \"abc\", 5), rfind(\"xabc\", \"abc\")); -->",
       "5-11|03-1"},
      {"<!--# var $s = \"hello\"; var $r = case($s, \"U\"); print($r, \"|\", $s, \"|\", case(\"ABC\"), \"|\");"
       " print(case(\"heLLo\", \"u\"), \"|\", case(\"HeLLO\", \"L\")); -->",
       "Hello|Hello|abc|HELLO|heLLO"},
      // Czech letters change case too.
      {"<!--# var $s = \"\xC4\x8D\xC5\xBEluva\"; case($s, \"u\"); print($s, \"|\", case(\"\xC5\xBD\xC4\x8C\")); -->",
       "\xC4\x8C\xC5\xBDLUVA|\xC5\xBE\xC4\x8D"},
      {"<!--# var $s = \"  a  \"; var $t = $s; var $u = $s; trim($s, \"l\"); trim($t, \"R\"); trim($u);"
       " print(\"[\", $s, \"][\", $t, \"][\"); print($u, \"]\", trim(\"\\t\\r\\n x \\v\\f\")); -->",
       "[a  ][  a][a]x"},
      {"<!--# var $s = \"abcdef\"; var $t = $s; var $u = $s; replace($s, 1, 2); var $r = replace($t, 1, 2, \"XY\");"
       " replace($u, 7, 1, \"Q\"); print($s, \"|\", $t, \"|\", $r, \"|\"); print($u, \"|\", replace(\"abc\", 1, 9)); "
       "-->",
       "adef|aXYdef|aXYdef|abcdef|a"},
      {"<!--# print(chr(72, 105), chr(65601)); -->", "HiA"},
      {"<!--# var $o = ord(\"AB\"); print(ord(\"A\"), \"|\", size($o), $o[0], $o[1], \"|\", isEmpty(ord(\"\"))); -->",
       "65|26566|1"},
  };
  for (const BuiltinCase& c : cases) EXPECT_EQ(BuiltinOutput(c.page), c.output) << c.page;
}

TEST(ScriptBuiltins, RandomNumbersStayInTheirRange) {
  // Over 10 000 draws both ends of 5..10 are reached and nothing falls out.
  const std::string page =
      "<!--# var $out = 0; var $low = 0; var $high = 0; var $six = 0;"
      " for (var $i = 0; $i < 10000; $i = $i + 1) { var $r = rand(10, 5);"
      " if ($r < 5 || $r > 10) $out = $out + 1; if ($r == 5) $low = 1; if ($r == 10) $high = 1;"
      " var $q = rand(6); if ($q < 0 || $q > 6) $six = $six + 1; }"
      " print($out, $low, $high, $six); -->";
  EXPECT_EQ(BuiltinOutput(page), "0110");
  // The full 64-bit range answers the drawn number, without a trap.
  EXPECT_EQ(BuiltinOutput("<!--# var $lo = -9223372036854775807 - 1; var $r = rand($lo, 9223372036854775807);"
                          " var $z = rand(); print(isScalar($r), isScalar($z), rand(3, 3)); -->"),
            "113");
}

TEST(ScriptBuiltins, LockCountsAndTheirRelease) {
  ScriptRunPage page(
      "<!--# var $a = LockApp(); var $b = LockApp(); var $c = UnlockApp(); var $d = UnlockSession();"
      " var $e = LockSession(); var $t = TakeAppOwnership(); print($a, $b, $c, $d, $e, $t); -->");
  const ScriptPageRun run = page.Run();
  EXPECT_EQ(run.outcome, ScriptPageOutcome::kCompleted);
  // No user: the session built-ins do nothing. The application lock, owned
  // by this thread, is not taken over.
  EXPECT_EQ(run.output, "121000");
  // With besafe the level still held went at the end of the run.
  EXPECT_EQ(page.site().application.lock.Owner(), 0U);
}

TEST(ScriptBuiltins, RegularExpressions) {
  ScriptPageSettings capped;
  capped.run.max_match = 3;
  struct RegexCase {
    const char* page;
    const char* rendered;
    ScriptPageSettings settings;
  };
  const RegexCase cases[] = {
      {"<!--# var $s = \"a1b22\"; $application{\"r\"} = regex($s, \"[0-9]+\"); -->", "[[1,],[22,],]", {}},
      {"<!--# var $s = \"a1b22\"; $application{\"r\"} = regex($s, \"[0-9]+\", \"f\"); -->", "[[1,],b22,]", {}},
      {"<!--# var $s = \"a1b22\"; $application{\"r\"} = regex($s, \"x\", \"F\"); -->", "-", {}},
      {"<!--# $application{\"r\"} = regex(\"abc\", \"a(b)c\", \"m\"); -->", "[abc,b,]", {}},
      {"<!--# $application{\"r\"} = regex(\"abcd\", \"a(b)c\", \"m\"); -->", "-", {}},
      {"<!--# $application{\"r\"} = regex(\"ac\", \"a(b)?c\", \"m\"); -->", "[ac,,]", {}},
      {"<!--# $application{\"r\"} = regex(\"aaaaa\", \"a\"); -->", "[[a,],[a,],[a,],Maximal results count reached!,]",
       capped},
      // A pattern matching the empty text reaches the cap.
      {"<!--# $application{\"r\"} = regex(\"ab\", \"x*\"); -->", "[[,],[,],[,],Maximal results count reached!,]",
       capped},
      // The text after a match is a new subject: "^" matches again.
      {"<!--# $application{\"r\"} = regex(\"aab\", \"^a\"); -->", "[[a,],[a,],]", {}},
      {"<!--# $application{\"r\"} = regex(\"aab\", \"^a\", \"s\", \"\", \"notBOL\"); -->", "-", {}},
      // icase folds Czech letters; without it they differ.
      {"<!--# $application{\"r\"} = regex(\"\xC4\x8C\", \"\xC4\x8D\", \"m\", \"icase\"); -->", "[\xC4\x8C,]", {}},
      {"<!--# $application{\"r\"} = regex(\"\xC4\x8C\", \"\xC4\x8D\", \"m\"); -->", "-", {}},
      // In basic syntax "+" is an ordinary character.
      {"<!--# $application{\"r\"} = regex(\"a+b\", \"a+b\", \"m\", \"basic\"); -->", "[a+b,]", {}},
      {"<!--# $application{\"r\"} = regex(\"aab\", \"a+b\", \"m\", \"extended\"); -->", "[aab,]", {}},
      // Characters beyond the basic plane stay whole.
      {"<!--# $application{\"r\"} = regex(\"x\xF0\x9F\x98\x80y\", \"x(.)y\", \"m\"); -->",
       "[x\xF0\x9F\x98\x80y,\xF0\x9F\x98\x80,]",
       {}},
  };
  for (const RegexCase& c : cases) EXPECT_EQ(BuiltinApplicationResult(c.page, c.settings), c.rendered) << c.page;

  const BuiltinCase replacements[] = {
      {"<!--# var $s = \"foo\"; regexreplace($s, \"o\", \"0\"); print($s); -->", "f00"},
      {"<!--# var $s = \"foo\"; var $r = regexreplace($s, \"o\", \"0\", \"\", \"firstOnly\"); print($s, $r); -->",
       "f0of0o"},
      {"<!--# print(regexreplace(\"abc\", \"(b)\", \"[\\\\1&]\", \"\", \"sed\")); -->", "a[bb]c"},
      {"<!--# print(regexreplace(\"a1b2\", \"[0-9]\", '<$&>', \"\", \"noCopy\")); -->", "<1><2>"},
      {"<!--# print(regexreplace(\"ab\", \"(a)\", '$1$$')); -->", "a$b"},
      {"<!--# print(regexreplace(\"ABa\", \"a\", \"x\", \"icase\")); -->", "xBx"},
  };
  for (const BuiltinCase& c : replacements) EXPECT_EQ(BuiltinOutput(c.page), c.output) << c.page;
}

void RunScriptOnWorkerStack(const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 2U << 20U), 0);
  pthread_t thread;
  auto call = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

TEST(ScriptBuiltins, HostilePatternsEndTheRunAndTheThreadGoesOn) {
  struct HostileCase {
    const char* page;
    bool may_complete;  // a match within the engine's bounds is also right
  };
  const HostileCase cases[] = {
      {"before<!--# print(\"x\"); $application{\"r\"} = regex(\"abc\", \"(a\"); print(\"never\"); -->", false},
      {"before<!--# print(\"x\"); regexreplace(\"abc\", \"[b\", \"\"); print(\"never\"); -->", false},
      {"before<!--# var $s = \"ab\"; for (var $i = 0; $i < 16; $i = $i + 1) { $s = $s . $s; } print(\"x\");"
       " $application{\"r\"} = regex($s, \"(a|b)*c\"); -->",
       true},
      {"before<!--# var $s = \"a\"; for (var $i = 0; $i < 5; $i = $i + 1) { $s = $s . $s; } print(\"x\");"
       " $application{\"r\"} = regex($s, \"(a*)*b\"); -->",
       true},
  };
  for (const HostileCase& c : cases) {
    RunScriptOnWorkerStack([&c] {
      ScriptRunPage page(c.page);
      const ScriptPageRun run = page.Run();
      if (run.outcome == ScriptPageOutcome::kCompleted) {
        EXPECT_TRUE(c.may_complete) << c.page;
        EXPECT_EQ(run.output, "beforex") << c.page;
      } else {
        // Ended like a stop: what was printed stays, nothing is appended.
        EXPECT_EQ(run.outcome, ScriptPageOutcome::kStopped) << c.page;
        EXPECT_EQ(run.output, "beforex") << c.page;
        EXPECT_NE(run.fault.find("regex"), std::string::npos) << c.page << ": " << run.fault;
      }
      // The same thread serves its next page.
      ScriptRunPage next("<!--# var $r = regex(\"ab\", \"b\", \"f\"); print($r[0][0], \"ok\"); -->");
      EXPECT_EQ(next.Run().output, "bok") << c.page;
    });
  }
}

}  // namespace
}  // namespace vantorel
