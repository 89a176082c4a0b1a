/*
 * Answers a request with two transformations around one actions run. RunProtocolRoute builds a
 * ProtocolRouteRun, whose Run turns the body into an actions request, collects the replies in a
 * response element and transforms that into the answer. Both templates share one processor, so
 * BindTemplate must come before each transformation. Failures go through Fail, which writes the
 * fault and returns the false that stops the run.
 */
#include "services/execution/service_protocol_route.h"

#include <QDomDocument>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "services/execution/service_actions.h"
#include "services/execution/service_output_checks.h"
#include "services/execution/service_template_path.h"
#include "services/service_registry.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// The shared input and output templates among the registry's paths.
constexpr int kSharedInputTemplate = 1;
constexpr int kSharedOutputTemplate = 2;

class ProtocolRouteRun {
 public:
  ProtocolRouteRun(ServiceRegistry& registry, NSquemot::Buffer& output, const ServiceCaller& caller,
                   HttpRequest& request)
      : registry_(registry),
        output_(output),
        caller_(caller),
        request_(request),
        body_(request.BodyText()),
        processor_(caller.log) {}

  bool Run();

 private:
  bool Fail(const char* reason, std::string_view detail, std::string_view input, uint16_t status);
  // The shared template `index`, bound to the processor; `relative` names it.
  bool BindTemplate(int index, std::string_view input, std::string& relative);

  ServiceRegistry& registry_;
  NSquemot::Buffer& output_;
  const ServiceCaller& caller_;
  HttpRequest& request_;
  // A view of the request's body, so the request has to keep that text unchanged for the whole
  // run.
  std::string_view body_;
  XsltProcessor processor_;
};

bool ProtocolRouteRun::Fail(const char* reason, std::string_view detail, std::string_view input, uint16_t status) {
  const std::string detail_text(detail);
  // An empty view may have a null pointer; the empty literal replaces it.
  NSquemot::Buffer input_buffer = NSquemot::Buffer::BufferOverBytes(input.empty() ? "" : input.data(), input.size());
  registry_.WriteFault(output_, true, reason, detail_text.c_str(), 0, {}, &request_, status, &input_buffer);
  return false;
}

bool ProtocolRouteRun::BindTemplate(int index, std::string_view input, std::string& relative) {
  const std::u16string path = registry_.SharedPath(index);
  XsltTemplateCache* cache = registry_.template_cache();
  XsltTemplateEntry* entry = path.empty() || cache == nullptr ? nullptr : cache->Get(path, &registry_.log());
  // The fault shows the request body whichever template is missing, whereas a failing Create below
  // shows `input`, the text that led to this template.
  if (entry == nullptr) return Fail("Unable to load template.", TemplatePathForFault(registry_, path), body_, 500);
  // Set before Create, so that its fault, and later ones in Run, can name the template.
  relative = entry->RelativePath();
  processor_.Reset();
  if (!processor_.Create(entry)) {
    const std::string reason(processor_.message());
    return Fail(reason.c_str(), relative, input, 500);
  }
  return true;
}

bool ProtocolRouteRun::Run() {
  std::string relative;
  if (!BindTemplate(kSharedInputTemplate, body_, relative)) return false;
  NSquemot::Buffer body = NSquemot::Buffer::BufferOverBytes(body_.empty() ? "" : body_.data(), body_.size());
  NSquemot::Buffer transformed;
  // A body that cannot be transformed answers 400; the same failure at the output template answers
  // 500.
  if (!processor_.Transform(body, transformed, true)) {
    const std::string reason(processor_.message());
    return Fail(reason.c_str(), relative, body_, 400);
  }
  const std::string request_text = TakeBufferText(transformed);
  // This comes before parsing and before any action, so a request the template marks as an error
  // has run nothing.
  if (HoldsErrorStatus(request_text)) return Fail("Transformation output check failed.", relative, body_, 400);
  QDomDocument document;
  if (!ParseActionsText(request_text, document)) {
    return Fail("Parsing of transformation output failed.", relative, request_text, 500);
  }
  NSquemot::Buffer response;
  response.AppendText("<response>");
  // A bare element asks for nothing: the output template answers an empty
  // response.
  if (!LacksMarkupContent(request_text)) {
    // A failed action is told in its own reply element.
    (void)RunServiceActions(registry_, document.documentElement(), response, caller_, request_);
  }
  response.AppendText("</response>");

  // Rebinding drops the input template, which is no longer needed. The actions have already run,
  // and a fault from here on does not undo them.
  if (!BindTemplate(kSharedOutputTemplate, request_text, relative)) return false;
  // The answer goes to the output only whole: a failed transformation
  // leaves nothing of itself behind.
  NSquemot::Buffer answer;
  if (!processor_.Transform(response, answer, true)) {
    const std::string reason(processor_.message());
    return Fail(reason.c_str(), relative, request_text, 500);
  }
  output_.AppendBuffer(answer);
  return true;
}

}  // namespace

bool RunProtocolRoute(ServiceRegistry& registry, NSquemot::Buffer& output, const ServiceCaller& caller,
                      HttpRequest& request) {
  ProtocolRouteRun run(registry, output, caller, request);
  return run.Run();
}

}  // namespace vantorel
