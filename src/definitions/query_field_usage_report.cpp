// The report of the query-field usage: which unindexed fields the queries
// of the context's lifetime searched on, and how often. It is logged once,
// when the context ends, so that an administrator can index them.
#include <cstdint>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// A warning: "Volba indexace zrusena kvuli datovemu typu (popripade delce) prvku."
constexpr uint32_t kMsgQueryFieldUsage = 1000035;

void AppendNumber(std::u16string& out, uint64_t number) { NSquemot::AppendUtf16(out, std::to_string(number)); }

void AppendElement(std::u16string& out, const QString& element) { out.append(element.toStdU16String()); }

// table.column (node path.field path) count, where a node or field without
// an element path is shown by the field id.
void AppendUsageLine(std::u16string& out, const FieldDefinition& field, uint64_t count) {
  const NodeDefinition& node = field.node();
  out.append(node.TableName());
  out.push_back(u'.');
  out.append(field.Name());
  out.append(u" (");
  if (node.element_path.empty()) {
    AppendNumber(out, field.id);
  } else {
    for (std::size_t index = 0; index < node.element_path.size(); ++index) {
      if (index != 0) out.push_back(u'.');
      AppendElement(out, node.element_path[index]);
    }
  }
  if (field.element_path.empty()) {
    out.push_back(u'.');
    AppendNumber(out, field.id);
  } else {
    for (const QString& element : field.element_path) {
      out.push_back(u'.');
      AppendElement(out, element);
    }
  }
  out.append(u") ");
  AppendNumber(out, count);
  out.push_back(u'\n');
}

}  // namespace

std::u16string DefinitionContext::ListQueryFieldUsage() {
  std::u16string text;
  query_field_usage_lock_.Lock();
  for (const auto& [field, count] : query_field_usage_) AppendUsageLine(text, *field, count);
  query_field_usage_.clear();
  query_field_usage_lock_.Unlock();
  return text;
}

void DefinitionContext::ReportQueryFieldUsage() {
  const std::u16string text = ListQueryFieldUsage();
  if (!text.empty()) log_.LogWide(kMsgQueryFieldUsage, text);
}

}  // namespace vantorel
