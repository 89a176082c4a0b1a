#pragma once
// The names of the actions an actions request may hold, recognised without
// allocating: a switch on the name's length, then UTF-16 comparisons with the
// constant names of that length. Names are matched exactly and
// case-sensitively; a name with a prefix never matches.
#include <array>
#include <cstdint>
#include <string_view>

namespace vantorel {

enum class ActionId : uint8_t {
  kLogin,
  kLogout,
  kDoImport,
  kDoExport,
  kDoForceImport,
  kDoScanFiles,
  kDoService,
  kDoAction,
  kDoRequest,
  kDoOptimizeFiles,
  kDoManage,
  kDoStore,
  kUndo,  // every name that begins with "undo"
  kJobList,
  kRand,
  kUuid,
  kLive,
  kMimes,
  kGetKey,
  kMaxKey,
  kGetTemp,
  kSetTemp,
  kEncrypt,
  kDecrypt,
  kConvert,
  kCnthash,
  kGetUser,
  kRegister,
  kRegisterDel,
  kRegisterList,
  kPerformRegister,
  kSqlQuery,
  kGetDraft,
  kSaveDraft,
  kRemoveDraft,
  kGetDraftList,
  kTestSmtp,
  kTestImap,
  kMakeSync,
  kSendEmail,
  kDropEmail,
  kSaveFile,
  kSaveFiles,
  kLoadFiles,
  kUpdateDad,
  kSendRequest,
  kOauthTest,
  kRefreshBearer,
  kGetDocument,
  kGetHistory,
  kSaveDocument,
  kEraseDocument,
  kRemoveDocument,
  kGetPseudoDocument,
  kSavePseudoDocument,
  kGetSettings,
  kSaveSettings,
  kChangePassword,
  kGeneralLock,
  kAdminUnlock,
  kSendMessage,
  kGetMessages,
  kConfirmMessage,
  kTransform,
  kLogEntry,
  kCallstack,
  kUnloadSoap,
  kUnloadXslt,
  kUnloadPseudo,
  kCacheBoost,
  kSoapServices,
  kParseApiRequest,
  kTestPerformance,
  kAction,
  kService,
  kGetVersions,
  kUpdateFiles,
  kGetSessions,
  kGetScanFiles,
  kGetStatistics,
  kSetMetadata,
  kStatistics,  // a second name of get-statistics
  kUnknown,
};

inline constexpr std::size_t kActionIdCount = static_cast<std::size_t>(ActionId::kUnknown);

// The name of each id, in the order of ActionId ("undo" for the prefix).
extern const std::array<std::u16string_view, kActionIdCount> kActionNames;

inline std::u16string_view ActionName(ActionId id) {
  return id == ActionId::kUnknown ? std::u16string_view() : kActionNames[static_cast<std::size_t>(id)];
}

// The id of an element name in the order the dispatcher tests: "login",
// "logout", a name beginning "do-" (one of the ten job names, else
// unknown), one beginning "undo", then the names of 4 to 20 units.
ActionId RecognizeAction(std::u16string_view name);

}  // namespace vantorel
