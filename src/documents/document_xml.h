#pragma once
// The XML output of loaded items: what the writers of the records share.
#include <QDomDocument>
#include <QDomElement>

namespace vantorel {

class FieldDefinition;
class FieldValue;

// Writes one value below its record's element: an attribute for key and
// join fields, else a text node, at the field's element path (created as
// needed). The password field of the users document shows the
// password_substitute_str setting, or nothing, never the stored digest.
void WriteFieldValueDom(const FieldDefinition& field, const FieldValue& value, QDomDocument& dom,
                        const QDomElement& element);

}  // namespace vantorel
