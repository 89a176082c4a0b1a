/*
 * Stamps the chain file's modification time and compares a loaded certificate with what a site
 * asked for. LoadOrMake calls RefreshFileTime before each Inspect, and Inspect calls CheckParams
 * once it has read the names and the key.
 */
#include <sys/stat.h>

#include <cstdio>

#include "certificates/configs/certificate_messages.h"
#include "certificates/listeners/certificate_config.h"
#include "foundation/log/general_log.h"

namespace vantorel {

bool CertificateConfig::RefreshFileTime() {
  // In nanoseconds: a chain replaced within the second of the last load is
  // still seen as changed.
  struct stat status {};
  // 5 s and 7 ns give 5000000007; a failed stat gives 0, which stands for no file.
  file_time = ::stat(chain_file.c_str(), &status) == 0
                  ? static_cast<int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec
                  : 0;
  return file_time != 0;
}

bool CertificateConfig::CheckParams(const CertificateParams& wanted, NSquemot::GeneralLog* log) const {
  bool matches = true;
  char text[256];
  const char* wanted_name = wanted.host_name.c_str();
  // A wanted kind of 0 leaves the key open, so its parameter is not compared either.
  if (wanted.KeyKind() != 0) {
    if (KeyKind() != wanted.KeyKind()) {
      std::snprintf(text, sizeof text, "%s Type:(%hhu != %hhu)", wanted_name, KeyKind(), wanted.KeyKind());
      if (log != nullptr) log->LogText(kMsgCertificateKeyDiffers, text);
      matches = false;
    }
    if (key_parameter != wanted.key_parameter) {
      std::snprintf(text, sizeof text, "%s Par:(%d != %d)", wanted_name, static_cast<int>(key_parameter),
                    static_cast<int>(wanted.key_parameter));
      if (log != nullptr) log->LogText(kMsgCertificateKeyDiffers, text);
      matches = false;
    }
  }
  // An empty wanted name is no name: nothing to cover.
  if (!wanted.host_name.empty() && !Covers(wanted.host_name)) {
    if (log != nullptr) log->LogText(kMsgCertificateNameNotCovered, wanted_name);
    matches = false;
  }
  // Goes on after a miss, so that one call reports each uncovered name.
  for (const std::string& name : wanted.names) {
    if (Covers(name)) continue;
    if (log != nullptr) log->LogText(kMsgCertificateNameNotCovered, name.c_str());
    matches = false;
  }
  return matches;
}

}  // namespace vantorel
