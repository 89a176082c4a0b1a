// Stored-file names: the successor of the highest stored name, the
// extension cut, the numbered layout a stored name from the database must
// have, and the top counter's end.
#include "filestores/stored_file_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Returns UTF-8 so the results compare with plain char literals and print readably when a check
// fails.
std::string StoredNameUtf8(const FileNameCounters& counters, std::u16string_view extension = {}) {
  return NSquemot::ToUtf8(StoredNameOf(counters, extension));
}

// Low and middle counters run from 0 to 999 and the top one from 0 to 65535; a larger value makes
// the whole name unparsable. A name with two levels carries no low counter to raise, so the
// successor opens a new top folder: 12/345 gives 13/0/0. At 65535/3 no further top folder exists,
// so the name still parses but the counters are exhausted.
TEST(StoredFileNames, TheNextCountersFollowTheHighestStoredName) {
  const struct {
    std::optional<std::u16string_view> highest;
    bool parsed;
    FileNameCounters next;
    bool exhausted;
  } cases[] = {
      {std::nullopt, true, {0, 0, 0}, false},  // no stored file yet
      {u"000000000/000000000/000000000", true, {0, 0, 1}, false},
      {u"000000004/000000999/000000999.pdf", true, {5, 0, 0}, false},  // both roll over
      {u"000000004/000000007/000000999", true, {4, 8, 0}, false},      // low rolls over
      {u"7/8/9.tar.gz", true, {7, 8, 10}, false},
      {u"12/345", true, {13, 0, 0}, false},  // two levels: a new top folder
      {u"12/345.pdf", true, {13, 0, 0}, false},
      {u"065534/999/999", true, {65535, 0, 0}, false},
      {u"65535/999/998", true, {65535, 999, 999}, false},
      {u"65535/999/999", true, {65535, 999, 999}, true},  // the last name is taken
      {u"65535/3", true, {65535, 0, 0}, true},
      {u"65536/0/0", false, {}, false},
      {u"1/1000/0", false, {}, false},
      {u"1/0/1000", false, {}, false},
      {u"", false, {}, false},
      {u"abc", false, {}, false},
      {u"12", false, {}, false},
      {u"12/", false, {}, false},
      {u"12/3/", false, {}, false},
      {u" 1/2/3", false, {}, false},
      {u"-1/2/3", false, {}, false},
      {u"999999999/999999999/999999999", false, {}, false},  // the placeholder is no counter name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.highest ? NSquemot::ToUtf8(std::u16string(*c.highest)) : "NULL");
    // Nonzero start values reveal a refused name that touches the counters: zeros would look the
    // same as a reset.
    FileNameCounters counters{1, 2, 3};
    bool exhausted = false;
    EXPECT_EQ(SetNextCounters(c.highest, counters, exhausted), c.parsed);
    // The outer parentheses are needed because the preprocessor does not group by braces; without
    // them the commas in {1, 2, 3} would split the macro's arguments.
    EXPECT_EQ(counters, (c.parsed ? c.next : FileNameCounters{1, 2, 3}));
    EXPECT_EQ(exhausted, c.exhausted);
  }
}

// The result tells whether the step entered another folder, which happens when the low counter
// rolls over: 4/999/999 carries twice and becomes 5/0/0. At 65535/999/999 the counters stay put,
// the result is false and exhausted is set, so a caller has to look at the flag to tell this from
// an ordinary step.
TEST(StoredFileNames, AdvancingRollsOverAndNeverWrapsTheTop) {
  const struct {
    FileNameCounters from;
    FileNameCounters to;
    bool new_folder;
    bool exhausted;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1}, false, false},
      {{0, 0, 999}, {0, 1, 0}, true, false},
      {{4, 999, 999}, {5, 0, 0}, true, false},
      {{65535, 998, 999}, {65535, 999, 0}, true, false},
      {{65535, 999, 998}, {65535, 999, 999}, false, false},
      {{65535, 999, 999}, {65535, 999, 999}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StoredNameUtf8(c.from));
    FileNameCounters counters = c.from;
    bool exhausted = false;
    EXPECT_EQ(AdvanceCounters(counters, exhausted), c.new_folder);
    EXPECT_EQ(counters, c.to);
    EXPECT_EQ(exhausted, c.exhausted);
  }
}

// The extension ends at the first character such as a blank, slash, question mark or percent sign,
// and at six characters at the latest; an inner dot counts as one of the six, so tar.gz just fits.
// The dot depends on the extension passed in, not on what is left of it: a blank first character
// gives a bare dot, an empty extension gives none.
TEST(StoredFileNames, TheExtensionKeepsAtMostSixPlainCharacters) {
  const struct {
    std::u16string_view extension;
    const char* name;
  } cases[] = {
      {u"pdf", "000000001/000000002/000000003.pdf"},
      {u"jpeg?x=1", "000000001/000000002/000000003.jpeg"},
      {u"longext1", "000000001/000000002/000000003.longex"},
      {u"tar.gz", "000000001/000000002/000000003.tar.gz"},
      {u" pdf", "000000001/000000002/000000003."},  // a leading blank leaves a bare dot
      {u"a/b", "000000001/000000002/000000003.a"},
      {u"a\\b", "000000001/000000002/000000003.a"},
      {u"x%y", "000000001/000000002/000000003.x"},
      {u"\"<>|*:", "000000001/000000002/000000003."},
      {u"", "000000001/000000002/000000003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoredNameUtf8({1, 2, 3}, c.extension), c.name);
  }
  EXPECT_EQ(StoredNameUtf8({65535, 999, 0}), "000065535/000000999/000000000");
  // The folder is the first two levels in the same nine-digit padding, without a closing slash.
  EXPECT_EQ(NSquemot::ToUtf8(CounterFolderOf(5, 0)), "000000005/000000000");
}

// The accepted form is 29 characters, three groups of nine digits joined by slashes, then nothing
// or a dot with up to six plain characters. This is stricter than SetNextCounters, which parses
// 12/345 while it is refused here.
TEST(StoredFileNames, OnlyTheNumberedLayoutBuildsAPath) {
  const struct {
    std::u16string_view name;
    bool numbered;
  } cases[] = {
      {u"000000001/000000002/000000003", true},
      {u"000000001/000000002/000000003.pdf", true},
      {u"000000001/000000002/000000003.longex", true},
      {u"000000001/000000002/000000003.", true},
      {u"000000001/000000002/000000003.longext", false},
      {u"000000001/000000002/000000003.a/b", false},
      {u"000000001/000000002/000000003.a\\b", false},
      {u"000000001/000000002/000000003x", false},
      {u"000000001/000000002/00000003", false},
      {u"000000001\\000000002\\000000003", false},
      {u"../../../etc/passwd", false},
      {u"000000001/../000000002/00000", false},
      {u"12/345", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NSquemot::ToUtf8(std::u16string(c.name)));
    EXPECT_EQ(IsNumberedStoredName(c.name), c.numbered);
  }
  // The length is given because a constructor without it would stop at the zero character and see
  // a valid name ending in .a. The 33 are the 29 of the layout plus dot, a, zero and b.
  const std::u16string with_nul(u"000000001/000000002/000000003.a\0b", 33);
  EXPECT_FALSE(IsNumberedStoredName(with_nul));
}

}  // namespace
}  // namespace vantorel
