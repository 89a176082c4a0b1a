#include "certificates/configs/certificate_key_files.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/file_replacement.h"

namespace vantorel {
namespace {

// The old key, kept under a second name while the new pair is renamed into
// place, so that a chain that cannot follow the key puts the old key back.
class KeyBackup {
 public:
  explicit KeyBackup(const std::string& key_file) : key_file_(key_file), backup_file_(key_file + ".old") {}
  KeyBackup(const KeyBackup&) = delete;
  KeyBackup& operator=(const KeyBackup&) = delete;
  ~KeyBackup() {
    if (made_) ::unlink(backup_file_.c_str());
  }

  // A second link to the key; nothing when there is no key. False when one
  // was needed and cannot be made.
  [[nodiscard]] bool Make() {
    if (::unlink(backup_file_.c_str()) != 0 && errno != ENOENT) return false;
    if (::link(key_file_.c_str(), backup_file_.c_str()) == 0) {
      made_ = true;
      return true;
    }
    return errno == ENOENT;
  }
  // Puts the old key back, or removes a key that had none before it.
  void Restore() {
    if (made_) {
      // When the key was never replaced both names are one file and rename
      // does nothing: the second name goes then.
      (void)!::rename(backup_file_.c_str(), key_file_.c_str());
      ::unlink(backup_file_.c_str());
      made_ = false;
    } else {
      ::unlink(key_file_.c_str());
    }
  }

 private:
  std::string key_file_;
  std::string backup_file_;
  bool made_ = false;
};

}  // namespace

KeyFileWriteResult WriteCertificateFiles(const std::string& chain_file, std::string_view chain_pem,
                                         const std::string& key_file, std::string_view key_pem,
                                         const NSquemot::FileReplaceCalls& calls) {
  std::optional<NSquemot::FileReplacement> key;
  std::optional<NSquemot::FileReplacement> chain;
  if (!key_file.empty()) {
    key.emplace(key_file, calls);
    if (!key->OpenOrCreate(kNewKeyFileMode) || key->Stage(key_pem) != 0) return {false, key_file};
  }
  if (!chain_file.empty()) {
    chain.emplace(chain_file, calls);
    if (!chain->OpenOrCreate(kNewChainFileMode) || chain->Stage(chain_pem) != 0) return {false, chain_file};
  }
  std::optional<KeyBackup> backup;
  if (key && chain) {
    backup.emplace(key_file);
    if (!backup->Make()) return {false, key_file};
  }
  if (key && key->Publish() != 0) {
    // The key may have been renamed before the directory could not be
    // flushed: the old one goes back.
    if (backup) backup->Restore();
    return {false, key_file};
  }
  if (chain && chain->Publish() != 0) {
    if (backup) backup->Restore();
    return {false, chain_file};
  }
  return {true, {}};
}

}  // namespace vantorel
