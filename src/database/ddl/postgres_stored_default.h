#pragma once
// The text PostgreSQL keeps for a column default (information_schema's
// column_default, the server's own rendering of the expression), predicted
// from the value a table description declares. Comparing the stored default
// with this text, not with the value as declared, lets an unchanged table
// compare equal at every start.
//
// The server rewrites constants into its output form: numbers that fit an
// integer are bare unless negative ('-5'::integer), larger ones carry a cast,
// decimals are bare when non-negative, quoted values carry the type's cast
// ('abc'::character varying, '5'::smallint, '\x78'::bytea) and dates and
// times are written the ISO way ('2020-01-02 00:00:00'::timestamp without
// time zone).
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

std::u16string PostgresStoredDefault(uint8_t type_code, std::u16string_view value, bool short_date_time);

}  // namespace vantorel
