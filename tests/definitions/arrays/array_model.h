#pragma once
// A small definition model for the array tables: type "orders" with a root
// array rt_orders (pdk, title varc(40), due time) and a nested array
// rt_orders_items (psk, tdk, tak, qty numb(10,2)), and the snapshot rows of
// their tables as the generator creates them on PostgreSQL.
#include <string>
#include <vector>

#include "database/schema/existing_schema_fill.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/values/data_type.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

class ArrayModel {
 public:
  ArrayModel() : builder(test, u"orders") {
    test.settings().dbase = u"maindb";
    test.settings().archivedbase = u"archdb";
    root = &builder.Root(10, u"rt_orders");
    root->key_field = &Add(*root, u"pdk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    title = &Add(*root, u"title", data_type::kVarc, 40);
    due = &Add(*root, u"due", data_type::kTime);
    root->settings->time_fields.push_back(due);
    items = &builder.Array(*root, 11, u"rt_orders_items");
    items->key_field = &Add(*items, u"psk", data_type::kNumKey, 0, 0, key_flag::kPrimaryKey);
    Add(*items, u"tdk", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    Add(*items, u"tak", data_type::kNumKey, 0, 0, 0, role_flag::kOwnerKey);
    qty = &Add(*items, u"qty", data_type::kNumb, 10);
    qty->scale = 2;
    builder.Register();
  }

  DataFieldDefinition& Add(NodeDefinition& node, const std::u16string& name, uint8_t type, uint32_t length = 0,
                           uint8_t option_flags = option_flag::kNullable, uint8_t key_flags = 0,
                           uint8_t role_flags = 0) {
    DataFieldDefinition& field = builder.Field(node, next_id++, name);
    field.data_type = type;
    field.length = length;
    field.option_flags = option_flags;
    field.key_flags = key_flags;
    field.role_flags = role_flags;
    return field;
  }

  TestContext test;
  ModelBuilder builder;
  ArrayDefinition* root = nullptr;
  ArrayDefinition* items = nullptr;
  DataFieldDefinition* title = nullptr;
  DataFieldDefinition* due = nullptr;
  DataFieldDefinition* qty = nullptr;
  uint32_t next_id = 100;
};

// A PostgreSQL column of a snapshot row.
inline StoredColumn PgColumn(std::u16string table, std::u16string column, std::u16string data_type,
                             std::optional<int32_t> length = std::nullopt, bool nullable = false) {
  StoredColumn stored;
  stored.table = std::move(table);
  stored.column = std::move(column);
  stored.data_type = std::move(data_type);
  stored.length = length;
  stored.nullable = nullable;
  if (stored.data_type == u"bigint") {
    stored.precision = 64;
    stored.scale = 0;
  }
  return stored;
}

}  // namespace vantorel::test_support
