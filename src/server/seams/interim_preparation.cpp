/*
 * Makes sure that the main and the archive connection each have a database, creating a missing one
 * from the settings, and goes no further. InterimInitializeUsers collects the creation parameters
 * and runs EnsureDatabase for the main and then the archive database; the first failure ends the
 * pass. Even when both succeed it answers false, because no schema has been prepared.
 */
#include "server/seams/interim_preparation.h"

#include <optional>
#include <string>

#include "database/admin/database_admin.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

// The views borrow the settings' text, so the settings must outlive this object.
struct CreationParameters {
  std::u16string_view folder_or_template;
  uint16_t data_size = 0;
  uint16_t log_size = 0;
  std::u16string_view log_folder_or_options;
};

// No copy is made: the view is valid only while the optional keeps its string.
std::u16string_view TextOf(const std::optional<std::u16string>& text) {
  return text ? std::u16string_view(*text) : std::u16string_view();
}

// Creates the database of a connection that reaches none and moves the
// connection to it; true when the connection has its database.
bool EnsureDatabase(ServerDatabase* database, const std::optional<std::u16string>& name, DbConnectParams& params,
                    const CreationParameters& creation, GeneralLog& log) {
  // A connection without a configured name counts as a failure, even if it already has a database.
  if (database == nullptr || !name) return false;
  if (!database->NoDatabaseSelected()) return true;
  // A failed creation is reported by the statement that failed.
  const bool created = CreateDatabase(*database, &log, *name, creation.folder_or_template, creation.data_size,
                                      creation.log_size, creation.log_folder_or_options);
  if (created && database->UseDatabase(&log, &params, name->c_str())) {
    (void)log.LogWide(kMsgDatabaseCreated, *name);
    return true;
  }
  if (created) (void)database->ReportError(&log, nullptr);  // the switch's reason; the answer adds nothing
  (void)log.LogWide(kMsgDatabaseNotCreated, *name);
  return false;
}

}  // namespace

bool InterimInitializeUsers(ServerInstance& instance, AppContext& /*context*/, GeneralLog& log,
                            bool /*defer_allowed*/) {
  ServerSettings* settings = instance.settings();
  if (settings == nullptr) return false;
  const CreationParameters main{TextOf(settings->dbpath), settings->dbsize, settings->dblogsize,
                                TextOf(settings->dblogpath)};
  const CreationParameters archive{TextOf(settings->archdbpath), settings->dbsize, settings->dblogsize,
                                   TextOf(settings->archdblogpath)};
  // Evaluated left to right, so a failure on the main database leaves the archive untouched.
  if (!EnsureDatabase(instance.main_database().get(), instance.main_database_name(), settings->main_connection, main,
                      log) ||
      !EnsureDatabase(instance.archive_database().get(), instance.archive_database_name(), settings->archive_connection,
                      archive, log)) {
    return false;
  }
  (void)log.LogText(kMsgSchemaNotPrepared, kSchemaGeneratorMissing);
  return false;
}

}  // namespace vantorel
