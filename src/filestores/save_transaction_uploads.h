#pragma once
// The save transaction as the store that applying a change XML hands the
// files of its file fields to: every file goes through
// StoreSaveTransaction::StoreUploadedFile with the saving user and the save's
// main connection, the one the commit writes the stored files' records on.
#include <QString>

#include "database/database.h"
#include "documents/change/change_transaction.h"
#include "filestores/save_transaction.h"
#include "foundation/log/general_log.h"

namespace vantorel {

class SaveTransactionUploads final : public UploadedFileStore {
 public:
  SaveTransactionUploads(StoreSaveTransaction& transaction, const UploadCaller& caller, Database& main)
      : transaction_(transaction), caller_(caller), main_(main) {}

  [[nodiscard]] bool StoreUploadedFile(const QString& link, QString& file_value, QString* size_value,
                                       NSquemot::GeneralLog* request_log) override {
    return transaction_.StoreUploadedFile(link, file_value, size_value, caller_, main_, request_log);
  }

 private:
  StoreSaveTransaction& transaction_;
  UploadCaller caller_;
  Database& main_;
};

}  // namespace vantorel
