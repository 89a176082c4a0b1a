/*
 * Encodes buffer content as base64, URL text or hex and compares it with fixed strings. Base64 and
 * URL encoding leave at most one segment, while hex encoding keeps the segments separate and
 * doubles the unread bytes of each.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/buffer/buffer.h"

namespace NSquemot {
namespace {

void AppendPieces(Buffer& buffer, const std::vector<std::string>& pieces) {
  for (const auto& piece : pieces) buffer.AppendCopy(piece.data(), static_cast<int64_t>(piece.size()));
}

std::string EncodedContent(Buffer& buffer) {
  std::string out;
  // Moves the content out, so checks on segments or size have to come before it.
  return buffer.MoveToStdString(out);
}

TEST(BufferEncoding, WholeContentEncodings) {
  struct Case {
    const char* name;
    void (Buffer::*encode)();
    std::vector<std::string> pieces;
    std::string expected;
  };
  // Base64 groups of three bytes cross segment borders: ab and cd give YWJj from abc, and d joins
  // the e. Encoding segment by segment would put padding in the middle.
  const Case cases[] = {
      {"base64 of three segments", &Buffer::Base64Encode, {"ab", "cd", "e"}, "YWJjZGU="},
      {"base64 of one byte", &Buffer::Base64Encode, {"a"}, "YQ=="},
      {"url of reserved and unreserved bytes", &Buffer::UrlEncode, {"a b", "/~"}, "a%20b%2F~"},
      {"url of a zero and high bytes", &Buffer::UrlEncode, {std::string("\0-\xC3\xA9", 4)}, "%00-%C3%A9"},
      {"url of an empty buffer", &Buffer::UrlEncode, {}, ""},
      {"base64 of an empty buffer", &Buffer::Base64Encode, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    AppendPieces(buffer, c.pieces);
    (buffer.*c.encode)();
    EXPECT_LE(buffer.SegmentCount(), 1u);
    EXPECT_EQ(EncodedContent(buffer), c.expected);
  }
}

TEST(BufferEncoding, HexEncodesEachSegmentInPlace) {
  const char head_bytes[] = {'\x00', '\xAB'};
  Buffer buffer = Buffer::BufferOverBytes(head_bytes, sizeof head_bytes);
  AppendPieces(buffer, {"\x01\xFF", "", "z"});
  // A partly read segment encodes only its unread bytes.
  char first[1];
  uint32_t read = 0;
  ASSERT_EQ(buffer.Read(first, 1, &read), S_OK);
  buffer.HexEncode();
  EXPECT_EQ(buffer.SegmentCount(), 3u);
  // The read consumed the zero byte, so AB, 01FF and 7A remain, and the empty piece adds no
  // segment.
  EXPECT_EQ(buffer.Available(), 2u + 4u + 2u);
  EXPECT_EQ(EncodedContent(buffer), "AB01FF7A");
}

}  // namespace
}  // namespace NSquemot
