/*
 * Runs a table of change elements against a saved invoice whose customer is attached through a key
 * field, and checks whether that customer is edited, replaced, re-linked, unlinked or left alone
 * with an error. A case gets a fresh fixture and linked invoice, has the marks in its XML replaced
 * by the keys of this run, and goes through ApplyChangeXml once on the root record. The return
 * value and the log are compared first; an optional check then inspects records, links, the
 * rewritten XML and the transaction's unlinked items. The linked invoice has to be destroyed
 * before its fixture, because its destructor still uses the fixture's caches and acquired items.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "change_fixture.h"
#include "documents/change/change_transaction.h"
#include "documents/field_value.h"
#include "documents/typed_field_value.h"
#include "documents/visited_items.h"

namespace vantorel {
namespace {

using test_support::ChangeElement;
using test_support::ChangeFixture;
using test_support::DefinitionLog;

// A saved invoice with two items, attached to customer "Acme" through its
// fdk1 the way a load leaves it; "Bolt" is a second saved customer.
struct LinkedInvoice {
  // C++ initialises members in the order they are declared, not the order written here. item is
  // taken from invoice and root from item, so those three declarations must keep their order.
  explicit LinkedInvoice(ChangeFixture& f)
      : fixture(f),
        acme(f.AddCustomer(u"Acme")),
        bolt(f.AddCustomer(u"Bolt")),
        invoice(Document::CreateNew(*f.cache)),
        item(*invoice.current_item()),
        root(item.root_record()) {
    for (const char16_t* name : {u"first", u"second"}) {
      auto row = std::make_unique<ItemRecord>(&item, *f.items, &root, ItemRecord::WithValues{});
      row->Value(*f.item_name)->SetString(name);
      // The key is read while row still owns the record; the next line moves it into the child set
      // and leaves row empty.
      rows.push_back(*row->Key());
      root.ChildSetOf(*f.items).Add(rows.back(), std::move(row));
    }
    // Acme's key goes to two places that must agree: the fdk1 field here and the key of the child
    // set entry below. The re-link cases check both again.
    root.Value(*f.fdk1)->SetInt64(acme);
    auto link = std::make_unique<AttachedRecord>(&item, *f.customer_link, &root, root.Value(*f.fdk1), nullptr,
                                                 f.transaction.acquired_items(), &f.log, nullptr, 1);
    // Has to happen before link is moved into the child set on the next line. It lets the checks
    // name the old customer after the change has detached it.
    acme_item = link->target()->item();
    root.ChildSetOf(*f.customer_link).Add(acme, std::move(link));
    // Resets the change marks after the set-up, so that IsChanged() on fdk1 in a check reflects
    // the applied change and not the SetInt64 above.
    item.ClearChanged();
  }
  // Gives back whatever a case left behind, in the order item locks, invoice lock, acquired items,
  // caches. The tree is released only when its write lock is held, so the destructor also fits
  // cases that end without it.
  ~LinkedInvoice() {
    if (item.IsWriteLockedByMe()) {
      ThreadVisitedItems visited;
      item.ReleaseWriteLevelTree(*visited);
    }
    (void)invoice.UnlockWrite();
    fixture.ReleaseAcquired();
    (void)fixture.customer_cache->Clear();
    (void)fixture.cache->Clear();
  }
  LinkedInvoice(const LinkedInvoice&) = delete;
  LinkedInvoice& operator=(const LinkedInvoice&) = delete;

  // Returns null once the set is gone, which is what clearing the link leads to, so callers test
  // the result before using it.
  ChildSet* Customers() { return root.FindChildSet(*fixture.customer_link); }
  std::string CustomerName(NodeRecord& record) {
    QString text;
    record.AsItemRecord()->Value(*fixture.customer_name)->ToText(text);
    return text.toStdString();
  }

  ChangeFixture& fixture;
  std::int64_t acme;
  std::int64_t bolt;
  Document& invoice;
  DocumentItem& item;
  ItemRecord& root;
  // Not owned. It serves as the lookup key in the unlinked items and in links_to().
  DocumentItem* acme_item = nullptr;
  // Keys in the order the items were added: rows[0] belongs to "first" and fills the {1} mark.
  std::vector<std::int64_t> rows;
};

struct ChangeAttachedCase {
  const char* name;
  // The invoice element's content; {A}, {B}, {1} stand for Acme's and
  // Bolt's keys and the first item's key.
  std::string content;
  // The value ApplyChangeXml is expected to return.
  bool applied;
  // Expected messages; "{D}" in a detail stands for the invoice's key.
  std::vector<DefinitionLog::Entry> messages;
  // May be null when the result and the log say enough. The document passed in is the one the
  // change ran on, so a check can also see attributes that were rewritten.
  std::function<void(LinkedInvoice&, QDomDocument&)> check;
};

// Puts this run's keys into a case's text. If Acme's key were 12, "<customer fdk1='{A}'/>" would
// become "<customer fdk1='12'/>"; text without marks comes back as it was.
std::string Substitute(std::string text, const LinkedInvoice& inv) {
  const std::vector<std::pair<std::string, std::int64_t>> marks = {
      {"{A}", inv.acme}, {"{B}", inv.bolt}, {"{1}", inv.rows[0]}, {"{D}", inv.invoice.dkey()}};
  for (const auto& [mark, key] : marks) {
    // The search restarts from the beginning after each replacement. It ends because a decimal
    // number can never contain one of the marks.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
      text.replace(at, mark.size(), std::to_string(key));
    }
  }
  return text;
}

TEST(ApplyChangeAttachedTest, AttachedDocumentsAreFoundMadeRelinkedAndUnlinked) {
  const std::vector<ChangeAttachedCase> cases = {
      {"the linked customer's own element changes it",
       "<customer fdk1='{A}'><name changed='true'>Acme Ltd</name>"
       "</customer>",
       true,
       {},
       [](LinkedInvoice& inv, QDomDocument&) {
         // A failing ASSERT inside a lambda leaves just that lambda. It protects the dereference
         // below, and the loop still goes on to the next case.
         ASSERT_NE(inv.Customers(), nullptr);
         EXPECT_EQ(inv.CustomerName(*inv.Customers()->Find(inv.acme)), "Acme Ltd");
         EXPECT_TRUE(inv.fixture.transaction.unlinked_items().empty());
       }},
      {"a # key attaches a new customer in place of the old one",
       "<customer fdk1='#c'><name changed='true'>Newco</name></customer>",
       true,
       {},
       [](LinkedInvoice& inv, QDomDocument& dom) {
         // The test cannot know the new document's key in advance, so it reads the key from the
         // link field and uses it to find the record and to check the XML.
         const std::int64_t linked = inv.root.Value(*inv.fixture.fdk1)->GetInt64();
         EXPECT_NE(linked, inv.acme);
         ASSERT_EQ(inv.Customers()->records().size(), 1U);
         NodeRecord& attached = *inv.Customers()->Find(linked);
         EXPECT_EQ(inv.CustomerName(attached), "Newco");
         EXPECT_TRUE(attached.AsItemRecord()->IsNew());
         // The placeholder '#c' in the XML has been overwritten with the real key.
         EXPECT_EQ(dom.documentElement().firstChildElement("customer").attribute("fdk1"), QString::number(linked));
         EXPECT_EQ(inv.fixture.transaction.unlinked_items().count(inv.acme_item), 1U);
         EXPECT_EQ(inv.item.links_to().count(inv.acme_item), 0U) << "the old link is gone both ways";
         EXPECT_EQ(inv.acme_item->linked_by().count(&inv.item), 0U);
       }},
      {"change-key re-links to another customer",
       "<customer fdk1='{B}' change-key='true'/>",
       true,
       {},
       [](LinkedInvoice& inv, QDomDocument&) {
         EXPECT_EQ(inv.root.Value(*inv.fixture.fdk1)->GetInt64(), inv.bolt);
         EXPECT_TRUE(inv.root.Value(*inv.fixture.fdk1)->IsChanged());
         ASSERT_EQ(inv.Customers()->records().size(), 1U);
         // The element carries no name, so "Bolt" must come from the existing document behind the
         // key.
         EXPECT_EQ(inv.CustomerName(*inv.Customers()->Find(inv.bolt)), "Bolt");
         EXPECT_EQ(inv.fixture.transaction.unlinked_items().count(inv.acme_item), 1U);
       }},
      {"change-key without a key clears the link",
       "<customer change-key='true'/>",
       true,
       {},
       [](LinkedInvoice& inv, QDomDocument&) {
         EXPECT_TRUE(inv.root.Value(*inv.fixture.fdk1)->IsNull());
         EXPECT_TRUE(inv.root.Value(*inv.fixture.fdk1)->IsChanged());
         EXPECT_EQ(inv.Customers(), nullptr) << "the emptied set goes";
         EXPECT_EQ(inv.fixture.transaction.unlinked_items().count(inv.acme_item), 1U);
       }},
      {"change-key to a key without a document fails",
       "<customer fdk1='777' change-key='true'/>",
       false,
       {{1002103, "rt_cust->777"}},
       nullptr},
      {"another key without change-key fails", "<customer fdk1='{B}'/>", false, {{1002104, "rt_cust->{B}"}}, nullptr},
      {"a key that is no number fails", "<customer fdk1='x1' change-key='true'/>", false, {{1002101, "x1"}}, nullptr},
      {"a new customer on an item named by skey",
       "<rowcust skey='{1}'><cust fdk1='#n'/></rowcust>",
       true,
       {},
       [](LinkedInvoice& inv, QDomDocument&) {
         NodeRecord* row = inv.root.FindChildSet(*inv.fixture.items)->Find(inv.rows[0]);
         EXPECT_FALSE(row->Value(*inv.fixture.item_fdk1)->IsNull());
         // The customer's key is in the item's own field, but the attached record is found in a
         // child set of the root, not below the item.
         ChildSet* set = inv.root.FindChildSet(*inv.fixture.row_customer);
         ASSERT_NE(set, nullptr);
         EXPECT_NE(set->Find(row->Value(*inv.fixture.item_fdk1)->GetInt64()), nullptr);
       }},
      {"an skey that is no number fails",
       "<rowcust skey='abc'><cust fdk1='#n'/></rowcust>",
       false,
       {{1002101, "abc"}},
       nullptr},
      {"an skey without a row fails",
       "<rowcust skey='999'><cust fdk1='#n'/></rowcust>",
       false,
       {{1002100, "999"}},
       nullptr},
      {"no skey above the element fails", "<rowcust><cust fdk1='#n'/></rowcust>", false, {{1002107, "15"}}, nullptr},
      {"an skey naming a row the change makes waits for the deferred pass",
       "<items><item psk='#n'><name changed='true'>third</name></item></items>"
       "<rowcust skey='#n'><cust fdk1='#c'/></rowcust>",
       true,
       {},
       [](LinkedInvoice& inv, QDomDocument&) {
         ChildSet* items = inv.root.FindChildSet(*inv.fixture.items);
         // Two rows come from the set-up and one from the change. The new one is expected last,
         // which is why back() is used next.
         ASSERT_EQ(items->records().size(), 3U);
         NodeRecord& made = *items->records().back();
         ASSERT_FALSE(made.Value(*inv.fixture.item_fdk1)->IsNull());
         ChildSet* set = inv.root.FindChildSet(*inv.fixture.row_customer);
         ASSERT_NE(set, nullptr);
         EXPECT_NE(set->Find(made.Value(*inv.fixture.item_fdk1)->GetInt64()), nullptr);
       }},
      {"an skey that stays new is an integrity failure",
       "<rowcust skey='#9'><cust fdk1='#n'/></rowcust>",
       false,
       {{1002102, "invoice({D})"}},
       [](LinkedInvoice& inv, QDomDocument&) {
         // The same failure must also reach the instance log. The detail is substituted here by
         // hand because the loop below does so only for the messages column.
         EXPECT_EQ(inv.fixture.instance_log.entries,
                   (std::vector<DefinitionLog::Entry>{{1002102, Substitute("invoice({D})", inv)}}));
       }},
  };
  for (const ChangeAttachedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeFixture fixture;
    LinkedInvoice invoice(fixture);
    // The whole log is compared later, so the set-up must not have written to it. A failure here
    // ends the test, not just this case.
    ASSERT_TRUE(fixture.log.entries.empty());
    QDomDocument dom;
    // The marks can be filled in only now, since the keys exist once the invoice has been built.
    const std::string xml = "<inv>" + Substitute(c.content, invoice) + "</inv>";
    ChangeArguments arguments = fixture.Arguments();
    EXPECT_EQ(invoice.root.ApplyChangeXml(ChangeElement(dom, QString::fromStdString(xml)), arguments, nullptr),
              c.applied);
    std::vector<DefinitionLog::Entry> expected = c.messages;
    // Works on a copy because the case is const and the keys belong to this run.
    for (DefinitionLog::Entry& entry : expected) entry.detail = Substitute(entry.detail, invoice);
    EXPECT_EQ(fixture.log.entries, expected);
    if (c.check) c.check(invoice, dom);
  }
}

}  // namespace
}  // namespace vantorel
