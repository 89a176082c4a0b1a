#pragma once
// The change-stamp procedures pi_<id> of an attached-document node: after a
// document that others attach was saved, the main procedure stamps the
// change date, change time and authors into every document of the type that
// attaches it (only where a stamp differs), and the archive procedure writes
// a new version of each such document at @dt with the new stamps and one
// history entry per document whose newest entry is not already at @dt.
//
// On PostgreSQL both are procedures with a status and the same parameters,
// typed as the callers bind them; the stamps are cast to their columns'
// types (with short date and time columns those are date and time).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

// What a column of the root array is to the stamp.
enum class StampRole : uint8_t { kNone, kChangeDate, kChangeTime, kLastAuthor, kReadingAuthor };

// The role a field name gives; the first of the order date, time, last
// author, reading author.
StampRole StampRoleOf(std::u16string_view name);

struct StampColumn {
  std::u16string name;
  StampRole role = StampRole::kNone;
  // The column's PostgreSQL type a stamp is cast to.
  std::u16string postgres_type;
};

// One join field of a chain, from the key owner outward: the table of the
// attached node it reaches (t1, t2, ... in this order), the key field's
// name, whether it belongs to the root array, and the key it joins to.
struct ChainStep {
  std::u16string table;
  std::u16string key_field;
  bool key_in_root = false;
  std::u16string join_target;
};

struct StampLink {
  std::u16string join_key;  // k: the join-key column
  // The join key is stored in the key owner's table: that table, and
  // whether it is the root array's.
  bool stored_in_owner = true;
  std::u16string owner_table;
  bool owner_is_root = true;
  // Otherwise the chain; its last key field is stored in `end_table`.
  std::vector<ChainStep> chain;
  std::u16string end_table;
};

struct ChangeStampInputs {
  std::u16string id;  // the node id in decimal
  std::u16string root_table;
  std::u16string stem;
  std::vector<StampColumn> columns;  // the root's stored fields in id order, meta fields left out
  StampLink link;
  bool small_date_time = false;
};

struct ChangeStampTexts {
  std::u16string main;
  std::u16string archive;
};

// False (nothing written) when no column is a stamp.
bool HasStampColumn(const ChangeStampInputs& inputs);

ChangeStampTexts SqlServerChangeStampTexts(const ChangeStampInputs& inputs);
// The routines and their PostgreSQL CREATE texts.
RoutineDescriptor ChangeStampRoutine(std::u16string_view id, bool archive);
ChangeStampTexts PostgresChangeStampTexts(const ChangeStampInputs& inputs);

}  // namespace vantorel
