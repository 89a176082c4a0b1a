#include "server_core/net/http_client_message.h"

#include <libxml/parser.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/text/ascii.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

bool TypeBeginsWith(std::string_view type, std::string_view name) {
  if (type.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (NSquemot::ToLowerAscii(type[i]) != name[i]) return false;
  }
  return true;
}

uint8_t KindOfContentType(std::string_view type) {
  if (type.empty()) return kAnswerText;
  if (TypeBeginsWith(type, "application/json") || TypeBeginsWith(type, "application/hal+json")) return kAnswerJson;
  if (TypeBeginsWith(type, "text/xml") || TypeBeginsWith(type, "application/xml")) return kAnswerXml;
  if (TypeBeginsWith(type, "text/csv") || TypeBeginsWith(type, "application/csv")) return kAnswerCsv;
  if (TypeBeginsWith(type, "text/")) return kAnswerText;
  return kAnswerBase64;
}

std::string_view KindWord(uint8_t kind) {
  switch (kind) {
    case kAnswerHex:
      return "hex";
    case kAnswerXml:
      return "xml";
    case kAnswerPdf:
      return "pdf";
    case kAnswerCsv:
      return "csv";
    case kAnswerText:
      return "txt";
    case kAnswerBase64:
      return "base64";
    case kAnswerJson:
      return "json";
    default:
      return "raw";
  }
}

void AppendEscaped(NSquemot::Buffer& out, std::string_view text) {
  if (text.empty()) return;
  const int64_t length = NSquemot::XmlEscapeTo(text.data(), static_cast<int64_t>(text.size()), nullptr, true);
  auto block = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
  (void)NSquemot::XmlEscapeTo(text.data(), static_cast<int64_t>(text.size()), block.get(), true);
  block[static_cast<std::size_t>(length)] = '\0';
  char* end = block.get() + length;
  (void)out.AppendOwned(std::move(block), length + 1, end);
}

void AppendAttribute(NSquemot::Buffer& out, const char* name, std::string_view value) {
  out.AppendText(" ");
  out.AppendText(name);
  out.AppendText("=\"");
  AppendEscaped(out, value);
  out.AppendText("\"");
}

// The push-parser context of this thread, reused from answer to answer: a
// fresh one costs more than checking a small answer. Its dictionary keeps
// every name it meets, so a context that has met many is replaced.
struct ParserContextFree {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
constexpr int kParserDictionaryLimit = 4096;

// A DOCTYPE refuses the document and stops the parse: without a DTD no
// entity but the predefined ones can be declared, so any other reference is
// a well-formedness error of the parser's own.
void RefuseDoctype(void* data, const xmlChar* /*name*/, const xmlChar* /*external_id*/, const xmlChar* /*system_id*/) {
  auto* context = static_cast<xmlParserCtxt*>(data);
  *static_cast<bool*>(context->_private) = true;
  xmlStopParser(context);
}

// Parse errors only decide the verdict; nothing is printed.
void IgnoreParseError(void* /*data*/, xmlError* /*error*/) {}

xmlSAXHandler PlainDocumentHandler() {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.internalSubset = RefuseDoctype;
  handler.serror = IgnoreParseError;
  return handler;
}

// Whether `text` is one well-formed XML document (namespaces included)
// without a DTD: only such a body is embedded as markup. The parse builds no
// tree and loads nothing; libxml2 itself insists on a root element.
bool IsWellFormedXml(std::string_view text) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });
  static const xmlSAXHandler handler = PlainDocumentHandler();
  // The shortest document, "<a/>", has four bytes, and the parser tells the
  // encoding (a byte-order mark, UTF-16) from the first four it is given.
  constexpr std::size_t kHead = 4;
  if (text.size() < kHead) return false;
  thread_local std::unique_ptr<xmlParserCtxt, ParserContextFree> held;
  if (held != nullptr && xmlDictSize(held->dict) > kParserDictionaryLimit) held.reset();
  if (held == nullptr) {
    // The handler is copied into the context.
    held.reset(xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(&handler), nullptr, text.data(), kHead, nullptr));
    if (held == nullptr) return false;
  } else if (xmlCtxtResetPush(held.get(), text.data(), kHead, nullptr, nullptr) != 0) {
    held.reset();
    return false;
  }
  text.remove_prefix(kHead);
  xmlParserCtxt* context = held.get();
  (void)xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_HUGE);
  bool doctype = false;
  context->_private = &doctype;
  // The push parser takes an int length: a longer body goes in parts, and
  // only a parse that saw the last part can vouch for the whole.
  constexpr std::size_t kPart = std::size_t{1} << 30;
  bool ended = false;
  do {
    const std::size_t length = std::min(text.size(), kPart);
    ended = length == text.size();
    (void)xmlParseChunk(context, text.data(), static_cast<int>(length), ended ? 1 : 0);
    text.remove_prefix(length);
  } while (!ended && context->wellFormed != 0 && !doctype);
  context->_private = nullptr;
  return ended && !doctype && context->wellFormed != 0 && context->nsWellFormed != 0;
}

// The base name of a file name an answer suggests: no directory, no "..",
// no control character.
std::u16string BaseFileName(std::u16string_view name) {
  const std::size_t separator = name.find_last_of(u"/\\");
  if (separator != std::u16string_view::npos) name.remove_prefix(separator + 1);
  std::u16string base;
  for (const char16_t unit : name) {
    if (unit >= 0x20 && unit != 0x7F) base.push_back(unit);
  }
  if (base == u"." || base == u"..") base.clear();
  while (base.find(u"..") != std::u16string::npos) base.erase(base.find(u".."), 1);
  return base;
}

}  // namespace

HttpClientMessage::HttpClientMessage(uint8_t mode_a, uint8_t mode_b, HttpClientOwner* owner) {
  Init(mode_a, mode_b, owner);
}

HttpClientMessage::~HttpClientMessage() { Reset(); }

void HttpClientMessage::Init(uint8_t mode_a, uint8_t mode_b, HttpClientOwner* new_owner) {
  owner = new_owner;
  flags = static_cast<uint8_t>((flags & ~kMessageTakeForOwner) | ((mode_a | 4) << 1));
  if ((flags & kMessageTakeForOwner) != 0) {
    flags = static_cast<uint8_t>(flags & ~kMessageHeadComplete);
    return;
  }
  flags = static_cast<uint8_t>((flags & ~kMessageExchangeCookies) | mode_b);
  if ((flags & kMessageExchangeCookies) != 0) {
    flags = static_cast<uint8_t>((flags & ~kMessageHeadComplete) | kMessageTakeForOwner);
  } else {
    flags = static_cast<uint8_t>(flags | kMessageHeadComplete);
  }
}

void HttpClientMessage::Reset() {
  body.Clear();
  content_type.clear();
  charset.clear();
  file_name.clear();
  status = 0;
  headers.clear();
  owner = nullptr;
  flags = static_cast<uint8_t>((flags & ~(kMessageAttachment | kMessageExchangeCookies | kMessageTakeForOwner)) |
                               kMessageHeadComplete | kMessageHeadNotStarted);
}

void HttpClientMessage::WriteBodyAttributes(NSquemot::Buffer& out, uint8_t kind, uint64_t size,
                                            uint16_t reported_status) {
  WriteAttributes(out, kind, size, reported_status, true);
}

void HttpClientMessage::WriteAttributes(NSquemot::Buffer& out, uint8_t kind, uint64_t size, uint16_t reported_status,
                                        bool close_tag) {
  // The attributes go into the reply as one block: a segment for each of
  // their dozen fragments costs more than the few bytes they hold. The kind's
  // word and the numbers need no escaping.
  constexpr std::string_view kCoded = " coded=\"";
  constexpr std::string_view kState = "\" http-state=\"";
  constexpr std::string_view kType = "\" content-type=\"";
  constexpr std::string_view kSize = "\" size=\"";
  constexpr std::size_t kMostDigits = 20;  // an int64_t with its sign
  const std::string_view word = KindWord(kind);
  const auto type_length = static_cast<int64_t>(content_type.size());
  const std::size_t escaped_type =
      content_type.empty()
          ? 0
          : static_cast<std::size_t>(NSquemot::XmlEscapeTo(content_type.data(), type_length, nullptr, true));
  const std::size_t room = kCoded.size() + word.size() + kState.size() + kMostDigits +
                           (content_type.empty() ? 0 : kType.size() + escaped_type) + kSize.size() + kMostDigits + 2;
  auto block = std::make_unique<char[]>(room);
  char* at = block.get();
  const auto put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
  put(kCoded);
  put(word);
  put(kState);
  at = std::to_chars(at, at + kMostDigits, static_cast<int64_t>(reported_status)).ptr;
  if (!content_type.empty()) {
    put(kType);
    at += NSquemot::XmlEscapeTo(content_type.data(), type_length, at, true);
    content_type.clear();  // given up to the output
  }
  put(kSize);
  at = std::to_chars(at, at + kMostDigits, static_cast<int64_t>(size)).ptr;
  *at++ = '"';
  if (close_tag) *at++ = '>';
  out.AppendOwned(std::move(block), static_cast<int64_t>(room), at);
}

bool HttpClientMessage::ConvertBody(NSquemot::Buffer& out, uint8_t kind, bool attributes, uint16_t reported_status,
                                    const HttpFileContext* file) {
  if (kind == kAnswerByContentType) kind = KindOfContentType(content_type);
  auto write_attributes = [&](uint8_t as_kind, uint64_t size) {
    if (attributes) WriteBodyAttributes(out, as_kind, size, reported_status);
  };
  auto flatten = [&] {
    std::string text;
    body.MoveToStdString(text);
    return text;
  };
  switch (kind) {
    case kAnswerHex:
      write_attributes(kind, body.Available());
      body.HexEncode();
      out.AppendBuffer(body);
      return true;
    case kAnswerXml:
    case kAnswerRaw: {
      if (kind == kAnswerXml) (void)body.NormalizeToUtf8Xml();
      // Checked in one piece where it lies; markup then moves over whole.
      body.Coalesce();
      const NSquemot::BufferSegment* joined = body.LastSegment();
      const std::string_view text = joined != nullptr && joined->read != nullptr
                                        ? std::string_view(joined->read, joined->Unread())
                                        : std::string_view();
      if (IsWellFormedXml(text)) {
        write_attributes(kind, text.size());
        out.AppendBuffer(body);
      } else {
        // Not markup we can vouch for: it goes in as text.
        write_attributes(kAnswerText, text.size());
        AppendEscaped(out, text);
        body.Clear();
      }
      return true;
    }
    case kAnswerCsv: {
      std::string text = flatten();
      NSquemot::CsvTable table;
      table.length = static_cast<int64_t>(text.size());
      table.text = new char[text.size() + 1];
      text.copy(table.text, text.size());
      table.text[text.size()] = '\0';
      if (!table.Parse()) {
        out.AppendText("CSV se nepodarilo parsovat");
        return false;
      }
      write_attributes(kind, text.size());
      out.AppendRowsAsXml(table);
      return true;
    }
    case kAnswerBase64:
      write_attributes(kind, body.Available());
      body.Base64Encode();
      out.AppendBuffer(body);
      return true;
    case kAnswerJson: {
      const std::string text = flatten();
      QJsonParseError error{};
      const QJsonDocument document =
          QJsonDocument::fromJson(QByteArray(text.data(), static_cast<int>(text.size())), &error);
      if (error.error != QJsonParseError::NoError) {
        out.AppendText("JSON se nepodarilo parsovat: ");
        AppendEscaped(out, error.errorString().toStdString());
        return false;
      }
      write_attributes(kind, text.size());
      out.AppendJsonAsXml(document, "jsn:root", NSquemot::kJsnNamespaceDeclaration);
      return true;
    }
    case kAnswerNothing:
      return true;
    case kAnswerFile: {
      // The start tag stays open for orig-name: a stored file leaves an
      // empty element, a failure closes the tag before its text.
      if (attributes) WriteAttributes(out, kind, body.Available(), reported_status, false);
      const std::string bytes = flatten();
      HttpFileOutput& output = file != nullptr && file->output != nullptr ? *file->output : StandInHttpFileOutput();
      bool* success = file != nullptr ? file->success : nullptr;
      bool closed = !attributes;
      auto failed = [&](const char* text) {
        if (!closed) out.AppendText(">");
        closed = true;
        if (success == nullptr || *success) out.AppendText(text);
        if (success != nullptr) *success = false;
      };
      HttpFileContent content;
      if (!output.BuildFileContent(bytes, BaseFileName(file_name), content)) {
        failed("Pozadovana konverze zapisovaneho souboru se nezdarila.");
      } else if (content.attach) {
        if (!output.AttachFile(content)) failed("Pri prikladani souboru doslo k chybe");
      } else if (content.name.empty()) {
        failed("Nerozpoznany nazev souboru");
      } else if (!output.SaveFileToPath(content)) {
        failed("Pri ukladani souboru doslo k chybe.");
      }
      if (!closed) {
        if (!file_name.empty()) AppendAttribute(out, "orig-name", NSquemot::ToUtf8(file_name));
        out.AppendText("/>");
      }
      return true;
    }
    default: {
      (void)body.NormalizeToUtf8Xml();
      const std::string text = flatten();
      write_attributes(kind, text.size());
      AppendEscaped(out, text);
      return true;
    }
  }
}

void HttpClientMessage::WriteHead(NSquemot::Buffer& out) {
  out.AppendInteger(status);
  for (const auto& [name, value] : headers) {
    out.AppendText("\n");
    AppendEscaped(out, name);
    out.AppendText(": ");
    AppendEscaped(out, value);
  }
  out.AppendText("\n\n");
  std::string text;
  body.MoveToStdString(text);
  AppendEscaped(out, text);
}

}  // namespace vantorel
