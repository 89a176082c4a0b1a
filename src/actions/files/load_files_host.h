#pragma once
// What the load-files action needs of the instance beyond the action host:
// its settings, the file stores and the checks that hand out a stored file.
// The composition root implements it over the settings, the store manager,
// the document caches and the instance log; tests use a fake.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "definitions/links/file_reference_checker.h"

namespace vantorel {

struct RequestFrame;

// The most bytes the file elements of one load-files reply may hold, unless
// the instance sets another bound.
inline constexpr uint64_t kDefaultLoadFilesReplyBound = uint64_t{256} << 20;
// The most bytes one archive entry may inflate to: the intake's body limit.
inline constexpr uint64_t kLargestLoadedEntry = uint64_t{100} << 20;

struct LoadFilesSettings {
  std::optional<std::u16string> load_file_dir;  // loadfiledir; none when not configured
  std::u16string out_file_prefix = u"files/";   // outfileprefix
  int32_t code_page = 0;                        // codepage: 0, 65001, -1 or a Windows code page
  uint64_t reply_bound = kDefaultLoadFilesReplyBound;
};

enum class StoredFileLookup : uint8_t { kFound, kMissing, kFailed };

class LoadFilesHost {
 public:
  virtual LoadFilesSettings LoadSettings() const = 0;
  // The record of the stored file `name` (a checked stored name): the root
  // folder of its store and the record's own stored name (UTF-8) when found.
  [[nodiscard]] virtual StoredFileLookup FindStoredFile(RequestFrame& frame, std::u16string_view name,
                                                        std::string& store_root, std::string& stored_name) = 0;
  // prdelfile: true when the caller `user_key` had registered `name` (the
  // record is consumed by the call).
  [[nodiscard]] virtual bool DeleteFileRecord(RequestFrame& frame, std::u16string_view name, int64_t user_key) = 0;
  // Whether the document link `auth` lets the caller read the stored file
  // `name`: the link parses, the role comes from its roles, and the caller's
  // role may read the document whose linked field holds the name.
  [[nodiscard]] virtual bool MayReadLinkedFile(RequestFrame& frame, std::u16string_view auth,
                                               std::u16string_view name) = 0;
  // Message 1002014 to the instance log: "User: %I64d(%s) Path: %s".
  virtual void LogRefusedPath(int64_t user_key, std::u16string_view user_name, std::u16string_view path) = 0;

 protected:
  ~LoadFilesHost() = default;
};

}  // namespace vantorel
