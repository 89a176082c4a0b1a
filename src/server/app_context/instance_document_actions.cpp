#include "server/app_context/instance_document_actions.h"

#include <QDomElement>

#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"
#include "server_core/settings/settings_flags.h"

namespace vantorel {
namespace {

constexpr uint32_t kMsgDocumentHandlerMissing = 1000996;

void ReportMissingDocumentHandler(NSquemot::GeneralLog* log, const char* handler) {
  if (log != nullptr) (void)log->LogText(kMsgDocumentHandlerMissing, handler);
}

// <save-result type="error" doc-type="T" dkey="D" orig-dkey="D" detail="..."/>
void WriteStandInSaveResult(NSquemot::Buffer& reply, const QDomElement& document) {
  const QString dkey = document.attribute(QStringLiteral("dkey"));
  (void)reply.AppendText("<save-result type=\"error\" doc-type=\"");
  AppendEscaped(reply, document.tagName());
  (void)reply.AppendText("\" dkey=\"");
  AppendEscaped(reply, dkey);
  (void)reply.AppendText("\" orig-dkey=\"");
  AppendEscaped(reply, dkey);
  (void)reply.AppendText("\" detail=\"Pri ukladani doslo k chybe.\"/>");
}

}  // namespace

bool InstanceDocumentActions::TransactSave() const { return context_.settings().Flag(flag::transact_save); }

bool InstanceDocumentActions::OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  return context_.OpenMainDatabase(holder, log);
}

bool InstanceDocumentActions::OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) {
  ServerInstance* instance = context_.instance();
  return instance != nullptr && instance->OpenArchiveDatabase(holder, &log, true);
}

RowVisibility InstanceDocumentActions::CountKeyRows(LogonDatabase& /*query_connection*/, const NodeDefinition& /*node*/,
                                                    int64_t /*key*/, uint16_t /*role*/, NSquemot::GeneralLog* sink) {
  ReportMissingDocumentHandler(sink, "CountKeyRows");
  return RowVisibility::kFailed;
}

bool InstanceDocumentActions::SaveDocument(const SaveDocumentRequest& request) {
  ReportMissingDocumentHandler(&request.log, "SaveDocument");
  if (request.single_document) {
    WriteStandInSaveResult(request.reply, request.element);
  } else {
    for (QDomElement child = request.element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
      WriteStandInSaveResult(request.reply, child);
    }
  }
  return false;
}

bool InstanceDocumentActions::EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply,
                                             NSquemot::GeneralLog& log,
                                             std::unique_ptr<ServerDatabase>* /*main_database*/,
                                             std::unique_ptr<ServerDatabase>* /*archive_database*/,
                                             int64_t /*user_key*/) {
  ReportMissingDocumentHandler(&log, "EraseDocuments");
  const bool remove = element.tagName() == QStringLiteral("remove-document");
  (void)reply.AppendText(remove ? "<remove-document " : "<erase-document ");
  (void)reply.AppendText("status=\"error\" detail=\"Pri provadeni doslo k chybe, transakce byla vracena.\">");
  (void)reply.AppendText(remove ? "</remove-document>" : "</erase-document>");
  return false;
}

bool InstanceDocumentActions::GetPseudoDocument(NSquemot::GeneralLog& log,
                                                std::unique_ptr<LogonDatabase>* /*query_connection*/,
                                                NSquemot::Buffer& reply, NSquemot::RequestContext& /*caller*/,
                                                uint16_t /*role*/, const QString& type, const QDomElement& /*node*/) {
  ReportMissingDocumentHandler(&log, "GetPseudoDocument");
  (void)reply.AppendText("<");
  AppendEscaped(reply, type);
  (void)reply.AppendText(" type=\"error\" detail=\"Nacteni XSLT sablony se nezdarilo.\"/>");
  return false;
}

bool InstanceDocumentActions::SavePseudoDocument(NSquemot::GeneralLog& log, NSquemot::Buffer& work,
                                                 UserEntry* /*caller*/, uint16_t /*role*/, const QString& /*name*/,
                                                 const QDomElement& /*node*/) {
  ReportMissingDocumentHandler(&log, "SavePseudoDocument");
  (void)work.AppendText("Nacteni XSLT sablony se nezdarilo.");
  return false;
}

}  // namespace vantorel
