/*
 * Translates PostgreSQL type texts into stored codes by scanning a fixed table from the top. Each
 * text occurs once in it, so the order of the entries does not affect the result.
 */
#include "database/schema/stored_type_codes.h"

#include <array>
#include <utility>

namespace vantorel {
namespace {

// The count must equal the number of entries: a larger one would add pairs with an empty text that
// match an empty data_type. Codes need not be namesakes: date takes the small datetime code, and
// only the timestamp with a time zone takes kStoredTypeTimestamp.
constexpr std::array<std::pair<std::u16string_view, uint8_t>, 22> kPostgresTypes = {{
    {u"bytea", kStoredTypeImage},
    {u"text", kStoredTypeText},
    {u"uuid", kStoredTypeUniqueIdentifier},
    {u"smallint", kStoredTypeSmallInt},
    {u"integer", kStoredTypeInt},
    {u"date", kStoredTypeSmallDateTime},
    {u"real", kStoredTypeReal},
    {u"money", kStoredTypeMoney},
    {u"timestamp without time zone", kStoredTypeDateTime},
    {u"double precision", kStoredTypeFloat},
    {u"boolean", kStoredTypeBit},
    {u"numeric", kStoredTypeNumeric},
    {u"bigint", kStoredTypeBigInt},
    {u"character varying", kStoredTypeVarChar},
    {u"character", kStoredTypeChar},
    {u"timestamp with time zone", kStoredTypeTimestamp},
    {u"name", kStoredTypeNVarChar},
    {u"time with time zone", kStoredTypeTimeWithZone},
    {u"time without time zone", kStoredTypeTime},
    {u"xml", kStoredTypeXml},
    {u"tsquery", kStoredTypeTsQuery},
    {u"oid", kStoredTypeOid},
}};

}  // namespace

uint8_t StoredTypeOfPostgresType(std::u16string_view data_type) {
  for (const auto& [text, code] : kPostgresTypes) {
    if (text == data_type) return code;
  }
  return kStoredTypeUnknown;
}

}  // namespace vantorel
