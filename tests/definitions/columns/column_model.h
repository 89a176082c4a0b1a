#pragma once
// A small definition model for the column builders: an order type with a
// root, a child and a grandchild array, and a users type whose root is the
// users area. Fields are made with the flags a test names; the builders read
// nothing else.
#include <cstdint>
#include <string>

#include "database/odbc/db_connect_params.h"
#include "definitions/columns/column_settings.h"
#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

// Short names the column tests use for the dialects and the nullable option.
inline constexpr uint8_t kSqlServer = kDialectSqlServer;
inline constexpr uint8_t kPostgres = kDialectPostgreSql;
inline constexpr uint8_t kNull = option_flag::kNullable;

struct ColumnSpec {
  std::u16string name;
  uint8_t data_type = data_type::kVarc;
  uint32_t length = 0;
  uint16_t scale = 0;
  uint8_t option_flags = option_flag::kNullable;
  uint8_t key_flags = 0;
  uint8_t role_flags = 0;
  uint8_t system_flags = 0;
};

class ColumnModel {
 public:
  ColumnModel() : users_builder(test, u"users"), orders_builder(test, u"orders") {
    users = &users_builder.Root(1, u"rt_users");
    users_pdk = &Add(*users, {u"pdk", data_type::kNumKey, 0, 0, 0, key_flag::kPrimaryKey});
    test.context().references().Array(ReferencedArray::kUsersArea) = users;
    users_builder.Register();
    root = &orders_builder.Root(10, u"rt_orders");
    root_pdk = &Add(*root, {u"pdk", data_type::kNumKey, 0, 0, 0, key_flag::kPrimaryKey});
    child = &orders_builder.Array(*root, 11, u"rt_orders_items");
    child_psk = &Add(*child, {u"psk", data_type::kNumKey, 0, 0, 0, key_flag::kPrimaryKey});
    nested = &orders_builder.Array(*child, 12, u"rt_orders_items_parts");
    nested_psk = &Add(*nested, {u"psk", data_type::kNumKey, 0, 0, 0, key_flag::kPrimaryKey});
    orders_builder.Register();
  }

  DataFieldDefinition& Add(NodeDefinition& node, const ColumnSpec& spec) {
    ModelBuilder& builder = &node == users ? users_builder : orders_builder;
    DataFieldDefinition& field = builder.Field(node, next_id++, spec.name);
    field.data_type = spec.data_type;
    field.length = spec.length;
    field.scale = spec.scale;
    field.option_flags = spec.option_flags;
    field.key_flags = spec.key_flags;
    field.role_flags = spec.role_flags;
    field.system_flags = spec.system_flags;
    return field;
  }

  static ColumnSettings Settings(uint8_t dialect, bool unicodedb = false, bool usesmalldatetime = false) {
    ColumnSettings settings;
    settings.main_dialect = dialect;
    settings.unicodedb = unicodedb;
    settings.usesmalldatetime = usesmalldatetime;
    return settings;
  }

  TestContext test;
  ModelBuilder users_builder;
  ModelBuilder orders_builder;
  ArrayDefinition* users = nullptr;
  ArrayDefinition* root = nullptr;
  ArrayDefinition* child = nullptr;
  ArrayDefinition* nested = nullptr;
  DataFieldDefinition* users_pdk = nullptr;
  DataFieldDefinition* root_pdk = nullptr;
  DataFieldDefinition* child_psk = nullptr;
  DataFieldDefinition* nested_psk = nullptr;
  uint32_t next_id = 100;
};

}  // namespace vantorel::test_support
