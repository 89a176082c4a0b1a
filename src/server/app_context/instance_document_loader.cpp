/*
 * Gives document reads a connection and runs the reads on it. A read starts with ReadConnection,
 * goes on with ReadVersions or ReadTree, and finishes with EndRead. With a caller's holder no lock
 * is taken here; without one, the shared connection's lock is kept in a list of the thread until
 * EndRead. The reads themselves are done by the document and its root record.
 */
#include "server/app_context/instance_document_loader.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "documents/document.h"
#include "documents/node_record.h"
#include "server/app_context/app_context.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

// Bounds the wait for the archive lock; when it runs out, ReadConnection answers null.
constexpr auto kSharedArchiveWait = std::chrono::seconds(30);

// The shared connections this thread holds for reads, innermost last.
struct SharedReadHold {
  Database* connection;
  std::unique_lock<std::recursive_timed_mutex> lock;
};

// One list per thread, because a recursive mutex must be unlocked by the thread that locked it.
std::vector<SharedReadHold>& SharedReadHolds() {
  thread_local std::vector<SharedReadHold> holds;
  return holds;
}

}  // namespace

Database* InstanceDocumentLoader::ReadConnection(std::unique_ptr<ServerDatabase>* holder, bool archive,
                                                 NSquemot::GeneralLog* sink) {
  ServerInstance* instance = context_.instance();
  if (instance == nullptr) return nullptr;
  if (holder != nullptr) {
    const bool opened =
        archive ? instance->OpenArchiveDatabase(*holder, sink, true) : instance->OpenMainDatabase(*holder, sink, true);
    return opened ? holder->get() : nullptr;
  }
  std::unique_lock<std::recursive_timed_mutex> lock;
  if (archive) {
    // The archive connection's mutex has no timed form: tries, bounded.
    const auto deadline = std::chrono::steady_clock::now() + kSharedArchiveWait;
    // The first try comes at once, later ones after a sleep of one millisecond.
    for (lock = instance->TryLockArchiveDatabase(); !lock.owns_lock() && std::chrono::steady_clock::now() < deadline;
         lock = instance->TryLockArchiveDatabase()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else {
    lock = instance->LockMainDatabase();
  }
  if (!lock.owns_lock()) return nullptr;
  // Looked at only with the lock held, as the open below may fill this shared pointer.
  std::unique_ptr<ServerDatabase>& shared = archive ? instance->archive_database() : instance->main_database();
  const bool opened =
      archive ? instance->OpenArchiveDatabase(shared, sink, false) : instance->OpenMainDatabase(shared, sink, false);
  // Returning here frees the local lock, so a failed read leaves no hold and needs no EndRead.
  if (!opened || shared == nullptr) return nullptr;
  SharedReadHolds().push_back({shared.get(), std::move(lock)});
  return shared.get();
}

void InstanceDocumentLoader::EndRead(Database& connection) {
  std::vector<SharedReadHold>& holds = SharedReadHolds();
  // Holds must end in reverse order. After main, main, archive the archive goes first, then each
  // main entry gives back one level of the recursive lock. A connection from a caller's holder
  // doesn't match the last entry and changes nothing.
  if (!holds.empty() && holds.back().connection == &connection) holds.pop_back();
}

bool InstanceDocumentLoader::ReadVersions(Document& document, Database& connection, NSquemot::GeneralLog* sink) {
  return document.LoadHistoryList(connection, sink);
}

bool InstanceDocumentLoader::ReadTree(DocumentItem& item, std::int64_t dkey, Database& connection, bool& found,
                                      NSquemot::GeneralLog* sink, const NSquemot::DateTimeFields* at) {
  return item.root_record().ReadTree(dkey, connection, found, sink, at);
}

bool InstanceDocumentLoader::ResolveNewKeys(DocumentItem& item, NSquemot::GeneralLog* sink) {
  return item.root_record().ResolveNewKeys(sink, InstanceLog(), nullptr);
}

void InstanceDocumentLoader::ReportError(Database& connection, NSquemot::GeneralLog& sink) {
  (void)connection.ReportError(&sink, nullptr);
}

NSquemot::GeneralLog* InstanceDocumentLoader::InstanceLog() {
  ServerInstance* instance = context_.instance();
  return instance != nullptr ? &instance->log() : nullptr;
}

}  // namespace vantorel
