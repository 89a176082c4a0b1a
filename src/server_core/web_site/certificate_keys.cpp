// Readers of the keys that name the site's hosts and their certificate
// files: the single form (`ssl_chain`, `ssl_key`, `certhostname` with one
// host), the mapped form (`certhostname` with "=>") and `hostname`.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/text_copy.h"
#include "server_core/settings/settings_key_handlers.h"
#include "server_core/settings/settings_messages.h"
#include "server_core/settings/settings_text.h"

namespace vantorel {

namespace {

using NSquemot::StringPair;

// Blank text stands for any host, so an empty `certhostname` and an entry such as "=> a.pem,
// b.pem" both land under "*". Lower-casing here keeps the keys in the form the table is searched
// by.
std::string HostKey(std::string_view text) {
  std::string host = Trimmed(text);
  NSquemot::ToLower(host);
  if (host.empty()) return std::string(kAnyHost);
  return host;
}

std::unique_ptr<char[]> OwnedText(std::string_view text) {
  return NSquemot::DupBytes(text.data(), static_cast<std::ptrdiff_t>(text.size()), true);
}

// The file one single-form key names: the chain or the key of the pair.
enum class PairMember { kChain, kKey };

// Fills one half of the pair that the single form builds up over several keys, in either order.
// With `ssl_chain` a.pem and then `ssl_key` b.pem, the first call makes the "*" entry holding
// {a.pem, null} and the second finds that entry and fills its empty half. A second `ssl_chain`
// finds its half taken and is refused, leaving the first file in place.
void ReadSingleFile(ReadContext& context, std::string_view value, PairMember member) {
  if (value.empty()) return;
  if (!context.marks.Accept(CertificateKeyForm::kSingle)) {
    context.Refuse(kMsgCertificateKeyConflict, context.line);
    return;
  }
  HostTable& table = context.settings.host_table;
  if (table.empty()) {
    auto files = std::make_shared<StringPair>();
    (member == PairMember::kChain ? files->first : files->second) = OwnedText(value);
    table[std::string(kAnyHost)].files = std::move(files);
    return;
  }
  // The sole entry may already carry a real host name from `certhostname`; its empty pair is
  // filled in place, so the name is kept.
  if (table.size() == 1) {
    const std::shared_ptr<StringPair>& files = table.begin()->second.files;
    if (files) {
      auto& slot = member == PairMember::kChain ? files->first : files->second;
      if (!slot) {
        slot = OwnedText(value);
        return;
      }
    }
  }
  context.Refuse(kMsgCertificateKeyConflict, value);
}

void ReadMappedCertHosts(ReadContext& context, std::string_view value) {
  if (!context.marks.Accept(CertificateKeyForm::kMapped)) {
    context.Refuse(kMsgCertificateKeyConflict, context.line);
    return;
  }
  HostTable& table = context.settings.host_table;

  std::vector<std::string_view> entries;
  // The `<=` lets an empty value or a trailing ';' yield one last empty piece; `end` is then the
  // size and `start` passes it, which ends the loop.
  for (std::size_t start = 0; start <= value.size();) {
    std::size_t end = value.find(';', start);
    if (end == std::string_view::npos) end = value.size();
    entries.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  // Entries of one line naming the same files share one pair.
  std::vector<std::shared_ptr<StringPair>> line_pairs;
  // The later entry for a host wins, so the entries go from the last.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::string_view entry = *it;
    if (Trimmed(entry).empty()) continue;  // a blank entry names no host
    const std::size_t arrow = entry.find("=>");
    // Without an arrow the position is npos and the substring is the whole entry, which then names
    // a host without files.
    const std::string host = HostKey(entry.substr(0, arrow));
    const auto existing = table.find(host);
    // Only an entry that already has a pair counts as a repeat; one made by `hostname` has null
    // files and receives them below. For "a=>x,y;a=>z,w" the backward walk stores z,w first and
    // refuses x,y.
    if (existing != table.end() && existing->second.files) {
      context.Refuse(kMsgCertificateHostRepeated, host);
      continue;
    }
    std::shared_ptr<StringPair> files;
    const std::string_view after_arrow = arrow == std::string_view::npos ? std::string_view() : entry.substr(arrow + 2);
    // Only the first comma splits, so further commas stay in the key file's name. An arrow with no
    // comma after it gets an empty pair, like an entry with no arrow.
    const std::size_t comma = after_arrow.find(',');
    if (arrow != std::string_view::npos && comma != std::string_view::npos) {
      const std::string chain = Trimmed(after_arrow.substr(0, comma));
      const std::string key = Trimmed(after_arrow.substr(comma + 1));
      if (chain.empty() || key.empty()) {
        context.Refuse(kMsgCertificateFilesMissing, Trimmed(after_arrow));
        continue;
      }
      StringPair wanted;
      wanted.first = OwnedText(chain);
      wanted.second = OwnedText(key);
      // The list lives for one call, so the same files named on another line get a separate pair.
      for (const auto& pair : line_pairs) {
        if (*pair == wanted) files = pair;
      }
      if (!files) {
        files = std::make_shared<StringPair>(std::move(wanted));
        line_pairs.push_back(files);
      }
    } else {
      // Empty rather than null: a non-null pair is what marks the host as a certificate host for
      // the repeat check above and for FinishCertificateKeys.
      files = std::make_shared<StringPair>();  // a certificate host without files
    }
    table[host].files = std::move(files);
  }
}

void ReadSingleCertHost(ReadContext& context, std::string_view value) {
  if (!context.marks.Accept(CertificateKeyForm::kSingle)) {
    context.Refuse(kMsgCertificateKeyConflict, context.line);
    return;
  }
  HostTable& table = context.settings.host_table;
  const std::string host = HostKey(value);
  if (table.empty()) {
    table[host].files = std::make_shared<StringPair>();
    return;
  }
  // A map key cannot be changed in place, so the entry is moved out, the table emptied and the
  // entry put back under the new name. Files read earlier under "*" thus pass to the named host.
  // Once the sole entry has a real name, another single host is refused.
  if (table.size() == 1 && table.begin()->first == kAnyHost) {
    HostEntry entry = std::move(table.begin()->second);
    table.clear();
    table[host] = std::move(entry);
    return;
  }
  context.Refuse(kMsgCertificateKeyConflict, value);
}

}  // namespace

void ReadSslChain(ReadContext& context, std::string_view value) { ReadSingleFile(context, value, PairMember::kChain); }

void ReadSslKey(ReadContext& context, std::string_view value) { ReadSingleFile(context, value, PairMember::kKey); }

// One arrow anywhere decides for the whole value: "a;b=>x,y" is mapped and gives `a` an empty
// pair, while "a;b" is taken as one host of that name.
void ReadCertHostname(ReadContext& context, std::string_view value) {
  if (value.find("=>") != std::string_view::npos) {
    ReadMappedCertHosts(context, value);
  } else {
    ReadSingleCertHost(context, value);
  }
}

void ReadHostname(ReadContext& context, std::string_view value) {
  if (value.empty()) return;
  if (!context.marks.Accept(CertificateKeyForm::kHosts)) {
    context.Refuse(kMsgCertificateKeyConflict, context.line);
    return;
  }
  // Naming hosts ends the implied acceptance of certificate hosts. This must come before the loop,
  // where "[certhostname]" can turn it on again. A later `hostname` line starts from false once
  // more, while the names accepted earlier stay accepted.
  context.marks.implied = false;
  HostTable& table = context.settings.host_table;
  std::string names(value);
  NSquemot::ToLower(names);
  std::vector<std::string>& ordered = context.settings.host_names;
  // The table sorts its keys, so this list keeps the order in which names were first written,
  // without duplicates.
  const auto keep_order = [&ordered](const std::string& name) {
    if (std::find(ordered.begin(), ordered.end(), name) == ordered.end()) ordered.push_back(name);
  };
  if (names == kAnyHost) {
    table[std::string(kAnyHost)].accepted = true;
    keep_order(names);
    return;
  }
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = Trimmed(std::string_view(names).substr(start, end - start));
    start = end + 1;
    if (name.empty()) continue;
    if (name == "[certhostname]") {
      context.marks.implied = true;
    } else {
      table[name].accepted = true;
      keep_order(name);
    }
  }
}

// Tells a key's form without touching any state, matching when the readers call Accept: blank
// `ssl_chain`, `ssl_key` and `hostname` values have no form, but a blank `certhostname` is still
// single, since it names "*".
std::optional<CertificateKeyForm> CertificateKeyFormOf(std::string_view key, std::string_view value) {
  if (key == "ssl_chain" || key == "ssl_key") {
    if (!value.empty()) return CertificateKeyForm::kSingle;
  } else if (key == "certhostname") {
    return value.find("=>") != std::string_view::npos ? CertificateKeyForm::kMapped : CertificateKeyForm::kSingle;
  } else if (key == "hostname") {
    if (!value.empty()) return CertificateKeyForm::kHosts;
  }
  return std::nullopt;
}

// Belongs after the last key has been read, because a later line can still change `implied` or add
// certificate hosts. Hosts with an empty pair are accepted too; those with null files keep their
// flag.
void FinishCertificateKeys(ReadContext& context) {
  if (!context.marks.implied) return;
  for (auto& [host, entry] : context.settings.host_table) {
    if (entry.files) entry.accepted = true;
  }
}

}  // namespace vantorel
