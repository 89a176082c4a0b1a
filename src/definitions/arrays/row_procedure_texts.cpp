#include "definitions/arrays/row_procedure_texts.h"

namespace vantorel {
namespace {

struct ColumnLists {
  std::u16string declarations;
  std::u16string assignments;
  std::u16string names;
  std::u16string values;
};

ColumnLists ListsOf(const std::vector<RowProcedureColumn>& columns) {
  ColumnLists lists;
  for (const RowProcedureColumn& column : columns) {
    if (!lists.names.empty()) {
      lists.declarations.append(u",\n");
      lists.assignments.append(u", ");
      lists.names.append(u", ");
      lists.values.append(u", ");
    }
    lists.declarations.append(u"@").append(column.name).append(u"\t").append(column.type);
    lists.assignments.append(column.name).append(u" = @").append(column.name);
    lists.names.append(column.name);
    lists.values.append(u"@").append(column.name);
  }
  return lists;
}

std::u16string Joined(const std::vector<std::u16string>& names) {
  std::u16string text;
  for (const std::u16string& name : names) {
    if (!text.empty()) text.append(u", ");
    text.append(name);
  }
  return text;
}

}  // namespace

RowProcedureTexts SqlServerRowProcedures(const RowProcedureInputs& inputs) {
  const ColumnLists lists = ListsOf(inputs.columns);
  const std::u16string stem(inputs.stem);
  const std::u16string table = u"dbo.rt_" + stem;
  const std::u16string order_params = inputs.nested ? u",\n@__order__\tBigInt,\n@__deleted__\tBit" : u"";
  RowProcedureTexts texts;

  texts.main_read = u"CREATE PROCEDURE pr_" + stem + u"\n@key\tBigInt\nAS\nSELECT " + lists.names;
  texts.main_read.append(inputs.nested ? u", __deleted__ FROM " + table + u" WHERE tak = @key ORDER BY __order__"
                                       : u" FROM " + table + u" WHERE pdk = @key");

  texts.main_save = u"CREATE PROCEDURE ps_" + stem + u"\n" + lists.declarations + order_params + u"\nAS\nUPDATE " +
                    table + u" SET " + lists.assignments;
  texts.main_save.append(inputs.nested ? u", __order__ = @__order__, __deleted__ = @__deleted__ WHERE psk = @psk"
                                       : u" WHERE pdk = @pdk");
  texts.main_save.append(u"\nRETURN @@ERROR");

  texts.main_insert = u"CREATE PROCEDURE pn_" + stem + u"\n" + lists.declarations + order_params +
                      u"\nAS\nINSERT INTO " + table + u" (" + lists.names;
  texts.main_insert.append(inputs.nested ? u", __order__, __deleted__) VALUES (" : u") VALUES (");
  texts.main_insert.append(lists.values).append(inputs.nested ? u", @__order__, @__deleted__)" : u")");
  texts.main_insert.append(u"\nRETURN @@ERROR");

  const std::u16string archive_columns = Joined(inputs.archive_columns);
  texts.archive_read = u"CREATE PROCEDURE pr_" + stem + u"\n@key\tBigInt,\n@dt\tDateTime\nAS\nSELECT ";
  if (inputs.nested) {
    texts.archive_read.append(archive_columns)
        .append(u", __deleted__\nFROM (SELECT MAX(__histid__) AS __histkey__\nFROM ")
        .append(table)
        .append(u" AS ti\nWHERE tak = @key AND __histdt__ <= @dt\nGROUP BY psk) AS tx\nJOIN ")
        .append(table)
        .append(u"\nON __histid__ = __histkey__\nORDER BY __order__ \n");
  } else {
    texts.archive_read.append(u"TOP 1 ")
        .append(archive_columns)
        .append(u" FROM ")
        .append(table)
        .append(u" WHERE pdk = @key AND __histdt__ <= @dt ORDER BY __HistID__ DESC");
  }

  texts.archive_save = u"CREATE PROCEDURE ps_" + stem + u"\n" + lists.declarations;
  if (inputs.nested) {
    texts.archive_save.append(order_params)
        .append(u",\n@__dt__\tDateTime\nAS\nINSERT INTO ")
        .append(table)
        .append(u" (")
        .append(lists.names)
        .append(u", __order__, __deleted__, __histdt__) VALUES (")
        .append(lists.values)
        .append(u", @__order__, @__deleted__, @__dt__)\nRETURN @@ERROR");
  } else {
    texts.archive_save
        .append(
            u",\n@__author__\tBigInt,\n@__histid__\tBigInt\tOUTPUT,\n@__dt__\tDateTime,\n@label\tVarChar(200) = NULL,\n"
            u"@numkey\tBigInt = NULL,\n@date\tDateTime = NULL,\n@optionA\tBit = NULL,\n@optionB\tBit = NULL,\n"
            u"@impersonate\tBigInt = NULL\nAS\nDECLARE @err Int\nINSERT INTO ")
        .append(table)
        .append(u" (")
        .append(lists.names)
        .append(u", __histdt__) VALUES (")
        .append(lists.values)
        .append(u", @__dt__)\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo.ht_")
        .append(stem)
        .append(
            u" (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@pdk, "
            u"@__author__, @impersonate, @__dt__, @label, @date, @optionA, @optionB, @numkey)\nSET @err = "
            u"@@ERROR\nIF @err <> 0 RETURN @err\nSET @__histid__ = @@IDENTITY\nRETURN @@ERROR");
  }
  return texts;
}

}  // namespace vantorel
