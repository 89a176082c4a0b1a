// BuildFileContent over file elements made from the input, every type but
// pdf: the first byte picks the type, whether the rest is the element's
// content, a whole request or given bytes, and the zip attributes. Decoded
// bytes are what their text says, and a JSON content parses.
#include <QDomDocument>
#include <QJsonDocument>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "actions/files/file_output.h"
#include "foundation/encoding/base64.h"
#include "fuzz_expect.h"

namespace {

// The hexadecimal text of `bytes`, lower case.
std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    // The high half comes first, so 0xAF gives "af". The loop variable is unsigned because a
    // negative char would index before the table.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the cast through unsigned
  // char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  static constexpr const char* kTypes[] = {"txt", "xml", "hex", "base64", "json", "csv", "raw", "HEX "};
  // Bits 0 to 2 pick the type, 3 and 4 the form, 5 zip, 6 the flag pointer and 7 not-replace. So
  // 0x32 means type "hex", given bytes and zip.
  const uint8_t choice = data[0];
  const std::string type = kTypes[choice & 7];
  const int form = (choice >> 3) & 3;  // 0, 3: content, 1: whole request, 2: given bytes
  const bool zip = (choice & 32) != 0;
  const bool with_flag = (choice & 64) != 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

  // The start tag is left unclosed so that each form can end it its own way. The prefix "a" is
  // declared for content that uses it.
  const std::string head = R"(<r xmlns:a="urn:a"><f name="n.x" file-type=")" + type + "\"" +
                           (zip ? R"( zip="true")" : "") + ((choice & 128) != 0 ? R"( not-replace="true")" : "");
  std::string text;
  if (form == 1) {
    // The input supplies the whole document here, so its own attributes replace the chosen type,
    // zip and not-replace.
    text = rest;
  } else if (form == 2) {
    text = head + "/></r>";
  } else {
    // The rest goes in unescaped, so it can add child elements or close the element early.
    text = head + ">" + rest + "</f></r>";
  }
  QDomDocument document;
  // fromRawData does not copy, so the text must stay alive and unchanged during the parse. Input
  // that is not XML ends here.
  if (!document.setContent(QByteArray::fromRawData(text.data(), static_cast<int>(text.size())))) return 0;
  const QDomElement request = document.documentElement();
  const QDomElement element = request.firstChildElement();
  // Only a whole request can name pdf, as the type list has none. Trimming and lower-casing also
  // catch spellings such as " PDF ".
  if (element.isNull() || element.attribute(QStringLiteral("file-type")).trimmed().toLower() == "pdf") return 0;

  vantorel::FileOutputContext context;
  context.default_code_page = 65001;
  vantorel::FileOutputSettings settings;
  const auto source = form == 2 ? vantorel::FileContentSource::kGiven : vantorel::FileContentSource::kElement;
  // The given bytes go in through the same field the result is read from, so the checks below
  // compare with the untouched rest.
  if (form == 2) settings.bytes = rest;
  uint8_t flag = 0;
  const bool built =
      vantorel::BuildFileContent(context, element, settings, source, with_flag ? &flag : nullptr, &request);

  if (settings.type == vantorel::kFileTypeHex && form == 2) {
    // Each byte needs two digits, so seven characters allow at most three bytes.
    Expect(settings.bytes.size() <= rest.size() / 2, "hex bytes longer than half the text");
    // Only the decoded prefix is compared: "4A6bzz" decoded to two bytes must begin with "4a6b"
    // once lowered, and what follows is ignored.
    Expect(Lower(rest).compare(0, settings.bytes.size() * 2, Hex(settings.bytes)) == 0 || settings.bytes.empty(),
           "hex bytes are not what the text says");
  }
  if (settings.type == vantorel::kFileTypeBase64 && form == 2) {
    // Four characters carry at most three bytes, so eight allow six.
    Expect(settings.bytes.size() <= rest.size() * 3 / 4, "base64 bytes longer than the text allows");
  }
  if (settings.type == vantorel::kFileTypeJson && built) {
    QJsonParseError error{};
    (void)QJsonDocument::fromJson(
        QByteArray::fromRawData(settings.bytes.data(), static_cast<int>(settings.bytes.size())), &error);
    Expect(error.error == QJsonParseError::NoError, "the JSON content does not parse");
  }
  if (settings.type == vantorel::kFileTypeXml && settings.replace_markers && form != 2) {
    Expect(settings.text.find(u"#>##") == std::u16string::npos, "a marker was left");
  }
  // Given bytes are exempt because the field was filled before the call. Otherwise, bytes may
  // remain only under the code page that marks byte content.
  Expect(settings.code_page == vantorel::kCodePageBytes || settings.bytes.empty() || form == 2,
         "text content left bytes behind");
  return 0;
}
