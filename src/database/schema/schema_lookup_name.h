#pragma once
// The form in which a snapshot holds a name the generators write: SQL Server
// catalogue names are read lower-cased, and PostgreSQL folds a plain name to
// lower case (and keeps a delimited one as written). Lookups in an
// ExistingSchema compare exactly, so they use this form.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

std::u16string SchemaLookupName(uint8_t dialect, std::u16string_view name);

}  // namespace vantorel
