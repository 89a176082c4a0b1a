/*
 * Runs the script's regular-expression calls: each one compiles its pattern anew, widens the
 * subject to one code point per character, lets Boost search it and narrows what was found back to
 * UTF-16 script values. Both entry points share the same helpers for syntax words, match flags and
 * text conversion. Exceptions thrown on the way are caught in the entry points, which pass the
 * reason to the run and answer false. The one thing kept between calls is the locale.
 */
#include "script/run/script_regex.h"

#include <boost/regex.hpp>
#include <exception>
#include <locale>
#include <string>
#include <type_traits>

namespace vantorel {
namespace {

constexpr std::u16string_view kMaximalResultsText = u"Maximal results count reached!";

// Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. A surrogate without its partner passes through as its own character, so RegexNarrowed
// gives it back unchanged.
std::wstring RegexWide(const std::u16string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
      ++i;
    } else {
      wide.push_back(static_cast<wchar_t>(unit));
    }
  }
  return wide;
}

// The reverse of RegexWide: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower ten
// bits 0x200 give D83D DE00.
std::u16string RegexNarrowed(std::wstring::const_iterator begin, std::wstring::const_iterator end) {
  std::u16string text;
  for (auto at = begin; at != end; ++at) {
    // wchar_t is a signed 32-bit type here; a code point is never negative.
    const auto value = static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(*at));
    if (value >= 0x10000 && value <= 0x10FFFF) {
      text.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(value));
    }
  }
  return text;
}

// A case-sensitive substring test, so option words need no particular separator, but a word that
// contains another must be tested first.
bool HasWord(const std::u16string& text, std::u16string_view word) { return text.find(word) != std::u16string::npos; }

// Hands out a reference, not a copy: `none` has to outlive the use of the result, and so does the
// argument's own text.
const std::u16string& OptionalText(VariantValue* const* arguments, std::size_t count, std::size_t at,
                                   const std::u16string& none) {
  return at < count ? arguments[at]->AsString() : none;
}

// Exactly one grammar is chosen, the first that is found, with ECMAScript when none is named.
// "egrep" contains "grep" and therefore has to be tested before it. The modifiers are then added
// to the grammar, so "egrep icase" gives both.
boost::regex_constants::syntax_option_type RegexSyntax(const std::u16string& words) {
  namespace rc = boost::regex_constants;
  rc::syntax_option_type syntax = rc::ECMAScript;
  if (HasWord(words, u"basic")) {
    syntax = rc::basic;
  } else if (HasWord(words, u"extended")) {
    syntax = rc::extended;
  } else if (HasWord(words, u"awk")) {
    syntax = rc::awk;
  } else if (HasWord(words, u"egrep")) {
    syntax = rc::egrep;
  } else if (HasWord(words, u"grep")) {
    syntax = rc::grep;
  }
  if (HasWord(words, u"icase")) syntax |= rc::icase;
  if (HasWord(words, u"nosubs")) syntax |= rc::nosubs;
  if (HasWord(words, u"optimize")) syntax |= rc::optimize;
  if (HasWord(words, u"collate")) syntax |= rc::collate;
  return syntax;
}

// Words it does not know are ignored here; RunScriptRegexReplace tests the same text again for its
// format words.
boost::regex_constants::match_flag_type RegexMatchFlags(const std::u16string& words) {
  namespace rc = boost::regex_constants;
  rc::match_flag_type flags = rc::match_default;
  if (HasWord(words, u"notBOL")) flags |= rc::match_not_bol;
  if (HasWord(words, u"notEOL")) flags |= rc::match_not_eol;
  if (HasWord(words, u"notBOW")) flags |= rc::match_not_bow;
  if (HasWord(words, u"notEOW")) flags |= rc::match_not_eow;
  if (HasWord(words, u"any")) flags |= rc::match_any;
  if (HasWord(words, u"notNULL")) flags |= rc::match_not_null;
  if (HasWord(words, u"continuous")) flags |= rc::match_continuous;
  return flags;
}

const std::locale& RegexLocale() {
  // Built once and only read afterwards.
  static const std::locale kLocale = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      // A system without the C.UTF-8 locale still gets working expressions, with the classic
      // locale's character rules.
      return std::locale::classic();
    }
  }();
  return kLocale;
}

boost::wregex CompileRegex(const std::u16string& pattern, const std::u16string& syntax_words) {
  boost::wregex expression;
  // The locale has to be set before the pattern is assigned, because the pattern is compiled under
  // it. A malformed pattern throws from assign, and the callers catch it.
  expression.imbue(RegexLocale());
  expression.assign(RegexWide(pattern), RegexSyntax(syntax_words));
  return expression;
}

// Element 0 is the whole match and element n is group n. A group that took no part is stored as
// empty text, which keeps the later groups at their own numbers.
void StoreGroups(const boost::wsmatch& match, VariantValue& target) {
  const auto groups = static_cast<int>(match.size());
  for (int group = 0; group < groups; ++group) {
    const auto& sub = match[group];
    target.Element(group).SetString(
        std::u16string_view(sub.matched ? RegexNarrowed(sub.first, sub.second) : std::u16string()));
  }
}

// Element k of the result receives the groups of match k. With a cap of 3, matches fill elements 0
// to 2 and element 3 gets the notice, without a look at whether a fourth match exists. A cap of 0
// counts as 10000.
void CollectMatches(const boost::wregex& expression, const std::wstring& subject,
                    boost::regex_constants::match_flag_type flags, uint32_t max_match, VariantValue& result) {
  const uint32_t cap = max_match == 0 ? 10000 : max_match;
  auto from = subject.cbegin();
  boost::wsmatch match;
  for (int64_t k = 0;; ++k) {
    // The text after a match is searched as a new subject.
    if (!boost::regex_search(from, subject.cend(), match, expression, flags)) return;
    StoreGroups(match, result.Element(k));
    if (static_cast<uint64_t>(k) + 1 >= cap) {
      result.Element(static_cast<int64_t>(cap)).SetString(kMaximalResultsText);
      return;
    }
    from = match[0].second;
  }
}

}  // namespace

// Needs at least two arguments. The result's shape depends on the mode: 's' gives an array of
// matches, each an array of groups; 'f' gives the first match's groups in element 0 and the text
// after it in element 1; other modes put the groups straight into the result. No match leaves it
// cleared.
bool RunScriptRegex(ScriptRun& run, VariantValue* const* arguments, std::size_t count, VariantValue& result) {
  result.Clear();
  const std::u16string none;
  try {
    const boost::wregex expression = CompileRegex(arguments[1]->AsString(), OptionalText(arguments, count, 3, none));
    const auto flags = RegexMatchFlags(OptionalText(arguments, count, 4, none));
    const std::wstring subject = RegexWide(arguments[0]->AsString());
    char16_t mode = u's';
    if (count > 2) {
      const std::u16string& text = arguments[2]->AsString();
      // Only the first character counts, in either case. An empty mode text is not the default
      // 's': it becomes 0 and ends in the full-match branch.
      mode = text.empty() ? char16_t{0} : text.front();
      if (mode >= 'A' && mode <= 'Z') mode = static_cast<char16_t>(mode + 32);
    }
    // The match keeps iterators into `subject`, which must stay alive and unchanged until the
    // groups are stored.
    boost::wsmatch match;
    if (mode == 's') {
      CollectMatches(expression, subject, flags, run.settings().max_match, result);
    } else if (mode == 'f') {
      if (boost::regex_search(subject, match, expression, flags)) {
        StoreGroups(match, result.Element(0));
        result.Element(1).SetString(std::u16string_view(RegexNarrowed(match[0].second, subject.cend())));
      }
    } else if (boost::regex_match(subject, match, expression, flags)) {
      StoreGroups(match, result);
    }
  } catch (const std::exception& error) {
    // Matches collected before the engine gave up are dropped, so a failed call leaves no partial
    // result.
    result.Clear();
    run.Fail(std::string("regex: ") + error.what());
    return false;
  }
  return true;
}

// Needs at least three arguments; syntax and flags sit at the same positions as in RunScriptRegex.
bool RunScriptRegexReplace(ScriptRun& run, VariantValue* const* arguments, std::size_t count, VariantValue* result) {
  const std::u16string none;
  std::u16string replaced;
  try {
    const boost::wregex expression = CompileRegex(arguments[1]->AsString(), OptionalText(arguments, count, 3, none));
    const std::u16string& flag_words = OptionalText(arguments, count, 4, none);
    auto flags = RegexMatchFlags(flag_words);
    // These three steer how the output is built, not what matches: "noCopy" leaves out the text
    // between matches, and "firstOnly" replaces just the first one.
    if (HasWord(flag_words, u"sed")) flags |= boost::regex_constants::format_sed;
    if (HasWord(flag_words, u"noCopy")) flags |= boost::regex_constants::format_no_copy;
    if (HasWord(flag_words, u"firstOnly")) flags |= boost::regex_constants::format_first_only;
    const std::wstring format = RegexWide(arguments[2]->AsString());
    const std::wstring subject = RegexWide(arguments[0]->AsString());
    const std::wstring out = boost::regex_replace(subject, expression, format, flags);
    replaced = RegexNarrowed(out.cbegin(), out.cend());
  } catch (const std::exception& error) {
    run.Fail(std::string("regexreplace: ") + error.what());
    return false;
  }
  // Written only after the whole replacement succeeded, so a failure leaves the subject's text as
  // it was.
  arguments[0]->SetString(std::u16string_view(replaced));
  if (result != nullptr) result->CopyAssign(*arguments[0]);
  return true;
}

}  // namespace vantorel
