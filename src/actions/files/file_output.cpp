/*
 * Builds the content of one file from a DOM element or from bytes the caller supplies.
 * BuildFileContent first has ReadSettings fill FileOutputSettings, then picks a builder by the
 * resulting type, so the prefix and flags are settled before content is touched. The hex, base64,
 * JSON and PDF builders leave finished bytes and set the code page to kCodePageBytes; the XML and
 * text builders leave UTF-16 in `text` and empty `bytes`. With kGiven, `bytes` is input as well as
 * output, so a builder has to read it before putting its result there. The zip_mode flag carries
 * state from one call to the next.
 */
#include "actions/files/file_output.h"

#include <QDomDocument>
#include <QDomNamedNodeMap>
#include <QJsonDocument>
#include <QString>
#include <QTextStream>

#include "actions/attribute_values.h"
#include "actions/pdf/pdf_converter.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/json_xml.h"
#include "foundation/encoding/xml_unescape.h"
#include "foundation/text/utf.h"

namespace vantorel {

namespace {

std::u16string OwnedUnits(const QString& text) { return text.toStdU16String(); }

QString AsQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<int>(text.size()));
}

// The attribute trimmed and lower-cased; none when absent.
std::optional<QString> Word(const QDomElement& element, const QString& name) {
  if (!element.hasAttribute(name)) return std::nullopt;
  return element.attribute(name).trimmed().toLower();
}

// Goes through Word, so " TRUE " counts as true, while "1", "yes" and an absent attribute count as
// false.
bool IsTrueWord(const QDomElement& element, const QString& name) {
  const std::optional<QString> word = Word(element, name);
  return word && *word == QStringLiteral("true");
}

std::optional<std::u16string> Attribute(const QDomElement& element, const QString& name) {
  if (!element.hasAttribute(name)) return std::nullopt;
  return OwnedUnits(element.attribute(name));
}

// Both separators count; the directory part keeps "/" and ends with one.
std::u16string DirectoryOfPath(std::u16string path) {
  // Unifying the separators first lets the slash tests below catch backslashes too: "\docs\out"
  // becomes "/docs/out", then "docs/out", then "docs/out/".
  for (char16_t& unit : path) {
    if (unit == u'\\') unit = u'/';
  }
  if (!path.empty() && path.front() == u'/') path.erase(0, 1);
  if (!path.empty() && path.back() != u'/') path += u'/';
  return path;
}

// The name with the extension of `type` in place of its own.
std::u16string WithTypeExtension(std::u16string name, uint8_t type) {
  // Only a dot after the last separator starts an extension: for the PDF type "v1.2/report"
  // becomes "v1.2/report.pdf" and "report.html" becomes "report.pdf".
  const std::size_t component = name.find_last_of(u"/\\");
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos && (component == std::u16string::npos || dot > component)) name.resize(dot);
  switch (type) {
    case kFileTypeXml:
      return name + u".xml";
    case kFileTypePdf:
      return name + u".pdf";
    case kFileTypeJson:
      return name + u".json";
    default:
      return name + u".txt";
  }
}

// The markup of `node` without added white space.
QString Serialised(const QDomNode& node) {
  QString text;
  QTextStream stream(&text);
  node.save(stream, -1);
  stream.flush();
  return text;
}

// The text of the element's first child node.
QString FirstChildText(const QDomElement& element) {
  const QDomNode first = element.firstChild();
  if (first.isCharacterData()) return first.toCharacterData().data();
  if (first.isElement()) return first.toElement().text();
  return {};
}

// The element's markup between its opening and closing tags, after the
// prefix. The children are serialised one by one: a ">" inside an attribute
// value of the element itself cannot end its opening tag early.
QString InnerMarkup(const QDomElement& element, const std::u16string& prefix) {
  QString markup = AsQString(prefix);
  // Serialising escapes text again, so "a &lt; b" in the request is still "a &lt; b" here; the
  // callers resolve the entities afterwards.
  for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
    markup += Serialised(child);
  }
  return markup;
}

void ReplaceMarkers(QString& text) { text.replace(QStringLiteral("#>##"), QStringLiteral("&gt;")); }

// The first child node as XML, the request's namespace declarations set on
// the first child element so that its prefixes stay declared.
QString XmlOfFirstChild(const QDomElement& element, const QDomElement* request) {
  if (request != nullptr && !request->isNull()) {
    // QDom nodes are handles on shared data, so attributes set through `target` change the
    // request's own tree, which is why the serialising below sees them.
    QDomElement target = element.firstChildElement();
    const QDomNamedNodeMap attributes = request->attributes();
    for (int i = 0; !target.isNull() && i < attributes.count(); ++i) {
      const QDomAttr attribute = attributes.item(i).toAttr();
      if (attribute.name().toLower().startsWith(QStringLiteral("xmlns"))) {
        target.setAttribute(attribute.name(), attribute.value());
      }
    }
  }
  return Serialised(element.firstChild());
}

void DecodeHex(const QDomElement& element, FileContentSource source, FileOutputSettings& settings) {
  std::string& bytes = settings.bytes;
  if (source == FileContentSource::kGiven) {
    // Two digits make one byte, so four characters allow at most 2 bytes and the result can
    // overwrite its own source. A single character gives 0 and skips the decoder.
    const int64_t most = static_cast<int64_t>(bytes.size() / 2);
    // A maximum of 0 would mean none.
    const int64_t count = most == 0 ? 0 : NSquemot::HexDecode(bytes.c_str(), bytes.data(), most);
    bytes.resize(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
  } else {
    const QString text = FirstChildText(element);
    const int64_t most = text.size() / 2;
    bytes.assign(static_cast<std::size_t>(most), '\0');
    const int64_t count = most == 0 ? 0 : NSquemot::HexDecodeQString(text, bytes.data(), most);
    bytes.resize(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
  }
  // The content is bytes from here on, whatever the codepage attribute chose; the content prefix
  // plays no part in this type.
  settings.code_page = kCodePageBytes;
}

void DecodeBase64(const QDomElement& element, FileContentSource source, FileOutputSettings& settings) {
  std::string& bytes = settings.bytes;
  if (source == FileContentSource::kGiven) {
    const auto size = static_cast<int64_t>(bytes.size());
    // Four characters carry three bytes, so the output needs no more room than the input and can
    // share its buffer: 8 characters allow 6 bytes.
    const int64_t count = NSquemot::Base64Decode(bytes.data(), size, bytes.data(), size * 3 / 4, false);
    bytes.resize(static_cast<std::size_t>(count));
  } else {
    const QString text = FirstChildText(element);
    // Widened to 64 bits before multiplying, so a long text cannot overflow an int. Padding makes
    // this an upper bound: "TWE=" reserves 3 bytes but holds 2.
    const int64_t room = static_cast<int64_t>(text.size()) * 3 / 4;
    bytes.assign(static_cast<std::size_t>(room), '\0');
    const int64_t count = NSquemot::Base64DecodeW(reinterpret_cast<const char16_t*>(text.utf16()), text.size(),
                                                  bytes.data(), room, false);
    bytes.resize(static_cast<std::size_t>(count));
  }
  settings.code_page = kCodePageBytes;
}

bool BuildJson(const FileOutputContext& context, const QDomElement& element, FileContentSource source,
               FileOutputSettings& settings) {
  QJsonDocument json;
  if (source == FileContentSource::kGiven) {
    QDomDocument document;
    // The QString overload parses decoded text, so an encoding named in the XML declaration has no
    // effect. A failed parse leaves `json` null and leads to the false return below.
    if (document.setContent(AsQString(ReadLocalText(settings.bytes)))) {
      json = NSquemot::XmlToJson(document.documentElement(), context.sink);
    }
  } else {
    const QDomElement first = element.firstChild().toElement();
    if (!first.isNull()) json = NSquemot::XmlToJson(first, context.sink);
  }
  if (json.isNull()) return false;
  const QByteArray text = json.toJson(QJsonDocument::Indented);
  settings.bytes.assign(text.constData(), static_cast<std::size_t>(text.size()));
  settings.code_page = kCodePageBytes;
  return true;
}

bool BuildPdf(const FileOutputContext& context, const QDomElement& element, FileContentSource source,
              FileOutputSettings& settings, const QDomElement* request) {
  // Lower-cased but not trimmed.
  if (element.hasAttribute(QStringLiteral("pdf-source")) &&
      element.attribute(QStringLiteral("pdf-source")).toLower() == QStringLiteral("xml")) {
    // Only ever switched on. As it is read here and not in ReadSettings, a kNone pass does not
    // pick it up, so each file of save-files needs its own pdf-source.
    settings.pdf_source_xml = true;
  }
  QString html;
  if (!settings.pdf_source_xml) {
    // The prefix is joined before the entities are resolved, so its own entities are resolved too.
    // The XML branch adds it last, so marker replacement does not touch it.
    html = source == FileContentSource::kGiven
               ? AsQString(settings.content_prefix) + AsQString(ReadLocalText(settings.bytes))
               : InnerMarkup(element, settings.content_prefix);
    NSquemot::XmlUnescapeQString(html);
  } else {
    html = source == FileContentSource::kGiven ? AsQString(ReadLocalText(settings.bytes))
                                               : XmlOfFirstChild(element, request);
    if (settings.replace_markers) ReplaceMarkers(html);
    html.prepend(AsQString(settings.content_prefix));
  }
  const std::string utf8 = NSquemot::ToUtf8(OwnedUnits(html));
  PdfJob job;
  job.html = utf8;
  if (settings.title) job.title = *settings.title;
  job.user_name = context.login_name;
  job.password = context.password;
  job.javascript_delay = settings.javascript_delay;
  job.sink = context.sink;
  job.timeout_seconds = context.pdf_timeout_seconds;
  settings.code_page = kCodePageBytes;
  // A nameless attachment goes on under the bare extension. Without attach the name stays unset,
  // and the actions answer that the file name is missing.
  if (!settings.path_and_name && settings.attach) settings.path_and_name = u".pdf";
  // Given bytes were the source of `html`, so they can be dropped only now, before the converter
  // gets the same string for its result.
  settings.bytes.clear();
  return context.converter != nullptr && context.converter->QueuePdfJob(job, &settings.bytes);
}

void BuildXml(const QDomElement& element, FileContentSource source, FileOutputSettings& settings,
              const QDomElement* request) {
  QString xml = source == FileContentSource::kGiven ? AsQString(ReadLocalText(settings.bytes))
                                                    : XmlOfFirstChild(element, request);
  if (settings.replace_markers) ReplaceMarkers(xml);
  settings.text = settings.content_prefix + OwnedUnits(xml);
  settings.bytes.clear();
}

void BuildText(const QDomElement& element, FileContentSource source, FileOutputSettings& settings) {
  std::u16string text = source == FileContentSource::kGiven ? settings.content_prefix + ReadLocalText(settings.bytes)
                                                            : OwnedUnits(InnerMarkup(element, settings.content_prefix));
  // Resolving only shortens the text ("&amp;" shrinks from 5 units to 1), so it works in place and
  // the string is then cut to the new length.
  const int64_t length = NSquemot::XmlUnescapeInPlaceW(text.data(), static_cast<int64_t>(text.size()));
  text.resize(static_cast<std::size_t>(length));
  settings.text = std::move(text);
  settings.bytes.clear();
}

// Steps 1 to 7 of the reading: the settings from the attributes.
void ReadSettings(const FileOutputContext& context, const QDomElement& element, FileOutputSettings& settings,
                  bool given, uint8_t* zip_mode) {
  // Taken before this call can raise the flag, so it tells whether an earlier call of the batch
  // did. If so, path, attach and zip are ignored here and name means an entry inside the archive.
  const bool zip_set = zip_mode != nullptr && *zip_mode != 0;
  if (const std::optional<QString> word = Word(element, QStringLiteral("codepage"))) {
    settings.code_page = ReadCodePageWord(OwnedUnits(*word), context.default_code_page);
  }
  if (const std::optional<QString> word = Word(element, QStringLiteral("file-type"))) {
    static const std::pair<const char*, uint8_t> kTypes[] = {{"xml", kFileTypeXml},
                                                             {"pdf", kFileTypePdf},
                                                             {"base64", kFileTypeBase64},
                                                             {"hex", kFileTypeHex},
                                                             {"json", kFileTypeJson}};
    for (const auto& [name, code] : kTypes) {
      if (*word == QLatin1String(name)) settings.type = code;
    }
  }

  std::u16string directory;
  const std::optional<std::u16string> path = Attribute(element, QStringLiteral("path"));
  if (!zip_set && path) {
    directory = DirectoryOfPath(*path);
  } else if (settings.path_and_name) {
    // A preset path serves as the directory: path="out" on save-files is kept as "out/", and its
    // file "a.txt" becomes "out/a.txt". A file's own path replaces the preset and is not joined to
    // it.
    directory = *settings.path_and_name;
  }

  std::optional<std::u16string> name = Attribute(element, QStringLiteral("name"));
  const bool name_given = name.has_value();
  // An answer body without a name attribute falls back to the preset name. With given content
  // orig_name is never rewritten below, so that preset survives.
  if (!name && given && settings.orig_name) name = settings.orig_name;
  std::u16string working;
  if (name) {
    if (!zip_set) {
      settings.path_and_name = directory + *name;
      if (name_given && !given) settings.orig_name = *name;
    } else {
      working = *name;
      if (name_given && !given) settings.orig_name = *name;
    }
  }

  if (const std::optional<std::u16string> prefix = Attribute(element, QStringLiteral("content-prefix"))) {
    settings.content_prefix = *prefix;
  }
  // These flags move one way only: not-replace="false" or attach="false" on a file does not undo
  // what save-files preset.
  if (IsTrueWord(element, QStringLiteral("not-replace"))) settings.replace_markers = false;
  if (!zip_set && IsTrueWord(element, QStringLiteral("attach"))) settings.attach = true;
  if (element.hasAttribute(QStringLiteral("jsdelay"))) {
    // A present but unreadable jsdelay gives 0, not the preset.
    settings.javascript_delay = ReadNumberAttribute<uint16_t>(element, QStringLiteral("jsdelay")).value_or(0);
  }
  if (const std::optional<std::u16string> title = Attribute(element, QStringLiteral("title"))) {
    settings.title = NSquemot::ToUtf8(*title);
  }

  bool zip = false;
  if (zip_set) {
    zip = true;
  } else if (!(zip_mode != nullptr && given)) {
    zip = IsTrueWord(element, QStringLiteral("zip"));
  }
  if (zip) {
    if (const std::optional<std::u16string> entry = Attribute(element, QStringLiteral("zipped-file"))) {
      settings.zip_entry = NSquemot::ToUtf8(*entry);
    } else if (zip_set) {
      if (!working.empty()) settings.zip_entry = NSquemot::ToUtf8(working);
    } else if (settings.orig_name) {
      // The entry is named after the content it will hold: orig name "report.html" with the PDF
      // type gives "report.pdf".
      settings.zip_entry = NSquemot::ToUtf8(WithTypeExtension(*settings.orig_name, settings.type));
    }
    if (zip_mode != nullptr) *zip_mode = 1;
  } else if (!settings.path_and_name && !directory.empty()) {
    // Keeps a path that came without a name, so files taking these settings as defaults can append
    // their own names.
    settings.path_and_name = directory;
  }
}

}  // namespace

std::u16string ReadLocalText(std::string_view bytes) {
  const char* at = bytes.data();
  const char* end = at + bytes.size();
  while (at < end) {
    const char* start = at;
    // A decoded replacement character means a malformed sequence, unless the bytes read are the
    // real encoding of U+FFFD. One malformed sequence sends the whole text to the ANSI code page:
    // "caf" followed by a lone byte E9 is read as ANSI from its first letter.
    if (NSquemot::DecodeUtf8(at, end) == NSquemot::kReplacementCharacter &&
        std::string_view(start, static_cast<std::size_t>(at - start)) != "\xEF\xBF\xBD") {
      return NSquemot::CodePageToUtf16(NSquemot::kAnsiCodePage, bytes);
    }
  }
  return NSquemot::ToUtf16(bytes);
}

bool BuildFileContent(const FileOutputContext& context, const QDomElement& element, FileOutputSettings& settings,
                      FileContentSource source, uint8_t* zip_mode, const QDomElement* request) {
  const bool given = source == FileContentSource::kGiven;
  ReadSettings(context, element, settings, given, zip_mode);
  if (source == FileContentSource::kNone) return true;
  switch (settings.type) {
    case kFileTypeHex:
      DecodeHex(element, source, settings);
      return true;
    case kFileTypeXml:
      BuildXml(element, source, settings, request);
      return true;
    case kFileTypePdf:
      return BuildPdf(context, element, source, settings, request);
    case kFileTypeBase64:
      DecodeBase64(element, source, settings);
      return true;
    case kFileTypeJson:
      return BuildJson(context, element, source, settings);
    // No file-type word leads here, so a caller has to preset this type; its `bytes` go on
    // unchanged.
    case kFileTypeRaw:
      return true;
    default:
      BuildText(element, source, settings);
      return true;
  }
}

}  // namespace vantorel
