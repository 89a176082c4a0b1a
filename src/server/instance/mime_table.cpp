/*
 * Maps file extensions to MIME types in memory, in step with a database table. Lookups take a read
 * hold and get a shared pointer to the type text; adding or deleting a pair takes the write hold,
 * calls the database first and touches the map only when that worked. At start-up the map is
 * filled from the database, or from the default file when the database has no pairs, and the
 * file's pairs are then stored there. One folding function serves the hash, the comparison and the
 * stored keys, so case does not matter.
 */
#include "server/instance/mime_table.h"

#include <QChar>
#include <fstream>

#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "database/statements/transaction_scope.h"
#include "foundation/log/general_log.h"
#include "foundation/text/text_trim.h"
#include "foundation/text/utf.h"
#include "server/instance/mime_routines.h"

namespace vantorel {
namespace {

// The instance starts with a small table; the load grows it.
constexpr size_t kInitialMimeBuckets = 8;

constexpr uint32_t kMsgDatabaseCooperation = 1000083;

// Folds one unit to one unit, so a text keeps its length; FoldedEqual relies on this when it
// compares sizes first. ASCII takes the short way: 'J' (0x4A) plus 0x20 gives 'j' (0x6A).
char16_t FoldUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
  return QChar(unit).toLower().unicode();
}

std::u16string Folded(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& unit : folded) unit = FoldUnit(unit);
  return folded;
}

// Calls praddmime or prdelmime; true when the call worked and answered 0.
bool CallWriter(Database& database, GeneralLog* log, const RoutineDescriptor& routine,
                const std::vector<RoutineArgument>& arguments) {
  // Starts as a failure, so a call that delivers no status does not count as done.
  int32_t status = -1;
  bool done = false;
  {
    RoutineCall call(database, log, routine);
    if (call.Start(&status, arguments)) {
      while (call.NextSet()) {
      }
      done = call.Finish();
    } else {
      (void)call.Finish();  // after a failed Start it only rolls back: its answer adds nothing
    }
  }
  ReleaseStatement(database, log);
  return done && status == 0;
}

// The indicator counts bytes and the third field units: "jpg" gives 6 and 3. The argument points
// into `text` and `indicator`, so both have to live until the call is over.
RoutineArgument TextArgument(std::u16string& text, SQLLEN& indicator) {
  indicator = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
  return {text.data(), static_cast<int32_t>(indicator), static_cast<uint32_t>(text.size()), &indicator};
}

}  // namespace

MimeTable::MimeTable() : types_(kInitialMimeBuckets) { types_.max_load_factor(1.0F); }
MimeTable::~MimeTable() = default;

// Must agree with FoldedEqual: "JPG" and "jpg" are equal there and so have to give the same hash
// here.
size_t MimeTable::FoldedHash::operator()(std::u16string_view extension) const {
  // FNV-1a over the folded units.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char16_t unit : extension) {
    hash ^= FoldUnit(unit);
    hash *= 0x100000001b3ULL;
  }
  return static_cast<size_t>(hash);
}

bool MimeTable::FoldedEqual::operator()(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

MimeTypeText MimeTable::FindMimeType(std::u16string_view extension) const {
  const NSquemot::ScopedReadHold hold(lock_);
  const auto found = types_.find(extension);
  return found == types_.end() ? nullptr : found->second;
}

// False covers a failed database call as well as an add with nothing to do: the extension is known
// and either `replace` is off or the type is the same. The write hold spans the database call,
// which keeps two changes from crossing and `existing` valid down to its use; lookups wait
// meanwhile.
bool MimeTable::AddMimeType(Database& database, GeneralLog* log, std::string_view type, std::u16string_view extension,
                            bool replace) {
  const NSquemot::ScopedWriteHold hold(lock_, true);
  const auto existing = types_.find(extension);
  if (existing != types_.end() && (!replace || *existing->second == type)) return false;
  std::u16string lower = Folded(extension);
  // The table changes only once the database has the pair, so a failed call
  // leaves a replaced pair in place.
  if (!DbAddMimeType(log, database, lower, type)) return false;
  MimeTypeText text;
  for (const auto& [stored_extension, stored_type] : types_) {
    if (*stored_type == type) {
      text = stored_type;
      break;
    }
  }
  if (!text) text = std::make_shared<const std::string>(type);
  if (existing != types_.end()) {
    existing->second = std::move(text);
  } else {
    types_.emplace(std::move(lower), std::move(text));
  }
  return true;
}

bool MimeTable::DeleteMimeType(Database& database, GeneralLog* log, std::u16string_view extension) {
  const NSquemot::ScopedWriteHold hold(lock_, true);
  const auto existing = types_.find(extension);
  // An extension that is not there counts as deleted, without a database call.
  if (existing == types_.end()) return true;
  if (!DbDeleteMimeType(log, database, existing->first)) return false;
  types_.erase(existing);
  return true;
}

void MimeTable::ClearMimeTypes() {
  Map released;
  {
    const NSquemot::ScopedWriteHold hold(lock_, true);
    released.swap(types_);
  }
  // Texts that a reader still holds live on with that reader.
}

bool MimeTable::LoadMimeTypesFromDb(GeneralLog& log, Database* database) {
  // The table is emptied before anything can fail, so without a database it ends up empty. The
  // rows go into a local map, so lookups are not held up by the fetch; until the swap they find
  // none of the loaded types.
  ClearMimeTypes();
  if (database == nullptr) return false;
  Map loaded(kInitialMimeBuckets);
  loaded.max_load_factor(1.0F);
  bool read = false;
  {
    RoutineCall call(*database, &log, GetMimesRoutine());
    if (call.Start(nullptr, {}) && call.NextSet()) {
      char16_t extension[kMaxStoredExtension + 1] = {};
      // Both columns are read wide, so that the driver never converts the
      // type through a client character set; types are ASCII.
      char16_t type[kMaxStoredMimeType + 1] = {};
      SQLLEN extension_indicator = 0;
      SQLLEN type_indicator = 0;
      read = database->BindCol(&log, 1, SQL_C_WCHAR, extension, sizeof extension, &extension_indicator) &&
             database->BindCol(&log, 2, SQL_C_WCHAR, type, sizeof type, &type_indicator);
      MimeTypeText previous;
      while (read) {
        const SQLRETURN code = database->Api().Fetch(database->StatementHandle());
        if (code == SQL_NO_DATA) break;
        if (!database->CheckResult(&log, code, u"Fetch", nullptr, false, false)) {
          read = false;
          break;
        }
        const std::u16string_view row_extension =
            extension_indicator == SQL_NULL_DATA ? std::u16string_view() : std::u16string_view(extension);
        const std::string row_type =
            type_indicator == SQL_NULL_DATA ? std::string() : NSquemot::ToUtf8(std::u16string_view(type));
        if (loaded.contains(row_extension)) continue;
        // Neighbouring rows of one type share a text; a type that comes back after another one
        // gets a new text.
        if (!previous || *previous != row_type) previous = std::make_shared<const std::string>(row_type);
        loaded.emplace(Folded(row_extension), previous);
      }
    }
    // Finish comes first in the expression so that it runs even when reading failed.
    read = call.Finish() && read;
  }
  ReleaseStatement(*database, &log);
  const NSquemot::ScopedWriteHold hold(lock_, true);
  // Rows read before a failure are swapped in too, though the answer is false. `hold` is destroyed
  // before `loaded`, so the previous entries are freed outside the lock.
  types_.swap(loaded);
  return read;
}

bool MimeTable::LoadMimeFile(const std::string& base_directory) {
  std::ifstream file(base_directory + std::string(kMimeFileName), std::ios::binary);
  if (!file.is_open()) return false;
  std::unordered_map<std::string, MimeTypeText> shared_types;
  const NSquemot::ScopedWriteHold hold(lock_, true);
  std::string line;
  while (std::getline(file, line)) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    // A worked line: "JPG : image/jpeg # photo" loses its comment, is folded as a whole to "jpg :
    // image/jpeg" and splits at the colon into "jpg" and "image/jpeg". The type is therefore
    // lowercased as well.
    std::u16string text = Folded(NSquemot::ToUtf16(line));
    NSquemot::TrimLeftW(NSquemot::TrimRightW(text));
    const size_t colon = text.find(u':');
    if (colon == std::u16string::npos) continue;
    std::u16string type16 = text.substr(colon + 1);
    NSquemot::TrimLeftW(type16);
    if (type16.empty()) continue;
    text.resize(colon);
    NSquemot::TrimRightW(text);
    if (types_.contains(text)) continue;  // the first line for an extension wins
    std::string type = NSquemot::ToUtf8(type16);
    MimeTypeText& shared = shared_types[type];
    if (!shared) shared = std::make_shared<const std::string>(std::move(type));
    types_.emplace(std::move(text), shared);
  }
  return true;
}

// False is returned only when the transaction cannot begin, commit or roll back; the other
// problems are logged and the answer is true, with the table as far as it was filled.
bool MimeTable::LoadAtStartUp(GeneralLog& log, Database* database, const std::string& base_directory) {
  if (!LoadMimeTypesFromDb(log, database)) {
    (void)log.LogText(kMsgMimeTableProblem, "DB Error");
    return true;
  }
  if (Count() != 0) {
    (void)log.LogUInt64(kMsgMimeTypesLoaded, Count());
    return true;
  }
  if (!LoadMimeFile(base_directory) || Count() == 0) {
    (void)log.LogText(kMsgMimeTableProblem, "No, empty or unreadable default MIME file");
    return true;
  }
  // `database` is not null here, or the load above would have failed. The pairs are copied so that
  // no hold lasts through the inserts, which use DbAddMimeType directly: AddMimeType would refuse
  // extensions already in the table.
  const auto pairs = Entries();
  TransactionScope transaction(*database, &log, false);
  if (!transaction.Begin()) {
    (void)log.LogText(kMsgDatabaseCooperation, "MIMEs begin");
    return false;
  }
  for (const auto& [extension, type] : pairs) {
    if (!DbAddMimeType(&log, *database, extension, *type)) {
      (void)log.LogText(kMsgMimeTableProblem, "Database insert failed");
      // After the rollback the file's pairs stay in memory, so their types are still found
      // although this transaction stored none of them.
      if (transaction.Rollback()) return true;
      (void)log.LogText(kMsgDatabaseCooperation, "MIMES rollback");
      return false;
    }
  }
  if (!transaction.Commit()) {
    (void)log.LogText(kMsgDatabaseCooperation, "MIMEs commit");
    return false;
  }
  (void)log.LogUInt64(kMsgMimeTypesLoaded, pairs.size());
  return true;
}

size_t MimeTable::Count() const {
  const NSquemot::ScopedReadHold hold(lock_);
  return types_.size();
}

std::vector<std::pair<std::u16string, MimeTypeText>> MimeTable::Entries() const {
  const NSquemot::ScopedReadHold hold(lock_);
  return {types_.begin(), types_.end()};
}

bool DbAddMimeType(GeneralLog* log, Database& database, std::u16string_view extension, std::string_view type) {
  std::u16string extension_text(extension);
  std::u16string type_text = NSquemot::ToUtf16(type);
  SQLLEN extension_indicator = 0;
  SQLLEN type_indicator = 0;
  return CallWriter(database, log, AddMimeRoutine(),
                    {TextArgument(extension_text, extension_indicator), TextArgument(type_text, type_indicator)});
}

bool DbDeleteMimeType(GeneralLog* log, Database& database, std::u16string_view extension) {
  std::u16string extension_text(extension);
  SQLLEN extension_indicator = 0;
  return CallWriter(database, log, DeleteMimeRoutine(), {TextArgument(extension_text, extension_indicator)});
}

}  // namespace vantorel
