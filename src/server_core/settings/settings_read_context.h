#pragma once
// The state of one reading of an instance configuration file, shared by the
// handlers of the keys.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/log/general_log.h"

namespace vantorel {

class ServerSettings;

// Order marks of the certificate keys: the single form (`ssl_chain`,
// `ssl_key`, `certhostname` without "=>") and the mapped form exclude each
// other, and `hostname` cannot follow the single form.
enum class CertificateKeyForm : uint8_t {
  kSingle,  // `ssl_chain`, `ssl_key`, `certhostname` without "=>"
  kMapped,  // `certhostname` with "=>"
  kHosts,   // `hostname`
};

struct CertificateKeyMarks {
  bool single = false;
  bool mapped = false;
  bool hosts = false;
  bool implied = true;  // certificate hosts count as accepted host names

  // Whether a line of `form` may follow the lines met so far; when it may,
  // its mark is set.
  bool Accept(CertificateKeyForm form) {
    switch (form) {
      case CertificateKeyForm::kSingle:
        if (mapped || hosts) return false;
        single = true;
        return true;
      case CertificateKeyForm::kMapped:
        if (single) return false;
        mapped = true;
        return true;
      case CertificateKeyForm::kHosts:
        if (single) return false;
        hosts = true;
        return true;
    }
    return false;
  }
};

struct ReadContext {
  ServerSettings& settings;
  NSquemot::GeneralLog* log;
  std::string_view line;  // the current line, comment cut and trimmed
  CertificateKeyMarks marks;
  bool db_password_set = false;
  // The current line's value was refused, in whole or in part: the server
  // cannot use what the administrator wrote, so the writer keeps the line.
  bool line_refused = false;

  void Report(uint32_t id) const;
  void Report(uint32_t id, std::string_view detail) const;
  // Reports a message about the current line's value and marks the line as
  // refused.
  void Refuse(uint32_t id);
  void Refuse(uint32_t id, std::string_view detail);
};

}  // namespace vantorel
