#pragma once
// Stored column type codes of the schema snapshot. They are SQL Server's
// system type numbers (syscolumns.xtype); PostgreSQL data_type texts are
// mapped onto them, plus five codes of their own, when a snapshot is indexed.
#include <cstdint>
#include <string_view>

namespace vantorel {

inline constexpr uint8_t kStoredTypeUnknown = 0;
inline constexpr uint8_t kStoredTypeImage = 34;
inline constexpr uint8_t kStoredTypeText = 35;
inline constexpr uint8_t kStoredTypeUniqueIdentifier = 36;
inline constexpr uint8_t kStoredTypeTinyInt = 48;
inline constexpr uint8_t kStoredTypeSmallInt = 52;
inline constexpr uint8_t kStoredTypeInt = 56;
inline constexpr uint8_t kStoredTypeSmallDateTime = 58;
inline constexpr uint8_t kStoredTypeReal = 59;
inline constexpr uint8_t kStoredTypeMoney = 60;
inline constexpr uint8_t kStoredTypeDateTime = 61;
inline constexpr uint8_t kStoredTypeFloat = 62;
inline constexpr uint8_t kStoredTypeNText = 99;
inline constexpr uint8_t kStoredTypeBit = 104;
inline constexpr uint8_t kStoredTypeNumeric = 108;
inline constexpr uint8_t kStoredTypeSmallMoney = 122;
inline constexpr uint8_t kStoredTypeBigInt = 127;
inline constexpr uint8_t kStoredTypeVarBinary = 165;
inline constexpr uint8_t kStoredTypeVarChar = 167;
inline constexpr uint8_t kStoredTypeBinary = 173;
inline constexpr uint8_t kStoredTypeChar = 175;
inline constexpr uint8_t kStoredTypeTimestamp = 189;
inline constexpr uint8_t kStoredTypeNVarChar = 231;
inline constexpr uint8_t kStoredTypeNChar = 239;
// PostgreSQL only.
inline constexpr uint8_t kStoredTypeTimeWithZone = 251;
inline constexpr uint8_t kStoredTypeTime = 252;
inline constexpr uint8_t kStoredTypeXml = 253;
inline constexpr uint8_t kStoredTypeTsQuery = 254;
inline constexpr uint8_t kStoredTypeOid = 255;

// The code of a PostgreSQL information_schema data_type text (whole-string,
// exact comparison); kStoredTypeUnknown for any text not in the table.
uint8_t StoredTypeOfPostgresType(std::u16string_view data_type);

}  // namespace vantorel
