// The notice a messenger value queues for the user it names.
#include <cstddef>
#include <string>

#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/values/data_type.h"
#include "documents/document.h"
#include "documents/typed_field_value.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

// The longest type name a notice carries, in UTF-8 bytes.
constexpr std::size_t kNoticeTypeNameBytes = 245;
// What the notice text is built in.
constexpr std::size_t kNoticeBytes = 502;

// Cuts UTF-8 `text` to at most `limit` bytes without splitting a character.
void CutAtCharacter(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
}

void AppendNoticeAttribute(std::string& text, const char* name, std::int64_t value) {
  text.push_back(' ');
  text.append(name).append("=\"").append(std::to_string(value)).push_back('"');
}

}  // namespace

void TypedFieldValue::QueueChangeNotification(
    std::int64_t sender, std::unordered_map<std::int64_t, std::vector<ChangeNotification>>& notifications) {
  const std::int64_t recipient = GetInt64();
  const DocumentType& type = field_.document_type();
  if (recipient == 0 && type.context().settings().Flag(flag::msg_avoid_zero)) return;
  std::string text;
  text.reserve(kNoticeBytes);
  std::string type_name = NSquemot::ToUtf8(type.name());
  CutAtCharacter(type_name, kNoticeTypeNameBytes);
  text.append("doc-type=\"").append(type_name).push_back('"');
  std::int64_t dkey = 0;
  if (record_ != nullptr && record_->item() != nullptr) dkey = record_->item()->root_record().Key().value_or(0);
  AppendNoticeAttribute(text, "d-key", dkey);
  AppendNoticeAttribute(text, "f-id", field_.Id());
  if (record_ != nullptr && record_->parent() != nullptr) {
    const NodeRecord* row = record_;
    while (row != nullptr && !row->node().HasTable()) row = row->parent();
    if (row != nullptr) AppendNoticeAttribute(text, "s-key", row->Key().value_or(0));
  }
  ChangeNotification notice;
  notice.sender = sender;
  notice.type = 1;
  notice.avoid_join = (field_.field_flags & field_flag::kMessengerAvoidsJoins) != 0;
  // The terminating zero travels with the text.
  notice.data.emplace(text.begin(), text.end());
  notice.data->push_back(0);
  notifications[recipient].push_back(std::move(notice));
}

}  // namespace vantorel
