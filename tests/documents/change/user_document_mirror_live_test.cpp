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

// The users suite's fixture under a name of this file's own.
class MirrorCanonicalUsers : public test_support::CanonicalUsers {};

// One key ties the inserted row, the hand-built record and the lookups in both managers together.
// Were they to differ, the mirror would watch another user than the one read back.
constexpr int64_t kMirrorAnna = 5;

// Widens unit by unit, which is enough because std::to_string gives only ASCII digits and a minus
// sign: 17 becomes u"17". The result serves as SQL text and as the common form in which numbers
// and rights are compared.
std::u16string MirrorNumberText(int64_t value) {
  const std::string text = std::to_string(value);
  return {text.begin(), text.end()};
}

// Compares two readings of one change, never a reading with a literal. A case therefore proves
// that mirror and load agree, for instance on what role 0 becomes, and not which value they agree
// on.
TEST_F(MirrorCanonicalUsers, MirroredValuesAreWhatAReloadReadsFromTheSavedRow) {
  using Read = std::function<std::u16string(const UserEntry&)>;
  const Read mail_profile = [](const UserEntry& e) { return MirrorNumberText(e.mail_profile()); };
  struct Case {
    const char* name;
    ReferencedField attribute;
    std::optional<std::u16string> text;  // none: the element is absent
    std::u16string saved;                // the same change as SQL
    Read read;
  };
  // The cases share one saved row and nothing resets it between them, so each starts from what the
  // earlier ones saved: the cleared link follows a NULL profile, and profile 17 follows the 0.
  const Case cases[] = {
      {"null mail profile", ReferencedField::kMailProfile, std::nullopt, u"NULL", mail_profile},
      {"cleared mail profile link", ReferencedField::kMailProfile, u"0", u"0", mail_profile},
      {"a mail profile", ReferencedField::kMailProfile, u"17", u"17", mail_profile},
      {"role 0", ReferencedField::kRole, u"0", u"0", [](const UserEntry& e) { return MirrorNumberText(e.role()); }},
      {"display name with trailing blanks", ReferencedField::kDisplayName, u"Anna Nová   ", u"'Anna Nová   '",
       [](const UserEntry& e) { return std::u16string(e.Text(UserText::kDisplayName)); }},
      {"e-mail with trailing blanks", ReferencedField::kEmail, u"anna@x.cz  ", u"'anna@x.cz  '",
       [](const UserEntry& e) { return std::u16string(e.Text(UserText::kEmail)); }},
      {"admin right", ReferencedField::kPAdmin, u"true", u"true",
       [](const UserEntry& e) { return MirrorNumberText(e.HasRight(kRightAdmin) ? 1 : 0); }},
      {"impersonate right", ReferencedField::kPImpersonate, u"1", u"true",
       [](const UserEntry& e) { return MirrorNumberText(e.HasRight(kRightImpersonate) ? 1 : 0); }},
      {"sms mode", ReferencedField::kSmsAuth, u"S", u"'S'",
       [](const UserEntry& e) { return std::u16string(1, e.sms_auth()); }},
  };
  const DefinitionReferences& references = test_support::SharedUsersInstallation::Current()->definitions().references();
  const ArrayDefinition* area = references.Array(ReferencedArray::kUsersArea);
  ASSERT_NE(area, nullptr);
  ASSERT_NE(area->key_field, nullptr);
  AddUsers({ReferencedField::kUserId, ReferencedField::kDisplayName},
           {MirrorNumberText(kMirrorAnna) + u", 'anna', 'Anna'"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldDefinition* field = references.Field(c.attribute);
    ASSERT_NE(field, nullptr) << "the canonical users register maps the attribute";
    UserManager mirrored(context_);
    ASSERT_TRUE(mirrored.Load(log_, db_)) << test_support::Joined(log_);
    mirrored.LockRead();  // as a bound request holds it
    ItemRecord record(nullptr, *area, nullptr, ItemRecord::WithValues{});
    record.Value(*area->key_field)->SetInt64(kMirrorAnna);
    // Setting the key counts as a change. Clearing it makes the record stand for a loaded user,
    // since a new one would not be watched.
    record.ClearChanged();
    SaveOutputs outputs;
    bool reload = false;
    {
      UserDocumentMirror mirror(&mirrored, nullptr, outputs, reload);
      mirror.Watch(record);
      ASSERT_NE(mirror.entry(), nullptr);
      FieldValue& value = *record.Value(*field);
      // An absent element is passed as a default QString, which is null and not merely empty. The
      // first case needs that to stand for SQL NULL.
      ASSERT_TRUE(value.ParseQString(c.text ? QString::fromStdU16String(*c.text) : QString(), false));
      ASSERT_TRUE(mirror.MirrorField(*field, value));
      mirror.Finish(record);
    }
    EXPECT_FALSE(reload);
    const std::u16string after_mirror = c.read(*mirrored.FindUserByKey(kMirrorAnna));
    // Given back before the manager goes out of scope at the end of this pass.
    mirrored.UnlockRead();

    // The row is updated only after the mirrored value was read, so the first manager cannot have
    // picked the change up from the database.
    SetUsers(c.attribute, c.saved, UserKey() + u" = " + MirrorNumberText(kMirrorAnna));
    UserManager reloaded(context_);
    ASSERT_TRUE(reloaded.Load(log_, db_)) << test_support::Joined(log_);
    const UserEntry* anna = reloaded.FindUserByKey(kMirrorAnna);
    ASSERT_NE(anna, nullptr);
    EXPECT_EQ(after_mirror, c.read(*anna));
  }
}

}  // namespace
}  // namespace vantorel
