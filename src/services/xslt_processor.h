#pragma once
// A pooled transformation processor and the guard that hands it back.
#include "services/xslt_template_cache.h"

namespace vantorel {

class XsltProcessor {
 public:
  XsltProcessor() = default;
  XsltProcessor(const XsltProcessor&) = delete;
  XsltProcessor& operator=(const XsltProcessor&) = delete;
  ~XsltProcessor() { Reset(); }

  // Keeps the caller's read hold on `entry` until Reset.
  void HoldTemplate(XsltTemplateEntry& entry);
  // Releases the template hold and makes the processor ready for reuse.
  void Reset();
  XsltTemplateEntry* held_template() const { return template_; }

 private:
  XsltTemplateEntry* template_ = nullptr;  // read-held while set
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
