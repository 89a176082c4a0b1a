/*
 * Turns an API request into the input of a service's template: an XML envelope and a set of
 * parameters. DecodeApiInput prepares the template first, then has DecodeBody find the body's
 * format and append it to the envelope, and last adds parameters from the path and the URL query.
 * Detection tries the formats in a fixed order that ends with plain text and raw bytes, and a
 * format that refuses the body must leave the envelope as it was for the next one. A failing step
 * records a fault in the shared DecodedApiRequest, from which WriteApiDecodeFault makes the reply.
 */
#include "services/api/api_request_decoding.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cstring>
#include <string_view>

#include "foundation/encoding/base64.h"
#include "foundation/encoding/charset_table.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/encoding/xml_text_repair.h"
#include "foundation/text/ascii.h"
#include "foundation/text/text_search.h"
#include "foundation/text/utf.h"
#include "services/api/api_namespaces.h"
#include "services/api/api_query_clauses.h"
#include "services/execution/service_template_path.h"
#include "services/service_registry.h"
#include "services/soap_service.h"
#include "services/xslt_template_cache.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

// Bits outside this mask do not count as naming a format.
constexpr ProtocolFormat kEveryFormatBit = 0x03FF;

// A service whose formats name no format bit accepts every format.
bool AcceptsFormat(ProtocolFormat accepted, ProtocolFormat bits) {
  return (accepted & kEveryFormatBit) == 0 || (accepted & bits) != 0;
}

// The form format has no case here and would come out as "empty"; DecodeApiInput leaves the
// parameter out for it.
std::u16string_view FormatWord(ProtocolFormat format) {
  switch (format) {
    case kFormatSoap:
      return u"soap";
    case kFormatXml:
      return u"xml";
    case kFormatJsonWsp:
      return u"jsonwsp";
    case kFormatJsonRpc:
      return u"jsonrpc";
    case kFormatJson:
      return u"json";
    case kFormatCsv:
      return u"csv";
    case kFormatTxt:
      return u"txt";
    case kFormatBin:
      return u"bin";
    default:
      return u"empty";
  }
}

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (NSquemot::ToLowerAscii(a[i]) != NSquemot::ToLowerAscii(b[i])) return false;
  }
  return true;
}

// The charset parameter of the request's Content-Type, quotes taken off;
// empty when there is none.
std::string RequestCharset(const HttpRequest& request) {
  const char* header = request.Header("content-type");
  if (header == nullptr) return {};
  std::string_view rest(header);
  // Each round drops what lies before the next semicolon, so the media type itself is not examined
  // and the loop ends when no semicolon is left. For text/xml; Charset="utf-8" the trimmed
  // parameter matches in spite of its capital and utf-8 is returned.
  for (std::size_t semicolon = rest.find(';'); semicolon != std::string_view::npos; semicolon = rest.find(';')) {
    rest.remove_prefix(semicolon + 1);
    std::string_view parameter = rest.substr(0, rest.find(';'));
    while (!parameter.empty() && NSquemot::IsAsciiSpace(parameter.front())) parameter.remove_prefix(1);
    while (!parameter.empty() && NSquemot::IsAsciiSpace(parameter.back())) parameter.remove_suffix(1);
    constexpr std::string_view kName = "charset=";
    if (parameter.size() < kName.size() || !EqualsNoCaseAscii(parameter.substr(0, kName.size()), kName)) continue;
    std::string_view value = parameter.substr(kName.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

// An owned copy of `text` appended to the envelope.
void AppendOwnedText(NSquemot::Buffer& envelope, std::string_view text) {
  if (text.empty()) return;
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  // Taken while `block` still holds the memory; once ownership has moved on, the pointer can no
  // longer be read from it.
  char* end = block.get() + text.size();
  envelope.AppendOwned(std::move(block), static_cast<int64_t>(text.size()), end);
}

// The body as detection sees it: received, or converted into `owned`.
struct DecodedBody {
  // Points into the request's body or into `owned`. A copied or moved DecodedBody could leave it
  // pointing at the old object's text, so the struct is passed by reference.
  std::string_view text;
  std::string owned;  // the converted body, when it was converted
  bool converted = false;
};

void AppendBody(NSquemot::Buffer& envelope, const DecodedBody& body) {
  // Converted text belongs to a local of DecodeBody and is gone when that returns, so it is
  // copied; the received bytes belong to the request and outlive that call.
  if (body.converted) {
    AppendOwnedText(envelope, body.text);
  } else {
    envelope.AppendExternal(body.text.data(), static_cast<int64_t>(body.text.size()));
  }
}

bool Encloses(std::string_view text, char open, char close) {
  return text.size() >= 2 && text.front() == open && text.back() == close;
}

// Nothing is appended until parsing has succeeded, so after false the envelope and `format` are
// unchanged and the next format can be tried.
bool DecodeJson(NSquemot::Buffer& envelope, std::string_view text, ProtocolFormat& format) {
  QJsonParseError error{};
  // fromRawData wraps the bytes without copying them, so `text` has to stay valid until parsing is
  // done.
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<int>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || document.isNull()) return false;
  format = kFormatJson;
  if (document.isObject()) {
    const QJsonObject object = document.object();
    // The type is looked at first, so a JSON-WSP request that also has a method name is not taken
    // for JSON-RPC. An array, or an object with neither mark, stays plain JSON.
    if (object.value(QStringLiteral("type")).toString() == QStringLiteral("jsonwsp/request")) {
      format = kFormatJsonWsp;
    } else if (object.value(QStringLiteral("method")).isString()) {
      format = kFormatJsonRpc;
    }
  }
  switch (format) {
    case kFormatJsonWsp:
      envelope.AppendJsonAsXml(document, "jwsp:root", ViewOf(api_tags::kJsonWspAttributes));
      break;
    case kFormatJsonRpc:
      envelope.AppendJsonAsXml(document, "jrpc:root", ViewOf(api_tags::kJsonRpcAttributes));
      break;
    default:
      envelope.AppendJsonAsXml(document, "jsn:root", NSquemot::kJsnNamespaceDeclaration);
      break;
  }
  return true;
}

bool DecodeCsv(NSquemot::Buffer& envelope, std::string_view text) {
  // The table is split in place: a copy, so that a refused table leaves the
  // text for the next format as it was.
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  copy[text.size()] = '\0';
  // Declared after `copy`, so it is destroyed before the text it points to.
  NSquemot::CsvTable table;
  table.text = copy.get();
  table.length = static_cast<int64_t>(text.size());
  table.flags = NSquemot::kCsvBorrowedText;
  // The opening tag waits for this answer, so a refused table leaves nothing in the envelope.
  if (!table.Parse()) return false;
  envelope.AppendText(api_tags::kCsvOpen.data());
  envelope.AppendRowsAsXml(table);
  envelope.AppendText(api_tags::kCsvClose);
  return true;
}

// Whether the escaper would change a byte: markup, or a control other than
// TAB and LF (a control becomes "?" without changing the length).
bool NeedsXmlEscape(std::string_view text) {
  for (const char c : text) {
    // Where char is signed, the bytes of multi-byte UTF-8 characters would be negative without the
    // cast and count as controls. CR does count as one.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') {
      return true;
    }
  }
  return false;
}

// `borrowed`: the text lies in the request's body.
void DecodeText(NSquemot::Buffer& envelope, std::string_view text, bool borrowed) {
  const auto length = static_cast<int64_t>(text.size());
  envelope.AppendText(api_tags::kTextOpen.data());
  const bool escaped = NeedsXmlEscape(text);
  // The call without a target only measures; the second call below fills a block of exactly that
  // length.
  const int64_t escaped_length = escaped ? NSquemot::XmlEscapeTo(text.data(), length, nullptr, true) : length;
  // Only unchanged text that lies in the request can be referenced as it is; converted or repaired
  // text sits in locals of DecodeBody.
  if (!escaped && borrowed) {
    envelope.AppendExternal(text.data(), length);
  } else if (!escaped) {
    AppendOwnedText(envelope, text);
  } else if (escaped_length > 0) {
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(escaped_length)]);
    NSquemot::XmlEscapeTo(text.data(), length, block.get(), true);
    char* end = block.get() + escaped_length;
    envelope.AppendOwned(std::move(block), escaped_length, end);
  }
  envelope.AppendText(api_tags::kTextClose);
}

void DecodeBinary(NSquemot::Buffer& envelope, std::string_view bytes) {
  const auto length = static_cast<int64_t>(bytes.size());
  const int64_t size = NSquemot::Base64EncodedLength(length, false, 0, 0);
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(size) + 1]);
  const int64_t written = NSquemot::Base64Encode(bytes.data(), length, block.get(), size + 1, false, 0);
  // The segment ends where the encoder stopped, not at the end of the block, which has a character
  // to spare.
  char* end = block.get() + written;
  envelope.AppendText(api_tags::kBinaryOpen.data());
  envelope.AppendOwned(std::move(block), size + 1, end);
  envelope.AppendText(api_tags::kBinaryClose);
}

// Detects the format of a non-empty body and appends its envelope content;
// 0 when no accepted format fits.
ProtocolFormat DecodeBody(const SoapService& service, HttpRequest& request, NSquemot::Buffer& envelope) {
  const ProtocolFormat accepted = service.accepted_formats();
  const std::string_view received = request.BodyText();
  DecodedBody body{received, {}, false};
  // A body that names utf-8 is taken as it is; one that names no charset,
  // or one the table lacks, is in the service's code page.
  const std::string charset = RequestCharset(request);
  // utf-8 is recognised by name before the table is asked, so that its zero does not fall back to
  // the service's code page like that of an unknown charset.
  const bool named_utf8 = EqualsNoCaseAscii(charset, "utf-8");
  uint32_t code_page = charset.empty() || named_utf8 ? 0 : NSquemot::CodePageFromCharset(charset.c_str());
  if (code_page == 0 && !named_utf8) code_page = service.code_page();
  // Zero here means that utf-8 was named or the service gave no code page; either way the bytes
  // are used as received.
  if (code_page != 0 && code_page != NSquemot::kUtf8CodePage) {
    body.owned = NSquemot::ToUtf8(NSquemot::CodePageToUtf16(code_page, received));
    // The view has to follow the text to its new place; from here on `received` serves only the
    // binary format.
    body.text = body.owned;
    body.converted = true;
  }
  while (body.text.size() > 1 && NSquemot::IsAsciiSpace(body.text.back())) body.text.remove_suffix(1);
  // Trailing white space is off, though one character always remains. Leading white space is kept,
  // so a body that starts with a space does not pass for XML or JSON below.
  const std::string_view text = body.text;

  // Only the first and last characters are tested, and either bit admits both kinds; whether the
  // text is well-formed is not checked here.
  if (AcceptsFormat(accepted, kFormatSoap | kFormatXml) && Encloses(text, '<', '>')) {
    const std::size_t namespace_length = sizeof NSquemot::kSoapEnvelopeNamespace - 1;
    // The SOAP namespace anywhere in the text makes it SOAP, which goes in without an added root;
    // other XML is wrapped in xm:root.
    if (NSquemot::MemFind(text.data(), text.size(), NSquemot::kSoapEnvelopeNamespace, namespace_length) != nullptr) {
      AppendBody(envelope, body);
      return kFormatSoap;
    }
    envelope.AppendText(api_tags::kXmlOpen.data());
    AppendBody(envelope, body);
    envelope.AppendText(api_tags::kXmlClose);
    return kFormatXml;
  }
  ProtocolFormat format = 0;
  // DecodeJson stands last because it writes: it runs only for text with matching outer brackets.
  // Any one of the three bits admits all JSON kinds, and text that does not parse goes on to the
  // formats below.
  if (AcceptsFormat(accepted, kFormatJsonWsp | kFormatJson | kFormatJsonRpc) &&
      (Encloses(text, '{', '}') || Encloses(text, '[', ']')) && DecodeJson(envelope, text, format)) {
    return format;
  }
  if (AcceptsFormat(accepted, kFormatForm) && request.ParseFormBody()) {
    envelope.AppendText(api_tags::kFormOpen.data());
    request.WriteFormItemsXml(envelope);
    envelope.AppendText(api_tags::kFormClose);
    return kFormatForm;
  }
  const bool csv = AcceptsFormat(accepted, kFormatCsv);
  const bool txt = AcceptsFormat(accepted, kFormatTxt);
  if (csv || txt) {
    // Character data must be readable as XML whatever bytes arrived.
    std::string repaired;
    // `repaired` is declared outside the test because `safe` may point into it until the text has
    // been appended.
    std::string_view safe = text;
    if (!NSquemot::IsXmlSafeText(text)) {
      repaired = NSquemot::RepairXmlText(text);
      safe = repaired;
    }
    // CSV goes first because plain text takes whatever reaches it: in the other order a service
    // accepting both would never get a table.
    if (csv && DecodeCsv(envelope, safe)) return kFormatCsv;
    if (txt) {
      DecodeText(envelope, safe, !body.converted && repaired.empty());
      return kFormatTxt;
    }
  }
  if (AcceptsFormat(accepted, kFormatBin)) {
    // Bytes are not text: they go as received, neither converted nor trimmed.
    DecodeBinary(envelope, received);
    return kFormatBin;
  }
  return 0;
}

// Answers false so that a caller can record the fault and leave in one statement.
bool Fail(DecodedApiRequest& decoded, const char* reason, std::string detail, uint16_t status, uint8_t outcome) {
  decoded.fault.reason = reason;
  decoded.fault.detail = std::move(detail);
  decoded.fault.status = status;
  decoded.fault.outcome = outcome;
  return false;
}

}  // namespace

std::u16string_view ApiCallMethod(uint8_t method_flags) {
  // The order settles requests with more than one flag: HEAD together with GET is reported as
  // HEAD. None of the four flags gives POST.
  if ((method_flags & kMethodDelete) != 0) return u"DELETE";
  if ((method_flags & kMethodPut) != 0) return u"PUT";
  if ((method_flags & kMethodHead) != 0) return u"HEAD";
  if ((method_flags & kMethodGet) != 0) return u"GET";
  return u"POST";
}

bool DecodeApiInput(SoapService& service, HttpRequest& request, DecodedApiRequest& decoded) {
  ServiceRegistry& registry = service.registry();
  // The template comes first: if it cannot be loaded, the call ends with 500 before any of the
  // body is decoded. A service without an input template skips this step.
  if (!service.input_template().empty()) {
    XsltTemplateCache* cache = registry.template_cache();
    XsltTemplateEntry* entry = cache == nullptr ? nullptr : cache->Get(service.input_template(), &registry.log());
    auto processor = std::make_unique<XsltProcessor>(&registry.log());
    if (!processor->Create(entry)) {
      return Fail(decoded, "Unable to load template.", TemplatePathForFault(registry, service.input_template()), 500,
                  kOutcomeTemplateNotLoaded);
    }
    // Handed over only once Create has succeeded, so a failed load leaves no half-made processor
    // behind.
    decoded.input_processor = std::move(processor);
  }
  decoded.parameters.Add(u"callMethod", ApiCallMethod(request.method_flags));
  // With this flag the body's envelope goes without the http:root around it, so the opening and
  // the closing tag must both depend on it.
  const bool pass_through = (service.accepted_formats() & kFormatUndeclared) != 0;
  NSquemot::Buffer& envelope = decoded.envelope;
  if (!pass_through) envelope.AppendText(api_tags::kHttpOpen.data());
  ProtocolFormat format = 0;
  // An empty body is a format of its own, accepted through kFormatEmpty or by a service that names
  // no format; otherwise `format` stays 0 and the call fails with 400.
  if (!request.BodyText().empty()) {
    format = DecodeBody(service, request, envelope);
  } else if (AcceptsFormat(service.accepted_formats(), kFormatEmpty)) {
    envelope.AppendText(api_tags::kEmpty.data());
    format = kFormatEmpty;
  }
  // The http:root may already be open here and is not closed, so the envelope must not be used
  // after false.
  if (format == 0) {
    return Fail(decoded, "Unable to detect input format.", TemplatePathForFault(registry, service.input_template()),
                400, kOutcomeFormatNotDetected);
  }
  if (format != kFormatForm) decoded.parameters.Add(u"protocolFormat", FormatWord(format));
  // Set before the query is read, so that a fault from there is written with the detected format.
  decoded.format = format;
  if (!pass_through) envelope.AppendText(api_tags::kHttpClose);

  const ApiPath* path = request.api_path.get();
  if (path != nullptr && path->kind() == kApiVersion2) {
    const auto& names = service.param_names();
    const auto& segments = path->segments();
    // Names and segments pair up by position and the shorter list ends the loop: with names a, b,
    // c and two segments, c is not set at all.
    for (std::size_t i = 0; i < names.size() && i < segments.size(); ++i) {
      decoded.parameters.Add(names[i], segments[i]);
    }
  }

  ApiQueryClauses clauses;
  std::u16string failed;
  if (!BuildApiQueryClauses(service, request, clauses, failed)) {
    return Fail(decoded, "Unable to recognize URL parameter.", NSquemot::ToUtf8(failed), 400, kOutcomeUrlParameter);
  }
  // Each SQL text goes in together with its URL text, and an unused pair is left out rather than
  // passed as empty.
  if (!clauses.where.empty()) {
    decoded.parameters.Add(u"_where", clauses.where);
    decoded.parameters.Add(u"_where_url", clauses.where_url);
  }
  // A query without a sort item can still fill `sort` with the service's default; `_sort_url` is
  // then empty.
  if (!clauses.sort.empty()) {
    decoded.parameters.Add(u"_sort", clauses.sort);
    decoded.parameters.Add(u"_sort_url", clauses.sort_url);
  }
  if (clauses.paging) {
    decoded.parameters.Add(u"_page", clauses.page);
    decoded.parameters.Add(u"_page_url", clauses.page_url);
  }
  return true;
}

void WriteApiDecodeFault(SoapService& service, NSquemot::Buffer& output, HttpRequest& request,
                         const DecodedApiRequest& decoded) {
  const ApiDecodeFault& fault = decoded.fault;
  const std::string_view body = request.BodyText();
  // The fault gets the body as received, not the converted text. An empty view may hold a null
  // pointer, so an empty literal is passed instead.
  NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes(body.empty() ? "" : body.data(), body.size());
  service.WriteFault(output, true, fault.reason, fault.detail.c_str(), decoded.format, &request, input, fault.status);
  // The outcome is recorded on the API path, which a request need not have.
  if (request.api_path != nullptr) request.api_path->SetStatus(fault.outcome);
}

}  // namespace vantorel
