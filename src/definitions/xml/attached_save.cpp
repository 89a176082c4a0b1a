// Acquiring the documents a save request attaches through attached nodes:
// each one the request points at with a changed key is loaded, pinned and
// entered into the save's map of attached documents before the save begins.
#include <QDomElement>
#include <QString>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "definitions/attached_document_save.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/attached_document_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/rights_bitmap.h"
#include "definitions/type_document_cache.h"
#include "definitions/values/data_type.h"
#include "definitions/xml/element_walk.h"
#include "definitions/xml/save_result_reply.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/message_collector.h"

namespace vantorel {
namespace {

// The save must stop; the reply holds the error.
constexpr uint8_t kStopSave = 2;

// A whole decimal number that fits 64 bits; a value that overflows is not
// one.
std::optional<int64_t> DecimalKey(const QString& text) {
  const std::string digits = text.toStdString();
  int64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

void AppendEmptySaveResult(NSquemot::Buffer& reply, const SaveContext& save, std::string_view detail) {
  reply.AppendStdString(SaveResultErrorStart(save, detail) + "/>");
}

// Takes the acquired document into the save: a document the caller already
// writes stays as it is; otherwise it is entered into the key map, and the
// hold Acquire took is turned into one pin per entered document.
void EnterAcquiredDocument(CachedDocument& document, bool read_hold, SaveKeyMap& key_map, NSquemot::Buffer& reply) {
  if (read_hold) {
    if (document.IsWriteLockedByMe()) return;
    if (key_map.Add(document, reply)) document.AddRef();
    document.ReleaseReadLockTree();
    return;
  }
  if (!key_map.Add(document, reply)) document.Release();
}

}  // namespace

uint8_t NodeDefinition::PrepareAttachedSave(const QDomElement& element, SaveKeyMap& key_map, const SaveContext& save,
                                            NSquemot::Buffer& reply, RequestContext* request, uint32_t role_index) {
  return PrepareAttachedSaveOfChildren(element, key_map, save, reply, request, role_index);
}

uint8_t NodeDefinition::PrepareAttachedSaveOfChildren(const QDomElement& element, SaveKeyMap& key_map,
                                                      const SaveContext& save, NSquemot::Buffer& reply,
                                                      RequestContext* request, uint32_t role_index) {
  uint8_t largest = 0;
  for (const auto& [id, child] : current_child_nodes) {
    if (!child->RoleBit(role_index, kRightCurrentView)) continue;
    const std::vector<QString>& path = child->element_path;
    QDomElement row = WalkElementPath(element, path, path.size());
    while (!row.isNull()) {
      const uint8_t result = child->PrepareAttachedSave(row, key_map, save, reply, request, role_index);
      if (result > 1) return result;
      largest = std::max(largest, result);
      if (path.empty()) break;  // the child's fields sit in this element: one row
      row = row.nextSiblingElement(path.back());
    }
  }
  return largest;
}

uint8_t AttachedDocumentDefinition::PrepareAttachedSave(const QDomElement& element, SaveKeyMap& key_map,
                                                        const SaveContext& save, NSquemot::Buffer& reply,
                                                        RequestContext* request, uint32_t role_index) {
  const FieldDefinition* key = key_field;
  if (target != nullptr && target->IsRoot() && key != nullptr &&
      (key->field_flags & field_flag::kHasLocationNames) != 0 && !key->element_path.empty()) {
    const std::vector<QString>& path = key->element_path;
    const QDomElement owner = WalkElementPath(element, path, path.size() - 1);
    if (!owner.isNull()) {
      const QString key_text = owner.attribute(path.back());
      const bool key_changed = owner.attribute(QStringLiteral("change-key")).toLower() == QLatin1String("true");
      if (key_changed && !key_text.isEmpty() && !key_text.startsWith(QLatin1Char('#'))) {
        const std::optional<int64_t> document_key = DecimalKey(key_text);
        if (!document_key) {
          AppendEmptySaveResult(reply, save, kAttachedKeyUnreadable);
          return kStopSave;
        }
        NSquemot::MessageCollector messages(save.message_language, &reply);
        TypeDocumentCache* cache = target->document_type().documents.get();
        CachedDocument* document = nullptr;
        bool read_hold = false;
        // A type without a cache cannot load the document: a failed load.
        if (cache == nullptr || !cache->Acquire(request, *document_key, document, messages, read_hold)) {
          reply.AppendStdString(SaveResultErrorStart(save, kAttachedLoadFailed) + ">");
          messages.WriteXml(nullptr, true, "error");
          reply.AppendText("</save-result>");
          return kStopSave;
        }
        if (document == nullptr) {
          AppendEmptySaveResult(reply, save, kAttachedMissing);
          return kStopSave;
        }
        EnterAcquiredDocument(*document, read_hold, key_map, reply);
      }
    }
  }
  return PrepareAttachedSaveOfChildren(element, key_map, save, reply, request, role_index);
}

}  // namespace vantorel
