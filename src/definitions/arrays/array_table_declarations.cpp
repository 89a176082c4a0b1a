/*
 * Builds the declaration of an array's main or archive table, holding only the system columns. The
 * options decide which groups of columns are added, in a fixed order: version columns for an
 * archive, row-state columns for a nested array, then user attributes for the users area. The user
 * attributes come from a constant table that is filtered against the attributes already mapped to
 * fields. Nothing is executed here; the result is a declaration object to which further columns
 * can be added.
 */
#include "definitions/arrays/array_table_declarations.h"

#include <array>

#include "database/ddl/sql_table_def.h"
#include "database/ddl/sql_type_code.h"
#include "definitions/columns/user_system_columns.h"
#include "definitions/definition_references.h"

namespace vantorel {
namespace {

using enum ReferencedField;

// One user attribute with the column that stands in for it. The size is a length for the character
// types and 0 for types that take none, such as bit and bigint.
struct PlaceholderColumn {
  ReferencedField attribute;
  uint8_t type_code;
  uint16_t size;
  bool quiet;  // a narrowing of its length is not reported
};

// In the order the columns are declared.
constexpr std::array<PlaceholderColumn, 42> kPlaceholders{{
    {kUserId, kSqlVarChar, 6, true},    {kRole, kSqlNumeric, 3, false},       {kDisplayName, kSqlVarChar, 6, true},
    {kEmail, kSqlVarChar, 1, true},     {kPassword, kSqlVarChar, 128, false}, {kMailProfile, kSqlBigInt, 0, false},
    {kPAdmin, kSqlBit, 0, false},       {kPPower, kSqlBit, 0, false},         {kPDb, kSqlBit, 0, false},
    {kPStat, kSqlBit, 0, false},        {kPGuest, kSqlBit, 0, false},         {kPImport, kSqlBit, 0, false},
    {kPExport, kSqlBit, 0, false},      {kPUnlock, kSqlBit, 0, false},        {kPLive, kSqlBit, 0, false},
    {kPManage, kSqlBit, 0, false},      {kPEfiles, kSqlBit, 0, false},        {kPPubsaves, kSqlBit, 0, false},
    {kPFimport, kSqlBit, 0, false},     {kPDorequest, kSqlBit, 0, false},     {kPDoaction, kSqlBit, 0, false},
    {kPRepeat, kSqlBit, 0, false},      {kFolder, kSqlVarChar, 1, true},      {kTeam, kSqlVarChar, 1, true},
    {kFunction, kSqlVarChar, 1, true},  {kDivision, kSqlNumeric, 5, false},   {kIntId, kSqlBigInt, 0, false},
    {kFirstName, kSqlVarChar, 1, true}, {kLastName, kSqlVarChar, 1, true},    {kTitle, kSqlVarChar, 1, true},
    {kDegree, kSqlVarChar, 1, true},    {kIntStr, kSqlVarChar, 1, true},      {kAssistant, kSqlVarChar, 1, true},
    {kPhone, kSqlVarChar, 1, true},     {kMobile, kSqlVarChar, 1, true},      {kAddress, kSqlVarChar, 1, true},
    {kNotes, kSqlVarChar, 1, true},     {kSmsAuth, kSqlChar, 1, false},       {kLang, kSqlVarChar, 5, false},
    {kPPubloads, kSqlBit, 0, false},    {kPImpersonate, kSqlBit, 0, false},   {kImpersonate, kSqlVarChar, 1, false},
}};

}  // namespace

// The caller owns the result. The three option groups are independent of each other, so a nested
// archive table gets __histid__, __histdt__, __deleted__ and __order__, in that order.
std::unique_ptr<SqlTableDef> ArrayTableDeclaration(std::u16string table, const ArrayTableOptions& options) {
  auto declaration =
      std::make_unique<SqlTableDef>(0, options.dialect, std::move(table), options.foreign_keys, !options.archive);
  declaration->SetShortDateTime(options.short_date_time);
  if (options.archive) {
    declaration->AddColumn(
        u"__histid__", kSqlBigInt, 0,
        SqlColumnDef::kIdentity | SqlColumnDef::kPrimaryKey | SqlColumnDef::kIndexed | SqlColumnDef::kDescending);
    // The date and time of the version: DateTime on SQL Server and TimeStamp on
    // PostgreSQL whatever usesmalldatetime says (the short time type would
    // keep no date).
    declaration->AddColumn(u"__histdt__", kSqlDateTime, 0, SqlColumnDef::kIndexed | SqlColumnDef::kClustered);
  }
  if (options.nested) {
    // Without kNullable the column is NOT NULL, so the default of 0 is what lets a row be inserted
    // without naming it. __order__ below is nullable and needs no default.
    declaration->AddColumn(u"__deleted__", kSqlBit, 0, SqlColumnDef::kIndexed).default_value = u"0";
    declaration->AddColumn(u"__order__", kSqlBigInt, 0, SqlColumnDef::kNullable | SqlColumnDef::kIndexed);
  }
  if (options.users != nullptr) {
    for (const PlaceholderColumn& placeholder : kPlaceholders) {
      // A mapped attribute already has a field that supplies its column, and a placeholder would
      // declare the attribute twice. With only the email mapped, 41 of the 42 placeholders are
      // added.
      if (options.users->Field(placeholder.attribute) != nullptr) continue;
      // Placeholders are nullable, since no field supplies a value for them.
      const uint8_t flags = SqlColumnDef::kNullable | (placeholder.quiet ? SqlColumnDef::kQuietNarrowing : 0);
      declaration->AddColumn(SystemColumnName(placeholder.attribute), placeholder.type_code, placeholder.size, flags);
    }
  }
  return declaration;
}

}  // namespace vantorel
