/*
 * Turns the answer of an outgoing request into a file, either in a file store or at a path.
 * BuildFileContent has to run first: it fills `settings_` from the body and the action element,
 * and the two writing methods take name, content and code page from there, not from the content
 * passed to them.
 */
#include "actions/files/answer_file_output.h"

#include "actions/action_frame.h"
#include "database/server_database.h"
#include "foundation/identity/request_context.h"
#include "foundation/text/utf.h"

namespace vantorel {

AnswerFileOutput::AnswerFileOutput(FileOutputHost& host, RequestFrame& frame, const QDomElement& element,
                                   UserEntry* caller, NSquemot::Buffer& reply)
    : host_(host), frame_(frame), element_(element), caller_(caller), reply_(reply) {}

bool AnswerFileOutput::BuildFileContent(std::string_view body, std::u16string_view default_name,
                                        HttpFileContent& content) {
  // Starts from fresh settings so that nothing of an earlier answer is carried over.
  settings_ = FileOutputSettings();
  // The body is kept as it came unless the element asks for a coding.
  settings_.type = kFileTypeRaw;
  settings_.code_page = host_.DefaultCodePage();
  // Set before the element is read, as the name to fall back on.
  if (!default_name.empty()) settings_.orig_name = std::u16string(default_name);
  settings_.bytes.assign(body);
  const FileOutputContext context = FileOutputContextOf(frame_, host_);
  if (!vantorel::BuildFileContent(context, element_, settings_, FileContentSource::kGiven, nullptr, &frame_.request)) {
    return false;
  }
  // Kept in a member because the later calls only hold a view of the converted name.
  if (settings_.zip_entry) zip_entry_ = NSquemot::ToUtf16(*settings_.zip_entry);
  content.attach = settings_.attach;
  content.name = settings_.path_and_name.value_or(std::u16string());
  content.bytes.clear();
  return true;
}

// A csv answer keeps the code page of the settings, while raw, pdf or json content gives
// kCodePageBytes and is written without conversion.
int32_t AnswerFileOutput::WrittenCodePage() const {
  const bool text = settings_.type == kFileTypeXml || settings_.type == kFileTypeTxt || settings_.type == kFileTypeCsv;
  return text ? settings_.code_page : kCodePageBytes;
}

bool AnswerFileOutput::AttachFile(const HttpFileContent& /*content*/) {
  FillFileOutputRooms(host_, rooms_);
  // The store records are written through the main connection, so it must be open before it is
  // dereferenced below.
  if (!OpenFileOutputMain(host_, frame_)) return false;
  bool result = true;
  FileAttachCall call;
  call.name = settings_.path_and_name ? std::u16string_view(*settings_.path_and_name) : std::u16string_view();
  call.content = settings_.Content();
  call.code_page = WrittenCodePage();
  call.caller = FileSaveCallerOf(caller_);
  if (settings_.zip_entry) call.zip_entry = zip_entry_;
  call.result = &result;
  // AttachFile also answers true when it has written a refusal, so `result`, which the refusal is
  // given, has to hold as well. Setting its address also selects the external reply form.
  return vantorel::AttachFile(rooms_.attach, frame_.log, reply_, **frame_.main_database, call) && result;
}

bool AnswerFileOutput::SaveFileToPath(const HttpFileContent& /*content*/) {
  FillFileOutputRooms(host_, rooms_);
  bool result = true;
  FileSaveCall call;
  call.path = settings_.path_and_name ? std::u16string_view(*settings_.path_and_name) : std::u16string_view();
  call.content = settings_.Content();
  call.code_page = WrittenCodePage();
  call.caller = FileSaveCallerOf(caller_);
  if (settings_.zip_entry) call.zip_entry = zip_entry_;
  call.result = &result;
  return vantorel::SaveFileToPath(rooms_.save, frame_.log, reply_, call) && result;
}

}  // namespace vantorel
