#pragma once
// Diffie-Hellman parameter sets per key size, kept in memory and in the
// files "<base directory>dh<bits>.pem". Server contexts take OpenSSL's
// automatic parameters, so nothing here runs during a handshake or at
// start-up: the files are loaded at start, and new sets are made only on
// request (the program's generate switch). Sizes below 2048 bits are
// neither made nor accepted.
#include <map>
#include <string>

#include "foundation/sync/basic_lock.h"
#include "foundation/tls/openssl_handles.h"

namespace NSquemot {

inline constexpr int kMinimumDhBits = 2048;
// The sizes EnsureDhParams makes, in this order.
inline constexpr int kDhParamSizes[] = {2048, 2236, 3072, 4096};
// Generator of every parameter set made here.
inline constexpr int kDhGenerator = 5;

// Process-wide; shared by start-up, the generate switch and generation
// threads. Never destroyed, so a generation thread that finishes late
// still finds it.
class DhParamCache {
 public:
  static DhParamCache& Instance();

  bool Contains(int bits);
  // Replaces (or adds) the set for `bits`.
  void Store(int bits, DhParams parameters);
  // Frees every set (process shutdown).
  void Clear();

  // Where the parameter files live; ends with a separator.
  void SetDirectory(std::string directory);
  std::string Directory();
  // "<directory>dh<bits>.pem".
  std::string FileName(int bits);

 private:
  DhParamCache() = default;

  BasicLock lock_;
  std::map<int, DhParams> parameters_;  // guarded by lock_
  std::string directory_;               // guarded by lock_
};

// Makes a parameter set of `bits` (at least kMinimumDhBits) with
// `generator`; with `save` also writes it to its file (a file that cannot
// be opened is skipped). Null on failure. Leaves the cache alone. Large
// sizes take minutes.
DhParams GenerateDhParams(int bits, int generator, bool save);

// Makes every size of kDhParamSizes the cache lacks, on detached threads
// with `background`, else here and now (saved and cached). False when a
// direct generation failed.
[[nodiscard]] bool EnsureDhParams(bool background);

// Loads every "dh*.pem" file of the directory into the cache. A file that
// cannot be read, holds no DH parameters, is smaller than kMinimumDhBits
// or whose size differs from the number in its name is refused and makes
// the answer false; the others load.
[[nodiscard]] bool LoadDhParamFiles();

}  // namespace NSquemot
