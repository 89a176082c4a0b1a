/*
 * Checks how field values start in a new record and how they change afterwards. Start values come
 * from the field definitions, which are therefore set up before a record is made: a number
 * sequence, a default, a caption built from the record key, or a plain start for the type. Further
 * tests apply number rules that depend on another field, store passwords as digests, and pass
 * reads and writes through a proxy to a target record's value. Building a proxy over a new target
 * may itself write to that target, so the order of building, clearing flags and checking matters.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <functional>
#include <string>

#include "definitions/definition_references.h"
#include "documents/field_value_types.h"
#include "documents/node_record.h"
#include "documents/proxy_field_value.h"
#include "documents/typed_field_value.h"
#include "foundation/crypto/digest.h"
#include "foundation/crypto/password_hash.h"
#include "value_fixture.h"

namespace vantorel {
namespace {

using test_support::DocumentFixture;
using test_support::TextOf;
using test_support::ValueFixture;
using Shape = ValueFixture::Shape;

// Fields must be added to the fixture and fully defined before this call, because WithValues gives
// the record its start values while it is built.
ItemRecord NewRecord(ValueFixture& fixture) {
  return ItemRecord(nullptr, fixture.root(), nullptr, ItemRecord::WithValues{});
}

TEST(NewRecordValueTest, StartValuesFollowKeysNumberingDefaultsAndCaptions) {
  struct Case {
    const char* name;
    Shape shape;
    std::function<void(DataFieldDefinition&)> define;
    const char* printed;
    // Whether the start value counts as a change. In the cases below a null start does not, while
    // a filled-in value does, even 0 or an empty text.
    bool changed;
  };
  // Without a definition the shape decides: a nullable field starts null unless its fifth member
  // is also set, which makes a date start at 1900-01-01. Fields that take no null start at 0, an
  // empty text or 00:00:00, but a binary stays null.
  const Case cases[] = {
      {"plain identity", Shape{data_type::kNumKey},
       [](DataFieldDefinition& f) {
         f.option_flags |= option_flag::kIdentity;
         f.value_spec = *KeySequence::Make(100, 10);
       },
       "100", true},
      {"identity with a stored number", Shape{data_type::kNumb, 10},
       [](DataFieldDefinition& f) {
         f.option_flags |= option_flag::kConditionalIdentity;
         KeySequence sequence = *KeySequence::Make(1, 1);
         // No condition field is set for this sequence, and the value then starts from
         // otherwise_value, 77, and not from the sequence's first number, 1.
         sequence.otherwise_value = 77;
         f.value_spec = std::move(sequence);
       },
       "77", true},
      {"number default", Shape{data_type::kNumKey},
       [](DataFieldDefinition& f) { f.value_spec = ParsedValue::FromInteger(9); }, "9", true},
      {"scaled default", Shape{data_type::kCurr, 10, 2},
       [](DataFieldDefinition& f) { f.value_spec = ParsedValue::FromDouble(2.5); }, "2.50", true},
      {"date default", Shape{data_type::kDate},
       [](DataFieldDefinition& f) {
         f.value_spec = ParsedValue::FromTimestamp(ValueTimestamp{2020, 5, 6});
       },
       "2020-05-06", true},
      {"bool default", Shape{data_type::kBool},
       [](DataFieldDefinition& f) { f.value_spec = ParsedValue::FromBool(true); }, "true", true},
      {"text default", Shape{data_type::kText},
       [](DataFieldDefinition& f) { f.value_spec = ParsedValue::FromText(u"long"); }, "long", true},
      {"varc default", Shape{data_type::kVarc, 10},
       [](DataFieldDefinition& f) { f.value_spec = ParsedValue::FromText(u"abc"); }, "abc", true},
      {"key caption", Shape{data_type::kVarc, 20}, [](DataFieldDefinition& f) { f.wants_key_caption = true; },
       "Zakazka 1", true},
      {"key caption with a default prefix", Shape{data_type::kChar, 20},
       [](DataFieldDefinition& f) {
         // With a default text the caption uses it as its prefix: "faktura" and key 1 give
         // "faktura 1", whereas the case above, without a default, gives "Zakazka 1".
         f.wants_key_caption = true;
         f.value_spec = ParsedValue::FromText(u"faktura");
       },
       "faktura 1", true},
      {"nullable without default", Shape{data_type::kVarc, 10, 0, true}, [](DataFieldDefinition&) {}, "<null>", false},
      {"nullable required", Shape{data_type::kDate, 0, 0, true, true}, [](DataFieldDefinition&) {}, "1900-01-01", true},
      {"plain number", Shape{data_type::kNumKey}, [](DataFieldDefinition&) {}, "0", true},
      {"plain varc", Shape{data_type::kVarc, 10}, [](DataFieldDefinition&) {}, "", true},
      {"plain time", Shape{data_type::kTime}, [](DataFieldDefinition&) {}, "00:00:00", true},
      {"binary stays null", Shape{data_type::kSizedBin, 4}, [](DataFieldDefinition&) {}, "<null>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueFixture fixture;
    DataFieldDefinition& field = fixture.Field(c.shape);
    c.define(field);
    ItemRecord record = NewRecord(fixture);
    // The captions end in the record key, so the expected texts hold just for key 1; each pass
    // uses a new fixture to start the keys afresh.
    ASSERT_EQ(record.Key(), 1);
    FieldValue& value = *record.Value(field);
    EXPECT_EQ(TextOf(value), c.printed);
    EXPECT_EQ(value.IsChanged(), c.changed);
  }
}

TEST(NewRecordValueTest, SetDefaultUsesTheDefaultTheLastNumberOrTheCaption) {
  ValueFixture fixture;
  DataFieldDefinition& last = fixture.Field(Shape{data_type::kNumKey});
  last.takes_last_number = true;
  last.value_spec = KeySequence{};
  DataFieldDefinition& caption = fixture.Field(Shape{data_type::kVarc, 20});
  caption.wants_key_caption = true;
  DataFieldDefinition& with_default = fixture.Field(Shape{data_type::kDateTime});
  with_default.value_spec = ParsedValue::FromTimestamp(ValueTimestamp{2021, 2, 3, 4, 5, 6, 0});
  DataFieldDefinition& binary = fixture.Field(Shape{data_type::kBin});
  ItemRecord record = NewRecord(fixture);
  // The numbers are taken after the record was built, so SetDefault has to ask for the last number
  // at the time of the call and gets 3.
  for (int i = 0; i < 3; ++i) (void)last.TakeNumber();
  auto* number = static_cast<TypedFieldValue*>(record.Value(last));
  number->SetDefault();
  EXPECT_EQ(number->GetInt64(), last.LastNumber());
  EXPECT_EQ(number->GetInt64(), 3);
  auto* text = static_cast<TypedFieldValue*>(record.Value(caption));
  text->SetString(u"other");
  text->SetDefault();
  EXPECT_EQ(TextOf(*text), "Zakazka 1");
  auto* stamp = static_cast<TypedFieldValue*>(record.Value(with_default));
  stamp->SetTimestamp(ValueTimestamp{});
  stamp->SetDefault();
  EXPECT_EQ(TextOf(*stamp), "2021-02-03T04:05:06");
  auto* bin = static_cast<TypedFieldValue*>(record.Value(binary));
  bin->SetDefault();
  EXPECT_TRUE(bin->IsNull()) << "binaries are left as they are";
}

TEST(NewRecordValueTest, NumberRuleNumbersOnlyWhenTheConditionHolds) {
  struct Case {
    const char* name;
    Shape condition;
    ParsedValue constant;
    std::u16string matching;
    std::u16string other;
  };
  // The pairs lie close together to catch loose comparison: one minute, 1.5 against 1.25, and
  // "anot", which begins with the matching "ano". The constants are typed, while the record's
  // value is parsed from text.
  const Case cases[] = {
      {"date", Shape{data_type::kDate}, ParsedValue::FromTimestamp({2024, 1, 2}), u"2024-01-02", u"2024-01-03"},
      {"time", Shape{data_type::kTime}, ParsedValue::FromTimestamp({1900, 1, 1, 10, 0, 0, 0}), u"10:00", u"10:01"},
      {"datetime", Shape{data_type::kDateTime}, ParsedValue::FromTimestamp({2024, 1, 2, 10, 0, 0, 0}),
       u"2024-01-02T10:00", u"2024-01-02T10:01"},
      {"scaled number", Shape{data_type::kNumb, 10, 2}, ParsedValue::FromDouble(1.5), u"1.5", u"1.25"},
      {"num-key", Shape{data_type::kNumKey}, ParsedValue::FromInteger(3), u"3", u"4"},
      {"bool", Shape{data_type::kBool}, ParsedValue::FromBool(true), u"true", u"false"},
      {"varc", Shape{data_type::kVarc, 10}, ParsedValue::FromText(u"ano"), u"ano", u"ne"},
      {"char", Shape{data_type::kChar, 10}, ParsedValue::FromText(u"ano"), u"ano", u"anot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValueFixture fixture;
    DataFieldDefinition& condition = fixture.Field(c.condition);
    DataFieldDefinition& numbered = fixture.Field(Shape{data_type::kNumKey});
    numbered.option_flags |= option_flag::kConditionalIdentity;
    KeySequence sequence = *KeySequence::Make(500, 1);
    sequence.condition_field = &condition;
    sequence.condition_value = c.constant;
    numbered.value_spec = std::move(sequence);
    ItemRecord record = NewRecord(fixture);
    auto* value = static_cast<TypedFieldValue*>(record.Value(numbered));
    // The other value comes first: a refused rule leaves the field at 0 and uses up no number, as
    // the 500 given out on the first match shows.
    ASSERT_TRUE(record.Value(condition)->Parse(c.other));
    EXPECT_FALSE(value->ApplyNumberRule());
    EXPECT_EQ(value->GetInt64(), 0);
    ASSERT_TRUE(record.Value(condition)->Parse(c.matching));
    EXPECT_TRUE(value->ApplyNumberRule());
    EXPECT_EQ(value->GetInt64(), 500);
    // Applying the rule again takes the next number, so a second call turns 500 into 501; it must
    // not be repeated as if it were a mere check.
    EXPECT_TRUE(value->ApplyNumberRule());
    EXPECT_EQ(value->GetInt64(), 501);
  }
  ValueFixture fixture;
  DataFieldDefinition& binary = fixture.Field(Shape{data_type::kSizedBin, 2});
  DataFieldDefinition& numbered = fixture.Field(Shape{data_type::kNumKey});
  KeySequence sequence = *KeySequence::Make(500, 1);
  sequence.condition_field = &binary;
  sequence.condition_value = ParsedValue();
  numbered.value_spec = std::move(sequence);
  ItemRecord record = NewRecord(fixture);
  ASSERT_TRUE(record.Value(binary)->Parse(u"0102"));
  EXPECT_FALSE(static_cast<TypedFieldValue*>(record.Value(numbered))->ApplyNumberRule()) << "binaries never match";
}

TEST(PasswordValueTest, PasswordsAreStoredAsTheirDigestAndDigestsOfTheRightLengthAreTaken) {
  // The kinds differ in length, from 4 bytes for CRC-32, which are 8 hex digits, to 64 bytes for
  // SHA-512, whose 128 digits fill the char(128) field to the last place.
  const NSquemot::DigestType kinds[] = {NSquemot::kDigestCrc32,
                                        NSquemot::kDigestCrc64,
                                        NSquemot::DigestTypeOf(EVP_md5()),
                                        NSquemot::DigestTypeOf(EVP_sha1()),
                                        NSquemot::DigestTypeOf(EVP_sha256()),
                                        NSquemot::DigestTypeOf(EVP_sha512())};
  for (const NSquemot::DigestType kind : kinds) {
    SCOPED_TRACE(kind);
    ValueFixture fixture;
    fixture.test().settings().password_hash = kind;
    DataFieldDefinition& password = fixture.Field(Shape{data_type::kChar, 128});
    // The password field is known by this reference and not by its shape: the plain field further
    // down has the same type and length but keeps its text.
    fixture.test().context().references().Field(ReferencedField::kPassword) = &password;
    const size_t size = NSquemot::PasswordHashSize(kind);
    std::array<unsigned char, 64> digest{};
    const std::u16string secret = u"tajné heslo";
    ASSERT_TRUE(NSquemot::HashPassword(kind, secret.data(), secret.size(), digest.data()));
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0x0F];
    }
    auto value = fixture.Value(password);
    value->SetString(secret);
    EXPECT_EQ(TextOf(*value), hex);
    EXPECT_EQ(value->Length(), 256) << "padded like any char value";
    // The flag tells what the text is: false means a plain password that is digested here, true
    // means hex digits that are stored unchanged if their count fits the digest kind. One digit
    // more or one fewer is refused.
    ASSERT_TRUE(value->ParseQString(QString::fromStdU16String(secret), false));
    EXPECT_EQ(TextOf(*value), hex);

    auto hashed = fixture.Value(password);
    EXPECT_TRUE(hashed->ParseQString(QString::fromStdString(hex), true));
    EXPECT_EQ(TextOf(*hashed), hex) << "a digest is taken as it is";
    EXPECT_FALSE(hashed->ParseQString(QString::fromStdString(hex + "A"), true));
    EXPECT_FALSE(hashed->ParseQString(QString::fromStdString(hex.substr(1)), true));
    EXPECT_EQ(TextOf(*hashed), hex) << "a wrong length changes nothing";

    // A plain text copied into the password is digested as it is held (a
    // char value with its padding); a digest copied from another password
    // value stays.
    DataFieldDefinition& plain = fixture.Field(Shape{data_type::kChar, 128});
    auto source = fixture.Value(plain);
    source->SetString(secret);
    auto copied = fixture.Value(password);
    ASSERT_TRUE(copied->CopyFrom(*source));
    auto padded = fixture.Value(password);
    // The 11 characters are filled up with 117 spaces to the 128 that the plain char field holds.
    // The copy is compared with a digest of this padded text and not with hex, which covers the
    // bare password.
    padded->SetString(secret + std::u16string(128 - secret.size(), u' '));
    EXPECT_TRUE(copied->Equals(*padded));
    auto again = fixture.Value(password);
    ASSERT_TRUE(again->CopyFrom(*value));
    EXPECT_EQ(TextOf(*again), hex);
  }
}

// An attached field over the customer's name, with the fixture's target
// record made new (as for a new attached document).
struct ProxyFixture {
  // Works in a fixed order: fields are added and define changes the attached field before the
  // target record is built with its values. The owner comes before the attached record, which is
  // given a plain pointer to it.
  explicit ProxyFixture(const std::function<void(AttachedFieldDefinition&)>& define = {}) {
    age = &test_support::TypedField(fixture.customer_builder, *fixture.customer_root, 102, u"age", data_type::kNumKey);
    age->option_flags |= option_flag::kNullable;
    attached_age = &fixture.builder.AttachedField(*fixture.contact, 161, *age);
    // Calling an empty std::function throws, and the default argument is empty.
    if (define) define(*fixture.link_name);
    target = std::make_unique<ItemRecord>(nullptr, *fixture.customer_root, nullptr, ItemRecord::WithValues{});
    owner = std::make_unique<ItemRecord>(nullptr, *fixture.root, nullptr);
    record = std::make_unique<AttachedRecord>(nullptr, *fixture.contact, owner.get(), nullptr, false);
  }
  TypedFieldValue& TargetName() { return *static_cast<TypedFieldValue*>(target->Value(*fixture.customer_name)); }

  // Members are destroyed in reverse order: the attached record goes before its owner, and the
  // fixture with the definitions they refer to goes last.
  DocumentFixture fixture;
  DataFieldDefinition* age;
  AttachedFieldDefinition* attached_age;
  std::unique_ptr<ItemRecord> target;
  std::unique_ptr<ItemRecord> owner;
  std::unique_ptr<AttachedRecord> record;
};

TEST(ProxyFieldValueTest, ReadsComeFromTheTargetAndWritesMarkIt) {
  ProxyFixture proxies;
  TypedFieldValue& name = proxies.TargetName();
  ProxyFieldValue proxy(*proxies.fixture.link_name, *proxies.record, &name);
  EXPECT_EQ(proxy.Typed(), &name);
  // Building the proxy over a new target has already written a start value, so the flags are
  // cleared before the test watches for changes.
  proxies.target->ClearChanged();
  EXPECT_FALSE(proxy.IsChanged());

  name.SetString(u"Novák");
  name.ClearChangedFlag();
  EXPECT_EQ(TextOf(proxy), "Novák");
  EXPECT_FALSE(proxy.IsNull());
  EXPECT_EQ(proxy.Length(), name.Length());
  EXPECT_EQ(proxy.TextPointer(), name.TextPointer());
  EXPECT_TRUE(proxy.EqualsText(u"Novák"));
  EXPECT_TRUE(proxy.Equals(name));
  EXPECT_FALSE(proxy.IsChanged()) << "reads mark nothing";

  proxy.SetString(u"Dvořák");
  EXPECT_EQ(TextOf(name), "Dvořák");
  EXPECT_TRUE(name.IsChanged());
  EXPECT_TRUE(proxy.IsChanged());
  EXPECT_EQ(proxies.target->flags() & kRecordChanged, kRecordChanged);

  // Parsing marks first: even a refused text leaves the target marked.
  TypedFieldValue& age = *static_cast<TypedFieldValue*>(proxies.target->Value(*proxies.age));
  ProxyFieldValue age_proxy(*proxies.attached_age, *proxies.record, &age);
  age.ClearChangedFlag();
  EXPECT_FALSE(age_proxy.Parse(u"x"));
  EXPECT_TRUE(age.IsChanged());
  EXPECT_TRUE(age.IsNull());
  age.ClearChangedFlag();
  // Accepts either outcome: the check fails only if the call reports success and the number is not
  // 1. In both cases the target must be marked as changed.
  EXPECT_FALSE(age_proxy.ConvertFromBool(true) && age.GetInt64() != 1);
  EXPECT_TRUE(age.IsChanged());
  age_proxy.SetNull();
  EXPECT_TRUE(age.IsNull());

  // A proxy without a target reads as null, drops what is written to it and refuses to parse.
  ProxyFieldValue unbound(*proxies.fixture.link_name, *proxies.record, nullptr);
  EXPECT_TRUE(unbound.IsNull());
  EXPECT_EQ(unbound.Typed(), nullptr);
  unbound.SetString(u"nowhere");
  EXPECT_FALSE(unbound.Parse(u"x"));
  EXPECT_EQ(TextOf(unbound), "<null>");
}

TEST(ProxyFieldValueTest, ConstructionOverANewTargetGivesItTheAttachedFieldsStart) {
  struct Case {
    const char* name;
    std::function<void(AttachedFieldDefinition&)> define;
    const char* target_text;
    bool target_changed;
  };
  // The attached field's own settings decide what the target gets: its default, the default or the
  // target's caption with the key, or the plain start. keeps_target_value outranks the default and
  // leaves both text and flag alone.
  const Case cases[] = {
      {"default", [](AttachedFieldDefinition& f) { f.value_spec = ParsedValue::FromText(u"Host"); }, "Host", true},
      {"default with a key caption",
       [](AttachedFieldDefinition& f) {
         f.value_spec = ParsedValue::FromText(u"Host");
         f.wants_key_caption = true;
       },
       "Host 1", true},
      {"key caption", [](AttachedFieldDefinition& f) { f.wants_key_caption = true; }, "Customer 1", true},
      {"initial value", [](AttachedFieldDefinition&) {}, "", true},
      {"not inherited",
       [](AttachedFieldDefinition& f) {
         f.value_spec = ParsedValue::FromText(u"Host");
         f.keeps_target_value = true;
       },
       "untouched", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyFixture proxies(c.define);
    TypedFieldValue& name = proxies.TargetName();
    name.SetString(u"untouched");
    name.ClearChangedFlag();  // the record stays new
    ProxyFieldValue proxy(*proxies.fixture.link_name, *proxies.record, &name);
    EXPECT_EQ(TextOf(name), c.target_text);
    EXPECT_EQ(name.IsChanged(), c.target_changed);
  }
  // A target of a record read from the database keeps its value.
  ProxyFixture proxies([](AttachedFieldDefinition& f) { f.value_spec = ParsedValue::FromText(u"Host"); });
  // Built without WithValues, this record does not count as new, so the proxy leaves its null
  // value alone although the attached field has the default "Host".
  ItemRecord stored(nullptr, *proxies.fixture.customer_root, nullptr);
  TypedFieldValue name(*proxies.fixture.customer_name, stored);
  ProxyFieldValue proxy(*proxies.fixture.link_name, *proxies.record, &name);
  EXPECT_TRUE(name.IsNull());
}

}  // namespace
}  // namespace vantorel
