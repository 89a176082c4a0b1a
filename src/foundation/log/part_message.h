#pragma once
// A numbered message as it waits in a queue: id, the time it was made and its
// detail text (or none).
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace NSquemot {

class Protocol;

// Every carriage return that is neither preceded nor followed by a line feed
// becomes a line feed; CR LF and LF CR pairs stay.
std::string NormalizeLineBreaks(std::string_view text);

class PartMessage {
 public:
  // Copies the text (null for none), normalising its line breaks.
  PartMessage(uint32_t id, const char* text, int64_t time = std::time(nullptr));

  uint32_t id() const { return id_; }
  int64_t time() const { return time_; }
  // The detail, or null.
  const char* text() const { return has_text_ ? text_.c_str() : nullptr; }

  // Hands the message to the protocol; it keeps its own text, so it can be
  // delivered again to further protocols.
  uint32_t DeliverTo(Protocol& protocol) const;

 private:
  uint32_t id_;
  int64_t time_;
  bool has_text_;
  std::string text_;
};

}  // namespace NSquemot
