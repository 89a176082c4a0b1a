#pragma once
// What scanning a save request for attached files needs of the file stores
// (the save transaction) and of the server instance (the registration of a
// file). Both pass through the request's own objects unread.
#include <QString>
#include <cstdint>

namespace NSquemot {
class Buffer;
}  // namespace NSquemot

namespace vantorel {

class Database;
class RequestState;

class SaveTransaction {
 public:
  SaveTransaction() = default;
  SaveTransaction(const SaveTransaction&) = delete;
  SaveTransaction& operator=(const SaveTransaction&) = delete;

  // Whether the pair is in the transaction's map of attached-file links.
  virtual bool IsAttachedFileRegistered(const QString& link, const QString& source) const = 0;

 protected:
  ~SaveTransaction() = default;
};

// The save request an attached file belongs to.
struct AttachedFileRequest {
  SaveTransaction& transaction;
  NSquemot::Buffer& reply;
  uint16_t role_number;
  RequestState* request_state;
  Database* main_database;
  Database* archive_database;
};

class AttachedFileRegistrar {
 public:
  AttachedFileRegistrar() = default;
  AttachedFileRegistrar(const AttachedFileRegistrar&) = delete;
  AttachedFileRegistrar& operator=(const AttachedFileRegistrar&) = delete;

  // Records the source and link of an attached file in the request's save
  // transaction. The texts come from the request as they are; keeping the
  // file under its store's root is this routine's job.
  virtual void RegisterAttachedFile(const QString& source, const QString& link, const AttachedFileRequest& request) = 0;

 protected:
  ~AttachedFileRegistrar() = default;
};

}  // namespace vantorel
