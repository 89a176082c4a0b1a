/*
 * Puts together the SQL text of stored procedures and queues it for one database. TypeWords and
 * the free functions only build text, while ProcedureWriter carries the state of a run. CheckName,
 * CheckDatabaseName and Queue clear ok_ when they refuse something, and from then on no procedure
 * or index is queued. Queue and QueueIndex set changed_ once a statement has gone into a list. A
 * family checks the names first, writes them into its texts and queues the texts last.
 */
#include "definitions/system_procedures/procedure_writer.h"

#include "database/ddl/sql_names.h"
#include "database/ddl/sql_statement_list.h"
#include "database/ddl/sql_table_def.h"
#include "database/odbc/db_connect_params.h"
#include "database/routines/routine_emitter.h"
#include "database/schema/existing_schema.h"
#include "database/sync/routine_sync.h"
#include "definitions/definition_context.h"
#include "definitions/system_tables/system_table_set.h"
#include "foundation/log/general_log.h"
#include "server_core/settings/server_settings.h"

namespace vantorel {

std::u16string Decimal(std::size_t value) {
  std::u16string text;
  // The digits are plain ASCII, so widening each char gives the matching UTF-16 unit.
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
  return text;
}

std::u16string TypeWords::Vc(std::size_t width) const {
  std::u16string text = unicode_ ? u"NVarChar(" : u"VarChar(";
  text += Decimal(width);
  text += u')';
  return text;
}

std::u16string TypeWords::VarChar(std::size_t width) {
  std::u16string text = u"VarChar(";
  text += Decimal(width);
  text += u')';
  return text;
}

std::u16string TsqlParameterBlock(std::span<const TsqlParameter> parameters) {
  std::u16string block;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    // The comma comes before the line break, so it ends the previous parameter's line and none
    // follows the last.
    if (i > 0) block += u',';
    block += u"\n@";
    block += parameters[i].name;
    block += u'\t';
    block += parameters[i].type;
    if (parameters[i].output) block += u" OUTPUT";
  }
  return block;
}

std::u16string TsqlProcedureText(std::u16string_view name, std::span<const TsqlParameter> parameters,
                                 std::u16string_view body) {
  std::u16string text = u"CREATE PROCEDURE ";
  text += name;
  text += TsqlParameterBlock(parameters);
  text += u"\nAS\n";
  text += body;
  return text;
}

std::u16string CutParameter(std::u16string_view routine, std::u16string_view name, std::size_t width) {
  std::u16string text = u"left(";
  text += routine;
  text += u'.';
  text += name;
  text += u", ";
  text += Decimal(width);
  text += u')';
  return text;
}

// Holds references to all four arguments, which must outlive the writer. words_ reads the settings
// once here, so one run writes the same type words throughout.
ProcedureWriter::ProcedureWriter(const DefinitionContext& context, const SystemTableSet& tables,
                                 const ExistingSchema& snapshot, SqlStatementList& procedures)
    : context_(context),
      tables_(tables),
      snapshot_(snapshot),
      procedures_(procedures),
      words_(context.settings().Flag(flag::unicodedb), context.PasswordHashSize()) {}

const ServerSettings& ProcedureWriter::settings() const { return context_.settings(); }

uint8_t ProcedureWriter::dialect() const { return snapshot_.dialect; }

bool ProcedureWriter::postgres() const { return snapshot_.dialect == kDialectPostgreSql; }

const std::u16string& ProcedureWriter::Table(SystemTable table) const { return tables_.Name(table); }

// A failure sticks: later calls return false at once, so only the first refused name is logged.
// The length limit depends on the dialect, so a name can pass on one database and fail on the
// other.
bool ProcedureWriter::CheckName(std::u16string_view name) {
  if (!ok_) return false;
  if (!IsPlainIdentifier(name)) {
    ok_ = false;
    (void)context_.log().LogWide(kMsgBadDefinitionName, name);
  } else if (name.size() > MaxIdentifierLength(dialect())) {
    ok_ = false;
    (void)context_.log().LogWide(kMsgDefinitionNameTooLong, name);
  }
  return ok_;
}

bool ProcedureWriter::CheckDatabaseName(std::u16string_view name, std::u16string_view setting) {
  // A run that has already failed also goes through CheckName, which returns false without logging
  // again.
  if (!ok_ || !name.empty()) return CheckName(name);
  ok_ = false;
  (void)context_.log().LogWide(kMsgBadDefinitionName, std::u16string(setting) + u" (not set)");
  return false;
}

// False means either that the run failed or that SyncProcedure had nothing to queue, so a caller
// tells the two apart through ok(). Both texts are passed in, but only the dialect's own is used;
// a query twin ignores its declarations.
bool ProcedureWriter::Queue(const std::u16string& tsql, const PostgresTwin& twin, bool grant_to_public) {
  if (!ok_) return false;
  std::u16string text;
  if (postgres()) {
    text = twin.query ? PostgresQueryFunctionText(twin.routine, twin.statements)
                      : PostgresCreateText(twin.routine,
                                           PostgresRoutineSource(twin.routine, twin.declarations, twin.statements));
    // Only a body holding the emitter's own dollar quote has no text: a
    // fault of the generator, refused like a bad name.
    if (text.empty() || !twin.routine.IsValid()) {
      // Statements queued earlier stay in the list; only further ones are stopped.
      ok_ = false;
      (void)context_.log().LogWide(kMsgBadDefinitionName, twin.routine.name);
      return false;
    }
    grant_to_public = false;
  } else {
    text = tsql;
  }
  const bool queued = SyncProcedure(text, snapshot_, procedures_, false, grant_to_public);
  changed_ = changed_ || queued;
  return queued;
}

void ProcedureWriter::AddPostInstallCall(std::u16string_view name) {
  if (post_install_calls_ != nullptr) post_install_calls_->Append(std::u16string(name));
}

bool ProcedureWriter::QueueIndex(std::u16string_view table, const std::u16string& name,
                                 std::u16string_view expression) {
  // A name that is too long returns false without clearing ok_, since the procedures work without
  // the index.
  if (!ok_ || indexes_ == nullptr || !postgres() || name.size() > MaxIdentifierLength(dialect())) return false;
  if (snapshot_.HasIndexNamed(table, name)) return false;
  // The snapshot does not know the indexes queued in this run. The name alone is compared, because
  // PostgreSQL keeps index names unique within a schema, not within a table.
  for (const std::u16string& queued : queued_indexes_) {
    if (queued == name) return false;
  }
  queued_indexes_.push_back(name);
  std::u16string text = u"CREATE INDEX " + name + u" ON ";
  AppendIdentifier(text, table, kDialectPostgreSql);
  text.append(u" (").append(expression).push_back(u')');
  indexes_->Append(std::move(text));
  changed_ = true;
  return true;
}

}  // namespace vantorel
