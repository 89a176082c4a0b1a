/*
 * Turns a send-request element into a checked SendRequestSpec. The attributes are collected in one
 * walk, then read in a fixed order: id, headers, numbers, body, authentication, certificates,
 * source address, method, URL and answer form. The first value that breaks a rule ends the reading
 * with a result code, and the spec then stays partly filled. Texts that end up in the request's
 * head are checked for characters that could break its lines, or have them removed. Building the
 * body may add namespace declarations to the parsed document itself.
 */
#include "actions/outbound/send_request_spec.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QByteArray>
#include <QDomNamedNodeMap>
#include <QJsonDocument>
#include <QTextStream>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/action_frame.h"
#include "actions/attribute_values.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/json_xml.h"
#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/xml_unescape.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_checks.h"
#include "users/web_auth_profile_read.h"

namespace vantorel {
namespace {

// The sets list the characters TranslateUrl leaves as they are. This one, for "alnum", has no
// punctuation at all.
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Lacks "%", so an escape already present in the query is encoded once more.
constexpr char kMinimalSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=";
// The same set without "+", so that a literal plus is encoded instead of being kept.
constexpr char kPlusSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*,;=";

// ASCII text, the usual case, is its own UTF-8 and goes straight into the
// string; other text is converted by Qt.
std::string Utf8(const QString& text) {
  const auto* units = reinterpret_cast<const char16_t*>(text.constData());
  // One byte per UTF-16 unit is enough only while the text is ASCII; the first other unit abandons
  // this string and converts the whole text again.
  std::string out(static_cast<std::size_t>(text.size()), '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (units[i] > 0x7F) return text.toUtf8().toStdString();
    out[i] = static_cast<char>(units[i]);
  }
  return out;
}

// The value with the entities left in it resolved once more. Resolving
// writes into the text, which would first copy the value it shares with the
// document: a text without "&" holds nothing to resolve.
std::string Resolved(QString value) {
  if (value.contains(QLatin1Char('&'))) NSquemot::XmlUnescapeQString(value);
  return Utf8(value);
}

// Whether `value` lower-cased is the lower-case ASCII `word` (with `prefix`:
// begins with it). ASCII letters are lowered one by one; a text with other
// characters where the word is compared goes through QString::toLower.
bool LowerMatches(const QString& value, std::string_view word, bool prefix) {
  // The word must already be lower-case ASCII, because only the value is lowered.
  const auto* units = reinterpret_cast<const char16_t*>(value.constData());
  const auto length = static_cast<int>(word.size());
  // With prefix set, only the part facing the word is scanned, so other characters after
  // "http-header" do not force the slow path.
  const int compared = prefix ? std::min(value.size(), length) : value.size();
  for (int i = 0; i < compared; ++i) {
    if (units[i] > 0x7F) {
      // Characters outside ASCII can lower to ASCII ones, as the Kelvin sign does to "k", so they
      // cannot simply count as a mismatch.
      const QString lowered = value.toLower();
      const QLatin1String latin(word.data(), length);
      return prefix ? lowered.startsWith(latin) : lowered == latin;
    }
  }
  // Tested only after the scan, since lower-casing other characters can change the length. From
  // here the value has at least as many units as the word, which keeps the loop below in range.
  if (prefix ? value.size() < length : value.size() != length) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (NSquemot::ToLowerAscii(units[i]) != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

bool LowersTo(const QString& value, std::string_view word) { return LowerMatches(value, word, false); }

// The attributes read by name.
enum SendAttribute : uint8_t {
  kTimeoutAttribute,
  kSizeLimitAttribute,
  kAcceptedStateAttribute,
  kPostAttribute,
  kAuthenticationAttribute,
  kProfileAttribute,
  kScopeAttribute,
  kUserNameAttribute,
  kPasswordAttribute,
  kBearerAttribute,
  kCertChainAttribute,
  kCertKeyAttribute,
  kSourceAttribute,
  kHttpMethodAttribute,
  kUrlAttribute,
  kUrlTranslateAttribute,
  kContentTypeAttribute,
  kPreserveHeadersAttribute,
  kPreserveCookiesAttribute,
  kDebugAttribute,
  kCurlshAttribute,
  kOutputAttribute,
  kIdAttribute,
  // Stays last: it gives the size of the name table and of the arrays in SendAttributes.
  kSendAttributeCount,
};

// Indexed by SendAttribute, so the order has to match the enumerators exactly; a swapped pair
// would silently exchange two attributes' values.
constexpr std::u16string_view kSendAttributeNames[kSendAttributeCount] = {
    u"timeout",
    u"size-limit",
    u"accepted-state",
    u"post",
    u"authentication",
    u"profile",
    u"scope",
    u"user-name",
    u"password",
    u"bearer",
    u"cert-chain",
    u"cert-key",
    u"source",
    u"http-method",
    u"url",
    u"url-translate",
    u"content-type",
    u"preserve-headers",
    u"preserve-cookies",
    u"debug",
    u"curlsh",
    u"output",
    u"id",
};

// The element's attributes, taken in one walk over them: the header lines'
// attributes and the value of each attribute read by name. A lookup per
// name would hash every one of the names, present or not, where an element
// mostly carries two or three attributes.
class SendAttributes {
 public:
  explicit SendAttributes(const QDomElement& element) {
    const QDomNamedNodeMap attributes = element.attributes();
    const int count = attributes.count();
    for (int i = 0; i < count; ++i) {
      const QDomNode attribute = attributes.item(i);
      const QString name = attribute.nodeName();
      const std::u16string_view view(reinterpret_cast<const char16_t*>(name.constData()),
                                     static_cast<std::size_t>(name.size()));
      // Header attributes are matched by prefix and in any case, so "HTTP-Header-1" is collected
      // here and never compared with the known names.
      if (LowerMatches(name, "http-header", true)) {
        headers_.emplace_back(name, attribute.nodeValue());
        continue;
      }
      for (uint8_t known = 0; known < kSendAttributeCount; ++known) {
        // Known names are compared exactly: "URL" is not taken for "url" and is ignored like any
        // unknown attribute.
        if (view == kSendAttributeNames[known]) {
          values_[known] = attribute.nodeValue();
          present_[known] = true;
          break;
        }
      }
    }
  }

  bool Has(SendAttribute attribute) const { return present_[attribute]; }
  // The value; a null text when the attribute is absent.
  const QString& Value(SendAttribute attribute) const { return values_[attribute]; }
  // The value with its entities resolved once more; none when absent.
  std::optional<std::string> Text(SendAttribute attribute) const {
    if (!present_[attribute]) return std::nullopt;
    return Resolved(values_[attribute]);
  }
  // Exactly "true".
  bool IsTrue(SendAttribute attribute) const { return values_[attribute] == QLatin1String("true"); }
  // Every attribute whose name begins with "http-header" in any case, with
  // its value.
  std::vector<std::pair<QString, QString>>& headers() { return headers_; }

 private:
  // Handed out by a reference that can be changed, because the reader sorts and edits the pairs in
  // place.
  std::vector<std::pair<QString, QString>> headers_;
  QString values_[kSendAttributeCount];
  // Kept apart from the values because an attribute that is present but empty has to differ from
  // an absent one.
  bool present_[kSendAttributeCount] = {};
};

// Tab and line breaks count as control characters too. The cast matters where char is signed: a
// UTF-8 byte such as 0xC3 would otherwise be negative and fall below 0x20.
bool HoldsControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

QString Serialised(const QDomNode& node) {
  QString text;
  QTextStream stream(&text);
  // An indent of -1 adds no whitespace, so the node's content is not changed by formatting.
  node.save(stream, -1);
  // The stream buffers its output; without the flush the text could be returned incomplete.
  stream.flush();
  return text;
}

// When the first child is character data, only that node counts and later siblings are ignored;
// otherwise the text of the whole element is taken.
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
      // Replaces a declaration of the same name that the target already has, so with several
      // sources the last one copied wins.
      target.setAttribute(attribute.name(), attribute.value());
    }
  }
}

// The body of `mode`; false when it cannot be built.
bool BuildBody(const QDomElement& element, RequestFrame& frame, const QString& mode, SendRequestSpec& spec) {
  std::string body;
  if (mode == QStringLiteral("hex")) {
    const QString text = ContentText(element);
    // Two digits make one byte. An odd digit is lost in the division and caught below: "abc" gives
    // one byte, and 1 * 2 is not 3.
    body.resize(static_cast<std::size_t>(text.size() / 2));
    // Empty text skips the decoder and yields an empty body, which is accepted.
    const int64_t count =
        body.empty() ? 0 : NSquemot::HexDecodeQString(text, body.data(), static_cast<int64_t>(body.size()));
    if (count < 0 || count * 2 != text.size()) return false;
  } else if (mode == QStringLiteral("base64")) {
    const QString text = ContentText(element);
    // The buffer is made larger than the computed length and cut to the real count after decoding.
    body.resize(static_cast<std::size_t>(NSquemot::Base64DecodedLength(text.size())) + 3);
    const int64_t count = NSquemot::Base64DecodeW(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                                  body.data(), static_cast<int64_t>(body.size()), false);
    // Unlike hex, an empty base64 text is refused here.
    if (count <= 0) return false;
    body.resize(static_cast<std::size_t>(count));
  } else {
    QDomElement child = element.firstChildElement();
    if (!child.isNull()) {
      // The request's declarations go first, so that those of the nearer element replace them. The
      // child is a handle to the document's own node, which is why the serialising below sees
      // them.
      CopyNamespaceDeclarations(frame.request, child);
      CopyNamespaceDeclarations(element, child);
    }
    if (mode == QStringLiteral("xml") || mode == QStringLiteral("xml-replace")) {
      // Only the first child node becomes the body; siblings after it are left out.
      QString text = Serialised(element.firstChild());
      // Replaced after serialising, because an "&" put in earlier would itself be escaped.
      if (mode == QStringLiteral("xml-replace")) text.replace(QStringLiteral("#>##"), QStringLiteral("&gt;"));
      body = Utf8(text);
    } else if (mode == QStringLiteral("json")) {
      const QJsonDocument document = XmlToJson(child, &frame.log);
      if (document.isNull()) return false;
      body = document.toJson(QJsonDocument::Compact).toStdString();
      // Makes the reader fall back to the JSON content type when the element names none.
      spec.json_body = true;
    } else {
      // The element's content: its children's markup with the entities
      // resolved.
      QString text;
      // Any post word not handled above comes here, "true" for example. The nodes are joined first
      // and resolved once as a whole, so "a &amp; b" is sent as "a & b".
      for (QDomNode node = element.firstChild(); !node.isNull(); node = node.nextSibling()) text += Serialised(node);
      body = Utf8(NSquemot::XmlUnescapeQString(text));
    }
  }
  // Set only on success. An empty body still counts as a body, since the caller tests whether the
  // optional has a value.
  spec.body = std::move(body);
  return true;
}

// A client-certificate file named relative to cert_path; none when it
// would lead out of it.
std::optional<std::string> CertificateFile(const std::string& root, const std::string& name) {
  // The name is checked before it is joined with the root, and a refusal by either step makes the
  // attribute invalid.
  if (!NSquemot::IsPathWithinRoot(name.c_str())) return std::nullopt;
  return KeyFileWithinRoot(root, name);
}

// The host of the web request without its port.
std::string_view HostWithoutPort(std::string_view host) {
  // The colons inside a bracketed IPv6 address are not port separators: "[::1]:8080" gives
  // "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the result is empty.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  // "localhost:8080" gives "localhost"; without a colon the whole text is returned.
  return host.substr(0, host.find(':'));
}

std::optional<std::string> ConnectionAddress(const RequestFrame& frame) {
  sockaddr_storage address{};
  // Only an IPv4 connection yields an address; for other families the caller gets none and refuses
  // the attribute.
  if (frame.connection == nullptr || !frame.connection->LocalAddress(address) || address.ss_family != AF_INET) {
    return std::nullopt;
  }
  sockaddr_in ipv4{};
  // Copied instead of read through a cast pointer, which keeps to the language's aliasing rules.
  std::memcpy(&ipv4, &address, sizeof ipv4);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

// Accepts visible ASCII without separators and refuses empty text, so a method cannot bring a
// space or a line break into the request line.
bool IsHttpToken(std::string_view text) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && kSeparators.find(c) == std::string_view::npos;
  });
}

// Encodes only what follows the first "?"; the path is returned unchanged, and so is a URL without
// a query. With "min", "/a?q=x y" becomes "/a?q=x%20y".
std::string TranslateUrl(const std::string& url, const QString& mode) {
  const std::size_t query = url.find('?');
  const QString word = mode.toLower();
  if (query == std::string::npos || word == QStringLiteral("false")) return url;
  // Declared outside the branches because kept may point into it until the encoding is done.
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
    // An unknown word is itself the set of characters to keep. It is taken from mode and not from
    // the lowered word, so its upper-case letters count.
    custom = Utf8(mode);
    kept = custom.c_str();
  }
  const char* tail = url.data() + query + 1;
  const auto length = static_cast<int64_t>(url.size() - query - 1);
  std::string out = url.substr(0, query + 1);
  const std::size_t start = out.size();
  // The first call, without an output, only measures. The second has to get the same tail, length
  // and set, or the result would not fit the space reserved.
  out.resize(start + static_cast<std::size_t>(NSquemot::UrlEncodeTo(tail, nullptr, length, kept)));
  (void)NSquemot::UrlEncodeTo(tail, out.data() + start, length, kept);
  return out;
}

SpecResult ReadSendRequestSpec(const QDomElement& element, RequestFrame& frame, const OutboundSettings& settings,
                               SendRequestSpec& spec) {
  SendAttributes attributes(element);
  if (attributes.Has(kIdAttribute)) spec.id = attributes.Value(kIdAttribute);
  // Header attributes go in name order: the DOM keeps no attribute order.
  std::vector<std::pair<QString, QString>>& header_attributes = attributes.headers();
  // Names sort as text, not by number: "http-header-10" goes before "http-header-2".
  std::sort(header_attributes.begin(), header_attributes.end());
  for (auto& [name, value] : header_attributes) {
    // Each value is a complete header line, so line breaks are removed to keep one attribute from
    // adding further lines. A value left empty is skipped.
    value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    if (!value.isEmpty()) spec.headers.push_back(Utf8(value));
  }

  // Takes the number type from the target field. A missing attribute keeps the field's default and
  // succeeds; only a value that cannot be read fails.
  const auto number = [&attributes](SendAttribute attribute, auto& out) {
    if (!attributes.Has(attribute)) return true;
    const auto value = ReadNumber<std::remove_reference_t<decltype(out)>>(attributes.Value(attribute));
    if (!value) return false;
    out = *value;
    return true;
  };
  if (!number(kTimeoutAttribute, spec.timeout_ms) || !number(kSizeLimitAttribute, spec.size_limit) ||
      !number(kAcceptedStateAttribute, spec.accepted_status)) {
    return SpecResult::kBadAttribute;
  }

  if (attributes.Has(kPostAttribute)) {
    const QString post = attributes.Value(kPostAttribute).toLower();
    // An empty post attribute means no body and is not an error.
    if (!post.isEmpty() && !BuildBody(element, frame, post, spec)) return SpecResult::kBadAttribute;
  }

  // A missing or unknown word matches no branch and leaves the kind and both texts at their
  // defaults.
  const QString& authentication = attributes.Value(kAuthenticationAttribute);
  if (LowersTo(authentication, "server")) {
    spec.authentication = kSendAuthServer;
    spec.first_text = attributes.Text(kProfileAttribute);
    // The profile is required here and for oauth. The client and bearer kinds may lack their text,
    // and the action then sends no authorization.
    if (!spec.first_text) return SpecResult::kBadAttribute;
  } else if (LowersTo(authentication, "client")) {
    spec.authentication = kSendAuthClient;
    spec.first_text = attributes.Text(kUserNameAttribute);
    spec.second_text = attributes.Text(kPasswordAttribute);
  } else if (LowersTo(authentication, "oauth")) {
    spec.authentication = kSendAuthOAuth;
    spec.first_text = attributes.Text(kProfileAttribute);
    spec.second_text = attributes.Text(kScopeAttribute);
    if (!spec.first_text) return SpecResult::kBadAttribute;
  } else if (LowersTo(authentication, "bearer")) {
    spec.authentication = kSendAuthBearer;
    spec.first_text = attributes.Text(kBearerAttribute);
  }
  // No header injection through the authorisation texts.
  if ((spec.first_text && HoldsControl(*spec.first_text)) || (spec.second_text && HoldsControl(*spec.second_text))) {
    return SpecResult::kBadAttribute;
  }

  // Without a configured root both certificate attributes are ignored, not refused.
  if (!settings.cert_path.empty()) {
    const std::optional<std::string> chain = attributes.Text(kCertChainAttribute);
    const std::optional<std::string> key = attributes.Text(kCertKeyAttribute);
    if (chain) {
      // A chain needs its key, while a key alone is accepted.
      if (!key) return SpecResult::kBadAttribute;
      spec.certificate_path = CertificateFile(settings.cert_path, *chain);
      if (!spec.certificate_path) return SpecResult::kBadAttribute;
    }
    if (key) {
      spec.key_path = CertificateFile(settings.cert_path, *key);
      if (!spec.key_path) return SpecResult::kBadAttribute;
    }
  }

  if (attributes.Has(kSourceAttribute)) {
    // Lowered as a whole, so "[IP]" works like "[ip]"; any other value is passed on in lower case.
    const std::string source = Utf8(attributes.Value(kSourceAttribute).toLower());
    if (source == "[hostname]") {
      // Both placeholders depend on the web request, and the separate result lets the action give
      // its own message when there is none.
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

  spec.method = attributes.Text(kHttpMethodAttribute);
  if (spec.method && !IsHttpToken(*spec.method)) return SpecResult::kBadAttribute;
  // A server that answers TRACE echoes the request head, the instance's
  // stored credentials with it, into the answer the caller reads.
  if (spec.method && QString::fromStdString(*spec.method).compare(QStringLiteral("TRACE"), Qt::CaseInsensitive) == 0 &&
      (spec.authentication == kSendAuthServer || spec.authentication == kSendAuthOAuth)) {
    return SpecResult::kBadAttribute;
  }
  spec.url = Resolved(attributes.Value(kUrlAttribute));
  // Checked before the translation, which could otherwise turn a control character in the query
  // into an escape and hide it.
  if (HoldsControl(spec.url)) return SpecResult::kBadAttribute;
  if (attributes.Has(kUrlTranslateAttribute)) {
    // Runs before the check for spaces: a space in the query may be encoded away here, while one
    // in the path stays and is refused.
    spec.url = TranslateUrl(spec.url, attributes.Value(kUrlTranslateAttribute));
  }
  // A space would end the request target early and leave the rest to each
  // server's reading of the request line.
  if (spec.url.find(' ') != std::string::npos) return SpecResult::kBadAttribute;
  spec.content_type = attributes.Text(kContentTypeAttribute);
  // A content type given by the element wins, even an empty one, because only a missing attribute
  // gets the default.
  if (!spec.content_type && spec.json_body) spec.content_type = "application/json";
  if (spec.content_type && HoldsControl(*spec.content_type)) return SpecResult::kBadAttribute;

  spec.preserve_headers = attributes.IsTrue(kPreserveHeadersAttribute);
  spec.preserve_cookies = attributes.IsTrue(kPreserveCookiesAttribute);
  spec.debug = attributes.IsTrue(kDebugAttribute);
  // Three cases: a missing attribute keeps the default, "true" selects 2, and any other value
  // selects 1.
  if (attributes.Has(kCurlshAttribute)) spec.cache_choice = attributes.IsTrue(kCurlshAttribute) ? 2 : 1;
  static constexpr std::pair<std::string_view, uint8_t> kOutputs[] = {
      {"hex", kAnswerHex}, {"xml", kAnswerXml},   {"json", kAnswerJson},
      {"csv", kAnswerCsv}, {"txt", kAnswerText},  {"base64", kAnswerBase64},
      {"raw", kAnswerRaw}, {"file", kAnswerFile}, {"temp", kAnswerNothing},
  };
  // Stays in force when the output attribute is missing or its word is not in the table.
  spec.output = kAnswerByContentType;
  const QString& output = attributes.Value(kOutputAttribute);
  for (const auto& [word, code] : kOutputs) {
    if (LowersTo(output, word)) {
      spec.output = code;
      break;
    }
  }
  return SpecResult::kRead;
}

}  // namespace vantorel
