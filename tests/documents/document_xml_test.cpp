// A loaded item's XML per role and mode, compared with committed golden
// files: rows and rows that attached documents hang on (deleted ones kept
// only with an attached row), attached documents, per-role visibility and
// field rights, the password field's substitute; and the appending of a
// document's XML to a reply with its outcomes.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QHash>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/field_value.h"
#include "documents/key_row_filter.h"
#include "documents/node_record.h"
#include "foundation/buffer/buffer.h"
#include "scripted_row_filter.h"
#include "support/golden_text.h"

namespace vantorel {
namespace {

using test_support::DocumentFixture;

constexpr const char* kXmlGoldenDirectory = "tests/documents/golden";

class XmlRecordingLog : public NSquemot::GeneralLog {
 public:
  // Id and text go into one string, so a test compares both at once, as in "1002004
  // order(1)[42]gD". A null text is logged as empty, since appending a null pointer to a string is
  // undefined.
  uint32_t LogText(uint32_t id, const char* text) override {
    lines.push_back(std::to_string(id) + " " + (text != nullptr ? text : ""));
    return 0;
  }
  uint32_t Flush() override { return 0; }
  // Flush drops nothing, so lines kept for the test go on counting as pending.
  size_t PendingCount() override { return lines.size(); }
  std::vector<std::string> lines;
};

// Reads nothing; only the instance log matters to the XML output.
class XmlInstanceLoader final : public DocumentLoader {
 public:
  Database* ReadConnection(std::unique_ptr<ServerDatabase>* /*holder*/, bool /*archive*/,
                           NSquemot::GeneralLog* /*sink*/) override {
    // With no connection and no tree to read, a document has to be in the cache already to be
    // found; a key such as 999 makes the look-up fail.
    return nullptr;
  }
  bool ReadVersions(Document& /*document*/, Database& /*connection*/, NSquemot::GeneralLog* /*sink*/) override {
    return false;
  }
  bool ReadTree(DocumentItem& /*item*/, std::int64_t /*dkey*/, Database& /*connection*/, bool& /*found*/,
                NSquemot::GeneralLog* /*sink*/, const NSquemot::DateTimeFields* /*at*/) override {
    return false;
  }
  bool ResolveNewKeys(DocumentItem& /*item*/, NSquemot::GeneralLog* /*sink*/) override { return true; }
  void ReportError(Database& /*connection*/, NSquemot::GeneralLog& /*sink*/) override {}
  NSquemot::GeneralLog* InstanceLog() override { return &instance_log; }

  // Separate from the sink that a caller passes in, so a message found here is known to have gone
  // to the instance log.
  XmlRecordingLog instance_log;
};

// Gives a node its element path and its visibility for the role indexes
// listed per mode.
std::vector<QString> XmlPath(std::initializer_list<const char*> names) {
  std::vector<QString> path;
  for (const char* name : names) path.push_back(QString::fromLatin1(name));
  return path;
}

// Roles are given as indexes, one less than the role number, so {0} means role 1. Reset sets the
// rights up for two roles and has to come before the Set calls; a role that is not listed gets no
// view right.
void XmlShowNode(NodeDefinition& node, std::initializer_list<const char*> path, const std::vector<uint16_t>& current,
                 const std::vector<uint16_t>& history) {
  node.element_path = XmlPath(path);
  node.rights.Reset(2);
  for (uint16_t role : current) node.rights.Set(role, kRightCurrentView);
  for (uint16_t role : history) node.rights.Set(role, kRightHistoryView);
}

void XmlShowField(FieldDefinition& field, std::initializer_list<const char*> path, const std::vector<uint16_t>& current,
                  const std::vector<uint16_t>& history) {
  field.element_path = XmlPath(path);
  // Added to the flags the field already has, so what the base fixture set stays in force.
  field.field_flags |= field_flag::kHasLocationNames;
  field.rights.Reset(2);
  for (uint16_t role : current) field.rights.Set(role, kRightCurrentView);
  for (uint16_t role : history) field.rights.Set(role, kRightHistoryView);
}

// The order type with its XML layout and two roles: role 2 sees neither the
// order's code nor the parts; the history view of role 1 lacks the title.
// A customer node hangs on the lines through their own link fdk2, and the
// customer's secret is the users document's password field.
struct XmlFixture {
  XmlFixture() : customers(*base.customer) {
    // Two roles, matching the Reset(2) of the rights; a request for role 3 is therefore above the
    // highest.
    base.test.context().set_role_count(2);
    secret =
        &test_support::TypedField(base.customer_builder, *base.customer_root, 102, u"secret", data_type::kVarc, 40);
    // Entering the field here is what makes it the password field, whose stored value the XML
    // replaces.
    base.test.context().references().Field(ReferencedField::kPassword) = secret;
    fdk2 = &test_support::TypedField(base.builder, *base.lines, 124, u"fdk2", data_type::kNumKey);
    fdk2->role_flags |= role_flag::kForeignKey;
    fdk2->join_target = base.customer_pdk;
    base.fdk1->join_target = base.customer_pdk;
    // Attached to the root although its key field fdk2 belongs to the lines. Records of this node
    // are therefore filed in the root's child set, and the key value they are built with ties them
    // to their line.
    line_customer = &base.builder.Attached(*base.root, 16);
    line_customer->target = base.customer_root;
    line_customer->key_field = fdk2;
    line_customer_name = &base.builder.AttachedField(*line_customer, 170, *base.customer_name);
    base.lines->node_flags |= kNodeKeyOwner;

    XmlShowNode(*base.root, {"order"}, {0, 1}, {0, 1});
    XmlShowField(*base.pdk, {"key"}, {0, 1}, {0, 1});
    // Both roles see the title in the current view, but the history list names index 1 alone. That
    // is why the golden test looks for the parsed title in mode 0 only.
    XmlShowField(*base.title, {"title"}, {0, 1}, {1});
    XmlShowField(*base.code, {"head", "code"}, {0}, {0});
    XmlShowField(*base.fdk1, {"customer-key"}, {0, 1}, {0, 1});
    XmlShowNode(*base.lines, {"lines", "line"}, {0, 1}, {0, 1});
    XmlShowField(*base.line_psk, {"id"}, {0, 1}, {0, 1});
    XmlShowField(*base.line_name, {"name"}, {0, 1}, {0, 1});
    XmlShowNode(*base.parts, {"parts", "part"}, {0}, {0});
    XmlShowField(*base.part_psk, {"id"}, {0}, {0});
    XmlShowField(*base.part_count, {"count"}, {0}, {0});
    XmlShowNode(*base.customer_link, {"customer"}, {0, 1}, {0, 1});
    XmlShowField(*base.link_name, {"name"}, {0, 1}, {0, 1});
    XmlShowNode(*line_customer, {"buyer"}, {0, 1}, {0, 1});
    XmlShowField(*line_customer_name, {"name"}, {0, 1}, {0, 1});
    XmlShowNode(*base.customer_root, {"customer"}, {0, 1}, {0, 1});
    XmlShowField(*base.customer_pdk, {"key"}, {0, 1}, {0, 1});
    XmlShowField(*base.customer_name, {"name"}, {0, 1}, {0, 1});
    // Both roles may view the secret in both modes, so when its value is missing from the XML this
    // comes from the substitution and not from a lacking right.
    XmlShowField(*secret, {"secret"}, {0, 1}, {0, 1});
  }

  // Has to stay before `customers`, which is built from base.customer in the initialiser list and,
  // being declared later, is destroyed first.
  DocumentFixture base;
  DocumentCache customers;
  DataFieldDefinition* secret;
  DataFieldDefinition* fdk2;
  AttachedDocumentDefinition* line_customer;
  AttachedFieldDefinition* line_customer_name;
};

// The returned reference outlives the move because the child set keeps the record; callers use it
// to fill in values after the row has been filed.
ItemRecord& XmlAddRow(DocumentItem& item, NodeRecord& parent, const NodeDefinition& node) {
  auto row = std::make_unique<ItemRecord>(&item, node, &parent, ItemRecord::WithValues{});
  ItemRecord& added = *row;
  parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
  return added;
}

void XmlLetGo(Document& document) {
  (void)document.current_item()->UnlockWrite();
  (void)document.UnlockWrite();
  document.Unpin();
}

// An order "<Order & Co>" linking customer "Acme" (secret "digest"), with
// three lines: one with a part and a buyer, a deleted one with a buyer, a
// deleted one without; all idle in their caches.
struct XmlTree {
  explicit XmlTree(XmlFixture& fixture)
      : order(Document::CreateNew(*fixture.base.cache)), customer(Document::CreateNew(fixture.customers)) {
    ItemRecord& buyer = customer.current_item()->root_record();
    buyer.Value(*fixture.base.customer_name)->SetString(u"Acme");
    buyer.Value(*fixture.secret)->SetString(u"digest");
    // Takes off the marks that the two SetString calls left on the customer.
    buyer.ClearChanged();
    DocumentItem& item = *order.current_item();
    ItemRecord& root = item.root_record();
    root.Value(*fixture.base.title)->SetString(u"<Order & Co>");
    root.Value(*fixture.base.code)->SetString(u"C1");
    root.Value(*fixture.base.fdk1)->SetInt64(customer.dkey());
    auto link = std::make_unique<AttachedRecord>(&item, *fixture.base.customer_link, &root,
                                                 root.Value(*fixture.base.fdk1), false);
    // Binding resolves the link: the attached record's values now come from the customer's root
    // record. That record still belongs to the customer document, which has to outlive this use.
    link->Bind(buyer);
    root.ChildSetOf(*fixture.base.customer_link).Add(customer.dkey(), std::move(link));
    const char16_t* names[] = {u"bolts", u"nuts", u"washers"};
    for (int i = 0; i < 3; ++i) {
      ItemRecord& line = XmlAddRow(item, root, *fixture.base.lines);
      line.Value(*fixture.base.line_name)->SetString(names[i]);
      if (i > 0) line.SetDeleted(true);
      if (i == 0) XmlAddRow(item, line, *fixture.base.parts).Value(*fixture.base.part_count)->SetInt64(12);
      // "washers" gets no buyer. Being deleted with nothing hanging on it, it is the row the XML
      // leaves out, while the deleted "nuts" stays for the sake of its buyer.
      if (i == 2) continue;
      line.Value(*fixture.fdk2)->SetInt64(customer.dkey());
      auto hanging =
          std::make_unique<AttachedRecord>(&item, *fixture.line_customer, &root, line.Value(*fixture.fdk2), false);
      hanging->Bind(buyer);
      // Both buyers are the same customer, so filing them under its key would clash. The loop
      // gives them the distinct keys -1 and -2 instead.
      root.ChildSetOf(*fixture.line_customer).Add(-1 - i, std::move(hanging));
    }
    // Both sides of the link are set, as an item that is destroyed takes itself out of both. One
    // count stands for the three attached records bound to this customer.
    item.LinkTo(customer.current_item());
    customer.current_item()->LinkFrom(&item);
    XmlLetGo(customer);
    XmlLetGo(order);
  }

  Document& order;
  Document& customer;
};

std::string XmlOf(DocumentItem& item, uint16_t role_index, int mode) {
  QDomDocument dom;
  // An indent of -1 makes Qt write no white space between elements, so the text can be searched
  // for exact pieces such as "<secret></secret>" and compared with the text of a reply.
  item.WriteDom(dom, role_index, mode);
  return dom.toString(-1).toStdString();
}

// Qt orders attributes by a hash seeded per process; a fixed seed makes
// the texts comparable while the guard lives.
class XmlFixedHashSeed {
 public:
  XmlFixedHashSeed() { qSetGlobalQHashSeed(0); }
  // For Qt a seed of -1 means going back to a random one, so tests that run later are not bound to
  // the fixed order.
  ~XmlFixedHashSeed() { qSetGlobalQHashSeed(-1); }
  // A copy would reset the seed in its own destructor while the original still relies on it.
  XmlFixedHashSeed(const XmlFixedHashSeed&) = delete;
  XmlFixedHashSeed& operator=(const XmlFixedHashSeed&) = delete;
};

TEST(DocumentXml, EachRoleAndModeMatchesItsGoldenFile) {
  // Comes first because the seed has to be fixed before the documents whose attributes it orders
  // are filled.
  XmlFixedHashSeed seed;
  XmlFixture fixture;
  XmlTree tree(fixture);
  DocumentItem& item = *tree.order.current_item();
  struct Case {
    const char* file;
    uint16_t role_index;
    int mode;
  };
  // The file names count roles from 1 and the indexes from 0, so role1 goes with index 0. Mode 0
  // is the current view and mode 1 the history view.
  for (const Case& c : {Case{"order_role1_current.xml", 0, 0}, Case{"order_role2_current.xml", 1, 0},
                        Case{"order_role1_history.xml", 0, 1}, Case{"order_role2_history.xml", 1, 1}}) {
    SCOPED_TRACE(c.file);
    const std::string xml = XmlOf(item, c.role_index, c.mode);
    test_support::ExpectGoldenText(kXmlGoldenDirectory, c.file, NSquemot::ToUtf16(xml));
    // Parsed back, the values are the ones stored, escaping undone.
    QDomDocument parsed;
    ASSERT_TRUE(parsed.setContent(QString::fromStdString(xml)));
    if (c.mode == 0) {
      EXPECT_EQ(parsed.documentElement().firstChildElement(QStringLiteral("title")).text().toStdString(),
                "<Order & Co>");
    }
  }
}

TEST(DocumentXml, ThePasswordFieldShowsOnlyItsSubstitute) {
  // The second round passes an empty optional, which is not the same as an empty text: it stands
  // for a setting that was never made.
  for (const std::optional<std::u16string>& substitute :
       {std::optional<std::u16string>(u"********"), std::optional<std::u16string>()}) {
    SCOPED_TRACE(substitute ? "substitute set" : "no substitute");
    XmlFixture fixture;
    fixture.base.test.settings().password_substitute_str = substitute;
    XmlTree tree(fixture);
    const std::string xml = XmlOf(*tree.customer.current_item(), 0, 0);
    EXPECT_EQ(xml.find("digest"), std::string::npos) << xml;
    // Without a substitute the element is still written, with empty text, so a reader of the XML
    // finds it either way.
    EXPECT_NE(xml.find(substitute ? "<secret>********</secret>" : "<secret></secret>"), std::string::npos) << xml;
  }
}

TEST(DocumentXml, AppendingADocumentsXmlToAReply) {
  struct Case {
    const char* name;
    int64_t dkey;  // 0: the order's
    uint16_t role;
    std::optional<RowVisibility> filter;
    bool answer;
    bool appended;
    std::vector<std::string> instance_log;
  };
  // The answer tells whether the request could be dealt with, not whether text was added: a hidden
  // document and a role above the highest give true and an empty buffer, a failed filter and an
  // unknown key give false. The hidden case alone leaves a line in the instance log.
  const Case cases[] = {
      {"role 1", 0, 1, std::nullopt, true, true, {}},
      {"visible through the admin filter", 0, 2, RowVisibility::kVisible, true, true, {}},
      {"hidden by the admin filter", 0, 2, RowVisibility::kHidden, true, false, {"1002004 order(1)[42]gD"}},
      {"the admin filter failed", 0, 2, RowVisibility::kFailed, false, false, {}},
      {"a role above the highest", 0, 3, std::nullopt, true, false, {}},
      {"no such document", 999, 1, std::nullopt, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no role XML rendered for one case is found again by the next.
    XmlFixture fixture;
    XmlTree tree(fixture);
    XmlInstanceLoader loader;
    fixture.base.cache->set_loader(&loader);
    std::optional<test_support::ScriptedRowFilter> filter;
    if (c.filter) filter.emplace(*c.filter);
    const int64_t dkey = c.dkey != 0 ? c.dkey : tree.order.dkey();
    DocumentItem& item = *tree.order.current_item();
    NSquemot::Buffer buffer;
    XmlRecordingLog sink;
    EXPECT_EQ(fixture.base.cache->AppendDocumentXml(&sink, buffer, nullptr, dkey, filter ? &*filter : nullptr, c.role),
              c.answer);
    EXPECT_EQ(loader.instance_log.lines, c.instance_log);
    // Checked while the buffer still has its content, so a reply in progress does not keep the
    // item itself locked for reading.
    EXPECT_EQ(item.ReaderCounter(), 0) << "the item is released";
    std::string text;
    buffer.MoveToStdString(text);
    if (c.appended) {
      // AppendDocumentXml takes the role number and WriteDom the index, hence the 1 taken off.
      // Both texts are made in this process under one hash seed, so they need no seed guard to
      // agree.
      EXPECT_EQ(text, XmlOf(item, static_cast<uint16_t>(c.role - 1), 0));
    } else {
      EXPECT_TRUE(text.empty()) << text;
    }
  }
}

TEST(DocumentXml, TheReplyHoldsTheRoleXmlUntilItLetsGo) {
  XmlFixture fixture;
  XmlTree tree(fixture);
  NSquemot::Buffer buffer;
  ASSERT_TRUE(fixture.base.cache->AppendDocumentXml(nullptr, buffer, nullptr, tree.order.dkey(), nullptr, 1));
  // Asks for the role number used above and so gets the entry that the buffer refers to, which
  // adds a second hold to it.
  NSquemot::LookupResult<RoleXmlEntry> again = tree.order.current_item()->AcquireRoleXml(1);
  EXPECT_EQ(again.entry->ReaderCounter(), 4) << "the reply's hold and this one";
  // Gives back this test's own hold, leaving the reply's as the last one.
  again.entry->UnlockRead();
  std::string text;
  // Moving the text out empties the buffer and with it ends the reply's hold, which brings the
  // counter down to 0.
  buffer.MoveToStdString(text);
  EXPECT_EQ(again.entry->ReaderCounter(), 0);
  // The entry is still readable with no holds left, since the item keeps it. The length is passed
  // along so that the comparison does not depend on a terminator.
  EXPECT_EQ(text, std::string(again.entry->Text(), again.entry->TextLength()));
}

}  // namespace
}  // namespace vantorel
