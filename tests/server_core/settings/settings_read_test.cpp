// Reading an instance configuration file: the line syntax, the checks after
// the last line with their messages, and the connection records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_core/process/core_db_params.h"
#include "server_core/settings/settings_messages.h"
#include "settings_test_support.h"

namespace vantorel {
namespace {

using test_support::LoadSettings;
using test_support::RecordingLog;
using Entry = RecordingLog::Entry;

TEST(SettingsRead, LineSyntax) {
  // The rows pin the parsing rules: keys match in either case, blanks and tabs around key and
  // value are dropped, only the first "=" splits the line, and "#" starts a comment even inside a
  // value, so "Call #5" is stored as "Call". A value that is empty, not a number or too large for
  // 16 bits, such as 70000, leaves the default of 80.
  const struct {
    const char* text;
    uint16_t port;
    // When both ports end up equal, the TLS one keeps the number and the plain one becomes 0,
    // whether the clash comes from the default 80 or from two explicit lines with 8443.
    uint16_t sport;
    NarrowText authmessage;
  } kCases[] = {
      {"  Port = 8080  # test", 8080, 443, std::nullopt},
      {"PORT=81\nport=82", 82, 443, std::nullopt},
      {"port=", 80, 443, std::nullopt},
      {"port=abc", 80, 443, std::nullopt},
      {"port=70000", 80, 443, std::nullopt},  // refused: see the key tests
      {"authmessage=Call #5", 80, 443, "Call"},
      {"=5\nport 81\n#port=82\n  # port=83", 80, 443, std::nullopt},
      {"foo=bar\nport=84", 84, 443, std::nullopt},
      {"\tport\t=\t85\t\r\n", 85, 443, std::nullopt},
      {"port=86=87", 86, 443, std::nullopt},
      {"sport=80", 0, 80, std::nullopt},  // the default port serves TLS only
      {"sport=8443\nport=8443", 0, 8443, std::nullopt},
      {"authmessage = a = b", 80, 443, "a = b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto loaded = LoadSettings(c.text);
    EXPECT_EQ(loaded->settings->port, c.port);
    EXPECT_EQ(loaded->settings->sport, c.sport);
    EXPECT_EQ(loaded->settings->authmessage, c.authmessage);
    // Only the out-of-range port may leave a notable log entry; "port=abc" and lines without a
    // usable key pass without one. The string_view makes this compare characters, where a bare
    // const char* would compare addresses.
    EXPECT_EQ(loaded->log.Notable().empty(), std::string_view(c.text) != "port=70000");
  }
}

TEST(SettingsRead, LaterLinesWinButEmptyValuesChangeNothing) {
  // The second dbase line replaces the first, then the empty one is ignored instead of clearing
  // it. The empty querydsn line shows the same for a default that no earlier line had replaced.
  const auto loaded = LoadSettings("dbase=first\ndbase=second\ndbase=\nquerydsn=\n");
  EXPECT_EQ(loaded->settings->dbase, u"second");
  EXPECT_EQ(loaded->settings->querydsn, u"vantorelQuery");
}

TEST(SettingsRead, MissingFileKeepsEveryDefault) {
  test_support::TempBaseDirectory directory;
  RecordingLog log;
  // The constructor already reads the file, so the log is filled without a call to Read. A file
  // that cannot be opened is reported there, and the object stays usable with its defaults.
  ServerSettings settings(SettingsSource{&log, directory.path(), "absent", false});
  const std::string path = directory.path() + "absent.cfg";
  EXPECT_EQ(settings.config_file, path);
  EXPECT_EQ(log.entries, (std::vector<Entry>{{kMsgConfigFileNotOpened, path}}));
  EXPECT_EQ(settings.port, 80);
  EXPECT_EQ(settings.querydsn, u"vantorelQuery");
  EXPECT_TRUE(settings.password_hash);
  EXPECT_FALSE(settings.Read(path));
  // Nothing was read, so the connection records were never filled.
  EXPECT_TRUE(settings.main_connection.dsn().empty());
  EXPECT_EQ(settings.main_connection.alternatives(), nullptr);
}

TEST(SettingsRead, DefaultsOfTheFieldsNoKeySets) {
  const auto service = LoadSettings("");
  const auto console = LoadSettings("", /*console_mode=*/true);
  const ServerSettings& s = *service->settings;
  EXPECT_EQ(s.config_file, service->directory.path() + "instance.cfg");
  EXPECT_EQ(s.lang, 0);
  EXPECT_EQ(s.oauth_prefix, u"auth");
  EXPECT_EQ(s.delete_files_period, 86400u);
  EXPECT_EQ(s.delete_files_time, 0u);
  // The mask picks the top two bits, and both must be set; the other six bits of this byte are not
  // checked here.
  EXPECT_EQ(s.FlagByteValue(FlagByte::kDatabaseB) & 0xC0, 0xC0);
  EXPECT_FALSE(s.admin_dsn.has_value());
  EXPECT_FALSE(s.archive_admin_dsn.has_value());
  EXPECT_FALSE(s.ips.has_value());
  EXPECT_FALSE(s.sips.has_value());
  EXPECT_FALSE(s.forward.has_value());
  EXPECT_TRUE(s.host_table.empty());
  EXPECT_TRUE(s.cert_pars.empty());
  EXPECT_FALSE(s.changed);
  EXPECT_STREQ(NSquemot::DigestTypeName(s.password_hash), "SHA512");
  // Log flags: event log and database sink on, file off, console by run mode.
  EXPECT_EQ(s.FlagByteValue(FlagByte::kLog), 0x06);
  // Console mode adds the single bit 0x08 to the service value: 0x06 | 0x08 = 0x0E.
  EXPECT_EQ(console->settings->FlagByteValue(FlagByte::kLog), 0x0E);
  // The exact comparison also shows that no dialect bits are set in any record after reading an
  // empty file.
  for (const DbConnectParams* record : {&s.main_connection, &s.archive_connection, &s.admin_connection,
                                        &s.archive_admin_connection, &s.query_connection}) {
    EXPECT_EQ(record->flags(), DbConnectParams::kFallBackToSystemDatabase);
  }
}

// Both directions ignore their argument: an unknown and an empty name give index 0, and index 3
// gives the same name as index 0.
TEST(SettingsRead, LanguageIsAlwaysCzech) {
  EXPECT_EQ(LanguageIndex("german"), 0);
  EXPECT_EQ(LanguageIndex(""), 0);
  EXPECT_EQ(LanguageName(0), "czech");
  EXPECT_EQ(LanguageName(3), "czech");
}

// Each fixture names one situation and the messages reading it gives.
TEST(SettingsRead, FixturesGiveTheirMessages) {
  const std::string data = VANTOREL_SOURCE_DIR "/tests/server_core/data/settings/";
  const struct {
    const char* instance;
    // A warning does not make reading fail: of these fixtures only the unknown digest returns
    // false.
    bool read_result;
    // The whole log is compared, so order and repeats count, and an empty list means the fixture
    // must log nothing at all.
    std::vector<Entry> messages;
  } kFixtures[] = {
      {"files_root_in_web_root", true, {{kMsgFilesRootInWebRoot, std::nullopt}}},
      {"files_root_under_file_prefix", true, {}},
      {"ext_files_in_web_root", true, {{kMsgExtFilesRootInWebRoot, std::nullopt}}},
      {"no_save_file_dir", true, {{kMsgNoSaveFileDir, std::nullopt}}},
      {"query_dsn_is_main_dsn", true, {{kMsgQueryDsnShared, std::nullopt}}},
      {"query_dsn_is_archive_dsn", true, {{kMsgQueryDsnShared, std::nullopt}}},
      {"unknown_password_digest", false, {{kMsgUnknownPasswordDigest, "None-Such"}}},
      {"weak_password_digest", true, {{kMsgWeakPasswordDigest, "crc64"}}},
      {"certificate_single_after_hostname", true, {{kMsgCertificateKeyConflict, "ssl_chain=x.pem"}}},
      {"certificate_host_repeated", true, {{kMsgCertificateHostRepeated, "alpha"}}},
      {"certificate_files_missing",
       true,
       {{kMsgCertificateFilesMissing, "e.pem,"}, {kMsgCertificateFilesMissing, ",d.key"}}},
      {"cert_pars_malformed",
       true,
       {{kMsgCertParsMalformed, "Empty hostname"},
        {kMsgCertParsMalformed, "alpha"},
        {kMsgCertParsMalformed, "=>(RSA) alpha"},
        {kMsgCertParsMalformed, "alpha"}}},
      {"cert_pars_unknown_host", true, {{kMsgCertParsUnknownHost, std::nullopt}}},
      {"cert_pars_bad_parameters", true, {{kMsgCertParsBadParameters, "beta"}, {kMsgCertParsBadParameters, "alpha"}}},
  };
  for (const auto& fixture : kFixtures) {
    SCOPED_TRACE(fixture.instance);
    RecordingLog log;
    ServerSettings settings(SettingsSource{&log, data, fixture.instance, false});
    // The log is compared before the explicit Read below, so it holds only what the constructor's
    // own reading reported. The second reading is there for its return value, which a constructor
    // cannot give.
    EXPECT_EQ(log.entries, fixture.messages);
    EXPECT_EQ(settings.Read(data + fixture.instance + ".cfg"), fixture.read_result);
  }
}

TEST(SettingsRead, UnknownDigestLeavesNoDigestAndStopsTheLastSteps) {
  const auto loaded = LoadSettings("password_hash=none-such\nallviews=true\nfullviews=false");
  EXPECT_FALSE(loaded->settings->password_hash);
  // The allviews line would normally force fullviews on, but that happens after the digest check,
  // which ends the reading early. The value from the file, false, therefore remains.
  EXPECT_FALSE(loaded->settings->Flag(flag::fullviews));

  const struct {
    const char* line;
    const char* name;
  } kKnown[] = {{"password_hash=crc64", "crc64"},
                {"password_hash=crc32", "crc32"},
                {"password_hash=SHA256", "SHA256"},
                {"password_hash=", "SHA512"}};
  for (const auto& c : kKnown) {
    SCOPED_TRACE(c.line);
    const auto known = LoadSettings(c.line);
    // ASSERT leaves the test at once, so DigestTypeName is never called with an empty digest.
    ASSERT_TRUE(known->settings->password_hash);
    EXPECT_STREQ(NSquemot::DigestTypeName(known->settings->password_hash), c.name);
  }
  // The savefiledir line keeps the message about a missing save folder out of the log, so the full
  // list of entries can be compared.
  const auto md5 = LoadSettings("password_hash=MD5\nsavefiledir=/s");
  EXPECT_EQ(md5->log.entries, (std::vector<Entry>{{kMsgWeakPasswordDigest, "MD5"}}));
  EXPECT_TRUE(LoadSettings("password_hash=sha256\nsavefiledir=/s")->log.entries.empty());
}

TEST(SettingsRead, AllViewsTurnsFullViewsOn) {
  // Here fullviews=false comes last in the file and still loses, so allviews is applied after all
  // lines are read and not at its own line. The second check shows that false stands when allviews
  // is absent.
  const auto loaded = LoadSettings("allviews=true\nfullviews=false");
  EXPECT_TRUE(loaded->settings->Flag(flag::fullviews));
  EXPECT_FALSE(LoadSettings("fullviews=false")->settings->Flag(flag::fullviews));
}

TEST(SettingsRead, DatabasePasswordInAFileOthersCanReadIsWarnedAbout) {
  const struct {
    const char* text;
    // Read permission for either the group (0640) or others (0604) is enough for the warning. With
    // 0644 an empty password or a user name alone gives none, since there is no password in the
    // file to expose.
    mode_t mode;
    bool warned;
  } kCases[] = {
      {"db_password=secret\nsavefiledir=/s", 0600, false}, {"db_password=secret\nsavefiledir=/s", 0640, true},
      {"db_password=secret\nsavefiledir=/s", 0604, true},  {"db_password=\nsavefiledir=/s", 0644, false},
      {"db_userid=sa\nsavefiledir=/s", 0644, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto loaded = LoadSettings(c.text, false, c.mode);
    std::vector<Entry> expected;
    // The expected path is known only after loading, because the file lies in a temporary
    // directory.
    if (c.warned) expected.push_back({kMsgPasswordFileReadable, loaded->settings->config_file});
    EXPECT_EQ(loaded->log.entries, expected);
  }
}

TEST(SettingsRead, DatabaseFileFoldersFallBackToTheDataFolder) {
  const struct {
    const char* text;
    // Each missing folder falls back straight to dbpath, not through another setting: with
    // archdbpath=E:\arch the archive log folder is still D:\data. Setting dblogpath alone fills
    // none of the others.
    WideText dbpath, dblogpath, archdbpath, archdblogpath;
  } kCases[] = {
      {"dbpath=D:\\data", u"D:\\data", u"D:\\data", u"D:\\data", u"D:\\data"},
      {"dbpath=D:\\data\narchdbpath=E:\\arch", u"D:\\data", u"D:\\data", u"E:\\arch", u"D:\\data"},
      {"dblogpath=L:\\log", std::nullopt, u"L:\\log", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto loaded = LoadSettings(c.text);
    EXPECT_EQ(loaded->settings->dbpath, c.dbpath);
    EXPECT_EQ(loaded->settings->dblogpath, c.dblogpath);
    EXPECT_EQ(loaded->settings->archdbpath, c.archdbpath);
    EXPECT_EQ(loaded->settings->archdblogpath, c.archdblogpath);
  }
}

TEST(SettingsRead, ConnectionRecordsFallBackToTheCoreDatabase) {
  const auto loaded = LoadSettings("dsn=Main\ndb_userid=vt\ndb_password=pw\nquerydsn=Query\nsavefiledir=/s");
  const ServerSettings& s = *loaded->settings;
  const struct {
    const char* name;
    const DbConnectParams& record;
    std::u16string_view dsn;
    // A record with its own DSN has no alternative. The others point to a shared core record,
    // which is compared by address: the archive to the database one, both admin records to the
    // server one.
    const DbConnectParams* fall_back;
    // The user and password lines reach four of the records; the query connection does not take
    // them over.
    bool has_user;
  } kRecords[] = {
      {"main", s.main_connection, u"Main", nullptr, true},
      {"archive", s.archive_connection, u"", &CoreDbParams(), true},
      {"admin", s.admin_connection, u"", &CoreServerParams(), true},
      {"archive admin", s.archive_admin_connection, u"", &CoreServerParams(), true},
      {"query", s.query_connection, u"Query", nullptr, false},
  };
  for (const auto& r : kRecords) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.record.dsn(), r.dsn);
    EXPECT_EQ(r.record.alternatives(), r.fall_back);
    if (r.fall_back != nullptr) {
      // In a record without its own DSN the length field holds a marker instead of a character
      // count, and LastDsn follows the alternative to the name at the end of the chain.
      EXPECT_EQ(r.record.dsn_length(), DbConnectParams::kChainDsnLength);
      EXPECT_EQ(r.record.LastDsn(), u"vantorel");
    }
    EXPECT_EQ(r.record.has_user(), r.has_user);
    if (r.has_user) {
      EXPECT_EQ(r.record.user(), u"vt");
      EXPECT_EQ(r.record.password(), u"pw");
    }
    EXPECT_EQ(r.record.flags(), DbConnectParams::kFallBackToSystemDatabase);
  }
  // Without a DSN of its own the query connection keeps its default DSN.
  EXPECT_EQ(LoadSettings("")->settings->query_connection.dsn(), u"vantorelQuery");
}

TEST(SettingsRead, CoreDatabaseRecords) {
  EXPECT_EQ(CoreDbParams().flags(), DbConnectParams::kFallBackToSystemDatabase);
  EXPECT_EQ(CoreDbParams().dsn(), u"vantorel");
  // Here the length is a real count, the eight characters of "vantorel", unlike the chain marker
  // in records that fall back.
  EXPECT_EQ(CoreDbParams().dsn_length(), 8);
  EXPECT_EQ(CoreDbParams().database_name(), u"vantorelCore");
  EXPECT_FALSE(CoreDbParams().has_user());
  EXPECT_EQ(CoreDbParams().alternatives(), nullptr);

  EXPECT_EQ(CoreServerParams().flags(), DbConnectParams::kFallBackToSystemDatabase);
  EXPECT_EQ(CoreServerParams().dsn(), u"vantorel");
  // The server record shares the DSN with the database record but names no database, which is the
  // difference between the two.
  EXPECT_EQ(CoreServerParams().database_name(), u"");
  EXPECT_FALSE(CoreServerParams().has_user());
  // Every call must return the same object, because connection records keep its address as their
  // alternative.
  EXPECT_EQ(&CoreDbParams(), &CoreDbParams());
  EXPECT_NE(&CoreDbParams(), &CoreServerParams());
}

// PostgreSQL has no cross-database reads: once the main connection has
// learned that dialect the settings report the databases as apart.
TEST(SettingsRead, SameDbServerIsOffOnPostgreSql) {
  const struct {
    const char* text;
    uint8_t dialect;
    bool expected;
  } kCases[] = {
      {"", kDialectUnknown, true},
      {"", kDialectSqlServer, true},
      {"", kDialectPostgreSql, false},
      {"same_db_server=false", kDialectSqlServer, false},
  };
  for (const auto& c : kCases) {
    // The dialect is part of the trace because three rows have the same empty text; to_string
    // prints it as a number, not as a character.
    SCOPED_TRACE(std::to_string(c.dialect) + " " + c.text);
    auto loaded = LoadSettings(c.text);
    DbConnectParams& main = loaded->settings->main_connection;
    // The dialect is written into the flags of the live record, as if the connection had learned
    // it. OR is enough because the dialect bits are still zero after loading, and the cast is
    // needed because the operators widen to int.
    main.set_flags(static_cast<uint8_t>(main.flags() | DbConnectParams::kDialectKnown |
                                        (c.dialect << DbConnectParams::kDialectShift)));
    // The answer is worked out at the time of the call, so it follows a dialect learned after the
    // file was read. An explicit false in the file wins even on SQL Server.
    EXPECT_EQ(loaded->settings->SameDbServer(), c.expected);
  }
}

}  // namespace
}  // namespace vantorel
