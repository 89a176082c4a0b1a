// Starting an instance and writing its configuration file back keeps what the
// administrator wrote: a value that reading refused stays in the file as it
// was written and gives its message again at the next start, and a second
// read and write gives the same file as the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "read_file.h"
#include "server_core/settings/settings_key_set.h"
#include "server_core/settings/settings_messages.h"
#include "settings_test_support.h"

namespace vantorel {
namespace {

using test_support::ReadFile;
using test_support::RecordingLog;
using Entry = RecordingLog::Entry;

// One start of instance "instance" in `directory` on a file holding `text`,
// and the file it then writes.
struct Start {
  RecordingLog log;
  std::unique_ptr<ServerSettings> settings;
  bool accepted = false;        // what reading the file answered
  std::vector<Entry> messages;  // what reading the file reported
  std::string written;          // the file after the write
};

std::unique_ptr<Start> StartAndWrite(const test_support::TempBaseDirectory& directory, std::string_view text,
                                     const SettingsKeySet* changed) {
  auto start = std::make_unique<Start>();
  // The settings of an instance whose file is not there yet hold the
  // defaults, as at the start of a real reading; then the file is read.
  std::filesystem::remove(directory.path() + "instance.cfg");
  start->settings = std::make_unique<ServerSettings>(SettingsSource{&start->log, directory.path(), "instance", false});
  directory.WriteConfig(text);
  start->log.entries.clear();
  start->accepted = start->settings->Read(start->settings->config_file);
  start->messages = start->log.entries;
  EXPECT_TRUE(start->settings->Write(changed));
  start->written = ReadFile(start->settings->config_file);
  return start;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line as the writer may normalise it: white space dropped, ASCII
// lower-cased ("Port=8080" and "port= 8080" are the same line).
std::string Normalised(std::string_view line) {
  std::string out;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Two starts on the same file: the first reads what the administrator wrote
// and writes it back, the second reads that and writes it again.
void ExpectTwoRoundsKeepTheFile(std::string_view original, const SettingsKeySet* changed) {
  const test_support::TempBaseDirectory directory;
  const auto first = StartAndWrite(directory, original, changed);
  const auto second = StartAndWrite(directory, first->written, changed);

  EXPECT_EQ(second->written, first->written);
  EXPECT_EQ(second->accepted, first->accepted);
  EXPECT_EQ(second->messages, first->messages);
  for (const KeyRow& row : SettingsKeyTable()) {
    std::string before;
    std::string after;
    WriteSettingsValue(row, *first->settings, WriteContext{}, before);
    WriteSettingsValue(row, *second->settings, WriteContext{}, after);
    EXPECT_EQ(after, before) << "the second start reads another " << row.name;
  }

  // Every line of the administrator's stands where it stood, with its value;
  // appended keys follow them.
  const std::vector<std::string> before = Lines(original);
  const std::vector<std::string> after = Lines(first->written);
  ASSERT_GE(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(Normalised(after[i]), Normalised(before[i])) << "line " << i + 1 << " was: " << before[i];
  }
}

// The keys an instance writes: none, or (nearly) every key, so that those
// the file lacks are appended. Left out of the second set:
// - `con_log`: when it is among the changed keys the writer appends it after
//   its old line on every write (the later line wins), the one line that
//   deliberately grows with each write;
// - the two web-client cache keys, whose appended words ("true", "0") differ
//   from the words they are rewritten with in place ("TRUE", "NONE"); both
//   read back to the same value;
// - `hostname`: appended to a file that gives its certificate in the single
//   form it is a line that reading refuses (`hostname` cannot follow that
//   form), so the next start reports a conflict the first did not.
struct ChangedKeys {
  const char* name;
  const SettingsKeySet* keys;
};

std::vector<ChangedKeys> ChangedKeySets() {
  static const SettingsKeySet kNearlyAll = [] {
    SettingsKeySet keys;
    for (const KeyRow& row : SettingsKeyTable()) {
      if (row.name != "con_log" && row.name != "use_webclient_cache" && row.name != "use_webclient_cache_oauth" &&
          row.name != "hostname") {
        keys.Add(row);
      }
    }
    return keys;
  }();
  return {{"no changed keys", nullptr}, {"nearly every key changed", &kNearlyAll}};
}

TEST(SettingsRoundTrip, EveryDataFolderFileSurvivesTwoRounds) {
  const std::filesystem::path data = VANTOREL_SOURCE_DIR "/tests/server_core/data/settings";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".cfg") continue;
    ++files;
    const std::string original = ReadFile(entry.path());
    for (const ChangedKeys& changed : ChangedKeySets()) {
      SCOPED_TRACE(entry.path().filename().string() + ", " + changed.name);
      ExpectTwoRoundsKeepTheFile(original, changed.keys);
    }
  }
  EXPECT_GT(files, 0u) << "no settings file in " << data;
}

// Values that reading refuses, each with the message that says so. The line
// stays as the administrator wrote it, and every start reports it again.
TEST(SettingsRoundTrip, RefusedValuesKeepTheirTextAndTheirMessage) {
  const struct {
    const char* text;
    const char* refused_line;
    std::vector<Entry> messages;
  } kCases[] = {
      {"password_hash=None-Such", "password_hash=None-Such", {{kMsgUnknownPasswordDigest, "None-Such"}}},
      {"certhostname=delta=>,d.key", "certhostname=delta=>,d.key", {{kMsgCertificateFilesMissing, ",d.key"}}},
      {"certhostname=alpha=>a.pem,a.key; epsilon=>e.pem, # no key yet",
       "certhostname=alpha=>a.pem,a.key; epsilon=>e.pem, # no key yet",
       {{kMsgCertificateFilesMissing, "e.pem,"}}},
      {"certhostname=alpha=>a.pem,a.key; alpha=>b.pem,b.key",
       "certhostname=alpha=>a.pem,a.key; alpha=>b.pem,b.key",
       {{kMsgCertificateHostRepeated, "alpha"}}},
      {"certhostname=alpha=>a.pem,a.key\nssl_chain=x.pem",
       "ssl_chain=x.pem",
       {{kMsgCertificateKeyConflict, "ssl_chain=x.pem"}}},
      {"hostname=alpha\nssl_key=x.key", "ssl_key=x.key", {{kMsgCertificateKeyConflict, "ssl_key=x.key"}}},
      {"ssl_chain=a.pem\nssl_chain=b.pem", "ssl_chain=b.pem", {{kMsgCertificateKeyConflict, "b.pem"}}},
      {"ssl_chain=x.pem\nhostname=alpha, beta",
       "hostname=alpha, beta",
       {{kMsgCertificateKeyConflict, "hostname=alpha, beta"}}},
      {"certhostname=alpha\ncerthostname=beta", "certhostname=beta", {{kMsgCertificateKeyConflict, "beta"}}},
      {"certhostname=alpha\ncerthostname=beta=>b.pem,b.key",
       "certhostname=beta=>b.pem,b.key",
       {{kMsgCertificateKeyConflict, "certhostname=beta=>b.pem,b.key"}}},
      {"certhostname=alpha=>a.pem,a.key\ncert_pars=omega=>alpha",
       "cert_pars=omega=>alpha",
       {{kMsgCertParsUnknownHost, std::nullopt}}},
      {"certhostname=alpha=>a.pem,a.key\ncert_pars=alpha=>(EC, nosuchcurve) alpha",
       "cert_pars=alpha=>(EC, nosuchcurve) alpha",
       {{kMsgCertParsBadParameters, "alpha"}}},
      {"certhostname=alpha=>a.pem,a.key\ncert_pars=alpha=>(true)",
       "cert_pars=alpha=>(true)",
       {{kMsgCertParsMalformed, "Empty hostname"}, {kMsgCertParsMalformed, "alpha"}}},
      // A number key whose value is no number is ignored without a message.
      {"port=eighty", "port=eighty", {}},
  };
  for (const auto& c : kCases) {
    const std::string text = std::string(c.text) + "\nfullviews=false\nsavefiledir=/srv/save/\n";
    for (const ChangedKeys& changed : ChangedKeySets()) {
      SCOPED_TRACE(std::string(c.text) + ", " + changed.name);
      ExpectTwoRoundsKeepTheFile(text, changed.keys);
      const test_support::TempBaseDirectory directory;
      const auto first = StartAndWrite(directory, text, changed.keys);
      EXPECT_EQ(first->messages, c.messages);
      const std::vector<std::string> lines = Lines(first->written);
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.refused_line), lines.end()) << first->written;
    }
  }
}

// An unknown digest makes reading answer failure, so the instance refuses to
// start; the keys after it are read all the same, at every start.
TEST(SettingsRoundTrip, UnknownDigestStillRefusesTheStartAndLaterKeysAreRead) {
  const std::string original =
      ReadFile(VANTOREL_SOURCE_DIR "/tests/server_core/data/settings/unknown_password_digest.cfg");
  ASSERT_EQ(Lines(original).front(), "password_hash=None-Such");
  std::string text = original;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("start " + std::to_string(round));
    const test_support::TempBaseDirectory directory;
    const auto start = StartAndWrite(directory, text, nullptr);
    const ServerSettings& settings = *start->settings;
    EXPECT_FALSE(start->accepted);
    EXPECT_FALSE(settings.password_hash);
    EXPECT_EQ(start->messages, (std::vector<Entry>{{kMsgUnknownPasswordDigest, "None-Such"}}));
    EXPECT_TRUE(settings.Flag(flag::allviews));
    EXPECT_FALSE(settings.Flag(flag::fullviews));
    EXPECT_EQ(settings.savefiledir, u"/srv/save/");
    text = start->written;
  }
}

}  // namespace
}  // namespace vantorel
