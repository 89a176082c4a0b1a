#pragma once
// A document type whose root node gets one field per test case, and values
// of those fields in a record outside any item.
#include <QString>
#include <memory>
#include <string>

#include "document_fixture.h"
#include "documents/node_record.h"
#include "documents/typed_field_value.h"

namespace vantorel::test_support {

class ValueFixture {
 public:
  ValueFixture() : builder_(test_, u"zakazka") {
    root_ = &builder_.Root(1, u"rt_zakazka");
    pdk_ = &KeyField(builder_, *root_, 100, u"pdk");
    type_ = &builder_.Register();
    record_ = std::make_unique<ItemRecord>(nullptr, *root_, nullptr);
  }

  // A type code no field type has, for the paths that refuse one.
  static constexpr uint8_t kUnsupportedType = 20;

  struct Shape {
    uint8_t type;
    uint32_t length = 0;
    uint16_t scale = 0;
    bool nullable = false;
    bool required = false;
  };

  DataFieldDefinition& Field(const Shape& shape) {
    const uint32_t id = next_id_++;
    DataFieldDefinition& field = TypedField(builder_, *root_, id,
                                            u"f" + std::u16string(1, static_cast<char16_t>(u'a' + id % 26)) +
                                                std::u16string(1, static_cast<char16_t>(u'a' + id / 26 % 26)),
                                            shape.type, shape.length, shape.scale);
    if (shape.nullable) field.option_flags |= option_flag::kNullable;
    if (shape.required) field.option_flags |= option_flag::kRequired;
    return field;
  }
  // A null value of the field (a record read from the database).
  std::unique_ptr<TypedFieldValue> Value(DataFieldDefinition& field) {
    return std::make_unique<TypedFieldValue>(field, *record_);
  }
  std::unique_ptr<TypedFieldValue> Value(const Shape& shape) { return Value(Field(shape)); }

  TestContext& test() { return test_; }
  ArrayDefinition& root() { return *root_; }
  DataFieldDefinition& pdk() { return *pdk_; }
  DocumentType& type() { return *type_; }
  ItemRecord& record() { return *record_; }

 private:
  TestContext test_;
  ModelBuilder builder_;
  ArrayDefinition* root_;
  DataFieldDefinition* pdk_;
  DocumentType* type_;
  std::unique_ptr<ItemRecord> record_;
  uint32_t next_id_ = 200;
};

// The value's XML text, "<null>" for a null string.
inline std::string TextOf(const FieldValue& value) {
  QString text = QStringLiteral("<untouched>");
  value.ToText(text);
  return text.isNull() ? "<null>" : text.toStdString();
}

}  // namespace vantorel::test_support
