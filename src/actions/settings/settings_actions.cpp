// The get-settings and save-settings branches: the attributes read, the
// handler called, its database failure answered with the collected
// messages.
#include "actions/settings/settings_actions.h"

#include <QDomElement>
#include <QString>
#include <QTextStream>

#include "actions/action_frame.h"
#include "actions/action_registry.h"
#include "actions/attribute_values.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

// Owns the type text that Address() only points into, so the object has to stay alive, as a named
// local, until the handler has returned.
struct AddressText {
  explicit AddressText(const QDomElement& element)
      : type(element.attribute(QStringLiteral("type"))),
        user(ReadNumberAttribute<int64_t>(element, QStringLiteral("user"))),
        tb_id(ReadNumberAttribute<int64_t>(element, QStringLiteral("tb-id"))) {}
  SettingAddress Address() const {
    return {std::u16string_view(reinterpret_cast<const char16_t*>(type.utf16()), static_cast<std::size_t>(type.size())),
            user, tb_id};
  }
  QString type;
  std::optional<int64_t> user;
  std::optional<int64_t> tb_id;
};

// The element's content as it serialises without added whitespace: what
// lies between the end of the start tag and the start of the end tag; none
// for an element without content.
std::optional<std::u16string> SettingContent(const QDomElement& element) {
  QString text;
  QTextStream stream(&text);
  element.save(stream, -1);
  stream.flush();
  const qsizetype end = text.lastIndexOf(QLatin1Char('<'));
  const qsizetype start = text.indexOf(QLatin1Char('>')) + 1;
  // For <s><x/></s> the start is 3 and the end 7, which gives <x/>. An empty element is saved as
  // <s/>, whose only < is at 0, so it gives none, and SaveSetting then passes NULL as the value.
  if (end <= 0 || start <= 0 || start > end) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()) + start, static_cast<std::size_t>(end - start));
}

// The flush stands between the two texts so that the collected messages land inside the element.
// The handlers return false only before they append anything, so this element is not mixed with a
// partial answer.
void WriteFailure(ActionCall& call, const char* opening, const char* closing) {
  (void)call.frame.reply.AppendText(opening);
  (void)call.frame.log.Flush();
  (void)call.frame.reply.AppendText(closing);
  call.Fail();
}

class GetSettingsAction final : public ActionHandler {
 public:
  explicit GetSettingsAction(SettingsHost& host) : host_(host) {}
  void Run(ActionCall& call) override {
    const AddressText address(call.element);
    // A refused, missing or empty setting is not a failure here: GetSetting writes its own error
    // element, sets call.result to false and returns true. Only database trouble reaches
    // WriteFailure.
    if (!GetSetting(host_, call.frame.log, call.frame.reply, call.frame.main_database, address.Address(), call.caller,
                    IsTrueAttribute(call.element, QStringLiteral("envelope")), call.result)) {
      WriteFailure(call, "<get-settings type=\"error\" descr=\"Pri provadeni doslo k chybe\">", "</get-settings>");
    }
  }

 private:
  SettingsHost& host_;
};

class SaveSettingsAction final : public ActionHandler {
 public:
  explicit SaveSettingsAction(SettingsHost& host) : host_(host) {}
  void Run(ActionCall& call) override {
    const AddressText address(call.element);
    // SaveSetting takes no result flag, so a refusal or a nonzero procedure status shows only in
    // the reply and leaves call.result as it was.
    if (!SaveSetting(host_, call.frame.log, call.frame.reply, call.frame.main_database,
                     IsTrueAttribute(call.element, QStringLiteral("delete")), address.Address(),
                     SettingContent(call.element), call.caller)) {
      WriteFailure(call, "<save-settings type=\"error\" descr=\"Pri provadeni doslo k chybe\">", "</save-settings>");
    }
  }

 private:
  SettingsHost& host_;
};

}  // namespace

bool RegisterSettingsActions(ActionRegistry& registry, SettingsHost& host) {
  // Kept apart so that save-settings is registered even if get-settings was refused; the return
  // value is true only when both succeeded.
  const bool get = registry.Register(u"get-settings", std::make_shared<GetSettingsAction>(host));
  return registry.Register(u"save-settings", std::make_shared<SaveSettingsAction>(host)) && get;
}

}  // namespace vantorel
