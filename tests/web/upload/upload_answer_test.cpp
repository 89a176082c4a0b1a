// The answer to a received upload: files stored in order until the first
// error, the page listing only what was stored, the statuses, and the MIME
// types learned from a form.
#include "web/upload/upload_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

// Runs AnswerUpload on hand-built multipart bodies against a target that keeps what it is given in
// memory, then compares status, page and the calls that arrived. AnswerFilePart makes the parts,
// the tests add the closing "--b--" line and pass "b" as the boundary. Store notes a call before
// deciding whether it fails, so the recorded count includes the failing call. Each table row gets
// a fresh target, since both the counts and the generated URLs depend on the calls already made.
class RecordingTarget final : public UploadTarget {
 public:
  ReceivedUploadError Store(const ReceivedUpload& upload, std::u16string& url) override {
    stored.push_back({std::string(upload.data), std::u16string(upload.extension), upload.user_key,
                      std::u16string(upload.sent_name)});
    // The size already includes this call, so fail_at counts from 1: with 2 the second file fails,
    // and 0 never matches. A failing call leaves url as it was.
    if (stored.size() == fail_at) return failure;
    // The last character is the number of the call, so the first file ends in 1 and the second in
    // 2. It is a single digit and holds for nine files at most.
    url = u"files/000000000/000000000/00000000" + std::u16string(1, static_cast<char16_t>(u'0' + stored.size()));
    return ReceivedUploadError::kNone;
  }
  void LearnMimeType(std::u16string_view extension, std::string_view type) override {
    learned.emplace_back(std::u16string(extension), std::string(type));
  }

  struct Stored {
    std::string data;
    std::u16string extension;
    int64_t key;
    std::u16string name;
  };
  std::vector<Stored> stored;
  std::vector<std::pair<std::u16string, std::string>> learned;
  std::size_t fail_at = 0;  // the store call that fails; 0 none
  ReceivedUploadError failure = ReceivedUploadError::kNone;
};

std::string AnswerFilePart(const std::string& name, const std::string& data, const std::string& type = "") {
  // The final CR LF belongs to the delimiter that must follow, so a part is only complete once
  // another part or "--b--" is appended. An empty type leaves the whole Content-Type header out.
  return "--b\r\nContent-Disposition: form-data; name=\"inpName\"; filename=\"" + name + "\"\r\n" +
         (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" + data + "\r\n";
}

// Bars keep the five values apart, so a row can check them all in one string; several files share
// a value's place, joined by "*".
const std::string kPage = "<!--FAIL-->|<!--EDESC-->|<!--FILENAME-->|<!--FILESIZE-->|<!--URL-->";

TEST(UploadAnswerTest, FilesStoredUntilTheFirstError) {
  struct Row {
    const char* what;
    std::string body;
    UploadOptions options;
    std::size_t fail_at;
    ReceivedUploadError failure;
    // A refused or failed file still answers 200 and tells of the error only in the page; 400 is
    // for a malformed form.
    int status;
    std::size_t store_calls;
    std::string page;
  };
  const std::string two = AnswerFilePart("a.txt", "alpha") + AnswerFilePart("b", "") + "--b--\r\n";
  // After an error the name, size and URL places stay empty, even where the first file was stored.
  // A form that turns out malformed after a good file stores nothing, because its store count is
  // 0.
  const Row rows[] = {
      {"two files",
       two,
       {},
       0,
       ReceivedUploadError::kNone,
       200,
       2,
       "false||a.txt*b|5*0|files/000000000/000000000/000000001*files/000000000/000000000/000000002"},
      {"an empty file refused",
       two,
       {.no_zero_size_files = true},
       0,
       ReceivedUploadError::kNone,
       200,
       1,
       "true|Neni povoleno prikladani prazdych souboru.|||"},
      {"create fails", two, {}, 1, ReceivedUploadError::kCreate, 200, 1, "true|Nepodarilo se zalozit soubor.|||"},
      {"write fails on the second, the first stays",
       two,
       {},
       2,
       ReceivedUploadError::kWrite,
       200,
       2,
       "true|Zapis do souboru se nezdaril.|||"},
      {"records fail", two, {}, 1, ReceivedUploadError::kDatabase, 200, 1, "true|Zapis do databaze se nezdaril.|||"},
      {"malformed after a file",
       AnswerFilePart("a.txt", "alpha") + AnswerFilePart("b", "beta"),
       {},
       0,
       ReceivedUploadError::kNone,
       400,
       0,
       "true|Nerozpoznany format vstupu, kontaktujte spravce.|||"},
      {"malformed without a file",
       "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--b--\r\n",
       {},
       0,
       ReceivedUploadError::kNone,
       400,
       0,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingTarget target;
    target.fail_at = row.fail_at;
    target.failure = row.failure;
    const UploadAnswer answer = AnswerUpload(row.body, "b", row.options, 42, target, kPage);
    EXPECT_EQ(answer.status, row.status);
    EXPECT_EQ(target.stored.size(), row.store_calls);
    EXPECT_EQ(answer.page, row.page);
  }
}

TEST(UploadAnswerTest, WhatTheTargetIsGiven) {
  RecordingTarget target;
  // Only the text after the last dot is the extension, without the dot: "report.final.pdf" gives
  // "pdf", and "noext" gives an empty one.
  const std::string body =
      AnswerFilePart("C:\\dir\\report.final.pdf", "x") + AnswerFilePart("noext", "y") + "--b--\r\n";
  const UploadAnswer answer = AnswerUpload(body, "b", {}, 42, target, std::nullopt);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.page, "");  // no template: no page
  ASSERT_EQ(target.stored.size(), 2U);
  EXPECT_EQ(target.stored[0].data, "x");
  EXPECT_EQ(target.stored[0].extension, u"pdf");
  EXPECT_EQ(target.stored[0].key, 42);
  EXPECT_EQ(target.stored[0].name, u"report.final.pdf");
  EXPECT_EQ(target.stored[1].extension, u"");
}

TEST(UploadAnswerTest, OnlyPlainMediaTypesAreLearned) {
  struct Row {
    std::string type;
    bool learned;
  };
  // The last two rows sit on either side of the length limit: "a/" with 125 letters is 127
  // characters and is learned, one letter more makes 128 and is not.
  const Row rows[] = {
      {"application/x-thing", true},
      {"Application/Vnd.ms-Excel", true},   // the form lower-cases it
      {"text/plain; charset=utf-8", true},  // parameters are not part of the type
      {"text/h<tml>", false},
      {"text/html\tx", false},
      {"text/", false},
      {"/plain", false},
      {"text/pl ain", false},
      {"text/plain/x", false},
      {"-text/plain", false},
      {"a/" + std::string(126, 'b'), false},
      {"a/" + std::string(125, 'b'), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    RecordingTarget target;
    UploadOptions options;
    options.learn_mimes = true;
    (void)AnswerUpload(AnswerFilePart("f.abc", "1", row.type) + "--b--\r\n", "b", options, 1, target, std::nullopt);
    EXPECT_EQ(target.learned.size(), row.learned ? 1U : 0U);
    // The count check above does not stop the test, so the emptiness test keeps a failure there
    // from reading a missing element.
    if (row.learned && !target.learned.empty()) EXPECT_EQ(target.learned[0].first, u"abc");
  }
  // Default options leave learning off, even for a type that the table shows to be acceptable.
  RecordingTarget without;
  (void)AnswerUpload(AnswerFilePart("f.abc", "1", "text/plain") + "--b--\r\n", "b", {}, 1, without, std::nullopt);
  EXPECT_TRUE(without.learned.empty());
}

}  // namespace
}  // namespace vantorel
