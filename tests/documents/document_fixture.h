#pragma once
// A small document type for the model and value tests: a root with a key,
// two arrays (one with a nested array), a keyed non-table child and an
// attached node that shows a second type's root.
//
//   order (rt_order: pdk, title varc(20), code char(5), fdk1)
//   +- lines (rt_lines: psk, tak, tdk, name varc(10))
//   |  +- parts (rt_parts: psk, tak, tdk, count numb(10,0))
//   +- notes (rt_notes: psk, tak, tdk, note text)
//   +- customer link (non-table child keyed by fdk1, shows customer)
//   +- contact (attached node showing customer, no key of its own)
//   customer (rt_customer: pdk, name varc(30))
#include <memory>
#include <string>

#include "definitions/fields/attached_field_definition.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "documents/document_cache.h"
#include "support/model_builder.h"

namespace vantorel::test_support {

inline DataFieldDefinition& TypedField(ModelBuilder& builder, NodeDefinition& node, uint32_t id,
                                       const std::u16string& name, uint8_t type, uint32_t length = 0,
                                       uint16_t scale = 0) {
  DataFieldDefinition& field = builder.Field(node, id, name);
  field.data_type = type;
  field.length = length;
  field.scale = scale;
  return field;
}

// A pdk or psk: the node's key, numbered by its own sequence.
inline DataFieldDefinition& KeyField(ModelBuilder& builder, NodeDefinition& node, uint32_t id,
                                     const std::u16string& name) {
  DataFieldDefinition& field = TypedField(builder, node, id, name, data_type::kNumKey);
  field.key_flags |= key_flag::kPrimaryKey;
  field.value_spec = KeySequence{};
  node.key_field = &field;
  return field;
}

inline DataFieldDefinition& OwnerKeyField(ModelBuilder& builder, NodeDefinition& node, uint32_t id,
                                          const std::u16string& name) {
  DataFieldDefinition& field = TypedField(builder, node, id, name, data_type::kNumKey);
  field.role_flags |= role_flag::kOwnerKey;
  return field;
}

struct DocumentFixture {
  DocumentFixture() : customer_builder(test, u"customer"), builder(test, u"order") {
    customer_root = &customer_builder.Root(1, u"rt_customer");
    customer_pdk = &KeyField(customer_builder, *customer_root, 100, u"pdk");
    customer_name = &TypedField(customer_builder, *customer_root, 101, u"name", data_type::kVarc, 30);
    customer = &customer_builder.Register();

    root = &builder.Root(10, u"rt_order");
    pdk = &KeyField(builder, *root, 110, u"pdk");
    title = &TypedField(builder, *root, 111, u"title", data_type::kVarc, 20);
    code = &TypedField(builder, *root, 112, u"code", data_type::kChar, 5);
    fdk1 = &TypedField(builder, *root, 113, u"fdk1", data_type::kNumKey);
    fdk1->role_flags |= role_flag::kForeignKey;
    fdk1->option_flags |= option_flag::kNullable;

    lines = &builder.Array(*root, 11, u"rt_lines");
    line_psk = &KeyField(builder, *lines, 120, u"psk");
    line_tak = &OwnerKeyField(builder, *lines, 121, u"tak");
    line_tdk = &OwnerKeyField(builder, *lines, 122, u"tdk");
    line_name = &TypedField(builder, *lines, 123, u"name", data_type::kVarc, 10);

    parts = &builder.Array(*lines, 12, u"rt_parts");
    part_psk = &KeyField(builder, *parts, 130, u"psk");
    part_tak = &OwnerKeyField(builder, *parts, 131, u"tak");
    part_tdk = &OwnerKeyField(builder, *parts, 132, u"tdk");
    part_count = &TypedField(builder, *parts, 133, u"count", data_type::kNumb, 10, 0);

    notes = &builder.Array(*root, 13, u"rt_notes");
    note_psk = &KeyField(builder, *notes, 140, u"psk");
    OwnerKeyField(builder, *notes, 141, u"tak");
    OwnerKeyField(builder, *notes, 142, u"tdk");
    note_text = &TypedField(builder, *notes, 143, u"note", data_type::kText);

    customer_link = &builder.Attached(*root, 14);
    customer_link->target = customer_root;
    customer_link->key_field = fdk1;
    link_name = &builder.AttachedField(*customer_link, 150, *customer_name);

    contact = &builder.Attached(*root, 15);
    contact->target = customer_root;
    builder.AttachedField(*contact, 160, *customer_name);

    type = &builder.Register();
    cache = std::make_unique<DocumentCache>(*type);
  }

  TestContext test;
  ModelBuilder customer_builder;
  ModelBuilder builder;
  ArrayDefinition* customer_root;
  DataFieldDefinition* customer_pdk;
  DataFieldDefinition* customer_name;
  DocumentType* customer;
  ArrayDefinition* root;
  DataFieldDefinition* pdk;
  DataFieldDefinition* title;
  DataFieldDefinition* code;
  DataFieldDefinition* fdk1;
  ArrayDefinition* lines;
  DataFieldDefinition* line_psk;
  DataFieldDefinition* line_tak;
  DataFieldDefinition* line_tdk;
  DataFieldDefinition* line_name;
  ArrayDefinition* parts;
  DataFieldDefinition* part_psk;
  DataFieldDefinition* part_tak;
  DataFieldDefinition* part_tdk;
  DataFieldDefinition* part_count;
  ArrayDefinition* notes;
  DataFieldDefinition* note_psk;
  DataFieldDefinition* note_text;
  AttachedDocumentDefinition* customer_link;
  AttachedFieldDefinition* link_name;
  AttachedDocumentDefinition* contact;
  DocumentType* type;
  std::unique_ptr<DocumentCache> cache;
};

}  // namespace vantorel::test_support
