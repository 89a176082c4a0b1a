#pragma once
// Writers of the values that are not written straight from their field:
// enumerations in their written words, word sets, and the keys of the
// listeners and certificates. Each appends the value to `out`.
#include <string>
#include <string_view>

#include "server_core/settings/settings_key_table.h"

namespace vantorel {

// Enumerations.
bool WriteCertsource(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteWebcache(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteCacheverify(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteCodepage(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteUseWebclientCache(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteUseWebclientCacheOauth(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteDefaultAuth(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteLang(const ServerSettings& settings, const WriteContext& context, std::string& out);

// Word sets and the other keys with a grammar of their own.
bool WriteLogdir(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteAuthentication(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WritePasswordHash(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteShtmlSessionLock(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteShtmlAppLock(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteFileCrcBehaviour(const ServerSettings& settings, const WriteContext& context, std::string& out);

// Listener lists.
bool WriteIps(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteSips(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteForward(const ServerSettings& settings, const WriteContext& context, std::string& out);

// Certificate keys.
// "RSA", "EC", "X25519" or "X448"; empty for no kind.
std::string_view KeyTypeWord(CertKeyKind kind);
bool WriteHostname(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteCertHostname(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteSslChain(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteSslKey(const ServerSettings& settings, const WriteContext& context, std::string& out);
bool WriteCertPars(const ServerSettings& settings, const WriteContext& context, std::string& out);

}  // namespace vantorel
