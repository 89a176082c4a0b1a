#pragma once
// One user as the main database knows it, read with prgetuser: the
// descriptive columns for a user the users cache does not hold, and the
// document key of a user kept as an array row.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "actions/users/user_details_writer.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class Database;
class DefinitionContext;

// The room of each text column, in units with the terminator, in the order
// of DetailsText.
using StoredTextRooms = std::array<uint32_t, kDetailsTextCount>;

// One unit more than the mapped field's length; where the definitions map
// no field (or one without a length), 129 units for the names, e-mail and
// titles, 151 for the folder and assistant, 251 for team, function,
// internal text, address and notes, 21 for the phones and 5 for the
// language.
StoredTextRooms StoredTextRoomsOf(const DefinitionContext& definitions);

// The descriptive columns of one prgetuser row; a NULL text reads as empty,
// a NULL division as 1 and a NULL internal id as 0.
struct StoredUserRow {
  std::array<std::u16string, kDetailsTextCount> texts;
  int64_t division = 1;
  int64_t internal_id = 0;
};

enum class StoredUserRead : uint8_t { kRead, kNone, kFailed };

// prgetuser of `user_key` on `main` (users kept as array rows when `rows`);
// a failing step is reported into `log`.
StoredUserRead ReadStoredUser(Database& main, NSquemot::GeneralLog& log, int64_t user_key, bool rows,
                              const StoredTextRooms& rooms, StoredUserRow& row);

// The document key prgetuser answers last for users kept as array rows;
// nullopt when the column is NULL.
StoredUserRead ReadUserDocumentKey(Database& main, NSquemot::GeneralLog& log, int64_t user_key,
                                   std::optional<int64_t>& document_key);

}  // namespace vantorel
