#pragma once
// The message table of the mail benchmarks, with the columns the mail store
// procedures read and write; each benchmark adds its own index and rows.

namespace bench_support {

inline constexpr const char16_t* kMailMessagesTableSql =
    u"CREATE TABLE tblmailmsgs (mid bigint PRIMARY KEY, profile bigint NOT NULL, uidval bigint NOT NULL, "
    u"uid bigint, msgid character varying(512) NOT NULL, size bigint NOT NULL, crc bigint NOT NULL, crdt "
    u"timestamp NOT NULL, intdt timestamp NOT NULL, answered boolean NOT NULL, flagged boolean NOT NULL, seen "
    u"boolean NOT NULL, draft boolean NOT NULL, flags character varying(512) NOT NULL, deldt timestamp, mine "
    u"boolean NOT NULL, procsd boolean NOT NULL, xmlerr boolean NOT NULL DEFAULT false)";

}  // namespace bench_support
