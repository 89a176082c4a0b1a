/*
 * Turns a draft element of a request into a call of the matching draft handler and, when that
 * handler returns false, writes an error element into the same reply. One runner object serves the
 * four action names and branches on the call's id; it holds nothing but the services reference, so
 * everything belonging to a request lives in the call and its frame. Attribute texts stay in local
 * strings and the handlers see them as views, so those strings must outlive the handler call.
 */
#include "actions/drafts/draft_actions.h"

#include <QDomNode>
#include <QString>
#include <QTextStream>
#include <optional>
#include <string_view>

#include "actions/action_frame.h"
#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "users/user_entry.h"

namespace vantorel {
namespace {

// The view borrows the string's storage, so `text` must stay alive and unchanged while the view is
// in use. The size counts UTF-16 units, not characters.
std::u16string_view DraftView(const QString& text) {
  return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

// The attribute, or none when the element has none.
std::optional<QString> OptionalAttribute(const QDomElement& element, const QString& name) {
  // An attribute that is present but empty, as in label="", gives an engaged optional with empty
  // text. Only a missing one gives nullopt, which the save turns into NULL.
  if (!element.hasAttribute(name)) return std::nullopt;
  return element.attribute(name);
}

std::optional<std::u16string_view> OptionalView(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return DraftView(*text);
}

// The element's children serialised without added whitespace: the element's
// inner XML. None for an element without children.
std::optional<QString> DraftContent(const QDomElement& element) {
  if (!element.hasChildNodes()) return std::nullopt;
  QString content;
  QTextStream stream(&content);
  for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) child.save(stream, -1);
  stream.flush();
  return content;
}

class DraftActionRunner final : public ActionHandler {
 public:
  explicit DraftActionRunner(DraftServices& services) : services_(services) {}

  void Run(ActionCall& call) override {
    RequestFrame& frame = call.frame;
    const UserEntry* caller = CallerEntry(frame);
    const int64_t user_key = caller != nullptr ? caller->key() : 0;
    // Kept in a named local because `key` points into it; a missing dkey reads as the empty text.
    const QString key_text = call.element.attribute(QStringLiteral("dkey"));
    std::u16string_view key = DraftView(key_text);
    NSquemot::Buffer& reply = frame.reply;
    switch (call.id) {
      case ActionId::kGetDraft:
        // False means the database work failed. A draft that is not found is answered by GetDraft
        // itself with true, so it does not fail the call.
        if (!GetDraft(services_, frame.log, reply, frame.main_database, key, user_key)) {
          Failed(call, "<get-draft type=\"error\"", key, user_key, " detail=\"Pri provadeni doslo k chybe\">",
                 "</get-draft>");
        }
        break;
      case ActionId::kSaveDraft: {
        // Cut before anything uses it, so the stored key and the key echoed in either reply agree.
        // A key of 40 units becomes 32, or 31 when the cut would split a surrogate pair.
        key = CutDraftKey(key);
        const std::optional<QString> type = OptionalAttribute(call.element, QStringLiteral("type"));
        const std::optional<QString> label = OptionalAttribute(call.element, QStringLiteral("label"));
        const std::optional<QString> type_label = OptionalAttribute(call.element, QStringLiteral("type-label"));
        const std::optional<QString> content = DraftContent(call.element);
        const DraftToSave draft{OptionalView(type), key, OptionalView(label), OptionalView(type_label),
                                OptionalView(content)};
        if (!SaveDraft(services_, frame.log, reply, frame.main_database, draft, user_key)) {
          Failed(call, "<save-draft type=\"error\" detail=\"Pri provadeni doslo k chybe\"", key, user_key, ">",
                 "</save-draft>");
        }
        break;
      }
      case ActionId::kRemoveDraft:
        if (!RemoveDraft(services_, frame.log, reply, frame.main_database, key, user_key)) {
          Failed(call, "<remove-draft type=\"error\"", key, user_key, " descr=\"Pri provadeni doslo k chybe\">",
                 "</remove-draft>");
        }
        break;
      case ActionId::kGetDraftList:
        // The list has no dkey, so its error element is written here and not by Failed.
        if (!ListDrafts(services_, frame.log, reply, frame.main_database, user_key)) {
          (void)reply.AppendText("<get-draft-list-result type=\"error\" user=\"");
          (void)reply.AppendInteger(user_key);
          (void)reply.AppendText("\" detail=\"Pri provadeni doslo k chybe\">");
          (void)frame.log.Flush();
          (void)reply.AppendText("</get-draft-list-result>");
          call.Fail();
        }
        break;
      default:
        break;
    }
  }

 private:
  // The branch's error element: `head`, dkey="D" user="U", `detail`, the
  // collected messages, `tail`.
  static void Failed(ActionCall& call, const char* head, std::u16string_view key, int64_t user_key, const char* detail,
                     const char* tail) {
    // `head` leaves its start tag open and `detail` must bring the closing ">", so that the
    // messages land inside the element. Key a and user 7 on get-draft give type="error" dkey="a"
    // user="7" detail="...", then the messages, then the end tag.
    NSquemot::Buffer& reply = call.frame.reply;
    (void)reply.AppendText(head);
    (void)reply.AppendText(" dkey=\"");
    AppendEscaped(reply, key);
    (void)reply.AppendText("\" user=\"");
    (void)reply.AppendInteger(user_key);
    (void)reply.AppendText("\"");
    (void)reply.AppendText(detail);
    (void)call.frame.log.Flush();
    (void)reply.AppendText(tail);
    call.Fail();
  }

  DraftServices& services_;
};

}  // namespace

bool RegisterDraftActions(ActionRegistry& registry, DraftServices& services) {
  const auto runner = std::make_shared<DraftActionRunner>(services);
  bool all = true;
  for (const std::u16string_view name : {u"get-draft", u"save-draft", u"remove-draft", u"get-draft-list"}) {
    // Register stands before the && so that it runs for each name even after a refusal: if
    // get-draft is taken, the other three are still registered and the result is false.
    all = registry.Register(name, runner) && all;
  }
  return all;
}

}  // namespace vantorel
