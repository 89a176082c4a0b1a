#include <QChar>
#include <algorithm>
#include <optional>

#include "server_core/settings/server_settings.h"
#include "users/user_entry.h"
#include "web/pages/script_page_engine.h"
#include "web/request/http_request.h"
#include "web/site/web_server.h"

namespace vantorel {
namespace {

char16_t FoldUnit(char16_t unit) { return QChar(unit).toLower().unicode(); }

// Whether `text` begins with `prefix`, without regard to case.
bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldUnit(text[i]) != FoldUnit(prefix[i])) return false;
  }
  return true;
}

// Read hold of the table for one scope.
class TableReadHold {
 public:
  explicit TableReadHold(VirtualDirectoryTable& table) : table_(table) { table_.LockRead(); }
  ~TableReadHold() { table_.UnlockRead(); }
  TableReadHold(const TableReadHold&) = delete;
  TableReadHold& operator=(const TableReadHold&) = delete;

 private:
  VirtualDirectoryTable& table_;
};

// Whether a piece appended beneath a root stays beneath it: no NUL (which
// would end the path early where the file is opened) and no segment that
// climbs above the piece's start. Either separator separates; empty and "."
// segments stay where they are, and a segment beginning with ".." climbs.
bool StaysBeneath(std::u16string_view piece) {
  if (piece.find(u'\0') != std::u16string_view::npos) return false;
  long depth = 0;
  std::size_t start = 0;
  while (start <= piece.size()) {
    std::size_t end = start;
    while (end < piece.size() && piece[end] != u'/' && piece[end] != u'\\') ++end;
    const std::u16string_view segment = piece.substr(start, end - start);
    if (segment.starts_with(u"..")) {
      if (--depth < 0) return false;
    } else if (!segment.empty() && segment != u".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

void WebServer::VisitVirtualDirectories(const std::function<void(const VirtualDirectory&)>& visit) {
  const TableReadHold hold(virtual_directories_);
  for (const VirtualDirectory& directory : virtual_directories_.directories()) visit(directory);
}

bool WebServer::FindSecurityZone(HttpRequest& request) const {
  const TableReadHold hold(virtual_directories_);
  const std::u16string_view path = request.path;
  for (const SecurityZone& zone : virtual_directories_.zones()) {
    bool matches = !zone.prefix.has_value();
    if (!matches) {
      const std::u16string_view prefix = *zone.prefix;
      matches = StartsNoCase(path, prefix) ||
                ((zone.flags & kSecurityZoneExact) != 0 && path.size() == zone.exact_length &&
                 zone.exact_length <= prefix.size() && StartsNoCase(path, prefix.substr(0, zone.exact_length)));
    }
    if (!matches) continue;
    if ((zone.flags & kSecurityZoneAnyUser) == 0) {
      request.target_flags |= kTargetZoneUser;
      request.zone_id = static_cast<uint64_t>(zone.user_id);
    }
    // The request keeps only the low 8 bits of the length.
    request.zone_prefix_length = static_cast<uint8_t>(zone.prefix ? zone.prefix->size() : 0);
    return true;
  }
  return false;
}

std::size_t WebServer::MapUrlToFile(std::u16string_view path, std::u16string& file_path, const UserEntry* user,
                                    bool* is_file, bool* download, HttpRequest* request, std::size_t* root_length) {
  file_path.clear();
  if (root_length != nullptr) *root_length = 0;
  const ServerSettings* settings = host_->Settings();
  if (settings == nullptr) return 0;
  const TableReadHold hold(virtual_directories_);
  const auto& directories = virtual_directories_.directories();
  const auto found = std::find_if(directories.begin(), directories.end(), [&](const VirtualDirectory& directory) {
    const std::size_t length = directory.prefix.size();
    if (path.size() != length && (path.size() < length || path[length] != u'/')) return false;
    // The path folded unit by unit as the prefixes were, without a copy.
    for (std::size_t i = 0; i < length; ++i) {
      if (FoldUnit(path[i]) != directory.prefix[i]) return false;
    }
    return (directory.flags & kVirtualDirUserMap) == 0 || user != nullptr;
  });
  if (found == directories.end()) return 0;
  const VirtualDirectory& directory = *found;
  const bool varnik = (directory.flags & kVirtualDirVarnikItem) != 0;
  const bool ends_with_slash = !path.empty() && path.back() == u'/';

  bool item_page = false;
  std::size_t root = 0;
  // Where an appended home page starts in the file path; none when none was.
  std::optional<std::size_t> home_start;
  if (varnik && directory.home_page && ends_with_slash && !directory.path) {
    file_path = *directory.home_page;
    item_page = true;
  } else if (varnik && !directory.home_page && (ends_with_slash || !directory.path)) {
    // Without a web root there is nothing to serve the item's page from.
    if (!settings->webroot) return 0;
    file_path = *settings->webroot + settings->varnik_path.value_or(std::u16string());
    item_page = true;
  } else {
    // A directory without a path has no place on disk for anything but its
    // item's page.
    if (!directory.path) return 0;
    file_path = *directory.path;
    if ((directory.flags & kVirtualDirUserMap) != 0) {
      const std::u16string_view folder = user->Text(UserText::kFolder);
      if (!StaysBeneath(folder)) {
        file_path.clear();
        return 0;
      }
      file_path += u'/';
      file_path += folder;
    }
    root = file_path.size();
    if (path.size() > directory.prefix.size()) file_path += path.substr(directory.prefix.size());
    const std::u16string* home_page = nullptr;
    if (ends_with_slash) {
      if (directory.home_page) {
        home_page = &*directory.home_page;
      } else if (settings->homepage) {
        home_page = &*settings->homepage;
      }
    }
    if (home_page != nullptr) {
      home_start = file_path.size();
      file_path += *home_page;
    }
    if (!StaysBeneath(std::u16string_view(file_path).substr(root))) {
      file_path.clear();
      return 0;
    }
  }
  if (varnik && (ends_with_slash || item_page)) {
    if (request == nullptr) {
      file_path.clear();
      return 0;
    }
    if (ScriptPageEngine* engine = host_->ScriptEngine()) engine->SetVarnikItem(*request, directory.varnik_item_id);
  }
  if (is_file != nullptr) *is_file = !item_page && !home_start;
  if (home_start && request != nullptr) {
    const std::u16string_view appended = std::u16string_view(file_path).substr(*home_start);
    const std::size_t dot = appended.rfind(u'.');
    request->reply_extension = dot == std::u16string_view::npos ? std::u16string_view() : appended.substr(dot + 1);
  }
  if (root_length != nullptr) *root_length = root;
  if ((directory.flags & kVirtualDirDownload) != 0 && download != nullptr) *download = true;
  return file_path.size();
}

}  // namespace vantorel
