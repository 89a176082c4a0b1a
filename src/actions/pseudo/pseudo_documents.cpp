/*
 * Reads a pseudo document in two passes through one load stylesheet with a query between them, and
 * saves one in a single pass through the save stylesheet. GetPseudoDocument serializes the
 * element, transforms it, parses the output under the plain-XML check, hands it to the query
 * builder and transforms the query's result into the reply. Each transformation works on a
 * stylesheet taken through a RoleTemplateHold, and the read takes it twice so that it is free
 * during the query. A failed stage ends the read with one error element, and the save with plain
 * text.
 */
#include "actions/pseudo/pseudo_documents.h"

#include <QByteArray>
#include <QDomDocument>
#include <QTextStream>
#include <string>

#include "actions/drafts/sql_query_action.h"
#include "actions/reply_text.h"
#include "actions/transform_services.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/plain_xml_reader.h"

namespace vantorel {
namespace {

// How deep a stylesheet's query request may nest: the limit of an actions
// request body.
constexpr int kPseudoQueryDepthLimit = 256;

// OpenError writes its detail text into an attribute without escaping, so these texts must hold no
// quote, ampersand or angle bracket.
constexpr char kNotLoaded[] = "Nacteni XSLT sablony se nezdarilo.";
constexpr char kTransformFailed[] = "Pri provadeni transformace doslo k chybe.";

// The colon counts as a letter here, so a prefixed name such as "a:b" passes. Slash and backslash
// are in neither this set nor the wider one below, which keeps path separators out of the folder
// name.
bool IsXmlNameStart(QChar unit) { return unit.isLetter() || unit == QLatin1Char('_') || unit == QLatin1Char(':'); }

bool IsXmlNameUnit(QChar unit) {
  return IsXmlNameStart(unit) || unit.isDigit() || unit == QLatin1Char('-') || unit == QLatin1Char('.') ||
         unit.category() == QChar::Mark_NonSpacing || unit.category() == QChar::Mark_SpacingCombining;
}

// Whether `name` may name a reply element and a folder of the role folder.
bool IsPseudoDocumentName(const QString& name) {
  // The empty test has to come first, because front() needs at least one character.
  if (name.isEmpty() || !IsXmlNameStart(name.front())) return false;
  for (const QChar unit : name) {
    if (!IsXmlNameUnit(unit)) return false;
  }
  // Single dots inside a name are fine: "a.b" passes and "a..b" does not. A bare ".." has already
  // failed at its first character.
  return !name.contains(QLatin1String(".."));
}

// Copies the characters, so the result stays valid after the QString is gone.
std::u16string WideName(const QString& name) {
  return {reinterpret_cast<const char16_t*>(name.utf16()), static_cast<std::size_t>(name.size())};
}

std::string SerializedElement(const QDomElement& element) {
  QString text;
  QTextStream stream(&text);
  // An indent of -1 keeps the DOM from adding line breaks or blanks, which a stylesheet would see
  // as extra text nodes.
  element.save(stream, -1);
  stream.flush();
  return text.toUtf8().toStdString();
}

// "<name type="error" detail="…">" (or "…"/>" when `empty`).
void OpenError(NSquemot::Buffer& reply, const QString& name, const char* detail, bool empty) {
  (void)reply.AppendText("<");
  AppendEscaped(reply, name);
  (void)reply.AppendText(" type=\"error\" detail=\"");
  (void)reply.AppendText(detail);
  (void)reply.AppendText(empty ? "\"/>" : "\">");
}

void CloseError(NSquemot::Buffer& reply, const QString& name) {
  (void)reply.AppendText("</");
  AppendEscaped(reply, name);
  (void)reply.AppendText(">");
}

// "<error>" with `xml` as it stands, then the engine's report escaped when
// there is one.
void AppendTransformErrors(NSquemot::Buffer& reply, const std::string& xml, const std::string& engine_error) {
  (void)reply.AppendText("<error>");
  (void)reply.AppendCopy(xml.data(), static_cast<int64_t>(xml.size()));
  (void)reply.AppendText("</error>");
  if (engine_error.empty()) return;
  (void)reply.AppendText("<error>");
  AppendEscaped(reply, std::string_view(engine_error));
  (void)reply.AppendText("</error>");
}

}  // namespace

bool GetPseudoDocument(TransformServices& services, SqlQueryBuilder& queries, NSquemot::GeneralLog& log,
                       RoleConnectionSlot* slot, NSquemot::Buffer& reply, NSquemot::RequestContext& caller,
                       uint16_t role, const QString& name, const QDomElement& document) {
  if (!IsPseudoDocumentName(name)) {
    (void)reply.AppendText("<pseudo-document name=\"");
    // This name failed the check and may hold quotes or angle brackets, so it cannot serve as the
    // element name and is escaped as an attribute value.
    AppendEscaped(reply, name);
    (void)reply.AppendText("\" type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>");
    return false;
  }
  RoleTemplateHold hold;
  if (services.GetRoleTemplate(WideName(name), role, RoleTemplatePair::kLoad, hold) != RoleTemplateState::kReady) {
    OpenError(reply, name, kNotLoaded, true);
    return false;
  }
  // First pass: the document element becomes a query request.
  const std::string request = SerializedElement(document);
  // The serialized text stays in its own named string because the failure reply below quotes it
  // again.
  NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes(request.data(), request.size());
  NSquemot::Buffer output;
  std::string engine_error;
  if (!services.TransformWithRoleTemplate(hold, input, output, engine_error)) {
    OpenError(reply, name, kTransformFailed, false);
    AppendTransformErrors(reply, request, engine_error);
    CloseError(reply, name);
    return false;
  }
  std::string query_text;
  (void)output.MoveToStdString(query_text);
  const QByteArray query_bytes = QByteArray::fromStdString(query_text);
  QDomDocument query;
  // No document type declaration, entity or deep nesting reaches the DOM.
  if (!NSquemot::IsPlainXml(query_bytes, kPseudoQueryDepthLimit) || !query.setContent(query_bytes)) {
    OpenError(reply, name, "Vysledne XML se nepodarilo nacist.", false);
    (void)reply.AppendText("<error>");
    // This text was not accepted as XML, so it goes in escaped; unescaped it could break the
    // markup of the reply around it.
    AppendEscaped(reply, std::string_view(query_text));
    (void)reply.AppendText("</error>");
    CloseError(reply, name);
    return false;
  }
  // No role stylesheet is held while the query runs (up to its time-out):
  // a load or unload of any role's stylesheet waits for every hold.
  hold.Release();
  // The query answers into a buffer of its own, so that a failure can be wrapped in the error
  // element and a success transformed before anything reaches the reply.
  NSquemot::Buffer result;
  if (!queries.BuildSqlQuery(log, result, slot, caller, query.documentElement(), role)) {
    OpenError(reply, name, "Pri provadeni sql dotazu doslo k chybe.", false);
    (void)reply.AppendText("<error>");
    reply.AppendBuffer(result);
    (void)reply.AppendText("</error>");
    CloseError(reply, name);
    return false;
  }
  // Second pass: the query's result becomes the document.
  std::string result_text;
  (void)result.MoveToStdString(result_text);
  NSquemot::Buffer second_input = NSquemot::Buffer::BufferOverBytes(result_text.data(), result_text.size());
  // The hold was given up before the query, so the stylesheet is taken and its state checked anew;
  // this can fail even though the first pass went through.
  if (services.GetRoleTemplate(WideName(name), role, RoleTemplatePair::kLoad, hold) != RoleTemplateState::kReady) {
    OpenError(reply, name, kNotLoaded, true);
    return false;
  }
  if (!services.TransformWithRoleTemplate(hold, second_input, output, engine_error)) {
    OpenError(reply, name, kTransformFailed, false);
    AppendTransformErrors(reply, result_text, engine_error);
    CloseError(reply, name);
    return false;
  }
  // On the way to success nothing has been appended to the reply before this point, so it gains
  // the finished document and nothing of the steps between.
  reply.AppendBuffer(output);
  return true;
}

bool SavePseudoDocument(TransformServices& services, NSquemot::Buffer& collected, uint16_t role, const QString& name,
                        const QDomElement& node) {
  RoleTemplateHold hold;
  // The name is checked before it is used to look up a folder. A bad name and a stylesheet that is
  // not ready give the same text.
  if (!IsPseudoDocumentName(name) ||
      services.GetRoleTemplate(WideName(name), role, RoleTemplatePair::kSave, hold) != RoleTemplateState::kReady) {
    collected.Clear();
    (void)collected.AppendText(kNotLoaded);
    return false;
  }
  const std::string element = SerializedElement(node);
  NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes(element.data(), element.size());
  std::string engine_error;
  // The transformation writes straight into `collected`, so a failure has to clear it to drop
  // partial output, and what earlier calls put there goes too.
  if (!services.TransformWithRoleTemplate(hold, input, collected, engine_error)) {
    collected.Clear();
    (void)collected.AppendText("Pri provadeni transformace doslo k chybe.(");
    // The engine's report stays unescaped because the answer is plain text, not XML. Without a
    // report the text ends in "chybe.()".
    if (!engine_error.empty()) (void)collected.AppendStdString(engine_error);
    (void)collected.AppendText(")");
    return false;
  }
  return true;
}

}  // namespace vantorel
