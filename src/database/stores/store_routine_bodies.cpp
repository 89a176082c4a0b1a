/*
 * Builds the PL/pgSQL statement text for the file-store routines; nothing is executed here. The
 * builders keep no state: each appends to a fresh string, usually one UPDATE per site in span
 * order, and returns it. Table and column names go in unchanged, so they must already be valid
 * SQL.
 */
#include "database/stores/store_routine_bodies.h"

namespace vantorel {
namespace {

std::u16string Number(std::size_t value) {
  std::u16string text;
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
  return text;
}

}  // namespace

std::u16string CountedReference(std::u16string_view alias, std::u16string_view reference_column,
                                std::u16string_view kind_column) {
  std::u16string text;
  // Without a kind column there is no 'file' marker to test, so a non-NULL reference is enough.
  if (kind_column.empty()) {
    text.append(alias).append(u".").append(reference_column).append(u" IS NOT NULL");
  } else {
    text.append(u"lower(").append(alias).append(u".").append(kind_column).append(u") = 'file'");
  }
  return text;
}

std::u16string ChangeVirtualReferencesStatements(std::span<const FileReferenceSite> sites) {
  std::u16string text;
  for (const FileReferenceSite& site : sites) {
    // A site without a kind column has nothing to change, and its UPDATE would lack a column name.
    if (site.kind_column.empty()) continue;
    text.append(u"  UPDATE ").append(site.table).append(u" t SET ").append(site.kind_column);
    text.append(u" = 'file' WHERE lower(t.").append(site.kind_column).append(u") = 'virt';\n");
  }
  return text;
}

std::u16string DeleteScanStatements(std::u16string_view scan_table) {
  return u"  DELETE FROM " + std::u16string(scan_table) + u";\n";
}

std::u16string RewriteSizesStatements(SizeRewrite rewrite, std::u16string_view file_stat_table,
                                      std::span<const FileSizeSite> sites, const StoredNameRules& rules) {
  const std::u16string stem = rules.no_file_extension ? u"ts.name" : u"left(ts.name, 29)";
  std::u16string text;
  for (const FileSizeSite& site : sites) {
    text.append(u"  UPDATE ").append(site.table).append(u" t SET ").append(site.size_column);
    text.append(u" = ts.size FROM ").append(file_stat_table).append(u" ts WHERE ");
    // This condition comes first, so every later one can start with AND.
    text.append(CountedReference(u"t", site.reference_column, site.kind_column));
    switch (rewrite) {
      case SizeRewrite::kAll:
        break;
      case SizeRewrite::kChanged:
        text.append(u" AND ts.opt = false");
        break;
      case SizeRewrite::kMissing:
        text.append(u" AND t.").append(site.size_column).append(u" IS NULL");
        break;
      case SizeRewrite::kZero:
        text.append(u" AND t.").append(site.size_column).append(u" = 0");
        break;
    }
    text.append(u" AND lower(substring(t.").append(site.reference_column).append(u" from ");
    // SQL positions start at 1: a prefix length of 6 reads characters 7 to 35.
    text.append(Number(rules.prefix_length + 1)).append(u" for 29)) = lower(").append(stem).append(u");\n");
  }
  // Reset only after the last site, since each UPDATE above still tests opt = false.
  if (rewrite == SizeRewrite::kChanged) {
    text.append(u"  UPDATE ").append(file_stat_table).append(u" s SET opt = NULL WHERE s.opt = false;\n");
  }
  return text;
}

std::u16string StoredNameWithExtensionStatements(std::u16string_view file_stat_table) {
  // strpos answers 0 when there is no dot, so a leading dot, at position 1, also counts.
  return u"  RETURN QUERY SELECT s.name::text FROM " + std::u16string(file_stat_table) +
         u" s WHERE strpos(s.name, '.') > 0 LIMIT 1;\n";
}

}  // namespace vantorel
