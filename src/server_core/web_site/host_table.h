#pragma once
// The host names an instance's web site answers to, with the certificate
// files of each host. Several hosts may share one pair of files.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/text/string_pair.h"

namespace vantorel {

// The host key of the entry that stands for any host.
inline constexpr std::string_view kAnyHost = "*";

struct HostEntry {
  bool accepted = false;  // the site answers to this host name
  // first: chain file, second: key file; null when the host has no
  // certificate of its own. An empty pair marks a certificate host whose files
  // are not known.
  std::shared_ptr<NSquemot::StringPair> files;
};

// Keyed by the lower-cased host name, kAnyHost for any host.
using HostTable = std::map<std::string, HostEntry, std::less<>>;

}  // namespace vantorel
