#pragma once
// The messages of the forced import job, with the detail each carries.
#include <cstdint>

namespace vantorel {

inline constexpr uint32_t kMsgForceImportStart = 2033300;          // job name
inline constexpr uint32_t kMsgForceImportDone = 2033301;           // none
inline constexpr uint32_t kMsgForceImportFile = 2033302;           // file path
inline constexpr uint32_t kMsgForceImportTestStart = 2033310;      // job name
inline constexpr uint32_t kMsgForceImportTestDone = 2033311;       // none
inline constexpr uint32_t kMsgForceImportNoStructure = 2033350;    // job name
inline constexpr uint32_t kMsgForceImportFailed = 2033351;         // job name, "name index(key)" or none
inline constexpr uint32_t kMsgForceImportUnreadable = 2033352;     // path
inline constexpr uint32_t kMsgForceImportCodePage = 2033353;       // conversion result
inline constexpr uint32_t kMsgForceImportNotParsed = 2033354;      // path
inline constexpr uint32_t kMsgForceImportColumnCount = 2033355;    // expected column count
inline constexpr uint32_t kMsgForceImportColumnName = 2033356;     // column index
inline constexpr uint32_t kMsgForceImportKeyValue = 2033357;       // cell
inline constexpr uint32_t kMsgForceImportNoDocument = 2033358;     // document key
inline constexpr uint32_t kMsgForceImportNoRow = 2033359;          // row key
inline constexpr uint32_t kMsgForceImportCellValue = 2033360;      // cell
inline constexpr uint32_t kMsgForceImportBeginFailed = 2033362;    // job name
inline constexpr uint32_t kMsgForceImportSaveFailed = 2033363;     // "DB:result, table[index]" and the like
inline constexpr uint32_t kMsgForceImportOpenFailed = 2033364;     // path
inline constexpr uint32_t kMsgForceImportWriteFailed = 2033365;    // path
inline constexpr uint32_t kMsgForceImportCloseFailed = 2033366;    // path
inline constexpr uint32_t kMsgForceImportIncomplete = 2033368;     // none
inline constexpr uint32_t kMsgForceImportNoRight = 2033369;        // none
inline constexpr uint32_t kMsgForceImportNoRepeatRight = 2033370;  // none

}  // namespace vantorel
