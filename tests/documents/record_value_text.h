#pragma once
// A record's value of one field as text, with the two ways it can be absent
// told apart, for comparing records with expected rows.
#include <QString>
#include <string>

#include "documents/field_value.h"
#include "documents/node_record.h"

namespace vantorel::test_support {

// "<none>" when the record holds no value of the field, "<null>" when it
// holds a null one, else the value's text.
inline std::string RecordValueText(const NodeRecord& record, const FieldDefinition& field) {
  const FieldValue* value = record.Value(field);
  if (value == nullptr) return "<none>";
  if (value->IsNull()) return "<null>";
  QString text;
  value->ToText(text);
  return text.toStdString();
}

}  // namespace vantorel::test_support
