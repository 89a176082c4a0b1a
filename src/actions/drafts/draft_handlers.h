#pragma once
// The handlers of the draft actions: a user's drafts through the draft
// routines on the main database, and the user's list kept in the draft cache
// until the user saves or removes a draft. Each answers true when it wrote
// its whole reply (also a reply for an outcome the database reports: no such
// draft, not saved, not removed) and false when the database work failed,
// with nothing of its own left in the reply and the failure in `log`.
//
// The draft key is escaped in the replies like every other value of a
// request; the list rows and a draft's content are XML by definition and go
// as they are.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/log/general_log.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class Database;
class DraftCache;
class ServerDatabase;

// What the handlers need of the instance.
class DraftServices {
 public:
  DraftServices() = default;
  DraftServices(const DraftServices&) = delete;
  DraftServices& operator=(const DraftServices&) = delete;

  // The main database, opened into `holder` unless it holds one; null, with
  // the failure in `log`, when there is none.
  virtual Database* MainDatabase(std::unique_ptr<ServerDatabase>* holder, NSquemot::GeneralLog& log) = 0;
  // The cache of the users' draft lists.
  virtual DraftCache& Drafts() = 0;

 protected:
  ~DraftServices() = default;
};

// The longest draft key the routines take, in UTF-16 units.
inline constexpr std::size_t kDraftKeyLength = 32;

// `key` cut to kDraftKeyLength units, never inside a surrogate pair.
std::u16string_view CutDraftKey(std::u16string_view key);

// What save-draft stores; a missing text is stored as NULL.
struct DraftToSave {
  std::optional<std::u16string_view> type;
  std::u16string_view key;  // at most kDraftKeyLength units
  std::optional<std::u16string_view> label;
  std::optional<std::u16string_view> type_label;
  std::optional<std::u16string_view> content;
};

[[nodiscard]] bool GetDraft(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                            std::unique_ptr<ServerDatabase>* main_holder, std::u16string_view key, int64_t user_key);
[[nodiscard]] bool SaveDraft(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                             std::unique_ptr<ServerDatabase>* main_holder, const DraftToSave& draft, int64_t user_key);
[[nodiscard]] bool RemoveDraft(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                               std::unique_ptr<ServerDatabase>* main_holder, std::u16string_view key, int64_t user_key);
// The list comes from the user's draft-cache entry, which the first call
// after a change fills from the database.
[[nodiscard]] bool ListDrafts(DraftServices& services, NSquemot::GeneralLog& log, NSquemot::Buffer& reply,
                              std::unique_ptr<ServerDatabase>* main_holder, int64_t user_key);

}  // namespace vantorel
