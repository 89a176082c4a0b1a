#pragma once
// BuildFileContent: turns one file element of a request (save-file, a file of
// save-files, or the element of an outgoing request whose answer is kept as a
// file) into the settings of the file to write and its content.
//
// The settings are read in a fixed order from the element's attributes
// (codepage, file-type, path, name, content-prefix, not-replace, attach,
// jsdelay, title, zip, zipped-file); what an attribute leaves alone keeps
// the value the caller preset, which is how save-files hands its own
// attributes to its files as defaults. The content is then built by type:
// hex and base64 decoded to bytes, XML serialised, HTML rendered to PDF, jsn
// XML turned into JSON, and text taken as the element's inner markup with
// its entities resolved. Given bytes (an answer body) take the place of the
// element's children.
#include <QDomElement>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "actions/files/file_content.h"
#include "actions/pdf/pdf_converter.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

// File type codes.
inline constexpr uint8_t kFileTypeHex = 0;
inline constexpr uint8_t kFileTypeXml = 1;
inline constexpr uint8_t kFileTypePdf = 2;
inline constexpr uint8_t kFileTypeCsv = 3;
inline constexpr uint8_t kFileTypeTxt = 4;
inline constexpr uint8_t kFileTypeBase64 = 5;
inline constexpr uint8_t kFileTypeJson = 6;
inline constexpr uint8_t kFileTypeRaw = 254;

struct FileOutputSettings {
  uint8_t type = kFileTypeTxt;
  int32_t code_page = 0;
  // The directory part ("/"-separated) and the name: the file to write, or
  // the zip archive.
  std::optional<std::u16string> path_and_name;
  std::optional<std::u16string> orig_name;  // the name as the client wrote it
  bool replace_markers = true;
  bool attach = false;
  bool pdf_source_xml = false;
  std::optional<std::string> zip_entry;  // UTF-8; none when not zipping
  uint16_t javascript_delay = 0;         // milliseconds
  std::optional<std::string> title;      // UTF-8
  std::u16string content_prefix;
  // The content: UTF-16 text written in `code_page`, or with code page
  // kCodePageBytes the bytes.
  std::u16string text;
  std::string bytes;

  FileContent Content() const { return {text, bytes}; }
};

// Where the content comes from.
enum class FileContentSource : uint8_t {
  kNone,     // the settings only (save-files reads its defaults so)
  kElement,  // the element's children
  kGiven,    // the bytes the caller put into `bytes` (an answer body)
};

// What the routine needs besides the element.
struct FileOutputContext {
  int32_t default_code_page = 0;  // the instance's codepage setting
  PdfConverter* converter = nullptr;
  uint32_t pdf_timeout_seconds = kDefaultPdfTimeoutSeconds;
  // The caller's credentials for the resources a PDF page loads.
  std::u16string_view login_name;
  std::u16string_view password;
  NSquemot::GeneralLog* sink = nullptr;  // the request's messages
};

// Reads the settings and builds the content as the header says. `zip_mode`
// is the flag one save-files action shares between its files (null
// elsewhere); `request` the request element whose namespace declarations
// an XML content keeps (null: none). False when the PDF rendering or the
// JSON conversion failed.
[[nodiscard]] bool BuildFileContent(const FileOutputContext& context, const QDomElement& element,
                                    FileOutputSettings& settings, FileContentSource source, uint8_t* zip_mode,
                                    const QDomElement* request);

// Bytes of "local 8-bit text": UTF-8 when they are well-formed UTF-8, else
// the ANSI code page.
std::u16string ReadLocalText(std::string_view bytes);

}  // namespace vantorel
