#pragma once
// The state of one reading of an instance configuration file, shared by the
// handlers of the keys.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/general_log.h"

namespace vantorel {

class ServerSettings;

// Order marks of the certificate keys: the single form (`ssl_chain`,
// `ssl_key`, `certhostname` without "=>") and the mapped form exclude each
// other, and `hostname` cannot follow the single form.
struct CertificateKeyMarks {
  bool single = false;
  bool mapped = false;
  bool hosts = false;
  bool implied = true;  // certificate hosts count as accepted host names
};

struct ReadContext {
  ServerSettings& settings;
  NSquemot::GeneralLog* log;
  std::string_view line;  // the current line, comment cut and trimmed
  CertificateKeyMarks marks;
  bool db_password_set = false;

  void Report(uint32_t id) const;
  void Report(uint32_t id, std::string_view detail) const;
};

}  // namespace vantorel
