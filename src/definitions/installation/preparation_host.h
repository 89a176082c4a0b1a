#pragma once
// What the preparation of an instance's databases needs to know that the
// definitions cannot: the two open connections with the names of their
// databases, the records to reconnect them with, the creation parameters of
// the settings, and the login record of each role. The instance supplies
// it; tests supply their own.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class DbConnectParams;
class ServerDatabase;

// The parameters of CREATE DATABASE from the instance settings.
struct DatabaseCreation {
  std::u16string folder_or_template;
  uint16_t data_size = 0;
  uint16_t log_size = 0;
  std::u16string log_folder_or_options;
};

// One of the two databases of the instance.
struct PreparedDatabase {
  // Open; it reaches its database unless NoDatabaseSelected says otherwise.
  ServerDatabase* connection = nullptr;
  std::u16string name;
  // The record a PostgreSQL connection is reconnected with once its
  // database is created (SQL Server switches with USE).
  DbConnectParams* reconnect = nullptr;
  DatabaseCreation creation;
};

// A role's login: its name and the password made at run time.
struct RoleLogin {
  std::u16string name;
  std::u16string password;
};

class PreparationHost {
 public:
  virtual ~PreparationHost() = default;
  virtual PreparedDatabase MainDatabase() = 0;
  virtual PreparedDatabase ArchiveDatabase() = 0;
  // False when the role (1 to the role count) has no login record.
  [[nodiscard]] virtual bool RoleLoginOf(uint16_t role, RoleLogin& login) = 0;
};

}  // namespace vantorel
