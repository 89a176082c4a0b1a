/*
 * Carries data through the steps of a transform element and registers this action together with
 * the service actions. A run keeps the data between steps in one buffer: the first step fills it
 * from the input element, and each step writes a fresh output that then replaces it. A step that
 * returns false has already written its error element, and the run ends there; a step that fails
 * without its stop flag only clears the success flag and lets the next one run. The final data
 * goes into the reply, and a false result makes the whole request fail.
 */
#include "services/actions/transform_action.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/action_dispatcher.h"
#include "actions/action_host.h"
#include "actions/reply_text.h"
#include "actions/transform_services.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/plain_xml_reader.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "services/actions/service_actions.h"
#include "services/actions/transform_input.h"
#include "services/actions/transform_reply.h"
#include "web/request/request_limits.h"

namespace vantorel {

namespace {

// The three stop flags of a step.
struct StopFlags {
  // Ends the action at a failed step; without it the failure is only remembered in `success_`.
  bool on_error = false;
  // Ends the action when a step's output holds no "<".
  bool on_empty = false;
  bool on_param_error = false;
};

// An action-wide flag: on only for exactly "true".
bool ActionFlag(const QDomElement& transform, const QString& name) {
  return transform.attribute(name) == QStringLiteral("true");
}

// A step's flag: given on the step, it is on for "true" in any case;
// otherwise the action-wide value holds.
bool StepFlag(const QDomElement& step, const QString& name, bool action_wide) {
  // A step can thus switch an action-wide flag off as well as on: with "true" on the action,
  // "false" or an empty value on the step gives false.
  if (!step.hasAttribute(name)) return action_wide;
  return step.attribute(name).toLower() == QStringLiteral("true");
}

const QString kStopOnError = QStringLiteral("stop-on-error");
const QString kStopOnEmpty = QStringLiteral("stop-on-empty");
const QString kStopOnParamError = QStringLiteral("stop-on-param-error");

// Whether any unread byte of `data` is `byte`.
bool HoldsByte(const NSquemot::Buffer& data, char byte) {
  // Goes from the last segment back to the first, which does not matter for a mere search.
  // Starting at `read` leaves out bytes already consumed.
  for (const NSquemot::BufferSegment* segment = data.LastSegment(); segment != nullptr; segment = segment->previous) {
    for (const char* at = segment->read; at < segment->end; ++at) {
      if (*at == byte) return true;
    }
  }
  return false;
}

void AppendUtf8(NSquemot::Buffer& reply, const std::string& text) { AppendEscaped(reply, std::string_view(text)); }

// One run of the pipeline.
class TransformRun {
 public:
  TransformRun(TransformHost& host, const QDomElement& transform, RequestFrame& frame, uint16_t role)
      : host_(host), transform_(transform), frame_(frame), reply_(frame.reply) {
    wide_.on_error = ActionFlag(transform, kStopOnError);
    wide_.on_empty = ActionFlag(transform, kStopOnEmpty);
    wide_.on_param_error = ActionFlag(transform, kStopOnParamError);
    // Left unset when the attribute is missing, so that an absent id stays distinct from an empty
    // one.
    if (transform.hasAttribute(QStringLiteral("id"))) id_ = transform.attribute(QStringLiteral("id"));
    const QString roles = transform.attribute(QStringLiteral("opt-roles"));
    // The role for nested requests: picked from opt-roles when given, else the role of this
    // request.
    nested_role_ = roles.isEmpty() ? role : frame.caller.SelectRole(roles);
  }

  bool Run() {
    // Without a steps element this is a null node and the loop does not run; the input is then
    // never read and the reply's content is encoded from an empty buffer.
    const QDomElement steps = transform_.firstChildElement(QStringLiteral("steps"));
    for (QDomNode node = steps.firstChild(); !node.isNull(); node = node.nextSibling()) {
      if (!node.isElement()) continue;
      const QString name = node.nodeName();
      const bool is_transform = name == QStringLiteral("perform-transform");
      // Other elements are skipped and do not count as the first step, so the input waits for the
      // first real one.
      if (!is_transform && name != QStringLiteral("perform-request")) continue;
      const QDomElement step = node.toElement();
      NSquemot::Buffer output;
      // On false the step has written its own error element, so nothing more may be added to the
      // reply.
      const bool go_on = is_transform ? TransformStep(step, output) : RequestStep(step, output);
      first_step_ = false;
      if (!go_on) return false;
      // The output's segments become the current data; nothing is copied.
      current_.Clear();
      // Also done after a failed step that goes on: the next step then works on what that step
      // left in `output`, possibly nothing, and not on the older data.
      current_.AppendBuffer(output);
    }
    // Also reached after failures that did not stop the run; those show in the return value
    // through `success_`.
    OpenTransformOk(reply_, id_);
    // The output coding applies to the final data only; between steps the data stays uncoded.
    EncodeOutput(current_, OutputCodingOf(transform_));
    reply_.AppendBuffer(current_);
    reply_.AppendText(kTransformClose);
    return success_;
  }

 private:
  // The first step's reading of `input`. False when the action ends; a
  // perform-request step without coded input gets its request element.
  bool ReadInput(bool for_request, QDomElement& request) {
    const QDomElement input = transform_.firstChildElement(QStringLiteral("input"));
    const std::string text = InputInnerText(input);
    const DataCoding coding = InputCodingOf(input);
    bool read = true;
    // An uncoded request is taken straight from the DOM and not parsed again.
    // `request_from_input_` tells RequestStep to leave `current_` alone, even when the input has
    // no child and `request` stays null.
    if (for_request && coding == DataCoding::kNone) {
      const QDomNode child = input.firstChild();
      read = !child.isNull();
      request = child.toElement();
      request_from_input_ = true;
    } else {
      read = DecodeInputText(text, coding, current_);
    }
    if (read) return true;
    success_ = false;
    // The input element may carry its own stop-on-error; otherwise, or when there is no input
    // element, the action-wide value holds. Without the flag the step runs on although the input
    // failed.
    if (!StepFlag(input, kStopOnError, wide_.on_error)) return true;
    OpenTransformError(reply_, id_, kTransformInputFailed);
    reply_.AppendText(">");
    reply_.AppendStdString(text);
    reply_.AppendText(kTransformClose);
    return false;
  }

  StopFlags FlagsOf(const QDomElement& step) const {
    return {StepFlag(step, kStopOnError, wide_.on_error), StepFlag(step, kStopOnEmpty, wide_.on_empty),
            StepFlag(step, kStopOnParamError, wide_.on_param_error)};
  }

  // The file of the step's stylesheet; false when the action ends. An empty
  // path means the step has none.
  bool TemplatePath(const QDomElement& step, const StopFlags& flags, std::u16string& path) {
    // A missing attribute leaves `path` empty, which TransformStep counts as a failure of the
    // step.
    if (!step.hasAttribute(QStringLiteral("xslt"))) {
      if (!flags.on_error) return true;
      WriteEmptyTransformError(reply_, id_, kTransformNoTemplateName);
      return false;
    }
    const QString name = step.attribute(QStringLiteral("xslt"));
    const std::u16string_view name_view(reinterpret_cast<const char16_t*>(name.constData()),
                                        static_cast<std::size_t>(name.size()));
    if (host_.TransformInVirtualDirectories()) {
      // Only the virtual directory lookup drops the leading slash: "/styles/a.xsl" is looked up as
      // "styles/a.xsl", while the fallback below gets the name unchanged.
      const std::u16string_view url = name_view.starts_with(u'/') ? name_view.substr(1) : name_view;
      if (host_.MapTransformUrl(url, CallerEntry(frame_), path)) return true;
      path.clear();
    }
    if (host_.TransformStylesheets().ResolveStylesheetPath(frame_.caller, name_view, path)) return true;
    // An empty path is the sign for "no stylesheet", so nothing a failed lookup wrote may remain
    // in it.
    path.clear();
    if (!flags.on_error) return true;
    WriteEmptyTransformError(reply_, id_, kTransformTemplateUnreachable);
    return false;
  }

  bool TransformStep(const QDomElement& step, NSquemot::Buffer& output) {
    QDomElement unused;
    // The input is read before the step's own checks, so an input error is reported ahead of a
    // missing stylesheet.
    if (first_step_ && !ReadInput(false, unused)) return false;
    const StopFlags flags = FlagsOf(step);
    std::u16string path;
    if (!TemplatePath(step, flags, path)) return false;
    if (path.empty()) {
      // No stylesheet: the step fails without output.
      success_ = false;
      // `output` is still empty here, so the next step starts with empty data.
      return true;
    }

    std::vector<std::string> texts;
    for (QDomElement param = step.firstChildElement(QStringLiteral("param")); !param.isNull();
         param = param.nextSiblingElement(QStringLiteral("param"))) {
      // A param without a name or a value is passed over and is not a failure.
      if (!param.hasAttribute(QStringLiteral("name")) || !param.hasAttribute(QStringLiteral("value"))) continue;
      texts.push_back(param.attribute(QStringLiteral("name")).toStdString());
      texts.push_back(param.attribute(QStringLiteral("value")).toStdString());
    }
    // Names stand at even and values at odd places: a=1 and b=2 give a, 1, b, 2 and so two pairs.
    // The pairs are made only once `texts` is complete, so no later push_back can move the
    // strings.
    std::vector<StylesheetParameter> parameters;
    parameters.reserve(texts.size() / 2);
    for (std::size_t i = 0; i + 1 < texts.size(); i += 2) parameters.push_back({texts[i], texts[i + 1]});

    // Carries the call's settings in and its outcome out: the switch below reads the failure, the
    // failed parameter's index, the template name and the message from it.
    StylesheetRun run;
    run.path = path;
    run.parameters = parameters;
    run.stop_on_parameter_error = flags.on_param_error;
    const bool ran = host_.TransformStylesheets().RunStylesheet(run, current_, output, &frame_.host.InstanceLog());
    if (!ran) success_ = false;
    switch (run.failure) {
      case StylesheetFailure::kNone:
        break;
      case StylesheetFailure::kTemplate:
      case StylesheetFailure::kProcessor:
        // Drops whatever was written before the failure, so that a run that goes on hands on empty
        // data.
        output.Clear();
        if (!flags.on_error) return true;
        OpenTransformError(reply_, id_, kTransformTemplateNotLoaded);
        reply_.AppendText(">");
        AppendNameAndMessage(run);
        reply_.AppendText(kTransformClose);
        return false;
      case StylesheetFailure::kUndeclaredParameter:
      case StylesheetFailure::kParameter: {
        // Parameter failures obey their own flag and not stop-on-error. Without it the step ends
        // here with its output kept and without the check for empty output.
        if (!flags.on_param_error) return true;
        const StylesheetParameter& failed = parameters[run.failed_parameter];
        const bool undeclared = run.failure == StylesheetFailure::kUndeclaredParameter;
        OpenTransformError(reply_, id_, undeclared ? kTransformUndeclaredParameter : kTransformParameterNotSet);
        reply_.AppendText(">");
        // An undeclared parameter is reported as name:value, a parameter that could not be set as
        // template:message(name:value).
        if (!undeclared) {
          AppendNameAndMessage(run);
          reply_.AppendText("(");
        }
        AppendEscaped(reply_, failed.name);
        reply_.AppendText(":");
        AppendEscaped(reply_, failed.value);
        if (!undeclared) reply_.AppendText(")");
        reply_.AppendText(kTransformClose);
        return false;
      }
      case StylesheetFailure::kTransform:
        if (!flags.on_error) return true;
        OpenTransformError(reply_, id_, kTransformFailed);
        reply_.AppendText(">");
        AppendNameAndMessage(run);
        reply_.AppendText(kTransformClose);
        return false;
    }
    // Output without any "<" counts as empty, so plain text such as "42" does too. This matters
    // only under the stop flag; without it, empty output is no failure and `success_` stays as it
    // was.
    if (HoldsByte(output, '<') || !flags.on_empty) return true;
    OpenTransformError(reply_, id_, kTransformEmptyOutput);
    reply_.AppendText(">");
    AppendUtf8(reply_, run.template_name);
    reply_.AppendText(kTransformClose);
    return false;
  }

  void AppendNameAndMessage(const StylesheetRun& run) {
    AppendUtf8(reply_, run.template_name);
    reply_.AppendText(":");
    AppendEscaped(reply_, run.message);
  }

  // The current data as text; `current_` keeps it.
  std::string CurrentText() {
    std::unique_ptr<char[]> bytes;
    const uint64_t length = current_.CopyToCharArray(&bytes, false);
    // The null check keeps std::string from being built from a null pointer when the copy gives no
    // bytes.
    return bytes != nullptr ? std::string(bytes.get(), length) : std::string();
  }

  // The current data as the content of an error: as it stands when it is
  // a document in UTF-8 (a declaration left out: inside the reply it is
  // content), else escaped with bytes that are no UTF-8 as U+FFFD.
  void AppendRequestText(const std::string& text, bool parsed) {
    std::string_view content(text);
    const QString decoded = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    // Comparing after a round trip finds broken UTF-8: a lone byte FF decodes to U+FFFD, which
    // encodes as EF BF BD and so differs from the original.
    if (!parsed || decoded.toUtf8() != QByteArray::fromRawData(text.data(), static_cast<int>(text.size()))) {
      AppendEscaped(reply_, decoded);
      return;
    }
    if (content.starts_with("<?xml")) {
      const std::size_t end = content.find("?>");
      // A declaration that never ends takes the whole text with it; otherwise 2 more characters
      // are cut for the "?>" itself.
      content.remove_prefix(end == std::string_view::npos ? content.size() : end + 2);
    }
    reply_.AppendCopy(content.data(), static_cast<int64_t>(content.size()));
  }

  bool RequestStep(const QDomElement& step, NSquemot::Buffer& output) {
    QDomElement request;
    // Reset for each step, since only the first one can take its request from the input.
    request_from_input_ = false;
    if (first_step_ && !ReadInput(true, request)) return false;
    const StopFlags flags = FlagsOf(step);
    // Declared at this level so that the parsed tree lives on while `request`, its root element,
    // is being run.
    QDomDocument document;
    std::string text;
    bool parsed = true;
    if (!request_from_input_) {
      // Text from a stylesheet or a client: read as strictly as a request
      // body (no document type, no entities, bounded nesting).
      text = CurrentText();
      // Does not copy, so `text` must stay unchanged while `bytes` is in use.
      const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<int>(text.size()));
      // The order matters: setContent sees only text that passed the strict check.
      if (NSquemot::IsPlainXml(bytes, kActionsXmlDepthLimit) && document.setContent(bytes)) {
        request = document.documentElement();
      }
      // Without stop-on-error a text that cannot be read leaves `request` null; nothing is run,
      // and the step yields an empty response element.
      parsed = !request.isNull();
      if (!parsed) {
        success_ = false;
        if (flags.on_error) {
          OpenTransformError(reply_, id_, kTransformRequestFailed);
          reply_.AppendText(">");
          AppendRequestText(text, false);
          reply_.AppendText(kTransformClose);
          return false;
        }
      }
    }

    NSquemot::Buffer nested;
    // Stays true when there is no request to run, so stop-on-empty can still end the action below.
    bool ran = true;
    if (!request.isNull()) {
      // Shares the caller, databases and log of the outer frame but writes into `nested`, so the
      // nested reply can become this step's output.
      RequestFrame inner(frame_.host, request, nested, frame_.caller, frame_.main_database, frame_.query_connection,
                         frame_.archive_database, frame_.log);
      inner.live_connection = frame_.live_connection;
      inner.http_request = frame_.http_request;
      inner.connection = frame_.connection;
      inner.host_name = frame_.host_name;
      // Points at a member, which lives as long as the run and so outlasts the nested call.
      inner.caller_role = &nested_role_;
      inner.depth = static_cast<uint8_t>(frame_.depth + 1);
      inner.registration_chain = frame_.registration_chain;
      inner.login_incomplete = frame_.login_incomplete;
      ran = ExecuteActions(inner);
    }
    // Must be asked before the wrapping below: AppendBuffer hands over the segments of `nested`,
    // and the response element's own "<" would make every output look filled.
    const bool empty = !HoldsByte(nested, '<');
    // Gives the next step a single root element, even when the nested reply holds several elements
    // or none.
    output.AppendText("<response>");
    output.AppendBuffer(nested);
    output.AppendText("</response>");
    if (!ran) {
      success_ = false;
      if (flags.on_error) {
        OpenTransformError(reply_, id_, kTransformRequestFailed);
        reply_.AppendText(">");
        (void)frame_.log.Flush();
        // The error carries the nested reply, already wrapped, so the client sees what the failed
        // request wrote.
        reply_.AppendBuffer(output);
        reply_.AppendText(kTransformClose);
        return false;
      }
    }
    if (!empty || !flags.on_empty) return true;
    OpenTransformError(reply_, id_, kTransformRequestEmpty);
    reply_.AppendText(">");
    // `text` is empty when the request came straight from the input; the error then has no
    // content.
    AppendRequestText(text, parsed);
    reply_.AppendText(kTransformClose);
    return false;
  }

  TransformHost& host_;
  const QDomElement& transform_;
  RequestFrame& frame_;
  NSquemot::Buffer& reply_;
  StopFlags wide_;
  std::optional<QString> id_;
  // Kept as a member because nested frames take its address.
  uint16_t nested_role_ = 0;
  NSquemot::Buffer current_;
  bool first_step_ = true;
  bool request_from_input_ = false;
  // Only ever goes from true to false, so one failed step marks the whole run.
  bool success_ = true;
};

}  // namespace

bool RunTransform(TransformHost& host, const QDomElement& transform, RequestFrame& frame, uint16_t role) {
  // A new object for each call, because the first-step flag, the data and the success flag are
  // never set back.
  TransformRun run(host, transform, frame, role);
  return run.Run();
}

void TransformAction::Run(ActionCall& call) {
  if (!RunTransform(host_, call.element, call.frame, call.role)) call.Fail();
}

namespace {

// One of the service actions over its hosts.
class ServiceActionHandler final : public ActionHandler {
 public:
  using Function = void (*)(ServiceActionsHost& services, TransformHost& stylesheets, ActionCall& call);
  // Function is a plain function pointer, so only functions and lambdas without captures can be
  // given.
  ServiceActionHandler(ServiceActionsHost& services, TransformHost& stylesheets, Function function)
      : services_(services), stylesheets_(stylesheets), function_(function) {}
  void Run(ActionCall& call) override { function_(services_, stylesheets_, call); }

 private:
  ServiceActionsHost& services_;
  TransformHost& stylesheets_;
  Function function_;
};

}  // namespace

bool RegisterServicesActions(ActionRegistry& registry, TransformHost& host, ServiceActionsHost* services) {
  bool registered = registry.Register(u"transform", std::make_shared<TransformAction>(host));
  // Without the service host transform is the only action registered here.
  if (services == nullptr) return registered;
  const auto add = [&](std::u16string_view name, ServiceActionHandler::Function function) {
    // Register stands before the && so that a name already taken does not keep the later ones from
    // being registered; one failure still makes the result false.
    registered =
        registry.Register(name, std::make_shared<ServiceActionHandler>(*services, host, function)) && registered;
  };
  // The lambdas fit functions that need no TransformHost to the common signature;
  // RunUnloadXsltAction already has it and is passed directly.
  add(u"action", [](ServiceActionsHost& s, TransformHost&, ActionCall& c) { RunServiceCallAction(s, c); });
  add(u"service", [](ServiceActionsHost& s, TransformHost&, ActionCall& c) { RunServiceControlAction(s, c); });
  add(u"unload-xslt", &RunUnloadXsltAction);
  add(u"unload-soap", [](ServiceActionsHost& s, TransformHost&, ActionCall& c) { RunUnloadSoapAction(s, c); });
  add(u"unload-pseudo", [](ServiceActionsHost& s, TransformHost&, ActionCall& c) { RunUnloadPseudoAction(s, c); });
  add(u"soap-services", [](ServiceActionsHost& s, TransformHost&, ActionCall& c) { RunSoapServicesAction(s, c); });
  add(u"parse-api-request",
      [](ServiceActionsHost& s, TransformHost&, ActionCall& c) { RunParseApiRequestAction(s, c); });
  return registered;
}

}  // namespace vantorel
