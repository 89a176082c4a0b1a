/*
 * Maps field names to system columns and judges whether a field's data type suits its column. The
 * column found by FindSystemColumn is the input of CheckSystemColumnType, whose result carries
 * both a verdict and the type to go on with. Author, division, flag and moment columns are
 * corrected to a fixed type, while creation and change stamps of the wrong type are only reported.
 * ForcedTypeDetail words the place of such a correction.
 */
#include "definitions/format/system_columns.h"

#include "definitions/values/data_type.h"
#include "foundation/text/utf.h"

namespace vantorel {
namespace {

struct SystemColumnEntry {
  std::string_view name;
  SystemColumn column;
};

// Names are compared whole and with their case, so each spelling needs its own entry: "xc_ath" is
// not found through "ath". No spelling occurs twice, so the order of entries does not affect the
// result.
constexpr SystemColumnEntry kNames[] = {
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
};

SystemColumnCheck Forced(std::uint8_t type, std::uint8_t wanted) {
  if (type == wanted) return {SystemColumnVerdict::kAccepted, type};
  return {SystemColumnVerdict::kTypeForced, wanted};
}

bool IsMomentType(std::uint8_t type) {
  return type == data_type::kDate || type == data_type::kTime || type == data_type::kDateTime;
}

}  // namespace

SystemColumn FindSystemColumn(std::string_view field_name) {
  for (const SystemColumnEntry& entry : kNames) {
    if (entry.name == field_name) return entry.column;
  }
  return SystemColumn::kNone;
}

SystemColumnCheck CheckSystemColumnType(SystemColumn column, std::uint8_t type, bool nullable) {
  switch (column) {
    case SystemColumn::kNone:
    // A label column is known by name but has no rule for its type.
    case SystemColumn::kLabel:
      return {SystemColumnVerdict::kAccepted, type};
    case SystemColumn::kAuthor:
    case SystemColumn::kLastAuthor:
    case SystemColumn::kDivision:
      return Forced(type, data_type::kNumKey);
    case SystemColumn::kReadingAuthor:
      // Forced would accept a nullable num-key, so this column has its own test: being nullable is
      // enough for kTypeForced.
      if (type == data_type::kNumKey && !nullable) return {SystemColumnVerdict::kAccepted, type};
      return {SystemColumnVerdict::kTypeForced, data_type::kNumKey};
    case SystemColumn::kDeletedFlag:
    case SystemColumn::kArchivedFlag:
      return Forced(type, data_type::kBool);
    case SystemColumn::kDeletionMoment:
    case SystemColumn::kArchivingMoment:
      // A date or a time stays as declared; only a type outside the three becomes datetime.
      if (IsMomentType(type)) return {SystemColumnVerdict::kAccepted, type};
      return {SystemColumnVerdict::kTypeForced, data_type::kDateTime};
    case SystemColumn::kCreationDate:
    case SystemColumn::kChangeDate:
      // The declared type goes back unchanged even with kNotDate, as no replacement is chosen for
      // these columns.
      return {type == data_type::kDate ? SystemColumnVerdict::kAccepted : SystemColumnVerdict::kNotDate, type};
    case SystemColumn::kCreationTime:
    case SystemColumn::kChangeTime:
      return {type == data_type::kTime ? SystemColumnVerdict::kAccepted : SystemColumnVerdict::kNotTime, type};
  }
  // Reached only by a value that is none of the enumerators.
  return {SystemColumnVerdict::kAccepted, type};
}

bool IsJoinSizeTypeAccepted(std::uint8_t type) { return type == data_type::kNumKey || type == data_type::kNumb; }

std::u16string ForcedTypeDetail(std::u16string_view document_type_name, std::u16string_view table_name,
                                std::u16string_view field_name, std::uint32_t field_id) {
  std::u16string detail;
  // Type "doc", table "docrows", field "ath" and id 12 give "doc->docrows->ath(12)".
  detail.append(document_type_name).append(u"->").append(table_name).append(u"->").append(field_name).append(u"(");
  NSquemot::AppendUtf16(detail, std::to_string(field_id));
  detail.append(u")");
  return detail;
}

}  // namespace vantorel
