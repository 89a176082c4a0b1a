// Generated PostgreSQL routine and view texts against the forms the server
// keeps of them. The stored texts are what PostgreSQL 15 prints.
#include "database/sync/postgres_stored_form.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Checks how a generated CREATE text is compared with the text PostgreSQL prints for the same
// routine or view. Both texts are cut into parts and brought to a common form, and the parts that
// differ decide the ObjectChange: nothing to do, replace in place, or drop and create. The helpers
// for normalizing, parsing, signatures and column names are also tested alone, so a failing
// comparison can be traced to its step. Blanks and line breaks in these constants are test data,
// because routine bodies are compared character by character.
const char16_t kStoredReadRoles[] =
    u"CREATE OR REPLACE FUNCTION public.readroles()\n RETURNS SETOF roles\n LANGUAGE sql\n"
    u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$\n";
// Outside the body it differs from the stored text only in layout and case: no blank before
// RETURNS and LANGUAGE, SQL in capitals, no final line break. The body must stay identical to the
// stored one, or the kSame case turns into kReplace.
const char16_t kGeneratedReadRoles[] =
    u"CREATE OR REPLACE FUNCTION public.readroles()\nRETURNS SETOF roles\nLANGUAGE SQL\n"
    u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$";

// Has what the server adds when it prints a procedure: the IN mode, a cast on the string default
// and the $procedure$ tag. Generated texts without IN and with a plain $$ tag must still match it.
const char16_t kStoredProcedure[] =
    u"CREATE OR REPLACE PROCEDURE public.pp(IN a bigint, INOUT s integer DEFAULT 0, IN b character varying "
    u"DEFAULT 'x'::character varying)\n LANGUAGE plpgsql\nAS $procedure$ BEGIN s := 1; END $procedure$\n";

std::string Utf8(std::u16string_view text) { return NSquemot::ToUtf8(text); }

// A run of blanks, line breaks or comments becomes one blank, and none is kept next to a comma or
// just inside a parenthesis: "f( a ,b )" becomes "f(a,b)". Trailing semicolons go, even two of
// them. Text in single, double or dollar quotes keeps its case and spacing, because a change there
// is a real change.
TEST(NormalizedSql, RemovesCaseAndLayoutButKeepsQuotedText) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  } cases[] = {
      {u" SELECT roles.id,\n    roles.uid AS account\n   FROM roles\n  WHERE (roles.id > 0);",
       u"select roles.id,roles.uid as account from roles where (roles.id > 0)"},
      {u"select Roles.ID , f( a ,b ) from ROLES ;;", u"select roles.id,f(a,b) from roles"},
      {u"SELECT 'It''s A' AS \"Label\" FROM t", u"select 'It''s A' as \"Label\" from t"},
      {u"SELECT a -- Comment\nFROM t /* More\n */ WHERE b", u"select a from t where b"},
      {u"AS $x$ Body  TEXT $x$", u"as $x$ Body  TEXT $x$"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(NormalizedSql(c.text)), Utf8(c.expected));
}

TEST(PostgresRoutineForm, SplitsArgumentsResultAttributesAndBody) {
  const PostgresRoutineText stored = ParsePostgresRoutine(kStoredReadRoles);
  ASSERT_TRUE(stored.parsed);
  // An empty argument list is a valid result, so a failed parse has to be read from the parsed
  // flag and not from an empty part.
  EXPECT_EQ(stored.arguments, u"");
  EXPECT_EQ(Utf8(stored.returns), "returns setof roles");
  EXPECT_EQ(Utf8(stored.attributes), "language sql");
  // Arguments, result and attributes can be compared loosely, but the body is returned raw, with
  // its line breaks, capitals and semicolon.
  EXPECT_EQ(Utf8(stored.body), "\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n");

  // LANGUAGE after the body, another quote tag, a $1 inside the body.
  const PostgresRoutineText late = ParsePostgresRoutine(
      u"CREATE FUNCTION f(a bigint) RETURNS bigint AS $$ SELECT $1 + 1 $$ LANGUAGE sql IMMUTABLE;");
  ASSERT_TRUE(late.parsed);
  EXPECT_EQ(late.arguments, u"a bigint");
  EXPECT_EQ(Utf8(late.returns), "returns bigint");
  // Attributes read the same whether they stand before or after the body, and the closing
  // semicolon is not part of them.
  EXPECT_EQ(Utf8(late.attributes), "language sql immutable");
  // The $1 neither opens nor closes a quote: the body runs on to the next $$.
  EXPECT_EQ(late.body, u" SELECT $1 + 1 ");

  // Without a dollar-quoted body there is nothing to cut out, so the parse fails and the
  // comparison below falls back to the whole texts.
  EXPECT_FALSE(ParsePostgresRoutine(u"CREATE FUNCTION f() RETURNS int LANGUAGE sql RETURN 1").parsed);
  EXPECT_FALSE(ParsePostgresRoutine(u"CREATE VIEW v AS SELECT 1").parsed);
}

// A difference in body or attributes gives kReplace. A difference in result type, arguments or
// kind gives kDropAndCreate, because CREATE OR REPLACE cannot change a result type or turn a
// procedure into a function, and with other argument types it would add a second overload beside
// the old one.
TEST(PostgresRoutineForm, ComparesWithTheStoredDefinition) {
  struct Case {
    const char* what;
    std::u16string generated;
    std::u16string stored;
    // Types are compared as text: int8 and bigint are one type to the server, yet the int8 case
    // expects kDropAndCreate. Generated texts must therefore spell types the way the server prints
    // them.
    ObjectChange expected;
  } cases[] = {
      {"same routine, the server's layout and case", kGeneratedReadRoles, kStoredReadRoles, ObjectChange::kSame},
      {"without OR REPLACE and schema",
       u"CREATE FUNCTION readroles() RETURNS SETOF roles LANGUAGE sql AS "
       u"$$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$$",
       kStoredReadRoles, ObjectChange::kSame},
      {"body differs in one character",
       u"CREATE OR REPLACE FUNCTION public.readroles()\nRETURNS SETOF roles\nLANGUAGE SQL\n"
       u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id ASC;\n$function$",
       kStoredReadRoles, ObjectChange::kReplace},
      {"body differs only in layout",
       u"CREATE OR REPLACE FUNCTION public.readroles() RETURNS SETOF roles LANGUAGE SQL "
       u"AS $function$ SELECT id, uid, pwd FROM roles ORDER BY id DESC; $function$",
       kStoredReadRoles, ObjectChange::kReplace},
      {"attribute added",
       u"CREATE OR REPLACE FUNCTION public.readroles() RETURNS SETOF roles LANGUAGE sql STABLE "
       u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$",
       kStoredReadRoles, ObjectChange::kReplace},
      {"result type changes",
       u"CREATE OR REPLACE FUNCTION public.readroles() RETURNS SETOF users LANGUAGE sql "
       u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$",
       kStoredReadRoles, ObjectChange::kDropAndCreate},
      {"parameter added",
       u"CREATE OR REPLACE FUNCTION public.readroles(n bigint) RETURNS SETOF roles LANGUAGE sql "
       u"AS $function$\nSELECT id, uid, pwd FROM roles ORDER BY id DESC;\n$function$",
       kStoredReadRoles, ObjectChange::kDropAndCreate},
      {"a function that was a procedure",
       u"CREATE OR REPLACE FUNCTION public.pp() RETURNS int LANGUAGE sql "
       u"AS $$ SELECT 1 $$",
       kStoredProcedure, ObjectChange::kDropAndCreate},
      {"procedure arguments without the IN the server prints",
       u"CREATE OR REPLACE PROCEDURE public.pp(a bigint, INOUT s integer DEFAULT 0, b character varying DEFAULT "
       u"'x'::character varying) LANGUAGE plpgsql AS $$ BEGIN s := 1; END $$",
       kStoredProcedure, ObjectChange::kSame},
      {"procedure argument type written another way",
       u"CREATE OR REPLACE PROCEDURE public.pp(a int8, INOUT s integer DEFAULT 0, b character varying DEFAULT "
       u"'x'::character varying) LANGUAGE plpgsql AS $$ BEGIN s := 1; END $$",
       kStoredProcedure, ObjectChange::kDropAndCreate},
      {"no dollar-quoted body: whole texts compared", u"CREATE FUNCTION f() RETURNS integer LANGUAGE sql RETURN 1",
       u"CREATE OR REPLACE FUNCTION public.f()\n RETURNS integer\n LANGUAGE sql\nRETURN 1\n", ObjectChange::kSame},
  };
  for (const Case& c : cases) EXPECT_EQ(ComparePostgresRoutine(c.generated, c.stored), c.expected) << c.what;
}

// DROP and GRANT name a routine by its arguments without defaults. A default starts at DEFAULT or
// at "=" and ends at the next comma outside quotes and parentheses, so 'x, y' goes as a whole and
// numeric(10, 2) stays whole.
TEST(PostgresRoutineForm, SignatureDropsDefaults) {
  EXPECT_EQ(Utf8(SignatureArguments(u"IN a bigint, INOUT s integer DEFAULT 0, IN b character varying DEFAULT "
                                    u"'x, y'::character varying")),
            "IN a bigint, INOUT s integer, IN b character varying");
  EXPECT_EQ(Utf8(SignatureArguments(u"a numeric(10, 2) = 1.5, b text")), "a numeric(10, 2), b text");
  EXPECT_EQ(SignatureArguments(u""), u"");
}

TEST(PostgresViewForm, ComparesTheQueryAndTellsAColumnChange) {
  // Only the query, without CREATE VIEW, is stored for a view, so the generated text has to be cut
  // down to its query before the two can be compared.
  const char16_t stored[] =
      u" SELECT roles.id,\n    roles.uid AS account,\n    lower((roles.pwd)::text) AS lower\n   FROM roles\n"
      u"  WHERE (roles.id > 0);";
  struct Case {
    const char* what;
    std::u16string generated;
    // CREATE OR REPLACE VIEW can only add columns at the end. The stored names are id, account,
    // lower: a new list that begins with these three gives kReplace, while id, login, lower breaks
    // at the second name and gives kDropAndCreate. An explicit column list takes the place of the
    // names in the query.
    ObjectChange expected;
  } cases[] = {
      {"the server's query in another layout",
       u"CREATE OR REPLACE VIEW v AS SELECT roles.id, roles.uid AS account, lower((roles.pwd)::text) AS lower "
       u"FROM roles WHERE (roles.id > 0)",
       ObjectChange::kSame},
      {"a column added at the end",
       u"CREATE VIEW v AS SELECT roles.id, roles.uid AS account, lower((roles.pwd)::text) AS lower, roles.pwd "
       u"FROM roles WHERE (roles.id > 0)",
       ObjectChange::kReplace},
      {"another condition, same columns",
       u"CREATE VIEW v AS SELECT roles.id, roles.uid AS account, lower((roles.pwd)::text) AS lower FROM roles",
       ObjectChange::kReplace},
      {"a column renamed",
       u"CREATE VIEW v AS SELECT roles.id, roles.uid AS login, lower((roles.pwd)::text) AS lower FROM roles",
       ObjectChange::kDropAndCreate},
      {"a column removed", u"CREATE VIEW v AS SELECT roles.id, roles.uid AS account FROM roles",
       ObjectChange::kDropAndCreate},
      {"columns reordered",
       u"CREATE VIEW v AS SELECT roles.uid AS account, roles.id, lower((roles.pwd)::text) AS lower FROM roles",
       ObjectChange::kDropAndCreate},
      {"an explicit column list", u"CREATE VIEW v (id, account, lower, extra) AS SELECT 1, 2, 3, 4",
       ObjectChange::kReplace},
  };
  for (const Case& c : cases) EXPECT_EQ(ComparePostgresView(c.generated, stored), c.expected) << c.what;
}

TEST(PostgresViewForm, FindsQueryAndColumnNames) {
  EXPECT_EQ(ViewQuery(u"CREATE OR REPLACE VIEW v\nAS\n SELECT a FROM t"), u"SELECT a FROM t");
  // The query starts after the AS that follows the column list; the later AS of an alias does not
  // count.
  EXPECT_EQ(ViewQuery(u"CREATE VIEW v (a, b) AS SELECT x AS as_x, y FROM t"), u"SELECT x AS as_x, y FROM t");
  EXPECT_EQ(ViewQuery(u"CREATE PROCEDURE p AS SELECT 1"), u"");

  // The input is already normalized. The commas inside f(t.b,t.c) do not split a column, and
  // "distinct" is not taken as part of the first name.
  const auto names = OutputColumnNames(u"select distinct t.a,f(t.b,t.c) as total,t.\"Odd\",count(*) from t");
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], u"a");
  EXPECT_EQ(names[1], u"total");
  // The quotes stay on the name, which keeps "Odd" distinct from an unquoted odd.
  EXPECT_EQ(names[2], u"\"Odd\"");
  EXPECT_EQ(names[3], u"count(*)");
}

}  // namespace
}  // namespace vantorel
