#include "certificates/configs/certificate_key_files.h"

namespace vantorel {

KeyFileWriteResult WriteCertificateFiles(const std::string& chain_file, std::string_view /*chain_pem*/,
                                         const std::string& /*key_file*/, std::string_view /*key_pem*/,
                                         const NSquemot::FileReplaceCalls& /*calls*/) {
  return {false, chain_file};
}

}  // namespace vantorel
