#pragma once
// Writes a certificate's key and chain files as one pair: both go to
// temporary files in their folders first (created exclusively with mode 0600
// and flushed); only then is the key renamed over its target, and the chain
// last, so that a reader that watches the chain file never sees a new chain
// beside an old key. A new key file stays 0600, a new chain file becomes
// 0644, a rewritten file keeps its mode. Whatever fails leaves the old pair
// and no temporary file.
#include <string>
#include <string_view>

namespace NSquemot {
class FileReplaceCalls;
}

namespace vantorel {

inline constexpr unsigned kNewChainFileMode = 0644;
inline constexpr unsigned kNewKeyFileMode = 0600;

struct KeyFileWriteResult {
  bool ok = false;
  std::string failed_file;  // the file that could not be written
};

// An empty path is skipped.
KeyFileWriteResult WriteCertificateFiles(const std::string& chain_file, std::string_view chain_pem,
                                         const std::string& key_file, std::string_view key_pem,
                                         const NSquemot::FileReplaceCalls& calls);

}  // namespace vantorel
