/*
 * Builds the pieces of a file action's answer in the caller's buffer and the log line for a
 * refused path. Names and directories pass through XML escaping, while the fixed pieces and the
 * refusal text go in as they are, so a refusal text must already be fit for an attribute value.
 * The elements stay open: no closing bracket is written here, and the caller has to end them.
 */
#include "actions/files/file_reply.h"

#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/encoding/xml_escape.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

void AppendFileReplyText(NSquemot::Buffer& reply, std::string_view text) {
  reply.AppendCopy(text.data(), static_cast<int64_t>(text.size()));
}

// Escapes a copy, so the caller's view is not changed.
void AppendFileReplyName(NSquemot::Buffer& reply, std::u16string_view text) {
  std::u16string escaped(text);
  NSquemot::XmlEscapeW(escaped);
  reply.AppendWString(escaped);
}

}  // namespace

// Both parts are views into `path`, whose text must outlive them. Either separator counts:
// "a/b\c.txt" gives the name "c.txt" and the directory "a/b", while "/c.txt" and "c.txt" both give
// an empty directory.
FilePathParts SplitFilePath(std::u16string_view path) {
  const std::size_t last = path.find_last_of(u"\\/");
  if (last == std::u16string_view::npos) return {path, {}};
  return {path.substr(last + 1), path.substr(0, last)};
}

void WriteFileSaved(NSquemot::Buffer& reply, FileReplyMode mode, bool attached, std::u16string_view name,
                    std::u16string_view directory) {
  if (mode == FileReplyMode::kBatch) return;
  if (mode == FileReplyMode::kSingle) {
    AppendFileReplyText(reply, "<save-file type=\"ok\" name=\"");
  } else {
    AppendFileReplyText(reply, attached ? "<attached name=\"" : "<saved-as-file name=\"");
  }
  AppendFileReplyName(reply, name);
  AppendFileReplyText(reply, "\" path=\"");
  AppendFileReplyName(reply, directory);
  AppendFileReplyText(reply, "\"");
}

void WriteFileRefusal(NSquemot::Buffer& reply, FileReplyMode mode, std::string_view text, bool* result,
                      const FilePathParts* parts) {
  if (mode == FileReplyMode::kSingle) AppendFileReplyText(reply, "<save-file");
  if (mode == FileReplyMode::kBatch) AppendFileReplyText(reply, "<save-files");
  if (parts != nullptr) {
    AppendFileReplyText(reply, " type=\"error\" name=\"");
    AppendFileReplyName(reply, parts->name);
    AppendFileReplyText(reply, "\" path=\"");
    AppendFileReplyName(reply, parts->directory);
    AppendFileReplyText(reply, "\" descr=\"");
  } else {
    AppendFileReplyText(reply, " type=\"error\" descr=\"");
  }
  AppendFileReplyText(reply, text);
  if (mode == FileReplyMode::kExternal) {
    // The flag is only ever cleared, and a saved file does not set it, so it has to be true before
    // the call for the refusal to show.
    if (result != nullptr) *result = false;
  } else {
    AppendFileReplyText(reply, "\"");
  }
}

void LogFilePathRefusal(NSquemot::GeneralLog* instance_log, int64_t key, std::u16string_view display_name,
                        std::u16string_view path) {
  if (instance_log == nullptr) return;
  // Key 12, name "Eva" and path "../x" give "User: 12(Eva) Path: ../x".
  std::string line = "User: " + std::to_string(key) + "(";
  NSquemot::AppendUtf8(line, display_name);
  line += ") Path: ";
  NSquemot::AppendUtf8(line, path);
  (void)instance_log->LogText(kMsgFilePathRefused, line.c_str());
}

}  // namespace vantorel
