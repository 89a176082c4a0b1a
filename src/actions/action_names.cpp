/*
 * Turns the name of a request element into an action id without building a string or a lookup
 * table. Names under four units are turned away first, then the two login names are tested, and
 * the first four units send the rest to the job names, the undo id or the remaining names. The
 * helpers switch on the length before comparing, which is what permits comparisons that check no
 * bounds. Nothing here changes after start-up, so calls may run at the same time. A new name needs
 * an enum value, a table entry at the same position and a comparison under its exact length.
 */
#include "actions/action_names.h"

#include <cstdint>
#include <cstring>

namespace vantorel {

// The position is the id: ActionName indexes this array with the enum value, so both lists must
// change together. Swapping two entries still compiles and gives two ids each other's name. One
// entry too many is a compile error, but a forgotten one shifts the names after it by one and
// leaves the last view empty.
const std::array<std::u16string_view, kActionIdCount> kActionNames = {
    u"login",
    u"logout",
    u"do-import",
    u"do-export",
    u"do-force-import",
    u"do-scan-files",
    u"do-service",
    u"do-action",
    u"do-request",
    u"do-optimize-files",
    u"do-manage",
    u"do-store",
    u"undo",
    u"job-list",
    u"rand",
    u"uuid",
    u"live",
    u"mimes",
    u"get-key",
    u"max-key",
    u"get-temp",
    u"set-temp",
    u"encrypt",
    u"decrypt",
    u"convert",
    u"cnthash",
    u"get-user",
    u"register",
    u"register-del",
    u"register-list",
    u"perform-register",
    u"sql-query",
    u"get-draft",
    u"save-draft",
    u"remove-draft",
    u"get-draft-list",
    u"test-smtp",
    u"test-imap",
    u"make-sync",
    u"send-email",
    u"drop-email",
    u"save-file",
    u"save-files",
    u"load-files",
    u"update-dad",
    u"send-request",
    u"oauth-test",
    u"refresh-bearer",
    u"get-document",
    u"get-history",
    u"save-document",
    u"erase-document",
    u"remove-document",
    u"get-pseudo-document",
    u"save-pseudo-document",
    u"get-settings",
    u"save-settings",
    u"change-password",
    u"general-lock",
    u"admin-unlock",
    u"send-message",
    u"get-messages",
    u"confirm-message",
    u"transform",
    u"log-entry",
    u"callstack",
    u"unload-soap",
    u"unload-xslt",
    u"unload-pseudo",
    u"cache-boost",
    u"soap-services",
    u"parse-api-request",
    u"test-performance",
    u"action",
    u"service",
    u"get-versions",
    u"update-files",
    u"get-sessions",
    u"get-scan-files",
    u"get-statistics",
    u"set-metadata",
    u"statistics",
};

namespace {

// Eight bytes of a name or constant, wherever they lie.
std::uint64_t EightBytesAt(const char* at) {
  // The copy avoids an unaligned or wrongly typed load, since names are only aligned for two-byte
  // units. The caller guarantees that eight bytes are readable.
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof(word));
  return word;
}

// Compares a name with a constant of the same length. Names of four units
// or more are compared a word at a time, the last word overlapping the one
// before it, so that the comparison compiles to a few loads and no call (a
// memcmp of more than 16 bytes is a call into the C library).
template <std::size_t kSize>
bool SameUnits(std::u16string_view name, const char16_t (&constant)[kSize]) {
  // kSize counts the terminating zero, so one unit is taken off: "login" is an array of 6 and
  // gives 10 bytes. The name's own length is not checked here; a name shorter than the constant
  // would be read past its end.
  constexpr std::size_t kBytes = (kSize - 1) * sizeof(char16_t);
  const auto* text = reinterpret_cast<const char*>(name.data());
  const auto* expected = reinterpret_cast<const char*>(constant);
  // Under eight bytes there is no full word to load, and kLast below would wrap around, so short
  // constants take the byte comparison.
  if constexpr (kBytes < sizeof(std::uint64_t)) {
    return std::memcmp(text, expected, kBytes) == 0;
  } else {
    std::uint64_t differences = 0;
    // The strict "<" leaves the final word to the step after the loop. For "get-key", 14 bytes,
    // the loop compares bytes 0 to 7 and the last word bytes 6 to 13. For "rand", 8 bytes, the
    // loop does not run and the last word covers the whole name.
    for (std::size_t at = 0; at + sizeof(std::uint64_t) < kBytes; at += sizeof(std::uint64_t)) {
      differences |= EightBytesAt(text + at) ^ EightBytesAt(expected + at);
    }
    constexpr std::size_t kLast = kBytes - sizeof(std::uint64_t);
    differences |= EightBytesAt(text + kLast) ^ EightBytesAt(expected + kLast);
    // Differing bits are gathered with "or", so a later equal word cannot hide an earlier
    // mismatch.
    return differences == 0;
  }
}

// The first four units of a name as one word (little-endian: the first unit
// in the low bytes), so that the prefixes are tested with a load and a
// compare rather than calls into the C library.
std::uint64_t FirstFourUnits(std::u16string_view name) {
  // Needs four readable units, whatever size the view reports; RecognizeAction checks this for
  // names from outside.
  return EightBytesAt(reinterpret_cast<const char*>(name.data()));
}

// Keeps the low 48 bits, which are three units of 16 bits, and drops the fourth, so that a prefix
// of three units can be compared within a four-unit word.
constexpr std::uint64_t kThreeUnitsMask = 0x0000FFFFFFFFFFFFULL;

// Reached for names that begin with "do-". A name matching no case, such as "do-x" with its 4
// units, ends as kUnknown and is not tried against the other names.
ActionId JobName(std::u16string_view name) {
  switch (name.size()) {
    case 8:
      if (SameUnits(name, u"do-store")) return ActionId::kDoStore;
      break;
    case 9:
      if (SameUnits(name, u"do-import")) return ActionId::kDoImport;
      if (SameUnits(name, u"do-export")) return ActionId::kDoExport;
      if (SameUnits(name, u"do-action")) return ActionId::kDoAction;
      if (SameUnits(name, u"do-manage")) return ActionId::kDoManage;
      break;
    case 10:
      if (SameUnits(name, u"do-service")) return ActionId::kDoService;
      if (SameUnits(name, u"do-request")) return ActionId::kDoRequest;
      break;
    case 13:
      if (SameUnits(name, u"do-scan-files")) return ActionId::kDoScanFiles;
      break;
    case 15:
      if (SameUnits(name, u"do-force-import")) return ActionId::kDoForceImport;
      break;
    case 17:
      if (SameUnits(name, u"do-optimize-files")) return ActionId::kDoOptimizeFiles;
      break;
    default:
      break;
  }
  return ActionId::kUnknown;
}

// Each constant must stand under the case of its own length. A 9-unit constant under case 8 would
// read 18 bytes of a 16-byte name and could never match properly. The order within a case does not
// matter, because the constants there differ from each other.
ActionId OtherName(std::u16string_view name) {
  switch (name.size()) {
    case 4:
      if (SameUnits(name, u"rand")) return ActionId::kRand;
      if (SameUnits(name, u"uuid")) return ActionId::kUuid;
      if (SameUnits(name, u"live")) return ActionId::kLive;
      break;
    case 5:
      if (SameUnits(name, u"mimes")) return ActionId::kMimes;
      break;
    case 6:
      if (SameUnits(name, u"action")) return ActionId::kAction;
      break;
    case 7:
      if (SameUnits(name, u"get-key")) return ActionId::kGetKey;
      if (SameUnits(name, u"max-key")) return ActionId::kMaxKey;
      if (SameUnits(name, u"encrypt")) return ActionId::kEncrypt;
      if (SameUnits(name, u"decrypt")) return ActionId::kDecrypt;
      if (SameUnits(name, u"convert")) return ActionId::kConvert;
      if (SameUnits(name, u"cnthash")) return ActionId::kCnthash;
      if (SameUnits(name, u"service")) return ActionId::kService;
      break;
    case 8:
      if (SameUnits(name, u"job-list")) return ActionId::kJobList;
      if (SameUnits(name, u"get-temp")) return ActionId::kGetTemp;
      if (SameUnits(name, u"set-temp")) return ActionId::kSetTemp;
      if (SameUnits(name, u"get-user")) return ActionId::kGetUser;
      if (SameUnits(name, u"register")) return ActionId::kRegister;
      break;
    case 9:
      if (SameUnits(name, u"sql-query")) return ActionId::kSqlQuery;
      if (SameUnits(name, u"get-draft")) return ActionId::kGetDraft;
      if (SameUnits(name, u"test-smtp")) return ActionId::kTestSmtp;
      if (SameUnits(name, u"test-imap")) return ActionId::kTestImap;
      if (SameUnits(name, u"make-sync")) return ActionId::kMakeSync;
      if (SameUnits(name, u"save-file")) return ActionId::kSaveFile;
      if (SameUnits(name, u"transform")) return ActionId::kTransform;
      if (SameUnits(name, u"log-entry")) return ActionId::kLogEntry;
      if (SameUnits(name, u"callstack")) return ActionId::kCallstack;
      break;
    case 10:
      if (SameUnits(name, u"save-draft")) return ActionId::kSaveDraft;
      if (SameUnits(name, u"send-email")) return ActionId::kSendEmail;
      if (SameUnits(name, u"drop-email")) return ActionId::kDropEmail;
      if (SameUnits(name, u"save-files")) return ActionId::kSaveFiles;
      if (SameUnits(name, u"load-files")) return ActionId::kLoadFiles;
      if (SameUnits(name, u"update-dad")) return ActionId::kUpdateDad;
      if (SameUnits(name, u"oauth-test")) return ActionId::kOauthTest;
      // This id is separate from kGetStatistics, so a handler has to be registered for it too.
      if (SameUnits(name, u"statistics")) return ActionId::kStatistics;
      break;
    case 11:
      if (SameUnits(name, u"get-history")) return ActionId::kGetHistory;
      if (SameUnits(name, u"unload-soap")) return ActionId::kUnloadSoap;
      if (SameUnits(name, u"unload-xslt")) return ActionId::kUnloadXslt;
      if (SameUnits(name, u"cache-boost")) return ActionId::kCacheBoost;
      break;
    case 12:
      if (SameUnits(name, u"register-del")) return ActionId::kRegisterDel;
      if (SameUnits(name, u"remove-draft")) return ActionId::kRemoveDraft;
      if (SameUnits(name, u"send-request")) return ActionId::kSendRequest;
      if (SameUnits(name, u"get-document")) return ActionId::kGetDocument;
      if (SameUnits(name, u"get-settings")) return ActionId::kGetSettings;
      if (SameUnits(name, u"general-lock")) return ActionId::kGeneralLock;
      if (SameUnits(name, u"admin-unlock")) return ActionId::kAdminUnlock;
      if (SameUnits(name, u"send-message")) return ActionId::kSendMessage;
      if (SameUnits(name, u"get-messages")) return ActionId::kGetMessages;
      if (SameUnits(name, u"get-versions")) return ActionId::kGetVersions;
      if (SameUnits(name, u"update-files")) return ActionId::kUpdateFiles;
      if (SameUnits(name, u"get-sessions")) return ActionId::kGetSessions;
      if (SameUnits(name, u"set-metadata")) return ActionId::kSetMetadata;
      break;
    case 13:
      if (SameUnits(name, u"register-list")) return ActionId::kRegisterList;
      if (SameUnits(name, u"save-document")) return ActionId::kSaveDocument;
      if (SameUnits(name, u"save-settings")) return ActionId::kSaveSettings;
      if (SameUnits(name, u"unload-pseudo")) return ActionId::kUnloadPseudo;
      if (SameUnits(name, u"soap-services")) return ActionId::kSoapServices;
      break;
    case 14:
      if (SameUnits(name, u"get-draft-list")) return ActionId::kGetDraftList;
      if (SameUnits(name, u"refresh-bearer")) return ActionId::kRefreshBearer;
      if (SameUnits(name, u"erase-document")) return ActionId::kEraseDocument;
      if (SameUnits(name, u"get-scan-files")) return ActionId::kGetScanFiles;
      if (SameUnits(name, u"get-statistics")) return ActionId::kGetStatistics;
      break;
    case 15:
      if (SameUnits(name, u"remove-document")) return ActionId::kRemoveDocument;
      if (SameUnits(name, u"change-password")) return ActionId::kChangePassword;
      if (SameUnits(name, u"confirm-message")) return ActionId::kConfirmMessage;
      break;
    case 16:
      if (SameUnits(name, u"perform-register")) return ActionId::kPerformRegister;
      if (SameUnits(name, u"test-performance")) return ActionId::kTestPerformance;
      break;
    case 17:
      if (SameUnits(name, u"parse-api-request")) return ActionId::kParseApiRequest;
      break;
    case 19:
      if (SameUnits(name, u"get-pseudo-document")) return ActionId::kGetPseudoDocument;
      break;
    case 20:
      if (SameUnits(name, u"save-pseudo-document")) return ActionId::kSavePseudoDocument;
      break;
    default:
      break;
  }
  return ActionId::kUnknown;
}

}  // namespace

ActionId RecognizeAction(std::u16string_view name) {
  // No action name is shorter than four units.
  if (name.size() < 4) return ActionId::kUnknown;
  // The size test has to come first, since SameUnits relies on it. "logins" has 6 units, fails
  // against "logout" and falls through to the tests below.
  if (name.size() == 5 && SameUnits(name, u"login")) return ActionId::kLogin;
  if (name.size() == 6 && SameUnits(name, u"logout")) return ActionId::kLogout;
  const std::uint64_t head = FirstFourUnits(name);
  // The literal "do-" has three units, and its terminating zero is the fourth one loaded, so the
  // read stays inside the array. The mask then removes that zero and the name's own fourth unit,
  // for example the "s" of "do-store".
  if ((head & kThreeUnitsMask) == (FirstFourUnits(u"do-") & kThreeUnitsMask)) return JobName(name);
  // All four units count here but nothing after them, so "undo" and "undo-all" both give kUndo.
  // "unload-soap" differs in its third unit and goes on to OtherName.
  if (head == FirstFourUnits(u"undo")) return ActionId::kUndo;
  return OtherName(name);
}

}  // namespace vantorel
