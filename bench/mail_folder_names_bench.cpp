/*
 * Times two operations on mailbox names, each beside a comparison: turning encoded names into
 * UTF-16, and finding a folder whatever the case of the key. FolderNamesForBench is the common
 * source: ListedNamesForBench encodes its names for the two decoding runs, while UpperCaseKeys
 * turns them into keys for the two look-up runs. Both runs of a pair therefore work through the
 * same data the same number of times per iteration, and that data is built before the timed loop
 * starts.
 */
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <QChar>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mail/imap/folded_name.h"
#include "mail/imap/imap_session.h"
#include "mail/imap/modified_utf7.h"
#include "smoke.h"

// Folder names as an IMAP server lists them and as the session looks them
// up, each against a yardstick: decoding against iconv's UTF-7 on the same
// names (with '&' and ',' turned into '+' and '/'), and the session's
// case-insensitive map against an unordered_map of keys folded beforehand.
namespace {

constexpr std::size_t kFolderNameCount = 10000;

// Half plain ASCII, half Czech, at one to three levels, all different.
std::vector<std::u16string> FolderNamesForBench(std::size_t count) {
  static const std::u16string kWords[] = {u"Projekty", u"Faktury",          u"Odeslan\u00E1 po\u0161ta",
                                          u"Archiv",   u"Ko\u0161",         u"\u017D\u00E1dosti",
                                          u"Smlouvy",  u"P\u0159\u00EDlohy"};
  std::vector<std::u16string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // For i = 9 the parts are kWords[1], kWords[1] and, as 9 is a multiple of three, kWords[0],
    // which gives "Faktury.Faktury.Projekty9".
    std::u16string name = (i % 2 == 0) ? u"Team" : kWords[i % 8];
    name += u'.';
    name += kWords[(i / 8) % 8];
    if (i % 3 == 0) name += u'.' + kWords[(i / 64) % 8];
    // The index at the end is what makes the names differ, since the words repeat and none of them
    // ends in a digit. BM_FolderByName relies on this: it gives up when AddFolder refuses a name.
    for (const char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> ListedNamesForBench() {
  std::vector<std::string> listed;
  for (const std::u16string& name : FolderNamesForBench(bench_support::Sized(kFolderNameCount, std::size_t{200}))) {
    listed.push_back(vantorel::EncodeModifiedUtf7(name));
  }
  return listed;
}

void BM_DecodeListedFolderNames(benchmark::State& state) {
  const std::vector<std::string> listed = ListedNamesForBench();
  for (auto _ : state) {
    for (const std::string& name : listed) {
      std::u16string decoded = vantorel::DecodeMailboxName(name, '.');
      benchmark::DoNotOptimize(decoded.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listed.size()));
}
BENCHMARK(BM_DecodeListedFolderNames);

void BM_IconvUtf7ListedFolderNames(benchmark::State& state) {
  const std::vector<std::string> listed = ListedNamesForBench();
  iconv_t converter = iconv_open("UTF-16LE", "UTF-7");
  // iconv_open reports failure as -1 cast to iconv_t, not as a null pointer.
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no UTF-7");
    return;
  }
  std::string input;
  // Ample for one name: the longest has 41 UTF-16 units, or 82 bytes, so the conversion does not
  // run out of room.
  std::vector<char> output(4096);
  for (auto _ : state) {
    for (const std::string& name : listed) {
      // The replacements below edit the text, so each round starts from a fresh copy; the copy and
      // both replacements are part of the measured time.
      input = name;
      std::replace(input.begin(), input.end(), '&', '+');
      std::replace(input.begin(), input.end(), ',', '/');
      char* in = input.data();
      std::size_t in_left = input.size();
      char* out = output.data();
      std::size_t out_left = output.size();
      // A call without input puts the converter back into its initial shift state, so that nothing
      // of the previous name's encoded run carries over into this one.
      iconv(converter, nullptr, nullptr, nullptr, nullptr);
      benchmark::DoNotOptimize(iconv(converter, &in, &in_left, &out, &out_left));
      benchmark::DoNotOptimize(output.data());
    }
  }
  iconv_close(converter);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listed.size()));
}
BENCHMARK(BM_IconvUtf7ListedFolderNames);

// The lookup keys: every folder's decoded name in upper case, so that no
// key matches its folder byte for byte.
std::vector<std::u16string> UpperCaseKeys(const std::vector<std::u16string>& names) {
  std::vector<std::u16string> keys;
  for (const std::u16string& name : names) {
    // "Team.Projekty.Projekty0" becomes "/TEAM/PROJEKTY/PROJEKTY0": a leading slash, and slashes
    // in place of the delimiter.
    std::u16string key = u"/" + name;
    std::replace(key.begin(), key.end(), u'.', u'/');
    for (char16_t& unit : key) unit = static_cast<char16_t>(QChar::toUpper(static_cast<ushort>(unit)));
    keys.push_back(std::move(key));
  }
  return keys;
}

void BM_FolderByName(benchmark::State& state) {
  const auto names = FolderNamesForBench(bench_support::Sized(kFolderNameCount, std::size_t{200}));
  vantorel::ImapSession session(nullptr);
  session.SetDelimiter('.');
  for (const std::u16string& name : names) {
    if (!session.AddFolder(std::make_unique<vantorel::ImapFolder>(&session, vantorel::EncodeModifiedUtf7(name), ""))) {
      state.SkipWithError("a folder name repeats");
      return;
    }
  }
  const auto keys = UpperCaseKeys(names);
  for (auto _ : state) {
    for (const std::u16string& key : keys) benchmark::DoNotOptimize(session.FolderByName(key));
  }
  // Checked once, outside the timed loop, so that a run whose look-ups miss is reported as an
  // error and not as a good time.
  if (session.FolderByName(keys.front()) == nullptr) state.SkipWithError("a folder was not found");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_FolderByName);

void BM_UnorderedMapFoldedLookup(benchmark::State& state) {
  const auto names = FolderNamesForBench(bench_support::Sized(kFolderNameCount, std::size_t{200}));
  auto keys = UpperCaseKeys(names);
  // Folding happens here, before timing, so the loop below measures only hashing and comparing.
  // The map's values point into `keys`, which must not grow or shrink from here on.
  for (std::u16string& key : keys) {
    for (char16_t& unit : key) unit = vantorel::FoldNameUnit(unit);
  }
  std::unordered_map<std::u16string, const std::u16string*> map;
  for (const std::u16string& key : keys) map.emplace(key, &key);
  for (auto _ : state) {
    for (const std::u16string& key : keys) benchmark::DoNotOptimize(map.find(key));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * keys.size()));
}
BENCHMARK(BM_UnorderedMapFoldedLookup);

}  // namespace
