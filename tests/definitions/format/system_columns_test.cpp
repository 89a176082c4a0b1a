/*
 * Tests the rules for columns with a fixed meaning. FindSystemColumn turns a field name into a
 * SystemColumn, and CheckSystemColumnType takes such a column with the field's type and
 * nullability and answers with a verdict and a resulting type. The tests call these functions
 * directly, without a database or state kept between calls. The last checks cover the types
 * accepted for a join size and the text that describes a forced type.
 */
#include "definitions/format/system_columns.h"

#include <gtest/gtest.h>

#include "definitions/values/data_type.h"

namespace vantorel {
namespace {

// Names match as a whole and with their case: "author", "xc_dele" and "crdt2" begin with known
// names and still give kNone, as does "XC_DEL". The author, creation and change names work with
// and without xc_, while the deletion, archiving, division and label names are listed with the
// prefix only.
TEST(SystemColumns, NamesOfTheTable) {
  const struct {
    const char* name;
    SystemColumn column;
  } cases[] = {
      {"ath", SystemColumn::kAuthor},
      {"auth", SystemColumn::kAuthor},
      {"xc_ath", SystemColumn::kAuthor},
      {"xc_auth", SystemColumn::kAuthor},
      {"rath", SystemColumn::kReadingAuthor},
      {"rauth", SystemColumn::kReadingAuthor},
      {"xc_rath", SystemColumn::kReadingAuthor},
      {"xc_rauth", SystemColumn::kReadingAuthor},
      {"lath", SystemColumn::kLastAuthor},
      {"lauth", SystemColumn::kLastAuthor},
      {"xc_lath", SystemColumn::kLastAuthor},
      {"xc_lauth", SystemColumn::kLastAuthor},
      {"xc_del", SystemColumn::kDeletedFlag},
      {"xc_arch", SystemColumn::kArchivedFlag},
      {"xc_deldate", SystemColumn::kDeletionMoment},
      {"xc_deltime", SystemColumn::kDeletionMoment},
      {"xc_deldatetime", SystemColumn::kDeletionMoment},
      {"xc_deldt", SystemColumn::kDeletionMoment},
      {"xc_archdate", SystemColumn::kArchivingMoment},
      {"xc_archtime", SystemColumn::kArchivingMoment},
      {"xc_archdatetime", SystemColumn::kArchivingMoment},
      {"xc_archdt", SystemColumn::kArchivingMoment},
      {"xc_div", SystemColumn::kDivision},
      {"crdt", SystemColumn::kCreationDate},
      {"xc_crdt", SystemColumn::kCreationDate},
      {"chdt", SystemColumn::kChangeDate},
      {"xc_chdt", SystemColumn::kChangeDate},
      {"crtm", SystemColumn::kCreationTime},
      {"xc_crtm", SystemColumn::kCreationTime},
      {"chtm", SystemColumn::kChangeTime},
      {"xc_chtm", SystemColumn::kChangeTime},
      {"xc_lbl", SystemColumn::kLabel},
      {"author", SystemColumn::kNone},
      {"xc_dele", SystemColumn::kNone},
      {"crdt2", SystemColumn::kNone},
      {"XC_DEL", SystemColumn::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(FindSystemColumn(c.name), c.column) << c.name;
}

// The columns follow three patterns. Authors and the division are forced to kNumKey and the two
// flags to kBool. The deletion and archiving moments keep kDate, kTime or kDateTime, and other
// types tried here become kDateTime. The creation and change columns are not corrected: a wrong
// type is reported as kNotDate or kNotTime and stays as it was. kLabel and kNone accept the types
// given here.
TEST(SystemColumns, TypeRules) {
  using data_type::kBool;
  using data_type::kChar;
  using data_type::kDate;
  using data_type::kDateTime;
  using data_type::kNumb;
  using data_type::kNumKey;
  using data_type::kTime;
  using data_type::kVarc;
  const struct {
    SystemColumn column;
    std::uint8_t type;
    // Matters for the reading author: kAuthor accepts a nullable kNumKey, while kReadingAuthor
    // reports the same input.
    bool nullable;
    SystemColumnVerdict verdict;
    // The type returned with the verdict. It cannot replace the verdict, since an unchanged type
    // may still be an error: kCreationDate with kDateTime returns kDateTime together with
    // kNotDate.
    std::uint8_t type_after;
  } cases[] = {
      {SystemColumn::kAuthor, kNumKey, true, SystemColumnVerdict::kAccepted, kNumKey},
      {SystemColumn::kAuthor, kVarc, false, SystemColumnVerdict::kTypeForced, kNumKey},
      {SystemColumn::kLastAuthor, kNumb, false, SystemColumnVerdict::kTypeForced, kNumKey},
      {SystemColumn::kDivision, kChar, false, SystemColumnVerdict::kTypeForced, kNumKey},
      {SystemColumn::kDivision, kNumKey, false, SystemColumnVerdict::kAccepted, kNumKey},
      {SystemColumn::kReadingAuthor, kNumKey, false, SystemColumnVerdict::kAccepted, kNumKey},
      // A nullable reading author keeps its type and is reported all the same.
      {SystemColumn::kReadingAuthor, kNumKey, true, SystemColumnVerdict::kTypeForced, kNumKey},
      {SystemColumn::kReadingAuthor, kVarc, false, SystemColumnVerdict::kTypeForced, kNumKey},
      {SystemColumn::kDeletedFlag, kBool, false, SystemColumnVerdict::kAccepted, kBool},
      {SystemColumn::kDeletedFlag, kNumKey, false, SystemColumnVerdict::kTypeForced, kBool},
      {SystemColumn::kArchivedFlag, kChar, false, SystemColumnVerdict::kTypeForced, kBool},
      {SystemColumn::kDeletionMoment, kDate, false, SystemColumnVerdict::kAccepted, kDate},
      {SystemColumn::kDeletionMoment, kTime, false, SystemColumnVerdict::kAccepted, kTime},
      {SystemColumn::kDeletionMoment, kDateTime, false, SystemColumnVerdict::kAccepted, kDateTime},
      {SystemColumn::kDeletionMoment, kVarc, false, SystemColumnVerdict::kTypeForced, kDateTime},
      {SystemColumn::kArchivingMoment, kNumKey, false, SystemColumnVerdict::kTypeForced, kDateTime},
      {SystemColumn::kCreationDate, kDate, false, SystemColumnVerdict::kAccepted, kDate},
      {SystemColumn::kCreationDate, kDateTime, false, SystemColumnVerdict::kNotDate, kDateTime},
      {SystemColumn::kChangeDate, kTime, false, SystemColumnVerdict::kNotDate, kTime},
      {SystemColumn::kCreationTime, kTime, false, SystemColumnVerdict::kAccepted, kTime},
      {SystemColumn::kCreationTime, kDate, false, SystemColumnVerdict::kNotTime, kDate},
      {SystemColumn::kChangeTime, kDateTime, false, SystemColumnVerdict::kNotTime, kDateTime},
      {SystemColumn::kLabel, kVarc, false, SystemColumnVerdict::kAccepted, kVarc},
      {SystemColumn::kNone, kChar, false, SystemColumnVerdict::kAccepted, kChar},
  };
  // The rows have no name to print, so a failure is identified by its index, counted from 0.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const SystemColumnCheck check = CheckSystemColumnType(c.column, c.type, c.nullable);
    EXPECT_EQ(check.verdict, c.verdict) << "row " << i;
    EXPECT_EQ(check.type, c.type_after) << "row " << i;
  }

  // Unlike CheckSystemColumnType, this check only answers yes or no and proposes no replacement
  // type.
  EXPECT_TRUE(IsJoinSizeTypeAccepted(kNumKey));
  EXPECT_TRUE(IsJoinSizeTypeAccepted(kNumb));
  EXPECT_FALSE(IsJoinSizeTypeAccepted(data_type::kCurr));
  EXPECT_FALSE(IsJoinSizeTypeAccepted(kVarc));
}

// The three names are joined by arrows and the id follows in parentheses. The second call checks
// that a character outside ASCII passes through unchanged and that the largest 32-bit id is
// printed unsigned, as 4294967295 and not as -1.
TEST(SystemColumns, ForcedTypeDetail) {
  EXPECT_EQ(ForcedTypeDetail(u"faktura", u"rt_fakt", u"xc_ath", 104), u"faktura->rt_fakt->xc_ath(104)");
  EXPECT_EQ(ForcedTypeDetail(u"\u010D", u"rt_t", u"rath", 4294967295u), u"\u010D->rt_t->rath(4294967295)");
}

}  // namespace
}  // namespace vantorel
