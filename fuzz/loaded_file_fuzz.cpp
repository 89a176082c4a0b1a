// The CSV and XML forms of any file stay well-formed inside the reply: the
// first byte picks the form, the code page, the separator and the quote;
// the rest is the file, written twice so that the reused XML writer meets
// a file after a failed one.
#include <QXmlStreamReader>
#include <cstddef>
#include <cstdint>
#include <string>

#include "actions/files/loaded_file_writer.h"
#include "foundation/buffer/buffer.h"
#include "fuzz_expect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  vantorel::LoadedFileOptions options;
  options.type = (choice & 1) != 0 ? vantorel::LoadFileType::kXml : vantorel::LoadFileType::kCsv;
  static constexpr int32_t kCodePages[] = {65001, 1250, -1, 0};
  options.code_page = kCodePages[(choice >> 1) & 3];
  options.code_page_given = (choice & 8) != 0;
  options.separator = (choice & 16) != 0 ? u',' : u';';
  options.quote = (choice & 32) != 0 ? u'"' : 0;
  options.line_separator = (choice & 64) != 0 ? u'|' : 0;
  options.header = (choice & 128) != 0 ? 1 : 0;
  options.reply_bound = 1 << 24;

  NSquemot::Buffer reply;
  reply.AppendText("<r>");
  {
    vantorel::LoadedFileWriter writer(reply, options);
    const auto* bytes = reinterpret_cast<const char*>(data + 1);
    writer.WriteFile({"f", "p", true, {}, false}, bytes, size - 1);
    writer.WriteFile({"g", "p", true, "z", true}, bytes, size - 1);
  }
  reply.AppendText("</r>");
  std::string text;
  reply.MoveToStdString(text);
  QXmlStreamReader check(QByteArray::fromRawData(text.data(), static_cast<int>(text.size())));
  while (!check.atEnd()) (void)check.readNext();
  Expect(!check.hasError(), "the reply is not well-formed");
  return 0;
}
