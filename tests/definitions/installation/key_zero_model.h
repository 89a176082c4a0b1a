#pragma once
// Two small definition sets for the key-0 rows.
//
// StaffModel: the users register "staff" whose users area is a child array.
// Root rt_staff: pdk, the label xc_lbl (default "Lead'er"), the creation date
// and time, the author xc_auth (a key to the users area, so the root and the
// users area refer to each other), a nullable title. Users area
// rt_staff_users: psk, tdk, tak, login (user id), dname (display name), a
// required text badge and a required date hired without defaults, lang with
// the default "c'z", a not-nullable bool active, a nullable score and a meta
// field rating with a default. No e-mail field is mapped. A sibling array
// rt_staff_notes is not the users area. A second type "orders" (rt_orders:
// pdk, ref) is one no seeding writes; with `order_reference` the users area
// also has a required key fdk1 to it.
//
// PeopleModel: the users register "o'neil" whose root rt_people is the users
// area: pdk, the label without default, login (user id) and a required
// e-mail field.
#include <string>

#include "definitions/definition_references.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/values/data_type.h"
#include "definitions/values/parsed_value.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

class KeyZeroModelBase {
 public:
  DataFieldDefinition& Add(ModelBuilder& builder, NodeDefinition& node, const std::u16string& name, uint8_t type,
                           uint32_t length = 0, uint8_t option_flags = option_flag::kNullable, uint8_t key_flags = 0,
                           uint8_t role_flags = 0) {
    DataFieldDefinition& field = builder.Field(node, next_id++, name);
    field.data_type = type;
    field.length = length;
    field.option_flags = option_flags;
    field.key_flags = key_flags;
    field.role_flags = role_flags;
    return field;
  }

  // A key field with a reserved id.
  DataFieldDefinition& Key(ModelBuilder& builder, NodeDefinition& node, uint32_t id, const std::u16string& name,
                           uint8_t key_flags, uint8_t role_flags = 0) {
    DataFieldDefinition& field = builder.Field(node, id, name);
    field.data_type = data_type::kNumKey;
    field.key_flags = key_flags;
    field.role_flags = role_flags;
    return field;
  }

  DefinitionReferences& references() { return test.context().references(); }

  TestContext test;
  uint32_t next_id = 100;
};

class StaffModel : public KeyZeroModelBase {
 public:
  explicit StaffModel(bool order_reference = false) {
    test.settings().dbase = u"maindb";
    test.settings().archivedbase = u"archdb";
    ModelBuilder orders_type(test, u"orders");
    orders = &orders_type.Root(20, u"rt_orders");
    orders->key_field = &Key(orders_type, *orders, 1, u"pdk", key_flag::kPrimaryKey);
    Add(orders_type, *orders, u"ref", data_type::kVarc, 20);
    orders_type.Register();

    ModelBuilder staff(test, u"staff");
    root = &staff.Root(10, u"rt_staff");
    root->key_field = &Key(staff, *root, 1, u"pdk", key_flag::kPrimaryKey);
    label = &Add(staff, *root, u"xc_lbl", data_type::kVarc, 100, option_flag::kNullable, 0, role_flag::kLabel);
    label->value_spec = ParsedValue::FromText(u"Lead'er");
    Add(staff, *root, u"crdt", data_type::kDate, 0, option_flag::kNullable, key_flag::kCreationDate);
    Add(staff, *root, u"crtm", data_type::kTime, 0, option_flag::kNullable, key_flag::kCreationTime);
    Add(staff, *root, u"xc_auth", data_type::kNumKey, 0, option_flag::kNullable | option_flag::kAuthor);
    Add(staff, *root, u"title", data_type::kVarc, 40);

    users = &staff.Array(*root, 11, u"rt_staff_users");
    users->key_field = &Key(staff, *users, 1, u"psk", key_flag::kPrimaryKey);
    Key(staff, *users, 2, u"tdk", 0, role_flag::kOwnerKey);
    Key(staff, *users, 3, u"tak", 0, role_flag::kOwnerKey);
    login = &Add(staff, *users, u"login", data_type::kVarc, 50, option_flag::kNullable, 0, role_flag::kUserMapped);
    display = &Add(staff, *users, u"dname", data_type::kVarc, 80, option_flag::kNullable, 0, role_flag::kUserMapped);
    Add(staff, *users, u"badge", data_type::kVarc, 20, option_flag::kRequired | option_flag::kNullable);
    Add(staff, *users, u"hired", data_type::kDate, 0, option_flag::kRequired | option_flag::kNullable);
    Add(staff, *users, u"lang", data_type::kVarc, 5).value_spec = ParsedValue::FromText(u"c'z");
    Add(staff, *users, u"active", data_type::kBool, 0, 0);
    Add(staff, *users, u"score", data_type::kNumb, 10);
    DataFieldDefinition& rating = Add(staff, *users, u"rating", data_type::kNumb, 5);
    rating.system_flags = system_flag::kMeta;
    rating.value_spec = ParsedValue::FromInteger(3);
    if (order_reference) {
      Add(staff, *users, u"fdk1", data_type::kNumKey, 0, option_flag::kRequired, 0, role_flag::kForeignKey)
          .join_target = orders->key_field;
    }

    notes = &staff.Array(*root, 12, u"rt_staff_notes");
    notes->key_field = &Key(staff, *notes, 1, u"psk", key_flag::kPrimaryKey);
    Key(staff, *notes, 2, u"tdk", 0, role_flag::kOwnerKey);
    Key(staff, *notes, 3, u"tak", 0, role_flag::kOwnerKey);
    Add(staff, *notes, u"text", data_type::kVarc, 40, option_flag::kRequired);
    staff.Register();

    references().Array(ReferencedArray::kUsersArea) = users;
    references().Field(ReferencedField::kUserId) = login;
    references().Field(ReferencedField::kDisplayName) = display;
  }

  ArrayDefinition* root = nullptr;
  ArrayDefinition* users = nullptr;
  ArrayDefinition* notes = nullptr;
  ArrayDefinition* orders = nullptr;
  DataFieldDefinition* label = nullptr;
  DataFieldDefinition* login = nullptr;
  DataFieldDefinition* display = nullptr;
};

class PeopleModel : public KeyZeroModelBase {
 public:
  PeopleModel() {
    ModelBuilder people(test, u"o'neil");
    root = &people.Root(10, u"rt_people");
    root->key_field = &Key(people, *root, 1, u"pdk", key_flag::kPrimaryKey);
    Add(people, *root, u"xc_lbl", data_type::kVarc, 100, option_flag::kNullable, 0, role_flag::kLabel);
    DataFieldDefinition& login =
        Add(people, *root, u"login", data_type::kVarc, 50, option_flag::kNullable, 0, role_flag::kUserMapped);
    DataFieldDefinition& email =
        Add(people, *root, u"email", data_type::kVarc, 80, option_flag::kRequired, 0, role_flag::kUserMapped);
    people.Register();
    references().Array(ReferencedArray::kUsersArea) = root;
    references().Field(ReferencedField::kUserId) = &login;
    references().Field(ReferencedField::kEmail) = &email;
  }

  ArrayDefinition* root = nullptr;
};

}  // namespace vantorel::test_support
