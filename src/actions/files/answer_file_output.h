#pragma once
// The file output of one outgoing request's answer (coding "file"): the
// request's action element gives the settings as a save-file element does,
// the answer body the content, the answer's file name the name when the
// element gives none. The file goes to a path beneath the instance's roots
// or into a file store, answered in the handlers' external form
// (<saved-as-file name=".." path=".." or <attached name=".." path="..")
// into `reply`.
#include <QDomElement>

#include "actions/files/file_output.h"
#include "actions/files/file_output_host.h"
#include "server_core/net/http_file_output.h"

namespace NSquemot {
class Buffer;
}

namespace vantorel {

struct RequestFrame;
class UserEntry;

class AnswerFileOutput final : public HttpFileOutput {
 public:
  // Everything given outlives the output.
  AnswerFileOutput(FileOutputHost& host, RequestFrame& frame, const QDomElement& element, UserEntry* caller,
                   NSquemot::Buffer& reply);

  [[nodiscard]] bool BuildFileContent(std::string_view body, std::u16string_view default_name,
                                      HttpFileContent& content) override;
  [[nodiscard]] bool AttachFile(const HttpFileContent& content) override;
  [[nodiscard]] bool SaveFileToPath(const HttpFileContent& content) override;

 private:
  // The code page the content is written in: bytes stay bytes.
  int32_t WrittenCodePage() const;

  FileOutputHost& host_;
  RequestFrame& frame_;
  QDomElement element_;
  UserEntry* caller_;
  NSquemot::Buffer& reply_;
  FileOutputSettings settings_;
  FileOutputRooms rooms_;
  std::u16string zip_entry_;
};

}  // namespace vantorel
