/*
 * Builds one fixed set of four related document types in memory, as input for generating
 * procedures. The constructor fills in the settings first and then builds one type after another:
 * root, key, fields, nested arrays, and last Finish, which sets the removal mode and registers the
 * type. The order matters, because orders takes the addresses of keys and fields that customers
 * must already have. The public pointers lead into these definitions, so a test can change a flag
 * before it generates; such a change lasts as long as the model, which is why tests build a fresh
 * one for each case.
 */
#pragma once
// The document types the per-type procedure tests generate from, in
// registry order:
//   x_users    rt_users (pdk, login); the users area; removable "true"
//   customers  rt_customers (pdk, name erased by hash)
//              rt_customers_addr (psk, tdk, tak, street); removable "actcheck"
//   orders     rt_orders (pdk, chdt, chtm, xc_del, xc_auth, fdk1 -> customers,
//              note pure, secret hash, flag bool NOT NULL pure, born date
//              NOT NULL pure, plain none)
//              rt_orders_items (psk, tdk, tak, qty pure, fsk1 -> customer
//              addresses, fdk2 -> customers, xc_lauth)
//              rt_orders_items_parts (psk, tdk, tak, part), depth 2
//              rt_orders_xc_add (psk, tdk, tak, ref), the add-on array
//              an attached customer through fdk1 showing its name (inherit)
//   notes      rt_notes (pdk, body); not in role 1's current definition
// Every type but notes is in role 1's current definition.
#include <string>

#include "definitions/definition_references.h"
#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

// The old mode bits are cleared before the new ones are set; otherwise going from mode 2 to mode 1
// would leave both bits on, which reads as mode 3. The other type flags keep their values, and a
// mode too large for its field is cut by the mask.
inline void SetRemovalMode(DocumentType& type, uint8_t mode) {
  type.type_flags = static_cast<uint8_t>((type.type_flags & ~kTypeRemovalModeMask) |
                                         ((mode << kTypeRemovalModeShift) & kTypeRemovalModeMask));
}

// Replaces the erase mode and leaves the other field flags alone. Unlike the removal mode, the
// shifted value is not masked, so the mode must be one that fits its field, or it would reach into
// neighbouring flags.
inline void SetEraseMode(FieldDefinition& field, uint8_t mode) {
  field.field_flags =
      static_cast<uint8_t>((field.field_flags & ~field_flag::kEraseModeMask) | (mode << field_flag::kEraseModeShift));
}

class DocumentModel {
 public:
  DocumentModel() {
    test.settings().dbase = u"maindb";
    test.settings().archivedbase = u"archdb";
    // The apostrophe is there to be escaped: the default of the version column in the history
    // table must come out as '2.1''b'.
    test.settings().folderversion = u"2.1'b";

    ModelBuilder users_builder(test, u"x_users");
    users_root = &users_builder.Root(1, u"rt_users");
    Key(users_builder, *users_root, 100, u"pdk");
    Add(users_builder, *users_root, 101, u"login", data_type::kVarc, 64);
    users = &Finish(users_builder, 3, true);
    // The author columns of orders have no join target, so nothing in them leads to rt_users. This
    // recorded array is what marks it as the users area.
    test.context().references().Array(ReferencedArray::kUsersArea) = users_root;

    ModelBuilder customers_builder(test, u"customers");
    customers_root = &customers_builder.Root(10, u"rt_customers");
    Key(customers_builder, *customers_root, 110, u"pdk");
    customer_name = &Add(customers_builder, *customers_root, 111, u"name", data_type::kVarc, 40);
    // A hashed field is still set to NULL by the erase procedure; in addition the archive's
    // listing of erased values returns its column.
    SetEraseMode(*customer_name, erase_mode::kHash);
    addresses = &customers_builder.Array(*customers_root, 11, u"rt_customers_addr");
    Nested(customers_builder, *addresses, 112);
    Add(customers_builder, *addresses, 115, u"street", data_type::kVarc, 60);
    customers = &Finish(customers_builder, 2, true);

    ModelBuilder orders_builder(test, u"orders");
    orders_root = &orders_builder.Root(20, u"rt_orders");
    Key(orders_builder, *orders_root, 120, u"pdk");
    Add(orders_builder, *orders_root, 121, u"chdt", data_type::kDate).key_flags = key_flag::kChangeDate;
    Add(orders_builder, *orders_root, 122, u"chtm", data_type::kTime).key_flags = key_flag::kChangeTime;
    Add(orders_builder, *orders_root, 123, u"xc_del", data_type::kBool, 0, 0).system_flags = system_flag::kDeleted;
    // The explicit flags replace the default of Add, so kNullable has to be repeated beside
    // kAuthor.
    Add(orders_builder, *orders_root, 124, u"xc_auth", data_type::kNumKey, 0,
        option_flag::kNullable | option_flag::kAuthor);
    // Reads the key that Key stored in customers_root, so customers must be built before orders.
    fdk1 = &ForeignKey(orders_builder, *orders_root, 125, u"fdk1", *customers_root->key_field);
    SetEraseMode(Add(orders_builder, *orders_root, 126, u"note", data_type::kVarc, 100), erase_mode::kPure);
    SetEraseMode(Add(orders_builder, *orders_root, 127, u"secret", data_type::kVarc, 50), erase_mode::kHash);
    // A NOT NULL column cannot be erased to NULL. The generated statement writes 0 into flag and
    // '1900-01-01' into born instead.
    SetEraseMode(Add(orders_builder, *orders_root, 128, u"flag", data_type::kBool, 0, 0), erase_mode::kPure);
    SetEraseMode(Add(orders_builder, *orders_root, 129, u"born", data_type::kDate, 0, 0), erase_mode::kPure);
    Add(orders_builder, *orders_root, 130, u"plain", data_type::kVarc, 20);
    items = &orders_builder.Array(*orders_root, 21, u"rt_orders_items");
    Nested(orders_builder, *items, 140);
    SetEraseMode(Add(orders_builder, *items, 143, u"qty", data_type::kNumb, 10), erase_mode::kPure);
    // This key points at a nested array and not at a root, so a reference to a customer is found
    // only by way of rt_customers_addr.
    ForeignKey(orders_builder, *items, 144, u"fsk1", *addresses->key_field);
    ForeignKey(orders_builder, *items, 145, u"fdk2", *customers_root->key_field);
    Add(orders_builder, *items, 146, u"xc_lauth", data_type::kNumKey).system_flags = system_flag::kLastAuthor;
    parts = &orders_builder.Array(*items, 22, u"rt_orders_items_parts");
    Nested(orders_builder, *parts, 150);
    Add(orders_builder, *parts, 153, u"part", data_type::kVarc, 20);
    add_on = &orders_builder.Array(*orders_root, 23, u"rt_orders_xc_add");
    add_on->node_flags |= kNodeAddOn;
    Nested(orders_builder, *add_on, 160);
    Add(orders_builder, *add_on, 163, u"ref", data_type::kVarc, 20);
    attached = &orders_builder.Attached(*orders_root, 24);
    attached->target = customers_root;
    // The attached row lives in target, while its key is read from key_field in key_owner.
    // Generated statements reach it with pdk IN (SELECT a.fdk1 FROM dbo.rt_orders AS a ...).
    attached->key_owner = orders_root;
    attached->key_field = fdk1;
    AttachedFieldDefinition& shown = orders_builder.AttachedField(*attached, 170, *customer_name);
    shown.join_target = customer_name;
    // The field has no mode of its own and follows its join target, here the hash mode of the
    // customer's name.
    SetEraseMode(shown, erase_mode::kInherit);
    orders = &Finish(orders_builder, 3, true);

    ModelBuilder notes_builder(test, u"notes");
    notes_root = &notes_builder.Root(30, u"rt_notes");
    Key(notes_builder, *notes_root, 180, u"pdk");
    Add(notes_builder, *notes_root, 181, u"body", data_type::kVarc, 200);
    notes = &Finish(notes_builder, 0, false);
  }

  // Returns the field so that a caller can add key, role or system flags in the same statement.
  // Fields are nullable unless told otherwise; passing 0 as the option flags makes them NOT NULL.
  static DataFieldDefinition& Add(ModelBuilder& builder, NodeDefinition& node, uint32_t id, const std::u16string& name,
                                  uint8_t type, uint32_t length = 0, uint8_t option_flags = option_flag::kNullable) {
    DataFieldDefinition& field = builder.Field(node, id, name);
    field.data_type = type;
    field.length = length;
    field.option_flags = option_flags;
    return field;
  }

  static void Key(ModelBuilder& builder, ArrayDefinition& array, uint32_t id, const std::u16string& name) {
    DataFieldDefinition& key = Add(builder, array, id, name, data_type::kNumKey, 0, 0);
    key.key_flags = key_flag::kPrimaryKey;
    // Foreign keys to this array are made from key_field, so it must be set before they are added.
    array.key_field = &key;
  }

  // psk, tdk and tak from `first_id` on.
  static void Nested(ModelBuilder& builder, ArrayDefinition& array, uint32_t first_id) {
    Key(builder, array, first_id, u"psk");
    // Takes three ids in a row: with first_id 112 the fields get 112, 113 and 114, and the next
    // free id is 115. In the generated texts tdk holds the key of the root row at whatever depth
    // the array lies.
    Add(builder, array, first_id + 1, u"tdk", data_type::kNumKey, 0, 0).role_flags = role_flag::kOwnerKey;
    Add(builder, array, first_id + 2, u"tak", data_type::kNumKey, 0, 0).role_flags = role_flag::kOwnerKey;
  }

  // Leaves the field nullable, since deleting the target clears the reference to NULL.
  static DataFieldDefinition& ForeignKey(ModelBuilder& builder, ArrayDefinition& array, uint32_t id,
                                         const std::u16string& name, FieldDefinition& target) {
    DataFieldDefinition& field = Add(builder, array, id, name, data_type::kNumKey);
    field.role_flags = role_flag::kForeignKey;
    field.join_target = &target;
    return field;
  }

  static DocumentType& Finish(ModelBuilder& builder, uint8_t mode, bool in_role_one) {
    SetRemovalMode(builder.type(), mode);
    // Slot 0 stands for role 1. Mode and presence are set before the type is handed to the
    // registry.
    builder.type().settings->current_presence.at(0) = in_role_one ? 1 : 0;
    return builder.Register();
  }

  // The builders in the constructor work on this context, so it must be ready before the
  // constructor body runs. The pointers below start null and are each set there.
  TestContext test;
  DocumentType* users = nullptr;
  DocumentType* customers = nullptr;
  DocumentType* orders = nullptr;
  DocumentType* notes = nullptr;
  ArrayDefinition* users_root = nullptr;
  ArrayDefinition* customers_root = nullptr;
  ArrayDefinition* addresses = nullptr;
  ArrayDefinition* orders_root = nullptr;
  ArrayDefinition* items = nullptr;
  ArrayDefinition* parts = nullptr;
  ArrayDefinition* add_on = nullptr;
  ArrayDefinition* notes_root = nullptr;
  AttachedDocumentDefinition* attached = nullptr;
  DataFieldDefinition* customer_name = nullptr;
  DataFieldDefinition* fdk1 = nullptr;
};

}  // namespace vantorel::test_support
