/*
 * Keeps Diffie-Hellman parameter sets in a process-wide cache and moves them between memory,
 * OpenSSL's generator and PEM files. The directory has to be set before loading or saving, because
 * both build their paths from it. LoadDhParamFiles fills the cache through LoadOne, and
 * EnsureDhParams generates the sizes that are still absent. The map and the directory are shared
 * between threads and touched only under the cache's lock, while file work and generation run
 * outside it.
 */
#include "foundation/tls/dh_params.h"

#include <dirent.h>
#include <fnmatch.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

namespace NSquemot {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DirectoryClose {
  void operator()(DIR* directory) const { closedir(directory); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;
using Directory = std::unique_ptr<DIR, DirectoryClose>;

// Reads DH parameters from `path` and checks them against the size in the
// file's name.
bool LoadOne(const std::string& path, int bits, DhParamCache& cache) {
  Bio file(BIO_new_file(path.c_str(), "r"));
  if (!file) return false;
  DhParams parameters(PEM_read_bio_Parameters(file.get(), nullptr));
  if (!parameters) return false;
  // OpenSSL uses two key type names for such parameters, "DH" and "DHX" for the X9.42 form, and
  // both are accepted.
  if (!EVP_PKEY_is_a(parameters.get(), "DH") && !EVP_PKEY_is_a(parameters.get(), "DHX")) {
    return false;
  }
  // The size in the file name becomes the cache key, so it has to agree with the real size of the
  // prime.
  if (bits < kMinimumDhBits || EVP_PKEY_get_bits(parameters.get()) != bits) return false;
  cache.Store(bits, std::move(parameters));
  return true;
}

}  // namespace

DhParamCache& DhParamCache::Instance() {
  // Allocated once and never deleted, so no destructor at exit can take it away from a detached
  // thread.
  static DhParamCache* const cache = new DhParamCache();
  return *cache;
}

bool DhParamCache::Contains(int bits) {
  lock_.Lock();
  const bool found = parameters_.count(bits) != 0;
  lock_.Unlock();
  return found;
}

void DhParamCache::Store(int bits, DhParams parameters) {
  // Declared outside the locked stretch: the old set moves here and is freed when the function
  // returns, after the lock has been released.
  DhParams replaced;
  lock_.Lock();
  DhParams& slot = parameters_[bits];
  replaced = std::move(slot);
  slot = std::move(parameters);
  lock_.Unlock();
}

void DhParamCache::Clear() {
  // Swapping empties the map under the lock, and the sets themselves are freed after the unlock.
  std::map<int, DhParams> freed;
  lock_.Lock();
  freed.swap(parameters_);
  lock_.Unlock();
}

void DhParamCache::SetDirectory(std::string directory) {
  lock_.Lock();
  directory_ = std::move(directory);
  lock_.Unlock();
}

std::string DhParamCache::Directory() {
  lock_.Lock();
  // Returns a copy, so the caller's string is unaffected by a later SetDirectory.
  std::string directory = directory_;
  lock_.Unlock();
  return directory;
}

// Directory() takes the lock by itself, so this is called without holding it. The name is joined
// without adding a separator.
std::string DhParamCache::FileName(int bits) { return Directory() + "dh" + std::to_string(bits) + ".pem"; }

DhParams GenerateDhParams(int bits, int generator, bool save) {
  if (bits < kMinimumDhBits) return nullptr;
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
  if (!context || EVP_PKEY_paramgen_init(context.get()) <= 0) return nullptr;
  // Named provider parameters rather than EVP_PKEY_CTX_set_dh_paramgen_type:
  // OpenSSL 3.0 turns that call's number into a null type name and crashes.
  // The "generator" type asks for a safe prime with the given generator.
  char type[] = "generator";
  // The parameter array stores pointers to these locals, not their values, so they must live until
  // EVP_PKEY_CTX_set_params has run.
  unsigned int prime_bits = static_cast<unsigned int>(bits);
  int safe_prime_generator = generator;
  const OSSL_PARAM settings[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_FFC_TYPE, type, 0),
      OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_FFC_PBITS, &prime_bits),
      OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_GENERATOR, &safe_prime_generator),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_PKEY_CTX_set_params(context.get(), settings) <= 0) return nullptr;
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_paramgen(context.get(), &made) <= 0) return nullptr;
  // Takes ownership at once, so the set is released on every later path.
  DhParams parameters(made);
  if (save) {
    // Saving is a side step: whether or not the file can be written, the generated set is still
    // returned.
    Bio file(BIO_new_file(DhParamCache::Instance().FileName(bits).c_str(), "w"));
    if (file) PEM_write_bio_Parameters(file.get(), parameters.get());
  }
  return parameters;
}

bool EnsureDhParams(bool background) {
  DhParamCache& cache = DhParamCache::Instance();
  bool all_made = true;
  for (const int bits : kDhParamSizes) {
    if (cache.Contains(bits)) continue;
    if (background) {
      // The thread outlives this call, so it captures the size by value and fetches the cache
      // itself. In the background case the answer is true before the work has finished, and a
      // failed generation just leaves its size absent.
      std::thread([bits] {
        DhParams parameters = GenerateDhParams(bits, kDhGenerator, true);
        if (parameters) DhParamCache::Instance().Store(bits, std::move(parameters));
      }).detach();
      continue;
    }
    DhParams parameters = GenerateDhParams(bits, kDhGenerator, true);
    if (!parameters) {
      // A failed size does not stop the others; the loop goes on and reports it at the end.
      all_made = false;
      continue;
    }
    cache.Store(bits, std::move(parameters));
  }
  return all_made;
}

bool LoadDhParamFiles() {
  DhParamCache& cache = DhParamCache::Instance();
  const std::string directory_name = cache.Directory();
  // An empty setting means the working directory, which opendir needs spelled out as "."; the
  // paths below then stay plain relative names.
  Directory directory(opendir(directory_name.empty() ? "." : directory_name.c_str()));
  if (!directory) return true;  // no directory: no files to load
  bool all_loaded = true;
  while (const dirent* entry = readdir(directory.get())) {
    const char* name = entry->d_name;
    if (name[0] == '.' || fnmatch("dh*.pem", name, 0) != 0) continue;
    const std::string path = directory_name + name;
    struct stat status {};
    // Only a confirmed directory is skipped. When stat fails, the entry goes on to LoadOne, whose
    // failure to open it then shows in the answer.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
    int bits = 0;
    // "dh2048.pem" gives 2048. A name without a number there, such as "dhparam.pem", is passed
    // over without making the answer false.
    if (std::sscanf(name, "dh%d", &bits) != 1) continue;
    if (!LoadOne(path, bits, cache)) all_loaded = false;
  }
  return all_loaded;
}

}  // namespace NSquemot
