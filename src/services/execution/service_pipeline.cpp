/*
 * Carries a call from its decoded request to the written answer. DecodeApiRequest decodes and
 * passes the hold on to RunServicePipeline, which builds one ServicePipelineRun for the call. Its
 * Run makes the call's document, filters it through the service's list when there is one, then
 * runs the substeps in order. Each kept output lands in saved_, where later substeps can draw on
 * it, and one processor is reset and reused throughout. Fail writes the fault and the outcome
 * code, and its false ends the call, except where a status stop decides the result itself.
 */
#include "services/execution/service_pipeline.h"

#include <QDomDocument>
#include <limits>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/buffer/buffer_segment.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"
#include "services/execution/service_actions.h"
#include "services/execution/service_call_execution.h"
#include "services/execution/service_output_checks.h"
#include "services/execution/service_template_path.h"
#include "services/service_registry.h"
#include "services/service_response.h"
#include "services/soap_service.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"
#include "web/request/api_path.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// Gives the call's batch of documents back to the service's list.
class PdkBatchRelease {
 public:
  PdkBatchRelease() = default;
  PdkBatchRelease(const PdkBatchRelease&) = delete;
  PdkBatchRelease& operator=(const PdkBatchRelease&) = delete;
  ~PdkBatchRelease() {
    if (list_ != nullptr) list_->Release(batch_);
  }
  // Meant for one call per run: a second would overwrite the first batch number, and that batch
  // would not be given back. Without a call list_ stays null and the destructor does nothing.
  void Hold(PdkListFilter& list, uint32_t batch) {
    list_ = &list;
    batch_ = batch;
  }

 private:
  PdkListFilter* list_ = nullptr;
  uint32_t batch_ = 0;
};

// The state of one call, good for a single Run. Service, request, caller and output are held by
// reference, so they must outlive it.
class ServicePipelineRun {
 public:
  ServicePipelineRun(SoapService& service, DecodedApiRequest& decoded, NSquemot::Buffer& output,
                     const ServiceCaller& caller, HttpRequest& request)
      : service_(service),
        registry_(service.registry()),
        decoded_(decoded),
        output_(output),
        caller_(caller),
        request_(request),
        kind_(request.api_path != nullptr ? request.api_path->kind() : kApiNone),
        processor_(caller.log) {}

  bool Run();

 private:
  // Answers the fault through the service and records its outcome; false.
  bool Fail(bool sender, const char* reason, std::string_view detail, std::string_view input, uint16_t status,
            uint8_t outcome);
  // Input transform, its checks, its "p-" parameters; the call's document.
  bool MakeCallDocument();
  // One substep; `answered` is set when it wrote the call's answer.
  bool RunSubstep(const Substep& substep, size_t step, size_t index, bool last, bool& answered);
  // Sets the declared parameters: the service's value, then the call's.
  bool SetParameters(const XsltTemplateEntry& entry);
  // The send substep's actions request over `text`, whose reply replaces it.
  bool RunSend(const Substep& substep, const std::string& relative, NSquemot::Buffer& input, std::string& text);
  // Failure paths after a transformation assemble the input anew for the fault instead of relying
  // on what the buffer still holds. The text comes out the same, because a substep's output enters
  // saved_ only once that substep has succeeded.
  void RebuildInput(const Substep& substep, NSquemot::Buffer& input) const {
    input.Clear();
    substep.WriteInput(input, call_document_, saved_);
  }
  std::string_view RequestBody() const { return request_.BodyText(); }

  SoapService& service_;
  ServiceRegistry& registry_;
  DecodedApiRequest& decoded_;
  NSquemot::Buffer& output_;
  const ServiceCaller& caller_;
  HttpRequest& request_;
  // Stays kApiNone for a request without an API path, which then uses the ordinary templates and
  // takes no parameters from the document.
  const uint8_t kind_;
  std::string call_document_;
  // Indexed by step, then substep. Run sizes it in full before the first substep, so storing an
  // output is a plain assignment.
  SavedOutputs saved_;
  // Declared before the batch, so that the batch is given back first.
  XsltProcessor processor_;
  PdkBatchRelease batch_;
};

bool ServicePipelineRun::Fail(bool sender, const char* reason, std::string_view detail, std::string_view input,
                              uint16_t status, uint8_t outcome) {
  // A string_view need not end in a null character, and WriteFault is handed a C string.
  const std::string detail_text(detail);
  // An empty view may carry a null pointer, so an empty literal stands in for it.
  NSquemot::Buffer input_buffer = NSquemot::Buffer::BufferOverBytes(input.empty() ? "" : input.data(), input.size());
  service_.WriteFault(output_, sender, reason, detail_text.c_str(), decoded_.format, &request_, input_buffer, status);
  if (request_.api_path != nullptr) request_.api_path->SetStatus(outcome);
  return false;
}

// Failures here are answered with sender set and status 400, while the substeps' own failures use
// 500. Parameters taken from the document must be in place before the first substep, since
// SetParameters reads them.
bool ServicePipelineRun::MakeCallDocument() {
  XsltProcessor* input = decoded_.input_processor.get();
  if (input == nullptr) {
    // Without an input template the decoded envelope is the call's document.
    call_document_ = TakeBufferText(decoded_.envelope);
    return true;
  }
  const std::string relative =
      input->held_template() != nullptr ? input->held_template()->RelativePath() : std::string();
  NSquemot::Buffer transformed;
  // When the transformation fails the fault shows the raw request body; when its output fails the
  // checks below, the fault shows that output.
  if (!input->Transform(decoded_.envelope, transformed, false)) {
    const std::string reason(input->message());
    return Fail(true, reason.c_str(), relative, RequestBody(), 400, kOutcomeInputTransformFailed);
  }
  call_document_ = TakeBufferText(transformed);
  if (HoldsErrorStatus(call_document_) || LacksMarkupContent(call_document_)) {
    return Fail(true, nullptr, relative, call_document_, 400, kOutcomeInputStatusError);
  }
  if (kind_ == kApiTable || kind_ == kApiForm || kind_ == kApiVersion2) {
    NSquemot::BufferSegment first_tag;
    // The segment spans call_document_'s own bytes, from the first to one past the last, so the
    // string must not change while the attributes are read.
    first_tag.start = first_tag.read = call_document_.data();
    first_tag.end = call_document_.data() + call_document_.size();
    first_tag.allocated = call_document_.size();
    NSquemot::ParamAttributeMap attributes;
    if (first_tag.ReadParamAttributes(attributes)) {
      // The result of Add is dropped: whatever it answers for a name, the call goes on.
      for (const auto& [name, value] : attributes) (void)decoded_.parameters.Add(name, value);
    }
  }
  return true;
}

bool ServicePipelineRun::SetParameters(const XsltTemplateEntry& entry) {
  const auto& service_values = service_.template_parameters();
  if (service_values.empty() && decoded_.parameters.size() == 0) return true;
  // Going by the names the template declares means that a value for an undeclared name is never
  // set. If the service has 1 and the call 2 for the same name, both are set in that order and 2
  // stays.
  for (const std::string& name : entry.parameter_names()) {
    const std::u16string wide = NSquemot::ToUtf16(name);
    // The processor keeps the last value set, so the call's value wins.
    if (const auto found = service_values.find(wide); found != service_values.end()) {
      if (!processor_.SetParameter(name, NSquemot::ToUtf8(found->second))) return false;
    }
    if (const std::u16string* value = decoded_.parameters.Find(wide)) {
      if (!processor_.SetParameter(name, NSquemot::ToUtf8(*value))) return false;
    }
  }
  return true;
}

// `text` is replaced only on success; each failure returns before the move, so the caller must not
// keep the text then.
bool ServicePipelineRun::RunSend(const Substep& substep, const std::string& relative, NSquemot::Buffer& input,
                                 std::string& text) {
  QDomDocument document;
  if (!ParseActionsText(text, document)) {
    RebuildInput(substep, input);
    const std::string input_text = TakeBufferText(input);
    return Fail(false, "Parsing of transformation output failed.", relative, input_text, 500, kOutcomeSendOutputNotXml);
  }
  const bool wrapped = (substep.flags & kSubstepRemoveFromResponse) == 0;
  NSquemot::Buffer reply;
  std::string opening;
  if (wrapped) {
    opening = "<response";
    if (!substep.response_type.empty()) {
      // XmlEscape changes the string it is given, so it gets a copy and the substep's own type
      // stays as configured.
      std::string type = substep.response_type;
      opening += " type=\"" + NSquemot::XmlEscape(type) + "\"";
    }
    opening += ">";
    reply.AppendStdString(opening);
  }
  const bool ran = RunServiceActions(registry_, document.documentElement(), reply, caller_, request_);
  // Only an unwrapped reply can be empty here, as a wrapped one already holds its opening tag.
  if (reply.Available() == 0 && (substep.flags & kSubstepSkipEmpty) == 0) {
    return Fail(false, "Server response is empty.", relative, text, 500, kOutcomeActionsEmpty);
  }
  if (wrapped) reply.AppendText("</response>");
  std::string answer = TakeBufferText(reply);
  // The avoid-check flag lets through both signs of failure: a false result of the actions run and
  // an error type in the reply.
  if ((substep.flags & kSubstepAvoidResponseCheck) == 0 && (!ran || HoldsErrorType(answer))) {
    return Fail(false, "Server response contains an error.", relative, answer, 500, kOutcomeActionsFailed);
  }
  text = std::move(answer);
  return true;
}

// True with `answered` unset lets Run go on to the next substep; false, or `answered` set, ends
// the call with the returned value.
bool ServicePipelineRun::RunSubstep(const Substep& substep, size_t step, size_t index, bool last, bool& answered) {
  NSquemot::Buffer input;
  substep.WriteInput(input, call_document_, saved_);
  const std::u16string& path = kind_ == kApiForm ? substep.temp_form : substep.temp;
  XsltTemplateCache* cache = registry_.template_cache();
  // An empty path and a missing cache are treated like a template that did not load.
  XsltTemplateEntry* entry = path.empty() || cache == nullptr ? nullptr : cache->Get(path, &registry_.log());
  if (entry == nullptr) {
    const std::string shown = TemplatePathForFault(registry_, path);
    (void)registry_.log().LogText(kMsgServiceTemplateNotLoaded, shown.c_str());
    // Before the last substep a missing template is only logged. Its entry in saved_ stays empty,
    // so later substeps that include it get nothing in its place.
    if (!last) return true;
    // The answer's template is gone: the call cannot answer as configured.
    const std::string input_text = TakeBufferText(input);
    return Fail(false, "Unable to load template.", shown, input_text, 500, kOutcomeSubstepFailed);
  }
  const std::string relative = entry->RelativePath();
  // The one processor serves each substep in turn, so it is reset before it takes this entry.
  processor_.Reset();
  bool ready = processor_.Create(entry) && SetParameters(*entry);
  NSquemot::Buffer transformed;
  // Only a transformation that ran calls for a rebuilt input; if Create or SetParameters failed,
  // the buffer has not been used yet.
  if (ready && !processor_.Transform(input, transformed, true)) {
    ready = false;
    RebuildInput(substep, input);
  }
  if (!ready) {
    const std::string reason(processor_.message());
    const std::string input_text = TakeBufferText(input);
    return Fail(false, reason.c_str(), relative, input_text, 500, kOutcomeSubstepFailed);
  }
  // The last output goes straight to the response writer: its send, status and empty-output flags
  // are not read, and nothing is saved. The writer's result becomes the result of the call.
  if (last) {
    answered = true;
    const bool pass_through = (service_.accepted_formats() & kFormatUndeclared) != 0;
    return WriteServiceResponse(registry_, output_, transformed, decoded_.format, &request_, pass_through, &service_);
  }

  std::string text = TakeBufferText(transformed);
  const bool send = (substep.flags & kSubstepSend) != 0;
  bool run_send = send;
  if (LacksMarkupContent(text)) {
    if ((substep.flags & kSubstepSkipEmpty) == 0) {
      RebuildInput(substep, input);
      const std::string input_text = TakeBufferText(input);
      return Fail(false, "Transformation output is empty.", relative, input_text, 500, kOutcomeOutputEmpty);
    }
    // There is nothing to run, so an allowed empty output becomes what an empty reply would be: no
    // text when the response element is left out, otherwise a bare response element. Without the
    // send flag the text stays as it is.
    if (send) {
      text = (substep.flags & kSubstepRemoveFromResponse) != 0 ? std::string() : std::string("<response/>");
      run_send = false;
    }
  }
  // Tested before RunSend, so an output marked as an error is never run as an actions request. The
  // fault and its outcome code are written for a stop-only output too; the mark changes just the
  // returned value.
  if ((substep.flags & kSubstepStatus) != 0 && HoldsErrorStatus(text)) {
    const bool stop_only = HoldsStopOnly(text);
    (void)Fail(false, "Transformation output check failed.", relative, text, 500, kOutcomeStatusError);
    // A stop the service asked for ends the call as a success.
    answered = true;
    return stop_only;
  }
  const bool kept = !run_send || RunSend(substep, relative, input, text);
  // The move empties `text`, so this comes after its last use.
  if (kept) saved_[step][index] = std::move(text);
  return kept;
}

bool ServicePipelineRun::Run() {
  if (!MakeCallDocument()) return false;
  if (PdkListFilter* list = service_.pdk_list();
      list != nullptr && call_document_.size() <= std::numeric_limits<uint32_t>::max()) {
    auto length = static_cast<uint32_t>(call_document_.size());
    // Filter works on the text in place and leaves the new length in `length`, which the resize
    // then applies. The batch is handed to batch_ right after, so that each later return gives it
    // back.
    const uint32_t batch = list->Filter(call_document_.data(), length);
    call_document_.resize(length);
    batch_.Hold(*list, batch);
  }
  const auto& steps = service_.steps();
  saved_.resize(steps.size());
  for (size_t step = 0; step < steps.size(); ++step) saved_[step].resize(steps[step]->substeps().size());
  for (size_t step = 0; step < steps.size(); ++step) {
    const auto& substeps = steps[step]->substeps();
    for (size_t index = 0; index < substeps.size(); ++index) {
      // With steps of two and one substeps, the last is step 1, index 0. If the final step had no
      // substeps, none would count as last and the loop would end in the fault below.
      const bool last = step + 1 == steps.size() && index + 1 == substeps.size();
      bool answered = false;
      const bool succeeded = RunSubstep(*substeps[index], step, index, last, answered);
      if (!succeeded || answered) return succeeded;
    }
  }
  // A loaded service has a step with a substep; one without never answers.
  return Fail(false, "Unable to load template.", {}, call_document_, 500, kOutcomeSubstepFailed);
}

}  // namespace

bool RunServicePipeline(ServiceHold hold, DecodedApiRequest& decoded, NSquemot::Buffer& output,
                        const ServiceCaller& caller, HttpRequest& request) {
  SoapService& service = *hold.service();
  // Locals go in reverse order: first the run with its batch and processor, then this guard. Both
  // finish while the hold, a parameter, still keeps the service. The caller's `decoded` lives
  // longer than that, so its input processor is reset here and not left to its destructor.
  struct InputProcessorReset {
    DecodedApiRequest& decoded;
    ~InputProcessorReset() {
      if (decoded.input_processor != nullptr) decoded.input_processor->Reset();
    }
  } const input_reset{decoded};
  ServicePipelineRun run(service, decoded, output, caller, request);
  return run.Run();
}

bool DecodeApiRequest(ServiceHold hold, NSquemot::Buffer& output, const ServiceCaller& caller, HttpRequest& request) {
  // The reference stays good after the hold is moved from, because the service itself does not
  // move. On a decoding failure the hold is still here and ends after the fault is written.
  SoapService& service = *hold.service();
  DecodedApiRequest decoded;
  if (!DecodeApiInput(service, request, decoded)) {
    WriteApiDecodeFault(service, output, request, decoded);
    return false;
  }
  return RunServicePipeline(std::move(hold), decoded, output, caller, request);
}

}  // namespace vantorel
