// oauth-test: one token request with the element's settings, answered with
// the token, its expiry, the settings lines and the exchange.
#include <QByteArray>
#include <QString>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actions/action_frame.h"
#include "actions/oauth/oauth_actions.h"
#include "actions/reply_text.h"
#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"

namespace vantorel {
namespace {

// The expiry of a test token before the answer names a lifetime; a lifetime
// is never negative.
constexpr int64_t kNoLifetimeReceived = -1;

// The UTF-8 value of an attribute; none when the element lacks it.
std::optional<std::string> Attribute(const QDomElement& element, const QString& name) {
  if (!element.hasAttribute(name)) return std::nullopt;
  const QByteArray utf8 = element.attribute(name).toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::string_view ViewOf(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view();
}

// The grant kind: the first character of `type`, else of `head-type`,
// lower-cased; 'c' when neither gives one. A character beyond ASCII names
// no kind the token request knows (it sends a bare grant type); `shown` is
// the character as the settings line writes it.
char GrantKind(const QDomElement& element, QString& shown) {
  QString text = element.attribute(QStringLiteral("type"));
  if (text.isEmpty()) text = element.attribute(QStringLiteral("head-type"));
  if (text.isEmpty()) {
    shown = QStringLiteral("c");
    return 'c';
  }
  const QChar first = text.at(0).toLower();
  shown = QString(first);
  return first.unicode() < 0x80 ? static_cast<char>(first.unicode()) : '\0';
}

void AppendSettingLine(NSquemot::Buffer& reply, const char* open, std::string_view value) {
  reply.AppendText(open);
  AppendEscaped(reply, value);
  reply.AppendText("\"/>");
}

// A captured exchange, escaped: invalid UTF-8 becomes U+FFFD, so that the
// reply stays well-formed whatever the other side sent.
void AppendCapture(NSquemot::Buffer& reply, const char* open, const char* close, const std::string& capture) {
  reply.AppendText(open);
  AppendEscaped(reply, QString::fromUtf8(capture.data(), static_cast<int>(capture.size())));
  reply.AppendText(close);
}

// Local time "YYYY-MM-DD hh:mm:ss" of seconds since 1970.
void AppendLocalTime(NSquemot::Buffer& reply, int64_t seconds) {
  const auto moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&moment, &local) != nullptr) (void)std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  reply.AppendCopy(text);
}

// What the element asks for, read once.
struct OAuthTestSettings {
  explicit OAuthTestSettings(const QDomElement& element)
      : kind(GrantKind(element, kind_shown)),
        scope(Attribute(element, QStringLiteral("scope"))),
        url(Attribute(element, QStringLiteral("url"))),
        client_id(Attribute(element, QStringLiteral("client-id"))),
        head_user(Attribute(element, QStringLiteral("head-uid"))),
        head_password(Attribute(element, QStringLiteral("head-pwd"))),
        body_user(Attribute(element, QStringLiteral("body-uid"))),
        body_password(Attribute(element, QStringLiteral("body-pwd"))),
        source(Attribute(element, QStringLiteral("source"))),
        code(Attribute(element, QStringLiteral("code"))),
        refresh(Attribute(element, QStringLiteral("refresh"))),
        redirect(Attribute(element, QStringLiteral("redirect-uri"))) {
    if (!body_password) body_password = Attribute(element, QStringLiteral("client-secret"));
    if (!source) source = Attribute(element, QStringLiteral("head-dmn"));
  }

  // The web-auth profile these settings would make.
  WebAuthProfile Profile() const {
    WebAuthProfile profile;
    profile.kind = kind;
    profile.token_endpoint = url.value_or(std::string());
    profile.client_id = client_id.value_or(std::string());
    profile.basic_user = head_user.value_or(std::string());
    profile.basic_password = head_password.value_or(std::string());
    profile.body_user = body_user.value_or(std::string());
    profile.body_password = body_password.value_or(std::string());
    profile.source_address = source;
    return profile;
  }

  QString kind_shown;
  char kind;
  std::optional<std::string> scope, url, client_id, head_user, head_password, body_user, body_password, source, code,
      refresh, redirect;
};

void AppendSettings(NSquemot::Buffer& reply, const OAuthTestSettings& settings, const RequestFrame& frame,
                    const std::u16string& prefix) {
  reply.AppendText("<settings><head-type value=\"");
  AppendEscaped(reply, settings.kind_shown);
  AppendSettingLine(reply, "\"/><head-url value=\"", ViewOf(settings.url));
  const std::pair<const char*, const std::optional<std::string>*> lines[] = {
      {"<head-pk value=\"", &settings.client_id},       {"<head-usrid value=\"", &settings.head_user},
      {"<head-pssw value=\"", &settings.head_password}, {"<body-usrid value=\"", &settings.body_user},
      {"<body-pssw value=\"", &settings.body_password}, {"<head-dmn value=\"", &settings.source},
  };
  for (const auto& [open, value] : lines) {
    if (*value) AppendSettingLine(reply, open, **value);
  }
  // The address the provider sends the browser back to is this server's
  // own, as the web request reached it; a request from elsewhere has none.
  if (settings.code && frame.http_request != nullptr && !frame.host_name.empty()) {
    reply.AppendText("<redirect-uri value=\"https://");
    AppendEscaped(reply, frame.host_name);
    reply.AppendText("/");
    AppendEscaped(reply, std::u16string_view(prefix));
    reply.AppendText("/authorize\"/>");
  }
  reply.AppendText("</settings>");
}

}  // namespace

void OAuthTestAction::Run(ActionCall& call) {
  RequestFrame& frame = call.frame;
  NSquemot::Buffer& reply = frame.reply;
  const OAuthTestSettings settings(call.element);
  const WebAuthProfile profile = settings.Profile();
  reply.AppendText("<oauth-test type=\"");

  // The test's token belongs to the instance's cache but is never filed in
  // it: what it gets cannot change a cached bearer.
  OAuthToken token;
  token.scope = settings.scope;
  token.expiry = kNoLifetimeReceived;
  std::string request_text;
  std::string response_text;
  std::string engine_text;
  TokenRequest request;
  request.profile = &profile;
  request.kind = settings.kind;
  request.refresh = settings.refresh.has_value();
  request.code_or_refresh = settings.refresh ? ViewOf(settings.refresh) : ViewOf(settings.code);
  request.redirect_address = ViewOf(settings.redirect);
  request.with_head = true;
  request.reply = &response_text;
  request.engine_text = &engine_text;
  request.request_text = &request_text;
  request.unanswered_lifetime = std::nullopt;
  const int64_t requested_at = host_.Now();
  bool granted = host_.RequestTestToken(token, request, &frame.log);
  if (granted && token.expiry == kNoLifetimeReceived) {
    // Without a lifetime the token cannot be stored in a profile's use.
    granted = false;
    (void)frame.log.LogText(kMsgTokenRequestFailed, "expires_in");
  } else if (!granted && !engine_text.empty()) {
    (void)frame.log.LogText(kMsgTokenRequestFailed, engine_text.c_str());
  }

  if (granted) {
    reply.AppendText("ok\"><ticket>");
    AppendEscaped(reply, token.access_token);
    reply.AppendText("</ticket>");
    if (!token.refresh_token.empty()) {
      reply.AppendText("<refresh>");
      AppendEscaped(reply, token.refresh_token);
      reply.AppendText("</refresh>");
    }
    reply.AppendText("<expiration>");
    AppendLocalTime(reply, requested_at + token.expiry);
    reply.AppendText("</expiration>");
    if (!settings.refresh) AppendSettings(reply, settings, frame, host_.OAuthPathPrefix());
  } else {
    call.Fail();
    reply.AppendText("error\" detail=\"Vice informaci naleznete v datech\">");
    (void)frame.log.Flush();
  }
  if (!request_text.empty()) AppendCapture(reply, "<request>", "</request>", request_text);
  if (!response_text.empty()) AppendCapture(reply, "<response>", "</response>", response_text);
  reply.AppendText("</oauth-test>");
  token.UnlockWrite();
}

}  // namespace vantorel
