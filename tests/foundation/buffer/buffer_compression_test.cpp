/*
 * Compresses and inflates the segments of a buffer in place and compares the results with the
 * source text, with streams made directly by zlib and with the gzip tool. Null range ends stand
 * for the whole segment list; otherwise the range runs up to, but not including, its second
 * segment. A successful call puts its output where the input segments were and returns the
 * output's size. A refused call returns 0 and leaves content and segment count as they were, so a
 * stream that inflates to nothing needs a separate answer, kInflatedNothing.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/buffer/compression_format.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

// The repeated rows compress well, and the running number keeps them distinct, so misplaced blocks
// show up. Rows are added until the size is reached, then the last one is cut to hit it exactly.
std::string ReplyText(size_t size) {
  std::string text;
  for (int row = 0; text.size() < size; ++row) {
    text += "<row dkey=\"" + std::to_string(row) + "\"><name>Dokument " + std::to_string(row * 7) +
            "</name><state>ok</state></row>\n";
  }
  text.resize(size);
  return text;
}

// The fixed seed gives the same bytes on each run. Random bytes do not shrink, which makes the
// gzip form larger than its input.
std::string RandomBytes(size_t size) {
  std::mt19937 generator(17);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Appends `text` in segments of `piece` bytes.
void AppendInPieces(Buffer& buffer, const std::string& text, size_t piece) {
  // The last piece takes what remains, and an empty text appends nothing at all.
  for (size_t at = 0; at < text.size(); at += piece) {
    buffer.AppendCopy(text.data() + at, static_cast<int64_t>(std::min(piece, text.size() - at)));
  }
}

std::string CompressionContent(Buffer& buffer) {
  std::unique_ptr<char[]> flat;
  const uint64_t length = buffer.CopyToCharArray(&flat, false);
  // The explicit length keeps zero bytes inside compressed data, and the empty literal stands in
  // when no array was handed out.
  return std::string(flat ? flat.get() : "", length);
}

// zlib's own one-shot compression in a wrapper: 15 zlib, 31 gzip.
std::string Deflated(const std::string& text, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // The bound has to be asked after deflateInit2, as it depends on the chosen settings. Output
  // space of that size lets the single deflate call with Z_FINISH complete the stream; the string
  // is then cut to the bytes really written.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(BufferCompression, GzipOutputIsReadByGzip) {
  const std::string text = ReplyText(300000);
  Buffer buffer;
  AppendInPieces(buffer, text, 7000);
  const uint64_t size = buffer.Compress(nullptr, nullptr, -1, kGzipFormat, 6);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  EXPECT_EQ(buffer.Available(), size);

  const vantorel::test_support::TemporaryDirectory directory;
  const std::filesystem::path file = directory / "reply.gz";
  // The temporary stream closes at the end of this statement, so the file is complete before gzip
  // opens it.
  std::ofstream(file, std::ios::binary) << CompressionContent(buffer);
  FILE* gzip = popen(("gzip -dc " + file.string()).c_str(), "r");
  ASSERT_NE(gzip, nullptr);
  std::string inflated;
  char chunk[65536];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, gzip)) > 0) inflated.append(chunk, count);
  // The exit status matters beyond the text: gzip checks the checksum and length in the trailer
  // and exits with an error when they do not match.
  EXPECT_EQ(pclose(gzip), 0);
  EXPECT_TRUE(inflated == text);
}

TEST(BufferCompression, FormatsRoundTrip) {
  struct Case {
    const char* name;
    int compress_format;
    int decompress_format;
  };
  // Detection works from the zlib or gzip header. Raw deflate has no header, so its row names the
  // format on both sides.
  const Case cases[] = {{"zlib", kZlibFormat, kZlibFormat},
                        {"raw deflate", kRawDeflateFormat, kRawDeflateFormat},
                        {"gzip", kGzipFormat, kGzipFormat},
                        {"zlib read by detection", kZlibFormat, kZlibOrGzipFormat},
                        {"gzip read by detection", kGzipFormat, kZlibOrGzipFormat}};
  const std::string text = ReplyText(200000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    AppendInPieces(buffer, text, 3000);
    ASSERT_GT(buffer.Compress(nullptr, nullptr, -1, c.compress_format, 9), 0u);
    // The limit equals the text's size, so a result that just reaches the limit has to be
    // accepted.
    EXPECT_EQ(buffer.Decompress(nullptr, nullptr, c.decompress_format, text.size()), text.size());
    // Inflated text arrives in segments of 64 KiB, the last one partly filled: 200000 bytes need
    // 4.
    EXPECT_EQ(buffer.SegmentCount(), (text.size() + 0xFFFF) / 0x10000);
    EXPECT_TRUE(CompressionContent(buffer) == text);
  }
}

TEST(BufferCompression, DetectionAcceptsStreamsOfOtherWriters) {
  const std::string text = ReplyText(5000);
  for (const int window_bits : {15, 31}) {
    SCOPED_TRACE(window_bits);
    const std::string stream = Deflated(text, window_bits);
    Buffer buffer;
    // Split across segments, and a segment after the stream's end that stays.
    AppendInPieces(buffer, stream, 100);
    buffer.AppendText("tail");
    // The answer counts the 5000 inflated bytes and not the four of the tail.
    EXPECT_EQ(buffer.Decompress(nullptr, nullptr, kZlibOrGzipFormat, 1 << 20), text.size());
    EXPECT_EQ(CompressionContent(buffer), text + "tail");
  }
}

// `stream` with its byte at `from_end` (counted from the end) changed.
std::string Corrupted(std::string stream, size_t from_end) {
  // A gzip stream ends with four checksum bytes and four length bytes, so 8 hits the checksum's
  // first byte and 1 the length's last. Counting starts at 1, and the stream must hold at least
  // that many bytes.
  stream[stream.size() - from_end] ^= 0x5a;
  return stream;
}

TEST(BufferCompression, RefusalsLeaveTheContent) {
  const std::string random = RandomBytes(200000);
  const std::string gzip = Deflated(std::string(1 << 20, 'v'), 31);
  struct Case {
    const char* name;
    std::string content;
    bool compress;
    int format;
    uint64_t limit;
  };
  // The damaged gzip rows have a limit of 2 MiB for at most 1 MiB of text, so the limit cannot be
  // what refuses them. The row that tests the limit allows one byte less than the text needs. The
  // limit has no effect in the compress rows.
  const Case cases[] = {
      {"compress in format 3", "plain text", true, 3, 0},
      {"decompress in format 3", gzip, false, 3, 1 << 21},
      {"gzip larger than input + 23", random, true, kGzipFormat, 0},
      {"empty content", "", true, kGzipFormat, 0},
      {"inflates past the limit", gzip, false, kGzipFormat, (1 << 20) - 1},
      {"not a stream", "definitely not deflate data", false, kZlibOrGzipFormat, 1 << 20},
      {"stream cut short", gzip.substr(0, gzip.size() / 2), false, kGzipFormat, 1 << 21},
      // The whole text inflates before the trailer shows the damage.
      {"gzip with a wrong checksum", Corrupted(gzip, 8), false, kGzipFormat, 1 << 21},
      {"gzip of nothing with a wrong length", Corrupted(Deflated("", 31), 1), false, kGzipFormat, 1 << 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    AppendInPieces(buffer, c.content, 4096);
    // Taken before the call, because a refusal must keep the division into segments as well as the
    // bytes.
    const uint64_t segments = buffer.SegmentCount();
    const uint64_t result = c.compress ? buffer.Compress(nullptr, nullptr, -1, c.format, 6)
                                       : buffer.Decompress(nullptr, nullptr, c.format, c.limit);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(buffer.SegmentCount(), segments);
    EXPECT_TRUE(CompressionContent(buffer) == c.content);
  }
}

TEST(BufferCompression, AStreamOfNothingSucceedsWithAnAnswerApartFromFailure) {
  struct Case {
    const char* name;
    int window_bits;
    int format;
  };
  const Case cases[] = {
      {"gzip", 31, kGzipFormat},
      {"gzip, detected", 31, kZlibOrGzipFormat},
      {"zlib", 15, kZlibFormat},
      {"raw deflate", -15, kRawDeflateFormat},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = Deflated("", c.window_bits);
    Buffer alone;
    alone.AppendCopy(stream.data(), static_cast<int64_t>(stream.size()));
    // A plain total would be 0 here, which callers read as a refusal.
    EXPECT_EQ(alone.Decompress(nullptr, nullptr, c.format, 1 << 20), Buffer::kInflatedNothing);
    EXPECT_EQ(alone.SegmentCount(), 0u);
    EXPECT_TRUE(CompressionContent(alone).empty());

    // Only the segments holding the stream go.
    Buffer followed;
    // Pieces of 4 bytes spread the stream over several segments; a gzip stream of nothing has 20
    // bytes and fills five. All of them must go while the tail stays.
    AppendInPieces(followed, stream, 4);
    followed.AppendText("|tail");
    EXPECT_EQ(followed.Decompress(nullptr, nullptr, c.format, 1 << 20), Buffer::kInflatedNothing);
    EXPECT_TRUE(CompressionContent(followed) == "|tail");
  }
}

TEST(BufferCompression, ARangeLeavesTheSegmentsAroundIt) {
  Buffer buffer;
  buffer.AppendText("head|");
  BufferSegment* head_piece = buffer.LastSegment();
  const std::string body = ReplyText(40000);
  AppendInPieces(buffer, body, 10000);
  buffer.AppendText("|tail");
  BufferSegment* to = buffer.LastSegment();
  // Looked up after the body was appended, since the head had no successor before that.
  BufferSegment* first_body = head_piece->next;
  const uint64_t size = buffer.Compress(first_body, to, -1, kRawDeflateFormat, 6);
  ASSERT_GT(size, 0u);
  // Head, one compressed segment in place of the four body segments, and tail.
  EXPECT_EQ(buffer.SegmentCount(), 3u);
  // Compression replaced the segment first_body pointed to, so the range start is fetched again
  // through the head. The head and the end segment lie outside the range and remain usable.
  BufferSegment* compressed = head_piece->next;
  EXPECT_EQ(buffer.Decompress(compressed, to, kRawDeflateFormat, 1 << 20), body.size());
  EXPECT_TRUE(CompressionContent(buffer) == "head|" + body + "|tail");
}

TEST(BufferCompression, SuccessIsTheTotalAlsoWhenTheLastBlockIsEmpty) {
  // Exactly one full inflation block: the block after it stays empty.
  const std::string text = ReplyText(0x10000);
  Buffer buffer;
  const std::string stream = Deflated(text, 15);
  buffer.AppendCopy(stream.data(), static_cast<int64_t>(stream.size()));
  // The last block adds 0 bytes, and returning that count instead of the total would look like a
  // refusal.
  EXPECT_EQ(buffer.Decompress(nullptr, nullptr, kZlibFormat, 0x10000), 0x10000u);
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  EXPECT_TRUE(CompressionContent(buffer) == text);
}

}  // namespace
}  // namespace NSquemot
