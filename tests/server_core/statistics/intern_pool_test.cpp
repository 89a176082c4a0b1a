// The statistics' name pool: one address per text for the pool's life, and
// long names pooled whole.
#include "server_core/statistics/intern_pool.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

TEST(InternPool, OneAddressPerTextAndNoneForNone) {
  InternPool pool;
  EXPECT_EQ(pool.InternString(nullptr), nullptr);
  std::u16string first = u"requests";
  const char16_t* pooled = pool.InternString(first.c_str());
  ASSERT_NE(pooled, nullptr);
  EXPECT_NE(pooled, first.c_str());  // a copy, not the caller's text
  first[0] = u'X';                   // the caller's buffer may change or go
  EXPECT_EQ(std::u16string(pooled), u"requests");
  EXPECT_EQ(pool.InternString(u"requests"), pooled);
  EXPECT_NE(pool.InternString(u"Requests"), pooled);  // letter case counts
  EXPECT_EQ(std::u16string(pool.InternString(u"")), u"");
  EXPECT_EQ(pool.Count(), 3u);
}

TEST(InternPool, ShortTextsSitInZeroFilledBuffersOf129Units) {
  InternPool pool;
  const char16_t* pooled = pool.InternString(u"abc");
  for (std::size_t i = 3; i < kInternBufferUnits; ++i) EXPECT_EQ(pooled[i], u'\0') << i;
}

TEST(InternPool, LongNamesArePooledWhole) {
  InternPool pool;
  const std::u16string common(128, u'n');
  const std::u16string long_a = common + std::u16string(72, u'a');  // 200 units
  const std::u16string long_b = common + std::u16string(72, u'b');
  const char16_t* a = pool.InternString(long_a.c_str());
  const char16_t* b = pool.InternString(long_b.c_str());
  const char16_t* prefix = pool.InternString(common.c_str());
  EXPECT_EQ(std::u16string(a), long_a);
  EXPECT_EQ(std::u16string(b), long_b);
  EXPECT_NE(a, b);
  EXPECT_NE(a, prefix);
  EXPECT_EQ(pool.InternString(long_a.c_str()), a);
}

}  // namespace
}  // namespace vantorel
