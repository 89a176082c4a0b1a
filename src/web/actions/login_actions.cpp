// login and logout: the caller's web session as the HTTP front bound it to
// the request.
#include <QString>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "actions/action_frame.h"
#include "actions/login_sms.h"
#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/base64.h"
#include "foundation/identity/request_context.h"
#include "server_core/settings/server_settings.h"
#include "users/login_token_seams.h"
#include "users/sessions/web_session.h"
#include "users/sessions/web_session_table.h"
#include "users/user_entry.h"
#include "web/actions/web_actions.h"
#include "web/request/http_request.h"

namespace vantorel {

namespace {

// The code of a second factor fits one SMS whatever digest_size says.
constexpr std::size_t kCodeTextArea = 64;
// The login cookies expired with the attributes they are set with.
constexpr char kExpiredTokenCookie[] = "Path=/; Secure; HttpOnly; SameSite=Lax; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
// Unlike the other two cookies this one has no HttpOnly, so page scripts can read it.
constexpr char kExpiredMethodCookie[] = "Path=/; Secure; SameSite=Lax; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
// Without Secure a browser takes this line over plain HTTP too, where it would ignore a cookie
// marked Secure.
constexpr char kExpiredSessionCookie[] = "Path=/; HttpOnly; SameSite=Lax; Expires=Thu, 01 Jan 1970 00:00:00 GMT";

// Carries the site to RunLoginAction, since Run is given only the call. The handler keeps a
// reference, so the site has to outlive the registry that holds the handler.
class LoginHandler final : public ActionHandler {
 public:
  explicit LoginHandler(WebActionSite& site) : site_(site) {}
  void Run(ActionCall& call) override { RunLoginAction(site_, call); }

 private:
  WebActionSite& site_;
};

class LogoutHandler final : public ActionHandler {
 public:
  explicit LogoutHandler(WebActionSite& site) : site_(site) {}
  void Run(ActionCall& call) override { RunLogoutAction(site_, call); }

 private:
  WebActionSite& site_;
};

class SessionListHandler final : public ActionHandler {
 public:
  explicit SessionListHandler(WebActionSite& site) : site_(site) {}
  void Run(ActionCall& call) override { RunSessionListAction(site_, call); }

 private:
  WebActionSite& site_;
};

// The session the front bound to the request; null for a caller without
// one (request jobs, service calls).
WebSession* CallerSession(const ActionCall& call) {
  const NSquemot::RequestContext& context = call.frame.caller;
  // The static_cast checks nothing at run time, so the flag has to vouch for the pointer before it
  // is used. A result that is not null also proves that call.caller is set, and both actions rely
  // on that.
  if (call.caller == nullptr || (context.flags & NSquemot::kContextHasSessionId) == 0) return nullptr;
  return static_cast<WebSession*>(context.session);
}

std::string LoginBase64(std::span<const uint8_t> bytes) {
  // Base64 gives four characters for three bytes, so this area takes at most 48 bytes of input.
  // The returned length, not a terminator, bounds the string.
  std::array<char, kCodeTextArea> text{};
  const int64_t length =
      NSquemot::Base64Encode(bytes.data(), static_cast<int64_t>(bytes.size()), text.data(), text.size(), false, 0);
  return {text.data(), static_cast<std::size_t>(length)};
}

// Sends the session's code to the user's mobile; the detail attribute of
// the refusal, or null when the code went.
const char* SendSessionCode(WebActionSite& site, const UserEntry& user, const WebSession& session) {
  // Each refusal is a literal that begins with a space, so RunLoginAction can append it as it
  // stands inside the open element and nobody has to own it.
  const std::u16string_view mobile = user.Text(UserText::kMobile);
  if (mobile.empty()) return " detail=\"Nemate definovany mobilni telefon\"";
  LoginSmsService* sms = site.ActionLoginSms();
  if (sms == nullptr) return " detail=\"SMS sluzba neni spustena\"";
  if (sms->Faulty() || !sms->AnyTransportOpen()) return " detail=\"SMS sluzba nebezi spravne\"";
  std::string number;
  number.reserve(mobile.size());
  for (const char16_t unit : mobile) {
    // The number goes out as narrow text. A unit above 0x7F would lose bits in the cast, so it
    // refuses the whole number before anything is sent.
    if (unit > 0x7F) return " detail=\"Telefonni cislo neni kodovatelne do ASCII\"";
    number.push_back(static_cast<char>(unit));
  }
  // The code is a secret: it goes into the message and nowhere else.
  std::string text = "Autentifikacni kod: " + LoginBase64(session.code());
  const bool sent = sms->Send(number, text);
  std::fill(text.begin(), text.end(), '\0');
  return sent ? nullptr : " detail=\"Zpravu se nepodarilo odeslat\"";
}

}  // namespace

bool RegisterWebActions(ActionRegistry& registry, WebActionSite& site) {
  // The chain stops at the first name that is taken, so names registered before it stay registered
  // although the result is false.
  return registry.Register(u"live", &RunLiveAction) &&
         registry.Register(u"login", std::make_shared<LoginHandler>(site)) &&
         registry.Register(u"logout", std::make_shared<LogoutHandler>(site)) &&
         registry.Register(u"get-sessions", std::make_shared<SessionListHandler>(site));
}

void RunLoginAction(WebActionSite& site, ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  WebSession* session = CallerSession(call);
  if (session == nullptr) {
    reply.AppendText("<login type=\"error\" detail=\"Session nebyla nalezena.\"/>");
    call.Fail();
    return;
  }
  // A session was found, so CallerSession has already seen that the caller is not null.
  const UserEntry& user = *call.caller;
  const bool second_factor = (session->flags() & kSessionCodeBySms) != 0;
  // The code is sent before the reply is written, so that a refusal is
  // written as "error" at once.
  const char* refusal = second_factor ? SendSessionCode(site, user, *session) : nullptr;

  // The longest head, with "error" and 16 hexadecimal digits, is 46 characters and a terminator,
  // so 64 never cuts it and the length from snprintf is what was written.
  std::array<char, 64> head{};
  const int length = std::snprintf(head.data(), head.size(), "<login type=\"%s\" session=\"%016" PRIx64 "\"",
                                   refusal == nullptr ? "ok" : "error", call.frame.caller.session_id);
  reply.AppendCopy(head.data(), length);
  if (session->encrypted()) {
    reply.AppendText(" salt=\"");
    reply.AppendStdString(LoginBase64(session->salt()));
    reply.AppendText("\"");
  }
  reply.AppendText(" lang=\"");
  // The language is user data and is escaped; the Base64 salt above holds no character that XML
  // would misread.
  AppendEscaped(reply, user.Text(UserText::kLanguage));
  if (!second_factor) {
    reply.AppendText("\" auth=\"\"/>");
    return;
  }
  reply.AppendText("\" auth=\"sms\"");
  if (refusal != nullptr) reply.AppendText(refusal);
  reply.AppendText("/>");
  if (refusal == nullptr) return;
  // The client must log in again for a new code.
  if (WebSessionTable* sessions = site.ActionSessions()) (void)sessions->CloseSession(user.key(), session->id());
  // The action fails even when the site has no session table and nothing could be closed.
  call.Fail();
}

void RunLogoutAction(WebActionSite& site, ActionCall& call) {
  NSquemot::Buffer& reply = call.frame.reply;
  ActionHttpRequest* http = call.frame.http_request;
  const NSquemot::RequestContext& context = call.frame.caller;
  bool clear_cookies = http != nullptr;
  if (clear_cookies && call.element.hasAttribute(QStringLiteral("partially"))) {
    // Only the word true, in any letter case, keeps the cookies: "TRUE" keeps them, while "1" or
    // an empty value clears them as an absent attribute does.
    clear_cookies = call.element.attribute(QStringLiteral("partially")).toLower() != QStringLiteral("true");
  }
  WebSessionTable* sessions = site.ActionSessions();
  if (clear_cookies) {
    // For an OAuth login this action changes the method cookie alone; the rauth cookie and its
    // token are left as they are.
    if (context.authentication_kind == kAuthKindOauth) {
      const bool single = sessions != nullptr && (sessions->settings().authentication & kAuthenticationSingle) != 0;
      http->SetAuthMethodCookie(kAuthKindLogout, single);
    } else {
      const std::string_view token = http->RequestCookie("rauth");
      LoginTokenSeams* tokens = site.ActionLoginTokens();
      // Expiring the cookie only asks the browser to forget the token, so the token is ended on
      // the server as well.
      if (!token.empty() && tokens != nullptr) (void)tokens->RevokeLoginToken(token, true);
      http->AddResponseCookie("rauth", "", kExpiredTokenCookie);
      http->AddResponseCookie("cauth", "", kExpiredMethodCookie);
    }
  }

  // The session is looked up after the cookies are dealt with, so a caller whose session has
  // already gone still loses the login cookies although the action then fails.
  const WebSession* session = CallerSession(call);
  const uint64_t id = context.session_id;
  if (session == nullptr || sessions == nullptr || !sessions->CloseSession(call.caller->key(), id)) {
    reply.AppendText("<logout type=\"error\" detail=\"Session nebyla nalezena.\"/>");
    call.Fail();
    return;
  }
  uint64_t cookie_id = 0;
  // The cookie is expired only when it names the session just closed; a csession cookie with
  // another id belongs to a session that is still open.
  if (http != nullptr && ReadSessionIdHex(http->RequestCookie("csession"), cookie_id) && cookie_id == id) {
    http->AddResponseCookie("csession", "", kExpiredSessionCookie);
  }
  reply.AppendText("<logout type=\"ok\"/>");
}

}  // namespace vantorel
