#pragma once
// Readers of the keys whose values have a grammar of their own. Each takes
// the value with the white space at its start removed.
#include <optional>
#include <string_view>

#include "server_core/settings/server_settings.h"
#include "server_core/settings/settings_read_context.h"

namespace vantorel {

// Authentication, digest, script-page locks, logging.
void ReadAuthentication(ReadContext& context, std::string_view value);
void ReadPasswordHash(ReadContext& context, std::string_view value);
void ReadShtmlSessionLock(ReadContext& context, std::string_view value);
void ReadShtmlAppLock(ReadContext& context, std::string_view value);
void ReadConLog(ReadContext& context, std::string_view value);
void ReadLogdir(ReadContext& context, std::string_view value);
void ReadFileCrcBehaviour(ReadContext& context, std::string_view value);
void ReadUnicodeDb(ReadContext& context, std::string_view value);
void ReadVarnikPath(ReadContext& context, std::string_view value);
void ReadPasswordSubstitute(ReadContext& context, std::string_view value);
void ReadDbPassword(ReadContext& context, std::string_view value);

// Listener lists.
void ReadIps(ReadContext& context, std::string_view value);
void ReadSips(ReadContext& context, std::string_view value);
void ReadForward(ReadContext& context, std::string_view value);

// Certificate keys; FinishCertificateKeys runs after the last line.
void ReadSslChain(ReadContext& context, std::string_view value);
void ReadSslKey(ReadContext& context, std::string_view value);
void ReadCertHostname(ReadContext& context, std::string_view value);
void ReadHostname(ReadContext& context, std::string_view value);
void ReadCertPars(ReadContext& context, std::string_view value);
void FinishCertificateKeys(ReadContext& context);
// The form a certificate-key line takes (for a lower-cased key and its value
// with the white space at its start removed); none for other keys and for
// lines that set no mark.
std::optional<CertificateKeyForm> CertificateKeyFormOf(std::string_view key, std::string_view value);

// Defaults that are not plain values.
void DefaultConLog(ServerSettings& settings);
void DefaultPasswordHash(ServerSettings& settings);
void DefaultHelperThreadCount(ServerSettings& settings);
void DefaultUnicodeDb(ServerSettings& settings);

}  // namespace vantorel
