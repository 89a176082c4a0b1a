// The users mirror over the canonical users register installed on the live
// server: a value mirrored into the cached entry of a loaded user is the
// value a reload reads once the same change is in the saved row.
#include <gtest/gtest.h>

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "canonical_users.h"
#include "definitions/definition_references.h"
#include "definitions/nodes/array_definition.h"
#include "documents/change/user_document_mirror.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"

namespace vantorel {
namespace {

using test_support::CanonicalUsers;
using test_support::Joined;
using test_support::SharedUsersInstallation;
using enum ReferencedField;

constexpr int64_t kAnna = 5;

std::u16string Number(int64_t value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

TEST_F(CanonicalUsers, MirroredValuesAreWhatAReloadReadsFromTheSavedRow) {
  using Read = std::function<std::u16string(const UserEntry&)>;
  const Read mail_profile = [](const UserEntry& e) { return Number(e.mail_profile()); };
  struct Case {
    const char* name;
    ReferencedField attribute;
    std::optional<std::u16string> text;  // none: the element is absent
    std::u16string saved;                // the same change as SQL
    Read read;
  };
  const Case cases[] = {
      {"null mail profile", kMailProfile, std::nullopt, u"NULL", mail_profile},
      {"cleared mail profile link", kMailProfile, u"0", u"0", mail_profile},
      {"a mail profile", kMailProfile, u"17", u"17", mail_profile},
      {"role 0", kRole, u"0", u"0", [](const UserEntry& e) { return Number(e.role()); }},
      {"display name with trailing blanks", kDisplayName, u"Anna Nová   ", u"'Anna Nová   '",
       [](const UserEntry& e) { return std::u16string(e.Text(UserText::kDisplayName)); }},
      {"e-mail with trailing blanks", kEmail, u"anna@x.cz  ", u"'anna@x.cz  '",
       [](const UserEntry& e) { return std::u16string(e.Text(UserText::kEmail)); }},
      {"admin right", kPAdmin, u"true", u"true",
       [](const UserEntry& e) { return Number(e.HasRight(kRightAdmin) ? 1 : 0); }},
      {"impersonate right", kPImpersonate, u"1", u"true",
       [](const UserEntry& e) { return Number(e.HasRight(kRightImpersonate) ? 1 : 0); }},
      {"sms mode", kSmsAuth, u"S", u"'S'", [](const UserEntry& e) { return std::u16string(1, e.sms_auth()); }},
  };
  const DefinitionReferences& references = SharedUsersInstallation::Current()->definitions().references();
  const ArrayDefinition* area = references.Array(ReferencedArray::kUsersArea);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(area->key_field, nullptr);
  AddUsers({kUserId, kDisplayName}, {Number(kAnna) + u", 'anna', 'Anna'"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldDefinition* field = references.Field(c.attribute);
    ASSERT_NE(field, nullptr) << "the canonical users register maps the attribute";
    UserManager mirrored(context_);
    ASSERT_TRUE(mirrored.Load(log_, db_)) << Joined(log_);
    mirrored.LockRead();  // as a bound request holds it
    ItemRecord record(nullptr, *area, nullptr, ItemRecord::WithValues{});
    record.Value(*area->key_field)->SetInt64(kAnna);
    record.ClearChanged();
    SaveOutputs outputs;
    bool reload = false;
    {
      UserDocumentMirror mirror(&mirrored, nullptr, outputs, reload);
      mirror.Watch(record);
      ASSERT_NE(mirror.entry(), nullptr);
      FieldValue& value = *record.Value(*field);
      ASSERT_TRUE(value.ParseQString(c.text ? QString::fromStdU16String(*c.text) : QString(), false));
      ASSERT_TRUE(mirror.MirrorField(*field, value));
      mirror.Finish(record);
    }
    EXPECT_FALSE(reload);
    const std::u16string after_mirror = c.read(*mirrored.FindUserByKey(kAnna));
    mirrored.UnlockRead();

    SetUsers(c.attribute, c.saved, UserKey() + u" = " + Number(kAnna));
    UserManager reloaded(context_);
    ASSERT_TRUE(reloaded.Load(log_, db_)) << Joined(log_);
    const UserEntry* anna = reloaded.FindUserByKey(kAnna);
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(after_mirror, c.read(*anna));
  }
}

}  // namespace
}  // namespace vantorel
