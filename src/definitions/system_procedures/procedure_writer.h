#pragma once
// What every family of system procedures writes with. A family builds the
// T-SQL text of each of its procedures (the same for the same definitions
// and settings, since an unchanged text keeps the procedure untouched) and,
// beside it, the PostgreSQL twin from the routine's descriptor; the writer
// queues the one the database's dialect runs through SyncProcedure into the
// procedure list of that database.
//
// T-SQL texts: "CREATE PROCEDURE " + name, the parameter block, "\nAS\n" and
// the body. The parameter block has one parameter a line, "@" + name, a tab
// and the type word, separated by commas, OUTPUT after the type of an output;
// a procedure without parameters has none. Tables are named "dbo." + name.
//
// PostgreSQL twins: a PROCEDURE or a set-returning FUNCTION written by the
// routine emitter from the descriptor and a PL/pgSQL body. New routines lose
// EXECUTE for PUBLIC and are granted to nobody: the instance's login owns
// and alone executes them, the logon routines included.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/routines/routine_descriptor.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class DefinitionContext;
class ExistingSchema;
class ServerSettings;
class SqlStatementList;
class SystemTableSet;
enum class SystemTable : uint8_t;

// The parameter type words the settings shape: VC(n) and TX follow
// `unicodedb`; the width of a password or erase digest is twice the digest
// size of `password_hash` (the digest is stored as hexadecimal text).
// "dbo." + table: how the T-SQL texts name a table.
inline std::u16string DboName(std::u16string_view table) { return u"dbo." + std::u16string(table); }

class TypeWords {
 public:
  TypeWords(bool unicode, std::size_t digest_size) : unicode_(unicode), digest_width_(2 * digest_size) {}

  // "VarChar(n)", or "NVarChar(n)" under unicodedb.
  std::u16string Vc(std::size_t width) const;
  // "Text", or "NText" under unicodedb.
  std::u16string_view Tx() const { return unicode_ ? u"NText" : u"Text"; }
  // "VarChar(n)" whatever the setting.
  static std::u16string VarChar(std::size_t width);
  // VarChar of the digest width: "VarChar(128)" under SHA-512.
  std::u16string Digest() const { return VarChar(digest_width_); }
  std::size_t digest_width() const { return digest_width_; }
  bool unicode() const { return unicode_; }

 private:
  bool unicode_;
  std::size_t digest_width_;
};

// One parameter of a T-SQL parameter block.
struct TsqlParameter {
  std::u16string_view name;  // without the at sign
  std::u16string type;       // the type word as written
  bool output = false;
};

// "\n@a\tBigInt,\n@b\tVarChar(200) OUTPUT"; empty without parameters.
std::u16string TsqlParameterBlock(std::span<const TsqlParameter> parameters);
// "CREATE PROCEDURE " + name + parameter block + "\nAS\n" + body.
std::u16string TsqlProcedureText(std::u16string_view name, std::span<const TsqlParameter> parameters,
                                 std::u16string_view body);

// The PL/pgSQL side of a twin: the routine's descriptor (its header on
// PostgreSQL), the DECLARE lines and the statements of its block. With
// `query` the statements are instead the one SELECT of a set-returning SQL
// function, which the server plans into the statement that reads it, so
// its rows stream as that statement's own.
struct PostgresTwin {
  const RoutineDescriptor& routine;
  std::u16string_view declarations;
  std::u16string_view statements;
  bool query = false;
};

// The queueing side of one generator run against one database.
class ProcedureWriter {
 public:
  ProcedureWriter(const DefinitionContext& context, const SystemTableSet& tables, const ExistingSchema& snapshot,
                  SqlStatementList& procedures);

  const DefinitionContext& context() const { return context_; }
  const ServerSettings& settings() const;
  const SystemTableSet& tables() const { return tables_; }
  const ExistingSchema& snapshot() const { return snapshot_; }
  uint8_t dialect() const;
  bool postgres() const;
  const TypeWords& words() const { return words_; }
  SqlStatementList& procedures() { return procedures_; }

  // The name of a system table as the texts write it.
  const std::u16string& Table(SystemTable table) const;

  // Checks a name the definitions give before it is written into a text:
  // a name that is not a plain identifier is logged with 1000980, one too
  // long for the database with 1000981; the run is then failed and queues
  // nothing more. Answers whether the name may be written.
  bool CheckName(std::u16string_view name);
  // CheckName for a database name taken from the setting `setting`: when
  // the setting is missing (an empty name) the 1000980 detail names the
  // setting instead.
  bool CheckDatabaseName(std::u16string_view name, std::u16string_view setting);
  // False once a name was refused or a twin could not be written.
  bool ok() const { return ok_; }

  // Queues `tsql` on SQL Server (with "GRANT EXECUTE ON <name> TO public"
  // behind a new procedure when `grant_to_public`), the twin on PostgreSQL
  // (never granted). Answers whether anything was queued; nothing is after
  // the run failed.
  bool Queue(const std::u16string& tsql, const PostgresTwin& twin, bool grant_to_public = false);

  // Whether anything was queued in this run.
  bool changed() const { return changed_; }

  // The list of procedures the installer calls once after the install, where
  // this run may add one; without it (the archive's runs) nothing is added.
  void set_post_install_calls(SqlStatementList* calls) { post_install_calls_ = calls; }
  void AddPostInstallCall(std::u16string_view name);

  // The database's index list, where a family queues the expression indexes
  // its twins search by; without it no index is queued.
  void set_indexes(SqlStatementList* indexes) { indexes_ = indexes; }
  // On PostgreSQL, queues "CREATE INDEX <name> ON <table> (<expression>)"
  // unless the database or this run already has an index of that name.
  // A name longer than the database allows is not queued: the twins then
  // still work, by a scan. Answers whether the index was queued.
  bool QueueIndex(std::u16string_view table, const std::u16string& name, std::u16string_view expression);

 private:
  const DefinitionContext& context_;
  const SystemTableSet& tables_;
  const ExistingSchema& snapshot_;
  SqlStatementList& procedures_;
  TypeWords words_;
  SqlStatementList* post_install_calls_ = nullptr;
  SqlStatementList* indexes_ = nullptr;
  std::vector<std::u16string> queued_indexes_;
  bool ok_ = true;
  bool changed_ = false;
};

// The PostgreSQL expression that cuts a text parameter to the width SQL
// Server would have cut it to: "left(<routine>.<name>, <width>)".
std::u16string CutParameter(std::u16string_view routine, std::u16string_view name, std::size_t width);

// The decimal digits of `value`.
std::u16string Decimal(std::size_t value);

}  // namespace vantorel
