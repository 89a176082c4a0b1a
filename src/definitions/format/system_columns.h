#pragma once
// Field names with a fixed meaning in the generated tables, and the data
// types they must have. None of this applies in meta arrays.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

enum class SystemColumn : std::uint8_t {
  kNone,
  kAuthor,           // ath, auth, xc_ath, xc_auth
  kReadingAuthor,    // rath, rauth, xc_rath, xc_rauth
  kLastAuthor,       // lath, lauth, xc_lath, xc_lauth
  kDeletedFlag,      // xc_del
  kArchivedFlag,     // xc_arch
  kDeletionMoment,   // xc_deldate, xc_deltime, xc_deldatetime, xc_deldt
  kArchivingMoment,  // xc_archdate, xc_archtime, xc_archdatetime, xc_archdt
  kDivision,         // xc_div
  kCreationDate,     // crdt, xc_crdt
  kChangeDate,       // chdt, xc_chdt
  kCreationTime,     // crtm, xc_crtm
  kChangeTime,       // chtm, xc_chtm
  kLabel,            // xc_lbl
};

SystemColumn FindSystemColumn(std::string_view field_name);

enum class SystemColumnVerdict : std::uint8_t {
  kAccepted,
  // The type is replaced by `type` (it may be the same type: a nullable
  // reading author keeps num-key and is reported all the same); warning
  // 1000038 with `ForcedTypeDetail`, and reading goes on.
  kTypeForced,
  kNotDate,  // creation or change date not of type date: 1000039 with the field tag
  kNotTime,  // creation or change time not of type time: 1000040 with the field tag
};

struct SystemColumnCheck {
  SystemColumnVerdict verdict = SystemColumnVerdict::kAccepted;
  std::uint8_t type = 0;  // the type the field has afterwards
};

SystemColumnCheck CheckSystemColumnType(SystemColumn column, std::uint8_t type, bool nullable);

// A join-size field must be num-key or numb, else 1000040 with the field tag.
bool IsJoinSizeTypeAccepted(std::uint8_t type);

// The detail of warning 1000038: "%s->%s->%s(%u)" with the document type's name, the
// array's table name, the field name and the field id.
std::u16string ForcedTypeDetail(std::u16string_view document_type_name, std::u16string_view table_name,
                                std::u16string_view field_name, std::uint32_t field_id);

}  // namespace vantorel
