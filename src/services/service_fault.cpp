// The SOAP fault of a failed service call: the service's fault template, the
// shared one, the shared fault document, or the fixed fault, in this order.
#include <cstring>
#include <memory>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "services/service_registry.h"
#include "services/service_response.h"
#include "services/soap_service.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// The first fault of a request decides its status.
void StoreFaultStatus(HttpRequest* request, uint16_t status) {
  if (request != nullptr && status != 0 && request->status_override == 0) {
    request->status_override = static_cast<int16_t>(status);
  }
}

void SetFaultParameters(XsltProcessor& processor, bool sender, const char* reason, const char* detail,
                        ProtocolFormat format, std::u16string_view error_format) {
  // A parameter that cannot be set leaves the processor's message; the
  // transformation still runs.
  (void)processor.SetParameter("Code", sender ? "Sender" : "Receiver");
  if (reason != nullptr) (void)processor.SetParameter("Reason", reason);
  if (detail != nullptr) (void)processor.SetParameter("Detail", detail);
  (void)processor.SetParameter("protocolFormat", ProtocolFormatName(format));
  if (!error_format.empty()) (void)processor.SetParameter("Format", NSquemot::ToUtf8(error_format));
}

bool HoldsMarkup(NSquemot::Buffer& output) {
  std::unique_ptr<char[]> bytes;
  const uint64_t length = output.CopyToCharArray(&bytes, false);
  return length > 0 && std::memchr(bytes.get(), '<', length) != nullptr;
}

// Transforms `input` and hands markup to the response writer.
bool TransformFault(ServiceRegistry& registry, XsltProcessor& processor, NSquemot::Buffer& input,
                    NSquemot::Buffer& output, ProtocolFormat format, HttpRequest* request, uint16_t status) {
  NSquemot::Buffer written;
  if (!processor.Transform(input, written, false) || !HoldsMarkup(written)) return false;
  if (!WriteServiceResponse(registry, output, written, format, request, false, nullptr)) return false;
  StoreFaultStatus(request, status);
  return true;
}

}  // namespace

void SoapService::WriteFault(NSquemot::Buffer& output, bool sender, const char* reason, const char* detail,
                             ProtocolFormat format, HttpRequest* request, NSquemot::Buffer& input, uint16_t status) {
  XsltTemplateCache* cache = registry_.template_cache();
  XsltTemplateEntry* entry =
      fault_template_.empty() || cache == nullptr ? nullptr : cache->Get(fault_template_, &registry_.log());
  if (entry != nullptr) {
    XsltProcessor processor(&registry_.log());
    const XsltProcessorGuard guard(processor);
    if (processor.Create(entry)) {
      SetFaultParameters(processor, sender, reason, detail, format, error_format_);
      if (TransformFault(registry_, processor, input, output, format, request, status)) return;
    }
  }
  registry_.WriteFault(output, sender, reason, detail, format, error_format_, request, status, nullptr);
}

void ServiceRegistry::WriteFault(NSquemot::Buffer& output, bool sender, const char* reason, const char* detail,
                                 ProtocolFormat format, std::u16string_view error_format, HttpRequest* request,
                                 uint16_t status, NSquemot::Buffer* input) {
  // The shared files are read under the lock; the transformations run
  // without it.
  LockRead();
  const std::u16string template_path = shared_paths_[0];
  const bool has_document = has_shared_fault_;
  const std::string document = shared_fault_;
  UnlockRead();
  XsltTemplateEntry* entry = template_path.empty() || cache_ == nullptr ? nullptr : cache_->Get(template_path, &log_);
  if (entry != nullptr) {
    XsltProcessor processor(&log_);
    const XsltProcessorGuard guard(processor);
    if (processor.Create(entry)) {
      SetFaultParameters(processor, sender, reason, detail, format, error_format);
      // The envelope a template writes goes out unchanged, whatever the
      // call's format.
      if (input != nullptr && TransformFault(*this, processor, *input, output, 0, request, status)) return;
      if (has_document) {
        NSquemot::Buffer fault_input = NSquemot::Buffer::BufferOverBytes(document.data(), document.size());
        if (TransformFault(*this, processor, fault_input, output, 0, request, status)) return;
      }
    }
  }
  if (request != nullptr && request->status_override == 0) request->status_override = static_cast<int16_t>(status);
  if (has_document) {
    output.AppendCopy(document.data(), static_cast<int64_t>(document.size()));
  } else {
    output.SetUnconfiguredFault();
  }
}

}  // namespace vantorel
