/*
 * Checks how a VariantValue converts between its integer, real, boolean, text and byte views, and
 * how it behaves as a hash, an array or a binding to another value. The scalar cases are rows in a
 * table: a setup function fills a value, one view is read and the result is compared with the row.
 * The caching checks then read several views from one value, where an earlier read can change a
 * later one. The structure cases are small functions that build their own values, so they share no
 * state and can run in any order.
 */
#include "script/values/variant_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/sync/recursive_spin_lock.h"
#include "foundation/text/utf.h"
#include "script/values/locked_variant_value.h"

namespace vantorel {
namespace {

using ValueSetup = std::function<void(VariantValue&)>;

// Reinterprets the bits instead of converting the number: 0x4241 gives a tiny subnormal real, not
// 16961.0. The byte rows need this, because their real view takes the stored bytes as a bit
// pattern.
double DoubleOfBits(uint64_t bits) { return std::bit_cast<double>(bits); }

// Lists the bytes from the lowest upwards by shifting, so the expected order does not depend on
// the host. For 2.5, whose bits are 0x4004000000000000, the result is six zeros, then 0x04 and
// 0x40.
std::vector<uint8_t> BytesOfDouble(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return bytes;
}

// Copies the byte view out so that rows can be compared as vectors. A null pointer and a view of
// length zero both come back as an empty vector, so a row expecting {} does not tell them apart.
std::vector<uint8_t> BytesOfValue(VariantValue& value) {
  const uint8_t* data = value.AsBinary();
  const int64_t length = value.BinaryLength();
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + length);
}

// Each view is taken first on a fresh value, so no cached view hides a rule.
struct ScalarViewCase {
  const char* name;
  ValueSetup setup;
  int64_t as_int;
  double as_double;
  bool as_bool;
  std::u16string as_string;
  std::vector<uint8_t> as_binary;
};

TEST(VariantValueViews, EachViewFollowsItsConversionRule) {
  // The text is captured by copy because the setup runs later, in the loop, when the temporary
  // passed in here no longer exists. The byte helper below does the same.
  const auto text = [](const std::u16string& t) { return [t](VariantValue& v) { v.SetString(t); }; };
  const auto bytes = [](const std::vector<uint8_t>& b) {
    return [b](VariantValue& v) { v.SetBinary(b.data(), static_cast<int64_t>(b.size())); };
  };
  // The minimum is -2^63, a power of two, so the conversion to a real is exact.
  const double kSignBitInt = static_cast<double>(std::numeric_limits<int64_t>::min());
  // Every digit of the fixed form, as printf's "%f" writes it.
  const std::u16string e300 =
      u"1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371375080447864"
      u"0437044438328838781769425232353604305756447921847867069828483872009265758037378302337947880900593689"
      u"5323497079994508111903896764088007465274278014249457925878882005684283811566947219638686545940054016"
      u"0.000000";
  // The integer and real views parse text separately: "  -1.5e2x" gives -1, stopping at the point,
  // but -150.0 as a real. Text that is not blank and does not start as a number counts as 1, and
  // so does "0x1A", while "0" counts as 0 and is still true. Bytes are read lowest first, so 41 42
  // becomes 0x4241, which is 16961. Out of range text saturates towards its sign, whereas the
  // reals 1e300 and NaN both give the integer minimum.
  const ScalarViewCase cases[] = {
      {"text abc", text(u"abc"), 1, 1.0, true, u"abc", {'a', 'b', 'c'}},
      {"empty text", text(u""), 0, 0.0, false, u"", {}},
      {"blanks and tabs", text(u" \t \r\n"), 0, 0.0, false, u" \t \r\n", {' ', '\t', ' ', '\r', '\n'}},
      {"the digit zero", text(u"0"), 0, 0.0, true, u"0", {'0'}},
      {"blank then 12abc", text(u" 12abc"), 12, 12.0, true, u" 12abc", {' ', '1', '2', 'a', 'b', 'c'}},
      {"text 2.5", text(u"2.5"), 2, 2.5, true, u"2.5", {'2', '.', '5'}},
      {"signed exponent",
       text(u"  -1.5e2x"),
       -1,
       -150.0,
       true,
       u"  -1.5e2x",
       {' ', ' ', '-', '1', '.', '5', 'e', '2', 'x'}},
      {"integer too large saturates", text(u"99999999999999999999"), std::numeric_limits<int64_t>::max(), 1e20, true,
       u"99999999999999999999", std::vector<uint8_t>(20, '9')},
      {"integer too small saturates", text(u"-99999999999999999999"), std::numeric_limits<int64_t>::min(), -1e20, true,
       u"-99999999999999999999",
       [] {
         // One sign and twenty nines make 21 bytes, so the vector is filled with nines and its
         // first byte is then overwritten.
         std::vector<uint8_t> b(21, '9');
         b[0] = '-';
         return b;
       }()},
      {"hexadecimal is no number", text(u"0x1A"), 1, 1.0, true, u"0x1A", {'0', 'x', '1', 'A'}},
      {"infinity is no number", text(u"inf"), 1, 1.0, true, u"inf", {'i', 'n', 'f'}},
      {"nan is no number", text(u"-nan"), 1, 1.0, true, u"-nan", {'-', 'n', 'a', 'n'}},
      {"fraction without leading digit", text(u".5"), 1, 0.5, true, u".5", {'.', '5'}},
      {"real 2.7", [](VariantValue& v) { v.SetDouble(2.7); }, 2, 2.7, true, u"2.700000", BytesOfDouble(2.7)},
      {"real -2.7", [](VariantValue& v) { v.SetDouble(-2.7); }, -2, -2.7, true, u"-2.700000", BytesOfDouble(-2.7)},
      {"real 2.5 as six decimals",
       [](VariantValue& v) { v.SetDouble(2.5); },
       2,
       2.5,
       true,
       u"2.500000",
       {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {"real 1e300 keeps every digit", [](VariantValue& v) { v.SetDouble(1e300); }, std::numeric_limits<int64_t>::min(),
       1e300, true, e300, BytesOfDouble(1e300)},
      {"real NaN", [](VariantValue& v) { v.SetDouble(std::nan("")); }, std::numeric_limits<int64_t>::min(),
       std::nan(""), true, u"nan", BytesOfDouble(std::nan(""))},
      {"integer 5", [](VariantValue& v) { v.SetInt(5); }, 5, 5.0, true, u"5", {5, 0, 0, 0, 0, 0, 0, 0}},
      {"integer minimum",
       [](VariantValue& v) { v.SetInt(std::numeric_limits<int64_t>::min()); },
       std::numeric_limits<int64_t>::min(),
       kSignBitInt,
       true,
       u"-9223372036854775808",
       {0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"boolean true", [](VariantValue& v) { v.SetBool(true); }, 1, 1.0, true, u"1", {1}},
      {"boolean false", [](VariantValue& v) { v.SetBool(false); }, 0, 0.0, false, u"0", {0}},
      {"bytes 41 42", bytes({0x41, 0x42}), 16961, DoubleOfBits(0x4241), true, u"AB", {0x41, 0x42}},
      {"bytes a NUL b", bytes({0x61, 0x00, 0x62}), 0x620061, DoubleOfBits(0x620061), true, u"a", {0x61, 0x00, 0x62}},
      {"malformed UTF-8 bytes",
       bytes({0xC3, 0x28, 0xFF}),
       0xFF28C3,
       DoubleOfBits(0xFF28C3),
       true,
       u"\uFFFD(\uFFFD",
       {0xC3, 0x28, 0xFF}},
      {"empty byte view", bytes({}), 0, 0.0, false, u"", {}},
      {"text U+00E9", text(u"\u00e9"), 1, 1.0, true, u"\u00e9", {0xC3, 0xA9}},
      {"unpaired surrogate",
       text(std::u16string(1, char16_t{0xD800}) + u"a"),
       1,
       1.0,
       true,
       std::u16string(1, char16_t{0xD800}) + u"a",
       {0xEF, 0xBF, 0xBD, 'a'}},
      {"empty value", [](VariantValue&) {}, 0, 0.0, false, u"", {}},
  };
  // The setup runs again for each of the five views, which is why it must be repeatable and leave
  // its captured data unchanged.
  for (const ScalarViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      VariantValue v;
      c.setup(v);
      EXPECT_EQ(v.AsInt(), c.as_int);
    }
    {
      VariantValue v;
      c.setup(v);
      const double got = v.AsDouble();
      // NaN is unequal even to itself, so an equality check could never pass for that row. The
      // other rows allow the few units in the last place that EXPECT_DOUBLE_EQ accepts, which
      // still separates the subnormal for 0x4241 from 0.0, as they lie 16961 units apart.
      if (std::isnan(c.as_double)) {
        EXPECT_TRUE(std::isnan(got));
      } else {
        EXPECT_DOUBLE_EQ(got, c.as_double);
      }
    }
    {
      VariantValue v;
      c.setup(v);
      EXPECT_EQ(v.AsBool(), c.as_bool);
    }
    {
      VariantValue v;
      c.setup(v);
      EXPECT_EQ(NSquemot::ToUtf8(v.AsString()), NSquemot::ToUtf8(c.as_string));
    }
    {
      VariantValue v;
      c.setup(v);
      EXPECT_EQ(BytesOfValue(v), c.as_binary);
    }
  }
}

// Reading a view is not free of effects: the result is stored in the value, and later conversions
// may start from it. The same text "2.5" therefore yields the real 2.5 or 2.0, depending on
// whether the integer was asked for first.
TEST(VariantValueViews, ConversionsAreCachedInTheOrderTheyAreAsked) {
  VariantValue first_real;
  first_real.SetString(u"2.5");
  EXPECT_EQ(first_real.AsDouble(), 2.5);
  VariantValue first_int;
  first_int.SetString(u"2.5");
  EXPECT_EQ(first_int.AsInt(), 2);
  EXPECT_EQ(first_int.AsDouble(), 2.0);  // from the cached integer, not the text

  // Even an empty value gains content by being read. AsInt stores a 0, after which HasContent is
  // true and the integer flag is the only one set.
  VariantValue empty;
  EXPECT_FALSE(empty.HasContent());
  EXPECT_EQ(empty.AsInt(), 0);
  EXPECT_TRUE(empty.HasContent());
  EXPECT_EQ(empty.ResolvedFlags(), kViewInt);

  // A null text leaves the value without content, while the zero-length bytes below, given with a
  // non-null pointer, do count as content.
  VariantValue null_text;
  null_text.SetString(static_cast<const char16_t*>(nullptr));
  EXPECT_FALSE(null_text.HasContent());
  VariantValue empty_bytes;
  empty_bytes.SetBinary(reinterpret_cast<const uint8_t*>(""), 0);
  EXPECT_TRUE(empty_bytes.HasContent());
  EXPECT_EQ(empty_bytes.BinaryLength(), 0);

  // A setter drops every cached view of the former content.
  VariantValue reused;
  // Two views are present before the next setter, the text "7" and the integer 7. After SetDouble
  // only the real flag may remain, and the text is made afresh from 1.25 with six decimals.
  reused.SetString(u"7");
  EXPECT_EQ(reused.AsInt(), 7);
  reused.SetDouble(1.25);
  EXPECT_EQ(reused.ResolvedFlags(), kViewReal);
  EXPECT_EQ(reused.AsString(), u"1.250000");
}

// Structure operations on hashes, arrays and bindings; each case builds its
// values and checks what the operation leaves.
struct StructureCase {
  const char* name;
  // The function returns void because the ASSERT macros leave by a plain return. A failed ASSERT
  // therefore ends only its own case, and the loop goes on with the next one.
  std::function<void()> run;
};

TEST(VariantValueStructure, MembersElementsAndBindings) {
  const StructureCase cases[] = {
      {"a hash keeps insertion order in its keys and text",
       [] {
         // The hash's text joins its members' string views with single blanks, so "last", 2 and
         // true give "last 2 1". Its integer view is the number of members, here 3, and it has no
         // byte view at all.
         VariantValue h;
         h.Member(u"zeta").SetString(u"last");
         h.Member(u"alpha").SetInt(2);
         h.Member(u"mid").SetBool(true);
         EXPECT_EQ(h.AsString(), u"last 2 1");
         VariantValue keys = h.Keys();
         ASSERT_TRUE(keys.IsArray());
         EXPECT_EQ(keys.AsString(), u"zeta alpha mid");
         EXPECT_EQ(h.AsInt(), 3);
         EXPECT_TRUE(h.AsBool());
         EXPECT_EQ(h.BinaryLength(), 0);
         EXPECT_EQ(h.AsBinary(), nullptr);
         EXPECT_EQ(h.Count(), 3);
       }},
      {"the hash text is rebuilt after a member changes",
       [] {
         VariantValue h;
         h.Member(u"a").SetString(u"x");
         h.Member(u"b").SetString(u"y");
         EXPECT_EQ(h.AsString(), u"x y");
         // The write goes through a reference to the member, so the hash itself is not called. Its
         // text from the read before must not be reused on that account.
         h.Member(u"a").SetString(u"changed");
         EXPECT_EQ(h.AsString(), u"changed y");
       }},
      {"members past the short search are found by name, new ones kept in order",
       [] {
         VariantValue h;
         std::u16string expected;
         // The names run from "ma" to "mt", inserted in ascending order.
         for (int i = 0; i < 20; ++i) {
           const std::u16string name = u"m" + std::u16string(1, static_cast<char16_t>(u'a' + i));
           h.Member(name).SetInt(i);
           expected += (i == 0 ? u"" : u" ") + name;
         }
         // Looking up in reverse makes position and order disagree. Member creates what it does
         // not find, so a missed lookup would show up as a 0 here, and as a further key and a
         // count of 21 below.
         for (int i = 19; i >= 0; --i) {
           EXPECT_EQ(h.Member(u"m" + std::u16string(1, static_cast<char16_t>(u'a' + i))).AsInt(), i);
         }
         EXPECT_EQ(h.Keys().AsString(), expected);
         EXPECT_EQ(h.Count(), 20);
       }},
      {"a member named by the hash's own text keeps that name",
       [] {
         VariantValue h;
         h.Member(u"a").SetString(u"x");
         h.Member(u"b").SetString(u"y");
         // Adding a member makes the joined text out of date, so the name has to be copied before
         // that text is changed or released. The third key is "x y", a single name containing a
         // blank.
         h.Member(h.AsString()).SetInt(1);  // the name views h's joined text
         EXPECT_EQ(h.Keys().AsString(), u"a b x y");
       }},
      {"element keys follow insertion order, indexes any 64-bit number",
       [] {
         VariantValue a;
         // Indexes are labels, not positions: index 10 in an empty array makes one element and
         // fills no gap, and a negative index is an ordinary key.
         a.Element(10).SetInt(1);
         a.Element(-3).SetInt(2);
         a.Element(std::numeric_limits<int64_t>::max()).SetInt(3);
         EXPECT_EQ(a.Keys().AsString(), u"10 -3 9223372036854775807");
         EXPECT_EQ(a.AsString(), u"1 2 3");
         EXPECT_EQ(a.Count(), 3);
       }},
      {"a count cached before a new member is not kept",
       [] {
         VariantValue h;
         // Naming a member is enough to create it, even if nothing is assigned. The counts must go
         // 1, 2, 1, though Count was read between the changes and may have stored its result.
         h.Member(u"a");
         EXPECT_EQ(h.Count(), 1);
         h.Member(u"b");
         EXPECT_EQ(h.Count(), 2);
         VariantValue key;
         key.SetString(u"a");
         EXPECT_TRUE(h.RemoveMember(key));
         EXPECT_EQ(h.Count(), 1);
       }},
      {"Member on an array drops its elements, Element on a hash its members",
       [] {
         VariantValue v;
         // A value is either a hash or an array. Asking for the other kind discards what was
         // there, so the count after Member is 1, not 2.
         v.Element(0).SetInt(1);
         v.Member(u"m").SetInt(2);
         EXPECT_FALSE(v.IsArray());
         EXPECT_EQ(v.Count(), 1);
         v.Element(5).SetInt(3);
         EXPECT_FALSE(v.IsHash());
         EXPECT_EQ(v.Keys().AsString(), u"5");
         VariantValue scalar;
         scalar.SetString(u"text");
         // A scalar turned into a hash loses its text as well as its flags, so no old view is left
         // to be read as current.
         scalar.Member(u"m");
         EXPECT_EQ(scalar.ResolvedString(), u"");
         EXPECT_EQ(scalar.ResolvedFlags(), 0);
       }},
      {"RemoveMember and HasMember by the key's string or integer view",
       [] {
         VariantValue h;
         h.Member(u"1").SetInt(1);
         VariantValue missing;
         missing.SetString(u"nope");
         EXPECT_FALSE(h.RemoveMember(missing));
         EXPECT_EQ(h.Count(), 1);
         VariantValue one;
         // A hash looks a key up by its string view and an array by its integer view, so the
         // integer 1 finds "1" here and the text "7" finds index 7 below.
         one.SetInt(1);
         EXPECT_TRUE(h.HasMember(one));  // "1" as its string view
         VariantValue a;
         a.Element(7).SetInt(0);
         VariantValue seven;
         seven.SetString(u"7");
         EXPECT_TRUE(a.HasMember(seven));
         EXPECT_TRUE(a.RemoveMember(seven));
         // Removing the last element also ends the array state; the value does not stay an empty
         // array.
         EXPECT_FALSE(a.IsArray());
         VariantValue scalar;
         EXPECT_FALSE(scalar.HasMember(seven));
         EXPECT_FALSE(scalar.RemoveMember(seven));
       }},
      {"Keys of an empty value is an empty value",
       [] {
         VariantValue v;
         VariantValue keys = v.Keys();
         EXPECT_FALSE(keys.IsArray());
         EXPECT_FALSE(keys.HasContent());
       }},
      {"a bound value writes through and Clear only unbinds it",
       [] {
         VariantValue x;
         x.SetString(u"old");
         VariantValue b;
         b.BindTo(x, false);
         EXPECT_TRUE(b.IsBound());
         // The setter acts on the target and replaces its text, so x is left with the integer flag
         // alone.
         b.SetInt(42);
         EXPECT_EQ(x.ResolvedFlags(), kViewInt);
         EXPECT_EQ(x.AsInt(), 42);
         EXPECT_EQ(b.AsString(), u"42");
         b.Clear();
         EXPECT_FALSE(b.IsBound());
         EXPECT_FALSE(b.HasContent());
         EXPECT_EQ(x.AsInt(), 42);
       }},
      {"a chain of three bound values reaches its end",
       [] {
         VariantValue end;
         VariantValue middle;
         VariantValue start;
         middle.BindTo(end, false);
         start.BindTo(middle, false);
         EXPECT_EQ(&start.Target(), &end);
         // The call travels from start through middle, and the hash is created in end; the two
         // bound values hold no members of their own.
         start.Member(u"k").SetString(u"v");
         EXPECT_EQ(end.Member(u"k").AsString(), u"v");
         VariantValue resolved;
         // Binding with true also reaches end. Clearing this binding must leave both the hash and
         // the other route through start intact.
         resolved.BindTo(start, true);
         EXPECT_EQ(&resolved.Target(), &end);
         resolved.Clear();
         EXPECT_TRUE(end.IsHash());
         EXPECT_EQ(start.ResolvedString(), end.ResolvedString());
       }},
      {"a binding that would come back to the value is not made",
       [] {
         VariantValue a;
         VariantValue b;
         b.BindTo(a, false);
         // b already leads to a, so this binding would close a circle that following the chain
         // could never leave. The request is dropped and a stays a plain value, still reachable
         // from b.
         a.BindTo(b, false);
         EXPECT_FALSE(a.IsBound());
         a.BindTo(a, false);
         EXPECT_FALSE(a.IsBound());
         a.SetInt(3);
         EXPECT_EQ(b.AsInt(), 3);
       }},
      {"CopyAssign from a value bound to a hash copies deeply and unbound",
       [] {
         VariantValue hash;
         hash.Member(u"inner").Member(u"leaf").SetString(u"deep");
         VariantValue bound;
         bound.BindTo(hash, false);
         VariantValue copy;
         // CopyAssign follows the binding and copies what it finds there. The later change two
         // levels down in the original shows that nested members are copied too, not shared.
         copy.CopyAssign(bound);
         EXPECT_FALSE(copy.IsBound());
         hash.Member(u"inner").Member(u"leaf").SetString(u"changed");
         EXPECT_EQ(copy.Member(u"inner").Member(u"leaf").AsString(), u"deep");
       }},
      {"copy construction keeps the binding and duplicates bytes",
       [] {
         VariantValue x;
         VariantValue bound;
         bound.BindTo(x, false);
         // Unlike CopyAssign, the copy constructor copies the binding itself, so the new value
         // leads to x as well.
         VariantValue copy(bound);
         EXPECT_EQ(&copy.Target(), &x);
         VariantValue bytes;
         const uint8_t data[] = {1, 2};
         bytes.SetBinary(data, 2);
         VariantValue bytes_copy(bytes);
         // Different addresses with equal contents show that each value has its own buffer.
         EXPECT_NE(bytes_copy.AsBinary(), bytes.AsBinary());
         EXPECT_EQ(BytesOfValue(bytes_copy), BytesOfValue(bytes));
       }},
      {"MoveAssign of a hash over an array leaves the hash only and the source empty",
       [] {
         VariantValue source;
         source.Member(u"a").SetInt(1);
         VariantValue target;
         target.Element(0).SetInt(9);
         // The source is taken by a non-const reference and emptied, and the target's former
         // element must go, or it would be a hash and an array at once.
         target.MoveAssign(source);
         EXPECT_TRUE(target.IsHash());
         EXPECT_FALSE(target.IsArray());
         EXPECT_EQ(target.Member(u"a").AsInt(), 1);
         EXPECT_FALSE(source.HasContent());
         EXPECT_FALSE(source.IsHash());
       }},
      {"MoveAssign from one of the value's own members",
       [] {
         VariantValue outer;
         outer.Member(u"child").Member(u"leaf").SetString(u"kept");
         // The source lives inside the target. Its content must be taken out before outer drops
         // its members, since dropping them destroys the child as well.
         outer.MoveAssign(outer.Member(u"child"));
         EXPECT_EQ(outer.Keys().AsString(), u"leaf");
         EXPECT_EQ(outer.Member(u"leaf").AsString(), u"kept");
       }},
      {"the raw views of the target are read without conversion",
       [] {
         VariantValue x;
         x.SetString(u"12");
         VariantValue b;
         b.BindTo(x, false);
         // The Resolved calls only report what is stored. The text "12" has no integer view yet,
         // so the result is 0, where AsInt would parse it and give 12.
         EXPECT_EQ(b.ResolvedFlags(), kViewString);
         EXPECT_EQ(b.ResolvedInt(), 0);
         EXPECT_EQ(b.ResolvedString(), u"12");
         EXPECT_FALSE(b.ResolvedBool());
         EXPECT_EQ(b.ResolvedDouble(), 0.0);
       }},
      {"a locked value's count is its integer view, its members are plain values",
       [] {
         NSquemot::RecursiveSpinLock lock;
         // The lock is declared first, so it is destroyed after the value that points to it.
         LockedVariantValue locked(&lock);
         locked.SetString(u"17");
         // Count on a scalar goes through the integer view, so the text "17" counts as 17. Once
         // Member has turned the value into a hash, the count is that of its members.
         EXPECT_EQ(locked.Count(), 17);
         locked.Member(u"m").SetInt(1);
         EXPECT_EQ(locked.Count(), 1);
         EXPECT_EQ(dynamic_cast<LockedVariantValue*>(&locked.Member(u"m")), nullptr);
         EXPECT_EQ(lock.Owner(), 0u);  // every operation gave its level back
         (void)lock.Lock();
         // The thread already holds one level. Member may take another but must give it back, so
         // the count is 1 again afterwards.
         locked.Member(u"n").SetInt(2);  // re-entered by the holder
         EXPECT_EQ(lock.Count(), 1);
         EXPECT_TRUE(lock.Unlock());
         VariantValue plain;
         plain.BindTo(locked, false);
         plain.Member(u"o").SetInt(3);  // forwarded into the locked value
         // The members are m, n and o; the last came in through the binding, so it was added to
         // the locked value and not to plain.
         EXPECT_EQ(locked.Count(), 3);
       }},
  };
  for (const StructureCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
}  // namespace vantorel
