#pragma once
// The contents of served files by their path. Entries unused for 300 s age
// out; the web server sets the size limit from max_web_cache_size. A purge
// also drops files larger than max_file_size and, when cacheverify asks for
// it, files whose last-write time on disk no longer matches.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/cache/cache_entry.h"
#include "foundation/cache/cache_lookup.h"
#include "foundation/cache/limited_abstract_cache.h"
#include "web/pages/script_page_engine.h"

namespace vantorel {

class ReadOnlyFile;
class ServerSettings;

inline constexpr uint16_t kPageAgeLimit = 300;

// What an acquire asks for. A new script-page entry will carry the compiled
// page besides the file; until script pages exist both kinds make a
// CachedFile.
enum class PageKind : uint8_t {
  kFile = 0,
  kScriptPage = 1,
};

// A cached file's bytes compressed once for one content coding at one
// level; `length` 0 when they did not compress into the room allowed.
struct CompressedForm {
  int level = 0;
  std::unique_ptr<char[]> bytes;
  std::size_t length = 0;
};

// One file's bytes with the last-write time they were read at. Born
// write-held by the thread that created it, which fills it and then
// downgrades or releases its hold. Readers may add the compressed forms, a
// script page's compiled form and its compile error beside the bytes; each
// is published whole.
class CachedFile : public NSquemot::SizedCacheEntry {
 public:
  explicit CachedFile(std::u16string path);

  // The file's path, also the entry's key.
  const std::u16string& path() const { return path_; }
  // The file's last-write time when it was read (UTC seconds), 0 until
  // filled.
  int64_t LastWrite() const { return last_write_.load(std::memory_order_relaxed); }

  // Reads `size` bytes from the start of `file` and takes the file's
  // last-write time; the write holder's step. False, leaving the entry
  // empty, when the time cannot be taken or the read fails or comes up
  // short.
  [[nodiscard]] bool Fill(const ReadOnlyFile& file, uint64_t size);

  // The form kept for coding slot `slot` (0 zlib, 1 raw deflate, 2 gzip);
  // null when none was kept yet.
  std::shared_ptr<const CompressedForm> Compressed(std::size_t slot) const {
    const std::lock_guard<std::mutex> hold(compressed_lock_);
    return compressed_[slot];
  }
  void KeepCompressed(std::size_t slot, std::shared_ptr<const CompressedForm> form) {
    std::shared_ptr<const CompressedForm> replaced;  // freed after the lock is given up
    const std::lock_guard<std::mutex> hold(compressed_lock_);
    replaced = std::exchange(compressed_[slot], std::move(form));
  }
  // The engine's compiled form of this page; null until one was kept.
  std::shared_ptr<CompiledScriptPage> CompiledPage() const {
    const std::lock_guard<std::mutex> hold(compressed_lock_);
    return compiled_page_;
  }
  // Keeps `page` unless a compiled form is kept already; answers the one
  // kept, so threads that compile at once all use the first.
  std::shared_ptr<CompiledScriptPage> KeepCompiledPage(std::shared_ptr<CompiledScriptPage> page) {
    const std::lock_guard<std::mutex> hold(compressed_lock_);
    if (!compiled_page_) compiled_page_ = std::move(page);
    return compiled_page_;
  }
  // Where the page's last compilation failed; null when it did not.
  std::shared_ptr<const ScriptCompileError> CompileError() const {
    return compile_error_.load(std::memory_order_acquire);
  }
  void KeepCompileError(std::shared_ptr<const ScriptCompileError> error) {
    compile_error_.store(std::move(error), std::memory_order_release);
  }

  const char* Data() const override { return content_.get(); }
  uint64_t Length() const override { return size_.load(std::memory_order_relaxed); }
  uint64_t Size() const override { return size_.load(std::memory_order_relaxed); }

 private:
  const std::u16string path_;
  std::unique_ptr<char[]> content_;  // written by the write holder only
  // Read by the purge without holding the entry.
  std::atomic<uint64_t> size_{0};
  std::atomic<int64_t> last_write_{0};
  // A lock rather than atomic shared pointers: workers that compress the
  // same file at once store into one slot while others read it, and the
  // standard library's atomic shared pointer orders such a load and store
  // only by a relaxed unlock.
  mutable std::mutex compressed_lock_;
  std::shared_ptr<const CompressedForm> compressed_[3];  // guarded by compressed_lock_
  std::shared_ptr<CompiledScriptPage> compiled_page_;    // guarded by compressed_lock_
  std::atomic<std::shared_ptr<const ScriptCompileError>> compile_error_;
};

// A hold on a page-cache entry, released when the object goes.
class PageHold {
 public:
  PageHold() = default;
  ~PageHold() { Release(); }
  PageHold(PageHold&& other) noexcept;
  PageHold& operator=(PageHold&& other) noexcept;
  PageHold(const PageHold&) = delete;
  PageHold& operator=(const PageHold&) = delete;

  CachedFile* get() const { return entry_; }
  CachedFile* operator->() const { return entry_; }
  explicit operator bool() const { return entry_ != nullptr; }

  // A new entry, write-held by the caller, to be filled.
  bool IsNew() const { return kind_ == Kind::kCreated; }
  // Any write hold: a new entry, or one the caller was already writing.
  bool IsWriteHeld() const { return kind_ != Kind::kRead; }
  // After filling a new entry: the write hold becomes a read hold.
  void Downgrade();
  void Release();

 private:
  friend class PageCache;
  enum class Kind : uint8_t { kRead, kCreated, kReentered };
  PageHold(CachedFile* entry, Kind kind) : entry_(entry), kind_(kind) {}

  CachedFile* entry_ = nullptr;
  Kind kind_ = Kind::kRead;
};

class PageCache : public NSquemot::LimitedAbstractCache {
 public:
  // Reads max_file_size and cacheverify from `settings` at every purge.
  explicit PageCache(const ServerSettings& settings);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  // Clears the cache; held entries stay on the release list until idle.
  ~PageCache() override;

  // The entry of `path`, read-held; a new one (empty) write-held by the
  // caller, who fills it or removes it.
  PageHold Acquire(std::u16string_view path, PageKind kind);
  // The entry of `path`, read-held, or an empty hold when it has none:
  // nothing is created, so a file that is missing or too large to cache
  // never makes other requests for its path wait on an entry.
  PageHold Find(std::u16string_view path);
  // Takes the entry of `path` out of the cache; its holders keep it until
  // they release it, and a later purge or clear deletes it. False when the
  // path has no entry.
  [[nodiscard]] bool Remove(std::u16string_view path);

  // Removes every entry: idle ones are deleted, held ones wait on the
  // release list. Answers the bytes freed.
  uint64_t Clear() override;
  // Drops the entries last used at or before `cut_off` (0: chosen from the
  // age and size limits), those larger than max_file_size and, with
  // cacheverify, those whose file cannot be opened or has another last-write
  // time; then the idle entries of the release list. Answers the bytes
  // freed.
  uint64_t PurgeByAge(int64_t cut_off) override;
  uint64_t SizeByAge(int64_t now, NSquemot::AgeSums* sums) override;
  // Entries in the key map.
  uint64_t EntryCount() override;

 private:
  // The entry of `path` in the key map; under the cache's lock.
  CachedFile* Lookup(std::u16string_view path) const;
  PageHold HoldOf(const NSquemot::LookupResult<CachedFile>& found);
  // Whether the purge drops an entry that is young enough to stay.
  bool Outdated(CachedFile& entry, uint64_t max_file_size, bool verify) const;

  // Keys view the entries' own paths.
  std::unordered_map<std::u16string_view, std::unique_ptr<CachedFile>> entries_;  // cache lock words
  const ServerSettings& settings_;
};

}  // namespace vantorel
