/*
 * Exercises a stream that creates its file with access for the owner alone, writes to it, gives
 * back no bytes on reading and deletes the file on destruction. Creation must fail, leaving
 * everything as it was, when a file or symbolic link already has the path. The fixture gives each
 * test a temporary directory of its own.
 */
#include "foundation/buffer/file_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

class FileStreamTest : public testing::Test {
 protected:
  std::string Path(const char* name) const { return directory_ / name; }

  vantorel::test_support::TemporaryDirectory directory_;
};

TEST_F(FileStreamTest, WritesANewPrivateFileAndRemovesIt) {
  const std::string path = Path("out.xml");
  {
    std::unique_ptr<FileStream> stream;
    ASSERT_TRUE(FileStream::Create(ToUtf16(path), &stream));
    uint32_t written = 0;
    EXPECT_EQ(stream->Write("<a/>", 4, &written), S_OK);
    EXPECT_EQ(written, 4u);
    char byte;
    // Starts non-zero, so the 0 checked below must have been stored by Read.
    uint32_t read = 9;
    EXPECT_EQ(stream->Read(&byte, 1, &read), S_OK);
    EXPECT_EQ(read, 0u);
    void* object = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(stream->Seek(0, 0, nullptr), STG_E_INVALIDFUNCTION);

    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "<a/>");
  }
  // The inner block has ended and destroyed the stream, which must have taken the file with it.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(FileStreamTest, NeverOpensAnExistingFileOrLink) {
  const std::string existing = Path("existing");
  std::ofstream(existing) << "keep";
  const std::string link = Path("link");
  // The target does not exist, so a creation that followed the link would make it, and the access
  // check after the loop would notice.
  ASSERT_EQ(symlink(Path("target").c_str(), link.c_str()), 0);
  for (const std::string& path : {existing, link}) {
    SCOPED_TRACE(path);
    std::unique_ptr<FileStream> stream;
    EXPECT_FALSE(FileStream::Create(ToUtf16(path), &stream));
    EXPECT_EQ(stream, nullptr);
  }
  EXPECT_NE(access(Path("target").c_str(), F_OK), 0);
  std::ifstream file(existing);
  std::string content;
  file >> content;
  EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace NSquemot
