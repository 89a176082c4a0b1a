#pragma once
// Numbered messages that reading and writing the instance configuration file
// log.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgConfigFileNotOpened = 1000003;  // detail: the path
// Writing: the file or its temporary copy could not be opened (no detail), or
// the replacement failed (detail: the system error number).
inline constexpr uint32_t kMsgConfigFileWriteFailed = 1000014;
inline constexpr uint32_t kMsgConfigFileWritten = 1000015;
inline constexpr uint32_t kMsgFilesRootInWebRoot = 1000113;
inline constexpr uint32_t kMsgNoSaveFileDir = 1000114;
inline constexpr uint32_t kMsgQueryDsnShared = 1000115;
inline constexpr uint32_t kMsgExtFilesRootInWebRoot = 1000117;
inline constexpr uint32_t kMsgUnknownPasswordDigest = 1000142;    // detail: the value
inline constexpr uint32_t kMsgCertificateKeyConflict = 1000160;   // detail: the line or value
inline constexpr uint32_t kMsgCertificateHostRepeated = 1000161;  // detail: the host
inline constexpr uint32_t kMsgCertificateFilesMissing = 1000162;  // detail: text after "=>"
inline constexpr uint32_t kMsgCertParsMalformed = 1000167;        // detail: entry or name
inline constexpr uint32_t kMsgCertParsUnknownHost = 1000168;
inline constexpr uint32_t kMsgCertParsBadParameters = 1000169;  // detail: the name
// A weak password digest (crc32, crc64, md5); detail: its name.
inline constexpr uint32_t kMsgWeakPasswordDigest = 1000930;
// The file holds `db_password` and group or others may read it; detail: the path.
inline constexpr uint32_t kMsgPasswordFileReadable = 1000931;
// A number key's value lies outside what the key holds; the line is refused
// and the key keeps its default. Detail: the line.
inline constexpr uint32_t kMsgSettingsNumberOutOfRange = 1000906;

}  // namespace vantorel
