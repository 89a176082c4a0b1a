/*
 * Gathers messages in a list that LogText fills in order and that WriteXml or ReplayTo later
 * walks. Only id and text are stored; severity and table text are looked up when the XML is
 * rendered, so the table loaded at that moment decides them. Flush is the rendering that also
 * empties the list.
 */
#include "foundation/log/message_collector.h"

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/log/log_line.h"
#include "foundation/log/message_table.h"
#include "foundation/log/protocol.h"
#include "foundation/text/text_trim.h"

namespace NSquemot {
namespace {

const char* SeverityAttribute(uint8_t severity) {
  switch (severity) {
    case kSeveritySuccess:
    case kSeverityAuditSuccess:
      return "success";
    case kSeverityError:
    case kSeverityAuditFailure:
      return "error";
    case kSeverityWarning:
      return "warning";
    default:
      return "information";
  }
}

}  // namespace

void CollectedMessage::AppendXml(std::string& out, uint8_t language, const char* element_name) const {
  // Held for the whole function, because `entry` points into these tables and a reload may replace
  // them meanwhile.
  auto tables = GetMessageTables(language);
  const MessageEntry* entry = tables ? tables->Find(id) : nullptr;
  out += '<';
  out += element_name;
  out += " number=\"";
  out += std::to_string(id);
  out += '"';
  if (entry != nullptr) {
    out += " severity=\"";
    out += SeverityAttribute(entry->severity);
    out += '"';
  }
  // The table text is escaped too: one markup character in a table file must
  // not break every reply that carries its message.
  std::string detail = entry != nullptr ? entry->text : kUnknownMessageText;
  // Works on a copy, since escaping changes the string in place and the table is shared.
  XmlEscape(detail);
  out += " detail=\"";
  out += detail;
  if (has_text) {
    std::string escaped = text;
    XmlEscape(escaped);
    out += " (";
    out += escaped;
    out += ')';
  }
  out += "\"/>";
}

MessageCollector::MessageCollector(uint8_t language, Buffer* output) : output_(output), language_(language) {}

uint32_t MessageCollector::LogText(uint32_t id, const char* text) {
  CollectedMessage message;
  message.id = id;
  // Tells a null text from an empty one: a text of blanks is trimmed to nothing but still renders
  // as " ()".
  message.has_text = text != nullptr;
  if (text != nullptr) {
    message.text = text;
    Trim(message.text);
  }
  messages_.push_back(std::move(message));
  if (inner_log_ != nullptr) inner_log_->LogText(id, text);
  return 0;
}

uint32_t MessageCollector::Flush() {
  WriteXml(nullptr, true, "error");
  return 0;
}

size_t MessageCollector::WriteXml(std::string* target, bool remove, const char* element_name) {
  std::string own;
  std::string& out = target != nullptr ? *target : own;
  for (auto it = messages_.begin(); it != messages_.end();) {
    it->AppendXml(out, language_, element_name);
    // erase answers the following element, so both branches advance by one.
    it = remove ? messages_.erase(it) : std::next(it);
  }
  // Text the target held beforehand is sent and counted too: 10 bytes present plus 40 rendered
  // append 50 and answer 50.
  if (output_ != nullptr) output_->AppendStdString(out);
  return out.size();
}

uint32_t MessageCollector::ReplayTo(GeneralLog& log) {
  // Ends up as the answer to the last message, or 0 when there are none.
  uint32_t answer = 0;
  for (const CollectedMessage& message : messages_)
    answer = log.LogText(message.id, message.has_text ? message.text.c_str() : nullptr);
  return answer;
}

}  // namespace NSquemot
