// rand: the attributes, the bounds and the spread of the values.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDomDocument>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "actions/utility/utility_actions.h"
#include "support/action_fixture.h"

namespace vantorel {
namespace {

// Sends rand elements through the action host and checks the form, range, spread and refusals of
// what comes back. Rand wraps the attributes in a request, runs it as the plain user and sorts the
// reply into this struct, which the tests compare with their tables. Since the values are random,
// the tests check counts, widths and bounds; whole reply texts are compared only for refusals.
struct RandOutcome {
  std::string reply;
  std::vector<QString> values;
  bool ok = false;  // <rand type="ok">
};

class RandActionTest : public ::testing::Test {
 protected:
  RandActionTest() : users_(test_support::ActionUsers()) {
    // The host gets a plain pointer, while `users_` keeps the ownership.
    host_.users = users_.get();
    EXPECT_TRUE(RegisterUtilityActions(host_.registry));
  }

  // `attributes` is pasted into the XML as it stands, so it must already be well-formed; an empty
  // text gives a bare rand element. A refusal parses as well but has no value children, so it
  // comes back with no values and its full text in `reply`.
  RandOutcome Rand(const std::string& attributes) {
    test_support::ActionCaller caller(host_, users_->FindByKey(test_support::kPlainUser));
    RandOutcome outcome;
    outcome.reply = caller.Run(QString::fromStdString("<r><rand " + attributes + "/></r>"));
    EXPECT_TRUE(caller.result()) << "rand never fails the request: " << attributes;
    QDomDocument document;
    if (!document.setContent(QString::fromStdString(outcome.reply))) {
      ADD_FAILURE() << outcome.reply;
      return outcome;
    }
    outcome.ok = document.documentElement().attribute("type") == "ok";
    for (QDomElement value = document.documentElement().firstChildElement("value"); !value.isNull();
         value = value.nextSiblingElement("value")) {
      outcome.values.push_back(value.text());
    }
    return outcome;
  }

  test_support::RecordingActionHost host_;
  std::unique_ptr<UserTable> users_;
};

// How a value must read.
enum class Form { kDecimal, kHex, kBase64 };

// The rows also fix how odd input is read: bounds in the wrong order are swapped (10 to 1 gives 1
// to 10), the unreadable bound abc counts as 0, repeat 0 gives no value and repeat -1 gives one.
// Equal bounds are checked against the whole ushort range. A size of 40 answers in Base64 although
// no output was named.
TEST_F(RandActionTest, ValuesHaveTheFormWidthAndRangeAsked) {
  const struct {
    const char* attributes;
    std::size_t count;
    Form form;
    int64_t low;   // decimal values
    int64_t high;  // decimal values; bytes for hex and Base64 (at most)
  } kCases[] = {
      {"", 1, Form::kDecimal, 0, 65535},
      {"from=\"10\" to=\"1\" repeat=\"50\"", 50, Form::kDecimal, 1, 10},
      {"from=\"-3\" to=\"2\" repeat=\"50\"", 50, Form::kDecimal, -3, 2},
      {"from=\"abc\" to=\"3\" repeat=\"20\"", 20, Form::kDecimal, 0, 3},
      {"from=\"5\" to=\"5\" size=\"ushort\" repeat=\"20\"", 20, Form::kDecimal, 0, 65535},
      {"size=\"short\" repeat=\"50\"", 50, Form::kDecimal, -32768, 32767},
      {"size=\"USHORT\" repeat=\"50\"", 50, Form::kDecimal, 0, 65535},
      {"size=\"int\" repeat=\"50\"", 50, Form::kDecimal, INT32_MIN, INT32_MAX},
      {"size=\"uint\" repeat=\"50\"", 50, Form::kDecimal, 0, UINT32_MAX},
      {"size=\"1\" repeat=\"50\"", 50, Form::kDecimal, 0, 255},
      {"size=\"odd\"", 1, Form::kDecimal, INT64_MIN, INT64_MAX},
      {"repeat=\"0\"", 0, Form::kDecimal, 0, 0},
      {"repeat=\"-1\"", 1, Form::kDecimal, 0, 65535},
      {"output=\"hex\" size=\"4\" repeat=\"5\"", 5, Form::kHex, 0, 4},
      {"output=\"HEX\" from=\"0\" to=\"255\" repeat=\"20\"", 20, Form::kHex, 0, 1},
      {"output=\"base64\"", 1, Form::kBase64, 0, 32},
      {"output=\"base64\" size=\"7\"", 1, Form::kBase64, 0, 7},
      {"size=\"40\"", 1, Form::kBase64, 0, 40},
      {"size=\"1024\"", 1, Form::kBase64, 0, 1024},
  };
  for (const auto& test : kCases) {
    const RandOutcome outcome = Rand(test.attributes);
    ASSERT_TRUE(outcome.ok) << test.attributes << " " << outcome.reply;
    ASSERT_EQ(outcome.values.size(), test.count) << test.attributes;
    for (const QString& value : outcome.values) {
      switch (test.form) {
        case Form::kDecimal: {
          bool read = false;
          const int64_t number = value.toLongLong(&read);
          // Only the row with INT64_MAX as its high bound gets here with an unreadable number. For
          // example, 9223372036854775808 fails as signed but reads as unsigned; the range checks
          // are then skipped, because `number` holds no usable value.
          if (!read && test.high == INT64_MAX) {
            // An unsigned 8-byte value above the signed range.
            (void)value.toULongLong(&read);
            EXPECT_TRUE(read) << test.attributes << " " << value.toStdString();
            break;
          }
          EXPECT_TRUE(read) << test.attributes << " " << value.toStdString();
          EXPECT_GE(number, test.low) << test.attributes;
          EXPECT_LE(number, test.high) << test.attributes;
          break;
        }
        case Form::kHex:
          EXPECT_GT(value.size(), 0) << test.attributes;
          // Two digits make a byte, so size 4 allows at most 8 digits. For the range 0 to 255 the
          // three size checks together leave exactly 2 digits.
          EXPECT_LE(value.size(), 2 * test.high) << test.attributes;
          EXPECT_EQ(value.size() % 2, 0) << test.attributes;
          EXPECT_EQ(value, value.toLower()) << test.attributes;
          break;
        case Form::kBase64:
          // Unlike hex, the decoded length must match exactly. 7 bytes take 12 characters with
          // padding, and the check for a multiple of 4 makes sure the padding is there.
          EXPECT_EQ(QByteArray::fromBase64(value.toLatin1()).size(), test.high) << test.attributes;
          EXPECT_EQ(value.size() % 4, 0) << test.attributes;
          break;
      }
    }
  }
}

// This range holds 2^64 values. Its width, high minus low, does not fit a signed 64-bit integer,
// and adding 1 to it wraps to 0 even in an unsigned one, so a plain modulo by the width would
// break here.
TEST_F(RandActionTest, TheWholeSignedRangeDrawsWithoutOverflow) {
  const RandOutcome outcome = Rand("from=\"-9223372036854775808\" to=\"9223372036854775807\" repeat=\"200\"");
  ASSERT_EQ(outcome.values.size(), 200U);
  int negative = 0;
  for (const QString& value : outcome.values) {
    bool read = false;
    const int64_t number = value.toLongLong(&read);
    EXPECT_TRUE(read) << value.toStdString();
    if (number < 0) ++negative;
  }
  // Half the range is negative, so 200 fair draws all falling on one side of zero is practically
  // impossible.
  EXPECT_GT(negative, 0);
  EXPECT_LT(negative, 200);
}

// With 10 000 draws over 6 values the standard deviation of a count is about 37, so the band from
// 1400 to 1950 lies more than 7 deviations away on both sides and a fair draw does not fail by
// chance.
TEST_F(RandActionTest, EveryValueOfASmallRangeOccurs) {
  const RandOutcome outcome = Rand("from=\"1\" to=\"6\" repeat=\"10000\"");
  std::map<int, int> counts;
  // Text that is no number reads as 0 and would add a seventh key, which the size check then
  // catches.
  for (const QString& value : outcome.values) ++counts[value.toInt()];
  ASSERT_EQ(counts.size(), 6U);
  for (const auto& [value, count] : counts) {
    EXPECT_GE(value, 1);
    EXPECT_LE(value, 6);
    // 1667 expected; far outside this band the draw is biased.
    EXPECT_GT(count, 1400) << value;
    EXPECT_LT(count, 1950) << value;
  }
}

// Unique values are refused when the range is too small for them: 1 to 6 can fill 6 values but not
// 7, and one byte 256 but not 257. The word true is read in any case, while yes leaves uniqueness
// off. 1024 is the largest size accepted, yet 1025 values of that size, 1 049 600 bytes in all,
// are refused for their total. A size too long for 64 bits still gives one value.
TEST_F(RandActionTest, UniqueValuesAndTheRefusals) {
  const char* kUniqueError = "<rand status=\"error\" detail=\"Neplatne pouziti atributu unique\"/>";
  const char* kSizeError = "<rand status=\"error\" detail=\"Prilis velka hodnota atributu size\"/>";
  const char* kTotalError = "<rand status=\"error\" detail=\"Pozadovano prilis mnoho nahodnych dat\"/>";
  const struct {
    const char* attributes;
    const char* error;  // null: the values are all different
    std::size_t count;
  } kCases[] = {
      {"from=\"1\" to=\"6\" repeat=\"6\" unique=\"true\"", nullptr, 6},
      {"from=\"1\" to=\"6\" repeat=\"7\" unique=\"TRUE\"", kUniqueError, 0},
      {"size=\"1\" repeat=\"256\" unique=\"true\"", nullptr, 256},
      {"size=\"1\" repeat=\"257\" unique=\"true\"", kUniqueError, 0},
      {"size=\"9\" unique=\"true\"", kUniqueError, 0},
      {"from=\"1\" to=\"6\" repeat=\"7\" unique=\"yes\"", nullptr, 7},
      {"size=\"1025\"", kSizeError, 0},
      {"size=\"1024\" repeat=\"1025\"", kTotalError, 0},
      {"size=\"99999999999999999999\"", nullptr, 1},
  };
  for (const auto& test : kCases) {
    const RandOutcome outcome = Rand(test.attributes);
    if (test.error != nullptr) {
      EXPECT_EQ(outcome.reply, test.error) << test.attributes;
      continue;
    }
    ASSERT_EQ(outcome.values.size(), test.count) << test.attributes << " " << outcome.reply.substr(0, 200);
    // The row with unique set to yes must stay out of this check, since 7 values from 1 to 6
    // cannot all differ.
    if (std::string(test.attributes).find("unique=\"true\"") != std::string::npos) {
      const std::set<QString> distinct(outcome.values.begin(), outcome.values.end());
      EXPECT_EQ(distinct.size(), test.count) << test.attributes;
    }
  }
}

}  // namespace
}  // namespace vantorel
