#pragma once
// The file elements of a load-files reply: one file's or one archive entry's
// bytes in the representation the request chose (hexadecimal, Base64, text,
// CSV rows, XML written again, JSON as XML), or the element that says why
// they could not be given. Names, paths, texts and parser messages are
// XML-escaped; hexadecimal and Base64 go straight into one reply segment
// sized for the result. The XML reader and writer are made once per request
// and reused for every file; they load no DTD, resolve no external entity
// and bound the depth and the expansion of entities. The whole reply is
// bounded: a file whose element would pass what is left of the bound gets
// its error element instead.
#include <QBuffer>
#include <QByteArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// The file-type codes of the request.
enum class LoadFileType : uint8_t { kHex = 0, kXml = 1, kCsv = 3, kText = 4, kBase64 = 5, kJson = 6 };

// The reply texts of a file that could not be given.
inline constexpr char kFileOpenFailed[] = "Soubor se nepodarilo otevrit";
inline constexpr char kFileReadFailed[] = "Ze souboru se nepodarilo cist";
inline constexpr char kZipOpenFailed[] = "Zip soubor se nepodarilo otevrit";
inline constexpr char kZipInfoFailed[] = "Nepodarilo se nacist informace o obsahu zip archivu";
inline constexpr char kZipEntryOpenFailed[] = "Obsah zipoveho archivu se nepodarilo otevrit";
inline constexpr char kZipEntryShort[] = "Obsah zipoveho archivu se nacist";
inline constexpr char kZipEntryTooLarge[] = "Obsah zipoveho archivu prekracuje povolenou velikost";
inline constexpr char kZipEntryDamaged[] = "Obsah zipoveho archivu je poskozen";
inline constexpr char kReplyBoundReached[] = "Soubor se do odpovedi nevejde";

struct LoadedFileOptions {
  LoadFileType type = LoadFileType::kHex;
  int32_t code_page = 0;  // resolved: -1, 65001 or a Windows code page
  bool code_page_given = false;
  char16_t separator = u';';
  char16_t line_separator = 0;  // 0: CR or LF
  char16_t quote = 0;           // 0: none
  uint8_t header = 0;           // leading CSV records left out
  uint64_t reply_bound = 0;     // the most bytes the file elements may add
};

// How one file is named in its elements (UTF-8, unescaped).
struct LoadedFileNames {
  std::string_view name;
  std::string_view path;  // the requested path
  bool has_path = false;
  std::string_view zip_name;  // the entry's full name
  bool in_zip = false;
};

class LoadedFileWriter {
 public:
  // The deepest element nesting and the most entity expansion an XML file
  // may have.
  static constexpr int kDeepestXml = 256;
  static constexpr int kEntityExpansionLimit = 4096;

  LoadedFileWriter(NSquemot::Buffer& reply, const LoadedFileOptions& options);
  LoadedFileWriter(const LoadedFileWriter&) = delete;
  LoadedFileWriter& operator=(const LoadedFileWriter&) = delete;

  // Whether `size` raw bytes may still be read: every representation writes
  // at least as many bytes as it reads, less the few a code page saves.
  bool MayRead(uint64_t size) const { return size <= left_; }

  // The file element of `size` bytes (or, when it would pass the bound or
  // the representation fails, the file's error element).
  void WriteFile(const LoadedFileNames& names, const char* bytes, uint64_t size);
  // The error element of step 5 with `message`.
  void WriteError(const LoadedFileNames& names, std::string_view message);

 private:
  // Writes the representation after the opening part; false when the bytes
  // do not parse (the caller rolls back and writes the error element).
  [[nodiscard]] bool WriteContent(const char* bytes, uint64_t size);
  void WriteText(const char* bytes, uint64_t size);
  [[nodiscard]] bool WriteCsv(const char* bytes, uint64_t size);
  [[nodiscard]] bool WriteXml(const char* bytes, uint64_t size);
  void CopyStartElement();
  void WriteEncoded(const char* bytes, uint64_t size);
  void WriteNameAttributes(const LoadedFileNames& names, bool zip_first);
  void WriteFileSize(uint64_t size);
  void WriteRepresentationError(const LoadedFileNames& names, uint64_t size);
  std::u16string WideText(const char* bytes, uint64_t size) const;
  void AppendEscaped(std::string_view text);

  NSquemot::Buffer& reply_;
  LoadedFileOptions options_;
  uint64_t left_;
  QXmlStreamReader xml_reader_;
  QByteArray xml_output_;
  QBuffer xml_device_;
  // Made again after a file that failed halfway.
  std::unique_ptr<QXmlStreamWriter> xml_writer_;
  QString json_error_;
};

}  // namespace vantorel
