#pragma once
// The attributes and the body of one send-request element, read in their
// fixed order; reading stops at the first failure.
#include <QDomElement>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/outbound/outbound_request_host.h"

namespace vantorel {

struct RequestFrame;

// Authentication kinds of the authentication attribute.
inline constexpr uint8_t kSendAuthNone = 0;
inline constexpr uint8_t kSendAuthServer = 1;
inline constexpr uint8_t kSendAuthClient = 2;
inline constexpr uint8_t kSendAuthOAuth = 3;
inline constexpr uint8_t kSendAuthBearer = 4;

struct SendRequestSpec {
  std::vector<std::string> headers;
  uint32_t timeout_ms = 0;
  uint32_t size_limit = 0;
  uint16_t accepted_status = 0;
  std::optional<std::string> body;
  bool json_body = false;
  uint8_t authentication = kSendAuthNone;
  std::optional<std::string> first_text;   // profile, user-name or bearer
  std::optional<std::string> second_text;  // scope or password
  std::optional<std::string> certificate_path;
  std::optional<std::string> key_path;
  std::optional<std::string> source_address;
  std::optional<std::string> method;
  std::string url;
  std::optional<std::string> content_type;
  bool preserve_headers = false;
  bool preserve_cookies = false;
  bool debug = false;
  uint8_t cache_choice = 0;   // curlsh: 0 absent, 2 "true", 1 other
  uint8_t output = 255;       // the answer's form (kAnswer...)
  std::optional<QString> id;  // echoed in the reply
};

enum class SpecResult : uint8_t {
  kRead,
  kBadAttribute,  // "Nerozpoznany parametr"
  kNoWebRequest,  // "[hostname]" or "[ip]" outside a web request
};

// Reads `element` of the request `frame` into `spec`.
[[nodiscard]] SpecResult ReadSendRequestSpec(const QDomElement& element, RequestFrame& frame,
                                             const OutboundSettings& settings, SendRequestSpec& spec);

// The URL with the part after its first '?' percent-encoded as
// url-translate `mode` asks ("false": unchanged).
std::string TranslateUrl(const std::string& url, const QString& mode);

// Whether `text` is an HTTP token (a method name).
bool IsHttpToken(std::string_view text);

}  // namespace vantorel
