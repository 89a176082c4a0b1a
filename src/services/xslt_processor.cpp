#include "services/xslt_processor.h"

#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "services/service_instance.h"

namespace vantorel {

bool XsltProcessor::Create(XsltTemplateEntry* entry) {
  if (entry == nullptr) {
    if (log_ != nullptr) (void)log_->LogText(kMsgXsltNoTemplate, "");
    message_ = "Transformation was called with empty parameter.";
    return false;
  }
  HoldTemplate(*entry);
  if (entry->HasStylesheet()) return true;
  if (log_ != nullptr) (void)log_->LogText(kMsgXsltProcessorNotCreated, entry->RelativePath().c_str());
  message_ = "An error occurred during transformation processor creating.";
  return false;
}

void XsltProcessor::HoldTemplate(XsltTemplateEntry& entry) {
  Reset();
  template_ = &entry;
}

bool XsltProcessor::SetParameter(std::string_view name, std::string_view value) {
  // libxslt keeps the first value of a name; callers expect the last.
  for (XsltParameter& parameter : parameters_) {
    if (parameter.first == name) {
      parameter.second.assign(value);
      return true;
    }
  }
  parameters_.emplace_back(std::string(name), std::string(value));
  return true;
}

bool XsltProcessor::Transform(NSquemot::Buffer& input, NSquemot::Buffer& output, bool reset) {
  return Run(nullptr, &input, output, reset);
}

bool XsltProcessor::Transform(xmlDoc& input, NSquemot::Buffer& output, bool reset) {
  return Run(&input, nullptr, output, reset);
}

bool XsltProcessor::Run(xmlDoc* document, NSquemot::Buffer* buffer, NSquemot::Buffer& output, bool reset) {
  engine_error_.clear();
  bool done = false;
  XsltTemplateCache* owner = template_ != nullptr ? template_->owner() : nullptr;
  ServiceInstance* instance = owner != nullptr ? &owner->instance() : nullptr;
  const bool skip = instance == nullptr || instance->SkipOutputDeclaration();
  if (template_ == nullptr || !template_->HasStylesheet()) {
    message_ = "An error occurred on transformation input.";
  } else {
    const std::string root = instance != nullptr ? NSquemot::ToUtf8(instance->WebRoot()) : std::string();
    // Only the engine's own work is inside the gate: nothing in it waits
    // for another transformation.
    const XsltRunGate::Pass pass = owner != nullptr ? owner->run_gate().Enter() : XsltRunGate::Pass();
    XsltApplyResult result = document != nullptr
                                 ? ApplyStylesheet(*template_->stylesheet(), *document, output, parameters_, root, skip)
                                 : ApplyStylesheet(*template_->stylesheet(), *buffer, output, parameters_, root, skip);
    engine_error_ = std::move(result.error);
    done = result.input_read && result.done;
    // The input is parsed by the transformation itself, as it reads it.
    if (!done) message_ = "An error occurred during transformation.";
  }
  // A successful run wrote no declaration; what a failed one leaves in the
  // output is normalised as the Buffer's other XML text.
  if (!done && skip) (void)output.NormalizeToUtf8Xml();
  if (reset) parameters_.clear();
  return done;
}

void XsltProcessor::Reset() {
  message_ = {};
  parameters_.clear();
  if (template_ == nullptr) return;
  template_->UnlockRead();
  template_ = nullptr;
}

}  // namespace vantorel
