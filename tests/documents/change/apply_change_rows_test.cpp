/*
 * Applies small change documents to an invoice held in memory and checks what ApplyChangeXml
 * leaves behind: the rows and their numbers, the messages logged, the key written into the XML,
 * and the deletion date. Each table case builds its own ChangeFixture and document, so no case
 * sees another's rows or log. The starting state is marked saved before the apply, so the new,
 * changed and deleted flags read afterwards come from the change alone.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "change_fixture.h"
#include "documents/change/change_transaction.h"
#include "documents/field_value.h"
#include "documents/typed_field_value.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {
namespace {

using test_support::ChangeElement;
using test_support::ChangeFixture;
using test_support::DefinitionLog;
using test_support::HeldDocument;

std::string RowName(const NodeRecord& row, const FieldDefinition& field) {
  QString text;
  row.Value(field)->ToText(text);
  return text.toStdString();
}

// The saved invoice the row cases start from: two items, "first" and
// "second".
struct SavedInvoice {
  // The keys are copied out while the rows are at hand, and MarkSaved comes last so that neither
  // row counts as new when a case starts.
  explicit SavedInvoice(ChangeFixture& f) : held(*f.cache) {
    ItemRecord& one = held.AddRow(held.root(), *f.items);
    one.Value(*f.item_name)->SetString(u"first");
    ItemRecord& two = held.AddRow(held.root(), *f.items);
    two.Value(*f.item_name)->SetString(u"second");
    first = *one.Key();
    second = *two.Key();
    held.MarkSaved();
  }
  ChildSet* Items(ChangeFixture& f) { return held.root().FindChildSet(*f.items); }
  NodeRecord* Row(ChangeFixture& f, std::int64_t key) { return Items(f) != nullptr ? Items(f)->Find(key) : nullptr; }

  HeldDocument held;
  std::int64_t first = 0;
  std::int64_t second = 0;
};

struct ChangeRowCase {
  const char* name;
  // The items element's content; {1} and {2} stand for the two keys.
  std::string items;
  bool applied;
  // Compared with the whole log, so an empty list demands that nothing was logged.
  std::vector<DefinitionLog::Entry> messages;
  std::function<void(ChangeFixture&, SavedInvoice&, QDomDocument&)> check;
};

// Each search restarts at the front, which ends because the digits put in never contain a mark.
// With second = 12, psk='{2}' becomes psk='12'.
std::string WithKeys(std::string text, const SavedInvoice& invoice) {
  for (const auto& [mark, key] : {std::pair{std::string("{1}"), invoice.first}, {std::string("{2}"), invoice.second}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), std::to_string(key));
    }
  }
  return text;
}

TEST(ApplyChangeRowsTest, RowsAreMatchedByKeyCreatedRenumberedAndDeleted) {
  // The three failing keys take two paths: 999 is a well-formed number that no row has, so its
  // message names the node and the key, while abc and 99999999999999999999, which is beyond the
  // 64-bit maximum of 9223372036854775807, are both reported as text that gives no key.
  const std::vector<ChangeRowCase> cases = {
      {"a # key makes a new row and the element takes its key",
       "<item psk='#new'><name changed='true'>third</name></item>",
       true,
       {},
       [](ChangeFixture& f, SavedInvoice& inv, QDomDocument& dom) {
         // Two saved rows plus the new one, which is expected at the end of the list. The count is
         // asserted first because back() needs a record to return.
         ASSERT_EQ(inv.Items(f)->records().size(), 3U);
         const NodeRecord& added = *inv.Items(f)->records().back();
         EXPECT_TRUE(added.IsNew());
         EXPECT_EQ(RowName(added, *f.item_name), "third");
         const QString written =
             dom.documentElement().firstChildElement("items").firstChildElement("item").attribute("psk");
         // The apply replaces #new in the caller's own XML, so the DOM must show the key the row
         // was given.
         EXPECT_EQ(written, QString::number(*added.Key()));
       }},
      {"an existing key changes that row",
       "<item psk='{2}'><name changed='true'>two</name></item>",
       true,
       {},
       [](ChangeFixture& f, SavedInvoice& inv, QDomDocument&) {
         EXPECT_EQ(RowName(*inv.Row(f, inv.second), *f.item_name), "two");
         EXPECT_EQ(RowName(*inv.Row(f, inv.first), *f.item_name), "first");
       }},
      {"a key not in the set fails", "<item psk='999'/>", false, {{1002104, "rt_items->999"}}, nullptr},
      {"a key that is no number fails", "<item psk='abc'/>", false, {{1002101, "abc"}}, nullptr},
      {"an overflowing key fails",
       "<item psk='99999999999999999999'/>",
       false,
       {{1002101, "99999999999999999999"}},
       nullptr},
      {"order-changed on one element renumbers the group in element order",
       "<item psk='{2}' order-changed='true'/><item/><item psk='{1}'/>",
       true,
       {},
       [](ChangeFixture& f, SavedInvoice& inv, QDomDocument&) {
         // Numbering starts at 0 and follows the elements: {2} gets 0, the element without psk is
         // passed over, {1} gets 1.
         EXPECT_EQ(inv.Row(f, inv.second)->OrderNumber(), 0);
         EXPECT_EQ(inv.Row(f, inv.first)->OrderNumber(), 1) << "the skipped element takes no number";
         EXPECT_EQ(inv.Items(f)->records().front().get(), inv.Row(f, inv.second)) << "the list is sorted";
         // This row had number 1 before the apply, as the next case shows, and has 1 after it, yet
         // it must still be marked changed.
         EXPECT_NE(inv.Row(f, inv.first)->flags() & kRecordChanged, 0);
       }},
      {"without order-changed the numbers stay",
       "<item psk='{2}'/><item psk='{1}'/>",
       true,
       {},
       [](ChangeFixture& f, SavedInvoice& inv, QDomDocument&) {
         // AddRow left the numbers 1 and 2, and the element order {2}, {1} must not disturb them
         // or the list.
         EXPECT_EQ(inv.Row(f, inv.first)->OrderNumber(), 1);
         EXPECT_EQ(inv.Row(f, inv.second)->OrderNumber(), 2);
         EXPECT_EQ(inv.Items(f)->records().front().get(), inv.Row(f, inv.first));
       }},
      {"deleted true marks the row",
       "<item psk='{1}' deleted='TRUE'/>",
       true,
       {},
       [](ChangeFixture& f, SavedInvoice& inv, QDomDocument&) {
         // The attribute is given in capitals and still counts. The row stays in its set with a
         // mark, so it can be found by key.
         EXPECT_TRUE(inv.Row(f, inv.first)->IsDeleted());
         EXPECT_FALSE(inv.Row(f, inv.second)->IsDeleted());
         // The deletion also has to show on the parent, which carries a flag for changes in the
         // records under it.
         EXPECT_NE(inv.held.root().flags() & kRecordChangedBelow, 0);
       }},
  };
  for (const ChangeRowCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeFixture fixture;
    SavedInvoice invoice(fixture);
    QDomDocument dom;
    const std::string xml = "<inv><items>" + WithKeys(c.items, invoice) + "</items></inv>";
    ChangeArguments arguments = fixture.Arguments();
    EXPECT_EQ(invoice.held.root().ApplyChangeXml(ChangeElement(dom, QString::fromStdString(xml)), arguments, nullptr),
              c.applied);
    EXPECT_EQ(fixture.log.entries, c.messages);
    if (c.check) c.check(fixture, invoice, dom);
  }
}

TEST(ApplyChangeRowsTest, AnEmptySetIsRemovedAfterThePass) {
  ChangeFixture fixture;
  HeldDocument held(*fixture.cache);
  held.MarkSaved();
  QDomDocument dom;
  ChangeArguments arguments = fixture.Arguments();
  // The document has no item rows to begin with and neither element carries a psk, so no row comes
  // about and FindChildSet must give null, not an empty set.
  ASSERT_TRUE(
      held.root().ApplyChangeXml(ChangeElement(dom, "<inv><items><item/><item/></items></inv>"), arguments, nullptr));
  EXPECT_EQ(held.root().FindChildSet(*fixture.items), nullptr);
}

// With stamped and reset both false the stamp must not be marked changed, whatever it held before.
struct ChangeStampCase {
  const char* name;
  bool deleted_before;
  const char* deldate_before;  // null: empty
  const char* xml;
  bool stamped;  // xc_deldate holds the save's time
  bool reset;    // xc_deldate back to its initial value
};

TEST(ApplyChangeStampsTest, DeletionStampsFollowTheDeletedFlagAtTheSavesTime) {
  const std::vector<ChangeStampCase> cases = {
      {"set with an empty stamp: stamped", false, nullptr, "<inv><xc_del changed='true'>true</xc_del></inv>", true,
       false},
      {"set with a filled stamp: kept", false, "2001-02-03", "<inv><xc_del changed='true'>true</xc_del></inv>", false,
       false},
      {"cleared with a filled stamp: reset", true, "2001-02-03", "<inv><xc_del changed='true'>false</xc_del></inv>",
       false, true},
      {"the stamp's own element is ignored", false, nullptr,
       "<inv><xc_deldate changed='true'>1999-01-01</xc_deldate></inv>", false, false},
      {"a flag the change does not touch stamps nothing", false, nullptr, "<inv><xc_del>true</xc_del></inv>", false,
       false},
  };
  for (const ChangeStampCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeFixture fixture;
    HeldDocument held(*fixture.cache);
    ItemRecord& root = held.root();
    // Flag and stamp are set before MarkSaved, so IsChanged later reports only what the apply did.
    root.Value(*fixture.xc_del)->SetBool(c.deleted_before);
    if (c.deldate_before != nullptr) {
      ASSERT_TRUE(root.Value(*fixture.xc_deldate)->ParseQString(QString::fromLatin1(c.deldate_before), false));
    } else {
      root.Value(*fixture.xc_deldate)->SetNull();
    }
    held.MarkSaved();
    QDomDocument dom;
    ChangeArguments arguments = fixture.Arguments();
    ASSERT_TRUE(root.ApplyChangeXml(ChangeElement(dom, c.xml), arguments, nullptr));
    FieldValue& stamp = *root.Value(*fixture.xc_deldate);
    NSquemot::DateTimeFields expected{};
    // The same second count that the fixture's clock returns, converted here instead of being
    // spelled out as a date.
    NSquemot::TimeToDateTimeFields(1772600767, expected);
    if (c.stamped) {
      ValueDate date;
      stamp.GetDate(date);
      EXPECT_EQ(date, (ValueDate{expected.year, expected.month, expected.day}));
      EXPECT_EQ(fixture.outputs.stamp_time.hour, expected.hour) << "the save keeps the time it stamped";
      EXPECT_TRUE(stamp.IsChanged());
    } else if (c.reset) {
      EXPECT_TRUE(stamp.IsNull());
      EXPECT_TRUE(stamp.IsChanged());
    } else {
      // Covers the kept stamp, the ignored xc_deldate element, which even says changed='true', and
      // the flag element without changed='true'.
      EXPECT_FALSE(stamp.IsChanged());
    }
  }
}

}  // namespace
}  // namespace vantorel
