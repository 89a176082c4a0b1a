// Which targets a web-auth profile's pattern admits: wildcards by host and
// prefix in any case, regular expressions with their option letters, and
// patterns that must admit nothing (broken, too long a target, a match that
// runs away), also on the smallest stack a worker thread has.
#include "users/oauth_target_pattern.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <string>
#include <vector>

#include "captured_log.h"
#include "users/oauth_client_request.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;

TEST(OAuthTargetPattern, WildcardsAndExpressions) {
  struct Case {
    const char* pattern;
    const char* target;
    bool admitted;
  };
  const Case cases[] = {
      // Wildcards: the target begins with the pattern, in any case.
      {"https://*.example.com/", "https://api.example.com/v1/items?x=1", true},
      {"https://*.example.com/", "HTTPS://API.Example.COM/any/path", true},
      {"https://*.example.com/", "https://api.other.com/", false},
      {"https://*.example.com/", "https://example.com.evil.net/", false},
      {"https://api.example.com", "https://apixexample.com", false},  // '.' is itself
      {"a+b?", "a+b?c", true},
      {"a+b?", "aab", false},
      {"imap.example.com", "imap.example.com", true},
      {"imap.example.com", "smtp.example.com", false},
      {"", "anything", true},
      // Expressions: options up to '>', or none after a leading '>'.
      {">^https://api\\.example\\.com/", "https://api.example.com/x", true},
      {">^https://api\\.example\\.com/", "HTTPS://API.EXAMPLE.COM/x", false},
      {"<i>^https://api\\.example\\.com/", "HTTPS://API.EXAMPLE.COM/x", true},
      {">example", "https://example.org", true},     // found anywhere
      {"<C>example", "https://example.org", false},  // continuous: from the start
      {"<C>https", "https://example.org", true},
      {"<B>^https", "https://example.org", false},  // not at the beginning of a line
      {"<E>org$", "https://example.org", false},
      // A syntax letter resets the letters before it.
      {"<ie>^HTTPS", "https://example.org", false},
      {"<ei>^HTTPS", "https://example.org", true},
      {"<b>^a\\{2\\}$", "aa", true},  // basic syntax braces
      {"<e>^a{2}$", "aa", true},
      {"<g>^a\\{2\\}$", "aa", true},
      {"<xyz>^a$", "a", true},  // other letters are ignored
  };
  for (const Case& c : cases) {
    CapturedLog log;
    EXPECT_EQ(MatchesTargetPattern(c.pattern, c.target, &log), c.admitted) << c.pattern << " / " << c.target;
    EXPECT_TRUE(log.lines().empty()) << c.pattern;
  }
}

TEST(OAuthTargetPattern, BrokenOrBoundlessPatternsAdmitNothing) {
  struct Case {
    const char* what;
    std::string pattern;
    std::string target;
  };
  const Case cases[] = {
      {"wildcard with an open group", "https://(api.example.com/", "https://(api.example.com/"},
      {"expression that does not compile", ">[a-", "[a-"},
      {"options without the expression's end", "<i", "i"},
      {"target past the bound", "https://*", "https://x/" + std::string(kMostPatternTarget, 'a')},
      {"pattern past the bound", "https://" + std::string(kMostTargetPattern, 'a'),
       "https://" + std::string(kMostTargetPattern, 'a')},
      {"runaway backtracking", ">^(a|aa)*(a|aa)*(a|aa)*b$", std::string(kMostPatternTarget, 'a')},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    EXPECT_FALSE(MatchesTargetPattern(c.pattern, c.target, &log)) << c.what;
    const std::vector<std::string> texts = log.Texts(kMsgWebAuthProfileMissing);
    ASSERT_EQ(texts.size(), 1U) << c.what;
    EXPECT_LE(texts[0].size(), 2047U) << c.what;
  }
}

struct PatternOnSmallStack {
  std::string pattern;
  std::string target;
  bool admitted = true;
};

void* MatchPatternOnSmallStack(void* argument) {
  auto* job = static_cast<PatternOnSmallStack*>(argument);
  job->admitted = MatchesTargetPattern(job->pattern, job->target, nullptr);
  return nullptr;
}

// The worst patterns at the longest target, on the 256 KiB stack of the
// smallest worker thread: the match ends (admitting or not) instead of
// overflowing the stack.
TEST(OAuthTargetPattern, LongestTargetOnTheSmallestStack) {
  const std::vector<PatternOnSmallStack> jobs = {
      {">^(a|b)*$", std::string(kMostPatternTarget, 'a'), true},
      {">^((a)|(b))*c", std::string(kMostPatternTarget, 'a'), false},
      {"https://*", "https://" + std::string(kMostPatternTarget - 8, 'a'), true},
  };
  for (const PatternOnSmallStack& expected : jobs) {
    PatternOnSmallStack job{expected.pattern, expected.target, !expected.admitted};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, std::size_t{256} * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &MatchPatternOnSmallStack, &job), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    (void)pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.admitted, expected.admitted) << expected.pattern;
  }
}

}  // namespace
}  // namespace vantorel
