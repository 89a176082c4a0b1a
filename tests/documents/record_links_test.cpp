// Binding the attached records of a read tree: document links through the
// row's link map, row links to rows of the same document, records whose
// link is known only once another attached record is bound, and the
// reports of links that cannot be resolved.
#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/key_row_filter.h"
#include "documents/node_record.h"
#include "documents/proxy_field_value.h"
#include "documents/visited_items.h"
#include "item_graph_fixture.h"
#include "record_value_text.h"
#include "scripted_row_filter.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::DocumentFixture;
using test_support::LoggedLine;
using test_support::RecordValueText;

// The order type of the model tests with the links a read leaves behind:
//   row link      (attached, keyed by the root's fsk1, shows a line's name)
//   via customer  (attached, keyed by the customer link's fsk2: a row link
//                  known only once the customer link is bound)
//   ping / pong   (attached, each keyed by a field of the other: never known)
struct LinkFixture {
  // Builds the definitions in dependency order: the two key fields first, then the attached nodes
  // that use them. customer_cache is initialised from base.customer, which works because base is
  // declared before it; members are initialised in the order of declaration, whatever the
  // initialiser list says.
  LinkFixture() : customer_cache(*base.customer) {
    fsk1 = &test_support::TypedField(base.builder, *base.root, 114, u"fsk1", data_type::kNumKey);
    fsk1->role_flags |= role_flag::kForeignKey;
    fsk1->option_flags |= option_flag::kNullable;
    fsk2 = &test_support::TypedField(base.customer_builder, *base.customer_root, 102, u"fsk2", data_type::kNumKey);
    fsk2->role_flags |= role_flag::kForeignKey;
    fsk2->option_flags |= option_flag::kNullable;
    // Shows the customer's fsk2 through the customer link. Its value lives in the customer's
    // record, so a node keyed by this field has no key until the customer link has a target.
    customer_fsk2 = &base.builder.AttachedField(*base.customer_link, 151, *fsk2);

    // The target is base.lines, the row type of the order itself, so binding this node means
    // finding a row in the same document and not another document.
    row_link = &base.builder.Attached(*base.root, 16);
    row_link->target = base.lines;
    row_link->key_field = fsk1;
    row_name = &base.builder.AttachedField(*row_link, 170, *base.line_name);

    via_customer = &base.builder.Attached(*base.root, 17);
    via_customer->target = base.lines;
    via_customer->key_field = customer_fsk2;
    via_name = &base.builder.AttachedField(*via_customer, 171, *base.line_name);

    ping = &base.builder.Attached(*base.root, 18);
    ping->target = base.lines;
    pong = &base.builder.Attached(*base.root, 19);
    pong->target = base.lines;
    ping_psk = &base.builder.AttachedField(*ping, 180, *base.line_psk);
    pong_psk = &base.builder.AttachedField(*pong, 181, *base.line_psk);
    // The keys come last because ping needs a field of pong and pong one of ping; both fields have
    // to exist before either key can be set.
    ping->key_field = pong_psk;
    pong->key_field = ping_psk;
  }

  // Has to stay the first member: customer_cache refers to a definition that base owns the way to,
  // so base must be built before it and destroyed after it.
  DocumentFixture base;
  DocumentCache customer_cache;
  DataFieldDefinition* fsk1;
  DataFieldDefinition* fsk2;
  AttachedFieldDefinition* customer_fsk2;
  AttachedDocumentDefinition* row_link;
  AttachedFieldDefinition* row_name;
  AttachedDocumentDefinition* via_customer;
  AttachedFieldDefinition* via_name;
  AttachedDocumentDefinition* ping;
  AttachedDocumentDefinition* pong;
  AttachedFieldDefinition* ping_psk;
  AttachedFieldDefinition* pong_psk;
};

// An order with one line and a customer document, both new and write-held
// as a read leaves them; the attached records are added by each case.
struct LinkTree {
  // Creates both documents and wires them into a loop of data: the order has one line, and the
  // customer's fsk2 holds that line's key. A link through the customer therefore leads back to a
  // row of the order. The references in the initialiser list build on one another, so the members
  // must keep this order.
  explicit LinkTree(LinkFixture& fixture)
      : order(Document::CreateNew(*fixture.base.cache)),
        item(*order.current_item()),
        root(item.root_record()),
        customer(Document::CreateNew(fixture.customer_cache)),
        customer_item(*customer.current_item()) {
    // The raw pointer is taken before the row is handed over. The key passed to Add is read
    // through it as well, because the order in which arguments are evaluated is unspecified and
    // row may already have been moved from.
    auto row = std::make_unique<ItemRecord>(&item, *fixture.base.lines, &root, ItemRecord::WithValues{});
    line = row.get();
    line->Value(*fixture.base.line_name)->SetString(u"bolts");
    root.ChildSetOf(*fixture.base.lines).Add(*line->Key(), std::move(row));
    customer_item.root_record().Value(*fixture.base.customer_name)->SetString(u"Acme");
    customer_item.root_record().Value(*fixture.fsk2)->SetInt64(*line->Key());
  }
  // Lets both documents go as their creator would, or, for an item the
  // resolution turned into a read hold, as a reader would.
  ~LinkTree() {
    for (Document* document : {&order, &customer}) {
      DocumentItem& held = *document->current_item();
      // Remembered before anything is released, since the item's unlock below changes the answer
      // and the pin at the end depends on it.
      const bool write_held = held.IsWriteLockedByMe();
      if (write_held) {
        (void)held.UnlockWrite();
      } else {
        held.ReleaseReadLock();  // gives the creator's pin back with it
      }
      (void)document->UnlockWrite();
      // Only the write-held path still has the creator's pin. Unpinning after ReleaseReadLock too
      // would give the same pin back twice.
      if (write_held) document->Unpin();
    }
  }

  // The customer linked from the root's fdk1, as the read files it.
  AttachedRecord& LinkCustomer(LinkFixture& fixture, bool in_link_map) {
    // The link value is set in both variants, so with in_link_map false the root names a customer
    // that its link map does not know. That is the state of a link whose document was not read.
    root.Value(*fixture.base.fdk1)->SetInt64(customer.dkey());
    if (in_link_map) {
      // A link consists of three entries: the map from field to item, the outgoing link on the
      // order's item and the incoming one on the customer's. They are made together so that both
      // items agree.
      root.EnsureLinkMap().links[fixture.base.fdk1] = &customer_item;
      item.LinkTo(&customer_item);
      customer_item.LinkFrom(&item);
    }
    return Attach(*fixture.base.customer_link, root.Value(*fixture.base.fdk1), customer.dkey());
  }
  // Files a new attached record in the root's set for the node and returns a reference to it. The
  // set owns the record from then on, so the reference is good only as long as the set keeps it.
  AttachedRecord& Attach(const AttachedDocumentDefinition& node, FieldValue* link, int64_t key) {
    auto record = std::make_unique<AttachedRecord>(&item, node, &root, link, false);
    AttachedRecord& added = *record;
    root.ChildSetOf(node).Add(key, std::move(record));
    return added;
  }

  Document& order;
  DocumentItem& item;
  ItemRecord& root;
  Document& customer;
  DocumentItem& customer_item;
  ItemRecord* line;
};

// Runs ResolveNewKeys once for each kind of link. The build function changes the tree and returns
// the log lines it expects, because some of them contain keys that are known only when the
// documents exist.
TEST(RecordLinks, AttachedRecordsAreBoundOrReported) {
  struct Case {
    const char* name;
    // Builds the records; answers what is logged, the same in the sink and
    // the instance log.
    std::function<std::vector<LoggedLine>(LinkFixture&, LinkTree&)> build;
    // Stands for two expectations: the answer of ResolveNewKeys and, inverted, whether the order's
    // item is still write-held afterwards.
    bool resolved;
  };
  const Case cases[] = {
      {"document link",
       [](LinkFixture& f, LinkTree& t) {
         (void)t.LinkCustomer(f, true);
         return std::vector<LoggedLine>{};
       },
       true},
      {"document link whose document was not read",
       [](LinkFixture& f, LinkTree& t) {
         (void)t.LinkCustomer(f, false);
         // The text ends with the link value that could not be followed. The customer exists, but
         // being absent from the link map is enough for the report.
         return std::vector<LoggedLine>{{1002017, "order->rt_order->fdk1->" + std::to_string(t.customer.dkey())}};
       },
       false},
      {"row link",
       [](LinkFixture& f, LinkTree& t) {
         t.root.Value(*f.fsk1)->SetInt64(*t.line->Key());
         (void)t.Attach(*f.row_link, t.root.Value(*f.fsk1), *t.line->Key());
         return std::vector<LoggedLine>{};
       },
       true},
      {"row link to a row that is not there",
       [](LinkFixture& f, LinkTree& t) {
         // No line has this key. The record is filed under the same 999, as a read would file it
         // by its link value.
         t.root.Value(*f.fsk1)->SetInt64(999);
         (void)t.Attach(*f.row_link, t.root.Value(*f.fsk1), 999);
         return std::vector<LoggedLine>{{1002016, "order->rt_order->fsk1->999"}};
       },
       false},
      {"links that wait on each other",
       [](LinkFixture& f, LinkTree& t) {
         // Neither record can be built with its final link, as each needs a value of the other. So
         // ping starts with none, pong takes ping's field, and ping gets pong's field afterwards.
         // This must happen before the moves below, which empty both local pointers; the records
         // themselves stay at their addresses, so the links remain valid.
         auto ping = std::make_unique<AttachedRecord>(&t.item, *f.ping, &t.root, nullptr, false);
         auto pong = std::make_unique<AttachedRecord>(&t.item, *f.pong, &t.root, ping->Value(*f.ping_psk), false);
         ping->set_key_value(pong->Value(*f.pong_psk));
         t.root.ChildSetOf(*f.ping).Add(-1, std::move(ping));
         t.root.ChildSetOf(*f.pong).Add(-1, std::move(pong));
         // Two records are stuck but a single line is expected, and it ends with -1, the key both
         // were filed under.
         return std::vector<LoggedLine>{{1002020, "order->rt_lines->psk->-1"}};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is declared before the tree so that it is destroyed after it: the tree's
    // destructor still unlocks documents that live in the fixture's caches.
    LinkFixture fixture;
    LinkTree tree(fixture);
    const std::vector<LoggedLine> logged = c.build(fixture, tree);
    CapturedLog sink;
    CapturedLog instance_log;
    EXPECT_EQ(tree.root.ResolveNewKeys(&sink, &instance_log, nullptr), c.resolved);
    EXPECT_EQ(sink.lines(), logged);
    EXPECT_EQ(instance_log.lines(), logged);
    EXPECT_EQ(tree.item.item_flags() & kItemSaveMark, 0) << "the resolving mark is cleared";
    // In the resolved cases the write hold has become a read hold, which is why the destructor of
    // LinkTree has two ways to let go.
    EXPECT_EQ(tree.item.IsWriteLockedByMe(), !c.resolved) << "a failure leaves the item write-held for the loader";
  }
}

// Binds a document link and a row link in one call, then reads and writes through them. The
// instance log is null here, so the call has to work with the sink alone.
TEST(RecordLinks, BoundRecordsShowTheirTargetsValues) {
  LinkFixture fixture;
  LinkTree tree(fixture);
  AttachedRecord& customer = tree.LinkCustomer(fixture, true);
  tree.root.Value(*fixture.fsk1)->SetInt64(*tree.line->Key());
  AttachedRecord& row = tree.Attach(*fixture.row_link, tree.root.Value(*fixture.fsk1), *tree.line->Key());
  CapturedLog sink;
  ASSERT_TRUE(tree.root.ResolveNewKeys(&sink, nullptr, nullptr));

  // A document link is bound to the root record of the linked item, a row link to the row itself.
  EXPECT_EQ(customer.resolved_target(), &tree.customer_item.root_record());
  EXPECT_EQ(RecordValueText(customer, *fixture.base.link_name), "Acme");
  EXPECT_EQ(row.resolved_target(), tree.line);
  EXPECT_EQ(RecordValueText(row, *fixture.row_name), "bolts");
  // Writes go through to the target.
  row.Value(*fixture.row_name)->SetString(u"nuts");
  // The value was written through the attached node's field and is read here through the line's
  // own field, which proves that there is one value and not a copy.
  EXPECT_EQ(RecordValueText(*tree.line, *fixture.base.line_name), "nuts");
  // The item and the linked item are read-held once now.
  for (DocumentItem* held : {&tree.item, &tree.customer_item}) {
    EXPECT_FALSE(held->IsWriteLockedByMe());
    EXPECT_EQ(held->ReaderCounter(), 2) << "one read hold";
  }
}

// The via_customer record needs the customer's fsk2, which can be read only after the customer
// link is bound. The test forces the order of sets in which the first pass meets the waiting
// record too early, then checks where the record ends up: under the line's key, or removed when
// fsk2 is null.
TEST(RecordLinks, ARecordWhoseLinkBecomesKnownLaterIsFiledUnderItsLinkValue) {
  struct Case {
    const char* name;
    bool empty_link;  // the customer's fsk2 is null
  };
  for (const Case c : {Case{"link found", false}, Case{"empty link", true}}) {
    SCOPED_TRACE(c.name);
    // The walk over the root's sets goes in the order of their nodes'
    // addresses' hashes. Only when the waiting set comes first does a second
    // pass find the link: fixtures are made until one's addresses give that
    // order (the earlier ones stay, so that each has addresses of its own).
    std::vector<std::unique_ptr<LinkFixture>> fixtures;
    // Declared after the fixtures and so destroyed before them, as the trees still use the
    // fixtures' caches while they let go.
    std::vector<std::unique_ptr<LinkTree>> trees;
    AttachedRecord* waited_on = nullptr;
    for (int attempt = 0; attempt < 64; ++attempt) {
      LinkFixture& made = *fixtures.emplace_back(std::make_unique<LinkFixture>());
      LinkTree& grown = *trees.emplace_back(std::make_unique<LinkTree>(made));
      // Overwritten at each attempt, so that after the loop it belongs to the last tree, the one
      // the test goes on with. The via_customer set is made right after it while still empty: the
      // record added later goes into an existing set and leaves the order found here unchanged.
      waited_on = &grown.LinkCustomer(made, true);
      (void)grown.root.ChildSetOf(*made.via_customer);
      if (grown.root.child_sets().begin()->first == made.via_customer) break;
    }
    LinkFixture& fixture = *fixtures.back();
    LinkTree& tree = *trees.back();
    ASSERT_EQ(tree.root.child_sets().begin()->first, fixture.via_customer)
        << "the waiting set must come first for the second pass to be needed";
    // Replaces the line's key that the constructor of LinkTree stored. It has to happen before the
    // resolution, which reads this field through the customer record.
    if (c.empty_link) tree.customer_item.root_record().Value(*fixture.fsk2)->SetNull();
    AttachedRecord& customer = *waited_on;
    ChildSet& via = *tree.root.FindChildSet(*fixture.via_customer);
    // The final key would be the link value, which is not known yet, so the record waits under a
    // temporary key from the set itself.
    via.Add(via.NextTemporaryKey(), std::make_unique<AttachedRecord>(&tree.item, *fixture.via_customer, &tree.root,
                                                                     customer.Value(*fixture.customer_fsk2), false));
    CapturedLog sink;
    ASSERT_TRUE(tree.root.ResolveNewKeys(&sink, nullptr, nullptr));
    EXPECT_TRUE(sink.lines().empty());

    // Looked up again and not read through via, because the resolution removes the set in the
    // empty-link case and the reference would then refer to nothing.
    const ChildSet* filed = tree.root.FindChildSet(*fixture.via_customer);
    if (c.empty_link) {
      EXPECT_EQ(filed, nullptr) << "a record without a link goes, and its empty set with it";
      continue;
    }
    ASSERT_NE(filed, nullptr);
    EXPECT_EQ(filed->lowest_key(), 0);
    EXPECT_EQ(filed->Find(-1), nullptr);
    // The cast may come before the null check, since casting a null pointer gives null. It holds
    // because the sets of attached nodes are filled with AttachedRecord objects here.
    auto* moved = static_cast<AttachedRecord*>(filed->Find(*tree.line->Key()));
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->resolved_target(), tree.line);
    EXPECT_EQ(RecordValueText(*moved, *fixture.via_name), "bolts");
  }
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// The admin filter as a test sets it.
// An order being changed (write-held, as a change holds it) and, in the
// customer type's own cache, an idle customer "Acme".
struct ResolvingFixture {
  // Prepares an order that stays write-held by the test thread and a customer that nobody holds.
  // The customer goes into a cache owned by its type definition, separate from
  // links.customer_cache, which these tests leave unused.
  ResolvingFixture()
      : order(Document::CreateNew(*links.base.cache)), item(*order.current_item()), root(item.root_record()) {
    auto cache = std::make_unique<DocumentCache>(*links.base.customer);
    // Taken before the move, since the definition owns the cache afterwards.
    customers = cache.get();
    links.base.customer->documents = std::move(cache);
    Document& customer = Document::CreateNew(*customers);
    customer_item = customer.current_item();
    customer_item->root_record().Value(*links.base.customer_name)->SetString(u"Acme");
    customer_item->root_record().ClearChanged();  // as if read from the database
    customer_key = customer.dkey();
    (void)customer_item->UnlockWrite();
    (void)customer.UnlockWrite();
    // With both write locks released and the pin returned, the customer is idle. The table test
    // relies on this when it compares the item's state with kIdleItem after an unresolved link.
    customer.Unpin();
    auto row = std::make_unique<ItemRecord>(&item, *links.base.lines, &root, ItemRecord::WithValues{});
    line = row.get();
    line->Value(*links.base.line_name)->SetString(u"bolts");
    line->ClearChanged();
    root.ChildSetOf(*links.base.lines).Add(*line->Key(), std::move(row));
  }
  // Releases before it clears: first the order's item and document, then the items the resolution
  // acquired, and the caches last. The pointers in acquired refer to items in those caches and
  // must not be used after the clearing.
  ~ResolvingFixture() {
    if (item.IsWriteLockedByMe()) {  // also once unloaded
      ThreadVisitedItems visited;
      item.ReleaseWriteLevelTree(*visited);
    }
    (void)order.UnlockWrite();
    for (DocumentItem* other : acquired) {
      ThreadVisitedItems visited;
      if (other->IsWriteLockedByMe()) other->ReleaseWriteLevelTree(*visited);
    }
    // Linked items go together: the customers first, which unloads the
    // orders linking them.
    (void)customers->Clear();
    (void)links.base.cache->Clear();
  }

  // The constructor of the record does the whole resolution, so the returned record is already
  // bound or has a null target. Items it takes are added to acquired, which the fixture releases.
  // The closing 2 is what a scripted filter notes beside the document key, as in {customer_key,
  // 2}.
  std::unique_ptr<AttachedRecord> Resolve(const AttachedDocumentDefinition& node, FieldValue* link,
                                          KeyRowFilter* filter) {
    return std::make_unique<AttachedRecord>(&item, node, &root, link, nullptr, acquired, &sink, filter, 2);
  }

  LinkFixture links;
  DocumentCache* customers;
  Document& order;
  DocumentItem& item;
  ItemRecord& root;
  DocumentItem* customer_item;
  int64_t customer_key;
  ItemRecord* line;
  std::vector<DocumentItem*> acquired;
  CapturedLog sink;
};

// Each case sets a link value or leaves it unset, and names the target it expects. An empty name
// means unresolved, with nothing left held; "<new>" means that the resolution had to create the
// target.
TEST(ResolvingAttachedRecord, TheTargetIsAcquiredBuiltOrLeftUnresolved) {
  struct Case {
    const char* name;
    // Sets the link; answers the record's expected target name ("" when
    // unresolved).
    std::function<std::string(ResolvingFixture&)> arrange;
    // Without a value the record is built with a null filter, so no visibility question is asked.
    std::optional<RowVisibility> filter;
    // Selects field and node together: fsk1 with row_link, or fdk1 with customer_link.
    bool row_link;
    std::vector<LoggedLine> logged;
  };
  const Case cases[] = {
      {"an existing document, acquired and upgraded",
       [](ResolvingFixture& f) {
         f.root.Value(*f.links.base.fdk1)->SetInt64(f.customer_key);
         return std::string("Acme");
       },
       std::nullopt,
       false,
       {}},
      {"visible to the role",
       [](ResolvingFixture& f) {
         f.root.Value(*f.links.base.fdk1)->SetInt64(f.customer_key);
         return std::string("Acme");
       },
       RowVisibility::kVisible,
       false,
       {}},
      {"hidden from the role",
       [](ResolvingFixture& f) {
         f.root.Value(*f.links.base.fdk1)->SetInt64(f.customer_key);
         return std::string();
       },
       RowVisibility::kHidden,
       false,
       {{1002004, "customer(1)[77]"}}},
      {"the filter cannot be asked",
       [](ResolvingFixture& f) {
         // Same link as in the hidden case and equally unresolved, but here no log line is
         // expected from the resolution.
         f.root.Value(*f.links.base.fdk1)->SetInt64(f.customer_key);
         return std::string();
       },
       RowVisibility::kFailed,
       false,
       {}},
      {"a document not in the cache, nothing to read it with",
       [](ResolvingFixture& f) {
         f.root.Value(*f.links.base.fdk1)->SetInt64(999);
         return std::string();
       },
       std::nullopt,
       false,
       {}},
      {"a new document", [](ResolvingFixture&) { return std::string("<new>"); }, std::nullopt, false, {}},
      {"a row of this document",
       [](ResolvingFixture& f) {
         f.root.Value(*f.links.fsk1)->SetInt64(*f.line->Key());
         return std::string("bolts");
       },
       std::nullopt,
       true,
       {}},
      {"a row not there",
       [](ResolvingFixture& f) {
         f.root.Value(*f.links.fsk1)->SetInt64(999);
         return std::string();
       },
       std::nullopt,
       true,
       {}},
      {"a new row", [](ResolvingFixture&) { return std::string("<new>"); }, std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, declared before the record so that the record is gone by the
    // time the fixture releases its items and clears the caches.
    ResolvingFixture f;
    const std::string expected = c.arrange(f);
    std::optional<test_support::ScriptedRowFilter> filter;
    if (c.filter) filter.emplace(*c.filter, 77);
    FieldValue* link = f.root.Value(c.row_link ? *f.links.fsk1 : *f.links.base.fdk1);
    const AttachedDocumentDefinition& node = c.row_link ? *f.links.row_link : *f.links.base.customer_link;
    std::unique_ptr<AttachedRecord> record = f.Resolve(node, link, filter ? &*filter : nullptr);
    EXPECT_EQ(f.sink.lines(), c.logged);
    // Comparing the whole list also checks that the filter was asked exactly once.
    if (filter) EXPECT_EQ(filter->asked, (std::vector<std::pair<int64_t, uint16_t>>{{f.customer_key, 2}}));
    if (expected.empty()) {
      EXPECT_EQ(record->target(), nullptr);
      EXPECT_TRUE(f.acquired.empty());
      // After a refusal by the filter this shows that no hold on the customer was left behind.
      EXPECT_EQ(test_support::ItemWords::Of(*f.customer_item), test_support::kIdleItem) << "released";
      continue;
    }
    ASSERT_NE(record->target(), nullptr);
    const FieldDefinition& shown = c.row_link ? *f.links.row_name : *f.links.base.link_name;
    if (expected != "<new>") EXPECT_EQ(RecordValueText(*record, shown), expected);
    if (c.row_link) {
      EXPECT_EQ(record->target()->item(), &f.item);
      // In the new-row case the link was never set by the test, so finding the target under the
      // link's value also shows that the new row's key was written back.
      EXPECT_EQ(f.root.FindChildSet(*f.links.base.lines)->Find(link->GetInt64()), record->target())
          << "the row the link value names";
      continue;
    }
    ASSERT_EQ(f.acquired.size(), 1U);
    DocumentItem* target_item = f.acquired.front();
    EXPECT_EQ(record->target(), &target_item->root_record());
    // For a new document this is again the write-back: the case set no link, yet the field now
    // holds the created document's key.
    EXPECT_EQ(link->GetInt64(), target_item->document().dkey());
    EXPECT_TRUE(target_item->IsWriteLockedByMe());
    // The link must be entered on both items, outgoing on the order's and incoming on the
    // target's.
    EXPECT_EQ(f.item.links_to().count(target_item), 1U);
    EXPECT_EQ(target_item->linked_by().count(&f.item), 1U);
    if (expected == "<new>") EXPECT_NE(target_item, f.customer_item);
  }
}

// A second thread write-holds the customer while this one resolves a link to it. The resolution
// has to wait and then bind the target, instead of leaving it unresolved.
TEST(ResolvingAttachedRecord, ADocumentWriteHeldElsewhereIsTakenOnceLetGo) {
  ResolvingFixture f;
  f.root.Value(*f.links.base.fdk1)->SetInt64(f.customer_key);
  std::atomic<bool> held{false};
  std::thread writer([&] {
    DocumentItem* other = nullptr;
    ASSERT_TRUE(f.customers->Acquire(nullptr, f.customer_key, other, nullptr));
    ThreadVisitedItems visited;
    ASSERT_TRUE(other->UpgradeTree(*visited));
    // Set only after the upgrade, so the main thread starts to resolve while the write hold is in
    // place; the pause that follows keeps it there for a while.
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ThreadVisitedItems levels;
    other->ReleaseWriteLevelTree(*levels);
  });
  while (!held) std::this_thread::yield();
  std::unique_ptr<AttachedRecord> record =
      f.Resolve(*f.links.base.customer_link, f.root.Value(*f.links.base.fdk1), nullptr);
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  writer.join();
  ASSERT_NE(record->target(), nullptr);
  EXPECT_EQ(RecordValueText(*record, *f.links.base.link_name), "Acme");
  EXPECT_TRUE(f.customer_item->IsWriteLockedByMe());
}

// The retired item is not the one being resolved: fdk1 names the living customer. The stale link
// on the order's item alone makes the order's document drop its current item, while the requested
// target is still bound.
TEST(ResolvingAttachedRecord, ALinkToARetiredItemUnloadsTheOwnersDocument) {
  ResolvingFixture f;
  // The order links an item of a customer that was unloaded meanwhile.
  Document& gone = Document::CreateNew(*f.customers);
  DocumentItem* retired = gone.current_item();
  f.item.LinkTo(retired);
  retired->LinkFrom(&f.item);
  (void)retired->UnlockWrite();
  (void)gone.UnlockWrite();
  gone.Unpin();
  // The customer goes while the order's item still links its item, which leaves the stale link the
  // test needs.
  ASSERT_TRUE(gone.UnloadCurrent());
  f.root.Value(*f.links.base.fdk1)->SetInt64(f.customer_key);
  std::unique_ptr<AttachedRecord> record =
      f.Resolve(*f.links.base.customer_link, f.root.Value(*f.links.base.fdk1), nullptr);
  EXPECT_NE(record->target(), nullptr);
  EXPECT_EQ(f.order.current_item(), nullptr) << "the order is read again with its current links";
  EXPECT_TRUE(f.item.IsListed());
}

}  // namespace
}  // namespace vantorel
