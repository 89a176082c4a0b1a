// The empty skeleton of a document's XML for one role: the shape the
// document store's writer fills for nodes that hold no data.
#include <QDomDocument>
#include <QDomElement>

#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/values/data_type.h"
#include "definitions/xml/element_walk.h"

namespace vantorel {
namespace {

QString ToQString(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<int>(text.size())); }

// The key field of a node, when the role sees it in the view.
void AppendVisibleKeyField(const NodeDefinition& node, QDomDocument& document, const QDomElement& element,
                           uint32_t role_index, uint8_t view) {
  const FieldDefinition* key = node.key_field;
  if (key != nullptr && key->HasLocationNames() && key->RoleBit(role_index, view)) {
    key->AppendTemplateXml(document, element);
  }
}

}  // namespace

// Leaves an empty place for one field. With a path of `a`, `b`, a key or join field becomes an
// empty attribute `b` on element `a`; another field becomes an element `b` inside `a` that holds
// an empty text node.
void FieldDefinition::AppendTemplateXml(QDomDocument& document, const QDomElement& element) const {
  if (!IsKeyOrJoin()) {
    QDomElement place = WalkElementPathCreating(document, element, element_path, element_path.size());
    place.appendChild(document.createTextNode(QString()));
    return;
  }
  // Without a path there is no attribute name, and size() - 1 below would wrap around.
  if (element_path.empty()) return;
  QDomElement owner = WalkElementPathCreating(document, element, element_path, element_path.size() - 1);
  owner.setAttribute(element_path.back(), QString());
}

// Settles the node's own element, then goes through the children, then the fields. A null
// `element` has to be found or created here; one passed in is used as it is. The answer is the
// element the node's fields sit in.
QDomElement NodeDefinition::LocateXmlElement(QDomDocument& document, const QDomElement& parent, uint32_t role_index,
                                             uint8_t view, bool with_tables, QDomElement element) {
  if (element.isNull()) {
    if (IsTypeRoot()) {
      element = document.createElement(ToQString(document_type().name()));
      document.appendChild(element);
    } else if (HasTable()) {
      if (element_path.empty()) {
        element = parent;  // no element of its own: the fields sit in the parent's
      } else {
        element = document.createElement(element_path.back());
        // appendChild is not const, so it is called on a copy. The copy is a handle to the same
        // node, and the append reaches the document.
        QDomElement(parent).appendChild(element);
      }
    } else {
      element = parent;
      if (!element_path.empty()) {
        // A node without a table shares an element that is already there, while a table node above
        // gets a new one at each call.
        element = parent.firstChildElement(element_path.back());
        if (element.isNull()) {
          element = document.createElement(element_path.back());
          QDomElement(parent).appendChild(element);
        }
      }
      AppendVisibleKeyField(*this, document, element, role_index, view);
    }
  } else if (!HasTable()) {
    AppendVisibleKeyField(*this, document, element, role_index, view);
  }

  const bool history = view == kRightHistoryView;
  auto visit_child = [&](NodeDefinition& child) {
    if (!child.RoleBit(role_index, view) || (child.HasTable() && !with_tables)) return;
    // The last name is the child's own element, which the recursive call settles. A path of three
    // names therefore gives two wrappers here.
    const std::size_t wrapping = child.element_path.empty() ? 0 : child.element_path.size() - 1;
    QDomElement wrapper = WalkElementPathCreating(document, element, child.element_path, wrapping);
    if (with_tables) child.LocateXmlElement(document, wrapper, role_index, view, with_tables, QDomElement());
  };
  if (history) {
    for (auto& [id, child] : child_nodes) visit_child(*child);
  } else {
    for (auto& [id, child] : current_child_nodes) visit_child(*child);
  }

  auto visit_field = [&](const FieldDefinition& field) {
    // A foreign key gets a place only when it is an initial join.
    if (field.HasLocationNames() && field.RoleBit(role_index, view) &&
        (!field.IsForeignKey() || field.IsInitialJoin())) {
      field.AppendTemplateXml(document, element);
    }
  };
  if (history) {
    for (const auto& [id, field] : fields) visit_field(*field);
  } else {
    for (const auto& [id, field] : current_fields) visit_field(*field);
  }
  return element;
}

}  // namespace vantorel
