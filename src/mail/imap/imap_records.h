#pragma once
// The plain records of the IMAP side: a folder's six counters, the special-use
// roles with their marks, the bits of a folder's state and role bytes, and
// one message as the IMAP layer and the mail store share it.
#include <sql.h>
#include <sqltypes.h>

#include <cstdint>

namespace vantorel {

struct FolderState {
  std::uint64_t messages = 0;  // EXISTS
  std::uint64_t recent = 0;    // RECENT
  std::uint64_t uid_validity = 0;
  std::uint64_t uid_next = 0;
  std::uint64_t unseen = 0;
  std::uint64_t highest_mod_seq = 0;
};

// The five special-use roles a folder may hold for its account.
enum class FolderRole : std::uint8_t { kInbox, kDrafts, kSent, kTrash, kSpam };
inline constexpr FolderRole kAllFolderRoles[] = {FolderRole::kInbox, FolderRole::kDrafts, FolderRole::kSent,
                                                 FolderRole::kTrash, FolderRole::kSpam};

// How a folder came by a role; a later mark ranks above an earlier one.
enum class RoleMark : std::uint8_t {
  kNone = 0,
  kAttribute = 1,  // the LIST response carried the role's attribute
  kName = 2,       // a name word matched, the parent had the role, or the default Inbox
  kMapped = 3,     // the account's folder table maps the folder to the role's placeholder
};

// State byte of a folder.
inline constexpr std::uint8_t kFolderConnected = 0x01;
inline constexpr std::uint8_t kFolderListRead = 0x02;  // on the session
inline constexpr std::uint8_t kFolderBorrowed = 0x04;
inline constexpr std::uint8_t kFolderNoInferiors = 0x08;
inline constexpr std::uint8_t kFolderNoSelect = 0x10;
inline constexpr std::uint8_t kFolderExcluded = 0x20;
inline constexpr std::uint8_t kFolderPreferred = 0x40;
inline constexpr std::uint8_t kFolderTreePreferred = 0x80;

// First role byte: the seen options, then the Inbox, Drafts and Sent marks.
inline constexpr std::uint8_t kRoleMarksSeen = 0x01;      // stsn
inline constexpr std::uint8_t kRoleTreeMarksSeen = 0x02;  // rcstsn
inline constexpr int kInboxMarkShift = 2;
inline constexpr int kDraftsMarkShift = 4;
inline constexpr int kSentMarkShift = 6;
// Second role byte: the Trash and Spam marks, NOMODSEQ and three FLAGS words.
inline constexpr int kTrashMarkShift = 0;
inline constexpr int kSpamMarkShift = 2;
inline constexpr std::uint8_t kRoleNoModSeq = 0x10;
inline constexpr std::uint8_t kRoleFlagsAnswered = 0x20;
inline constexpr std::uint8_t kRoleFlagsFlagged = 0x40;
inline constexpr std::uint8_t kRoleFlagsSeen = 0x80;

// Flag byte: FLAGS words, then PERMANENTFLAGS words.
inline constexpr std::uint8_t kFlagsDraft = 0x01;
inline constexpr std::uint8_t kFlagsDeleted = 0x02;
inline constexpr std::uint8_t kPermanentAnswered = 0x04;
inline constexpr std::uint8_t kPermanentFlagged = 0x08;
inline constexpr std::uint8_t kPermanentSeen = 0x10;
inline constexpr std::uint8_t kPermanentDraft = 0x20;
inline constexpr std::uint8_t kPermanentDeleted = 0x40;
inline constexpr std::uint8_t kPermanentAny = 0x80;  // "\*"

// Idle-event byte.
inline constexpr std::uint8_t kIdleExpunged = 0x01;
inline constexpr std::uint8_t kIdleExists = 0x02;
inline constexpr std::uint8_t kIdleFetch = 0x04;

// Message-ID and flags text: at most 512 characters and the terminator.
inline constexpr std::size_t kMessageTextField = 513;

// One message; zero-filled before use. The fields are the columns of the
// store's message table, bound by the mail store as they lie.
struct ImapMessageRecord {
  std::int64_t mid;
  std::uint64_t uidval;
  std::uint64_t uid;
  std::uint64_t crc;
  std::uint64_t size;
  char msgid[kMessageTextField];
  char flags[kMessageTextField];
  SQL_TIMESTAMP_STRUCT crdt;
  SQL_TIMESTAMP_STRUCT intdt;
  SQL_TIMESTAMP_STRUCT deldt;
  std::uint8_t answered;
  std::uint8_t flagged;
  std::uint8_t seen;
  std::uint8_t draft;
  std::uint8_t mine;
  std::uint8_t procsd;
  std::uint8_t xmlerr;
};
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "the store binds 16-byte ODBC timestamps");

}  // namespace vantorel
