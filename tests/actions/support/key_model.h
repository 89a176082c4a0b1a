#pragma once
// A document type with numbered fields for the key actions: "orders" with
// its root key pdk (id 100), the numbered field "number" (101), the plain
// field "title" (102) and, in a nested table, the numbered field "line"
// (103). Role 2 holds the type's rights of kinds 0 and 2 and the field right
// of "number"; role 1 holds the field rights of "pdk", "number" and "line"; role 3
// holds nothing.
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

struct KeyModel {
  DocumentType* type = nullptr;
  DataFieldDefinition* pdk = nullptr;
  DataFieldDefinition* number = nullptr;
  DataFieldDefinition* title = nullptr;
  DataFieldDefinition* line = nullptr;
};

inline KeyModel BuildKeyModel(TestContext& test) {
  constexpr uint16_t kRoles = 8;
  KeyModel model;
  ModelBuilder builder(test, u"orders");
  ArrayDefinition& root = builder.Root(1, u"rt_orders");
  model.pdk = &builder.Field(root, 100, u"pdk");
  model.pdk->value_spec = KeySequence{};
  root.key_field = model.pdk;
  model.number = &builder.Field(root, 101, u"number");
  model.number->value_spec = KeySequence{};
  model.title = &builder.Field(root, 102, u"title");
  ArrayDefinition& lines = builder.Array(root, 2, u"rt_orders_lines");
  model.line = &builder.Field(lines, 103, u"line");
  model.line->value_spec = KeySequence{};
  DocumentType& type = builder.type();
  type.rights.Reset(kRoles);
  type.rights.Set(1, kRightCurrentView);
  type.rights.Set(1, kRightThird);
  for (DataFieldDefinition* field : {model.pdk, model.number, model.title, model.line}) field->rights.Reset(kRoles);
  model.number->rights.Set(1, kRightThird);
  model.number->rights.Set(0, kRightThird);
  model.line->rights.Set(0, kRightThird);
  model.pdk->rights.Set(0, kRightThird);
  model.type = &builder.Register();
  return model;
}

}  // namespace vantorel::test_support
