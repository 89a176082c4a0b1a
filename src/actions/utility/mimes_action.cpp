// mimes: the instance's MIME table, listed for everyone and changed by
// administrators.
#include <QDomElement>
#include <memory>

#include "actions/action_host.h"
#include "actions/attribute_values.h"
#include "actions/reply_text.h"
#include "actions/utility/utility_actions.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "users/user_entry.h"

namespace vantorel {

namespace {

std::u16string Folded(const QString& text) {
  const QString folded = text.trimmed().toLower();
  return {reinterpret_cast<const char16_t*>(folded.utf16()), static_cast<std::size_t>(folded.size())};
}

}  // namespace

void RunMimesAction(ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  const QDomElement& element = call.element;
  ActionHost& host = call.frame.host;
  const bool admin = call.caller != nullptr && call.caller->HasRight(kRightAdmin);
  const bool has_ext = element.hasAttribute(QStringLiteral("ext"));
  // A caller that keeps no main connection lends none; one opened here goes
  // with the action.
  std::unique_ptr<ServerDatabase> own_main;
  std::unique_ptr<ServerDatabase>& main = call.frame.main_database != nullptr ? *call.frame.main_database : own_main;
  // A refused or failed change is logged by the table and skipped: the list
  // shows what the table holds.
  if (IsTrueAttribute(element, QStringLiteral("delete")) && has_ext) {
    if (admin) (void)host.DeleteMimeType(main, call.frame.log, Folded(element.attribute(QStringLiteral("ext"))));
  } else if (has_ext && element.hasAttribute(QStringLiteral("mime")) && admin) {
    const QByteArray type = element.attribute(QStringLiteral("mime")).trimmed().toLower().toUtf8();
    (void)host.AddMimeType(
        main, call.frame.log, std::string_view(type.constData(), static_cast<std::size_t>(type.size())),
        Folded(element.attribute(QStringLiteral("ext"))), IsTrueAttribute(element, QStringLiteral("replace")));
  }
  reply.AppendText("<mimes type=\"ok\">");
  for (const MimeEntry& entry : host.MimeEntries()) {
    reply.AppendText("<mime ext=\"");
    AppendEscaped(reply, std::u16string_view(entry.first));
    reply.AppendText("\" mime=\"");
    if (entry.second != nullptr) AppendEscaped(reply, std::string_view(*entry.second));
    reply.AppendText("\"/>");
  }
  reply.AppendText("</mimes>");
}

}  // namespace vantorel
