#pragma once
// Whether a file the site answers from its own folders lies inside a file
// store's root, decided without resolving links on every request. The site
// opens such a file beneath one of its folders, and the open never follows a
// link out of that folder; so where no store root lies inside the folder
// (both with their links resolved), the file's own links cannot lead into a
// store, and only the folder and the roots need resolving. Those are resolved
// once and kept until the set of roots changes or a second has passed (a
// link re-pointed meanwhile counts from then on). A folder that holds a
// store root has every file path resolved, as before.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// `path` (UTF-8) with its links resolved, or nothing when it does not exist.
std::optional<std::string> ResolvedStorePath(const std::string& path);
// Whether `path` is `root` or lies beneath it; `root` with or without its
// last "/".
bool IsBeneathStoreRoot(std::string_view path, std::string_view root);

class StoreRootCheck {
 public:
  // The number that names the current set of roots (any change of the set
  // changes it), and the roots themselves (each ending with "/" or not).
  using RootsGeneration = std::function<uint64_t()>;
  using RootsList = std::function<std::vector<std::u16string>()>;

  StoreRootCheck(RootsGeneration generation, RootsList roots);

  // Whether `path` lies inside a store root, as written or with the links of
  // both resolved. The file is opened beneath the folder formed by the first
  // `folder_length` characters of `path`; 0 when there is no such folder,
  // and then the path itself is resolved. A root that does not exist holds
  // nothing.
  [[nodiscard]] bool IsInside(std::u16string_view path, std::size_t folder_length);

 private:
  // A root as written and with its links resolved, each without its last
  // "/"; `resolved` is empty when the root does not exist.
  struct Root {
    std::string written;
    std::optional<std::string> resolved;
  };
  // What one decision needs, read under the lock.
  struct Decision {
    bool inside = false;
    bool resolve_path = false;            // the file's own links must be resolved
    std::vector<std::string> candidates;  // the resolved roots to compare it with then
  };

  // Whether the kept roots are those of `generation` and young enough.
  [[nodiscard]] bool IsCurrent(uint64_t generation, std::chrono::steady_clock::time_point now) const;
  // Reads the roots afresh unless they are current; forgets the resolved
  // folders with them.
  void RefreshRoots(uint64_t generation, std::chrono::steady_clock::time_point now);
  // `folder` (UTF-8) with its links resolved, read once per refresh.
  const std::optional<std::string>& ResolvedFolder(std::string_view folder);
  // The decision for `path` opened beneath the folder resolved as
  // `resolved_folder` (null: no folder).
  [[nodiscard]] Decision Decide(std::string_view path, const std::optional<std::string>* resolved_folder) const;

  const RootsGeneration generation_;
  const RootsList roots_list_;

  // Held shared while a check reads what is kept, exclusively while roots or
  // a folder are resolved into it.
  std::shared_mutex lock_;
  bool read_ = false;                                // guarded by lock_
  uint64_t read_generation_ = 0;                     // guarded by lock_
  std::chrono::steady_clock::time_point read_at_{};  // guarded by lock_
  std::vector<Root> roots_;                          // guarded by lock_
  // Site folders (UTF-8, as written) with their links resolved; cleared
  // with every refresh, and when it grows past a bound.
  std::map<std::string, std::optional<std::string>, std::less<>> folders_;  // guarded by lock_
};

}  // namespace vantorel
