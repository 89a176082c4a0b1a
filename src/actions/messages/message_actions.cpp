// The message branches over the recipient's and the caller's message
// caches.
#include "actions/messages/message_actions.h"

#include <QDomElement>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "actions/action_frame.h"
#include "actions/action_host.h"
#include "actions/action_registry.h"
#include "actions/attribute_values.h"
#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "users/message_cache.h"
#include "users/user_entry.h"
#include "users/user_seams.h"

namespace vantorel {
namespace {

// A waiting get-messages ends when its client has gone.
class ClientWaiter final : public MessageWaiter {
 public:
  // Holds a reference, so the request has to outlive the waiter.
  explicit ClientWaiter(const SessionRequest& request) : request_(request) {}
  bool WaitCancelled() override { return request_.ClientGone(); }

 private:
  const SessionRequest& request_;
};

// The view borrows the string's storage; a caller that needs the text longer than the string lives
// must copy it.
std::u16string_view TextOf(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// Takes ASCII digits of either case and answers -1 for the rest, which HexBytes tests before it
// combines two digits.
int HexDigit(QChar c) {
  const char16_t unit = c.unicode();
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

// `size` bytes from the hexadecimal digits of `text` (surrounding
// whitespace aside); none when it holds fewer or a non-digit among them.
std::optional<std::vector<uint8_t>> HexBytes(const QString& text, uint16_t size) {
  const QString digits = text.trimmed();
  const int count = int{size};
  // Extra digits are ignored: size 2 with "0aff77" gives the bytes 0x0A and 0xFF. Size 0 gives an
  // empty vector, which is a value and not a failure.
  if (digits.size() < 2 * count) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  for (int i = 0; i < count; ++i) {
    const int high = HexDigit(digits.at(2 * i));
    const int low = HexDigit(digits.at(2 * i + 1));
    if (high < 0 || low < 0) return std::nullopt;
    bytes[static_cast<std::size_t>(i)] = static_cast<uint8_t>(high << 4 | low);
  }
  return bytes;
}

// `reason` has to close the to attribute and the element itself. The raw `to_text` is echoed when
// given, otherwise the number `to`. The call is marked failed here, so callers just return.
void WriteSendFailure(ActionCall& call, const char* reason, const QString* to_text, int64_t to) {
  NSquemot::Buffer& reply = call.frame.reply;
  (void)reply.AppendText("<send-message type=\"error\" to=\"");
  if (to_text != nullptr) {
    AppendEscaped(reply, *to_text);
  } else {
    (void)reply.AppendInteger(to);
  }
  (void)reply.AppendText(reason);
  call.Fail();
}

void RunSendMessage(ActionCall& call) {
  const QDomElement& element = call.element;
  RequestFrame& frame = call.frame;
  const QString to_text = element.attribute(QStringLiteral("to"));
  const std::optional<int64_t> to = ReadNumber<int64_t>(to_text);
  // A missing type means 0, while one that is present but unreadable becomes empty and fails the
  // check below.
  std::optional<uint64_t> type = 0;
  if (element.hasAttribute(QStringLiteral("type")))
    type = ReadNumberAttribute<uint64_t>(element, QStringLiteral("type"));
  std::optional<std::vector<uint8_t>> data;
  bool data_read = true;
  // The data attribute wins over size with hexadecimal element text. With neither, the message
  // carries no data and `data_read` stays true.
  if (element.hasAttribute(QStringLiteral("data"))) {
    const QByteArray bytes = element.attribute(QStringLiteral("data")).toUtf8();
    data.emplace(bytes.begin(), bytes.end());
  } else if (element.hasAttribute(QStringLiteral("size"))) {
    const std::optional<uint16_t> size = ReadNumberAttribute<uint16_t>(element, QStringLiteral("size"));
    // An unreadable size leaves `data` empty, so it is refused just like bad digits.
    if (size) data = HexBytes(element.text(), *size);
    data_read = data.has_value();
  }
  // One refusal covers the recipient, the type and the data. It echoes the text as sent, because
  // there may be no number to print.
  if (!to || !type || !data_read) {
    WriteSendFailure(call, "\" detail=\"ID zpravy se nepodarilo rozpoznat\"/>", &to_text, 0);
    return;
  }
  UserEntry* recipient = frame.host.FindActionUser(*to);
  if (recipient == nullptr || recipient->message_cache == nullptr) {
    WriteSendFailure(call, "\" detail=\"Prijemce zpravy nema povolene zasilani zprav\"/>", nullptr, *to);
    return;
  }
  // Stays empty without a msg attribute, so a missing text is kept apart from an empty one.
  std::optional<std::u16string> text;
  if (element.hasAttribute(QStringLiteral("msg"))) text.emplace(TextOf(element.attribute(QStringLiteral("msg"))));
  // A request without a caller sends with the sender key 0.
  const int64_t sender = call.caller != nullptr ? call.caller->key() : 0;
  // 0 stands for failure, so a missing database and a send that yields no id share the error reply
  // below.
  const int64_t id = frame.main_database == nullptr
                         ? 0
                         : recipient->message_cache->SendUserMessage(
                               *frame.main_database, sender, std::move(text), *type,
                               IsTrueAttribute(element, QStringLiteral("avoid-join")), std::move(data), frame.log);
  NSquemot::Buffer& reply = frame.reply;
  if (id == 0) {
    (void)reply.AppendText("<send-message type=\"error\" to=\"");
    (void)reply.AppendInteger(*to);
    (void)reply.AppendText("\" detail=\"Pri provadeni doslo k chybam\">");
    (void)frame.log.Flush();
    (void)reply.AppendText("</send-message>");
    call.Fail();
    return;
  }
  UserWebServer* web = frame.host.ActionsWebServer();
  // The state is read before the sessions are notified, and the notification waits until the
  // message has its id. Without a web server the recipient is reported offline, though the send
  // still counts as ok.
  const bool online = web != nullptr && web->IsUserLive(*to);
  if (web != nullptr) web->NotifyUserSessions(*to, 0);
  (void)reply.AppendText("<send-message type=\"ok\" id=\"");
  (void)reply.AppendInteger(id);
  (void)reply.AppendText("\" to=\"");
  (void)reply.AppendInteger(*to);
  (void)reply.AppendText(online ? "\" recipient=\"online\"/>" : "\" recipient=\"offline\"/>");
}

void RunGetMessages(ActionCall& call) {
  const QDomElement& element = call.element;
  NSquemot::Buffer& reply = call.frame.reply;
  (void)reply.AppendText("<messages>");
  // Without a caller or a message cache the answer is an empty messages element, not an error.
  if (call.caller != nullptr && call.caller->message_cache != nullptr) {
    MessageCache& messages = *call.caller->message_cache;
    // Waiting needs the HTTP request, since the waiter asks it whether the client has gone;
    // without one the wait attribute is ignored.
    const bool waits = element.hasAttribute(QStringLiteral("wait")) && call.frame.http_request != nullptr;
    // An unreadable wait becomes 0 seconds but still takes the branch with the waiter.
    const uint32_t seconds = waits ? ReadNumberAttribute<uint32_t>(element, QStringLiteral("wait")).value_or(0) : 0;
    // Set before the messages are written, and set back to 0 when avoid-wait is not true, so an
    // earlier request's flag does not linger.
    SetMessageWaitFlag(messages, IsTrueAttribute(element, QStringLiteral("avoid-wait")) ? 1 : 0);
    // Just the exact text "false" turns this off; a missing attribute leaves it on.
    const bool all = element.attribute(QStringLiteral("already")) != QStringLiteral("false");
    if (waits) {
      // The waiter lives on this frame and is lent for the length of the call below.
      ClientWaiter waiter(*call.frame.http_request);
      (void)WriteUserMessages(messages, reply, all, &waiter, seconds);
    } else {
      (void)WriteUserMessages(messages, reply, all, nullptr, 0);
    }
  }
  (void)reply.AppendText("</messages>");
}

void RunConfirmMessage(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const QString id_text = call.element.attribute(QStringLiteral("id"));
  const std::optional<int64_t> id = ReadNumber<int64_t>(id_text);
  if (!id) {
    (void)reply.AppendText("<confirm-message type=\"error\" id=\"");
    // The id could not be read as a number, so the text is echoed, escaped.
    AppendEscaped(reply, id_text);
    (void)reply.AppendText("\" detail=\"ID zpravy se nepodarilo rozpoznat\"/>");
    call.Fail();
    return;
  }
  // Unlike get-messages, a caller without a message cache gets an error here.
  if (call.caller == nullptr || call.caller->message_cache == nullptr) {
    (void)reply.AppendText("<confirm-message type=\"error\" id=\"");
    (void)reply.AppendInteger(*id);
    (void)reply.AppendText("\" detail=\"Uzivatel nema frontu zprav\"/>");
    call.Fail();
    return;
  }
  // The message is confirmed through the caller's own cache. A missing database skips the call and
  // falls through to the same error reply as a failed confirmation.
  if (frame.main_database != nullptr && call.caller->message_cache->Confirm(*id, *frame.main_database, &frame.log)) {
    (void)reply.AppendText("<confirm-message type=\"ok\" id=\"");
    (void)reply.AppendInteger(*id);
    (void)reply.AppendText("\"/>");
    return;
  }
  (void)reply.AppendText("<confirm-message type=\"error\" id=\"");
  (void)reply.AppendInteger(*id);
  (void)reply.AppendText("\" detail=\"Pri provadeni doslo k chybam\">");
  (void)frame.log.Flush();
  (void)reply.AppendText("</confirm-message>");
  call.Fail();
}

}  // namespace

bool RegisterMessageActions(ActionRegistry& registry) {
  bool registered = registry.Register(u"send-message", &RunSendMessage);
  // Register stands before `&&`, so an earlier failure does not keep the later actions from being
  // registered.
  registered = registry.Register(u"get-messages", &RunGetMessages) && registered;
  return registry.Register(u"confirm-message", &RunConfirmMessage) && registered;
}

}  // namespace vantorel
