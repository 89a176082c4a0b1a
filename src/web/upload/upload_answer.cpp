/*
 * Parses an upload form, hands its files to the target one by one and builds the result page from
 * what came of it. A single error text carries the outcome: while it is empty the loop goes on,
 * and the page builder takes it as success. Only a malformed form changes the status, to 400; a
 * refused or failed file is told on the page alone, with status 200.
 */
#include "web/upload/upload_answer.h"

#include "foundation/text/utf.h"
#include "web/upload/result_page.h"
#include "web/upload/upload_form.h"

namespace vantorel {
namespace {

constexpr std::string_view kMalformedFormText = "Nerozpoznany format vstupu, kontaktujte spravce.";
constexpr std::string_view kEmptyFileText = "Neni povoleno prikladani prazdych souboru.";
constexpr std::string_view kCreateFailedText = "Nepodarilo se zalozit soubor.";
constexpr std::string_view kWriteFailedText = "Zapis do souboru se nezdaril.";
constexpr std::string_view kDatabaseFailedText = "Zapis do databaze se nezdaril.";
constexpr std::size_t kMimeTypeLimit = 127;

std::string_view UploadErrorText(ReceivedUploadError error) {
  switch (error) {
    case ReceivedUploadError::kNone:
      return {};
    case ReceivedUploadError::kCreate:
      return kCreateFailedText;
    case ReceivedUploadError::kWrite:
      return kWriteFailedText;
    case ReceivedUploadError::kDatabase:
      return kDatabaseFailedText;
  }
  // A value outside the enumeration must still yield a text, since an empty one would count as a
  // stored file.
  return kDatabaseFailedText;
}

bool IsRestrictedName(std::string_view name) {
  if (name.empty() || name.size() > kMimeTypeLimit) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front())) return false;
  for (const char c : name) {
    if (!alnum(c) && std::string_view("!#$&-^_.+").find(c) == std::string_view::npos) return false;
  }
  return true;
}

void AppendListed(std::string& list, std::string_view entry) {
  if (!list.empty()) list.push_back('*');
  list.append(entry);
}

}  // namespace

// The split is at the first slash and a further one is not an allowed character, so "a/b/c" fails,
// as does "text/html; charset=x" for its semicolon and space.
bool IsLearnableMimeType(std::string_view type) {
  const std::size_t slash = type.find('/');
  return type.size() <= kMimeTypeLimit && slash != std::string_view::npos && IsRestrictedName(type.substr(0, slash)) &&
         IsRestrictedName(type.substr(slash + 1));
}

UploadAnswer AnswerUpload(std::string_view body, std::string_view boundary, const UploadOptions& options,
                          int64_t user_key, UploadTarget& target, const std::optional<std::string>& page_template,
                          int body_file, const std::vector<std::size_t>* delimiters) {
  UploadAnswer answer;
  const UploadForm form = ParseUploadForm(body, boundary, options.learn_mimes, delimiters);
  std::string_view error;
  std::string names;
  std::string sizes;
  std::string urls;
  if (form.malformed) {
    answer.status = 400;
    error = kMalformedFormText;
  }
  for (std::size_t i = 0; error.empty() && i < form.files.size(); ++i) {
    const UploadedFile& file = form.files[i];
    if (file.data.empty() && options.no_zero_size_files) {
      error = kEmptyFileText;
      break;
    }
    // Only the part behind the last dot counts: "a.tar.gz" gives "gz", and a name without a dot or
    // ending in one gives an empty extension.
    const std::size_t dot = file.name.rfind(u'.');
    const std::u16string_view extension =
        dot == std::u16string::npos ? std::u16string_view() : std::u16string_view(file.name).substr(dot + 1);
    if (!file.content_type.empty() && !extension.empty() && IsLearnableMimeType(file.content_type)) {
      target.LearnMimeType(extension, file.content_type);
    }
    ReceivedUpload upload{file.data, extension, user_key, file.name};
    // The file's data points into body, and the open file holds body from its start, so the
    // distance between the two pointers is the data's offset in that file.
    if (body_file >= 0) {
      upload.data_file = body_file;
      upload.data_offset = static_cast<uint64_t>(file.data.data() - body.data());
    }
    std::u16string url;
    error = UploadErrorText(target.Store(upload, url));
    if (!error.empty()) break;
    AppendListed(names, file.sent_name);
    AppendListed(sizes, std::to_string(file.data.size()));
    AppendListed(urls, NSquemot::ToUtf8(url));
  }
  // A malformed form that yielded no file parts is answered by the status alone.
  if (form.files.empty() || !page_template) return answer;
  const std::string description = NSquemot::ToUtf8(form.description);
  const std::string types = NSquemot::ToUtf8(form.types);
  answer.page = BuildUploadResultPage(*page_template, {error, names, sizes, urls, description, types});
  return answer;
}

}  // namespace vantorel
