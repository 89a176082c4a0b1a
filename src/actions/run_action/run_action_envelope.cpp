/*
 * Builds the envelope front to back in one string, so an element opened by one append is closed by
 * a later one. The action and type names pass through AppendEscapedName; the namespaces and
 * document keys go in as they are.
 */
#include "actions/run_action/run_action_envelope.h"

#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

void AppendEscapedName(std::string& out, std::u16string_view text) {
  std::string utf8 = NSquemot::ToUtf8(text);
  out += NSquemot::XmlEscape(utf8);
}

}  // namespace

// `documents` counts only when `with_documents` is true; an empty list then still writes the
// header and an empty pdk-list.
std::string BuildRunActionEnvelope(std::u16string_view action, bool with_documents,
                                   const std::vector<RunActionDocument>& documents) {
  std::string envelope = "<env:Envelope xmlns:env=\"";
  envelope += NSquemot::kSoapEnvelopeNamespace;
  envelope += "\" xmlns:act=\"";
  envelope += NSquemot::kActionsInnerNamespace;
  envelope += "\">\n";
  if (with_documents) envelope += "\t<env:Header/>\n";
  envelope += "\t<env:Body>\n\t\t<act:run-action name=\"";
  AppendEscapedName(envelope, action);
  envelope += "\">\n";
  if (with_documents) {
    envelope += "\t\t\t<act:pdk-list>\n";
    for (const RunActionDocument& document : documents) {
      // One item per document, in the order of the vector; vtype stays empty.
      envelope += "\t\t\t\t<act:item type=\"";
      AppendEscapedName(envelope, document.type_name);
      envelope += "\" vtype=\"\" pdk=\"";
      envelope += std::to_string(document.dkey);
      envelope += "\"/>\n";
    }
    envelope += "\t\t\t</act:pdk-list>\n";
  }
  envelope += "\t\t</act:run-action>\n\t</env:Body>\n</env:Envelope>";
  return envelope;
}

}  // namespace vantorel
