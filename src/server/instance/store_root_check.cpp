#include "server/instance/store_root_check.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "foundation/text/utf.h"

namespace vantorel {
namespace {

// How long resolved roots and folders are trusted while the set of roots
// stays the same.
constexpr std::chrono::seconds kRefreshInterval{1};
// Site folders kept resolved at most: the web root and the virtual
// directories are few; per-user folders could be many.
constexpr std::size_t kKeptFolders = 256;

}  // namespace

std::optional<std::string> ResolvedStorePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

bool IsBeneathStoreRoot(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root.empty() || !path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root == "/";
}

StoreRootCheck::StoreRootCheck(RootsGeneration generation, RootsList roots)
    : generation_(std::move(generation)), roots_list_(std::move(roots)) {}

bool StoreRootCheck::IsCurrent(uint64_t generation, std::chrono::steady_clock::time_point now) const {
  return read_ && generation == read_generation_ && now - read_at_ < kRefreshInterval;
}

void StoreRootCheck::RefreshRoots(uint64_t generation, std::chrono::steady_clock::time_point now) {
  if (IsCurrent(generation, now)) return;
  roots_.clear();
  for (const std::u16string& root : roots_list_()) {
    std::string written = NSquemot::ToUtf8(root);
    std::optional<std::string> resolved = ResolvedStorePath(written);
    roots_.push_back({std::move(written), std::move(resolved)});
  }
  folders_.clear();
  read_ = true;
  read_generation_ = generation;
  read_at_ = now;
}

const std::optional<std::string>& StoreRootCheck::ResolvedFolder(std::string_view folder) {
  const auto found = folders_.find(folder);
  if (found != folders_.end()) return found->second;
  if (folders_.size() >= kKeptFolders) folders_.clear();
  std::string key(folder);
  std::optional<std::string> resolved = ResolvedStorePath(key);
  return folders_.emplace(std::move(key), std::move(resolved)).first->second;
}

StoreRootCheck::Decision StoreRootCheck::Decide(std::string_view path,
                                                const std::optional<std::string>* resolved_folder) const {
  Decision decision;
  for (const Root& root : roots_) {
    if (IsBeneathStoreRoot(path, root.written)) {
      decision.inside = true;
      return decision;
    }
  }
  const bool folder_known = resolved_folder != nullptr && resolved_folder->has_value();
  for (const Root& root : roots_) {
    if (!root.resolved) continue;
    if (folder_known && IsBeneathStoreRoot(**resolved_folder, *root.resolved)) {
      // Whatever the folder holds lies in the store.
      decision.inside = true;
      return decision;
    }
    // Without a folder the open stays in, the path's own links decide;
    // with one, a link can lead only into a root inside it.
    if (!folder_known || IsBeneathStoreRoot(*root.resolved, **resolved_folder)) {
      decision.candidates.push_back(*root.resolved);
    }
  }
  decision.resolve_path = !decision.candidates.empty();
  return decision;
}

bool StoreRootCheck::IsInside(std::u16string_view path, std::size_t folder_length) {
  folder_length = std::min(folder_length, path.size());
  // One conversion: the folder is the first `folder_bytes` of it.
  std::string written = NSquemot::ToUtf8(path.substr(0, folder_length));
  const std::size_t folder_bytes = written.size();
  NSquemot::AppendUtf8(written, path.substr(folder_length));
  const std::string_view folder = std::string_view(written).substr(0, folder_bytes);

  const auto now = std::chrono::steady_clock::now();
  // The generation is read before the roots: a change between the two is
  // seen as a new generation by the next check.
  const uint64_t generation = generation_();
  Decision decision;
  bool decided = false;
  {
    const std::shared_lock<std::shared_mutex> hold(lock_);
    if (IsCurrent(generation, now)) {
      if (folder.empty()) {
        decision = Decide(written, nullptr);
        decided = true;
      } else if (const auto found = folders_.find(folder); found != folders_.end()) {
        decision = Decide(written, &found->second);
        decided = true;
      }
    }
  }
  if (!decided) {
    const std::unique_lock<std::shared_mutex> hold(lock_);
    RefreshRoots(generation, now);
    decision = Decide(written, folder.empty() ? nullptr : &ResolvedFolder(folder));
  }
  if (decision.inside || !decision.resolve_path) return decision.inside;
  // Resolved outside the lock: other requests need not wait for the disk.
  const std::optional<std::string> resolved = ResolvedStorePath(written);
  if (!resolved) return false;
  for (const std::string& root : decision.candidates) {
    if (IsBeneathStoreRoot(*resolved, root)) return true;
  }
  return false;
}

}  // namespace vantorel
