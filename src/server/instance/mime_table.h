#pragma once
// The instance's table from file extensions to MIME types: static file
// answers take their Content-Type from it, and actions and uploads add and
// remove pairs. It lives in the database (prgetmimes, praddmime, prdelmime)
// and in memory here; the file "MIMEs" of the base directory seeds an empty
// database at start-up.
//
// Extensions are kept without their dot and lower-case, and found without
// regard to case. Pairs with the same type share one type text. A found type
// is handed out as a shared text, so it stays valid after the lock is
// released even when another thread deletes the pair or clears the table.
//
// Lookups take the read hold of the table's lock words, changes the write
// hold. The loads run at start-up before anything looks types up.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/database.h"
#include "foundation/sync/lock_words.h"

namespace vantorel {

// Message ids of the table's load at start-up: a problem with its detail,
// and the number of types loaded.
inline constexpr uint32_t kMsgMimeTableProblem = 1000163;
inline constexpr uint32_t kMsgMimeTypesLoaded = 1000164;

// A type as the table hands it out; null when the extension has none.
using MimeTypeText = std::shared_ptr<const std::string>;

// The name of the seeding file in the base directory.
inline constexpr std::string_view kMimeFileName = "MIMEs";

class MimeTable {
 public:
  MimeTable();
  ~MimeTable();
  MimeTable(const MimeTable&) = delete;
  MimeTable& operator=(const MimeTable&) = delete;

  // The type of `extension` (without its dot, any case); null when none.
  [[nodiscard]] MimeTypeText FindMimeType(std::u16string_view extension) const;

  // Stores `extension` -> `type` in the database (praddmime) and then in the
  // table. False when the extension is there already (without `replace`, or
  // with the same type: nothing is written) or the database call failed (the
  // table keeps what it had).
  [[nodiscard]] bool AddMimeType(Database& database, GeneralLog* log, std::string_view type,
                                 std::u16string_view extension, bool replace);
  // Removes the pair of `extension` from the database (prdelmime) and, when
  // that worked, from the table. True unless the database call failed; an
  // extension not in the table answers true without a call.
  [[nodiscard]] bool DeleteMimeType(Database& database, GeneralLog* log, std::u16string_view extension);
  // Empties the table.
  void ClearMimeTypes();

  // Replaces the table with the rows of prgetmimes on `database`, the main
  // connection the caller has opened (null when it could not be opened).
  // False, after the statement's report went to `log`, when the call failed;
  // the table then holds what was read before the failure.
  [[nodiscard]] bool LoadMimeTypesFromDb(GeneralLog& log, Database* database);
  // Adds the pairs of the file "MIMEs" in `base_directory` to the table: one
  // "extension: type" per line, "#" starts a comment, case does not count,
  // the first line for an extension wins. False when the file cannot be
  // opened.
  [[nodiscard]] bool LoadMimeFile(const std::string& base_directory);

  // The start-up's load: the database's pairs, or, when it has none, the
  // file's pairs written into it in one transaction. Messages 1000163 and
  // 1000164 report how it went. False only when the start-up must stop: the
  // transaction could not be begun, rolled back or committed (1000083).
  [[nodiscard]] bool LoadAtStartUp(GeneralLog& log, Database* database, const std::string& base_directory);

  size_t Count() const;
  // A copy of every pair, in no particular order.
  std::vector<std::pair<std::u16string, MimeTypeText>> Entries() const;

 private:
  // Lower-case on the way in, folded on lookup, so that a probe in any case
  // finds its entry without a copy.
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view extension) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };
  using Map = std::unordered_map<std::u16string, MimeTypeText, FoldedHash, FoldedEqual>;

  class Lock final : public NSquemot::LockWords {};

  mutable Lock lock_;
  Map types_;
};

// praddmime(extension, type) on `database`; true when it answered 0.
[[nodiscard]] bool DbAddMimeType(GeneralLog* log, Database& database, std::u16string_view extension,
                                 std::string_view type);
// prdelmime(extension) on `database`; true when it answered 0.
[[nodiscard]] bool DbDeleteMimeType(GeneralLog* log, Database& database, std::u16string_view extension);

}  // namespace vantorel
