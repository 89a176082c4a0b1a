/*
 * Checks that JSON escaping appends behind existing text, and that it escapes <, > and & too.
 */
#include "foundation/encoding/json_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace NSquemot {
namespace {

// The control character case passes its length, since its leading zero byte would otherwise end
// the text.
TEST(JsonEscape, EscapesWhatWouldEndOrBreakAString) {
  const struct {
    std::string_view text;
    const char* escaped;
  } kCases[] = {
      {"", ""},
      {"plain text 1.0", "plain text 1.0"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"</script>&", "\\u003C/script\\u003E\\u0026"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string_view("\0\x01\x1F", 3), "\\u0000\\u0001\\u001F"},
      {"\x7F žluťoučký", "\x7F žluťoučký"},
  };
  for (const auto& c : kCases) {
    std::string out = "prefix:";
    AppendJsonEscaped(out, c.text);
    EXPECT_EQ(out, std::string("prefix:") + c.escaped);
  }
}

}  // namespace
}  // namespace NSquemot
