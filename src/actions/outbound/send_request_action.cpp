/*
 * Carries out one send-request element and writes its outcome into the reply. The element is first
 * read into a spec, the spec is turned into an authorized request, and the host sends it; the
 * message object then holds the answer's status and body. A failed reading or sending ends early
 * with an error element, while an answer that arrived is converted, dropped or saved to a file
 * before the element is closed. With debugging on, the captured request is appended with its
 * credential values masked. The request borrows pointers to locals, which have to live until the
 * sending returns.
 */
#include "actions/outbound/send_request_action.h"

#include <string_view>
#include <utility>
#include <vector>

#include "actions/action_frame.h"
#include "actions/files/answer_file_output.h"
#include "actions/outbound/send_request_spec.h"
#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/log/general_log.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

// Compares whole names without regard to case, so "Cookie" matches and "Cookie2" does not. The
// entries of kNames must stay lower-case, because only the given name is lowered.
bool IsCredentialHeader(std::string_view name) {
  static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization", "cookie"};
  for (const std::string_view credential : kNames) {
    if (name.size() != credential.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < name.size(); ++i) {
      same = NSquemot::ToLowerAscii(name[i]) == credential[i];
    }
    if (same) return true;
  }
  return false;
}

// A value not listed here falls to the default and sends no authorization.
uint8_t AuthorizationKind(uint8_t authentication) {
  switch (authentication) {
    case kSendAuthServer:
      return 1;  // any kind the client does not name: a server profile
    case kSendAuthClient:
      return kAuthorizeBasic;
    case kSendAuthOAuth:
      return kAuthorizeCachedBearer;
    case kSendAuthBearer:
      return kAuthorizeGivenBearer;
    default:
      return kAuthorizeNone;
  }
}

// The request on whose behalf the answer is read: it takes the answer's
// content type and file name. No header or cookie of the caller's own
// request is passed on, and no cookie of the answer reaches the caller.
class AnswerOwner final : public HttpClientOwner {
 public:
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedHeaders() const override { return {}; }
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedCookies() const override { return {}; }
  void AddAnswerHeaderLine(std::string /*line*/) override {}
};

// An absent id writes nothing, while an id that is present but empty is still echoed as an empty
// attribute.
void AppendId(NSquemot::Buffer& reply, const std::optional<QString>& id) {
  if (!id) return;
  reply.AppendText(" id=\"");
  AppendEscaped(reply, *id);
  reply.AppendText("\"");
}

void AppendStatus(NSquemot::Buffer& reply, uint16_t status) {
  reply.AppendText(" http-state=\"");
  reply.AppendInteger(status);
  reply.AppendText("\"");
}

// The refusal forms that carry the collected messages; `id` is null where
// the form has none.
void WriteMessagesReply(ActionCall& call, const char* detail, const std::optional<QString>* id) {
  NSquemot::Buffer& reply = call.frame.reply;
  reply.AppendText("<send-request type=\"error\" detail=\"");
  reply.AppendText(detail);
  reply.AppendText("\"");
  if (id != nullptr) AppendId(reply, *id);
  // The start tag is closed before the log is flushed, so that the collected messages become the
  // element's content.
  reply.AppendText(">");
  (void)call.frame.log.Flush();
  reply.AppendText("</send-request>");
  call.Fail();
}

// Works on the caller's string directly: after the call, captured holds the masked text.
void WriteTrace(NSquemot::Buffer& reply, std::string& captured, HttpClientMessage& message) {
  reply.AppendText("<vtl:debug xmlns:vtl=\"");
  reply.AppendText(NSquemot::kDebugNamespace);
  reply.AppendText("\">*** Request ***\n");
  // Masking has to come before the append, since afterwards the credential values would already be
  // in the reply.
  MaskCredentialLines(captured);
  AppendEscaped(reply, captured);
  reply.AppendText("\n\n*** Response ***\n");
  message.WriteHead(reply);
  reply.AppendText("</vtl:debug>");
}

}  // namespace

// Walks the text line by line, with line at the newline that ends the previous one. Without a
// blank line head_end is npos, and the whole text is treated as the head. For a matching name only
// the value is replaced, so "Cookie: a=b" becomes "Cookie: ***" and keeps its line end.
void MaskCredentialLines(std::string& captured) {
  const std::size_t head_end = captured.find("\r\n\r\n");
  std::size_t line = captured.find('\n');  // past the address line
  while (line != std::string::npos && line < head_end) {
    const std::size_t start = line + 1;
    const std::size_t end = captured.find("\r\n", start);
    if (end == std::string::npos || end > head_end) break;
    const std::size_t colon = captured.find(':', start);
    // The search for the colon does not stop at the line end; a line without one finds a colon
    // further down, which the comparison with end rejects.
    if (colon != std::string::npos && colon < end &&
        IsCredentialHeader(std::string_view(captured).substr(start, colon - start))) {
      captured.replace(colon + 1, end - colon - 1, " ***");
    }
    // Searches again from start, which lies before the replaced text; end may no longer be the
    // line's end once the value has changed length.
    line = captured.find('\n', start);
  }
}

void SendRequestAction::Run(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const OutboundSettings settings = host_.OutboundRequestSettings();
  SendRequestSpec spec;
  switch (ReadSendRequestSpec(call.element, frame, settings, spec)) {
    case SpecResult::kRead:
      break;
    case SpecResult::kBadAttribute:
      WriteMessagesReply(call, "Nerozpoznany parametr", nullptr);
      return;
    case SpecResult::kNoWebRequest:
      WriteMessagesReply(call, "Preddefinovany atribut ([]) lze pouzit pouze u pozadavku zadaneho z weboveho rozhrani",
                         nullptr);
      return;
  }

  // Declared before the message, which receives its address, so that it is destroyed after it.
  AnswerOwner owner;
  HttpClientMessage message(1, spec.preserve_cookies ? 1 : 0, &owner);
  if (spec.preserve_headers) message.flags |= kMessageKeepHeaders;
  const DestinationCheck destination{settings.allow_local_requests};
  std::string captured;
  AuthorizedRequest request;
  request.url = spec.url;
  request.expected_status = spec.accepted_status;
  if (spec.body) {
    request.body = *spec.body;
    request.has_body = true;
  }
  // A borrowed pointer into the spec, as for the method below. These two texts must not be moved
  // out of the spec the way the headers and paths are.
  request.content_type = spec.content_type ? spec.content_type->c_str() : nullptr;
  // A kind whose text is missing sends no Authorization line; a Basic
  // pair without its password sends "name:".
  const bool has_texts = spec.authentication == kSendAuthBearer   ? spec.first_text.has_value()
                         : spec.authentication == kSendAuthClient ? spec.first_text.has_value()
                                                                  : true;
  // Only the client and bearer kinds can arrive here without their first text; for the server and
  // oauth kinds the reading of the spec has already refused a missing profile.
  request.authorization = has_texts ? AuthorizationKind(spec.authentication) : kAuthorizeNone;
  // The first text is a profile, a user name or a bearer depending on the kind, and the second a
  // password or a scope.
  if (spec.first_text) request.user_or_profile = *spec.first_text;
  if (spec.second_text) request.password_or_scope = *spec.second_text;
  request.user = CallerEntry(frame);
  request.timeout_ms = spec.timeout_ms;
  request.size_limit = spec.size_limit;
  request.headers = std::move(spec.headers);
  request.source_address = std::move(spec.source_address);
  request.certificate_path = std::move(spec.certificate_path);
  request.key_path = std::move(spec.key_path);
  request.reuse_mode = spec.cache_choice;
  request.method = spec.method ? spec.method->c_str() : nullptr;
  request.trace = spec.debug ? &captured : nullptr;
  request.destination = &destination;

  if (!host_.SendAuthorizedRequest(message, std::move(request), &frame.log)) {
    // Pending log messages are looked at first, because they explain a credential that could not
    // be had; the message itself is consulted only when there are none.
    if (frame.log.PendingCount() > 0) {
      WriteMessagesReply(call, "Behem ziskavani OAuth ticketu doslo k chybe", &spec.id);
      return;
    }
    reply.AppendText("<send-request type=\"error\" detail=\"");
    // A body left by the failed sending serves as the detail, escaped because it goes into an
    // attribute. With an empty body, an accepted status of 200 and a received 404 give the status
    // text, and anything else the general one.
    if (message.body.Available() > 0) {
      std::string text;
      message.body.MoveToStdString(text);
      AppendEscaped(reply, text);
    } else if (spec.accepted_status != 0 && message.status != 0 && message.status != spec.accepted_status) {
      reply.AppendText("Status odpovedi se neschoduje s pozadovanym");
    } else {
      reply.AppendText("Pri provadeni doslo k nezname chybe");
    }
    reply.AppendText("\"");
    AppendId(reply, spec.id);
    if (message.status != 0) AppendStatus(reply, message.status);
    reply.AppendText("/>");
    call.Fail();
    return;
  }

  NSquemot::Buffer converted;
  NSquemot::Buffer saved;
  bool file_saved = true;
  bool converted_ok = true;
  const uint16_t status = message.status;
  if (spec.output == kAnswerFile) {
    AnswerFileOutput output(host_.AnswerFileOutputHost(), frame, call.element, call.caller, saved);
    // Passes the address of file_saved along, so a failed saving is reported apart from the result
    // of ConvertBody.
    const HttpFileContext context{&output, &file_saved};
    converted_ok = message.ConvertBody(converted, spec.output, true, status, &context);
  } else if (spec.output == kAnswerNothing) {
    // The head alone: the answer is dropped.
    message.WriteBodyAttributes(converted, kAnswerRaw, message.body.Available(), status);
    // Cleared only after the attributes were written, since they are given the body's length.
    message.body.Clear();
  } else {
    converted_ok = message.ConvertBody(converted, spec.output, true, status, nullptr);
  }

  if (!converted_ok || !file_saved) {
    std::string text;
    // For a failed saving, everything up to the first ">" is then cut off. Without a ">" the
    // position npos + 1 wraps to 0 and nothing is cut.
    converted.MoveToStdString(text);
    // A failed file output wrote its head before the text.
    if (!file_saved) text.erase(0, text.find('>') + 1);
    reply.AppendText("<send-request type=\"error\" detail=\"");
    // CSV and JSON texts come escaped; the file texts are constants.
    reply.AppendStdString(text);
    reply.AppendText("\"");
    AppendId(reply, spec.id);
    AppendStatus(reply, status);
    reply.AppendText(">");
  } else {
    reply.AppendText("<send-request type=\"ok\"");
    AppendId(reply, spec.id);
    if (spec.output == kAnswerFile) {
      // The answer's element holds the saved file's element.
      std::string head;
      converted.MoveToStdString(head);
      // Removes the empty-element ending so that the tag can be reopened with ">" to hold content.
      // The length test keeps the subtraction from wrapping on a shorter text.
      if (head.size() >= 2 && head.compare(head.size() - 2, 2, "/>") == 0) head.resize(head.size() - 2);
      reply.AppendStdString(head);
      reply.AppendText(">");
      reply.AppendBuffer(saved);
      reply.AppendText("/>");
    } else {
      // No ">" is written here, so the converted text has to bring the rest of the start tag
      // itself.
      reply.AppendBuffer(converted);
    }
  }
  // Reached only when the sending succeeded; the error returns above write no trace.
  if (spec.debug) WriteTrace(reply, captured, message);
  reply.AppendText("</send-request>");
}

// The handler keeps nothing but the host reference; the state of a request lives in the locals of
// Run.
bool RegisterOutboundActions(ActionRegistry& registry, OutboundRequestHost& host) {
  return registry.Register(u"send-request", std::make_shared<SendRequestAction>(host));
}

}  // namespace vantorel
