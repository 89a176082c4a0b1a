/*
 * Loads mail profiles and their folder rows from one stored-procedure call into a MailProfileSet.
 * ReadMailProfiles takes the text widths from the definitions, then steps through the result sets
 * in a fixed order: a one-row count, the profiles, a second count, the folder rows. A nonzero
 * count sizes a ColumnBlock that takes its whole set in a single fetch, and ProfileOf and FolderOf
 * turn the block's cells into rows by column position. A last pass gives each profile its range of
 * folder rows. Once the call exists, a failed read leaves through Fail, which empties the set.
 */
#include "mail/service/mail_profile_read.h"

#include <openssl/crypto.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/system_procedures/mail_procedures.h"
#include "mail/imap/imap_session.h"

namespace vantorel {
namespace {

constexpr std::u16string_view kProfileTable = u"rt_xmlpr";
constexpr std::u16string_view kFolderTable = u"rt_xmlpr_fldr_fldr";

// How a column is bound: wide text as UTF-16 and narrow text as bytes, each
// of its defined length and a terminator.
enum class Cell : std::uint8_t { kBigInt, kWide, kNarrow, kUShort, kUTiny, kBit };

// The name serves only to look up a text column's width; result columns are matched by their place
// in the array. Adding, removing or moving an entry therefore means changing the fixed indexes in
// ProfileOf or FolderOf too.
struct ColumnSpec {
  std::u16string_view name;
  Cell cell;
};

// In the procedure's order.
constexpr std::array<ColumnSpec, 31> kProfileColumns = {{
    {u"pdk", Cell::kBigInt},        {u"hdr_prfnm", Cell::kWide},    {u"smtp_srvr", Cell::kWide},
    {u"smtp_port", Cell::kUShort},  {u"smtp_sgnn", Cell::kWide},    {u"smtp_usrid", Cell::kWide},
    {u"smtp_pssw", Cell::kWide},    {u"fdk1", Cell::kBigInt},       {u"smtp_scp", Cell::kNarrow},
    {u"hdr_sndnm", Cell::kWide},    {u"hdr_frmadd", Cell::kWide},   {u"imap_srvr", Cell::kWide},
    {u"imap_port", Cell::kUShort},  {u"imap_sgnn", Cell::kWide},    {u"imap_usrid", Cell::kWide},
    {u"imap_pssw", Cell::kWide},    {u"fdk2", Cell::kBigInt},       {u"imap_scp", Cell::kNarrow},
    {u"hdr_mlusr", Cell::kBigInt},  {u"mthd_new", Cell::kWide},     {u"mthd_chng", Cell::kWide},
    {u"mthd_dlt", Cell::kWide},     {u"fldr_ngtlst", Cell::kBit},   {u"imap_mxnmoflg", Cell::kUTiny},
    {u"imap_mlinpr", Cell::kUTiny}, {u"sntstt_psscnt", Cell::kBit}, {u"sntstt_pssfll", Cell::kBit},
    {u"sntstt_pssatt", Cell::kBit}, {u"sntstt_avdfl", Cell::kBit},  {u"imap_grnl", Cell::kUShort},
    {u"imap_avdund", Cell::kBit},
}};

// Entries 3 to 7 become bits 0 to 4 of a folder's flags, so their order here decides the flag
// values as well as the binding.
constexpr std::array<ColumnSpec, 8> kFolderColumns = {{
    {u"tdk", Cell::kBigInt},
    {u"fldr", Cell::kWide},
    {u"mpptp", Cell::kWide},
    {u"dsct", Cell::kBit},
    {u"prfr", Cell::kBit},
    {u"rcprf", Cell::kBit},
    {u"stsn", Cell::kBit},
    {u"rcstsn", Cell::kBit},
}};

// The defined length of every text column of `columns` in `table`; nothing
// when the table or one of the fields is missing.
template <std::size_t N>
std::optional<std::array<std::uint32_t, N>> TextWidths(const DefinitionContext& definitions, std::u16string_view table,
                                                       const std::array<ColumnSpec, N>& columns) {
  const ArrayDefinition* array = definitions.FindArrayByTable(table);
  if (array == nullptr) return std::nullopt;
  std::array<std::uint32_t, N> widths{};
  for (std::size_t i = 0; i < N; ++i) {
    // Columns that are not text keep width 0 and are not looked up, so a numeric field absent from
    // the definitions does not fail the read.
    if (columns[i].cell != Cell::kWide && columns[i].cell != Cell::kNarrow) continue;
    const FieldDefinition* field = array->LookupField(columns[i].name);
    if (field == nullptr) return std::nullopt;
    widths[i] = field->Length();
  }
  return widths;
}

// The column-wise fetch buffers of one block: per column an array of `rows`
// values and one of their length indicators. Wiped when it goes.
class ColumnBlock {
 public:
  // Sizes each column from its spec. The element size is both the room of one cell and the step
  // from row to row; text gets one unit beyond its width for the terminator. A wide column of
  // width 50 has elements of (50 + 1) * 2 = 102 bytes, so 3 rows take 306.
  template <std::size_t N>
  ColumnBlock(const std::array<ColumnSpec, N>& specs, const std::array<std::uint32_t, N>& widths, std::uint32_t rows)
      : rows_(rows) {
    columns_.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
      Column column;
      switch (specs[i].cell) {
        case Cell::kBigInt:
          column.c_type = SQL_C_SBIGINT;
          column.element = sizeof(std::int64_t);
          break;
        case Cell::kWide:
          column.c_type = SQL_C_WCHAR;
          column.element = (std::size_t{widths[i]} + 1) * sizeof(char16_t);
          break;
        case Cell::kNarrow:
          column.c_type = SQL_C_CHAR;
          column.element = std::size_t{widths[i]} + 1;
          break;
        case Cell::kUShort:
          column.c_type = SQL_C_USHORT;
          column.element = sizeof(std::uint16_t);
          break;
        case Cell::kUTiny:
          column.c_type = SQL_C_UTINYINT;
          column.element = 1;
          break;
        case Cell::kBit:
          column.c_type = SQL_C_BIT;
          column.element = 1;
          break;
      }
      column.data.assign(column.element * rows, 0);
      // Starting as null makes a cell that no fetch has filled read as null, not as a zero or an
      // empty text with a valid length.
      column.indicators.assign(rows, SQL_NULL_DATA);
      columns_.push_back(std::move(column));
    }
  }
  // The statement holds addresses inside these buffers once Bind has run; a copy would have
  // buffers the driver knows nothing of.
  ColumnBlock(const ColumnBlock&) = delete;
  ColumnBlock& operator=(const ColumnBlock&) = delete;
  ~ColumnBlock() {
    for (Column& column : columns_) OPENSSL_cleanse(column.data.data(), column.data.size());
  }

  // Binds the columns in array order, numbered from 1 as ODBC counts them. The driver writes row r
  // of a column at its start plus r elements, so the statement's rowset must not be larger than
  // the block, and the columns must be unbound or the statement reset before the block is
  // destroyed.
  [[nodiscard]] bool Bind(Database& database, NSquemot::GeneralLog* log) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      Column& column = columns_[i];
      if (!database.BindCol(log, static_cast<std::uint16_t>(i + 1), column.c_type, column.data.data(),
                            static_cast<std::int32_t>(column.element), column.indicators.data())) {
        return false;
      }
    }
    return true;
  }

  // One block fetch of every row; a short block or a failed row logs
  // `message` with the number fetched or the row's index.
  [[nodiscard]] bool Fetch(Database& database, NSquemot::GeneralLog* log, std::uint32_t message) {
    std::vector<SQLUSMALLINT> statuses(rows_, SQL_ROW_NOROW);
    SQLULEN fetched = 0;
    if (!database.EFetch(log, 0, &fetched, statuses.data())) return false;
    // The rowset was set to the announced count, so one fetch has to bring every row; there is no
    // second fetch for a remainder.
    if (fetched != rows_) {
      if (log != nullptr) (void)log->LogUInt64(message, fetched);
      return false;
    }
    // Only a plain SQL_ROW_SUCCESS passes. A row that came with a warning, as ODBC reports a
    // truncated text, fails the whole block too.
    const auto failed =
        std::find_if(statuses.begin(), statuses.end(), [](SQLUSMALLINT status) { return status != SQL_ROW_SUCCESS; });
    if (failed != statuses.end()) {
      if (log != nullptr) (void)log->LogUInt64(message, static_cast<std::uint64_t>(failed - statuses.begin()));
      return false;
    }
    return true;
  }

  bool IsNull(std::size_t column, std::size_t row) const { return columns_[column].indicators[row] == SQL_NULL_DATA; }
  template <typename T>
  T Number(std::size_t column, std::size_t row, T null_value) const {
    if (IsNull(column, row)) return null_value;
    T value{};
    // Copied bytewise because the buffer is raw bytes. T must have the size the column was bound
    // with: row 2 of a 16-bit column is read at offset 4.
    std::memcpy(&value, columns_[column].data.data() + row * columns_[column].element, sizeof(T));
    return value;
  }
  // A null bit counts as false.
  bool Bit(std::size_t column, std::size_t row) const { return Number<std::uint8_t>(column, row, 0) != 0; }
  std::u16string Wide(std::size_t column, std::size_t row) const {
    if (IsNull(column, row)) return {};
    const Column& cells = columns_[column];
    const auto* text = reinterpret_cast<const char16_t*>(cells.data.data() + row * cells.element);
    return {text, TextLength(cells, row, sizeof(char16_t))};
  }
  std::string Narrow(std::size_t column, std::size_t row) const {
    if (IsNull(column, row)) return {};
    const Column& cells = columns_[column];
    const auto* text = reinterpret_cast<const char*>(cells.data.data() + row * cells.element);
    return {text, TextLength(cells, row, 1)};
  }

 private:
  struct Column {
    std::int16_t c_type = 0;
    std::size_t element = 0;
    std::vector<unsigned char> data;
    std::vector<SQLLEN> indicators;
  };

  // A cut text holds what fits before its terminator.
  static std::size_t TextLength(const Column& cells, std::size_t row, std::size_t unit) {
    // ODBC gives the length in bytes, while the capacity is in characters without the terminator:
    // 102 / 2 - 1 = 50 for a wide column of width 50. A length of 120 bytes would mean 60
    // characters and is held to 50.
    const SQLLEN length = cells.indicators[row];
    const std::size_t capacity = cells.element / unit - 1;
    // Null cells were turned away by the callers, so a negative value here is a length the driver
    // could not tell, such as SQL_NO_TOTAL; the cell is then taken as full.
    if (length < 0) return capacity;
    return std::min(static_cast<std::size_t>(length) / unit, capacity);
  }

  std::uint32_t rows_;
  std::vector<Column> columns_;
};

// Reads the one-row count of the current set; the set's binding is undone.
bool ReadCount(RoutineCall& call, Database& database, NSquemot::GeneralLog* log, std::uint32_t& count) {
  // Moves to the next result set itself, so a caller must not do so first. The rowset must be at
  // one row, since only a single count and a single indicator are bound.
  SQLLEN indicator = 0;
  count = 0;
  if (!call.NextSet() || !database.BindCol(log, 1, SQL_C_ULONG, &count, 0, &indicator)) return false;
  const bool fetched = database.Fetch(log);
  // Unbinding comes first in the condition so that it happens after a failed fetch as well;
  // otherwise the statement would keep the address of the local indicator after the return.
  if (!database.UnbindCols(log) || !fetched) return false;
  if (indicator == SQL_NULL_DATA) count = 0;
  return true;
}

void WipeText(std::u16string& text) {
  // Must come before clear(), which sets the size to 0 and would leave nothing to overwrite.
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// The indexes are positions in kProfileColumns. Null numbers become 0 and null texts empty, except
// that a null imap_grnl becomes kDefaultFetchBatch.
MailProfileRow ProfileOf(const ColumnBlock& block, std::size_t row) {
  MailProfileRow profile;
  profile.pdk = block.Number<std::int64_t>(0, row, 0);
  profile.hdr_prfnm = block.Wide(1, row);
  profile.smtp_srvr = block.Wide(2, row);
  profile.smtp_port = block.Number<std::uint16_t>(3, row, 0);
  profile.smtp_sgnn = block.Wide(4, row);
  profile.smtp_usrid = block.Wide(5, row);
  profile.smtp_pssw = block.Wide(6, row);
  profile.fdk1 = block.Number<std::int64_t>(7, row, 0);
  profile.smtp_scp = block.Narrow(8, row);
  profile.hdr_sndnm = block.Wide(9, row);
  profile.hdr_frmadd = block.Wide(10, row);
  profile.imap_srvr = block.Wide(11, row);
  profile.imap_port = block.Number<std::uint16_t>(12, row, 0);
  profile.imap_sgnn = block.Wide(13, row);
  profile.imap_usrid = block.Wide(14, row);
  profile.imap_pssw = block.Wide(15, row);
  profile.fdk2 = block.Number<std::int64_t>(16, row, 0);
  profile.imap_scp = block.Narrow(17, row);
  profile.hdr_mlusr = block.Number<std::int64_t>(18, row, 0);
  profile.mthd_new = block.Wide(19, row);
  profile.mthd_chng = block.Wide(20, row);
  profile.mthd_dlt = block.Wide(21, row);
  profile.fldr_ngtlst = block.Bit(22, row);
  profile.imap_mxnmoflg = block.Number<std::uint8_t>(23, row, 0);
  profile.imap_mlinpr = block.Number<std::uint8_t>(24, row, 0);
  profile.sntstt_psscnt = block.Bit(25, row);
  profile.sntstt_pssfll = block.Bit(26, row);
  profile.sntstt_pssatt = block.Bit(27, row);
  profile.sntstt_avdfl = block.Bit(28, row);
  profile.imap_grnl = block.Number<std::uint16_t>(29, row, kDefaultFetchBatch);
  profile.imap_avdund = block.Bit(30, row);
  return profile;
}

FolderRow FolderOf(const ColumnBlock& block, std::size_t row) {
  FolderRow folder;
  folder.tdk = block.Number<std::int64_t>(0, row, 0);
  folder.fldr = block.Wide(1, row);
  folder.mpptp = block.Wide(2, row);
  // Column 3 + bit sets flag 1 << bit: a row with only dsct (column 3) and stsn (column 6) set
  // gets 1 + 8 = 9.
  for (std::size_t bit = 0; bit < 5; ++bit) {
    if (block.Bit(3 + bit, row)) folder.flags |= static_cast<std::uint8_t>(1U << bit);
  }
  return folder;
}

// The failure exit: the call's own transaction rolled back, the statement
// reset (the rowset back at one row, columns unbound).
bool Fail(RoutineCall& call, Database& database, MailProfileSet& set) {
  (void)call.Finish();  // what failed is in the log already
  // Runs while the caller's ColumnBlock still exists, so the columns are unbound before their
  // buffers go. Without a connection the reset is skipped.
  if ((database.state() & Database::kConnected) != 0) (void)database.ResetStatement(nullptr, false);
  set.Clear();
  return false;
}

}  // namespace

void MailProfileSet::Clear() {
  for (MailProfileRow& profile : profiles_) {
    WipeText(profile.smtp_pssw);
    WipeText(profile.imap_pssw);
  }
  profiles_.clear();
  folders_.clear();
  folder_ranges_.clear();
}

// The index must be below size(); it is not checked. The span points into folders_ and is invalid
// once the set is cleared or read again.
std::span<const FolderRow> MailProfileSet::FoldersOf(std::size_t index) const {
  const auto [first, count] = folder_ranges_[index];
  return std::span<const FolderRow>(folders_).subspan(first, count);
}

bool ReadMailProfiles(Database& database, NSquemot::GeneralLog* log, const DefinitionContext& definitions,
                      MailProfileSet& set) {
  set.Clear();
  // Both widths are found before the call is made, so missing definitions end the read with the
  // statement still untouched.
  const auto profile_widths = TextWidths(definitions, kProfileTable, kProfileColumns);
  const auto folder_widths = TextWidths(definitions, kFolderTable, kFolderColumns);
  if (!profile_widths || !folder_widths) return false;

  RoutineCall call(database, log, MailRoutine(u"prgetprofiles"));
  // Every set is read, and any that fails fails the load: one round trip.
  call.FetchAllSetsAtOnce();
  if (!call.Start(nullptr, {})) return Fail(call, database, set);
  std::uint32_t profile_count = 0;
  if (!ReadCount(call, database, log, profile_count)) return Fail(call, database, set);
  // No profiles is a success with an empty set: the folder count is then not read either.
  if (profile_count != 0) {
    // The rowset size has to be in place before the fetch, as it decides how many rows one fetch
    // writes into the block.
    if (!call.NextSet() || !database.SetRowCount(log, profile_count)) return Fail(call, database, set);
    ColumnBlock profiles(kProfileColumns, *profile_widths, profile_count);
    // The order matters: the columns are unbound while the block is alive, and the rowset returns
    // to one row before ReadCount binds its single count, which a larger rowset would overrun.
    if (!profiles.Bind(database, log) || !profiles.Fetch(database, log, kMsgProfileRowsIncomplete) ||
        !database.UnbindCols(log) || !database.SetRowCount(log, 1)) {
      return Fail(call, database, set);
    }
    std::uint32_t folder_count = 0;
    if (!ReadCount(call, database, log, folder_count)) return Fail(call, database, set);
    set.profiles_.reserve(profile_count);
    // The block still holds its rows here, because it was unbound before the folder count was
    // fetched.
    for (std::size_t row = 0; row < profile_count; ++row) set.profiles_.push_back(ProfileOf(profiles, row));
    if (folder_count != 0) {
      if (!call.NextSet() || !database.SetRowCount(log, folder_count)) return Fail(call, database, set);
      ColumnBlock folders(kFolderColumns, *folder_widths, folder_count);
      if (!folders.Bind(database, log) || !folders.Fetch(database, log, kMsgFolderRowsIncomplete) ||
          !database.UnbindCols(log) || !database.SetRowCount(log, 1)) {
        return Fail(call, database, set);
      }
      set.folders_.reserve(folder_count);
      for (std::size_t row = 0; row < folder_count; ++row) set.folders_.push_back(FolderOf(folders, row));
    }
  }
  // The rows count as read only when the call has ended well; a failure here discards them all.
  if (!call.Finish()) return Fail(call, database, set);
  if (!database.ResetParams(log) || !database.CloseCursor(log)) {
    (void)database.ResetStatement(nullptr, true);  // the rows are read; a statement that fails here is renewed
  }

  // Both sets are ordered by profile key: each profile's rows follow one
  // another, and a profile without rows gets none.
  std::size_t next = 0;
  // One forward pass pairs both lists. Profiles 10, 20, 30 and folder keys 10, 10, 30 give the
  // ranges (0, 2), (2, 0) and (2, 1). Folder rows whose key matches no profile are stepped over.
  // The pass never goes back, so rows out of key order would be left out without an error.
  set.folder_ranges_.reserve(set.profiles_.size());
  for (const MailProfileRow& profile : set.profiles_) {
    while (next < set.folders_.size() && set.folders_[next].tdk < profile.pdk) ++next;
    const std::size_t first = next;
    while (next < set.folders_.size() && set.folders_[next].tdk == profile.pdk) ++next;
    // Added for an empty range too, so that folder_ranges_ and profiles_ share their indexes, as
    // FoldersOf needs.
    set.folder_ranges_.emplace_back(first, next - first);
  }
  return true;
}

}  // namespace vantorel
