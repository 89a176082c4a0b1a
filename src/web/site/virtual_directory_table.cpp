#include "web/site/virtual_directory_table.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "database/database.h"
#include "database/routines/routine_call.h"
#include "database/statements/statement_release.h"
#include "definitions/definition_context.h"
#include "definitions/fields/field_definition.h"
#include "definitions/nodes/array_definition.h"
#include "definitions/nodes/document_type.h"
#include "definitions/system_procedures/virtual_directory_procedures.h"
#include "foundation/text/text_trim.h"
#include "foundation/text/utf.h"
#include "server_core/settings/server_settings.h"
#include "web/site/virtual_directory_file.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

using NSquemot::GeneralLog;

constexpr std::u16string_view kSharedItemType = u"x_item_shared";
// The text fields whose declared lengths size the text columns, in the
// order the load looks for them.
constexpr std::array<std::u16string_view, 3> kSizedFields = {u"sstprp_mppt", u"sstprp_path", u"sstprp_hmpg"};
// Room of the columns read as short texts (flags, numbers, the type).
constexpr std::size_t kShortColumn = 32;

// Writer hold of the table for one scope.
class TableWriteHold {
 public:
  explicit TableWriteHold(VirtualDirectoryTable& table) : table_(table) { (void)table_.LockWrite(); }
  ~TableWriteHold() { (void)table_.UnlockWrite(); }
  TableWriteHold(const TableWriteHold&) = delete;
  TableWriteHold& operator=(const TableWriteHold&) = delete;

 private:
  VirtualDirectoryTable& table_;
};

// One text column bound wide. Every column is read as text: PostgreSQL's
// prgetvirts answers its flags and numbers as text, and SQL Server converts
// bits and integers to their decimal text as well.
struct TextColumn {
  explicit TextColumn(std::size_t units) : buffer(units + 1, u'\0') {}
  bool Bind(Database& database, GeneralLog* log, uint16_t number) {
    return database.BindCol(log, number, SQL_C_WCHAR, buffer.data(),
                            static_cast<int32_t>(buffer.size() * sizeof(char16_t)), &indicator);
  }
  bool IsNull() const { return indicator == SQL_NULL_DATA; }
  // The text up to its terminator; none for NULL.
  std::optional<std::u16string> Text() const {
    if (IsNull()) return std::nullopt;
    return std::u16string(buffer.data(), std::char_traits<char16_t>::length(buffer.data()));
  }
  // A decimal number, white space around it allowed; none for NULL or a
  // text that is no number.
  std::optional<int64_t> Number() const {
    std::optional<std::u16string> text = Text();
    if (!text) return std::nullopt;
    NSquemot::TrimLeftW(NSquemot::TrimRightW(*text));
    std::string ascii;
    for (const char16_t unit : *text) {
      if (unit > 0x7F) return std::nullopt;
      ascii += static_cast<char>(unit);
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    return value;
  }
  // A one-byte flag: NULL reads as 0; "true"/"t" (PostgreSQL's booleans as
  // text) as 1, any other text as its number.
  bool Flag() const {
    std::optional<std::u16string> text = Text();
    if (!text) return false;
    NSquemot::TrimLeftW(NSquemot::TrimRightW(*text));
    if (!text->empty() && (text->front() == u't' || text->front() == u'T')) return true;
    const std::optional<int64_t> number = Number();
    return number.has_value() && (*number & 0xFF) != 0;
  }

  std::u16string buffer;
  SQLLEN indicator = SQL_NULL_DATA;
};

bool IsSlash(char16_t unit) { return unit == u'/' || unit == u'\\'; }

// Trailing "\" and "/" removed.
void DropTrailingSlashes(std::u16string& text) {
  while (!text.empty() && IsSlash(text.back())) text.pop_back();
}

std::u16string Trimmed(std::u16string text) {
  NSquemot::TrimLeftW(NSquemot::TrimRightW(text));
  return text;
}

}  // namespace

VirtualDirectoryTable::~VirtualDirectoryTable() { Clear(); }

void VirtualDirectoryTable::Clear() {
  (void)LockWrite();  // a load that clears re-enters its own hold
  directories_.clear();
  directories_.shrink_to_fit();
  zones_.clear();
  zones_.shrink_to_fit();
  (void)UnlockWrite();
}

void VirtualDirectoryTable::LogProblem(uint32_t id, const char* text) {
  if (!log_problems) return;
  log_problems = false;
  (void)web_server_->host().Log().LogText(id, text);
}

bool VirtualDirectoryTable::Load(Database& main_database, Database& archive_database) {
  const TableWriteHold hold(*this);
  if (!directories_.empty() || !zones_.empty()) Clear();
  const ServerSettings* settings = web_server_->host().Settings();
  if (settings == nullptr) return false;
  const bool in_database = settings->Flag(flag::virtuals_in_db);
  if (in_database && !LoadFromDatabase(main_database)) return false;
  const bool from_file = directories_.empty() && zones_.empty();
  if (from_file && !LoadFromFile()) return false;
  web_server_->SetFlag(kSiteReloadVirtualDirs, false);
  const bool imported = !from_file || !in_database || (directories_.empty() && zones_.empty()) ||
                        !web_server_->host().IsStarted() || ImportFileEntries(main_database, archive_database);
  // The file's entries serve even when their import failed; their zones
  // need completing all the same, or the site's home page would fall
  // outside the zone around it.
  CompleteZones();
  if (!imported) return false;
  log_problems = true;
  web_server_->SetFlag(kSiteReloadVirtualDirs, false);
  return true;
}

bool VirtualDirectoryTable::LoadFromDatabase(Database& database) {
  GeneralLog* log = &web_server_->host().Log();
  const DefinitionContext* definitions = web_server_->host().ReadyDefinitions();
  const DocumentType* type = definitions != nullptr ? definitions->FindDocumentType(kSharedItemType) : nullptr;
  if (type == nullptr || type->root_array == nullptr) {
    LogProblem(kMsgSharedItemTypeMissing, nullptr);
    return false;
  }
  std::array<std::size_t, kSizedFields.size()> lengths{};
  for (std::size_t i = 0; i < kSizedFields.size(); ++i) {
    const FieldDefinition* field = type->root_array->FieldByName(kSizedFields[i]);
    if (field == nullptr) {
      LogProblem(kMsgSharedItemFieldMissing, NSquemot::ToUtf8(kSizedFields[i]).c_str());
      return false;
    }
    // A declared length counts characters; one outside the basic plane
    // takes two UTF-16 units.
    lengths[i] = static_cast<std::size_t>(std::max<uint32_t>(field->Length(), 1)) * 2;
  }

  // Columns 1 to 14 of prgetvirts.
  std::array<TextColumn, 14> columns = {TextColumn(kShortColumn), TextColumn(lengths[0]),   TextColumn(lengths[1]),
                                        TextColumn(kShortColumn), TextColumn(kShortColumn), TextColumn(kShortColumn),
                                        TextColumn(kShortColumn), TextColumn(kShortColumn), TextColumn(lengths[2]),
                                        TextColumn(kShortColumn), TextColumn(kShortColumn), TextColumn(kShortColumn),
                                        TextColumn(kShortColumn), TextColumn(kShortColumn)};
  const auto column = [&columns](std::size_t number) -> const TextColumn& { return columns[number - 1]; };

  std::vector<VirtualDirectory> directories;
  std::vector<SecurityZone> zones;
  bool read = false;
  {
    RoutineCall call(database, log, VirtualDirectoriesRoutine());
    if (call.Start(nullptr, {}) && call.NextSet()) {
      read = true;
      for (std::size_t i = 0; i < columns.size() && read; ++i) {
        read = columns[i].Bind(database, log, static_cast<uint16_t>(i + 1));
      }
    }
    while (read) {
      const SQLRETURN code = database.Api().Fetch(database.StatementHandle());
      if (code == SQL_NO_DATA) break;
      if (!database.CheckResult(log, code, u"Fetch", nullptr, false, false)) {
        read = false;
        break;
      }
      const std::optional<std::u16string> kind = column(1).Text();
      if (!kind || kind->empty()) continue;
      const char16_t type_letter = kind->front();
      if (type_letter == u'v' || type_letter == u'c') {
        std::optional<std::u16string> prefix = column(2).Text();
        if (!prefix) continue;
        VirtualDirectory directory;
        directory.prefix = Trimmed(std::move(*prefix));
        DropTrailingSlashes(directory.prefix);
        std::replace(directory.prefix.begin(), directory.prefix.end(), u'\\', u'/');
        std::optional<std::u16string> path = column(3).Text();
        if (type_letter == u'v') {
          if (path) {
            *path = Trimmed(std::move(*path));
            DropTrailingSlashes(*path);
          }
          // An empty path would put the directory at the file system's
          // root: such a row counts as one without its path.
          if (!path || path->empty()) {
            LogProblem(kMsgVirtualEntryIncomplete, "sstprp_path");
            continue;
          }
          directory.path = std::move(path);
        } else {
          const std::optional<int64_t> item = column(7).Number();
          if (!item) {
            LogProblem(kMsgVirtualEntryIncomplete, "sstprp_rfrid");
            continue;
          }
          directory.flags |= kVirtualDirVarnikItem;
          directory.varnik_item_id = *item;
          if (path && !path->empty()) directory.path = std::move(path);
        }
        if (column(4).Flag()) directory.flags |= kVirtualDirUserMap;
        if (column(5).Flag()) directory.flags |= kVirtualDirSaveFile;
        if (column(10).Flag()) directory.flags |= kVirtualDirDownload;
        if (column(11).Flag()) directory.flags |= kVirtualDirLoadFile;
        std::optional<std::u16string> home_page = column(9).Text();
        if (home_page && !home_page->empty()) directory.home_page = std::move(home_page);
        if (const std::optional<int64_t> age = column(12).Number()) {
          directory.flags |= kVirtualDirDeleteAge;
          directory.delete_age = static_cast<uint8_t>(*age & 0xFF);
        }
        if (!column(13).Flag()) directory.flags |= kVirtualDirDeleteRecursive;
        if (!column(14).Flag()) directory.flags |= kVirtualDirDeleteDirectories;
        directories.push_back(std::move(directory));
      } else if (type_letter == u'z') {
        const std::optional<int64_t> user = column(6).Number();
        if (!user) continue;
        SecurityZone zone;
        zone.user_id = *user;
        if (column(8).Flag()) zone.flags |= kSecurityZoneAnyUser;
        if (std::optional<std::u16string> prefix = column(2).Text()) {
          std::u16string text = Trimmed(std::move(*prefix));
          if (!text.empty()) {
            std::replace(text.begin(), text.end(), u'\\', u'/');
            if (text.back() != u'/') text.push_back(u'/');
            zone.prefix = std::move(text);
          }
        }
        zones.push_back(std::move(zone));
      }
    }
    read = call.Finish() && read;
  }
  ReleaseStatement(database, log);
  if (!read) return false;
  directories_ = std::move(directories);
  zones_ = std::move(zones);
  return true;
}

bool VirtualDirectoryTable::LoadFromFile() {
  const ServerSettings& settings = *web_server_->host().Settings();
  std::ifstream file(settings.base_directory() + settings.instance_name() + ".vdd", std::ios::binary);
  if (!file.is_open()) return true;
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const VirtualDirectoryFileResult result = ReadVirtualDirectoryFile(bytes, directories_, zones_);
  if (result == VirtualDirectoryFileResult::kRead) return true;
  Clear();
  if (result == VirtualDirectoryFileResult::kNotXml) {
    // Read again only once a reload is asked for: the file will not parse
    // any better on the next idle pass.
    web_server_->SetFlag(kSiteReloadVirtualDirs, false);
    LogProblem(kMsgVirtualFileNotXml, nullptr);
  } else {
    LogProblem(kMsgVirtualEntryIncomplete, std::string(BadEntryName(result)).c_str());
  }
  return false;
}

void VirtualDirectoryTable::CompleteZones() {
  const WideText& site_home_page = web_server_->host().Settings()->homepage;
  for (SecurityZone& zone : zones_) {
    if (!zone.prefix) continue;
    const std::u16string& prefix = *zone.prefix;
    const std::size_t slash = prefix.rfind(u'/');
    const std::size_t directory_length = slash == std::u16string::npos ? 0 : slash + 1;
    const std::u16string_view name = std::u16string_view(prefix).substr(directory_length);
    zone.flags &= static_cast<uint8_t>(~kSecurityZoneExact);
    zone.exact_length = 0;
    const bool home_directory =
        std::any_of(directories_.begin(), directories_.end(), [&prefix, name](const VirtualDirectory& directory) {
          return directory.home_page && prefix.starts_with(directory.prefix) && directory.home_page->starts_with(name);
        });
    // The site's home page lies in the zone: the empty path, which the file
    // answer serves with that page, falls into it too.
    const bool holds_site_home_page = site_home_page && site_home_page->starts_with(prefix);
    const bool names_site_home_page = !name.empty() && site_home_page && site_home_page->starts_with(name);
    if (home_directory || (!holds_site_home_page && names_site_home_page)) {
      zone.flags |= kSecurityZoneExact;
      zone.exact_length = directory_length;
    } else if (holds_site_home_page) {
      zone.flags |= kSecurityZoneExact;
    }
  }
}

}  // namespace vantorel
