/*
 * Assembles a substep's input as one input element, from its parts in their listed order.
 */
#include "foundation/buffer/buffer.h"
#include "services/soap_service.h"

namespace vantorel {

void Substep::WriteInput(NSquemot::Buffer& buffer, std::string_view call_document, const SavedOutputs& saved) const {
  // Parts go in as they stand, unescaped. Empty ones add nothing, so a substep without content
  // still gets the bare pair of input tags.
  const auto append = [&buffer](std::string_view text) {
    if (!text.empty()) buffer.AppendExternal(text.data(), static_cast<int64_t>(text.size()));
  };
  buffer.AppendText("<input>");
  for (const InputPart& part : inputs) {
    switch (part.kind) {
      case InputPart::kCallInput:
        append(call_document);
        break;
      case InputPart::kSubstepOutput:
        // The loader admits earlier substeps only; anything else is empty.
        if (part.step < saved.size() && part.substep < saved[part.step].size()) {
          append(saved[part.step][part.substep]);
        }
        break;
      // Any other kind is fixed content carried by the part itself.
      default:
        append(part.content);
        break;
    }
  }
  buffer.AppendText("</input>");
}

}  // namespace vantorel
