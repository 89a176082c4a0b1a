/*
 * Turns current settings back into the value text of configuration lines. Each Write function
 * appends to `out` and returns true, or returns false with `out` untouched when it has no value to
 * offer. The write context tells whether the line is being appended and whether a lone certificate
 * is spread over separate keys. WriteHostname, WriteCertHostname, WriteSslChain and WriteSslKey
 * all draw on `host_table`, so a change to how one of them presents a certificate has to be
 * matched in the others.
 */
#include "server_core/settings/settings_value_writers.h"

#include <openssl/obj_mac.h>

#include <algorithm>
#include <string_view>

#include "foundation/crypto/digest.h"
#include "foundation/tls/openssl_objects.h"
#include "server_core/process/server_info.h"

namespace vantorel {

namespace {

uint8_t Bits(const ServerSettings& settings, FlagByte byte, uint8_t mask) {
  return settings.FlagByteValue(byte) & mask;
}

// Hard is tested first, so settings with both bits set are written as HARD.
void WriteLockWord(const ServerSettings& settings, FlagBit soft, FlagBit hard, std::string& out) {
  out += settings.Flag(hard) ? "HARD" : settings.Flag(soft) ? "SOFT" : "NONE";
}

// The texts of a list separated by `separator`.
template <typename Range, typename Text>
void Join(const Range& items, std::string_view separator, std::string& out, Text text) {
  // The separator goes before each item but the first, so an empty range leaves `out` untouched.
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    text(item);
  }
}

void WriteAddressList(const std::optional<std::set<std::string>>& addresses, std::string& out) {
  if (!addresses) {
    out += "0.0.0.0";
    return;
  }
  Join(*addresses, ", ", out, [&](const std::string& address) { out += address; });
}

// The single-form entry: the only entry of the table, when it has files.
const HostTable::value_type* SingleCertificateEntry(const ServerSettings& settings) {
  // A lone host without files gives null, as does a table with no host or with several. The
  // pointer refers into `host_table` and must not be kept past a change to that entry.
  const HostTable& table = settings.host_table;
  if (table.size() != 1 || !table.begin()->second.files) return nullptr;
  return &*table.begin();
}

// Appends the chain path (first of the pair) or the key path (second). Without a single entry or
// with a null path nothing is appended; the callers still return true, which makes the value
// empty.
void WriteSingleFile(const ServerSettings& settings, const WriteContext& context, bool chain, std::string& out) {
  if (!context.single_certificate_form) return;  // written as `certhostname`
  const auto* entry = SingleCertificateEntry(settings);
  if (entry == nullptr) return;
  const auto& file = chain ? entry->second.files->first : entry->second.files->second;
  if (file) out += file.get();
}

}  // namespace

// There is no default label, so a compiler can warn when a new kind is added without a word.
std::string_view KeyTypeWord(CertKeyKind kind) {
  switch (kind) {
    case CertKeyKind::kRsa:
      return "RSA";
    case CertKeyKind::kEc:
      return "EC";
    case CertKeyKind::kX25519:
      return "X25519";
    case CertKeyKind::kX448:
      return "X448";
    case CertKeyKind::kNone:
      break;
  }
  return {};
}

bool WriteCertsource(const ServerSettings& settings, const WriteContext&, std::string& out) {
  // Values other than 1 and 2 are written as NONE.
  out += settings.certsource == 2 ? "LetsEncrypt" : settings.certsource == 1 ? "SelfSigned" : "NONE";
  return true;
}

bool WriteWebcache(const ServerSettings& settings, const WriteContext&, std::string& out) {
  const bool files = settings.Flag(flag::webcache_files);
  const bool statics = settings.Flag(flag::webcache_static);
  out += files && statics ? "BOTH" : files ? "FILES" : statics ? "STATIC" : "NONE";
  return true;
}

bool WriteCacheverify(const ServerSettings& settings, const WriteContext&, std::string& out) {
  const uint8_t bits = Bits(settings, FlagByte::kCache, flag::kCacheverifyMask);
  // REQUEST needs the masked bits to equal its pattern exactly; failing that, the auto bit alone
  // decides between AUTO and NEVER.
  out += bits == flag::kCacheverifyRequest ? "REQUEST" : (bits & flag::kCacheverifyAuto) != 0 ? "AUTO" : "NEVER";
  return true;
}

bool WriteCodepage(const ServerSettings& settings, const WriteContext&, std::string& out) {
  switch (settings.codepage) {
    case 0:
      out += "ACP";
      break;
    case 65001:
      out += "UTF8";
      break;
    case -1:
      out += "UTF16";
      break;
    default:
      // A code page without a word of its own is written as its number, for example 1252 as
      // "1252".
      out += std::to_string(settings.codepage);
  }
  return true;
}

bool WriteUseWebclientCache(const ServerSettings& settings, const WriteContext& context, std::string& out) {
  static constexpr std::string_view kWords[] = {"NONE", "FALSE", "TRUE", "ALL"};
  static constexpr std::string_view kAppendedWords[] = {"0", "false", "true", "all"};
  // The value indexes both word arrays, which have four entries, so anything above 3 is treated as
  // 0 to stay inside them.
  const uint8_t value = settings.use_webclient_cache <= 3 ? settings.use_webclient_cache : 0;
  // The spelling depends on the line: value 1 gives "false" on an appended line and "FALSE" on a
  // rewritten one.
  out += context.appended ? kAppendedWords[value] : kWords[value];
  return true;
}

bool WriteUseWebclientCacheOauth(const ServerSettings& settings, const WriteContext& context, std::string& out) {
  static constexpr std::string_view kWords[] = {"NONE", "FALSE", "TRUE"};
  static constexpr std::string_view kAppendedWords[] = {"0", "false", "true"};
  // Only three words here, so the bound is 2 and a value of 3 falls back to index 0.
  const uint8_t value = settings.use_webclient_cache_oauth <= 2 ? settings.use_webclient_cache_oauth : 0;
  out += context.appended ? kAppendedWords[value] : kWords[value];
  return true;
}

bool WriteDefaultAuth(const ServerSettings& settings, const WriteContext&, std::string& out) {
  out += DefaultAuthName(settings.default_auth);
  return true;
}

bool WriteLang(const ServerSettings& settings, const WriteContext&, std::string& out) {
  out += LanguageName(settings.lang);
  return true;
}

bool WriteLogdir(const ServerSettings& settings, const WriteContext&, std::string& out) {
  out += settings.logdir;
  return true;
}

bool WriteAuthentication(const ServerSettings& settings, const WriteContext&, std::string& out) {
  SupportedAuthBuffer words;
  const std::string_view text = SupportedAuthText(words, settings.authentication, false, true, false);
  // An empty value would read back as the default methods; a word that
  // names no method reads back as none.
  out += text.empty() ? "NONE" : text;
  return true;
}

bool WritePasswordHash(const ServerSettings& settings, const WriteContext&, std::string& out) {
  // Without a digest name nothing is appended and the value is empty.
  if (const char* name = NSquemot::DigestTypeName(settings.password_hash)) out += name;
  return true;
}

bool WriteShtmlSessionLock(const ServerSettings& settings, const WriteContext&, std::string& out) {
  WriteLockWord(settings, flag::shtml_session_lock_soft, flag::shtml_session_lock_hard, out);
  return true;
}

bool WriteShtmlAppLock(const ServerSettings& settings, const WriteContext&, std::string& out) {
  WriteLockWord(settings, flag::shtml_app_lock_soft, flag::shtml_app_lock_hard, out);
  return true;
}

bool WriteFileCrcBehaviour(const ServerSettings& settings, const WriteContext&, std::string& out) {
  // The mode gives at most one word and each option bit adds its own after it: size with opt and
  // scan becomes "size, opt, scan". ReadFileCrcBehaviour searches for the words, so the commas
  // carry no meaning when read back.
  const uint8_t value = settings.file_crc_behaviour;
  switch (value & kFileCrcModeMask) {
    case kFileCrcNone:
      out += "none";
      break;
    case kFileCrcSize:
      out += "size";
      break;
    case kFileCrcCrc:
      out += "crc";
      break;
    default:
      break;  // mode 3 has no word
  }
  if ((value & kFileCrcOpt) != 0) out += ", opt";
  if ((value & kFileCrcMove) != 0) out += ", move";
  if ((value & kFileCrcScan) != 0) out += ", scan";
  return true;
}

bool WriteIps(const ServerSettings& settings, const WriteContext&, std::string& out) {
  WriteAddressList(settings.ips, out);
  return true;
}

bool WriteSips(const ServerSettings& settings, const WriteContext&, std::string& out) {
  WriteAddressList(settings.sips, out);
  return true;
}

bool WriteForward(const ServerSettings& settings, const WriteContext&, std::string& out) {
  // An unset list has no value to write; a list that is present but empty gives an empty value and
  // true.
  if (!settings.forward) return false;
  Join(*settings.forward, ", ", out, [&](const auto& entry) {
    out += entry.first;
    // An entry without a target is written as its name alone, so the list can look like "a => b,
    // c".
    if (entry.second) {
      out += " => ";
      out += *entry.second;
    }
  });
  return true;
}

// Hosts without files are listed by name. Hosts with files shrink to the one word "[certhostname]"
// when all of them are accepted; as soon as one is not, the accepted ones are named singly after
// the plain hosts. With plain a, accepted b and unaccepted c the value is "a, b"; were c accepted
// too, it would be "a, [certhostname]".
bool WriteHostname(const ServerSettings& settings, const WriteContext&, std::string& out) {
  // The views refer to the keys of `host_table`, so the table must not change before Join has
  // copied them to `out`.
  std::vector<std::string_view> names;
  std::vector<std::string_view> accepted_certificate_hosts;
  bool all_certificate_hosts_accepted = true;
  bool any_certificate_host = false;
  for (const auto& [host, entry] : settings.host_table) {
    if (!entry.files) {
      names.push_back(host);
      continue;
    }
    any_certificate_host = true;
    if (entry.accepted) {
      accepted_certificate_hosts.push_back(host);
    } else {
      all_certificate_hosts_accepted = false;
    }
  }
  if (any_certificate_host) {
    if (all_certificate_hosts_accepted) {
      names.push_back("[certhostname]");
    } else {
      names.insert(names.end(), accepted_certificate_hosts.begin(), accepted_certificate_hosts.end());
    }
  }
  Join(names, ", ", out, [&](std::string_view name) { out += name; });
  return true;
}

bool WriteCertHostname(const ServerSettings& settings, const WriteContext& context, std::string& out) {
  // In the single form the value is the host alone, since WriteSslChain and WriteSslKey carry the
  // paths. If the table does not hold exactly one host with files, the list form below is used
  // instead.
  if (context.single_certificate_form) {
    if (const auto* entry = SingleCertificateEntry(settings)) {
      out += entry->first;
      return true;
    }
  }
  // An empty `certhostname` reads back as a certificate for any host, so a
  // site without certificates gets no appended line.
  if (context.appended && std::none_of(settings.host_table.begin(), settings.host_table.end(),
                                       [](const auto& host) { return host.second.files != nullptr; })) {
    return false;
  }
  bool first = true;
  for (const auto& [host, entry] : settings.host_table) {
    // Hosts without files belong to WriteHostname. The others give "a => chain1, key1; b =>
    // chain2, key2", chain before key.
    if (!entry.files) continue;
    if (!first) out += "; ";
    first = false;
    out += host;
    out += " => ";
    const NSquemot::StringPair& files = *entry.files;
    if (files.first && files.second) {
      out += files.first.get();
      out += ", ";
      out += files.second.get();
    }
  }
  return true;
}

bool WriteSslChain(const ServerSettings& settings, const WriteContext& context, std::string& out) {
  // This key is never appended; an existing line is filled in the single form and gets an empty
  // value otherwise.
  if (context.appended) return false;
  WriteSingleFile(settings, context, true, out);
  return true;
}

bool WriteSslKey(const ServerSettings& settings, const WriteContext& context, std::string& out) {
  if (context.appended) return false;
  WriteSingleFile(settings, context, false, out);
  return true;
}

// A full entry reads "name => (RSA, 2048, true) a, b": kind, parameter, key regeneration, then the
// primary name and the further hosts. Without a kind but with regeneration off, the bracket holds
// just the flag, as in "(false) ".
bool WriteCertPars(const ServerSettings& settings, const WriteContext&, std::string& out) {
  Join(settings.cert_pars, "; ", out, [&](const auto& item) {
    const auto& [name, params] = item;
    out += name;
    out += " => ";
    // Reading takes any bracket without a kind word for RSA, so an entry
    // without a kind that keeps the default regeneration is written without
    // one; a bracket would turn it into an RSA entry when read back.
    const bool bracket = params.kind != CertKeyKind::kNone || !params.regenerate_key;
    if (bracket) out += '(';
    if (params.kind != CertKeyKind::kNone) {
      out += KeyTypeWord(params.kind);
      out += ", ";
      if (params.kind == CertKeyKind::kRsa) {
        out += std::to_string(params.parameter);
      } else if (params.kind == CertKeyKind::kEc && params.parameter != NID_undef) {
        // An EC entry without a curve keeps the place empty; the short name
        // of no object ("UNDEF") would not read back.
        if (const char* curve = NSquemot::NidShortName(params.parameter)) out += curve;
      }
      // Written for every kind, also when the parameter place is empty, so the regeneration flag
      // stays in third position: X25519 gives "(X25519, , true) ".
      out += ", ";
    }
    if (bracket) {
      out += params.regenerate_key ? "true" : "false";
      out += ") ";
    }
    out += params.primary_name;
    for (const std::string& host : params.host_names) {
      // The primary name has already been written first, so it is skipped if the host list holds
      // it too.
      if (host == params.primary_name) continue;
      out += ", ";
      out += host;
    }
  });
  return true;
}

}  // namespace vantorel
