#pragma once
// Orders that attach customers twice, as buyer (node 5, column customer)
// and as payer (node 6, column payer): the main and archive tables, the
// history table and both nodes' change-stamp procedures on PostgreSQL. A
// saved customer makes both nodes' stamps due. Headers only: the history
// stamp's benchmark uses it too.
#include <string>
#include <vector>

#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "definitions/document_procedures/history_table.h"
#include "definitions/nodes/change_stamp_procedures.h"

namespace vantorel::test_support {

inline constexpr char16_t kStampedColumns[] =
    u"pdk BigInt, chdt TimeStamp, chtm TimeStamp, lath BigInt, title VarChar(50), customer BigInt, payer BigInt";

inline ChangeStampInputs TwoLinkStampInputs(std::u16string id, std::u16string join_key) {
  ChangeStampInputs inputs;
  inputs.id = std::move(id);
  inputs.root_table = u"rt_orders";
  inputs.stem = u"orders";
  inputs.columns = {{u"pdk", StampRole::kNone, u"BigInt"},           {u"chdt", StampRole::kChangeDate, u"TimeStamp"},
                    {u"chtm", StampRole::kChangeTime, u"TimeStamp"}, {u"lath", StampRole::kLastAuthor, u"BigInt"},
                    {u"title", StampRole::kNone, u"VarChar(50)"},    {u"customer", StampRole::kNone, u"BigInt"},
                    {u"payer", StampRole::kNone, u"BigInt"}};
  inputs.link.join_key = std::move(join_key);
  inputs.link.owner_table = u"rt_orders";
  return inputs;
}

// The statements that make the main database's side.
inline std::vector<std::u16string> TwoLinkMainStatements() {
  return {u"CREATE TABLE rt_orders (" + std::u16string(kStampedColumns) + u")",
          PostgresChangeStampTexts(TwoLinkStampInputs(u"5", u"customer")).main,
          PostgresChangeStampTexts(TwoLinkStampInputs(u"6", u"payer")).main};
}

// The archive's: its versions of the orders, their history entries (no
// foreign keys, so no users table) and the archive procedures.
inline std::vector<std::u16string> TwoLinkArchiveStatements() {
  std::vector<std::u16string> statements{
      u"CREATE TABLE rt_orders (__histid__ BigInt GENERATED ALWAYS AS IDENTITY PRIMARY KEY, __histdt__ TimeStamp NOT "
      u"NULL, " +
      std::u16string(kStampedColumns) + u")"};
  HistoryTableOptions options;
  options.dialect = kDialectPostgreSql;
  options.folder_version = u"1";
  options.foreign_keys = false;
  SqlStatementList indexes;
  SqlStatementList keys;
  statements.push_back(HistoryTableDeclaration(u"orders", options)->CreateStatement(indexes, keys, true));
  for (const std::u16string& text : indexes) statements.push_back(text);
  statements.push_back(PostgresChangeStampTexts(TwoLinkStampInputs(u"5", u"customer")).archive);
  statements.push_back(PostgresChangeStampTexts(TwoLinkStampInputs(u"6", u"payer")).archive);
  return statements;
}

}  // namespace vantorel::test_support
