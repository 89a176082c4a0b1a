// Host-name matching, which configuration serves which name, and URL
// handler host matching.
#include <gtest/gtest.h>

#include <cctype>

#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/host_context_map.h"
#include "certificates/listeners/url_handler.h"
#include "foundation/net/socket.h"

namespace vantorel {
namespace {

// A wildcard stands for exactly one label: x.b.test matches *.b.test, while y.x.b.test has one
// label too many and b.test one too few. The label may be empty, as in .b.test, and a bare * is no
// wildcard. A trailing dot is significant.
TEST(HostNameMatchesTest, ExactNamesIgnoreCaseAndWildcardsCoverOneLabel) {
  struct Case {
    const char* certificate;
    const char* host;
    bool matches;
  };
  const Case cases[] = {
      {"a.test", "a.test", true},        {"A.Test", "a.TEST", true},
      {"a.test", "b.test", false},       {"*.b.test", "x.b.test", true},
      {"*.B.TEST", "x.b.test", true},    {"*.b.test", "b.test", false},
      {"*.b.test", "y.x.b.test", false}, {"*.b.test", "*.c.test", false},
      {"*.b.test", "*.b.test", true},    {"*", "a", false},
      {"*.b.test", "xb.test", false},    {"a.test", "a.test.", false},
      {"*.b.test", ".b.test", true},     {"", "", true},
      {"*.test", "a.test", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostNameMatches(c.certificate, c.host), c.matches) << c.certificate << " / " << c.host;
  }
}

TEST(CertificateConfigTest, CoversByCommonNameOrDnsNamesAndForgetsThem) {
  CertificateConfig configuration;
  configuration.host_name = "main.test";
  configuration.names = {"*.b.test", "other.test"};
  EXPECT_TRUE(configuration.Covers("MAIN.test"));
  EXPECT_TRUE(configuration.Covers("x.b.test"));
  EXPECT_TRUE(configuration.Covers("other.test"));
  // The bare domain lacks the label that *.b.test asks for, and it is not listed by itself.
  EXPECT_FALSE(configuration.Covers("b.test"));
  configuration.ClearNames();
  EXPECT_TRUE(configuration.host_name.empty());
  EXPECT_TRUE(configuration.names.empty());
  // The common name has to go along with the DNS names, or this would still match through
  // host_name.
  EXPECT_FALSE(configuration.Covers("main.test"));
}

// Configurations told apart by address only.
class HostContextMapTest : public ::testing::Test {
 protected:
  // The map's entries point at these members. map_ is declared last and so destroyed first, while
  // the configurations still exist.
  CertificateConfig exact_;
  CertificateConfig wildcard_;
  CertificateConfig any_;
  CertificateConfig nameless_;
  HostContextMap map_;
};

// Works through the lookup order by removing one fallback after another: exact name, the name with
// its first label replaced by *, the nameless entry, then "*". The count of 1 in the entries plays
// no part in what Resolve answers here.
TEST_F(HostContextMapTest, ResolvesExactThenWildcardThenTheFallbacks) {
  map_.Set("a.test", {&exact_, 1});
  map_.Set("*.b.test", {&wildcard_, 1});
  map_.Set("*", {&any_, 1});
  struct Case {
    const char* name;
    CertificateConfig* expected;
  };
  // y.x.b.test would need an entry *.x.b.test, so it falls to "*". A null and an empty name end
  // there as well, and a literal "*.b.test" finds the entry stored under that text.
  const Case with_any[] = {
      {"a.test", &exact_},   {"A.TEST", &exact_}, {"x.b.test", &wildcard_}, {".b.test", &wildcard_},  {"b.test", &any_},
      {"y.x.b.test", &any_}, {"unknown", &any_},  {nullptr, &any_},         {"*.b.test", &wildcard_}, {"", &any_},
  };
  for (const Case& c : with_any) EXPECT_EQ(map_.Resolve(c.name), c.expected) << (c.name ? c.name : "(none)");

  // The nameless entry wins over "*", with a name and without.
  map_.Set(nullptr, {&nameless_, 1});
  EXPECT_EQ(map_.Resolve("unknown"), &nameless_);
  EXPECT_EQ(map_.Resolve(nullptr), &nameless_);
  EXPECT_EQ(map_.Resolve("x.b.test"), &wildcard_);

  // Without either: a name that matches nothing gets nothing; no name gets
  // the first entry.
  map_.Erase(nullptr);
  map_.Erase("*");
  EXPECT_EQ(map_.Resolve("y.x.b.test"), nullptr);
  // Which entry comes first is up to the table's layout, so either one is accepted.
  CertificateConfig* first = map_.Resolve(nullptr);
  EXPECT_TRUE(first == &exact_ || first == &wildcard_);
  map_.Clear();
  EXPECT_TRUE(map_.Empty());
  EXPECT_EQ(map_.Resolve(nullptr), nullptr);
}

TEST_F(HostContextMapTest, AnOverlongNameStillFindsItsWildcard) {
  // The suffix has 306 characters (1 + 300 + 5), longer than a DNS name may be, so a lookup built
  // in a buffer of DNS size would lose its end. In the second lookup the label y is left over, and
  // with no fallback set the answer is null.
  const std::string suffix = "." + std::string(300, 'l') + ".test";
  map_.Set(("*" + suffix).c_str(), {&wildcard_, 1});
  EXPECT_EQ(map_.Resolve(("x" + suffix).c_str()), &wildcard_);
  EXPECT_EQ(map_.Resolve(("x.y" + suffix).c_str()), nullptr);
}

// Names short enough to sit in their slot and long ones kept beside the
// table, through growth, erasure, reuse of erased slots and overwrites: every
// name finds its own entry and no erased one answers.
TEST_F(HostContextMapTest, KeepsEveryNameThroughGrowthAndErasure) {
  auto name = [](int number) {
    // host1.test takes 10 characters; host3 gets the long label and comes to 71.
    std::string text = "host" + std::to_string(number);
    if (number % 3 == 0) text += "." + std::string(60, 'l');  // longer than a slot holds
    return text + ".test";
  };
  constexpr int kNames = 2000;
  for (int i = 0; i < kNames; ++i) map_.Set(name(i).c_str(), {i % 2 ? &exact_ : &wildcard_, 1});
  // Removes the 1000 even names. The next loop brings back the 500 divisible by 4, so 2, 6, 10 and
  // so on stay absent and 1500 names remain.
  for (int i = 0; i < kNames; i += 2) map_.Erase(name(i).c_str());
  for (int i = 0; i < kNames; i += 4) map_.Set(name(i).c_str(), {&any_, 2});       // back into erased slots
  for (int i = 1; i < kNames; i += 2) map_.Set(name(i).c_str(), {&nameless_, 3});  // overwritten in place
  for (int i = 0; i < kNames; ++i) {
    SCOPED_TRACE(name(i));
    const HostContextEntry* entry = map_.Find(name(i).c_str());
    if (i % 2 == 1) {
      // ASSERT, not EXPECT, because the entry is dereferenced next.
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->configuration, &nameless_);
      EXPECT_EQ(entry->count, 3);
    } else if (i % 4 == 0) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->configuration, &any_);
    } else {
      EXPECT_EQ(entry, nullptr);
    }
  }
  // Number 3 is odd and divisible by 3, so it checks that case is ignored for a long name that was
  // also overwritten. The cast keeps toupper's argument in its allowed range.
  std::string upper = name(3);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(map_.Resolve(upper.c_str()), &nameless_);
}

// Names set and erased far more often than the table ever holds at once:
// erased slots must never fill the table, or a search for an absent name
// would not end.
TEST_F(HostContextMapTest, ChurnKeepsSearchesEnding) {
  constexpr int kLive = 40;
  constexpr int kRounds = 200;
  // 8000 different names pass through (200 rounds of 40), but at most 80 are live at once, since a
  // round is added before the previous one is erased.
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kLive; ++i)
      map_.Set(("r" + std::to_string(round) + "-" + std::to_string(i)).c_str(), {&exact_, 1});
    if (round > 0) {
      for (int i = 0; i < kLive; ++i) map_.Erase(("r" + std::to_string(round - 1) + "-" + std::to_string(i)).c_str());
    }
    ASSERT_EQ(map_.Find("absent.test"), nullptr);
  }
  // Round 199 was never erased; round 198 was erased by the last pass.
  for (int i = 0; i < kLive; ++i) {
    EXPECT_NE(map_.Find(("r" + std::to_string(kRounds - 1) + "-" + std::to_string(i)).c_str()), nullptr);
    EXPECT_EQ(map_.Find(("r" + std::to_string(kRounds - 2) + "-" + std::to_string(i)).c_str()), nullptr);
  }
}

TEST(UrlHandlerTest, HostsCompareByteForByte) {
  struct Case {
    std::optional<std::string> handler_host;
    const char* request_host;
    bool matches;
  };
  // A handler without a host takes any request, even one with no host. One with a host refuses a
  // missing host, another case and an added port, unlike HostNameMatches, which ignores case.
  const Case cases[] = {
      {std::nullopt, nullptr, true}, {std::nullopt, "a.test", true}, {"a.test", nullptr, false},
      {"a.test", "a.test", true},    {"a.test", "A.test", false},    {"a.test", "a.test:443", false},
  };
  for (const Case& c : cases) {
    UrlHandler handler(nullptr, "/.well-known/acme-challenge/x", c.handler_host);
    // 16 is the length of the request line including \r\n. The requested path / is not the
    // handler's path, yet matches are expected: the host alone decides here.
    EXPECT_EQ(handler.Match("GET / HTTP/1.1\r\n", 16, c.request_host), c.matches)
        << c.handler_host.value_or("(none)") << " / " << (c.request_host ? c.request_host : "(none)");
  }
  UrlHandler handler(nullptr, "/p", std::nullopt);
  NSquemot::Socket connection(nullptr);
  char head[] = "GET";
  char response[16];
  // The buffer size is 4 because of the literal's terminator, while 3 characters are in use.
  // Handle answers 0 both times, and Hits still has to count each call.
  EXPECT_EQ(handler.Handle(connection, head, sizeof head, 3, response, sizeof response, nullptr), 0);
  EXPECT_EQ(handler.Handle(connection, head, sizeof head, 3, response, sizeof response, nullptr), 0);
  EXPECT_EQ(handler.Hits(), 2u);
}

}  // namespace
}  // namespace vantorel
