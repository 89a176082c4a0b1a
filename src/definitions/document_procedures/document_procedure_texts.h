#pragma once
// Fragments of the per-type procedures that several steps of the generation
// (DocumentType::GenerateDocumentProcedures) write, each in both dialects:
// the T-SQL text and the statements of the PostgreSQL twin's block, whose
// parameter references are qualified by the twin's name.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/columns/column_settings.h"

namespace vantorel {

// A reference listing (pf_) under construction: the T-SQL text (head and
// SELECTs joined by "\nUNION\n") and the twin's SELECTs.
struct ReferenceText {
  std::u16string tsql;
  std::vector<std::u16string> postgres;
  std::u16string routine;  // the twin's name

  bool HasSelect() const { return !postgres.empty(); }
  // Appends one SELECT of each dialect, the T-SQL one after "\nUNION\n"
  // unless it is the first.
  void Append(std::u16string_view tsql_select, std::u16string postgres_select);
  // The twin's block: one RETURN QUERY of the SELECTs joined by UNION.
  std::u16string PostgresStatements() const;
};

// Clearing statements of a pd_ (references set to NULL or 0): T-SQL lines
// "IF @@ERROR = 0 UPDATE ..." and the twin's statements.
struct ClearText {
  std::u16string tsql;
  std::u16string postgres;
  std::u16string routine;  // the twin's name
};

// "\nUNION\nSELECT '<label>' AS document, '<table>' AS array, '<column>' AS
// keyname, 0 AS dkey, <key column or 0> AS pkey FROM dbo.<table> WHERE
// <column> = @pdk" (without the UNION line when it is the first SELECT).
void AppendSystemReferenceSelect(ReferenceText& text, std::u16string_view label, std::u16string_view table,
                                 std::u16string_view column, std::u16string_view key_column);
// "IF @@ERROR = 0 UPDATE dbo.<table> SET <column> = 0 WHERE <column> =
// @pdk\n".
void AppendSystemReferenceClear(ClearText& text, std::u16string_view table, std::u16string_view column);

// The erase procedure (pe_) and the archive listing of values erased by hash
// (pa_) under construction, filled node by node
// (NodeDefinition::AppendEraseStatements).
struct EraseTexts {
  ColumnSettings settings;  // the literal forms of the erase values; its dialect is ignored
  std::u16string erase;     // T-SQL, after the head
  std::u16string listing;   // T-SQL, after the head
  std::u16string postgres_erase;
  std::u16string postgres_listing;
  std::u16string erase_routine;  // the twins' names
  std::u16string listing_routine;
  std::size_t sets = 0;  // cursors of the listing opened so far
};

}  // namespace vantorel
