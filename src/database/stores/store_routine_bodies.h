#pragma once
// The PostgreSQL bodies of the file-store routines the instance's start-up
// calls (prchngstvirt, prdelscan, prchngstsizes, prhasstext) and of the
// other size routines, shared by the schema generator, which installs them
// beside their T-SQL texts, and by whatever installs them before a schema
// check has run.
//
// Documents refer to stored files by text: a reference column holds the
// file prefix followed by the stored file's name. A site whose kind column
// is set counts where that column reads 'file' (a virtual reference reads
// 'virt'); a site without one counts where its reference is not NULL. Kinds
// and names are compared case-insensitively, as SQL Server's collation
// compares them.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vantorel {

// Where documents keep file references: the table, its key column, the
// reference column and the kind column (empty for a file or image field).
struct FileReferenceSite {
  std::u16string table;
  std::u16string key_column;
  std::u16string reference_column;
  std::u16string kind_column;
};

// Where documents keep the size of a referenced file: the size column beside
// the reference (and kind) column it belongs to.
struct FileSizeSite {
  std::u16string table;
  std::u16string size_column;
  std::u16string reference_column;
  std::u16string kind_column;
};

// Which rows a size routine fills: every counted one (prchngstsizes), those
// whose stored file changed (prchngstsize: opt false, reset to NULL after),
// those whose size is NULL (prchngstsizesn) or 0 (prchngstsizesz).
enum class SizeRewrite : uint8_t { kAll, kChanged, kMissing, kZero };

// The settings the texts follow: the length of the file prefix with its
// closing "/" and `no_file_extension` (names compared whole rather than by
// their 29-character stem).
struct StoredNameRules {
  std::size_t prefix_length = 6;
  bool no_file_extension = false;
};

// The condition under which a site's row counts, on the row alias `alias`:
// "lower(t.typ) = 'file'" or "t.doc IS NOT NULL".
std::u16string CountedReference(std::u16string_view alias, std::u16string_view reference_column,
                                std::u16string_view kind_column);

// prchngstvirt: each kind column 'virt' becomes 'file'.
std::u16string ChangeVirtualReferencesStatements(std::span<const FileReferenceSite> sites);

// prdelscan: empties the scan table.
std::u16string DeleteScanStatements(std::u16string_view scan_table);

// The size routines: each size site takes the size of the stored file its
// reference names (the 29 characters after the prefix against the stored
// name's stem, or the whole name under no_file_extension).
std::u16string RewriteSizesStatements(SizeRewrite rewrite, std::u16string_view file_stat_table,
                                      std::span<const FileSizeSite> sites, const StoredNameRules& rules);

// prhasstext: the first stored name that holds a dot, if any.
std::u16string StoredNameWithExtensionStatements(std::u16string_view file_stat_table);

}  // namespace vantorel
