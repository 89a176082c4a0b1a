// Compression of the bodies the server builds: the size threshold, the
// three forms of the accepted codings, and the site's running figures.
#include "web/response/answer_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace vantorel {
namespace {

// Inflates `data` with zlib's window bits for the form; empty on failure.
std::string InflateAnswer(const std::string& data, int window_bits) {
  // Value initialisation leaves zalloc, zfree and opaque null, so zlib uses its own allocator, and
  // the input fields are defined before inflateInit2 looks at them.
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return {};
  // The output has a fixed room of 1 MiB. A body that inflates to more would not reach
  // Z_STREAM_END and would come back empty, so the cases must stay below that; the longest has
  // 5000 bytes.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The whole stream goes through in one call. Z_STREAM_END also means that the checksum in a gzip
  // or zlib trailer matched, so a truncated body is not taken for a good one.
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

// Repeats one sentence and cuts it to the exact length, which gives text that compresses well and
// can sit right on the threshold.
std::string Text(std::size_t length) {
  std::string text;
  while (text.size() < length) text += "a body the server built, line after line; ";
  text.resize(length);
  return text;
}

TEST(AnswerCompression, ABodyLongerThanTheMinimumIsCompressedInTheAcceptedForm) {
  constexpr uint32_t kMinimum = 200;
  struct Case {
    uint8_t accepted;
    std::size_t length;
    bool compressed;
    int inflate_window_bits;
  };
  // The threshold is exclusive: 200 bytes stay plain, 201 are compressed. For zlib, 31 is 15 + 16
  // and expects a gzip wrapper, 15 a zlib wrapper, and -15 a raw stream. With gzip and deflate
  // both accepted, the body must be gzip.
  const Case cases[] = {
      {kCodingGzip, kMinimum, false, 0},
      {kCodingGzip, kMinimum + 1, true, 31},
      {kCodingDeflate, kMinimum + 1, true, 15},
      {kCodingRawDeflate, 5000, true, -15},
      {kCodingGzip | kCodingDeflate, 5000, true, 31},
      {kCodingNone, 5000, false, 0},
  };
  for (const Case& c : cases) {
    HttpRequest request(false);
    request.accepted_coding = c.accepted;
    request.reply_length = c.length;
    const std::string original = Text(c.length);
    std::string body = original;
    CompressionStatistics statistics;
    EXPECT_EQ(CompressBuiltAnswer(request, body, 8, kMinimum, statistics), c.compressed) << c.length;
    if (!c.compressed) {
      // A refusal must leave the body, the coding and the figures as they were, because the caller
      // then sends the plain body.
      EXPECT_EQ(body, original);
      EXPECT_EQ(request.reply_coding, kCodingNone);
      EXPECT_EQ(statistics.Count(), 0U);
      continue;
    }
    EXPECT_EQ(request.reply_coding, c.accepted);
    // The request came in with the original length, so it has to be replaced by the compressed
    // size.
    EXPECT_EQ(request.reply_length, body.size());
    EXPECT_EQ(InflateAnswer(body, c.inflate_window_bits), original) << int{c.accepted};
    EXPECT_EQ(statistics.Count(), 1U);
  }
  HttpRequest request(false);
  request.accepted_coding = kCodingGzip;
  std::string body = Text(5000);
  CompressionStatistics statistics;
  EXPECT_FALSE(CompressBuiltAnswer(request, body, 0, kMinimum, statistics)) << "level 0 is off";
}

TEST(AnswerCompression, TheStatisticsKeepARunningAverageOfTheRatio) {
  CompressionStatistics statistics;
  // Ratios are whole numbers scaled by 100000: 50 of 100 gives 50000. The average over the three
  // is (50000 + 20000 + 20000) / 3 = 30000.
  statistics.Add(50, 100);  // 50000
  statistics.Add(20, 100);  // 20000
  statistics.Add(20, 100);  // 20000
  EXPECT_EQ(statistics.Count(), 3U);
  EXPECT_EQ(statistics.AverageRatio(), 30000U);
}

}  // namespace
}  // namespace vantorel
