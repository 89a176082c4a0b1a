/*
 * Renders a loaded message table as source for the Windows message compiler.
 * BuildMessageCompilerText writes the header blocks and then one block per message, in UTF-8;
 * WriteMessageCompilerFile takes a snapshot of the table, converts that text to UTF-16 and stores
 * it. Facility and severity names must be declared in the header blocks before the messages refer
 * to them.
 */
#include "foundation/log/message_compiler_file.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/text/utf.h"

namespace NSquemot {
namespace {

// The words must match those declared in the SeverityNames block. The audit types have no
// counterpart there and fold into Success and Error.
const char* CompilerSeverity(uint8_t severity) {
  switch (severity) {
    case kSeveritySuccess:
    case kSeverityAuditSuccess:
      return "Success";
    case kSeverityError:
    case kSeverityAuditFailure:
      return "Error";
    case kSeverityWarning:
      return "Warning";
    default:
      return "Informational";
  }
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string UnnamedFacilityName(int32_t number) { return "Facility" + std::to_string(number); }

}  // namespace

std::string BuildMessageCompilerText(const LanguageTables& tables, uint8_t language_index) {
  std::vector<uint32_t> ids;
  ids.reserve(tables.messages.size());
  for (const auto& [id, entry] : tables.messages) ids.push_back(id);
  // The table is an unordered map, so without sorting the order of the output could vary.
  std::sort(ids.begin(), ids.end());

  // A copy, because the tables are shared and constant. The loop fills the gaps, so the at() call
  // for each message below always finds a name: id 1000108 without a named facility gets
  // "Facility100".
  std::map<int32_t, std::string> facilities = tables.facilities;
  for (uint32_t id : ids) {
    auto number = static_cast<int32_t>(id / 10000);
    if (!facilities.contains(number)) facilities[number] = UnnamedFacilityName(number);
  }

  const bool english = language_index == 1;
  std::string out;
  out += "MessageIdTypedef=DWORD\n\n";
  out += "SeverityNames=(\n\tSuccess=0x0\n\tInformational=0x1\n\tWarning=0x2\n\tError=0x3\n)\n\n";
  out += "FacilityNames=(\n";
  for (const auto& [number, name] : facilities) out += "\t" + name + "=" + Hex(static_cast<uint16_t>(number)) + "\n";
  out += ")\n\n";
  out += english ? "LanguageNames=(English=0x0409:english)\n\n\n" : "LanguageNames=(Czech=0x0405:czech)\n\n\n";
  for (uint32_t id : ids) {
    const MessageEntry& entry = tables.messages.at(id);
    // Id 1000108 is written as MessageId 0x6c, its facility 100 having the value 0x64 in the
    // header block.
    out += "MessageId=" + Hex(id % 10000) + "\n";
    out += std::string("Severity=") + CompilerSeverity(entry.severity) + "\n";
    out += "Facility=" + facilities.at(static_cast<int32_t>(id / 10000)) + "\n";
    out += english ? "Language=English\n" : "Language=Czech\n";
    // The inserts match the order in BuildEventRecords: %1 is the time, %2 the line feed and %3
    // the detail. A line holding a single dot ends the message.
    out += "%1\n" + entry.text + "\n%2%3\n.\n";
  }
  return out;
}

uint32_t WriteMessageCompilerFile(uint8_t language_index, std::string_view base_directory) {
  std::shared_ptr<const LanguageTables> tables = GetMessageTables(language_index);
  const char* name = MessageLanguageName(language_index);
  if (!tables || name == nullptr) return kMessageCompilerWriteFailed;

  std::u16string text = ToUtf16(BuildMessageCompilerText(*tables, language_index));
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    // Low byte first whatever the byte order of the host: U+010D becomes 0D 01.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }

  std::string path = std::string(base_directory) + name + ".mc";
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wbe"), &std::fclose);
  if (!file) return kMessageCompilerWriteFailed;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return kMessageCompilerWriteFailed;
  // Released first so that the deleter does not close the file again. Buffered bytes may reach the
  // disk only here, so a failed close counts as a failed write.
  if (std::fclose(file.release()) != 0) return kMessageCompilerWriteFailed;
  return 0;
}

}  // namespace NSquemot
