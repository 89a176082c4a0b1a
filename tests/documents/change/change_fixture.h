/*
 * Provides the model and helpers the change tests run on. ChangeFixture builds the customer type
 * and then the invoice type that refers to it, and owns the transaction, effects, logs and file
 * store in which an apply leaves its results. HeldDocument makes a document in a cache and keeps
 * it write-held; rows are added to it and marked saved, ChangeElement parses the XML, and
 * Arguments ties the fixture's parts together for the call. ShowNode and PlaceField decide where
 * in the XML a node or field is found and what role 1 may do with it.
 */
#pragma once
// An invoice-like type laid out for change XML, with a customer type that
// its documents attach, a file store that records what it is asked to
// store, and the arguments of one apply.
//
//   invoice (rt_inv, the request's element itself)
//     pdk, title, fixed (read only), when (date), fdk1 -> customer,
//     xc_del, xc_deldate, notify (messenger), code (numbered when title is
//     "NUM"), doc (file) with doc_size joined to it, crdt, auth
//   +- items/item (rt_items: psk, tak, tdk, name, fdk1 -> customer)
//   +- customer (attached customer on the root's fdk1)
//   +- rowcust (attached customer on an item's fdk1, the item named by skey)
//   customer (rt_cust: pdk, name)
#include <QDomDocument>
#include <QString>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "document_fixture.h"
#include "documents/change/change_transaction.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "documents/save/save_outputs.h"
#include "documents/visited_items.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

// An empty list gives an empty path, which the root nodes use to stand for the request's element
// itself.
inline std::vector<QString> ChangePath(std::initializer_list<const char*> names) {
  std::vector<QString> path;
  for (const char* name : names) path.push_back(QString::fromLatin1(name));
  return path;
}

// Role 1 sees the node.
inline void ShowNode(NodeDefinition& node, std::initializer_list<const char*> path) {
  node.element_path = ChangePath(path);
  node.rights.Reset(2);
  node.rights.Set(0, kRightCurrentView);
}

// Role 1 sees the field and, with `writable`, writes it.
inline void PlaceField(FieldDefinition& field, std::initializer_list<const char*> path, bool writable = true) {
  field.element_path = ChangePath(path);
  field.field_flags |= field_flag::kHasLocationNames;
  field.rights.Reset(2);
  field.rights.Set(0, kRightCurrentView);
  // Left out for a field such as fixed, which role 1 can then see and not change.
  if (writable) field.rights.Set(0, kRightThird);
}

class RecordingFileStore final : public UploadedFileStore {
 public:
  struct Call {
    QString link;
    QString file_value;
    // Keeps a call without a size apart from one whose size text is empty.
    bool with_size = false;
    QString size_value;
  };
  bool StoreUploadedFile(const QString& link, QString& file_value, QString* size_value,
                         NSquemot::GeneralLog* /*request_log*/) override {
    // Recorded before the values are rewritten, so Call shows what came in. For b.txt the record
    // keeps b.txt while the caller gets back stored/b.txt, and 42 if it passed a size.
    calls.push_back(Call{link, file_value, size_value != nullptr, size_value != nullptr ? *size_value : QString()});
    file_value = QStringLiteral("stored/") + file_value;
    if (size_value != nullptr) *size_value = QStringLiteral("42");
    // With succeed false the values have been rewritten all the same; only the result tells of the
    // failure.
    return succeed;
  }
  std::vector<Call> calls;
  bool succeed = true;
};

struct ChangeFixture {
  ChangeFixture() : customer_builder(test, u"customer"), builder(test, u"invoice") {
    test.context().set_role_count(1);
    // The customer type is finished first, because the invoice's links below point at
    // customer_root.
    customer_root = &customer_builder.Root(1, u"rt_cust");
    customer_pdk = &KeyField(customer_builder, *customer_root, 100, u"pdk");
    customer_name = &TypedField(customer_builder, *customer_root, 101, u"name", data_type::kVarc, 30);
    PlaceField(*customer_pdk, {"pdk"});
    PlaceField(*customer_name, {"name"});
    customer = &customer_builder.Register();
    auto customers = std::make_unique<DocumentCache>(*customer);
    // The plain pointer is taken before the cache moves into the type, which owns it from then on.
    customer_cache = customers.get();
    customer->documents = std::move(customers);

    root = &builder.Root(10, u"rt_inv");
    pdk = &KeyField(builder, *root, 110, u"pdk");
    title = &TypedField(builder, *root, 111, u"title", data_type::kVarc, 20);
    fixed = &TypedField(builder, *root, 112, u"fixed", data_type::kVarc, 20);
    when = &TypedField(builder, *root, 113, u"when", data_type::kDate);
    fdk1 = &TypedField(builder, *root, 114, u"fdk1", data_type::kNumKey);
    fdk1->role_flags |= role_flag::kForeignKey;
    fdk1->option_flags |= option_flag::kNullable;
    xc_del = &TypedField(builder, *root, 115, u"xc_del", data_type::kBool);
    xc_del->system_flags |= system_flag::kDeleted;
    xc_deldate = &TypedField(builder, *root, 116, u"xc_deldate", data_type::kDate);
    xc_deldate->system_flags |= system_flag::kDeletedAt;
    xc_deldate->option_flags |= option_flag::kNullable;
    notify = &TypedField(builder, *root, 117, u"notify", data_type::kNumKey);
    notify->field_flags |= field_flag::kMessenger;
    notify->option_flags |= option_flag::kNullable;
    code = &TypedField(builder, *root, 118, u"code", data_type::kNumKey);
    code->option_flags |= option_flag::kConditionalIdentity;
    // The sequence applies when title holds NUM. Its condition is filled in before the move into
    // code, as the local object is spent afterwards.
    KeySequence sequence = *KeySequence::Make(500, 1);
    sequence.condition_field = title;
    sequence.condition_value = ParsedValue::FromText(u"NUM");
    code->value_spec = std::move(sequence);
    doc = &TypedField(builder, *root, 119, u"doc", data_type::kFile, data_type::kReferenceLength);
    doc->option_flags |= option_flag::kNullable;
    doc_size = &TypedField(builder, *root, 120, u"doc_size", data_type::kNumb, 12);
    // Joins the size to doc, so doc has to exist by now. Its path below lies inside doc's element:
    // doc/doc_size.
    doc_size->key_flags |= key_flag::kJoin | key_flag::kJoinSize;
    doc_size->join_target = doc;
    doc_size->option_flags |= option_flag::kNullable;
    crdt = &TypedField(builder, *root, 121, u"crdt", data_type::kDate);
    crdt->key_flags |= key_flag::kCreationDate;
    auth = &TypedField(builder, *root, 122, u"auth", data_type::kNumKey);
    auth->option_flags |= option_flag::kAuthor;
    ShowNode(*root, {});
    PlaceField(*pdk, {"pdk"});
    PlaceField(*title, {"title"});
    PlaceField(*fixed, {"fixed"}, false);
    PlaceField(*when, {"when"});
    PlaceField(*fdk1, {"fdk1"});
    PlaceField(*xc_del, {"xc_del"});
    PlaceField(*xc_deldate, {"xc_deldate"});
    PlaceField(*notify, {"notify"});
    PlaceField(*code, {"code"});
    PlaceField(*doc, {"doc"});
    PlaceField(*doc_size, {"doc", "doc_size"});
    PlaceField(*crdt, {"crdt"});
    PlaceField(*auth, {"auth"});

    items = &builder.Array(*root, 11, u"rt_items");
    item_psk = &KeyField(builder, *items, 130, u"psk");
    OwnerKeyField(builder, *items, 131, u"tak");
    OwnerKeyField(builder, *items, 132, u"tdk");
    item_name = &TypedField(builder, *items, 133, u"name", data_type::kVarc, 10);
    item_fdk1 = &TypedField(builder, *items, 134, u"fdk1", data_type::kNumKey);
    item_fdk1->role_flags |= role_flag::kForeignKey;
    item_fdk1->option_flags |= option_flag::kNullable;
    ShowNode(*items, {"items", "item"});
    PlaceField(*item_psk, {"psk"});
    PlaceField(*item_name, {"name"});
    PlaceField(*item_fdk1, {"fdk1"});

    customer_link = &builder.Attached(*root, 14);
    customer_link->target = customer_root;
    customer_link->key_field = fdk1;
    ShowNode(*customer_link, {"customer"});
    PlaceField(builder.AttachedField(*customer_link, 150, *customer_name), {"name"});

    row_customer = &builder.Attached(*root, 15);
    row_customer->target = customer_root;
    // The key for this link lies on an item row, not on the root, so the owning node is named as
    // well.
    row_customer->key_owner = items;
    row_customer->key_field = item_fdk1;
    ShowNode(*row_customer, {"rowcust", "cust"});

    type = &builder.Register();
    cache = std::make_unique<DocumentCache>(*type);
  }

  // transaction is built from this object's outputs and files, so a copy would still point into
  // the original.
  ChangeFixture(const ChangeFixture&) = delete;
  ChangeFixture& operator=(const ChangeFixture&) = delete;

  // A saved customer named `name`, in the cache and free.
  std::int64_t AddCustomer(const char16_t* name) {
    Document& created = Document::CreateNew(*customer_cache);
    DocumentItem* item = created.current_item();
    item->root_record().Value(*customer_name)->SetString(name);
    item->ClearChanged();
    // Read before the locks and the pin are given up, after which created should not be relied on.
    const std::int64_t key = created.dkey();
    (void)item->UnlockWrite();
    (void)created.UnlockWrite();
    created.Unpin();
    return key;
  }
  // Lets go of what the new links acquired.
  void ReleaseAcquired() {
    for (DocumentItem* other : transaction.acquired_items()) {
      ThreadVisitedItems visited;
      // Skips an item this thread does not hold, as a release may only undo a lock of its own.
      if (other->IsWriteLockedByMe()) other->ReleaseWriteLevelTree(*visited);
    }
    transaction.acquired_items().clear();
  }

  // The transaction and effects are the fixture's own, so results can be read from the fixture
  // after the apply, and a second call to this method carries on with the same ones.
  ChangeArguments Arguments() {
    ChangeArguments arguments{transaction, effects};
    arguments.role = 1;
    arguments.user_key = 7;
    arguments.log = &log;
    arguments.instance_log = &instance_log;
    return arguments;
  }

  // Declared ahead of the builders because their construction uses it, and members are built in
  // the order they are declared.
  TestContext test;
  ModelBuilder customer_builder;
  ModelBuilder builder;
  ArrayDefinition* customer_root;
  DataFieldDefinition* customer_pdk;
  DataFieldDefinition* customer_name;
  DocumentType* customer;
  DocumentCache* customer_cache;
  ArrayDefinition* root;
  DataFieldDefinition* pdk;
  DataFieldDefinition* title;
  DataFieldDefinition* fixed;
  DataFieldDefinition* when;
  DataFieldDefinition* fdk1;
  DataFieldDefinition* xc_del;
  DataFieldDefinition* xc_deldate;
  DataFieldDefinition* notify;
  DataFieldDefinition* code;
  DataFieldDefinition* doc;
  DataFieldDefinition* doc_size;
  DataFieldDefinition* crdt;
  DataFieldDefinition* auth;
  ArrayDefinition* items;
  DataFieldDefinition* item_psk;
  DataFieldDefinition* item_name;
  DataFieldDefinition* item_fdk1;
  AttachedDocumentDefinition* customer_link;
  AttachedDocumentDefinition* row_customer;
  DocumentType* type;
  std::unique_ptr<DocumentCache> cache;

  DefinitionLog log;
  DefinitionLog instance_log;
  // outputs and files come before transaction, whose initialiser refers to both; as members are
  // destroyed in reverse order, they also outlast it.
  SaveOutputs outputs;
  RecordingFileStore files;
  // A fixed clock: 2026-03-04 05:06:07 local time is what the stamps read.
  ChangeTransaction transaction{outputs, &files, [] { return std::int64_t{1772600767}; }};
  ChangeRequestEffects effects;
};

// A document of `fixture.type`, write-held by this thread until the guard
// goes.
struct HeldDocument {
  explicit HeldDocument(DocumentCache& cache) : document(Document::CreateNew(cache)) {}
  // Undoes the constructor's hold in order: the item, then the document, then the pin.
  // current_item is asked again here, so it has to be the item this thread still holds.
  ~HeldDocument() {
    (void)document.current_item()->UnlockWrite();
    (void)document.UnlockWrite();
    document.Unpin();
  }
  // A copy would unlock and unpin the same document twice.
  HeldDocument(const HeldDocument&) = delete;
  HeldDocument& operator=(const HeldDocument&) = delete;

  DocumentItem& item() { return *document.current_item(); }
  ItemRecord& root() { return item().root_record(); }
  // A row of `node` under `parent`, filed under its own key.
  ItemRecord& AddRow(NodeRecord& parent, const NodeDefinition& node) {
    auto row = std::make_unique<ItemRecord>(&item(), node, &parent, ItemRecord::WithValues{});
    ItemRecord& added = *row;
    // The key is read through added, not row, because the arguments may be evaluated in either
    // order and the move can leave row empty.
    parent.ChildSetOf(node).Add(*added.Key(), std::move(row));
    return added;
  }
  // Turns every record into one read from the database.
  void MarkSaved() { item().ClearChanged(); }

  Document& document;
};

// The element of `xml`'s document.
inline QDomElement ChangeElement(QDomDocument& dom, const QString& xml) {
  (void)dom.setContent(xml);
  // The element refers into dom, so dom must outlive the use of it.
  return dom.documentElement();
}

}  // namespace vantorel::test_support
