// Upload forms taken apart: files keep every byte up to their delimiter,
// names lose their directories and are read as UTF-8 or in the ANSI code
// page, and broken forms are malformed.
#include "web/upload/upload_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

// Takes hand-built forms apart with ParseUploadForm and compares the files, fields and malformed
// flag with what each row expects. The two table tests parse every body twice, once letting the
// parser search for delimiters and once handing it the offsets from NotedDelimiters, and both ways
// must agree. The part builders spell "--XyZ" out, so they and this constant have to change
// together. Parsed file data points into the body, which therefore has to outlive the form.
constexpr std::string_view kFormBoundary = "XyZ";

std::string FormFilePart(const std::string& file_name, const std::string& data, const std::string& type = "") {
  // The name goes in as given, without escaping, so a row that wants a quote inside it has to
  // write the backslash itself.
  std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"inpName\"; filename=\"" + file_name + "\"\r\n";
  if (!type.empty()) part += "Content-Type: " + type + "\r\n";
  // The last CR LF belongs to the next delimiter and not to the data; that is why data ending in
  // its own CR LF must come back with it intact.
  return part + "\r\n" + data + "\r\n";
}

std::string FormFieldPart(const std::string& name, const std::string& value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

constexpr std::string_view kFormClose = "--XyZ--\r\n";

// Every offset where CR LF "--" and `boundary` begins, as a large body's
// receipt notes them: a parse given them must take the form apart as one
// that searches.
std::vector<std::size_t> NotedDelimiters(std::string_view body, std::string_view boundary) {
  // The leading CR LF is part of the search, so a delimiter at the very start of a body is not in
  // the list and the parser has to recognise it without help.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  std::vector<std::size_t> found;
  // Only the text is matched, not what follows it, so "--XyZb" at the start of a line is noted as
  // well. The list holds candidates, and the parser must still check each one.
  for (std::size_t at = body.find(delimiter); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    found.push_back(at);
  }
  return found;
}

struct SentFile {
  std::string name;  // UTF-8
  std::string data;
};

TEST(UploadFormTest, FilesAndFields) {
  struct Row {
    const char* what;
    std::string body;
    std::vector<SentFile> files;
    // Compared with what the inpComment field brought, while types below is compared with inpType.
    std::u16string description;
    std::u16string types;
  };
  // Near misses that must remain data: a boundary followed by "b", one with no line break before
  // it, one with a single dash, and one followed by only one of the two closing dashes.
  const std::string boundary_inside = "a\r\n--XyZb --XyZ\r\n-XyZ\r\n--XyZ-";
  // Strings holding a NUL are given their length, as a plain literal would end at it. In the
  // cp1250 row the byte F8 cannot occur in UTF-8, so the name is read in the code page and yields
  // the same UTF-8 text as the row before.
  const Row rows[] = {
      {"two files in order",
       FormFilePart("a.txt", "alpha") + FormFilePart("b.bin", std::string("be\0ta", 5)) + std::string(kFormClose),
       {{"a.txt", "alpha"}, {"b.bin", std::string("be\0ta", 5)}},
       u"",
       u""},
      {"fields around the files, first ones count",
       FormFieldPart("inpComment", "first") + FormFilePart("a.txt", "x") + FormFieldPart("inpComment", "second") +
           FormFieldPart("inpType", "a;b") + FormFieldPart("inpType", "c") + std::string(kFormClose),
       {{"a.txt", "x"}},
       u"first",
       u"a;b"},
      {"empty file", FormFilePart("e", "") + std::string(kFormClose), {{"e", ""}}, u"", u""},
      {"data ending in CR LF",
       FormFilePart("crlf", "line\r\n") + std::string(kFormClose),
       {{"crlf", "line\r\n"}},
       u"",
       u""},
      {"data holding the boundary text",
       FormFilePart("b", boundary_inside) + std::string(kFormClose),
       {{"b", boundary_inside}},
       u"",
       u""},
      {"directories cut",
       FormFilePart("C:\\Users\\jan\\a.doc", "1") + FormFilePart("/home/jan/b.doc", "2") +
           FormFilePart("x/y\\z.txt", "3") + std::string(kFormClose),
       {{"a.doc", "1"}, {"b.doc", "2"}, {"z.txt", "3"}},
       u"",
       u""},
      {"UTF-8 name",
       FormFilePart("P\xC5\x99\xC3\xADloha.txt", "1") + std::string(kFormClose),
       {{"P\xC5\x99\xC3\xADloha.txt", "1"}},
       u"",
       u""},
      {"cp1250 name",
       FormFilePart("P\xF8\xEDloha.txt", "1") + std::string(kFormClose),
       {{"P\xC5\x99\xC3\xADloha.txt", "1"}},
       u"",
       u""},
      {"escaped quote in the name",
       FormFilePart("a\\\"<b>.txt", "1") + std::string(kFormClose),
       {{"a\"<b>.txt", "1"}},
       u"",
       u""},
      {"preamble before the first delimiter",
       "preamble\r\n" + FormFilePart("p", "1") + std::string(kFormClose),
       {{"p", "1"}},
       u"",
       u""},
      {"ten unknown fields",
       [] {
         std::string body;
         // Ten is the most unknown fields a form may carry; the malformed table shows that eleven
         // are too many.
         for (int i = 0; i < 10; ++i) body += FormFieldPart("other", "v");
         return body + FormFilePart("f", "1") + std::string(kFormClose);
       }(),
       {{"f", "1"}},
       u"",
       u""},
  };
  for (const Row& row : rows) {
    for (const bool noted : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (noted ? ", delimiters noted" : ""));
      const std::vector<std::size_t> delimiters = NotedDelimiters(row.body, kFormBoundary);
      const UploadForm form = ParseUploadForm(row.body, kFormBoundary, false, noted ? &delimiters : nullptr);
      EXPECT_FALSE(form.malformed);
      // Stops here on a wrong count, because the loop below indexes both lists.
      ASSERT_EQ(form.files.size(), row.files.size());
      for (std::size_t i = 0; i < row.files.size(); ++i) {
        EXPECT_EQ(form.files[i].sent_name, row.files[i].name);
        EXPECT_EQ(form.files[i].data, row.files[i].data);
        // The data must be a view into the body and not a copy. This holds for the empty file too,
        // whose pointer still has to lie within the body.
        EXPECT_GE(form.files[i].data.data(), row.body.data());
        EXPECT_LE(form.files[i].data.data() + form.files[i].data.size(), row.body.data() + row.body.size());
      }
      EXPECT_EQ(form.description, row.description);
      EXPECT_EQ(form.types, row.types);
    }
  }
}

TEST(UploadFormTest, MalformedForms) {
  struct Row {
    const char* what;
    std::string body;
    std::string_view boundary;
    // Files already taken apart stay in the form when it turns out malformed, so a caller has to
    // look at the flag before using them.
    std::size_t files_before;
  };
  std::string eleven_unknown;
  // The file comes after the eleventh unknown field, so parsing ends before reaching it and no
  // file is expected.
  for (int i = 0; i < 11; ++i) eleven_unknown += FormFieldPart("other", "v");
  eleven_unknown += FormFilePart("f", "1") + std::string(kFormClose);
  // A file counts only once the delimiter after it is found: without a closing one, "a" is ended
  // by the start of "b" and counts, while "b" does not.
  const Row rows[] = {
      {"no file", FormFieldPart("inpComment", "c") + std::string(kFormClose), kFormBoundary, 0},
      {"eleven unknown fields", eleven_unknown, kFormBoundary, 0},
      {"no closing delimiter", FormFilePart("a", "1") + FormFilePart("b", "2"), kFormBoundary, 1},
      {"part without a name",
       FormFilePart("a", "1") + "--XyZ\r\nContent-Disposition: form-data\r\n\r\nv\r\n" + std::string(kFormClose),
       kFormBoundary, 1},
      {"file part without a file name",
       "--XyZ\r\nContent-Disposition: form-data; name=\"inpName\"\r\n\r\nv\r\n" + std::string(kFormClose),
       kFormBoundary, 0},
      {"file name ending in a separator", FormFilePart("dir/", "1") + std::string(kFormClose), kFormBoundary, 0},
      {"NUL in the file name", FormFilePart(std::string("a\0b", 3), "1") + std::string(kFormClose), kFormBoundary, 0},
      {"control character in the file name", FormFilePart("a\tb", "1") + std::string(kFormClose), kFormBoundary, 0},
      {"header block without its end", "--XyZ\r\nContent-Disposition: form-data; name=\"inpName\"", kFormBoundary, 0},
      {"other boundary", FormFilePart("a", "1") + std::string(kFormClose), "Other", 0},
      {"empty boundary", FormFilePart("a", "1") + std::string(kFormClose), "", 0},
      {"empty body", "", kFormBoundary, 0},
  };
  for (const Row& row : rows) {
    for (const bool noted : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (noted ? ", delimiters noted" : ""));
      // Built from the row's own boundary. With "Other" the list is empty, and with an empty
      // boundary it holds each CR LF followed by two dashes; the form must be malformed either
      // way.
      const std::vector<std::size_t> delimiters = NotedDelimiters(row.body, row.boundary);
      const UploadForm form = ParseUploadForm(row.body, row.boundary, false, noted ? &delimiters : nullptr);
      EXPECT_TRUE(form.malformed);
      EXPECT_EQ(form.files.size(), row.files_before);
    }
  }
}

TEST(UploadFormTest, ContentTypesOnlyWhenAsked) {
  // The first type checks lower-casing and the cut at the semicolon, the second that extra blanks
  // before the value are dropped.
  const std::string body = FormFilePart("a.abc", "1", "Application/X-Thing; charset=utf-8") +
                           FormFilePart("b.txt", "2", "  text/plain") + std::string(kFormClose);
  const UploadForm with = ParseUploadForm(body, kFormBoundary, true);
  ASSERT_EQ(with.files.size(), 2U);
  EXPECT_EQ(with.files[0].content_type, "application/x-thing");
  EXPECT_EQ(with.files[1].content_type, "text/plain");
  const UploadForm without = ParseUploadForm(body, kFormBoundary, false);
  ASSERT_EQ(without.files.size(), 2U);
  // The header was sent, but without the flag its value is left empty.
  EXPECT_EQ(without.files[0].content_type, "");
}

}  // namespace
}  // namespace vantorel
