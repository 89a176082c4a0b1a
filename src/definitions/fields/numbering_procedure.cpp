// The numbering procedures pp_<n> in both dialects, and the data field's
// generation of its own.
#include "definitions/fields/numbering_procedure.h"

#include <string>
#include <variant>

#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"
#include "database/schema/existing_schema.h"
#include "database/sync/routine_sync.h"
#include "definitions/arrays/node_schema_lists.h"
#include "definitions/fields/data_field_definition.h"
#include "definitions/nodes/node_definition.h"
#include "definitions/rights/role_settings.h"

namespace vantorel {
namespace {

std::u16string Number(int64_t value) {
  std::u16string text;
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
  return text;
}

// A number inside a PostgreSQL expression: negative ones in parentheses, so
// that "x - -1" never turns into a comment.
std::u16string Term(int64_t value) { return value < 0 ? u"(" + Number(value) + u")" : Number(value); }

struct Direction {
  std::u16string_view cmp;
  std::u16string_view agg;
  std::u16string_view order;  // " DESC" or " ASC"
};

Direction DirectionOf(int16_t step) {
  if (step >= 1) return {u" >= ", u"MAX(", u" DESC"};
  return {u" <= ", u"MIN(", u" ASC"};
}

// c cmp s AND ((CAST(c AS BigInt) - s) % d) = 0
std::u16string RangeCondition(std::u16string_view column, std::u16string_view cmp, const std::u16string& start,
                              const std::u16string& step) {
  std::u16string q(column);
  q.append(cmp).append(start).append(u" AND ((CAST(").append(column).append(u" AS BigInt) - ").append(start);
  q.append(u") % ").append(step).append(u") = 0");
  return q;
}

}  // namespace

std::u16string NumberingProcedureName(uint32_t number) { return u"pp_" + Number(number); }

std::u16string SqlServerNumberingText(const NumberingInputs& in) {
  const Direction direction = DirectionOf(in.step);
  const std::u16string s = Number(in.start);
  const std::u16string d = Number(in.step);
  const std::u16string c(in.column);
  const std::u16string t(in.table);
  const std::u16string q = RangeCondition(c, direction.cmp, s, d);
  std::u16string text = u"CREATE PROCEDURE " + NumberingProcedureName(in.number) + u"\nAS\n";
  if (in.gappy) {
    text.append(u"SELECT ").append(direction.agg).append(c).append(u") FROM dbo.").append(t);
    text.append(u" WHERE ").append(q).append(u"\n");
    return text;
  }
  const std::u16string g = u"(ABS((@max - " + s + u") / " + d + u") +1) > @cnt";
  text.append(u"DECLARE @cnt BigInt\nDECLARE @max BigInt\n");
  text.append(u"SELECT @max = ").append(direction.agg).append(c).append(u"), @cnt = COUNT_BIG(*) FROM dbo.");
  text.append(t).append(u" WHERE ").append(q).append(u"\nSELECT @max\nIF ").append(g);
  text.append(
      u"\nBEGIN\n\tDECLARE @result TABLE (value BigInt PRIMARY KEY NOT NULL)\n\tDECLARE @value BigInt\n\tDECLARE "
      u"@test BigInt\n\tDECLARE recordset CURSOR LOCAL FAST_FORWARD READ_ONLY FOR SELECT ");
  text.append(c).append(u" FROM dbo.").append(t).append(u" WHERE ").append(q).append(u" AND ").append(c);
  text.append(u" <> @max ORDER BY ").append(c).append(direction.order);
  text.append(u"\n\tSET @test = @max - ").append(d);
  text.append(u"\n\tOPEN recordset\n\tFETCH NEXT FROM recordset INTO @value\n\tWHILE @@FETCH_STATUS = 0 AND ");
  text.append(g);
  text.append(
      u"\n\tBEGIN\n\t\tIF @value <> @test\n\t\tBEGIN\n\t\t\tINSERT INTO @result (value) VALUES (@test)\n\t\t\tSET "
      u"@cnt = @cnt +1\n\t\tEND\n\t\tELSE FETCH NEXT FROM recordset INTO @value\n\t\tSET @test = @test - ");
  text.append(d).append(u" \n\tEND\n\tCLOSE recordset\n\tDEALLOCATE recordset\n\tWHILE ").append(g);
  text.append(
      u"\n\tBEGIN\n\t\tINSERT INTO @result (value) VALUES (@test)\n\t\tSET @cnt = @cnt +1\n\t\tSET @test = @test - ");
  text.append(d).append(u" \n\tEND\n\tSELECT COUNT(value) FROM @result\n\tSELECT value FROM @result ORDER BY value ");
  text.append(direction.order.substr(1)).append(u"\nEND");
  return text;
}

RoutineDescriptor NumberingRoutine(uint32_t number, uint32_t free_limit) {
  RoutineDescriptor routine{NumberingProcedureName(number),
                            false,
                            {},
                            {{{{u"value", RoutineType::kBigInt}}},
                             {{{u"free", RoutineType::kBigInt}}},
                             {{{u"value", RoutineType::kBigInt}}, free_limit}}};
  routine.set_count_varies = true;
  return routine;
}

std::u16string PostgresNumberingText(const NumberingInputs& in) {
  const Direction direction = DirectionOf(in.step);
  const std::u16string s = Term(in.start);
  const std::u16string d = Term(in.step);
  const std::u16string c(in.column);
  const std::u16string t(in.table);
  const std::u16string q = RangeCondition(c, direction.cmp, s, d);
  const RoutineDescriptor routine = NumberingRoutine(in.number);
  std::u16string declarations;
  std::u16string statements;
  if (in.gappy) {
    statements.append(u"  set_count := 1;\n  OPEN set_1 FOR SELECT CAST(").append(direction.agg).append(c);
    statements.append(u") AS BigInt) AS value FROM ").append(t).append(u" WHERE ").append(q).append(u";\n");
    statements.append(
        u"  OPEN set_2 FOR SELECT CAST(0 AS BigInt) AS free WHERE false;\n"
        u"  OPEN set_3 FOR SELECT CAST(0 AS BigInt) AS value WHERE false;");
    return PostgresCreateText(routine, PostgresRoutineSource(routine, declarations, statements));
  }
  // The slots of the grid from the start to the number in use, less the
  // distinct numbers in use, are the free ones: the count needs no walk.
  const std::u16string slots = u"(abs((max_value - " + s + u") / " + d + u") + 1)";
  const std::u16string negated = Term(-int64_t{in.step});
  declarations = u"  max_value BigInt;\n  used BigInt;\n  free_count BigInt;";
  statements.append(u"  SELECT CAST(").append(direction.agg).append(c).append(u") AS BigInt), count(DISTINCT ");
  statements.append(c).append(u") INTO max_value, used FROM ").append(t).append(u" WHERE ").append(q);
  statements.append(u";\n  OPEN set_1 FOR SELECT max_value AS value;\n  IF ").append(slots);
  statements.append(u" > used THEN\n    free_count := ").append(slots).append(u" - used;\n");
  statements.append(u"    OPEN set_2 FOR SELECT free_count AS free;\n");
  // Each number in use, in the walk's order, bounds a gap down to the next
  // one in use (the last one down to the start). The series stands in the
  // select list, where it yields its numbers one by one in the gaps' order
  // (in FROM it would be materialised whole), so the cursor computes only
  // what is fetched.
  statements.append(u"    OPEN set_3 FOR SELECT generate_series(high - ").append(d).append(u", low + ").append(d);
  statements.append(u", ").append(negated).append(u") AS value FROM (SELECT v AS high, lead(v, 1, CAST(");
  statements.append(s).append(u" - ").append(d).append(u" AS BigInt)) OVER (ORDER BY v").append(direction.order);
  statements.append(u") AS low FROM (SELECT DISTINCT CAST(").append(c).append(u" AS BigInt) AS v FROM ").append(t);
  statements.append(u" WHERE ").append(q).append(u") AS used_values) AS gaps\n      ORDER BY high");
  statements.append(direction.order);
  statements.append(u" LIMIT free_count;\n  ELSE\n    set_count := 1;\n");
  statements.append(
      u"    OPEN set_2 FOR SELECT CAST(0 AS BigInt) AS free WHERE false;\n"
      u"    OPEN set_3 FOR SELECT CAST(0 AS BigInt) AS value WHERE false;\n  END IF;");
  return PostgresCreateText(routine, PostgresRoutineSource(routine, declarations, statements));
}

bool DataFieldDefinition::GenerateNumbering(NSquemot::GeneralLog& /*log*/, ExistingSchema& main_snapshot,
                                            ExistingSchema& /*archive_snapshot*/, bool& changed, bool forced_rebuild) {
  NodeDefinition& owner = node();
  if (owner.settings == nullptr) return true;
  SqlStatementList& procedures = owner.settings->schema_lists.main_procedures;
  const uint32_t number = IsPrimaryKey() ? owner.id : id;
  const bool postgres = main_snapshot.dialect == kDialectPostgreSql;
  const auto* sequence = std::get_if<KeySequence>(&value_spec);
  if ((!IsIdentity() && !IsConditionalIdentity() && !IsPrimaryKey()) || sequence == nullptr) {
    if (forced_rebuild) return true;
    // The drop finds the stored routine by the name the text creates.
    if (DropProcedureIfExists(u"CREATE PROCEDURE " + NumberingProcedureName(number), main_snapshot, procedures)) {
      changed = true;
    }
    return true;
  }
  const NumberingInputs inputs{number, Name(), owner.TableName(), sequence->start(), sequence->step(), sequence->gappy};
  std::u16string text = postgres ? PostgresNumberingText(inputs) : SqlServerNumberingText(inputs);
  if (text.empty()) return true;
  if (SyncProcedure(text, main_snapshot, procedures, forced_rebuild, false)) changed = true;
  return true;
}

}  // namespace vantorel
