/*
 * Decides whether a pattern admits a target by turning either pattern form into one Boost
 * expression with syntax and match flags. MatchesTargetPattern checks the sizes before any
 * translation or compiling, then searches the target. Refusals for a broken pattern or an exceeded
 * bound go through RefuseTargetPattern and may be logged; an ordinary mismatch is just false.
 * Nothing is kept between calls, so each one that gets that far compiles its expression anew.
 */
#include "users/oauth_target_pattern.h"

#include <boost/regex.hpp>
#include <exception>
#include <string>

#include "foundation/log/general_log.h"
#include "users/oauth_client_request.h"
#include "users/secret_texts.h"

namespace vantorel {
namespace {

struct CompiledTargetPattern {
  bool well_formed = true;  // the option letters end in '>'
  std::string expression;
  boost::regex::flag_type syntax = boost::regex::ECMAScript;
  // Any match will do, since only yes or no is wanted and not which text matched.
  boost::match_flag_type match = boost::match_any;
};

// The pattern must not be empty, because its first character is read unchecked; the caller answers
// empty patterns itself.
CompiledTargetPattern ReadTargetPattern(std::string_view pattern) {
  CompiledTargetPattern compiled;
  // This form is case-sensitive unless 'i' is given, and may match anywhere in the target unless
  // 'C' is given. For "<i>shop" the scan stops at index 2 and the expression starts at 3.
  if (pattern.front() == '<' || pattern.front() == '>') {
    std::size_t at = 1;
    if (pattern.front() == '<') {
      for (; at < pattern.size() && pattern[at] != '>'; ++at) {
        switch (pattern[at]) {
          case 'i':
            compiled.syntax |= boost::regex::icase;
            break;
          case 'c':
            compiled.syntax |= boost::regex::collate;
            break;
          // A syntax letter starts the options afresh.
          case 'b':
            // Assigns instead of adding, so letter order counts: "<ib>" loses the case option,
            // "<bi>" keeps it. Match letters live in the other field and survive.
            compiled.syntax = boost::regex::basic;
            break;
          case 'e':
            compiled.syntax = boost::regex::extended;
            break;
          case 'a':
            compiled.syntax = boost::regex::awk;
            break;
          case 'g':
            compiled.syntax = boost::regex::grep;
            break;
          case 'B':
            compiled.match |= boost::match_not_bol;
            break;
          case 'E':
            compiled.match |= boost::match_not_eol;
            break;
          case 'N':
            compiled.match |= boost::match_not_bow;
            break;
          case 'R':
            compiled.match |= boost::match_not_eow;
            break;
          case 'A':
            compiled.match |= boost::match_any;
            break;
          case 'C':
            compiled.match |= boost::match_continuous;
            break;
          // Unknown letters are skipped without a refusal.
          default:
            break;
        }
      }
      // Without its '>' the pattern would be the empty expression, which
      // admits every target.
      if (at == pattern.size()) compiled.well_formed = false;
      ++at;
    }
    // When '>' is missing, the index is already one past the end and substr would throw, hence the
    // condition.
    if (compiled.well_formed) compiled.expression = pattern.substr(at);
    return compiled;
  }
  for (const char c : pattern) {
    if (c == '*') {
      compiled.expression += ".*";
    } else if (c == '.' || c == '+' || c == '?') {
      compiled.expression += '\\';
      compiled.expression += c;
    } else {
      compiled.expression += c;
    }
  }
  compiled.syntax |= boost::regex::icase;
  // The target begins with the pattern; whatever follows is admitted.
  compiled.match |= boost::match_continuous;
  return compiled;
}

// Returns false in every case so that callers can return its result directly; a null log only
// drops the message.
bool RefuseTargetPattern(NSquemot::GeneralLog* log, std::string_view pattern, const char* why) {
  if (log != nullptr) {
    const std::string text = LoggableOutsideText(std::string(why) + ": " + std::string(pattern));
    (void)log->LogText(kMsgWebAuthProfileMissing, text.c_str());
  }
  return false;
}

}  // namespace

bool MatchesTargetPattern(std::string_view pattern, std::string_view target, NSquemot::GeneralLog* log) {
  if (pattern.empty()) return true;
  // A pattern of 1024 characters is still tried. A longer one is logged by its first 64 characters
  // only, which keeps the entry short.
  if (pattern.size() > kMostTargetPattern) return RefuseTargetPattern(log, pattern.substr(0, 64), "pattern too long");
  if (target.size() > kMostPatternTarget) return RefuseTargetPattern(log, pattern, "target too long for the pattern");
  const CompiledTargetPattern compiled = ReadTargetPattern(pattern);
  if (!compiled.well_formed) return RefuseTargetPattern(log, pattern, "option letters without '>'");
  // Covers both steps: the constructor throws on a malformed expression, and the search throws
  // when it becomes too complex.
  try {
    const boost::regex expression(compiled.expression, compiled.syntax);
    return boost::regex_search(target.begin(), target.end(), expression, compiled.match);
  } catch (const std::exception& error) {
    return RefuseTargetPattern(log, pattern, error.what());
  }
}

}  // namespace vantorel
