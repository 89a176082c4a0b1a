#pragma once
// The name of an instance's login group on PostgreSQL: the NOLOGIN role of
// which every role login is a member, granted what SQL Server grants to
// public.
#include <string>
#include <string_view>

namespace vantorel {

// "lg_" and the main database's name in lower case, every character that
// is no ASCII letter, digit or underscore made an underscore. A name longer
// than PostgreSQL keeps (63 bytes) is cut, and the FNV-1a hash of the whole
// name (8 hex digits) keeps the groups of two long database names apart.
std::u16string InstanceLoginGroup(std::u16string_view main_database_name);

}  // namespace vantorel
