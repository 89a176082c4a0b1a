/*
 * Checks that the numeric and wide-text overloads of GeneralLog turn their value into text, pass
 * it with the id to the virtual LogText, and return what LogText returns. LastTextLog keeps the
 * last id and text for the comparison.
 */
#include "foundation/log/general_log.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace NSquemot {
namespace {

class LastTextLog : public GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    last_id = id;
    last_text = text != nullptr ? text : "<null>";
    return 77;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  uint32_t last_id = 0;
  std::string last_text;
};

TEST(GeneralLog, EveryOverloadEndsInLogTextWithTheValueAsText) {
  LastTextLog log;
  // The limits of the types show that no value is narrowed on the way and that an 8-bit 255 comes
  // out as digits, not as a character. Empty wide text arrives as null.
  std::vector<std::pair<uint32_t (*)(LastTextLog&), const char*>> calls = {
      {[](LastTextLog& l) { return l.LogUInt8(1, 255); }, "255"},
      {[](LastTextLog& l) { return l.LogInt8(2, -128); }, "-128"},
      {[](LastTextLog& l) { return l.LogUInt16(3, 65535); }, "65535"},
      {[](LastTextLog& l) { return l.LogInt16(4, -32768); }, "-32768"},
      {[](LastTextLog& l) { return l.LogUInt32(5, 4294967295u); }, "4294967295"},
      {[](LastTextLog& l) { return l.LogInt32(6, INT_MIN); }, "-2147483648"},
      {[](LastTextLog& l) { return l.LogUInt32(7, 7ul); }, "7"},
      {[](LastTextLog& l) { return l.LogInt32(8, -7l); }, "-7"},
      {[](LastTextLog& l) { return l.LogUInt64(9, UINT64_MAX); }, "18446744073709551615"},
      {[](LastTextLog& l) { return l.LogInt64(10, INT64_MIN); }, "-9223372036854775808"},
      {[](LastTextLog& l) { return l.LogWide(11, u"\u017Elu\u0165"); }, "\xC5\xBElu\xC5\xA5"},
      {[](LastTextLog& l) { return l.LogWide(12, u""); }, "<null>"},
  };
  uint32_t id = 0;
  // Row n logs with id n, so a new row needs the next id to stay in step with the counter.
  for (const auto& [call, text] : calls) {
    EXPECT_EQ(call(log), 77u) << text;
    EXPECT_EQ(log.last_id, ++id);
    EXPECT_EQ(log.last_text, text);
  }
}

}  // namespace
}  // namespace NSquemot
