// Writing the instance configuration file back: the in-place rewrite of known
// keys, the appended keys, the written forms of the values, and the safe
// replacement of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

#include "failing_replace_calls.h"
#include "foundation/text/utf.h"
#include "read_file.h"
#include "server_core/settings/settings_key_set.h"
#include "server_core/settings/settings_messages.h"
#include "server_core/settings/settings_write_retry.h"
#include "settings_test_support.h"

namespace vantorel {
namespace {

using test_support::FailingReplaceCalls;
using test_support::kReplaceFailures;
using test_support::LoadSettings;
using test_support::ReadFile;
using test_support::RecordingLog;
using Entry = RecordingLog::Entry;

// Puts a small configuration text through a read, an optional change and a write, then compares
// the resulting file byte for byte. Most tests go through `Rewrite`, which loads the text from a
// fresh temporary directory, lets a callback alter the settings and calls `Write` with a key set.
// With a null set only lines already in the file are rewritten; keys in a set are also appended
// when the file lacks them. The later tests call `Write` or `SettingsWriteRetry` directly, with
// file calls that fail, to see what stays in the file, the log and the `changed` flag.
std::string ConfigPath(const test_support::LoadedSettings& loaded) { return loaded.directory.path() + "instance.cfg"; }

// `Add` answers false for a name it does not take, so a misspelt key fails the test here instead
// of quietly leaving a smaller set.
SettingsKeySet Keys(std::initializer_list<std::string_view> names) {
  SettingsKeySet keys;
  for (std::string_view name : names) EXPECT_TRUE(keys.Add(name)) << name;
  return keys;
}

// Reads `text`, changes the settings, writes them with `changed` and answers
// the new file.
std::string Rewrite(std::string_view text, const SettingsKeySet* changed,
                    const std::function<void(ServerSettings&)>& change = {}) {
  // `loaded` owns the temporary directory, so it has to live until the file has been read back at
  // the end.
  const auto loaded = LoadSettings(text);
  if (change) change(*loaded->settings);
  EXPECT_TRUE(loaded->settings->Write(changed));
  // Reading may have logged messages of its own, so only the last entry is compared: it must be
  // the success message, without a detail.
  EXPECT_EQ(loaded->log.entries.back(), (Entry{kMsgConfigFileWritten, std::nullopt}));
  return ReadFile(ConfigPath(*loaded));
}

// The text up to and including `=` is kept, with its case and blanks; then come one space, the
// value and, if there is a comment, one space and the comment. So `port=80#web` with port 8080
// becomes `port= 8080 #web`. Lines without `=`, with an unknown key or with no key at all stay
// untouched, and so does `con_log=auto`.
TEST(SettingsWrite, KnownLinesKeepKeyTextSpacingAndComments) {
  const auto port_8080 = [](ServerSettings& s) { s.port = 8080; };
  const struct {
    const char* before;
    // An empty function leaves the settings as read, so such a case shows the rewriting alone.
    // Where `port` is changed, both lines of a repeated key get 8080, because the value comes from
    // the settings and not from the line.
    std::function<void(ServerSettings&)> change;
    // A last line without a line end gets one; an existing CR LF is kept.
    const char* after;
  } kCases[] = {
      {"port = 80 # web", port_8080, "port = 8080 # web\n"},
      {"port=80", port_8080, "port= 8080\n"},
      {"port=80#web", port_8080, "port= 8080 #web\n"},
      {"Port=81", {}, "Port= 81\n"},
      {"  port\t=80\r\n", port_8080, "  port\t= 8080\r\n"},
      {"# port=1\n\n   \nfoo=bar\nport 81\n=5\n", port_8080, "# port=1\n\n   \nfoo=bar\nport 81\n=5\n"},
      {"authuri=", {}, "authuri= \n"},
      {"authuri=a = b", {}, "authuri= a = b\n"},
      {"con_log=True # console", {}, "con_log= TRUE # console\n"},
      {"con_log= false", {}, "con_log= FALSE\n"},
      {"con_log=auto", {}, "con_log=auto\n"},
      {"webcache=files", {}, "webcache= FILES\n"},
      {"port=1\nport=2\n", port_8080, "port= 8080\nport= 8080\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(Rewrite(c.before, nullptr, c.change), c.after);
  }
}

// The written word comes from the stored value, not from the text that was read. Lists therefore
// come out in a fixed order (`scan, crc, opt` as `crc, opt, scan`), and implied members appear
// (`move` as `size, move`). Words that reading does not know turn into the value it fell back to,
// as `default_auth=other` gives BASIC. `session_last=300` comes back as 44, which is 300 - 256,
// whereas `certrenew=300` is refused and its line is left alone.
TEST(SettingsWrite, ValuesInTheirWrittenForms) {
  const struct {
    const char* line;
    const char* written;
  } kCases[] = {
      {"ciphers=HIGH:!aNULL", "ciphers= HIGH:!aNULL"},
      {"dbase=Databáze", "dbase= Databáze"},
      {"outfileprefix=files", "outfileprefix= files"},
      {"soapprefix=svc/", "soapprefix= svc/"},
      {"varnik_path=/web/start.vnp", "varnik_path= web/start.vnp"},
      {"certrenew=300", "certrenew=300"},  // beyond the field: refused, the line kept as written
      {"register_realdel=-5", "register_realdel= -5"},
      {"max_web_cache_size=4294967295", "max_web_cache_size= 4294967295"},
      {"auth_user=-9000000000", "auth_user= -9000000000"},
      {"session_last=300", "session_last= 44"},
      {"allowguest=yes", "allowguest= FALSE"},
      {"unicodedb=True", "unicodedb= TRUE"},
      {"codepage=utf8", "codepage= UTF8"},
      {"codepage=utf16", "codepage= UTF16"},
      {"codepage=1250", "codepage= 1250"},
      {"codepage=acp", "codepage= ACP"},
      {"use_webclient_cache=all", "use_webclient_cache= ALL"},
      {"use_webclient_cache=off", "use_webclient_cache= NONE"},
      {"use_webclient_cache_oauth=false", "use_webclient_cache_oauth= FALSE"},
      {"shtml_session_lock=hard\nshtml_session_lock=soft", "shtml_session_lock= HARD\nshtml_session_lock= HARD"},
      {"shtml_app_lock=soft", "shtml_app_lock= SOFT"},
      {"shtml_app_lock=off", "shtml_app_lock= NONE"},
      {"password_hash=sha256", "password_hash= SHA256"},
      {"password_hash=crc64", "password_hash= crc64"},
      {"certsource=letsencrypt", "certsource= LetsEncrypt"},
      {"certsource=selfsigned", "certsource= SelfSigned"},
      {"certsource=manual", "certsource= NONE"},
      {"file_crc_behaviour=scan, crc, opt", "file_crc_behaviour= crc, opt, scan"},
      {"file_crc_behaviour=move", "file_crc_behaviour= size, move"},
      {"default_auth=form", "default_auth= FORM"},
      {"default_auth=oauth", "default_auth= OAUTH"},
      {"default_auth=other", "default_auth= BASIC"},
      {"authentication=single,cookie,oauth,xml,header", "authentication= HEADER, XML, COOKIE, OAUTH, SINGLE"},
      {"authentication=oauth,header", "authentication= HEADER"},
      {"webcache=both", "webcache= BOTH"},
      {"webcache=static", "webcache= STATIC"},
      {"webcache=off", "webcache= NONE"},
      {"cacheverify=request", "cacheverify= REQUEST"},
      {"cacheverify=auto", "cacheverify= AUTO"},
      {"cacheverify=off", "cacheverify= NEVER"},
      {"lang=english", "lang= czech"},
      {"ips=0", "ips= 0.0.0.0"},
      {"sips=10.0.0.2, 10.0.0.1:8443,", "sips= 10.0.0.1:8443, 10.0.0.2"},
      {"forward=", "forward= "},
      {"forward=a=>b, c", "forward= a => b, c"},
      {"logdir=/var/log/vantorel", "logdir= /var/log/vantorel"},
      {"password_substitute_str=", "password_substitute_str= "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // The null key set appends nothing, so the whole file can be compared with the expected lines.
    EXPECT_EQ(Rewrite(c.line, nullptr), std::string(c.written) + "\n");
  }
}

// An empty value would read back as the default login methods.
TEST(SettingsWrite, NoLoginMethodIsWrittenAsAWordThatReadsBackAsNone) {
  const std::string written = Rewrite("authentication=none", nullptr);
  EXPECT_EQ(written, "authentication= NONE\n");
  // The text alone would not show that the reader understands the word, so the file is loaded
  // again and must give no method at all.
  EXPECT_EQ(LoadSettings(written)->settings->authentication, 0);
}

// An appended line is written as `key = value`, with a space on both sides of `=`, unlike a line
// rewritten in place, which keeps its own text before the value.
TEST(SettingsWrite, ChangedKeysMissingFromTheFileAreAppendedInTableOrder) {
  const SettingsKeySet port = Keys({"port"});
  EXPECT_EQ(Rewrite("# comments only\n\n# more\n", &port), "# comments only\n\n# more\nport = 80\n");

  // The order given here differs from the expected one on purpose, since the key table decides.
  // `port` is in the set but already in the file, so it is not appended a second time; `sport` is
  // not in the set and is rewritten all the same. `forward` is left out because no forward map
  // exists.
  const SettingsKeySet several = Keys({"con_log", "port", "dbsize", "logdir", "use_webclient_cache", "forward", "ips"});
  EXPECT_EQ(Rewrite("port=81\nsport=4443", &several,
                    [](ServerSettings& s) {
                      s.dbsize = 512;
                      s.logdir = "/logs/";
                    }),
            "port= 81\nsport= 4443\nlogdir = /logs/\nuse_webclient_cache = true\n"
            "dbsize = 512\nips = 0.0.0.0\ncon_log = FALSE\n");

  // A forward map that exists is appended, also when empty of entries.
  const SettingsKeySet forward = Keys({"forward"});
  EXPECT_EQ(Rewrite("", &forward, [](ServerSettings& s) { s.forward.emplace(); }), "forward = \n");
}

// With `con_log` in the set its old line is not touched, not even in its spacing, and the new
// value goes to the end of the file. Without it in the set the line is rewritten in place, as
// `con_log=True` becoming `con_log= TRUE` shows above.
TEST(SettingsWrite, ChangedConsoleSwitchIsAppendedAfterItsOldLine) {
  const SettingsKeySet con_log = Keys({"con_log"});
  EXPECT_EQ(Rewrite("con_log=true\nport=80", &con_log, [](ServerSettings& s) { s.SetFlag(flag::con_log, false); }),
            "con_log=true\nport= 80\ncon_log = FALSE\n");
}

// `Add` turns these two keys down just as it does an unknown name, so no caller can have them
// appended by name. Lines for them that are already in a file can still be rewritten in place.
TEST(SettingsWrite, SingleCertificateKeysAreNeverAppendedNorAdded) {
  SettingsKeySet keys;
  EXPECT_FALSE(keys.Add("ssl_chain"));
  EXPECT_FALSE(keys.Add("ssl_key"));
  EXPECT_FALSE(keys.Add("no_such_key"));
  EXPECT_TRUE(keys.empty());
}

TEST(SettingsWrite, CertificateKeys) {
  // Whichever of these three a case lacks is appended, so the expected texts also show what is
  // written for a missing key: an empty `cert_pars`, `*` for the host of the single form, and
  // `[certhostname]` for `hostname`.
  const SettingsKeySet certificate_keys = Keys({"certhostname", "hostname", "cert_pars"});
  const struct {
    const char* before;
    // Parameters are written with all three places, so `(EC)` becomes `(EC, , true)`: the empty
    // middle place keeps `true` in the third. An entry that had no parentheses gets none. A host
    // given without a key file, such as `gamma=>c.pem`, keeps its name with nothing after the
    // arrow.
    const char* after;
  } kCases[] = {
      // The single form keeps its files and its one host.
      {"ssl_chain=a.pem\nssl_key=a.key\ncerthostname=Alpha",
       "ssl_chain= a.pem\nssl_key= a.key\ncerthostname= alpha\ncert_pars = \n"
       "hostname = [certhostname]\n"},
      {"ssl_chain=a.pem # chain\nssl_key=a.key",
       "ssl_chain= a.pem # chain\nssl_key= a.key\ncert_pars = \ncerthostname = *\n"
       "hostname = [certhostname]\n"},
      // The mapped form: a single-form line that reading refused stays as
      // it was written.
      {"certhostname=alpha=>a.pem,a.key; beta=>a.pem,a.key; gamma=>c.pem\nssl_chain=x.pem\n"
       "hostname=www, alpha",
       "certhostname= alpha => a.pem, a.key; beta => a.pem, a.key; gamma => \nssl_chain=x.pem\n"
       "hostname= www, alpha\ncert_pars = \n"},
      {"hostname=*\ncerthostname=*=>a.pem,a.key",
       "hostname= [certhostname]\ncerthostname= * => a.pem, a.key\ncert_pars = \n"},
      {"certhostname=alpha=>a.pem,a.key;beta=>b.pem,b.key\n"
       "cert_pars=alpha=>(RSA, 4096, false) alpha, alpha2; beta=>(EC, prime256v1) beta",
       "certhostname= alpha => a.pem, a.key; beta => b.pem, b.key\n"
       "cert_pars= alpha => (RSA, 4096, false) alpha, alpha2; "
       "beta => (EC, prime256v1, true) beta\nhostname = [certhostname]\n"},
      {"certhostname=alpha=>a.pem,a.key\ncert_pars=alpha=>(X25519, , true) alpha",
       "certhostname= alpha => a.pem, a.key\ncert_pars= alpha => (X25519, , true) alpha\n"
       "hostname = [certhostname]\n"},
      {"certhostname=alpha=>a.pem,a.key\ncert_pars=alpha=>(EC) alpha",
       "certhostname= alpha => a.pem, a.key\ncert_pars= alpha => (EC, , true) alpha\n"
       "hostname = [certhostname]\n"},
      {"certhostname=alpha=>a.pem,a.key\ncert_pars=alpha=>www.alpha",
       "certhostname= alpha => a.pem, a.key\ncert_pars= alpha => www.alpha\n"
       "hostname = [certhostname]\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before);
    const std::string written = Rewrite(c.before, &certificate_keys);
    EXPECT_EQ(written, c.after);

    // What was written reads back to the same hosts and parameters.
    const auto original = LoadSettings(c.before);
    // The settings used inside `Rewrite` are gone by now, so the original text is loaded once more
    // for the comparison.
    const auto reread = LoadSettings(written);
    const HostTable& expected = original->settings->host_table;
    const HostTable& actual = reread->settings->host_table;
    // The loop below moves both iterators but tests only one for the end, so the sizes have to
    // agree first.
    ASSERT_EQ(actual.size(), expected.size());
    for (auto e = expected.begin(), a = actual.begin(); e != expected.end(); ++e, ++a) {
      EXPECT_EQ(a->first, e->first);
      EXPECT_EQ(a->second.accepted, e->second.accepted);
      // Both sides must have files or both must lack them; stopping here keeps the next lines from
      // dereferencing a null pointer.
      ASSERT_EQ(a->second.files != nullptr, e->second.files != nullptr);
      if (e->second.files) {
        // The two tables come from separate reads, so the contents are compared and not the
        // pointers.
        EXPECT_TRUE(*a->second.files == *e->second.files);
      }
    }
    // With equal sizes, finding each original name in the other map proves that the names are the
    // same; `at` throws if one is missing.
    ASSERT_EQ(reread->settings->cert_pars.size(), original->settings->cert_pars.size());
    for (const auto& [name, params] : original->settings->cert_pars) {
      const CertParams& again = reread->settings->cert_pars.at(name);
      EXPECT_EQ(again.kind, params.kind);
      EXPECT_EQ(again.parameter, params.parameter);
      EXPECT_EQ(again.regenerate_key, params.regenerate_key);
      EXPECT_EQ(again.primary_name, params.primary_name);
      EXPECT_EQ(again.host_names, params.host_names);
    }
  }
}

TEST(SettingsWrite, LongValuesSurviveAReadWriteReadRoundTrip) {
  std::u16string long_value;
  for (int i = 0; i < 1000; ++i) long_value += u"dé";  // 2 000 characters, 3 000 bytes
  const std::string utf8 = NSquemot::ToUtf8(long_value);
  const SettingsKeySet dsn = Keys({"dsn"});
  // `dbase` is in the file and is rewritten in place, while `dsn` is appended, so both ways of
  // writing carry a long value.
  const std::string written = Rewrite("dbase=" + utf8 + "\nauthmessage=" + std::string(2000, 'm'), &dsn,
                                      [&](ServerSettings& s) { s.dsn = long_value; });
  const auto reread = LoadSettings(written);
  EXPECT_EQ(reread->settings->dbase, long_value);
  EXPECT_EQ(reread->settings->dsn, long_value);
  EXPECT_EQ(reread->settings->authmessage, std::string(2000, 'm'));
}

TEST(SettingsWrite, AWrittenFileReadsBackToTheSameSettings) {
  const char* kFile =
      "# instance\nlogdir=/var/log/v/\nport=8080\nsport=8443\nips=10.0.0.1\ncon_log=auto\n"
      "webroot=/srv/web/\n"
      "outfileprefix=files/\ncodepage=1250\nauthentication=header,xml\n"
      "certhostname=alpha=>a.pem,a.key\nhostname=www\nforward=a=>b\nunicodedb=true\n"
      "use_webclient_cache_oauth=true\nfile_crc_behaviour=crc,move\nshtml_app_lock=hard\n";
  SettingsKeySet all;
  // Every row of the table is offered, so a key added to the table later is covered without a
  // change here.
  for (const KeyRow& row : SettingsKeyTable()) all.Add(row);
  const auto original = LoadSettings(kFile);
  const auto reread = LoadSettings(Rewrite(kFile, &all));
  for (const KeyRow& row : SettingsKeyTable()) {
    SCOPED_TRACE(row.name);
    std::string before;
    std::string after;
    // Comparing the written forms avoids naming each field; two values that are written alike
    // count as equal.
    WriteSettingsValue(row, *original->settings, WriteContext{}, before);
    WriteSettingsValue(row, *reread->settings, WriteContext{}, after);
    EXPECT_EQ(after, before);
  }
}

TEST(SettingsWriteFile, KeepsTheModeAndClearsTheChange) {
  // The mode differs from the helper's default of 0600, so a new file that did not take over the
  // old one's mode would show.
  const auto loaded = LoadSettings("port=80\n", false, 0640);
  loaded->settings->port = 81;
  loaded->settings->changed = true;
  ASSERT_TRUE(loaded->settings->Write(nullptr));
  EXPECT_EQ(ReadFile(ConfigPath(*loaded)), "port= 81\n");
  struct stat status {};
  ASSERT_EQ(::stat(ConfigPath(*loaded).c_str(), &status), 0);
  // The mask drops the file type bits and keeps the permission and special bits.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_FALSE(std::filesystem::exists(ConfigPath(*loaded) + ".new"));
  EXPECT_FALSE(loaded->settings->changed.load());
}

// A write that keeps failing (a full disk) keeps the keys to append until
// one succeeds, and logs its failure once a minute, not on every retry.
TEST(SettingsWriteFile, RetriesKeepTheKeysAndReportOnceAMinute) {
  const auto loaded = LoadSettings("port=80\n");
  loaded->settings->port = 81;
  loaded->settings->keepalive_timeout = 7;
  loaded->settings->changed = true;
  SettingsKeySet keys;
  ASSERT_TRUE(keys.Add("keepalive_timeout"));
  loaded->log.entries.clear();
  SettingsWriteRetry retry;
  const FailingReplaceCalls full_disk(kReplaceFailures[0]);
  const struct {
    int64_t now;
    // The minute runs from the last logged failure, not from the last attempt. 1059 is 59 seconds
    // after 1000 and stays silent; 1060 is 60 seconds after it and logs, although the previous
    // attempt was one second ago.
    bool logged;
  } attempts[] = {{1000, true}, {1001, false}, {1059, false}, {1060, true}, {1061, false}};
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.now);
    loaded->log.entries.clear();
    // The keys are handed over by reference and emptied only by a write that succeeds, so each
    // failed attempt must leave them for the next.
    EXPECT_FALSE(retry.WriteIfChanged(*loaded->settings, keys, attempt.now, full_disk));
    EXPECT_EQ(loaded->log.entries.size(), attempt.logged ? 1U : 0U);
    EXPECT_FALSE(keys.empty());
    EXPECT_EQ(ReadFile(ConfigPath(*loaded)), "port=80\n");
  }
  ASSERT_TRUE(retry.WriteIfChanged(*loaded->settings, keys, 1062, NSquemot::SystemFileReplaceCalls()));
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(loaded->settings->changed.load());
  // The key kept through five failures is appended now, and `port` is rewritten in place.
  EXPECT_EQ(ReadFile(ConfigPath(*loaded)), "port= 81\nkeepalive_timeout = 7\n");
  // Nothing changed: nothing is written.
  EXPECT_TRUE(retry.WriteIfChanged(*loaded->settings, keys, 1063, full_disk));
  // A new failure after a success is reported at once.
  loaded->settings->changed = true;
  loaded->log.entries.clear();
  // This is only 4 seconds after the failure logged at 1060, so it is the success in between that
  // lets it be logged.
  EXPECT_FALSE(retry.WriteIfChanged(*loaded->settings, keys, 1064, full_disk));
  EXPECT_EQ(loaded->log.entries.size(), 1U);
}

TEST(SettingsWriteFile, AFailedStepLeavesTheFileAndTheChangePending) {
  for (const auto& c : kReplaceFailures) {
    SCOPED_TRACE(c.error);
    const auto loaded = LoadSettings("port=80\n");
    loaded->settings->port = 81;
    // Drops what loading logged, so that exactly one message, with the error number as its detail,
    // can be expected.
    loaded->log.entries.clear();
    EXPECT_FALSE(loaded->settings->Write(nullptr, FailingReplaceCalls(c)));
    EXPECT_EQ(loaded->log.entries, (std::vector<Entry>{{kMsgConfigFileWriteFailed, std::to_string(c.error)}}));
    // The test never sets `changed` itself, yet it must be true after the failure so that a later
    // attempt still writes.
    EXPECT_TRUE(loaded->settings->changed.load());
    EXPECT_EQ(ReadFile(ConfigPath(*loaded)), "port=80\n");
    EXPECT_FALSE(std::filesystem::exists(ConfigPath(*loaded) + ".new"));
  }
}

TEST(SettingsWriteFile, MissingFileWritesNothing) {
  test_support::TempBaseDirectory directory;
  RecordingLog log;
  ServerSettings settings(SettingsSource{&log, directory.path(), "absent", false});
  settings.changed = true;
  // Clears whatever the constructor reported for the absent file, leaving only the message of
  // `Write`.
  log.entries.clear();
  EXPECT_FALSE(settings.Write(nullptr));
  // The message has no detail here, unlike a failed replacement step, which gives its error
  // number.
  EXPECT_EQ(log.entries, (std::vector<Entry>{{kMsgConfigFileWriteFailed, std::nullopt}}));
  EXPECT_TRUE(settings.changed.load());
  // Neither the configuration file nor a temporary one may have been created.
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

}  // namespace
}  // namespace vantorel
