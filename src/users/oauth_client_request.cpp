/*
 * Sends outgoing HTTP requests with an Authorization header chosen by kind, and builds the OAuth
 * token request on top of that. RequestToken turns a profile into a form body, passes it through
 * SendAuthorizedRequest to the host's engine, then picks the tokens and the lifetime out of the
 * JSON answer. Credentials are checked for control characters before they enter a header. The
 * request structures mostly hold views and raw pointers, so the texts behind them must live until
 * the send returns.
 */
#include "users/oauth_client_request.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cmath>
#include <cstdio>

#include "foundation/encoding/base64.h"
#include "foundation/log/general_log.h"
#include "server_core/net/http_client_message.h"
#include "users/oauth_token_cache.h"
#include "users/secret_texts.h"

namespace vantorel {
namespace {

// The size test keeps the cast to int below from overflowing. Valid JSON whose top level is an
// array counts as no object. Each extraction parses the text anew.
std::optional<QJsonObject> ParseTokenAnswerObject(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(text.data(), static_cast<int>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

QString TokenAnswerKey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<int>(key.size())); }

// Starts with '&', so the body must already hold its first pair. Only the value is encoded; the
// name has to be plain form text, as the literals passed here are.
void AppendTokenFormPair(std::string& body, std::string_view name, std::string_view value) {
  body += '&';
  body.append(name);
  body += '=';
  body += FormEncode(value);
}

std::string OptionalText(const std::optional<std::string>& text) { return text.value_or(std::string()); }

std::string TokenAnswerText(HttpClientMessage& message) {
  std::string text;
  message.body.MoveToStdString(text);
  return text;
}

}  // namespace

// An empty string counts as found, so a caller that needs a real value has to test for that
// itself, as RequestToken does for the access token.
bool ExtractJsonString(std::string_view text, std::string_view key, std::string& out) {
  const std::optional<QJsonObject> object = ParseTokenAnswerObject(text);
  if (!object) return false;
  const QJsonValue value = object->value(TokenAnswerKey(key));
  if (!value.isString()) return false;
  out = value.toString().toStdString();
  return true;
}

bool ExtractJsonLifetime(std::string_view text, int64_t& out) {
  const std::optional<QJsonObject> object = ParseTokenAnswerObject(text);
  if (!object) return false;
  const QJsonValue value = object->value(QStringLiteral("expires_in"));
  if (value.isDouble()) {
    // The range is tested before the cast, since converting a double that does not fit an int64_t
    // is undefined. 3600 passes, 3599.5 and -1 do not.
    const double number = value.toDouble();
    // A lifetime is whole seconds, and no provider hands out centuries.
    if (number < 0 || number > 1e10 || std::floor(number) != number) return false;
    out = static_cast<int64_t>(number);
    return true;
  }
  if (!value.isString()) return false;
  const std::string digits = value.toString().toStdString();
  // Ten digits give at most 9999999999, so the sum below cannot overflow. Leading zeros count
  // towards the ten. "3600" builds up as 3, 36, 360, 3600.
  if (digits.empty() || digits.size() > 10) return false;
  int64_t lifetime = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    lifetime = lifetime * 10 + (c - '0');
  }
  out = lifetime;
  return true;
}

// A space becomes %20, not '+', and each byte of a multi-byte UTF-8 character is encoded on its
// own: C3 A9 gives %C3%A9. The cast to unsigned char keeps the index into the hex digits from
// going negative for such bytes.
std::string FormEncode(std::string_view value) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out += c;
    } else {
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 0x0F];
    }
  }
  return out;
}

// Kind 'o' with client "app", secret "s" and scope "a b" gives
// grant_type=client_credentials&client_secret=s&client_id=app&scope=a%20b.
std::optional<std::string> BuildTokenRequestBody(const TokenRequestTexts& texts) {
  // An empty body is a valid result here and differs from no value, which means the body was too
  // long.
  if (texts.kind == 'e') return std::string();
  std::string body = "grant_type=";
  // Tested ahead of the refresh flag, so a password profile sends its user and password again even
  // when a refresh is asked for. For the other kinds the refresh flag wins over the kind.
  if (texts.kind == 'p') {
    body += "password";
    AppendTokenFormPair(body, "username", texts.body_user);
    AppendTokenFormPair(body, "password", texts.body_password);
  } else if (texts.refresh) {
    body += "refresh_token";
    AppendTokenFormPair(body, "refresh_token", texts.code_or_refresh);
  } else if (texts.kind == 'c') {
    body += "authorization_code";
    AppendTokenFormPair(body, "code", texts.code_or_refresh);
    if (!texts.code_verifier.empty()) AppendTokenFormPair(body, "code_verifier", texts.code_verifier);
  } else if (texts.kind == 'o' || texts.kind == 'r') {
    body += "client_credentials";
  }
  // For kind 'p' the same field has already gone out as the user's password and must not be
  // repeated as a client secret.
  if (texts.kind != 'p' && !texts.body_password.empty()) {
    AppendTokenFormPair(body, "client_secret", texts.body_password);
  }
  if (!texts.redirect_address.empty()) AppendTokenFormPair(body, "redirect_uri", texts.redirect_address);
  if (!texts.client_id.empty()) AppendTokenFormPair(body, "client_id", texts.client_id);
  // Kind 'c' sends no scope, neither with the code nor when it refreshes.
  if (texts.kind != 'c' && !texts.scope.empty()) AppendTokenFormPair(body, "scope", texts.scope);
  // Measured after encoding, where one byte may have become three; exactly 8192 bytes still pass.
  if (body.size() > kMostTokenRequestBody) return std::nullopt;
  return body;
}

std::string BasicAuthorizationValue(std::string_view user, std::string_view password) {
  std::string pair;
  pair.reserve(user.size() + password.size() + 1);
  pair.append(user);
  pair += ':';
  pair.append(password);
  std::string value = "Basic ";
  const int64_t length = NSquemot::Base64EncodedLength(static_cast<int64_t>(pair.size()), false, 0, 0);
  if (length <= 0 || length > static_cast<int64_t>(kMostBasicCredentialsEncoded)) return value;
  std::string encoded(static_cast<std::size_t>(length), '\0');
  // Cut to the length the encoder reports, so no filler from the preallocated text remains in the
  // header.
  encoded.resize(static_cast<std::size_t>(
      NSquemot::Base64Encode(pair.data(), static_cast<int64_t>(pair.size()), encoded.data(), length, false, 0)));
  value += encoded;
  return value;
}

// A carriage return or line feed in the value would end the header line and begin another. Tab is
// refused too, while an empty text and bytes from 0x80 up pass. Without the unsigned cast those
// high bytes could be negative and fail the first test.
bool IsHeaderValueText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool OAuthClientHost::SendRequest(HttpClientMessage& message, const HttpRequestParams& params, bool use_pool,
                                  bool use_name_cache) {
  return SendHttpRequest(message, params, use_pool, use_name_cache);
}

// "all" allows reuse for every mode. Otherwise mode 0 needs "true", and mode 2 is satisfied by
// "false" as well, because it comes from the token requests' own setting and overrides the general
// one. Mode 1 gets reuse from "all" alone, and an unknown setting allows none.
bool UsesWebClientCache(std::string_view setting, uint8_t mode) {
  const uint8_t value = setting == "all" ? 3 : setting == "true" ? 2 : setting == "false" ? 1 : 0;
  if (value == 3) return true;
  if (mode == 0) return value == 2;
  if (mode == 2) return value != 0;
  return false;
}

// Any other text, the empty one included, gives mode 0, which makes token requests follow the
// general setting.
uint8_t OAuthWebClientCacheMode(std::string_view setting) {
  if (setting == "true") return 2;
  if (setting == "false") return 1;
  return 0;
}

bool ReportWebAuthError(NSquemot::GeneralLog* log) {
  if (log != nullptr) (void)log->LogText(kMsgWebAuthError, nullptr);
  return false;
}

// Takes the request by value because it completes it: the header line is added and absent
// connection texts are filled in from the bearer or profile.
bool SendAuthorizedRequest(OAuthClientHost& host, HttpClientMessage& message, AuthorizedRequest request,
                           NSquemot::GeneralLog* log) {
  // Stays empty when no Authorization line is to be sent, which differs from a line with empty
  // credentials.
  std::optional<std::string> header;
  const auto refuse = [log](const char* text) {
    if (log != nullptr) (void)log->LogText(kMsgTokenRequestFailed, text);
    return false;
  };
  // What the request brought itself wins; the profile fills only the gaps. A text that is present
  // but empty counts as brought.
  const auto take_profile_files = [&request](const std::optional<std::string>& source,
                                             const std::optional<std::string>& certificate,
                                             const std::optional<std::string>& key) {
    if (!request.source_address) request.source_address = source;
    if (!request.certificate_path) request.certificate_path = certificate;
    if (!request.key_path) request.key_path = key;
  };
  switch (request.authorization) {
    case kAuthorizeNone:
      break;
    case kAuthorizeBasic:
      if (!IsHeaderValueText(request.user_or_profile) || !IsHeaderValueText(request.password_or_scope)) {
        return refuse("Basic credentials hold a control character");
      }
      header = "Authorization: " + BasicAuthorizationValue(request.user_or_profile, request.password_or_scope);
      break;
    case kAuthorizeCachedBearer: {
      std::optional<HeldBearer> bearer = host.HoldBearer(request.user_or_profile, request.password_or_scope,
                                                         request.user, request.url, request.request_token, log);
      if (!bearer || bearer->token == nullptr) {
        // Adds the general message only when the log has nothing pending, so a cause already noted
        // there is not followed by a vaguer one.
        if (log != nullptr && log->PendingCount() == 0) (void)log->LogText(kMsgTokenRequestFailed, "No bearer found");
        return false;
      }
      // The token text is checked and copied while the read hold lasts, and the hold is released
      // before either outcome is acted on, so a refusal does not leave the token locked. The
      // connection texts used afterwards belong to the bearer object, not to the token.
      const bool fit = IsHeaderValueText(bearer->token->access_token);
      if (fit) header = "Authorization: Bearer " + bearer->token->access_token;
      bearer->token->UnlockRead();
      if (!fit) return refuse("the bearer holds a control character");
      take_profile_files(bearer->source_address, bearer->certificate_path, bearer->key_path);
      break;
    }
    case kAuthorizeGivenBearer:
      if (!IsHeaderValueText(request.user_or_profile)) return refuse("the bearer holds a control character");
      header = "Authorization: Bearer " + std::string(request.user_or_profile);
      break;
    default: {
      const std::optional<WebAuthProfile> profile =
          host.ServerProfile(request.user_or_profile, request.url, request.user, log);
      if (!profile) return false;
      // For this kind basic_user carries the bearer text. Kinds other than 't' and 'b' add no
      // header, yet their connection texts are still taken below.
      if (profile->kind == 't') {
        if (!IsHeaderValueText(profile->basic_user)) return refuse("the bearer holds a control character");
        header = "Authorization: Bearer " + profile->basic_user;
      } else if (profile->kind == 'b') {
        if (!IsHeaderValueText(profile->basic_user) || !IsHeaderValueText(profile->basic_password)) {
          return refuse("Basic credentials hold a control character");
        }
        header = "Authorization: " + BasicAuthorizationValue(profile->basic_user, profile->basic_password);
      }
      take_profile_files(profile->source_address, profile->certificate_path, profile->key_path);
      break;
    }
  }
  if (header) request.headers.push_back(std::move(*header));
  // The engine takes a C string, and a view need not end in a terminator. The copy, like the
  // request's own texts, has to outlive the send because params holds bare pointers.
  const std::string url(request.url);
  HttpRequestParams params;
  params.url = url.c_str();
  params.expected_status = request.expected_status;
  // The flag decides, not the length, so an empty body is still posted. An explicit method further
  // down replaces this POST and therefore has to be applied after it.
  if (request.has_body) {
    params.body = request.body.data();
    params.body_length = static_cast<uint32_t>(request.body.size());
    params.method = "POST";
  }
  params.body_type = request.content_type;
  params.timeout_ms = request.timeout_ms;
  params.size_limit = request.size_limit;
  params.extra_headers = &request.headers;
  params.source_address = request.source_address ? request.source_address->c_str() : nullptr;
  params.certificate_file = request.certificate_path ? request.certificate_path->c_str() : nullptr;
  params.key_file = request.key_path ? request.key_path->c_str() : nullptr;
  if (request.method != nullptr) params.method = request.method;
  params.trace = request.trace;
  params.destination = request.destination;
  const bool reuse = UsesWebClientCache(host.WebClientCacheSetting(), request.reuse_mode);
  return host.SendRequest(message, params, reuse, reuse);
}

// The request's profile must not be null. A body that is too long, or a 200 that failed, leaves
// the token untouched; a later failure may have changed its refresh and id tokens but not its
// access token or expiry.
bool RequestToken(OAuthClientHost& host, OAuthToken& token, const TokenRequest& request, NSquemot::GeneralLog* log) {
  const WebAuthProfile& profile = *request.profile;
  NSquemot::GeneralLog* protocol = request.protocol_name.empty() ? nullptr : host.Protocol();
  const std::string scope = OptionalText(token.scope);
  // The log gets the name and scope, such as "mail(read)"; the protocol also gets the endpoint and
  // the detail. Both texts pass through LoggableOutsideText first.
  const auto fail = [&](const std::string& detail) {
    if (log != nullptr) {
      const std::string text = LoggableOutsideText(std::string(request.protocol_name) + "(" + scope + ")");
      (void)log->LogText(kMsgTokenRequestFailed, text.c_str());
    }
    if (protocol != nullptr) {
      const std::string text = LoggableOutsideText(std::string(request.protocol_name) + "(" + scope + ")=>" +
                                                   profile.token_endpoint + detail);
      (void)protocol->LogText(kMsgTokenRequestFailed, text.c_str());
    }
    return false;
  };

  TokenRequestTexts texts;
  texts.kind = request.kind;
  texts.client_id = profile.client_id;
  texts.body_user = profile.body_user;
  texts.body_password = profile.body_password;
  texts.code_or_refresh = request.code_or_refresh;
  texts.redirect_address = request.redirect_address;
  texts.code_verifier = request.code_verifier;
  texts.scope = scope;
  texts.refresh = request.refresh;
  const std::optional<std::string> body = BuildTokenRequestBody(texts);
  if (!body) return fail("(the request body is too long)=>()");

  HttpClientMessage message(0, 0, nullptr);
  if (request.with_head) message.flags |= kMessageKeepHeaders;
  AuthorizedRequest send;
  send.url = profile.token_endpoint;
  send.expected_status = 200;
  send.body = *body;
  send.has_body = true;
  send.content_type = "application/x-www-form-urlencoded";
  // Without a Basic user no Authorization header is sent, and credentials travel only in the form
  // body.
  if (!profile.basic_user.empty()) {
    send.authorization = kAuthorizeBasic;
    send.user_or_profile = profile.basic_user;
    send.password_or_scope = profile.basic_password;
  }
  send.timeout_ms = kTokenRequestTimeoutMs;
  send.size_limit = kMostTokenAnswer;
  // Set here because the Basic and header-less branches of SendAuthorizedRequest do not look at a
  // profile's connection texts.
  send.source_address = profile.source_address;
  send.certificate_path = profile.certificate_path;
  send.key_path = profile.key_path;
  send.reuse_mode = OAuthWebClientCacheMode(host.WebClientCacheOAuthSetting());
  send.trace = request.request_text;
  send.destination = request.destination;
  const bool sent = SendAuthorizedRequest(host, message, std::move(send), log);

  const std::string answer = TokenAnswerText(message);
  if (request.reply != nullptr) {
    request.reply->clear();
    // With its head the reply shows an answer as it came; without any
    // answer there is none to show (the engine's text goes to engine_text).
    if (request.with_head && message.status != 0) {
      // Room enough: "HTTP/1.1 ", five digits at most, the line end and the terminator make 17
      // bytes.
      char status[32];
      (void)std::snprintf(status, sizeof status, "HTTP/1.1 %hu\r\n", message.status);
      *request.reply += status;
      for (const auto& [name, value] : message.headers) {
        request.reply->append(name).append(": ").append(value).append("\r\n");
      }
    }
    // Without the head, the engine's error text also lands in the reply when no answer came.
    if (!request.with_head || message.status != 0) *request.reply += answer;
  }
  // Without an answer (no status), or with one it gave up reading, the engine
  // put its error text where the body goes. A status of 200 that still
  // failed left no answer worth reading.
  const bool examined = sent || message.status != 200;
  // A refused request with status 400 holds the server's own answer, so engine stays empty and the
  // JSON is examined. Status 0 or a failed 200 makes the body the engine's text, and only the
  // failed 200 skips the examination.
  const std::string engine = !sent && (message.status == 0 || message.status == 200) ? answer : std::string();
  if (request.engine_text != nullptr) *request.engine_text = engine;
  if (!examined) {
    return fail("(" + engine + ")=>" + std::to_string(message.status) + "()");
  }
  std::string access;
  // The header test is made here so that an access token unfit for a Bearer line is never stored.
  const bool found =
      sent && ExtractJsonString(answer, "access_token", access) && !access.empty() && IsHeaderValueText(access);
  std::string refresh;
  std::string id;
  // Runs before the access token's result is acted on, so an old refresh or id token does not
  // survive an answer that lacks it.
  if (ExtractJsonString(answer, "refresh_token", refresh)) {
    token.refresh_token = std::move(refresh);
  } else {
    token.refresh_token.clear();
  }
  if (ExtractJsonString(answer, "id_token", id)) {
    token.id_token = std::move(id);
  } else {
    token.id_token.clear();
  }
  if (!found) return fail("(" + engine + ")=>(" + answer + ")");
  token.access_token = std::move(access);
  int64_t lifetime = 0;
  if (ExtractJsonLifetime(answer, lifetime)) {
    // This is a duration in seconds, 3600 for one hour, not a point in time.
    token.expiry = lifetime;
  } else if (request.unanswered_lifetime) {
    token.expiry = *request.unanswered_lifetime;
  }
  return true;
}

}  // namespace vantorel
