/*
 * Builds the endpoint's JSON by appending to one string; codes, tokens and scopes pass through
 * AppendJsonEscaped, while the user information is appended as it stands and so must already be
 * valid JSON members.
 */
#include "web/oauth/token_answer.h"

#include "foundation/encoding/json_escape.h"
#include "users/oauth_issued_token.h"

namespace vantorel {

std::string TokenErrorJson(std::string_view code) {
  std::string json = "{\"error\":\"";
  NSquemot::AppendJsonEscaped(json, code);
  json += "\"}";
  return json;
}

std::string TokenJson(const OAuthIssuedToken& token, std::string_view user_info) {
  std::string json;
  // An estimate that saves reallocations; longer scopes still grow the string.
  json.reserve(token.AccessToken().size() * 2 + user_info.size() + 128);
  json += "{\"access_token\":\"";
  NSquemot::AppendJsonEscaped(json, token.AccessToken());
  json += "\",\"token_type\":\"Bearer\",\"expires_in\":";
  json += std::to_string(token.Lifetime());
  json += ",\"scope\":\"";
  // The scopes in the order WriteScopes lists them: the set's own.
  bool first = true;
  for (const std::string& scope : token.Scopes()) {
    if (!first) json += ' ';
    first = false;
    NSquemot::AppendJsonEscaped(json, scope);
  }
  json += '"';
  // A null pointer leaves the member out instead of writing an empty one.
  if (const std::string* refresh = token.RefreshToken()) {
    json += ",\"refresh_token\":\"";
    NSquemot::AppendJsonEscaped(json, *refresh);
    json += '"';
  }
  // An empty text must not leave a comma before the closing brace.
  if (!user_info.empty()) {
    json += ',';
    json += user_info;
  }
  json += '}';
  return json;
}

}  // namespace vantorel
