#pragma once
// The definitions the SQL function and view tests generate from: a users
// area whose admin and power-user rights are mapped to fields, and document
// types that keep file references in every way _files reads them.
#include "definitions/definition_references.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

inline DataFieldDefinition& TypedField(ModelBuilder& builder, NodeDefinition& node, uint32_t id,
                                       const std::u16string& name, uint8_t type, uint32_t length = 0) {
  DataFieldDefinition& field = builder.Field(node, id, name);
  field.data_type = type;
  field.length = length;
  return field;
}

// rt_users (pdk, admin, power): p_admin mapped to admin, p_power to power,
// every other right unmapped.
inline void AddUsersArea(TestContext& test) {
  ModelBuilder users(test, u"x_users");
  ArrayDefinition& root = users.Root(1, u"rt_users");
  root.key_field = &TypedField(users, root, 100, u"pdk", data_type::kNumKey);
  TypedField(users, root, 101, u"admin", data_type::kBool);
  TypedField(users, root, 102, u"power", data_type::kBool);
  users.Register();
  DefinitionReferences& references = test.context().references();
  references.Array(ReferencedArray::kUsersArea) = &root;
  references.Field(ReferencedField::kPAdmin) = root.LookupField(u"admin");
  references.Field(ReferencedField::kPPower) = root.LookupField(u"power");
}

// Type "orders": in its root a file field scan with the join-size field
// scan_size and an image field photo without one; an add-on array
// rt_orders_xc_add (ref, typ, a numeric size); a bookmark array rt_xishd
// without size. Type "notes": an add-on array rt_notes_xc_add without size.
inline void AddFileTypes(TestContext& test) {
  ModelBuilder orders(test, u"orders");
  ArrayDefinition& root = orders.Root(10, u"rt_orders");
  root.key_field = &TypedField(orders, root, 200, u"pdk", data_type::kNumKey);
  DataFieldDefinition& scan = TypedField(orders, root, 201, u"scan", data_type::kFile, data_type::kReferenceLength);
  TypedField(orders, root, 202, u"photo", data_type::kImag, data_type::kReferenceLength);
  DataFieldDefinition& scan_size = TypedField(orders, root, 203, u"scan_size", data_type::kNumKey);
  scan_size.key_flags = key_flag::kJoinSize;
  scan_size.join_target = &scan;
  ArrayDefinition& add_on = orders.Array(root, 11, u"rt_orders_xc_add");
  add_on.key_field = &TypedField(orders, add_on, 210, u"psk", data_type::kNumKey);
  TypedField(orders, add_on, 211, u"ref", data_type::kVarc, data_type::kReferenceLength);
  TypedField(orders, add_on, 212, u"typ", data_type::kVarc, 16);
  TypedField(orders, add_on, 213, u"size", data_type::kNumb, 18);
  ArrayDefinition& bookmarks = orders.Array(root, 12, u"rt_xishd");
  bookmarks.key_field = &TypedField(orders, bookmarks, 220, u"psk", data_type::kNumKey);
  TypedField(orders, bookmarks, 221, u"bkmprp_rfrn", data_type::kVarc, 512);
  TypedField(orders, bookmarks, 222, u"bkmprp_type", data_type::kVarc, 16);
  orders.Register();

  ModelBuilder notes(test, u"notes");
  ArrayDefinition& notes_root = notes.Root(20, u"rt_notes");
  notes_root.key_field = &TypedField(notes, notes_root, 300, u"pdk", data_type::kNumKey);
  ArrayDefinition& notes_add_on = notes.Array(notes_root, 21, u"rt_notes_xc_add");
  notes_add_on.key_field = &TypedField(notes, notes_add_on, 310, u"psk", data_type::kNumKey);
  TypedField(notes, notes_add_on, 311, u"ref", data_type::kVarc, data_type::kReferenceLength);
  TypedField(notes, notes_add_on, 312, u"typ", data_type::kVarc, 16);
  notes.Register();
}

}  // namespace vantorel::test_support
