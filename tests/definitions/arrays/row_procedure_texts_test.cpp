// The T-SQL row procedures of a root and a nested array, main and archive.
#include "definitions/arrays/row_procedure_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// Feeds hand-built RowProcedureInputs to SqlServerRowProcedures and compares the five returned
// texts, main read, save and insert plus archive read and save, with complete literals. Every
// character counts, tabs, line breaks and trailing blanks included. No database or array model
// takes part, so a failure points at the text building itself. The texts are UTF-16 and pass
// through this helper so that gtest compares and prints them as UTF-8.
std::string RowTextU8(const std::u16string& text) { return NSquemot::ToUtf8(text); }

TEST(RowProcedureTextsTest, RootArray) {
  RowProcedureInputs inputs;
  inputs.stem = u"orders";
  // `columns` supplies the parameters and the written columns, and also the select list of the
  // main read.
  inputs.columns = {{u"pdk", u"BigInt"}, {u"title", u"VarChar(40)"}, {u"due", u"DateTime"}};
  // `note` stands in the archive list alone, so it may show up in the archive read's select list
  // and nowhere else: no save has a parameter for it.
  inputs.archive_columns = {{u"pdk"}, {u"title"}, {u"note"}, {u"due"}};
  const RowProcedureTexts texts = SqlServerRowProcedures(inputs);
  EXPECT_EQ(RowTextU8(texts.main_read),
            "CREATE PROCEDURE pr_orders\n@key\tBigInt\nAS\nSELECT pdk, title, due FROM dbo.rt_orders WHERE pdk = @key");
  EXPECT_EQ(RowTextU8(texts.main_save),
            "CREATE PROCEDURE ps_orders\n@pdk\tBigInt,\n@title\tVarChar(40),\n@due\tDateTime\nAS\nUPDATE "
            "dbo.rt_orders SET pdk = @pdk, title = @title, due = @due WHERE pdk = @pdk\nRETURN @@ERROR");
  EXPECT_EQ(RowTextU8(texts.main_insert),
            "CREATE PROCEDURE pn_orders\n@pdk\tBigInt,\n@title\tVarChar(40),\n@due\tDateTime\nAS\nINSERT INTO "
            "dbo.rt_orders (pdk, title, due) VALUES (@pdk, @title, @due)\nRETURN @@ERROR");
  // Several versions of one key can lie at or before @dt. Descending __HistID__ with TOP 1 picks
  // the latest of them.
  EXPECT_EQ(RowTextU8(texts.archive_read),
            "CREATE PROCEDURE pr_orders\n@key\tBigInt,\n@dt\tDateTime\nAS\nSELECT TOP 1 pdk, title, note, due FROM "
            "dbo.rt_orders WHERE pdk = @key AND __histdt__ <= @dt ORDER BY __HistID__ DESC");
  // @@ERROR is reset by each statement, so it is copied into @err right after an insert, before it
  // is tested. @__histid__ is set after the second insert, because @@IDENTITY would otherwise
  // still reflect the insert into rt_orders. The six parameters that default to NULL come last, so
  // a caller can leave them out.
  EXPECT_EQ(RowTextU8(texts.archive_save),
            "CREATE PROCEDURE ps_orders\n@pdk\tBigInt,\n@title\tVarChar(40),\n@due\tDateTime,\n@__author__\tBigInt,\n"
            "@__histid__\tBigInt\tOUTPUT,\n@__dt__\tDateTime,\n@label\tVarChar(200) = NULL,\n@numkey\tBigInt = "
            "NULL,\n@date\tDateTime = NULL,\n@optionA\tBit = NULL,\n@optionB\tBit = NULL,\n@impersonate\tBigInt = "
            "NULL\nAS\nDECLARE @err Int\nINSERT INTO dbo.rt_orders (pdk, title, due, __histdt__) VALUES (@pdk, "
            "@title, @due, @__dt__)\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo.ht_orders (dkey, "
            "userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@pdk, @__author__, "
            "@impersonate, @__dt__, @label, @date, @optionA, @optionB, @numkey)\nSET @err = @@ERROR\nIF @err <> 0 "
            "RETURN @err\nSET @__histid__ = @@IDENTITY\nRETURN @@ERROR");
}

TEST(RowProcedureTextsTest, NestedArray) {
  RowProcedureInputs inputs;
  inputs.stem = u"orders_items";
  // The flag adds __order__ and __deleted__ to the saves, although neither is listed in `columns`.
  inputs.nested = true;
  inputs.columns = {{u"psk", u"BigInt"}, {u"tak", u"BigInt"}, {u"qty", u"Numeric(10, 2)"}};
  inputs.archive_columns = {{u"psk"}, {u"tak"}, {u"qty"}};
  const RowProcedureTexts texts = SqlServerRowProcedures(inputs);
  // A nested read is keyed by the owner in `tak`, not by the row's own `psk`, so it returns a set
  // of rows and needs the ORDER BY. Deleted rows are returned too, marked by __deleted__.
  EXPECT_EQ(RowTextU8(texts.main_read),
            "CREATE PROCEDURE pr_orders_items\n@key\tBigInt\nAS\nSELECT psk, tak, qty, __deleted__ FROM "
            "dbo.rt_orders_items WHERE tak = @key ORDER BY __order__");
  EXPECT_EQ(RowTextU8(texts.main_save),
            "CREATE PROCEDURE ps_orders_items\n@psk\tBigInt,\n@tak\tBigInt,\n@qty\tNumeric(10, 2),\n@__order__\t"
            "BigInt,\n@__deleted__\tBit\nAS\nUPDATE dbo.rt_orders_items SET psk = @psk, tak = @tak, qty = @qty, "
            "__order__ = @__order__, __deleted__ = @__deleted__ WHERE psk = @psk\nRETURN @@ERROR");
  EXPECT_EQ(RowTextU8(texts.main_insert),
            "CREATE PROCEDURE pn_orders_items\n@psk\tBigInt,\n@tak\tBigInt,\n@qty\tNumeric(10, 2),\n@__order__\t"
            "BigInt,\n@__deleted__\tBit\nAS\nINSERT INTO dbo.rt_orders_items (psk, tak, qty, __order__, "
            "__deleted__) VALUES (@psk, @tak, @qty, @__order__, @__deleted__)\nRETURN @@ERROR");
  // TOP 1 would not do here, as each nested row needs its own latest version. The subquery takes
  // the highest __histid__ per psk up to @dt: with versions 5 and 9 of one psk in range, the join
  // returns only 9.
  EXPECT_EQ(RowTextU8(texts.archive_read),
            "CREATE PROCEDURE pr_orders_items\n@key\tBigInt,\n@dt\tDateTime\nAS\nSELECT psk, tak, qty, __deleted__\n"
            "FROM (SELECT MAX(__histid__) AS __histkey__\nFROM dbo.rt_orders_items AS ti\nWHERE tak = @key AND "
            "__histdt__ <= @dt\nGROUP BY psk) AS tx\nJOIN dbo.rt_orders_items\nON __histid__ = __histkey__\nORDER BY "
            "__order__ \n");
  // Unlike the root's save, this one writes no ht_ row and hands back no history id; it only takes
  // the time in @__dt__.
  EXPECT_EQ(RowTextU8(texts.archive_save),
            "CREATE PROCEDURE ps_orders_items\n@psk\tBigInt,\n@tak\tBigInt,\n@qty\tNumeric(10, 2),\n@__order__\t"
            "BigInt,\n@__deleted__\tBit,\n@__dt__\tDateTime\nAS\nINSERT INTO dbo.rt_orders_items (psk, tak, qty, "
            "__order__, __deleted__, __histdt__) VALUES (@psk, @tak, @qty, @__order__, @__deleted__, @__dt__)\n"
            "RETURN @@ERROR");
}

}  // namespace
}  // namespace vantorel
