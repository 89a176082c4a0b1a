/*
 * Turns the bytes of one loaded file into a file element in the reply, as hex, base64, text, CSV
 * rows, copied XML or converted JSON. WriteFile sets a mark, writes the opening tag and
 * attributes, lets WriteContent pick the representation, then either keeps the element or rolls it
 * back and puts one error element in its place. The byte budget left_ is shared by the files
 * written through one writer and shrinks only for elements that are kept. The XML reader, writer
 * and device are also reused from file to file, so their state has to be reset between documents.
 */
#include "actions/files/loaded_file_writer.h"

#include <openssl/evp.h>

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cstring>
#include <memory>

#include "actions/files/file_content.h"
#include "foundation/buffer/buffer.h"
#include "foundation/encoding/action_namespaces.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/code_page.h"
#include "foundation/encoding/csv_table.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/encoding/xml_escape.h"

namespace vantorel {

namespace {

// The returned text ends inside the open name attribute, which WriteNameAttributes continues. Hex
// stands after the switch, so a value outside the enumeration also opens as hex.
const char* OpeningText(LoadFileType type) {
  switch (type) {
    case LoadFileType::kBase64:
      return "<file type=\"ok\" file-type=\"base64\" name=\"";
    case LoadFileType::kText:
      return "<file type=\"ok\" file-type=\"txt\" name=\"";
    case LoadFileType::kCsv:
      return "<file type=\"ok\" file-type=\"csv\" name=\"";
    case LoadFileType::kXml:
      return "<file type=\"ok\" file-type=\"xml\" name=\"";
    case LoadFileType::kJson:
      return "<file type=\"ok\" file-type=\"json\" name=\"";
    case LoadFileType::kHex:
      break;
  }
  return "<file type=\"ok\" file-type=\"hex\" name=\"";
}

// XML has no NUL character: the escaper keeps it, so it becomes "?" here as
// the other controls do.
void ReplaceNul(char* text, std::size_t length) { std::replace(text, text + length, '\0', '?'); }

// NUL, U+FFFE and U+FFFF are no XML characters either.
void EscapeWide(std::u16string& text) {
  for (char16_t& unit : text) {
    if (unit == u'\0' || unit == 0xFFFE || unit == 0xFFFF) unit = u'?';
  }
  NSquemot::XmlEscapeW(text);
}

}  // namespace

LoadedFileWriter::LoadedFileWriter(NSquemot::Buffer& reply, const LoadedFileOptions& options)
    : reply_(reply), options_(options), left_(options.reply_bound) {
  // The device is tied to xml_output_ once; each XML file then reopens it with Truncate, which
  // empties the array for the next document.
  xml_device_.setBuffer(&xml_output_);
}

void LoadedFileWriter::AppendEscaped(std::string_view text) {
  const auto length = static_cast<int64_t>(text.size());
  // The first pass has no output and only measures, so the block can be allocated at its exact
  // size. Nothing is appended when the result is zero or negative.
  const int64_t escaped = NSquemot::XmlEscapeTo(text.data(), length, nullptr, true);
  if (escaped <= 0) return;
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(escaped)]);
  char* start = block.get();
  (void)NSquemot::XmlEscapeTo(text.data(), length, start, true);  // measured above
  // One byte replaces one byte, so the measured length still holds.
  ReplaceNul(start, static_cast<std::size_t>(escaped));
  // The end pointer is built from start, because block gives up its address once it is moved.
  reply_.AppendOwned(std::move(block), escaped, start + escaped);
}

// Expects an open name attribute and leaves the last attribute open too, so the caller supplies
// the closing quote. For name a.zip, zip_name b.txt and path d, zip_first gives the order name,
// zip-name, path; without it the order is name, path, zip-name.
void LoadedFileWriter::WriteNameAttributes(const LoadedFileNames& names, bool zip_first) {
  AppendEscaped(names.name);
  if (zip_first && names.in_zip) {
    reply_.AppendText("\" zip-name=\"");
    AppendEscaped(names.zip_name);
  }
  if (names.has_path) {
    reply_.AppendText("\" path=\"");
    AppendEscaped(names.path);
  }
  if (!zip_first && names.in_zip) {
    reply_.AppendText("\" zip-name=\"");
    AppendEscaped(names.zip_name);
  }
}

// Begins by closing the attribute that WriteNameAttributes left open, and leaves its own open in
// the same way.
void LoadedFileWriter::WriteFileSize(uint64_t size) {
  reply_.AppendText("\" filesize=\"");
  reply_.AppendInteger(static_cast<int64_t>(size));
}

// Error elements are not charged against left_, so they can still be written when the budget is
// used up.
void LoadedFileWriter::WriteError(const LoadedFileNames& names, std::string_view message) {
  reply_.AppendText("<file type=\"error\" detail=\"");
  AppendEscaped(message);
  reply_.AppendText("\" name=\"");
  WriteNameAttributes(names, false);
  reply_.AppendText("\"/>");
}

// The size of an element is known only after it is written, so the bound is checked afterwards.
// With 1000 bytes left, an element of 400 is kept and leaves 600; one of 700 is then rolled back
// and reported, left_ stays 600, and a later element of 500 still fits.
void LoadedFileWriter::WriteFile(const LoadedFileNames& names, const char* bytes, uint64_t size) {
  NSquemot::BufferSegment* mark = reply_.AppendMark();
  reply_.AppendText(OpeningText(options_.type));
  WriteNameAttributes(names, true);
  WriteFileSize(size);
  reply_.AppendText("\">");
  const bool written = WriteContent(bytes, size);
  if (written) reply_.AppendText("</file>");
  const uint64_t added = reply_.BytesFrom(mark);
  if (written && added <= left_) {
    left_ -= added;
    return;
  }
  // The rollback has to come before the error element, or the reply would hold the unfinished
  // element as well.
  reply_.RollbackToMark();
  if (written) {
    WriteError(names, kReplyBoundReached);
  } else {
    WriteRepresentationError(names, size);
  }
}

// False means the bytes could not be shown in the requested type. Whatever was appended by then is
// removed by WriteFile.
bool LoadedFileWriter::WriteContent(const char* bytes, uint64_t size) {
  switch (options_.type) {
    case LoadFileType::kHex:
    case LoadFileType::kBase64:
      WriteEncoded(bytes, size);
      return true;
    case LoadFileType::kText:
      WriteText(bytes, size);
      return true;
    case LoadFileType::kCsv:
      return WriteCsv(bytes, size);
    case LoadFileType::kXml:
      return WriteXml(bytes, size);
    case LoadFileType::kJson: {
      QJsonParseError error{};
      const QJsonDocument document =
          QJsonDocument::fromJson(QByteArray::fromRawData(bytes, static_cast<int>(size)), &error);
      if (error.error != QJsonParseError::NoError || document.isNull()) {
        // Kept for WriteRepresentationError, which writes it as the content of the error element
        // for this same file.
        json_error_ = error.errorString();
        return false;
      }
      reply_.AppendJsonAsXml(document, "jsn:root", NSquemot::kJsnNamespaceDeclaration);
      return true;
    }
  }
  return false;
}

void LoadedFileWriter::WriteEncoded(const char* bytes, uint64_t size) {
  if (size == 0) return;
  const bool hex = options_.type == LoadFileType::kHex;
  const auto length = static_cast<int64_t>(size);
  // Hex takes two characters a byte, so 5 bytes give 10.
  const int64_t encoded = hex ? 2 * length : NSquemot::Base64EncodedLength(length, false, 0, 0);
  // One byte more for the terminator EVP_EncodeBlock writes.
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(encoded) + 1]);
  char* start = block.get();
  if (hex) {
    (void)NSquemot::HexEncode(bytes, length, start, false, true);
  } else {
    // OpenSSL's encoder, in chunks its int lengths hold; every chunk but the
    // last is a multiple of three bytes, so no padding falls inside.
    constexpr uint64_t kChunk = uint64_t{3} << 28;
    auto* out = reinterpret_cast<unsigned char*>(start);
    for (uint64_t done = 0; done < size;) {
      const uint64_t chunk = std::min(kChunk, size - done);
      // EVP_EncodeBlock returns the length without its terminator, so the next chunk starts on top
      // of that NUL. A full chunk of 805306368 bytes gives 1073741824 characters, which an int
      // still holds.
      out += EVP_EncodeBlock(out, reinterpret_cast<const unsigned char*>(bytes) + done, static_cast<int>(chunk));
      done += chunk;
    }
  }
  reply_.AppendOwned(std::move(block), encoded, start + encoded);
}

std::u16string LoadedFileWriter::WideText(const char* bytes, uint64_t size) const {
  if (options_.code_page == kCodePageUtf16) {
    // Two bytes make one unit, so 5 bytes give 2 units and the last byte is left out.
    std::u16string text(size / 2, u'\0');
    // Copying avoids reading the bytes through a char16_t pointer, for which they may not be
    // aligned.
    std::memcpy(text.data(), bytes, text.size() * 2);
    return text;
  }
  const uint32_t code_page =
      options_.code_page == 0 ? NSquemot::kAnsiCodePage : static_cast<uint32_t>(options_.code_page);
  return NSquemot::CodePageToUtf16(code_page, std::string_view(bytes, size));
}

void LoadedFileWriter::WriteText(const char* bytes, uint64_t size) {
  // UTF-8 is already the form AppendEscaped takes, so it skips the detour through UTF-16.
  if (options_.code_page == static_cast<int32_t>(NSquemot::kUtf8CodePage)) {
    AppendEscaped(std::string_view(bytes, size));
    return;
  }
  std::u16string text = WideText(bytes, size);
  EscapeWide(text);
  reply_.AppendWString(text);
}

bool LoadedFileWriter::WriteCsv(const char* bytes, uint64_t size) {
  const std::u16string text = WideText(bytes, size);
  // The table owns its text and terminates cells inside it.
  std::unique_ptr<char16_t[]> owned(new char16_t[text.size() + 1]);
  std::copy(text.begin(), text.end(), owned.get());
  owned[text.size()] = u'\0';
  NSquemot::WideCsvTable table;
  table.text = owned.release();
  table.length = static_cast<int64_t>(text.size());
  if (!table.Parse(options_.separator, options_.line_separator, options_.quote)) return false;
  std::u16string rows;
  std::u16string cell;
  // The first header rows are skipped but still parsed. If the table has no more rows than that,
  // the element stays empty and the call succeeds.
  for (uint64_t row = options_.header; row < table.rows; ++row) {
    rows += u"<row";
    for (uint64_t column = 0; column < table.columns; ++column) {
      rows += u" col";
      const std::string number = std::to_string(column + 1);
      rows.append(number.begin(), number.end());
      rows += u"=\"";
      // Cells lie row after row: with 3 columns, row 2 and column 1 is cell 7, written as col2
      // since names count from 1. The copy lets EscapeWide change the text without touching the
      // table.
      cell = table.cells[row * table.columns + column];
      EscapeWide(cell);
      rows += cell;
      rows += u'"';
    }
    rows += u"/>";
  }
  reply_.AppendWString(rows);
  return true;
}

bool LoadedFileWriter::WriteXml(const char* bytes, uint64_t size) {
  xml_reader_.clear();
  xml_reader_.setNamespaceProcessing(true);
  xml_reader_.setEntityExpansionLimit(kEntityExpansionLimit);
  // With a given code page the text is decoded here first; otherwise the reader gets raw bytes and
  // finds the encoding from the byte order mark or the XML declaration.
  if (options_.code_page_given) {
    const std::u16string text = WideText(bytes, size);
    xml_reader_.addData(QString::fromUtf16(text.data(), static_cast<int>(text.size())));
  } else {
    xml_reader_.addData(QByteArray(bytes, static_cast<int>(size)));
  }
  // A failed document returns with the device still open, and an open device cannot be opened
  // again.
  xml_device_.close();
  if (!xml_device_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // Created for the first document and again after a failure, which drops the old writer.
  if (!xml_writer_) xml_writer_ = std::make_unique<QXmlStreamWriter>(&xml_device_);
  int depth = 0;
  bool failed = false;
  while (!failed && !xml_reader_.atEnd()) {
    const QXmlStreamReader::TokenType token = xml_reader_.readNext();
    switch (token) {
      case QXmlStreamReader::StartDocument:
      case QXmlStreamReader::EndDocument:
      case QXmlStreamReader::DTD:
        // No declaration goes into the reply; the DTD's internal entities
        // are already expanded where they were used, and external ones are
        // never loaded.
        break;
      case QXmlStreamReader::EntityReference:
      case QXmlStreamReader::Invalid:
        failed = true;
        break;
      case QXmlStreamReader::StartElement:
        // The root counts as depth 1; an element at depth kDeepestXml is still copied, and one
        // deeper fails the whole document.
        failed = ++depth > kDeepestXml;
        if (!failed) CopyStartElement();
        break;
      case QXmlStreamReader::EndElement:
        --depth;
        xml_writer_->writeEndElement();
        break;
      default:
        xml_writer_->writeCurrentToken(xml_reader_);
        break;
    }
  }
  // The reader also reports its end after an error, so leaving the loop does not yet mean that the
  // document was complete.
  failed = failed || xml_reader_.hasError() || xml_writer_->hasError();
  if (failed) {
    // A writer left inside the failed document's elements and namespaces
    // would carry them into the next one.
    xml_writer_.reset();
    return false;
  }
  xml_device_.close();
  reply_.AppendByteArray(xml_output_);
  return true;
}

// Names are written as the file has them, prefixes and declarations
// included, so the writer never invents prefixes of its own.
void LoadedFileWriter::CopyStartElement() {
  xml_writer_->writeStartElement(xml_reader_.qualifiedName().toString());
  for (const QXmlStreamNamespaceDeclaration& declaration : xml_reader_.namespaceDeclarations()) {
    // With namespace processing on, the reader keeps declarations apart from the attributes, so
    // they are written back here: an empty prefix as xmlns, prefix a as xmlns:a.
    const QString name =
        declaration.prefix().isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + declaration.prefix();
    xml_writer_->writeAttribute(name, declaration.namespaceUri().toString());
  }
  for (const QXmlStreamAttribute& attribute : xml_reader_.attributes()) {
    xml_writer_->writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
  }
}

// Runs after the rollback, so it writes a whole element of its own. XML and JSON errors carry the
// file size and CSV errors do not; JSON puts the parser's message in the content instead of a
// detail attribute.
void LoadedFileWriter::WriteRepresentationError(const LoadedFileNames& names, uint64_t size) {
  switch (options_.type) {
    case LoadFileType::kCsv:
      reply_.AppendText("<file type=\"error\" file-type=\"csv\" detail=\"CSV soubor se nepodarilo parsovat\" name=\"");
      WriteNameAttributes(names, false);
      reply_.AppendText("\"/>");
      return;
    case LoadFileType::kXml:
      reply_.AppendText("<file type=\"error\" detail=\"Pri parsovani doslo k chybe\" file-type=\"xml\" name=\"");
      WriteNameAttributes(names, true);
      WriteFileSize(size);
      reply_.AppendText("\"/>");
      return;
    case LoadFileType::kJson:
      reply_.AppendText("<file type=\"error\" file-type=\"json\" name=\"");
      WriteNameAttributes(names, true);
      WriteFileSize(size);
      reply_.AppendText("\">");
      AppendEscaped(json_error_.toStdString());
      reply_.AppendText("</file>");
      return;
    default:
      WriteError(names, kFileReadFailed);
      return;
  }
}

}  // namespace vantorel
