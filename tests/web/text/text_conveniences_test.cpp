// Template text with placeholders into a Buffer, trimming, UTF-16 to UTF-8,
// the script language's random numbers and a socket's local port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/crypto/random_bytes.h"
#include "foundation/net/socket.h"
#include "foundation/text/text_trim.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Drains the buffer into a string. A failed read gives a text that no row expects, so it shows up
// in the comparison.
std::string Content(NSquemot::Buffer& buffer) {
  std::string text(buffer.Available(), '\0');
  uint32_t read = 0;
  if (buffer.Read(text.data(), static_cast<uint32_t>(text.size()), &read) != 0) return "(read failed)";
  text.resize(read);
  return text;
}

TEST(TextConveniencesTest, AppendSubstituted) {
  const std::map<std::string, std::string, std::less<>> values = {{"a", "1"}, {"B", "two"}, {"empty", ""}};
  // The row with this 64-letter name expects the rest of the text to be copied unchanged from
  // there on: the [a] before it becomes 1, the [a] behind it stays.
  const std::string long_name(64, 'n');
  struct Row {
    std::string text;
    bool comment;
    std::string expected;
  };
  // Names are matched with regard to case: [B] becomes "two", but [b] is unknown and stays with
  // its brackets. A known name with an empty value disappears. In comment form only <!--name--> is
  // replaced and [a] is plain text. An opening without its close is copied as it stands.
  const std::vector<Row> rows = {
      {"x[a]y[b]z[B]", false, "x1y[b]ztwo"},
      {"[empty][a]", false, "1"},
      {"no placeholders", false, "no placeholders"},
      {"[a] [" + long_name + "] [a]", false, "1 [" + long_name + "] [a]"},
      {"[a] [open", false, "1 [open"},
      {"<!--a--> [a] <!--B-->.", true, "1 [a] two."},
      {"<!--a--> <!--x", true, "1 <!--x"},
  };
  for (const Row& row : rows) {
    NSquemot::Buffer buffer;
    if (row.comment) {
      buffer.AppendCommentSubstituted(row.text.data(), static_cast<int64_t>(row.text.size()), values);
    } else {
      buffer.AppendSubstituted(row.text.data(), static_cast<int64_t>(row.text.size()), values);
    }
    EXPECT_EQ(Content(buffer), row.expected) << row.text;
  }
}

TEST(TextConveniencesTest, TrimUsesUnicodeWhiteSpace) {
  struct Row {
    std::u16string text;
    std::u16string expected;
  };
  const Row rows[] = {
      {u" \t a b \r\n", u"a b"}, {u"\u00a0\u2003x\u3000", u"x"}, {u"   ", u""}, {u"", u""},
      {u"\u0161", u"\u0161"},  // a letter whose low byte is not space
  };
  for (const Row& row : rows) {
    std::u16string text = row.text;
    // TrimWCStr gets only a pointer, so the text needs a terminating zero. It trims in place and
    // cannot change the string's length, which is why the result is read up to the first zero.
    text.push_back(0);
    NSquemot::TrimWCStr(text.data());
    EXPECT_EQ(text.substr(0, text.find(u'\0')), row.expected);
  }
}

TEST(TextConveniencesTest, Utf16ToUtf8) {
  char out[16];
  // The three characters take 1, 2 and 4 bytes, which makes 7. The length -1 means the text runs
  // to its terminating zero, and that zero is not counted in the result.
  EXPECT_EQ(NSquemot::Utf16ToUtf8(u"a\u0161\U0001F600", -1, out, sizeof out), 7);
  EXPECT_EQ(std::string(out, 7), "a\xC5\xA1\xF0\x9F\x98\x80");
  EXPECT_EQ(NSquemot::Utf16ToUtf8(u"abc", 2, out, sizeof out), 2);
  // Two characters of 2 bytes each need 4, and only 3 are offered: the answer is 0, not the length
  // of the part that would fit.
  EXPECT_EQ(NSquemot::Utf16ToUtf8(u"\u0161\u0161", -1, out, 3), 0) << "does not fit";
}

TEST(TextConveniencesTest, Random64SpreadsOverAllBits) {
  std::set<uint64_t> seen;
  uint64_t ored = 0;
  uint64_t anded = ~uint64_t{0};
  for (int i = 0; i < 1000; ++i) {
    const uint64_t value = NSquemot::Random64();
    seen.insert(value);
    ored |= value;
    anded &= value;
  }
  // A repeat among 1000 values out of 2^64 is practically impossible by chance. The OR shows that
  // each bit was 1 at least once, the AND that each was 0 at least once.
  EXPECT_EQ(seen.size(), 1000U);
  EXPECT_EQ(ored, ~uint64_t{0});
  EXPECT_EQ(anded, 0U);
}

TEST(TextConveniencesTest, LocalPortOfAConnectedSocket) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The port was left at 0, so bind let the system choose one. getsockname writes the chosen port
  // back into `address`, which the connect and the comparison below then use.
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  {
    // This scope ends the life of the socket object, which was handed the accepted descriptor,
    // before the test closes its own two.
    NSquemot::Socket socket(nullptr);
    socket.Attach(accepted, address);
    // sin_port is in network byte order, so LocalPort has to return that order too. An accepted
    // connection has the same local port as its listener.
    EXPECT_EQ(socket.LocalPort(), address.sin_port);
    NSquemot::Socket unconnected(nullptr);
    EXPECT_EQ(unconnected.LocalPort(), 0);
  }
  ::close(client);
  ::close(listener);
}

}  // namespace
}  // namespace vantorel
