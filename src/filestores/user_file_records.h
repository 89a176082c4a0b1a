#pragma once
// The records of files a user uploaded before a save (prtestfile, prdelfile,
// praddfile): a save's "_" link may use such a file only when its record
// names the saving user, and the save consumes the record in its own main
// transaction, so that a failed save keeps it and two saves never both use
// it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/routines/routine_call.h"

namespace vantorel {

// Room for a path or a file name: the 260 characters the columns keep, the
// terminator, and one more so that a longer text is not cut silently.
inline constexpr std::size_t kFileRecordTextRoom = 262;

// Runs the file-record routine `name` with `arguments` on `database`;
// `status` gets the routine's answer.
[[nodiscard]] bool CallFileRecordRoutine(Database& database, GeneralLog* log, std::u16string_view name,
                                         const std::vector<RoutineArgument>& arguments, int32_t& status);
// prtestfile: whether `key` may use `path`, and the name the file was
// uploaded under when the record gives one.
[[nodiscard]] bool CallTestFileRecord(Database& database, GeneralLog* log, std::u16string_view path, int64_t key,
                                      bool& allowed, std::optional<std::u16string>& stored_name);
// praddfile: records that `key` may use `path`, with the name the file
// came under (NULL without one) and the upload flag.
[[nodiscard]] bool CallAddFileRecord(Database& database, GeneralLog* log, std::u16string_view path, int64_t key,
                                     std::optional<std::u16string_view> name, bool uploaded);
// prdelfile: `removed` tells whether a record of `key` for `path` went.
[[nodiscard]] bool CallDeleteFileRecord(Database& database, GeneralLog* log, std::u16string_view path, int64_t key,
                                        bool& removed);

// What a save asks of the user file records, on its own main connection.
class UserFileRecords {
 public:
  UserFileRecords() = default;
  UserFileRecords(const UserFileRecords&) = delete;
  UserFileRecords& operator=(const UserFileRecords&) = delete;
  // Whether `key` may use the file `path`; false when the call failed.
  [[nodiscard]] virtual bool TestFileRecord(bool& allowed, Database& main, std::u16string_view path, int64_t key,
                                            GeneralLog* log) = 0;
  // Removes the record of `key` for `path`; `removed` false when there was
  // none. False when the call failed.
  [[nodiscard]] virtual bool DeleteFileRecord(bool& removed, Database& main, std::u16string_view path, int64_t key,
                                              GeneralLog* log) = 0;

 protected:
  ~UserFileRecords() = default;
};

// The records through the instance's routines.
class RoutineUserFileRecords final : public UserFileRecords {
 public:
  bool TestFileRecord(bool& allowed, Database& main, std::u16string_view path, int64_t key, GeneralLog* log) override {
    std::optional<std::u16string> stored_name;
    return CallTestFileRecord(main, log, path, key, allowed, stored_name);
  }
  bool DeleteFileRecord(bool& removed, Database& main, std::u16string_view path, int64_t key,
                        GeneralLog* log) override {
    return CallDeleteFileRecord(main, log, path, key, removed);
  }
};

}  // namespace vantorel
