/*
 * Checks how a declared field type becomes the type that is stored, depending on four server
 * settings. Tables of declared type, settings and stored type run through CheckNormalisations,
 * which turns the initials into settings with Settings and calls NormaliseDataType for each row.
 * The last test covers the step before that, reading the four settings from the flags of the
 * server. The tests share no state, so rows and tests can be added in any order.
 */
#include "definitions/values/data_type_normalisation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "definitions/values/data_type.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The four settings by their initials, e.g. "ub" for unicodedb and useblob.
DataTypeSettings Settings(std::string_view on) {
  // A letter that is present switches its setting on and a missing one leaves it off. The order of
  // the letters does not matter, and an empty string means all four are off.
  DataTypeSettings settings;
  settings.unicodedb = on.find('u') != std::string_view::npos;
  settings.usemoney = on.find('m') != std::string_view::npos;
  settings.useblob = on.find('b') != std::string_view::npos;
  settings.nodtopt = on.find('n') != std::string_view::npos;
  return settings;
}

// Types are written as code, length and scale. For numb and curr the length counts all digits, so
// numb(40,2) stands here as {42, 2}: 40 integer digits and 2 fractional ones.
struct NormalisationCase {
  FieldDataType declared;
  std::string settings;  // initials of the settings that are on
  FieldDataType stored;
};

// Compares code, length and scale one by one, so a failure names the part that differs. The casts
// to int print the type code as a number instead of a character.
void CheckNormalisations(const std::vector<NormalisationCase>& cases) {
  for (const NormalisationCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(c.declared.data_type) << "(" << c.declared.length << ","
                                    << c.declared.scale << ") settings \"" << c.settings << "\"");
    const FieldDataType stored = NormaliseDataType(c.declared, Settings(c.settings));
    EXPECT_EQ(int(stored.data_type), int(c.stored.data_type));
    EXPECT_EQ(stored.length, c.stored.length);
    EXPECT_EQ(stored.scale, c.stored.scale);
  }
}

using data_type::kChar;
using data_type::kCurr;
using data_type::kNumb;
using data_type::kText;
using data_type::kVarc;

// The limit is 8000 characters, or 4000 with unicodedb, and it is inclusive: with useblob
// varc(8000) stays and varc(8001) becomes text. Over the limit useblob keeps the length and
// changes the type, while without it the length is cut. So varc(4001) becomes varc(4000) under "u"
// and text of 4001 under "ub", but stays as declared with no settings.
TEST(DataTypeNormalisationTest, CharacterFieldsOverTheLimit) {
  CheckNormalisations({
      {{kChar, 9000, 0}, "", {kChar, 8000, 0}},
      {{kChar, 9000, 0}, "b", {kText, 9000, 0}},
      {{kChar, 9000, 0}, "u", {kChar, 4000, 0}},
      {{kChar, 9000, 0}, "ub", {kText, 9000, 0}},
      {{kChar, 9000, 0}, "m", {kChar, 8000, 0}},
      // Unicode columns without the text optimisation have no limit.
      {{kChar, 9000, 0}, "un", {kChar, 9000, 0}},
      {{kChar, 9000, 0}, "unb", {kChar, 9000, 0}},
      {{kVarc, 9000, 0}, "n", {kVarc, 8000, 0}},
      {{kVarc, 9000, 0}, "nb", {kText, 9000, 0}},
      {{kVarc, 4001, 0}, "u", {kVarc, 4000, 0}},
      {{kVarc, 4001, 0}, "ub", {kText, 4001, 0}},
      {{kVarc, 4001, 0}, "", {kVarc, 4001, 0}},
      {{kVarc, 8000, 0}, "b", {kVarc, 8000, 0}},
      {{kVarc, 8001, 0}, "b", {kText, 8001, 0}},
      {{kVarc, 4000, 0}, "ub", {kVarc, 4000, 0}},
  });
}

// Length 0 is raised to 1 and not to the limit, unlike text of length 0 in the next test. The last
// row shows that an ordinary length passes through.
TEST(DataTypeNormalisationTest, CharacterLengthZeroBecomesOne) {
  CheckNormalisations({
      {{kChar, 0, 0}, "", {kChar, 1, 0}},
      {{kVarc, 0, 0}, "ubn", {kVarc, 1, 0}},
      {{kVarc, 20, 0}, "ubmn", {kVarc, 20, 0}},
  });
}

// Without useblob text always ends as varc here. Its length is kept up to the limit, but 0 becomes
// the limit, and with nodtopt so does 100. With useblob, length 0 and lengths over the limit stay
// text, while 100 becomes varc unless nodtopt is on too.
TEST(DataTypeNormalisationTest, TextBecomesVarcUnlessKept) {
  CheckNormalisations({
      {{kText, 100, 0}, "", {kVarc, 100, 0}},
      {{kText, 100, 0}, "b", {kVarc, 100, 0}},
      {{kText, 100, 0}, "u", {kVarc, 100, 0}},
      {{kText, 100, 0}, "n", {kVarc, 8000, 0}},
      {{kText, 100, 0}, "nb", {kText, 100, 0}},
      {{kText, 100, 0}, "un", {kVarc, 4000, 0}},
      {{kText, 0, 0}, "", {kVarc, 8000, 0}},
      {{kText, 0, 0}, "u", {kVarc, 4000, 0}},
      {{kText, 0, 0}, "b", {kText, 0, 0}},
      {{kText, 0, 0}, "ub", {kText, 0, 0}},
      {{kText, 8000, 0}, "", {kVarc, 8000, 0}},
      {{kText, 8001, 0}, "", {kVarc, 8000, 0}},
      {{kText, 8001, 0}, "b", {kText, 8001, 0}},
      {{kText, 4001, 0}, "u", {kVarc, 4000, 0}},
      {{kText, 4001, 0}, "ub", {kText, 4001, 0}},
  });
}

// Two rows mark the border for the scale. {45, 6} and {46, 7} both have 39 integer digits, yet
// scale 6 survives and scale 7 falls to 0. Where the scale alone is over 38, the integer digits
// come first: {43, 40} has 3 of them, which leaves 38 - 3 = 35 for the scale.
TEST(DataTypeNormalisationTest, NumbKeepsAtMost38Digits) {
  CheckNormalisations({
      {{kNumb, 12, 2}, "", {kNumb, 12, 2}},
      {{kNumb, 38, 10}, "", {kNumb, 38, 10}},
      // numb(40,2): the scale fits and is kept.
      {{kNumb, 42, 2}, "", {kNumb, 38, 2}},
      // numb(30,10): the fractional digits are dropped (the stored column
      // format has it so).
      {{kNumb, 40, 10}, "", {kNumb, 38, 0}},
      {{kNumb, 46, 7}, "", {kNumb, 38, 0}},
      {{kNumb, 45, 6}, "", {kNumb, 38, 6}},
      // numb(3,40): the integer digits are kept.
      {{kNumb, 43, 40}, "", {kNumb, 38, 35}},
      {{kNumb, 45, 39}, "", {kNumb, 38, 32}},
      {{kNumb, 39, 39}, "", {kNumb, 38, 38}},
      {{kNumb, 40, 0}, "ubmn", {kNumb, 38, 0}},
  });
}

// Without usemoney curr takes the code of numb and its digit rules as well, so {43, 40} ends as
// {38, 35}. With usemoney it is left alone, even at 42 digits.
TEST(DataTypeNormalisationTest, CurrIsNumbWithoutMoneyColumns) {
  CheckNormalisations({
      {{kCurr, 12, 2}, "", {kNumb, 12, 2}},
      {{kCurr, 12, 2}, "m", {kCurr, 12, 2}},
      {{kCurr, 42, 2}, "", {kNumb, 38, 2}},
      {{kCurr, 43, 40}, "ubn", {kNumb, 38, 35}},
      {{kCurr, 42, 2}, "m", {kCurr, 42, 2}},
  });
}

// Length 9000 and scale 40 are beyond the limits for character and number fields. If one of these
// types fell under those rules, its length or scale would change.
TEST(DataTypeNormalisationTest, OtherTypesAreUnchanged) {
  const std::uint8_t others[] = {data_type::kNumKey,   data_type::kDate,     data_type::kTime,
                                 data_type::kBool,     data_type::kImag,     data_type::kFile,
                                 data_type::kDateTime, data_type::kSizedBin, data_type::kBin};
  // All settings off and all settings on.
  for (const char* settings : {"", "ubmn"}) {
    for (std::uint8_t type : others) {
      const FieldDataType declared{type, 9000, 40};
      EXPECT_EQ(NormaliseDataType(declared, Settings(settings)), declared) << int(type) << " " << settings;
    }
  }
}

// Discards all messages. It exists because the source of the server settings takes a log.
class NullLog : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// Switches on one flag at a time and compares all four settings, so two flags read into each
// other's setting would fail.
TEST(DataTypeNormalisationTest, SettingsComeFromTheirOwnFlags) {
  // The directory and the log are declared before the settings that are built from them, so they
  // are destroyed after them.
  test_support::TemporaryDirectory directory;
  NullLog log;
  ServerSettings server_settings(SettingsSource{&log, directory.path() + "/", "absent", true});
  const struct {
    FlagBit bit;
    const char* initials;
  } cases[] = {
      {flag::unicodedb, "u"},
      {flag::usemoney, "m"},
      {flag::useblob, "b"},
      {flag::nodtopt, "n"},
  };
  for (const auto& c : cases) {
    // All four flags are cleared before the one under test is set. The other order would clear
    // that one again. It also makes the result independent of the values the settings started
    // with.
    for (const auto& other : cases) server_settings.SetFlag(other.bit, false);
    server_settings.SetFlag(c.bit, true);
    EXPECT_EQ(DataTypeSettingsOf(server_settings), Settings(c.initials)) << c.initials;
  }
}

}  // namespace
}  // namespace vantorel
