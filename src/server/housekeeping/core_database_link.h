#pragma once
// How the housekeeping loop reaches the core database: check the connection,
// open it again, close it at the end. Every call runs under
// LockInstanceTable, taken by the loop.
namespace vantorel {

class CoreDatabaseLink {
 public:
  virtual ~CoreDatabaseLink() = default;

  // True when the connection exists and is connected.
  virtual bool IsConnected() = 0;
  // Connects (creating the database and its schema when missing) and loads
  // the role accounts; on failure no connection is left.
  [[nodiscard]] virtual bool Open() = 0;
  // Deletes the connection when there is one.
  virtual void Close() = 0;
};

// The process's core database.
CoreDatabaseLink& ProcessCoreDatabaseLink();

}  // namespace vantorel
