// Scans a save request for the attached files it changes, before the changes
// are applied, so that the save transaction knows every file it moves.
#include <QDomElement>
#include <QString>
#include <string_view>

#include "definitions/attached_file_registration.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/values/data_type.h"
#include "definitions/xml/element_walk.h"

namespace vantorel {
namespace {

// The root tables whose bookmark field names a file although it is text.
constexpr std::u16string_view kSharedItemsStem = u"xishd";
constexpr std::u16string_view kUserItemsStem = u"xiusr";
constexpr std::u16string_view kBookmarkFieldName = u"bkmprp_rfrn";
constexpr std::u16string_view kAddOnReferenceName = u"ref";

bool IsSharedItemsRoot(const NodeDefinition& node) {
  if (!node.HasTable() || !node.IsRoot()) return false;
  std::u16string_view stem = node.TableName();
  if (stem.starts_with(kArrayTablePrefix)) stem.remove_prefix(kArrayTablePrefix.size());
  return stem == kSharedItemsStem || stem == kUserItemsStem;
}

bool NamesAFile(const FieldDefinition& field, bool add_on, bool shared_items_root) {
  const uint8_t type = field.DataType();
  if (type == data_type::kImag || type == data_type::kFile) return true;
  return (add_on && field.Name() == kAddOnReferenceName) || (shared_items_root && field.Name() == kBookmarkFieldName);
}

}  // namespace

void NodeDefinition::PrepareSaveXml(const QDomElement& element, AttachedFileRegistrar& instance,
                                    const AttachedFileRequest& request) {
  const uint32_t role_index = static_cast<uint32_t>(request.role_number) - 1;
  const bool add_on = IsAddOn();
  const bool shared_items_root = IsSharedItemsRoot(*this);

  for (const auto& [id, field] : current_fields) {
    if (!(field->HasLocationNames() || !field->IsForeignKey())) continue;
    if (field->IsPrimaryKey() || field->IsOwnerKey() || !field->RoleBit(role_index, kRightThird)) continue;
    // Key and join fields are attributes and never name a file.
    if (field->IsKeyOrJoin()) continue;
    const QDomElement place = WalkElementPath(element, field->element_path, field->element_path.size());
    if (place.isNull()) continue;
    if (place.attribute(QStringLiteral("changed")).toLower() != QLatin1String("true")) continue;
    if (!NamesAFile(*field, add_on, shared_items_root)) continue;
    const QString source = place.attribute(QStringLiteral("source")).toLower();
    if (source.isEmpty()) continue;
    const QString link = place.text();
    if (link.isEmpty()) continue;
    // Filed under the pair the apply looks up: the source attribute, then
    // the element's text.
    if (!request.transaction.IsAttachedFileRegistered(source, link)) {
      instance.RegisterAttachedFile(source, link, request);
    }
  }

  for (const auto& [id, child] : current_child_nodes) {
    if (!child->RoleBit(role_index, kRightCurrentView)) continue;
    const std::vector<QString>& path = child->element_path;
    QDomElement row = WalkElementPath(element, path, path.size());
    while (!row.isNull()) {
      child->PrepareSaveXml(row, instance, request);
      if (path.empty()) break;  // the child's fields sit in this element: one row
      row = row.nextSiblingElement(path.back());
    }
  }
}

}  // namespace vantorel
