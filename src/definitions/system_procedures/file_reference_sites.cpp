/*
 * Walks the document types of a context and the tables of each, and flattens what they declare
 * into two lists: the columns that hold stored-file names and the columns that hold file sizes.
 * CollectFileReferenceSites owns the lists and hands them to CollectTable once per table, which
 * only appends, so the order of the result is the order of the walk.
 */
#include "definitions/system_procedures/file_reference_sites.h"

#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kBookmarkTables[] = {u"rt_xishd", u"rt_xiusr"};

bool IsBookmarkTable(std::u16string_view table) {
  for (std::u16string_view name : kBookmarkTables) {
    if (table == name) return true;
  }
  return false;
}

void CollectTable(const DocumentType& type, const ArrayDefinition& array, FileReferenceSites& sites) {
  const std::u16string table(array.TableName());
  const std::u16string key = array.key_field != nullptr ? std::u16string(array.key_field->Name()) : u"";
  const bool add_on = &array == type.add_on_array;
  if (add_on || IsBookmarkTable(table)) {
    const std::u16string reference = add_on ? u"ref" : u"bkmprp_rfrn";
    const std::u16string kind = add_on ? u"typ" : u"bkmprp_type";
    const std::u16string size = add_on ? u"size" : u"bkmprp_size";
    // The reference is recorded without looking the column up, while the size on the next line is
    // recorded only when the table declares it.
    sites.references.push_back({table, key, reference, kind});
    if (array.LookupField(size) != nullptr) sites.sizes.push_back({table, size, reference, kind});
  }
  for (const auto& entry : array.fields_by_name) {
    const FieldDefinition& field = *entry.value;
    if (field.DataType() == data_type::kImag || field.DataType() == data_type::kFile) {
      sites.references.push_back({table, key, std::u16string(field.Name()), u""});
    }
  }
  for (const auto& entry : array.fields_by_name) {
    const FieldDefinition& field = *entry.value;
    // A join-size field whose target is missing or lives in another array is left out, because the
    // size is matched through a reference in the same row.
    if (!field.IsJoinSizeField() || field.join_target == nullptr || &field.join_target->node() != &array) continue;
    sites.sizes.push_back({table, std::u16string(field.Name()), std::u16string(field.join_target->Name()), u""});
  }
}

}  // namespace

FileReferenceSites CollectFileReferenceSites(const DefinitionContext& context) {
  FileReferenceSites sites;
  for (const DocumentType* type : context.document_types()) {
    for (const auto& entry : type->arrays_by_table) CollectTable(*type, *entry.value, sites);
  }
  return sites;
}

}  // namespace vantorel
