/*
 * Checks how a change element's attributes and texts reach the fields of a single record. A first
 * test feeds the flag reader and the key parser directly with small inputs. The second is a table:
 * a held document is prepared, optionally marked as saved, and given one XML root through
 * ApplyChangeXml. The result and the log are compared, then a check looks at the field values, the
 * calls to the file store or the queued notices. Whether the record is new or saved matters for
 * numbering and notices, so the cases state it explicitly.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "change_fixture.h"
#include "documents/change/change_attributes.h"
#include "documents/change/change_transaction.h"
#include "documents/field_value.h"
#include "documents/typed_field_value.h"

namespace vantorel {
namespace {

using test_support::ChangeElement;
using test_support::ChangeFixture;
using test_support::DefinitionLog;
using test_support::HeldDocument;

// Keeps null and empty apart by way of QString's own distinction: a null string gives nullopt, an
// empty one gives "". A plain conversion to std::string would turn both into "".
std::optional<std::string> ChangedFieldText(const ItemRecord& record, const FieldDefinition& field) {
  QString text;
  record.Value(field)->ToText(text);
  if (text.isNull()) return std::nullopt;
  return text.toStdString();
}

TEST(ChangeAttributesTest, TrueFlagsCompareLowerCasedAndKeysAreWholeSigned64BitDecimals) {
  struct ChangeFlagCase {
    const char* xml;
    bool expected;
  };
  // Letter case is the one thing forgiven. '1' and 'true ' with its trailing blank do not count,
  // and a missing attribute reads as not set.
  for (const ChangeFlagCase& c : std::vector<ChangeFlagCase>{{"<e changed='true'/>", true},
                                                             {"<e changed='TRUE'/>", true},
                                                             {"<e changed='TrUe'/>", true},
                                                             {"<e changed='1'/>", false},
                                                             {"<e changed='true '/>", false},
                                                             {"<e/>", false}}) {
    QDomDocument dom;
    EXPECT_EQ(IsChangeFlagSet(ChangeElement(dom, c.xml), QStringLiteral("changed")), c.expected) << c.xml;
  }
  struct ChangeKeyCase {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // The limits are tested on both sides: 9223372036854775807 parses, and one more gives nullopt
  // instead of wrapping round to a negative key. A lone minus, a plus sign, a leading blank and
  // trailing letters are refused too, so the whole text must be the number.
  for (const ChangeKeyCase& c : std::vector<ChangeKeyCase>{{"42", 42},
                                                           {"-17", -17},
                                                           {"0", 0},
                                                           {"9223372036854775807", INT64_MAX},
                                                           {"-9223372036854775808", INT64_MIN},
                                                           {"9223372036854775808", std::nullopt},
                                                           {"-9223372036854775809", std::nullopt},
                                                           {"99999999999999999999", std::nullopt},
                                                           {"", std::nullopt},
                                                           {"-", std::nullopt},
                                                           {"+5", std::nullopt},
                                                           {"12a", std::nullopt},
                                                           {" 12", std::nullopt}}) {
    EXPECT_EQ(ParseChangeKey(QString::fromLatin1(c.text)), c.expected) << c.text;
  }
}

struct ChangeFieldCase {
  const char* name;
  // Decides the outcome of otherwise equal cases. A title of 'NUM' gives a new record the code 500
  // but leaves a saved one alone, and an unchanged notify value of 9 queues a notice for a new
  // record but none for a saved one.
  bool saved;  // an existing record; otherwise a new one
  const char* xml;
  // Sets up field values or the file store before the change is applied. It runs while the record
  // has not yet been marked as saved.
  std::function<void(ChangeFixture&, ItemRecord&)> prepare;
  bool applied;
  // The complete expected log, not a selection. For a value that cannot be parsed the detail is
  // the field's id, such as "113" for the date.
  std::vector<DefinitionLog::Entry> messages;
  std::function<void(ChangeFixture&, ItemRecord&)> check;
};

// The marks differ by kind of field. A plain element needs changed='true'; doc_size, carried as an
// attribute of the doc element, has no mark and is compared with the current value instead; the
// link fdk1 needs change-key='true'. The numbering condition sees values from the same change, so
// a title set to 'NUM' by the element already counts.
TEST(ApplyChangeFieldsTest, FieldsFollowTheirMarksRightsAndKinds) {
  // Does nothing, and stands in for both prepare and check. The loop calls them without testing
  // for null, so a case has to supply something callable.
  const auto none = [](ChangeFixture&, ItemRecord&) {};
  const std::vector<ChangeFieldCase> cases = {
      {"no changed attribute leaves the value",
       true,
       "<inv><title>New</title></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) {
         // The untouched title reads as an empty text, not as null.
         EXPECT_EQ(ChangedFieldText(r, *f.title), "");
         EXPECT_FALSE(r.Value(*f.title)->IsChanged());
       }},
      {"changed true applies the text",
       true,
       "<inv><title changed='true'>New</title></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) {
         EXPECT_EQ(ChangedFieldText(r, *f.title), "New");
         EXPECT_TRUE(r.Value(*f.title)->IsChanged());
         // A changed field also raises the flag on its record, not just on the value.
         EXPECT_NE(r.flags() & kRecordChanged, 0);
       }},
      {"changed TRUE in capitals counts",
       true,
       "<inv><title changed='TRUE'>Caps</title></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_EQ(ChangedFieldText(r, *f.title), "Caps"); }},
      {"a field the role may not write, keys, stamps and authors stay",
       true,
       "<inv pdk='99'><fixed changed='true'>x</fixed><crdt changed='true'>2020-01-01</crdt>"
       "<auth changed='true'>5</auth></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) {
         // The marks on these three elements are passed over silently: the change still succeeds
         // and nothing is logged.
         EXPECT_FALSE(r.Value(*f.fixed)->IsChanged());
         EXPECT_FALSE(r.Value(*f.crdt)->IsChanged());
         EXPECT_FALSE(r.Value(*f.auth)->IsChanged());
         // The root's pdk attribute does not replace the record's own key.
         EXPECT_NE(r.Key(), 99);
       }},
      {"an unparsable date fails with the field id",
       true,
       "<inv><when changed='true'>not a date</when></inv>",
       none,
       false,
       {{1002105, "113"}},
       none},
      {"a date parses",
       true,
       "<inv><when changed='true'>2026-01-02</when></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_EQ(ChangedFieldText(r, *f.when), "2026-01-02"); }},
      {"a joined attribute that differs applies",
       true,
       "<inv><doc doc_size='10'/></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) {
         EXPECT_EQ(ChangedFieldText(r, *f.doc_size), "10");
         // No changed mark was given; differing from the current value was enough.
         EXPECT_TRUE(r.Value(*f.doc_size)->IsChanged());
       }},
      {"a joined attribute equal to the value is not applied",
       true,
       "<inv><doc doc_size='10'/></inv>",
       [](ChangeFixture& f, ItemRecord& r) {
         ASSERT_TRUE(r.Value(*f.doc_size)->ParseQString(QStringLiteral("10"), false));
         // Clears the mark that setting up the value may have left. Otherwise the check could not
         // tell it from one raised by the change.
         r.Value(*f.doc_size)->Typed()->ClearChangedFlag();
       },
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_FALSE(r.Value(*f.doc_size)->IsChanged()); }},
      {"a joined attribute's absence nulls a set value",
       true,
       "<inv><doc/></inv>",
       [](ChangeFixture& f, ItemRecord& r) { ASSERT_TRUE(r.Value(*f.doc_size)->ParseQString("10", false)); },
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_TRUE(r.Value(*f.doc_size)->IsNull()); }},
      {"an unparsable joined attribute fails with the field id",
       true,
       "<inv><doc doc_size='ten'/></inv>",
       none,
       false,
       {{1002105, "120"}},
       none},
      {"a cross-type link without change-key stays",
       true,
       "<inv fdk1='5'/>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_TRUE(r.Value(*f.fdk1)->IsNull()); }},
      {"a cross-type link with change-key applies",
       true,
       "<inv fdk1='5' change-key='true'/>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_EQ(r.Value(*f.fdk1)->GetInt64(), 5); }},
      {"a file field without source fails",
       true,
       "<inv><doc changed='true'>a.pdf</doc></inv>",
       none,
       false,
       {{1002106, ""}},
       none},
      {"a file field with source is stored with its joined size",
       true,
       "<inv><doc changed='true' source='UP/A.PDF'>a.pdf</doc></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) {
         // Asserted before calls[0] is read, because indexing an empty vector is undefined.
         ASSERT_EQ(f.files.calls.size(), 1U);
         // The source 'UP/A.PDF' arrives at the store in lower case, while the element's text is
         // passed along separately as the file value.
         EXPECT_EQ(f.files.calls[0].link, "up/a.pdf");
         EXPECT_EQ(f.files.calls[0].file_value, "a.pdf");
         EXPECT_TRUE(f.files.calls[0].with_size);
         // The field ends up with the stored path, not with the 'a.pdf' that was sent. The size of
         // 42 is filled in although the XML gives none.
         EXPECT_EQ(ChangedFieldText(r, *f.doc), "stored/a.pdf");
         EXPECT_EQ(ChangedFieldText(r, *f.doc_size), "42");
       }},
      {"a refused store fails the document",
       true,
       "<inv><doc changed='true' source='u'>a.pdf</doc></inv>",
       [](ChangeFixture& f, ItemRecord&) { f.files.succeed = false; },
       false,
       {},
       none},
      {"an emptied file field stores nothing",
       true,
       "<inv><doc changed='true'/></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord&) { EXPECT_TRUE(f.files.calls.empty()); }},
      {"a new record whose condition holds is numbered",
       false,
       "<inv><title changed='true'>NUM</title></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_EQ(r.Value(*f.code)->GetInt64(), 500); }},
      {"a new record whose condition fails is not numbered",
       false,
       "<inv><title changed='true'>x</title></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_NE(r.Value(*f.code)->GetInt64(), 500); }},
      {"a saved record is never numbered",
       true,
       "<inv><title changed='true'>NUM</title></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord& r) { EXPECT_NE(r.Value(*f.code)->GetInt64(), 500); }},
      {"a changed messenger value queues a notice",
       true,
       "<inv><notify changed='true'>9</notify></inv>",
       none,
       true,
       {},
       [](ChangeFixture& f, ItemRecord&) {
         // Notices are grouped under the field's value, here 9. The count is asserted first so
         // that the lookups below have an entry to read.
         ASSERT_EQ(f.outputs.notifications.count(9), 1U);
         EXPECT_EQ(f.outputs.notifications[9].size(), 1U);
         EXPECT_EQ(f.outputs.notifications[9][0].sender, 7);
       }},
      {"an unchanged messenger value of a saved record queues nothing",
       true,
       "<inv><notify>9</notify></inv>",
       [](ChangeFixture& f, ItemRecord& r) { r.Value(*f.notify)->SetInt64(9); },
       true,
       {},
       [](ChangeFixture& f, ItemRecord&) { EXPECT_TRUE(f.outputs.notifications.empty()); }},
      {"a new record's unchanged messenger value queues a notice",
       false,
       "<inv><notify>9</notify></inv>",
       [](ChangeFixture& f, ItemRecord& r) { r.Value(*f.notify)->SetInt64(9); },
       true,
       {},
       [](ChangeFixture& f, ItemRecord&) { EXPECT_EQ(f.outputs.notifications.count(9), 1U); }},
      {"a new record's messenger without element queues too",
       false,
       "<inv/>",
       [](ChangeFixture& f, ItemRecord& r) { r.Value(*f.notify)->SetInt64(9); },
       true,
       {},
       [](ChangeFixture& f, ItemRecord&) { EXPECT_EQ(f.outputs.notifications.count(9), 1U); }},
  };
  for (const ChangeFieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeFixture fixture;
    // Declared after the fixture and therefore destroyed before it, as it works on the fixture's
    // cache.
    HeldDocument held(*fixture.cache);
    c.prepare(fixture, held.root());
    // Comes after prepare on purpose: in the case of the unchanged notify value, the 9 is then
    // already there when the record becomes a saved one.
    if (c.saved) held.MarkSaved();
    QDomDocument dom;
    ChangeArguments arguments = fixture.Arguments();
    EXPECT_EQ(held.root().ApplyChangeXml(ChangeElement(dom, c.xml), arguments, nullptr), c.applied);
    EXPECT_EQ(fixture.log.entries, c.messages);
    // Runs for failing changes as well. An ASSERT that fails in prepare or check leaves just that
    // function, so the remaining cases are still tried.
    c.check(fixture, held.root());
  }
}

}  // namespace
}  // namespace vantorel
