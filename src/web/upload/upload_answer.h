#pragma once
// The answer to a received upload: the form taken apart, each file stored
// in arrival order until the first error, and the result page built from
// the template. Files stored before an error stay stored and are not listed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filestores/received_upload.h"

namespace vantorel {

// Where the files of an upload go.
class UploadTarget {
 public:
  UploadTarget() = default;
  UploadTarget(const UploadTarget&) = delete;
  UploadTarget& operator=(const UploadTarget&) = delete;

  // Stores one file; `url` gets its download path (the out-file prefix and
  // the stored name).
  [[nodiscard]] virtual ReceivedUploadError Store(const ReceivedUpload& upload, std::u16string& url) = 0;
  // Records the type of `extension` unless it has one.
  virtual void LearnMimeType(std::u16string_view extension, std::string_view type) = 0;

 protected:
  ~UploadTarget() = default;
};

struct UploadOptions {
  bool no_zero_size_files = false;
  bool learn_mimes = false;
};

struct UploadAnswer {
  int status = 200;
  std::string page;  // UTF-8; empty without a template or a file part
};

// `page_template` is the text of "retrieve.htm" (none: no page);
// `body_file` the open file that holds `body` from its start (a large
// body's temporary), or -1; `delimiters` the delimiters noted on receipt
// (UploadBody::delimiters), or null.
UploadAnswer AnswerUpload(std::string_view body, std::string_view boundary, const UploadOptions& options,
                          int64_t user_key, UploadTarget& target, const std::optional<std::string>& page_template,
                          int body_file = -1, const std::vector<std::size_t>* delimiters = nullptr);

// Whether `type` is a media type of the form type "/" subtype, both names
// as RFC 6838 restricts them, at most 127 bytes in all: only such a type is
// learned from an upload, so that no learned type carries header text.
bool IsLearnableMimeType(std::string_view type);

}  // namespace vantorel
