/*
 * Turns the XML bytes of a .vdd file into directories and zones in two passes. Collect walks the
 * tokens and gathers each entry's options as raw text; ReadDirectory and ReadZone then check and
 * convert them. Nothing reaches the caller's vectors unless the whole document parsed. All
 * directories are converted before the first zone, and the first bad entry ends the read with the
 * earlier ones already appended.
 */
#include "web/site/virtual_directory_file.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "foundation/encoding/plain_xml_reader.h"

namespace vantorel {
namespace {

// One "virtual-dir" or "security-zone" element: its options by name, the
// first child of a name winning.
struct RawEntry {
  std::vector<std::pair<QString, QString>> options;

  // The pointer leads into `options` and lasts only while that vector is unchanged. Null tells a
  // missing child from an empty value, a difference Lower and Value drop.
  const QString* Find(QLatin1String name) const {
    for (const auto& [option, value] : options) {
      if (option == name) return &value;
    }
    return nullptr;
  }
  // Lower-cased unit by unit, as the look-ups fold request paths, since
  // every comparison and every prefix wants it so.
  QString Lower(QLatin1String name) const {
    const QString* value = Find(name);
    if (value == nullptr) return {};
    QString lower = *value;
    for (QChar& unit : lower) unit = unit.toLower();
    return lower;
  }
  QString Value(QLatin1String name) const {
    const QString* value = Find(name);
    return value != nullptr ? *value : QString();
  }
};

// Holds an index, not a pointer, because the entry vectors move their elements as they grow.
struct OpenEntry {
  bool directory;
  std::size_t index;
  int depth;
};

// A decimal number of the type, nothing before or after it.
template <typename Number>
bool ParseDecimal(const QString& text, Number& out) {
  const std::string ascii = text.toStdString();
  if (ascii.empty()) return false;
  // from_chars takes no leading space or "+", and "-" only for signed types. Comparing `end`
  // refuses a tail such as "12x"; a number out of range is an error and leaves `out` as it was.
  const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), out);
  return error == std::errc() && end == ascii.data() + ascii.size();
}

bool Collect(std::string_view bytes, std::vector<RawEntry>& directories, std::vector<RawEntry>& zones) {
  // fromRawData does not copy, so `bytes` must outlive the reader. The cast keeps the size because
  // ReadVirtualDirectoryFile turns larger input away first.
  NSquemot::PlainXmlReader plain(QByteArray::fromRawData(bytes.data(), static_cast<int>(bytes.size())),
                                 kVirtualDirectoryFileDepthLimit);
  const QXmlStreamReader& reader = plain.reader();
  std::vector<OpenEntry> open;
  while (plain.ReadNext()) {
    const int depth = plain.depth();
    switch (plain.token()) {
      case QXmlStreamReader::StartElement: {
        const QString name = reader.qualifiedName().toString();
        // Only direct children of the innermost open entry are options: with the entry at depth 2,
        // an element at depth 3 counts and one at depth 4 does not.
        if (!open.empty() && open.back().depth == depth - 1) {
          // This reference may dangle once emplace_back below grows the vector, so the option is
          // stored first.
          RawEntry& owner = open.back().directory ? directories[open.back().index] : zones[open.back().index];
          bool seen = false;
          for (const auto& option : owner.options) seen = seen || option.first == name;
          if (!seen) owner.options.emplace_back(name, reader.attributes().value(QLatin1String("value")).toString());
        }
        // Entries are recognised at any depth. One nested directly in another is an option of the
        // outer entry and also an entry of its own.
        if (name == QLatin1String("virtual-dir")) {
          open.push_back({true, directories.size(), depth});
          directories.emplace_back();
        } else if (name == QLatin1String("security-zone")) {
          open.push_back({false, zones.size(), depth});
          zones.emplace_back();
        }
        break;
      }
      case QXmlStreamReader::EndElement:
        // An option's end tag lies deeper than its entry and leaves the entry open.
        if (!open.empty() && open.back().depth == depth) open.pop_back();
        break;
      default:
        break;
    }
  }
  return plain.ReadWhole();
}

VirtualDirectoryFileResult ReadDirectory(const RawEntry& raw, VirtualDirectory& directory) {
  QString prefix = raw.Lower(QLatin1String("mapped-to"));
  // "/Docs/" becomes "docs", while "/" becomes empty and is refused. One slash goes from each end,
  // no more.
  if (prefix.startsWith(u'/')) prefix.remove(0, 1);
  if (prefix.endsWith(u'/')) prefix.chop(1);
  if (prefix.isEmpty()) return VirtualDirectoryFileResult::kBadMappedTo;
  directory.prefix = prefix.toStdU16String();

  QString path = raw.Value(QLatin1String("path"));
  if (path.endsWith(u'\\') || path.endsWith(u'/')) path.chop(1);
  // A path that was only a slash stays unset, and the check at the end then treats it as missing.
  if (!path.isEmpty()) directory.path = path.toStdU16String();
  const QString home_page = raw.Value(QLatin1String("homepage"));
  if (!home_page.isEmpty()) directory.home_page = home_page.toStdU16String();

  const auto is_true = [&raw](const char* name) { return raw.Lower(QLatin1String(name)) == QLatin1String("true"); };
  if (is_true("user-map")) directory.flags |= kVirtualDirUserMap;
  if (is_true("save-file")) directory.flags |= kVirtualDirSaveFile;
  if (is_true("load-file")) directory.flags |= kVirtualDirLoadFile;
  if (is_true("download")) directory.flags |= kVirtualDirDownload;
  // Parsed as 16 bits, then cut to the low byte: 300 is kept as 44, while 70000 does not parse and
  // sets no age.
  uint16_t age = 0;
  if (const QString* text = raw.Find(QLatin1String("delete")); text != nullptr && ParseDecimal(*text, age)) {
    directory.flags |= kVirtualDirDeleteAge;
    directory.delete_age = static_cast<uint8_t>(age & 0xFF);
  }
  // These two options are negative, so a missing one leaves its deletion flag set.
  if (!is_true("no-recurse-del")) directory.flags |= kVirtualDirDeleteRecursive;
  if (!is_true("no-del-dirs")) directory.flags |= kVirtualDirDeleteDirectories;
  int64_t item = 0;
  // A number here makes the path optional; a path given as well is kept beside it.
  if (ParseDecimal(raw.Value(QLatin1String("varnik")), item)) {
    directory.flags |= kVirtualDirVarnikItem;
    directory.varnik_item_id = item;
  } else if (!directory.path) {
    return VirtualDirectoryFileResult::kBadPath;
  }
  return VirtualDirectoryFileResult::kRead;
}

VirtualDirectoryFileResult ReadZone(const RawEntry& raw, SecurityZone& zone) {
  QString prefix = raw.Lower(QLatin1String("mapped-to"));
  if (prefix.isEmpty()) return VirtualDirectoryFileResult::kBadMappedTo;
  // "/" leaves the prefix unset, which stands for every path. It has to be tested before the slash
  // is stripped.
  if (prefix != QLatin1String("/")) {
    // Request paths are compared behind their leading "/", as the
    // directories' prefixes are: a zone written "/private/" must not
    // silently cover nothing.
    if (prefix.startsWith(u'/')) prefix.remove(0, 1);
    // "/Private" and "private/" both end as "private/".
    if (!prefix.endsWith(u'/')) prefix.append(u'/');
    zone.prefix = prefix.toStdU16String();
  }
  const QString user = raw.Lower(QLatin1String("user"));
  if (user == QLatin1String("auth")) {
    zone.flags |= kSecurityZoneAnyUser;
  } else if (!ParseDecimal(user, zone.user_id)) {
    return VirtualDirectoryFileResult::kBadZoneUser;
  }
  return VirtualDirectoryFileResult::kRead;
}

}  // namespace

std::string_view BadEntryName(VirtualDirectoryFileResult result) {
  switch (result) {
    case VirtualDirectoryFileResult::kBadMappedTo:
      return "mapped-to";
    case VirtualDirectoryFileResult::kBadPath:
      return "path";
    case VirtualDirectoryFileResult::kBadZoneUser:
      return "auth";
    default:
      return {};
  }
}

VirtualDirectoryFileResult ReadVirtualDirectoryFile(std::string_view bytes, std::vector<VirtualDirectory>& directories,
                                                    std::vector<SecurityZone>& zones) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return VirtualDirectoryFileResult::kNotXml;
  }
  std::vector<RawEntry> raw_directories;
  std::vector<RawEntry> raw_zones;
  if (!Collect(bytes, raw_directories, raw_zones)) return VirtualDirectoryFileResult::kNotXml;
  for (const RawEntry& raw : raw_directories) {
    // A fresh object for each entry, as ReadDirectory only adds flags and leaves absent options at
    // their defaults.
    VirtualDirectory directory;
    const VirtualDirectoryFileResult read = ReadDirectory(raw, directory);
    if (read != VirtualDirectoryFileResult::kRead) return read;
    directories.push_back(std::move(directory));
  }
  for (const RawEntry& raw : raw_zones) {
    SecurityZone zone;
    const VirtualDirectoryFileResult read = ReadZone(raw, zone);
    if (read != VirtualDirectoryFileResult::kRead) return read;
    zones.push_back(std::move(zone));
  }
  return VirtualDirectoryFileResult::kRead;
}

}  // namespace vantorel
