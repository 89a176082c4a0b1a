#pragma once
// Keeps the numbered messages of one request in order, passes each on to an
// inner log at once when one is set, and renders them as XML elements into the
// request's reply, or replays them to an instance log later. Used by the one
// thread that handles the request; no lock.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "foundation/log/general_log.h"

namespace NSquemot {

class Buffer;
class Protocol;

struct CollectedMessage {
  bool has_text = false;
  std::string text;
  uint32_t id = 0;

  // Appends <name number=".." severity=".." detail=".."/>; the severity only
  // for an id the table holds, the detail being the table text (or the
  // fallback text) followed by the message text in parentheses. Every value is
  // escaped.
  void AppendXml(std::string& out, uint8_t language, const char* element_name) const;
};

class MessageCollector : public GeneralLog {
 public:
  MessageCollector(uint8_t language, Buffer* output);

  // Stores the text without leading and trailing ASCII white space and passes
  // the text as given to the inner log; answers 0.
  uint32_t LogText(uint32_t id, const char* text) override;
  // WriteXml (no target, remove, "error"); answers 0.
  uint32_t Flush() override;
  size_t PendingCount() override { return messages_.size(); }

  // Renders every message into `target` (or a string of its own), deleting
  // each rendered one when `remove` is set, then appends a copy of the whole
  // string to the output Buffer when there is one; answers the length.
  size_t WriteXml(std::string* target, bool remove, const char* element_name);
  // Logs every message (id, stored text) to `log` (a protocol or any other
  // log); the messages stay.
  uint32_t ReplayTo(GeneralLog& log);

  void set_inner_log(GeneralLog* log) { inner_log_ = log; }

 private:
  GeneralLog* inner_log_ = nullptr;
  Buffer* output_;
  std::list<CollectedMessage> messages_;
  uint8_t language_;
};

}  // namespace NSquemot
