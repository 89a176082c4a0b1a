// A change applied to an order and saved through the generated save
// routines on the private PostgreSQL cluster: the rows both databases hold
// afterwards, new keys included, and nothing written for a change that
// fails to apply.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

#include "arrays/row_routines_live_fixture.h"
#include "definitions/fields/key_sequence.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/history/history_stamp.h"
#include "documents/node_record.h"
#include "documents/save/save_caller.h"
#include "documents/save/save_outputs.h"

namespace vantorel {
namespace {

// An empty list gives an empty path, which is what the root node is shown with.
std::vector<QString> LivePath(std::initializer_list<const char*> names) {
  std::vector<QString> path;
  for (const char* name : names) path.push_back(QString::fromLatin1(name));
  return path;
}

class ApplyChangeLiveTest : public test_support::LiveRowRoutines {
 protected:
  // Adjusts the definitions first and only then creates the cache and runs Pass(), so both see the
  // final key and author settings. It returns void because the ASSERT macros require that.
  void Prepare() {
    auth_->option_flags = option_flag::kNullable | option_flag::kAuthor;
    for (ArrayDefinition* array : {model_.root, model_.items, notes_}) array->key_field->value_spec = KeySequence{};
    cache_ = std::make_unique<DocumentCache>(model_.root->document_type());
    ASSERT_TRUE(Pass().installed) << test_support::Joined(log_);
    // Key 31 is the user in whose name changes are applied and saved below.
    Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (31, 'saver')");
    // The change's layout: role 1 writes the title and the quantities.
    Show(*model_.root, {});
    Show(*model_.items, {"items", "item"});
    Place(Field(*model_.root, u"pdk"), {"pdk"});
    Place(*model_.title, {"title"});
    Place(Field(*model_.items, u"psk"), {"psk"});
    Place(*model_.qty, {"qty"});
  }
  // Gives a node its place in the XML and the view right. Index 0 in the bitmap belongs to role 1,
  // the role that ApplyAndSave uses.
  static void Show(NodeDefinition& node, std::initializer_list<const char*> path) {
    node.element_path = LivePath(path);
    node.rights.Reset(kRoles);
    node.rights.Set(0, kRightCurrentView);
  }
  // Same as Show, but a field gets kRightThird as well, on top of the view right.
  static void Place(FieldDefinition& field, std::initializer_list<const char*> path) {
    field.element_path = LivePath(path);
    field.rights.Reset(kRoles);
    field.rights.Set(0, kRightCurrentView);
    field.rights.Set(0, kRightThird);
  }

  // Applies `xml` to the document's root; on success saves the item.
  bool ApplyAndSave(DocumentItem& item, const std::string& xml, QDomDocument& dom) {
    (void)dom.setContent(QString::fromStdString(xml));
    SaveOutputs outputs;
    // The transaction is built on outputs, and the same object is later handed to Save, so both
    // steps work with one set of results for this call.
    ChangeTransaction transaction(outputs, nullptr);
    ChangeRequestEffects effects;
    ChangeArguments arguments{transaction, effects};
    arguments.role = 1;
    arguments.user_key = 31;
    arguments.main = &db_;
    arguments.archive = &archive_;
    arguments.log = &log_;
    // Leaving here is what keeps a failed change out of the databases: Save is never reached.
    if (!item.root_record().ApplyChangeXml(dom.documentElement(), arguments, nullptr)) return false;
    // EXPECT rather than ASSERT, since this function returns a value. If saving fails, the test is
    // marked as failed but the call still returns true.
    EXPECT_TRUE(item.Save(db_, archive_, &log_, caller_, outputs, HistoryAttributes{}, false))
        << test_support::Joined(log_);
    return true;
  }

  std::unique_ptr<DocumentCache> cache_;
  SaveCaller caller_{31, 0, std::nullopt, nullptr};
};

TEST_F(ApplyChangeLiveTest, AnAppliedChangeSavesItsRowsAndAFailedOneWritesNothing) {
  Prepare();
  // A fatal failure in Prepare ends just Prepare, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  Document& document = Document::CreateNew(*cache_);
  DocumentItem& item = *document.current_item();
  // Expected again below as the order's pdk and as the tdk of its item rows.
  const std::string dkey = std::to_string(document.dkey());

  QDomDocument first;
  ASSERT_TRUE(ApplyAndSave(item,
                           "<order><title changed='true'>applied</title><items>"
                           "<item psk='#a'><qty changed='true'>1.5</qty></item>"
                           "<item psk='#b'><qty changed='true'>2</qty></item></items></order>",
                           first));
  // The apply step replaced '#a' and '#b' in this document with real keys. They are read back to
  // name the rows in the queries and in the next change.
  const QDomElement row_a = first.documentElement().firstChildElement("items").firstChildElement("item");
  const std::string a = row_a.attribute("psk").toStdString();
  const std::string b = row_a.nextSiblingElement("item").attribute("psk").toStdString();
  ASSERT_NE(a, "#a") << "the new keys were written back";
  EXPECT_EQ(Select(db_, u"SELECT pdk, title FROM rt_orders", 2), (test_support::Rows{{dkey, "applied"}}));
  // The quantities come back with two decimals, so 1.5 is expected as "1.50". Ordering by psk also
  // relies on the first item having received the lower key.
  EXPECT_EQ(Select(db_, u"SELECT psk, tdk, qty FROM rt_orders_items ORDER BY psk", 3),
            (test_support::Rows{{a, dkey, "1.50"}, {b, dkey, "2.00"}}));
  EXPECT_EQ(Select(archive_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk", 2),
            (test_support::Rows{{a, "1.50"}, {b, "2.00"}}));

  QDomDocument second;
  // Addresses the rows by their real keys: the first gets a new quantity, the second is deleted.
  ASSERT_TRUE(ApplyAndSave(item,
                           "<order><items><item psk='" + a +
                               "'><qty changed='true'>9</qty></item>"
                               "<item psk='" +
                               b + "' deleted='true'/></items></order>",
                           second));
  // A deleted row stays, marked.
  EXPECT_EQ(Select(db_, u"SELECT psk, qty, __deleted__ FROM rt_orders_items ORDER BY psk", 3),
            (test_support::Rows{{a, "9.00", "0"}, {b, "2.00", "1"}}));

  // A change that fails leaves both databases as they were.
  const test_support::Rows main_before = Select(db_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk", 2);
  // Sorting by qty as well keeps the order stable should several archive rows share a psk, so that
  // the two reads can be compared.
  const test_support::Rows archive_before =
      Select(archive_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk, qty", 2);
  QDomDocument failing;
  // 'many' is not a number, so applying the change fails and the snapshots taken above must still
  // match.
  EXPECT_FALSE(ApplyAndSave(item,
                            "<order><items><item psk='" + a +
                                "'><qty changed='true'>many</qty></item>"
                                "</items></order>",
                            failing));
  EXPECT_EQ(Select(db_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk", 2), main_before);
  EXPECT_EQ(Select(archive_, u"SELECT psk, qty FROM rt_orders_items ORDER BY psk, qty", 2), archive_before);
  (void)item.UnlockWrite();
  (void)document.UnlockWrite();
  // Comes last, after the write locks on the item and the document have been given up.
  document.Unpin();
}

}  // namespace
}  // namespace vantorel
