#include "actions/outbound/send_request_spec.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QDomNamedNodeMap>
#include <QJsonDocument>
#include <QTextStream>
#include <algorithm>
#include <cstring>
#include <utility>

#include "actions/action_frame.h"
#include "actions/attribute_values.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/json_xml.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/xml_unescape.h"
#include "foundation/text/text_checks.h"
#include "users/web_auth_profile_read.h"

namespace vantorel {
namespace {

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr char kMinimalSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
constexpr char kPlusSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*,;=";

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The attribute with the entities left in its value resolved once more.
std::string Resolved(const QDomElement& element, const QString& name) {
  QString value = element.attribute(name);
  return Utf8(NSquemot::XmlUnescapeQString(value));
}

bool HoldsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

QString Serialised(const QDomNode& node) {
  QString text;
  QTextStream stream(&text);
  node.save(stream, -1);
  stream.flush();
  return text;
}

QString ContentText(const QDomElement& element) {
  const QDomNode first = element.firstChild();
  if (first.isCharacterData()) return first.toCharacterData().data().trimmed();
  return element.text().trimmed();
}

// Sets the xmlns declarations of `from` on `target`.
void CopyNamespaceDeclarations(const QDomElement& from, QDomElement& target) {
  if (from.isNull()) return;
  const QDomNamedNodeMap attributes = from.attributes();
  for (int i = 0; i < attributes.count(); ++i) {
    const QDomAttr attribute = attributes.item(i).toAttr();
    if (attribute.name().toLower().startsWith(QStringLiteral("xmlns"))) {
      target.setAttribute(attribute.name(), attribute.value());
    }
  }
}

// The body of `mode`; false when it cannot be built.
bool BuildBody(const QDomElement& element, RequestFrame& frame, const QString& mode, SendRequestSpec& spec) {
  std::string body;
  if (mode == QStringLiteral("hex")) {
    const QString text = ContentText(element);
    body.resize(static_cast<std::size_t>(text.size() / 2));
    const int64_t count =
        body.empty() ? 0 : NSquemot::HexDecodeQString(text, body.data(), static_cast<int64_t>(body.size()));
    if (count < 0 || count * 2 != text.size()) return false;
  } else if (mode == QStringLiteral("base64")) {
    const QString text = ContentText(element);
    body.resize(static_cast<std::size_t>(NSquemot::Base64DecodedLength(text.size())) + 3);
    const int64_t count = NSquemot::Base64DecodeW(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                                  body.data(), static_cast<int64_t>(body.size()), false);
    if (count <= 0) return false;
    body.resize(static_cast<std::size_t>(count));
  } else {
    QDomElement child = element.firstChildElement();
    if (!child.isNull()) {
      CopyNamespaceDeclarations(frame.request, child);
      CopyNamespaceDeclarations(element, child);
    }
    if (mode == QStringLiteral("xml") || mode == QStringLiteral("xml-replace")) {
      QString text = Serialised(element.firstChild());
      if (mode == QStringLiteral("xml-replace")) text.replace(QStringLiteral("#>##"), QStringLiteral("&gt;"));
      body = Utf8(text);
    } else if (mode == QStringLiteral("json")) {
      const QJsonDocument document = XmlToJson(child, &frame.log);
      if (document.isNull()) return false;
      body = document.toJson(QJsonDocument::Compact).toStdString();
      spec.json_body = true;
    } else {
      // The element's content: its children's markup with the entities
      // resolved.
      QString text;
      for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) text += Serialised(node);
      body = Utf8(NSquemot::XmlUnescapeQString(text));
    }
  }
  spec.body = std::move(body);
  return true;
}

// A client-certificate file named relative to cert_path; none when it
// would lead out of it.
std::optional<std::string> CertificateFile(const std::string& root, const std::string& name) {
  if (!NSquemot::IsPathWithinRoot(name.c_str())) return std::nullopt;
  return KeyFileWithinRoot(root, name);
}

// The host of the web request without its port.
std::string_view HostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

std::optional<std::string> ConnectionAddress(const RequestFrame& frame) {
  sockaddr_storage address{};
  if (frame.connection == nullptr || !frame.connection->LocalAddress(address) || address.ss_family != AF_INET) {
    return std::nullopt;
  }
  sockaddr_in ipv4{};
  std::memcpy(&ipv4, &address, sizeof ipv4);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool IsHttpToken(std::string_view text) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
  });
}

std::string TranslateUrl(const std::string& url, const QString& mode) {
  const std::size_t query = url.find('?');
  const QString word = mode.toLower();
  if (query == std::string::npos || word == QStringLiteral("false")) return url;
  std::string custom;
  const char* kept = nullptr;
  if (word == QStringLiteral("min") || word == QStringLiteral("true")) {
    kept = kMinimalSet;
  } else if (word == QStringLiteral("plus")) {
    kept = kPlusSet;
  } else if (word == QStringLiteral("fn")) {
    kept = NSquemot::kUrlUnreservedSet;
  } else if (word == QStringLiteral("alnum")) {
    kept = kLetters;
  } else if (word == QStringLiteral("all")) {
    kept = "";
  } else {
    custom = Utf8(mode);
    kept = custom.c_str();
  }
  const char* tail = url.data() + query + 1;
  const auto length = static_cast<int64_t>(url.size() - query - 1);
  std::string out = url.substr(0, query + 1);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(NSquemot::UrlEncodeTo(tail, nullptr, length, kept)));
  (void)NSquemot::UrlEncodeTo(tail, out.data() + start, length, kept);
  return out;
}

SpecResult ReadSendRequestSpec(const QDomElement& element, RequestFrame& frame, const OutboundSettings& settings,
                               SendRequestSpec& spec) {
  // Header attributes go in name order: the DOM keeps no attribute order.
  const QDomNamedNodeMap attributes = element.attributes();
  std::vector<std::pair<QString, QString>> header_attributes;
  for (int i = 0; i < attributes.count(); ++i) {
    const QDomAttr attribute = attributes.item(i).toAttr();
    if (attribute.name().toLower().startsWith(QStringLiteral("http-header"))) {
      header_attributes.emplace_back(attribute.name(), attribute.value());
    }
  }
  std::sort(header_attributes.begin(), header_attributes.end());
  for (auto& [name, value] : header_attributes) {
    value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    if (!value.isEmpty()) spec.headers.push_back(Utf8(value));
  }

  const auto number = [&element](const QString& name, auto& out) {
    if (!element.hasAttribute(name)) return true;
    const auto value = ReadNumberAttribute<std::remove_reference_t<decltype(out)>>(element, name);
    if (!value) return false;
    out = *value;
    return true;
  };
  if (!number(QStringLiteral("timeout"), spec.timeout_ms) || !number(QStringLiteral("size-limit"), spec.size_limit) ||
      !number(QStringLiteral("accepted-state"), spec.accepted_status)) {
    return SpecResult::kBadAttribute;
  }

  const QString post = element.attribute(QStringLiteral("post")).toLower();
  if (!post.isEmpty() && !BuildBody(element, frame, post, spec)) return SpecResult::kBadAttribute;

  const QString authentication = element.attribute(QStringLiteral("authentication")).toLower();
  const auto text = [&element](const char* name) -> std::optional<std::string> {
    const QString key = QString::fromLatin1(name);
    if (!element.hasAttribute(key)) return std::nullopt;
    return Resolved(element, key);
  };
  if (authentication == QStringLiteral("server")) {
    spec.authentication = kSendAuthServer;
    spec.first_text = text("profile");
    if (!spec.first_text) return SpecResult::kBadAttribute;
  } else if (authentication == QStringLiteral("client")) {
    spec.authentication = kSendAuthClient;
    spec.first_text = text("user-name");
    spec.second_text = text("password");
  } else if (authentication == QStringLiteral("oauth")) {
    spec.authentication = kSendAuthOAuth;
    spec.first_text = text("profile");
    spec.second_text = text("scope");
    if (!spec.first_text) return SpecResult::kBadAttribute;
  } else if (authentication == QStringLiteral("bearer")) {
    spec.authentication = kSendAuthBearer;
    spec.first_text = text("bearer");
  }
  // No header injection through the authorisation texts.
  if ((spec.first_text && HoldsControl(*spec.first_text)) || (spec.second_text && HoldsControl(*spec.second_text))) {
    return SpecResult::kBadAttribute;
  }

  if (!settings.cert_path.empty()) {
    const std::optional<std::string> chain = text("cert-chain");
    const std::optional<std::string> key = text("cert-key");
    if (chain) {
      if (!key) return SpecResult::kBadAttribute;
      spec.certificate_path = CertificateFile(settings.cert_path, *chain);
      if (!spec.certificate_path) return SpecResult::kBadAttribute;
    }
    if (key) {
      spec.key_path = CertificateFile(settings.cert_path, *key);
      if (!spec.key_path) return SpecResult::kBadAttribute;
    }
  }

  if (element.hasAttribute(QStringLiteral("source"))) {
    const std::string source = Utf8(element.attribute(QStringLiteral("source")).toLower());
    if (source == "[hostname]") {
      if (frame.http_request == nullptr) return SpecResult::kNoWebRequest;
      spec.source_address = std::string(HostWithoutPort(frame.host_name));
    } else if (source == "[ip]") {
      if (frame.connection == nullptr) return SpecResult::kNoWebRequest;
      spec.source_address = ConnectionAddress(frame);
      if (!spec.source_address) return SpecResult::kBadAttribute;
    } else {
      spec.source_address = source;
    }
  }

  spec.method = text("http-method");
  if (spec.method && !IsHttpToken(*spec.method)) return SpecResult::kBadAttribute;
  // A server that answers TRACE echoes the request head, the instance's
  // stored credentials with it, into the answer the caller reads.
  if (spec.method && QString::fromStdString(*spec.method).compare(QStringLiteral("TRACE"), Qt::CaseInsensitive) == 0 &&
      (spec.authentication == kSendAuthServer || spec.authentication == kSendAuthOAuth)) {
    return SpecResult::kBadAttribute;
  }
  spec.url = Resolved(element, QStringLiteral("url"));
  if (HoldsControl(spec.url)) return SpecResult::kBadAttribute;
  if (element.hasAttribute(QStringLiteral("url-translate"))) {
    spec.url = TranslateUrl(spec.url, element.attribute(QStringLiteral("url-translate")));
  }
  // A space would end the request target early and leave the rest to each
  // server's reading of the request line.
  if (spec.url.find(' ') != std::string::npos) return SpecResult::kBadAttribute;
  spec.content_type = text("content-type");
  if (!spec.content_type && spec.json_body) spec.content_type = "application/json";
  if (spec.content_type && HoldsControl(*spec.content_type)) return SpecResult::kBadAttribute;

  spec.preserve_headers = IsTrueAttribute(element, QStringLiteral("preserve-headers"));
  spec.preserve_cookies = IsTrueAttribute(element, QStringLiteral("preserve-cookies"));
  spec.debug = IsTrueAttribute(element, QStringLiteral("debug"));
  if (element.hasAttribute(QStringLiteral("curlsh"))) {
    spec.cache_choice = IsTrueAttribute(element, QStringLiteral("curlsh")) ? 2 : 1;
  }
  const QString output = element.attribute(QStringLiteral("output")).toLower();
  static const std::pair<const char*, uint8_t> kOutputs[] = {
      {"hex", kAnswerHex}, {"xml", kAnswerXml},   {"json", kAnswerJson},
      {"csv", kAnswerCsv}, {"txt", kAnswerText},  {"base64", kAnswerBase64},
      {"raw", kAnswerRaw}, {"file", kAnswerFile}, {"temp", kAnswerNothing},
  };
  spec.output = kAnswerByContentType;
  for (const auto& [word, code] : kOutputs) {
    if (output == QLatin1String(word)) spec.output = code;
  }
  return SpecResult::kRead;
}

}  // namespace vantorel
