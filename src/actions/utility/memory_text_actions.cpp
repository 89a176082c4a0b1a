// get-temp and set-temp: the user's memory text, shared by all sessions of
// one user.
#include <QDomElement>
#include <QString>
#include <QTextStream>
#include <cstring>
#include <memory>

#include "actions/action_refusal.h"
#include "actions/caller_write_lock.h"
#include "actions/utility/utility_actions.h"
#include "foundation/buffer/buffer.h"
#include "users/user_entry.h"

namespace vantorel {

void RunGetTempAction(ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  // The caller's read hold for the request keeps writers out while the text
  // is copied.
  const char* text = call.caller != nullptr ? call.caller->temporary_value.get() : nullptr;
  if (text == nullptr) {
    reply.AppendText("<get-temp type=\"error\" detail=\"Neexistuje\"/>");
    call.Fail();
    return;
  }
  // XML by definition: what set-temp or a capture stored.
  reply.AppendCopy(text);
}

void RunSetTempAction(ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  if (call.caller == nullptr) {
    // Nobody to keep the text for.
    static const QString kName = QStringLiteral("set-temp");
    WriteActionRefusal(kRefusalNoRight, reply, &kName);
    call.Fail();
    return;
  }
  // This action writes the memory text itself; its reply goes to the client.
  if (call.capturing) {
    reply.CancelCapture();
    call.capturing = false;
  }
  QDomElement stored = call.element.cloneNode(true).toElement();
  stored.setTagName(QStringLiteral("get-temp"));
  // Unindented, without line breaks.
  QString text;
  {
    QTextStream stream(&text);
    stored.save(stream, -1);
  }
  const QByteArray bytes = text.toUtf8();
  std::unique_ptr<char[]> value(new char[static_cast<std::size_t>(bytes.size()) + 1]);
  std::memcpy(value.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()) + 1);
  {
    const CallerWriteLock lock(*call.caller, call.frame);
    call.caller->temporary_value = std::move(value);
  }
  reply.AppendText("<set-temp type=\"ok\"/>");
}

}  // namespace vantorel
