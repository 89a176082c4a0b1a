#pragma once
// Storing an outgoing request's answer as a file: the file-output routine of
// the application context, reached through this interface because it lives
// above the server core. Until that routine exists the stand-in refuses, so
// a request for file output reports a failed conversion.
#include <string>
#include <string_view>

namespace vantorel {

// What the file-output routine made of an answer body.
struct HttpFileContent {
  std::string bytes;    // the file's content
  std::u16string name;  // target name or path; empty: none recognised
  bool attach = false;  // attach to a store rather than save to a path
};

class HttpFileOutput {
 public:
  virtual ~HttpFileOutput() = default;

  // Builds the file from the answer body, with `default_name` (the answer's
  // file name, reduced to a base name) when the caller's element names none.
  [[nodiscard]] virtual bool BuildFileContent(std::string_view body, std::u16string_view default_name,
                                              HttpFileContent& content) = 0;
  [[nodiscard]] virtual bool AttachFile(const HttpFileContent& content) = 0;
  [[nodiscard]] virtual bool SaveFileToPath(const HttpFileContent& content) = 0;
};

// The file context of one conversion: the output routine and the caller's
// success mark, which a failure clears.
struct HttpFileContext {
  HttpFileOutput* output = nullptr;
  bool* success = nullptr;
};

// Refuses every file: the file-output routine is not there yet.
HttpFileOutput& StandInHttpFileOutput();

}  // namespace vantorel
