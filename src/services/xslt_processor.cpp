#include "services/xslt_processor.h"

namespace vantorel {

void XsltProcessor::HoldTemplate(XsltTemplateEntry& entry) {
  Reset();
  template_ = &entry;
}

void XsltProcessor::Reset() {
  if (template_ == nullptr) return;
  template_->UnlockRead();
  template_ = nullptr;
}

}  // namespace vantorel
