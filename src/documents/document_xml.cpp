// The XML of a loaded item for one role, written into a DOM document in the
// layout the definitions give: every node has an element path whose last
// name names its row element, every field a path relative to its record's
// element (its last name an attribute for key and join fields). Mode 0 is
// the current document, mode 1 a history version; each mode has its own
// child nodes and rights. Values reach the XML only through the DOM, which
// escapes them.
#include "documents/document_xml.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/definition_references.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/xml/element_walk.h"
#include "documents/document.h"
#include "documents/field_value.h"
#include "documents/node_record.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

// The rows whose element must be finished after the records below them:
// rows that attached rows hang on (written under the row once it exists),
// in the order they were met.
struct XmlPending {
  struct Row {
    const NodeRecord* record = nullptr;
    QDomElement element;
    bool deleted = false;
    bool written = false;  // the row itself has its element
    std::vector<std::pair<const NodeDefinition*, NodeRecord*>> attached;
  };

  Row& Of(const NodeRecord* record) {
    for (Row& row : rows) {
      if (row.record == record) return row;
    }
    Row& added = rows.emplace_back();
    added.record = record;
    return added;
  }
  // Files an attached node (with its record, or none) under the row; a
  // record replaces a none.
  static void Attach(Row& row, const NodeDefinition* node, NodeRecord* record) {
    for (auto& [filed_node, filed_record] : row.attached) {
      if (filed_node != node) continue;
      if (filed_record == nullptr) {
        filed_record = record;
        return;
      }
      if (record == nullptr) return;
    }
    row.attached.emplace_back(node, record);
  }

  std::vector<Row> rows;
};

namespace {

QString XmlQString(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<int>(text.size())); }

std::uint8_t XmlViewKind(int mode) { return mode == 0 ? kRightCurrentView : kRightHistoryView; }

// The node whose rows the attached node's link values come from, when that
// is a table node other than `parent`: its records hang on those rows.
const NodeDefinition* XmlJoinedNode(const NodeDefinition& node, const NodeDefinition& parent) {
  const auto* attached = dynamic_cast<const AttachedDocumentDefinition*>(&node);
  if (attached == nullptr || attached->key_field == nullptr) return nullptr;
  const NodeDefinition& link_node = attached->key_field->node();
  return &link_node != &parent && link_node.HasTable() ? &link_node : nullptr;
}

// Link keys appear only when they link documents of another type.
bool XmlPlainLinkKey(const FieldDefinition& field) {
  if (!field.IsForeignKey()) return false;
  if (!field.IsDocumentForeignKey() || field.join_target == nullptr) return true;
  return &field.join_target->node().document_type() == &field.node().document_type();
}

template <typename Visit>
void XmlEachChildNode(const NodeDefinition& node, int mode, Visit visit) {
  if (mode == 0) {
    for (const auto& [id, child] : node.current_child_nodes) visit(*child);
  } else {
    for (const auto& [id, child] : node.child_nodes) visit(*child);
  }
}

template <typename Visit>
void XmlEachField(const NodeDefinition& node, int mode, Visit visit) {
  if (mode == 0) {
    for (const auto& [id, field] : node.current_fields) visit(*field);
  } else {
    for (const auto& [id, field] : node.fields) visit(*field);
  }
}

}  // namespace

void WriteFieldValueDom(const FieldDefinition& field, const FieldValue& value, QDomDocument& dom,
                        const QDomElement& element) {
  const std::vector<QString>& path = field.element_path;
  if (path.empty()) return;
  QString text;
  const DefinitionContext& context = field.node().document_type().context();
  const FieldDefinition* password = context.references().Field(ReferencedField::kPassword);
  if (password != nullptr && (&field == password || const_cast<FieldDefinition&>(field).DataField() == password)) {
    // The stored digest never leaves the server: the substitute when one is
    // set, else nothing.
    const WideText& substitute = context.settings().password_substitute_str;
    if (substitute.has_value()) text = XmlQString(*substitute);
  } else {
    value.ToText(text);
  }
  if (field.IsKeyOrJoin()) {
    QDomElement owner = WalkElementPathCreating(dom, element, path, path.size() - 1);
    owner.setAttribute(path.back(), text);
    return;
  }
  QDomElement place = WalkElementPathCreating(dom, element, path, path.size());
  place.appendChild(dom.createTextNode(text));
}

QDomElement NodeRecord::WriteDom(QDomDocument& dom, const QDomElement& parent_element, XmlPending& pending,
                                 std::uint16_t role_index, int mode, QDomElement element) {
  const NodeDefinition& own = node();
  const std::uint8_t view = XmlViewKind(mode);
  const std::vector<QString>& path = own.element_path;
  auto* attached = dynamic_cast<AttachedRecord*>(this);
  if (element.isNull()) {
    if (parent_ == nullptr) {
      element = dom.createElement(path.empty() ? XmlQString(own.document_type().name()) : path.front());
      dom.appendChild(element);
    } else if (attached == nullptr) {
      if (path.empty()) {
        element = parent_element;
      } else {
        element = dom.createElement(path.back());
        QDomElement(parent_element).appendChild(element);
      }
    } else {
      element = parent_element;
      if (!path.empty()) {
        element = parent_element.firstChildElement(path.back());
        if (element.isNull()) {
          element = dom.createElement(path.back());
          QDomElement(parent_element).appendChild(element);
        }
      }
    }
  }
  if (attached != nullptr) {
    const FieldDefinition* link = static_cast<const AttachedDocumentDefinition&>(own).key_field;
    if (link != nullptr && key_value_ != nullptr && link->HasLocationNames() && link->RoleBit(role_index, view)) {
      WriteFieldValueDom(*link, *key_value_, dom, element);
    }
  }

  XmlEachChildNode(own, mode, [&](const NodeDefinition& child) {
    if (!child.RoleBit(role_index, view)) return;
    const std::size_t wrapping = child.element_path.empty() ? 0 : child.element_path.size() - 1;
    QDomElement wrapper = WalkElementPathCreating(dom, element, child.element_path, wrapping);
    const ChildSet* set = FindChildSet(child);
    const NodeDefinition* joined = XmlJoinedNode(child, own);
    if (set == nullptr) {
      if (child.HasTable()) return;
      const ChildSet* joined_rows = joined != nullptr ? FindChildSet(*joined) : nullptr;
      if (joined_rows == nullptr || joined_rows->records().empty()) {
        const_cast<NodeDefinition&>(child).LocateXmlElement(dom, wrapper, role_index, view, false, QDomElement());
      }
      return;
    }
    const bool joined_mark = child.HasTable() && (child.node_flags & kNodeKeyOwner) != 0;
    for (const std::unique_ptr<NodeRecord>& record : set->records()) {
      if (!child.HasTable()) {
        auto* row_link = static_cast<AttachedRecord*>(record.get());
        NodeRecord* row = joined != nullptr ? row_link->LinkRecord() : nullptr;
        if (row != nullptr) {
          XmlPending::Attach(pending.Of(row), &child, record.get());
        } else {
          (void)record->WriteDom(dom, wrapper, pending, role_index, mode, QDomElement());
        }
        continue;
      }
      if (joined_mark) {
        QDomElement row_element = record->WriteDom(dom, wrapper, pending, role_index, mode, QDomElement());
        XmlPending::Row& row = pending.Of(record.get());
        row.element = row_element;
        row.deleted = record->IsDeleted();
        row.written = true;
        // Every attached node of the type that hangs on this node's rows.
        for (const auto& [id, node] : own.document_type().nodes_by_id) {
          if (node->parent != nullptr && XmlJoinedNode(*node, *node->parent) == &child) {
            XmlPending::Attach(row, node, nullptr);
          }
        }
        continue;
      }
      if (!record->IsDeleted()) (void)record->WriteDom(dom, wrapper, pending, role_index, mode, QDomElement());
    }
  });

  XmlEachField(own, mode, [&](const FieldDefinition& field) {
    if (!field.HasLocationNames() || XmlPlainLinkKey(field) || !field.RoleBit(role_index, view)) return;
    if (attached != nullptr && &field == static_cast<const AttachedDocumentDefinition&>(own).key_field) return;
    const FieldValue* value = Value(field);
    if (value != nullptr) WriteFieldValueDom(field, *value, dom, element);
  });
  return element;
}

void DocumentItem::WriteDom(QDomDocument& dom, std::uint16_t role_index, int mode) {
  XmlPending pending;
  (void)root_record_.WriteDom(dom, QDomElement(), pending, role_index, mode, QDomElement());
  const std::uint8_t view = XmlViewKind(mode);
  while (!pending.rows.empty()) {
    std::vector<XmlPending::Row> rows;
    rows.swap(pending.rows);
    for (XmlPending::Row& row : rows) {
      if (!row.written) continue;  // attached rows of a row the role does not see
      const bool any_attached = std::any_of(row.attached.begin(), row.attached.end(),
                                            [](const auto& entry) { return entry.second != nullptr; });
      if (row.deleted && !any_attached) {
        QDomNode parent = row.element.parentNode();
        if (!parent.isNull()) parent.removeChild(row.element);
        continue;
      }
      if (row.deleted) row.element.setAttribute(QStringLiteral("deleted"), QStringLiteral("true"));
      for (auto& [node, record] : row.attached) {
        if (!node->RoleBit(role_index, view)) continue;
        if (record != nullptr) {
          (void)record->WriteDom(dom, row.element, pending, role_index, mode, QDomElement());
        } else {
          const_cast<NodeDefinition*>(node)->LocateXmlElement(dom, row.element, role_index, view, false, QDomElement());
        }
      }
    }
  }
}

void DocumentItem::WriteXml(QDomDocument& dom, std::uint16_t role_index) {
  WriteDom(dom, role_index, IsHistory() ? 1 : 0);
}

}  // namespace vantorel
