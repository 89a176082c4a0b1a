#pragma once
// One use of a cached stylesheet: parameters, one or more transformations of
// an input Buffer into an output Buffer, and the English text of the last
// failure for the caller's reply. It holds the entry's read hold from Create
// to Reset; the guard resets it on every way out.
#include <string>
#include <string_view>
#include <vector>

#include "services/xslt_engine.h"
#include "services/xslt_template_cache.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

// Processor creation failed: the message carries the stylesheet's path
// below the web root.
inline constexpr uint32_t kMsgXsltProcessorNotCreated = kMsgXsltTemplateNotLoaded;
// A transformation asked without a stylesheet.
inline constexpr uint32_t kMsgXsltNoTemplate = 1110024;

class XsltProcessor {
 public:
  // `log` hears of creation failures when given.
  explicit XsltProcessor(NSquemot::GeneralLog* log = nullptr) : log_(log) {}
  XsltProcessor(const XsltProcessor&) = delete;
  XsltProcessor& operator=(const XsltProcessor&) = delete;
  ~XsltProcessor() { Reset(); }

  // Takes over the caller's read hold on `entry` (null: Get failed); false
  // with the message set when there is no entry or it holds no stylesheet.
  [[nodiscard]] bool Create(XsltTemplateEntry* entry);
  // Keeps the caller's read hold on `entry` until Reset.
  void HoldTemplate(XsltTemplateEntry& entry);
  // A parameter as a string; a later value of the same name wins.
  [[nodiscard]] bool SetParameter(std::string_view name, std::string_view value);
  // Transforms `input` (consumed) into `output`, UTF-8. With `reset` the
  // parameters are dropped afterwards. When the instance skips XML
  // declarations, the output is normalised also after a failure.
  [[nodiscard]] bool Transform(NSquemot::Buffer& input, NSquemot::Buffer& output, bool reset);
  // The same over a document the caller parsed already (not taken).
  [[nodiscard]] bool Transform(xmlDoc& input, NSquemot::Buffer& output, bool reset);
  // Clears the message and parameters and gives the template hold back.
  void Reset();

  XsltTemplateEntry* held_template() const { return template_; }
  // The English text of the last failure, empty when none.
  std::string_view message() const { return message_; }
  // What the engine reported of the last transformation.
  const std::string& engine_error() const { return engine_error_; }

 private:
  // Runs the held stylesheet over the parsed input, or the Buffer when none.
  [[nodiscard]] bool Run(xmlDoc* document, NSquemot::Buffer* buffer, NSquemot::Buffer& output, bool reset);

  NSquemot::GeneralLog* log_ = nullptr;
  XsltTemplateEntry* template_ = nullptr;  // read-held while set
  std::string_view message_;
  std::vector<XsltParameter> parameters_;
  std::string engine_error_;
};

class XsltProcessorGuard {
 public:
  explicit XsltProcessorGuard(XsltProcessor& processor) : processor_(processor) {}
  XsltProcessorGuard(const XsltProcessorGuard&) = delete;
  XsltProcessorGuard& operator=(const XsltProcessorGuard&) = delete;
  ~XsltProcessorGuard() { processor_.Reset(); }

 private:
  XsltProcessor& processor_;
};

}  // namespace vantorel
