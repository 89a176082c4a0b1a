#pragma once
// The erase-document and remove-document actions: the mode fixed from the
// element, the two databases with their transactions and the erase
// protocol's header, one document element per item and the outcome, which
// a mark segment places before the items.
//
// The archive commits before main, so a main commit that fails after the
// archive's leaves the main rows in place: the reply says so (the archive
// committed, main did not, repeat the action) and logs 1003070 with the
// erase id; repeating the erase finishes it.
#include <QDomElement>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/crypto/digest.h"
#include "foundation/log/general_log.h"

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class DocumentType;
class ServerDatabase;
class TransactionScope;

// Which of the request's two transactions is being committed.
enum class EraseCommit : uint8_t { kArchive, kMain };

// What the actions need of the instance.
class EraseServices {
 public:
  EraseServices() = default;
  EraseServices(const EraseServices&) = delete;
  EraseServices& operator=(const EraseServices&) = delete;

  // The document type of exactly that name, or null.
  virtual const DocumentType* FindDocumentType(std::u16string_view name) = 0;
  // Open the instance's databases into the holders unless they hold one;
  // false (reported into `log`) when that failed.
  [[nodiscard]] virtual bool OpenMainDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) = 0;
  [[nodiscard]] virtual bool OpenArchiveDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                 NSquemot::GeneralLog& log) = 0;
  // The digest of erased values (the password_hash setting).
  virtual NSquemot::DigestType ValueDigest() const = 0;
  // Commits one of the two transactions; the instance's form simply commits.
  [[nodiscard]] virtual bool Commit(TransactionScope& scope, EraseCommit which);
  // Told once the transactions have ended when an erase or removal reached
  // an OAuth registration (committed or not: a commit whose answer was lost
  // may still have been made).
  virtual void OAuthRegistrationsChanged() {}

 protected:
  ~EraseServices() = default;
};

// Answers the whole action element into `reply`; `log` is the request's
// message collector. True when every item succeeded and everything
// committed.
[[nodiscard]] bool EraseDocuments(const QDomElement& element, NSquemot::Buffer& reply, NSquemot::GeneralLog& log,
                                  std::unique_ptr<ServerDatabase>* main_database,
                                  std::unique_ptr<ServerDatabase>* archive_database, int64_t user_key,
                                  EraseServices& services);

}  // namespace vantorel
