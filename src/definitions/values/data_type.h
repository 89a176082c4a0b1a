#pragma once
// The data-type codes a field carries and the bits of its five flag bytes.
// Every query of a field, the column generators and the stored definitions
// rely on these exact values, so they are fixed here once.
#include <cstdint>

namespace vantorel {

// A field's data-type code (its dataType byte), named after the d-type word
// of the definition format that yields it.
namespace data_type {

inline constexpr std::uint8_t kNumKey = 0;      // signed 64-bit key number or user id
inline constexpr std::uint8_t kChar = 1;        // fixed-length text of `length` characters
inline constexpr std::uint8_t kVarc = 2;        // text of at most `length` characters
inline constexpr std::uint8_t kDate = 3;        // date
inline constexpr std::uint8_t kTime = 4;        // time of day
inline constexpr std::uint8_t kNumb = 5;        // decimal: precision `length`, scale `scale`
inline constexpr std::uint8_t kCurr = 6;        // currency: precision `length`, scale `scale`
inline constexpr std::uint8_t kBool = 7;        // boolean
inline constexpr std::uint8_t kImag = 8;        // image reference of kReferenceLength characters
inline constexpr std::uint8_t kFile = 9;        // file reference of kReferenceLength characters
inline constexpr std::uint8_t kDateTime = 10;   // date and time
inline constexpr std::uint8_t kSizedBin = 253;  // binary of `length` bytes (sbin, vbin)
inline constexpr std::uint8_t kText = 254;      // long text; a length is a size hint
inline constexpr std::uint8_t kBin = 255;       // long binary

// Whether values of `type` are texts: the character types and the image and
// file references.
inline constexpr bool IsTextType(std::uint8_t type) {
  return type == kChar || type == kVarc || type == kImag || type == kFile || type == kText;
}

// The length of image and file references.
inline constexpr std::uint32_t kReferenceLength = 260;

}  // namespace data_type

// fieldFlags (every field). Bit 7 is always 0.
namespace field_flag {

inline constexpr std::uint8_t kHasLocationNames = 0x01;
inline constexpr std::uint8_t kMessenger = 0x02;
// The default value (valueSpec) holds a text the field owns.
inline constexpr std::uint8_t kValueOwnsText = 0x04;
// The erase value holds a text the field owns.
inline constexpr std::uint8_t kEraseValueOwnsText = 0x08;
inline constexpr std::uint8_t kMessengerAvoidsJoins = 0x10;
// Bits 5-6: the erase mode (erase_mode below).
inline constexpr std::uint8_t kEraseModeMask = 0x60;
inline constexpr std::uint8_t kEraseModeShift = 5;

}  // namespace field_flag

// The erase mode held in fieldFlags bits 5-6.
namespace erase_mode {

inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kPure = 1;
inline constexpr std::uint8_t kHash = 2;
// An attached field takes the mode of the field it joins to.
inline constexpr std::uint8_t kInherit = 3;

}  // namespace erase_mode

// optionFlags of a data field.
namespace option_flag {

inline constexpr std::uint8_t kIndexed = 0x01;
inline constexpr std::uint8_t kIndexRequested = 0x02;
inline constexpr std::uint8_t kUnique = 0x04;
inline constexpr std::uint8_t kRequired = 0x08;
inline constexpr std::uint8_t kNullable = 0x10;
inline constexpr std::uint8_t kIdentity = 0x20;             // plain identity numbering
inline constexpr std::uint8_t kConditionalIdentity = 0x40;  // identity with condition
inline constexpr std::uint8_t kAuthor = 0x80;               // ath, auth, xc_ath, xc_auth

}  // namespace option_flag

// keyFlags of a data field.
namespace key_flag {

inline constexpr std::uint8_t kCreationDate = 0x01;  // crdt, xc_crdt
inline constexpr std::uint8_t kCreationTime = 0x02;  // crtm, xc_crtm
inline constexpr std::uint8_t kChangeDate = 0x04;    // chdt, xc_chdt
inline constexpr std::uint8_t kChangeTime = 0x08;    // chtm, xc_chtm
inline constexpr std::uint8_t kTimestampMask = 0x0F;
inline constexpr std::uint8_t kJoin = 0x10;
inline constexpr std::uint8_t kJoinSize = 0x20;    // name ends "_size"
inline constexpr std::uint8_t kPairedJoin = 0x40;  // itb field, or named by another field's xjoin
inline constexpr std::uint8_t kPrimaryKey = 0x80;  // pdk, psk

}  // namespace key_flag

// roleFlags of a data field.
namespace role_flag {

inline constexpr std::uint8_t kOwnerKey = 0x01;        // tak, tdk
inline constexpr std::uint8_t kForeignKey = 0x02;      // fdk or fsk followed by digits
inline constexpr std::uint8_t kLabel = 0x04;           // xc_lbl
inline constexpr std::uint8_t kInitialBinding = 0x08;  // foreign key bound through an initial table binding
inline constexpr std::uint8_t kGappy = 0x10;           // freed numbers are not reused
inline constexpr std::uint8_t kUserMapped = 0x20;      // mapped to a user attribute
inline constexpr std::uint8_t kBuiltinChecked = 0x40;  // checked field of a built-in type
inline constexpr std::uint8_t kDivision = 0x80;        // xc_div

}  // namespace role_flag

// systemFlags of a data field. Bit 7 is always 0.
namespace system_flag {

inline constexpr std::uint8_t kMeta = 0x01;
inline constexpr std::uint8_t kReaderAuth = 0x02;  // rath, rauth, xc_rath, xc_rauth
inline constexpr std::uint8_t kLastAuthor = 0x04;  // lath, lauth, xc_lath, xc_lauth
inline constexpr std::uint8_t kDeleted = 0x08;     // xc_del
inline constexpr std::uint8_t kArchived = 0x10;    // xc_arch
inline constexpr std::uint8_t kDeletedAt = 0x20;   // xc_deldate, xc_deltime, xc_deldatetime, xc_deldt
inline constexpr std::uint8_t kArchivedAt = 0x40;  // xc_archdate, xc_archtime, xc_archdatetime, xc_archdt

}  // namespace system_flag

}  // namespace vantorel
