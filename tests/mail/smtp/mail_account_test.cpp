// Mail accounts made from a profile and from settings: what each side keeps,
// the sender name, the folder table, the counters and the option names.
#include "mail/smtp/mail_account.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encoding/base64.h"
#include "mail_test_host.h"

namespace vantorel {
namespace {

// Builds mail accounts over a test host and reads back what construction, the counters and the
// option byte leave visible. Many of the tests take the filled row from here, change the columns
// they are about, and pass it to the constructor with folder rows and the host's log. SMTP results
// are then read from the account itself and IMAP results from its session. The host is declared
// before the account in each test, so it outlives the account that holds its address. Columns not
// set here matter as well, since some tests expect their defaults to give empty results.
MailProfileRow AccountTestProfile() {
  MailProfileRow profile;
  profile.pdk = 31;
  profile.hdr_prfnm = u"Podatelna";
  profile.smtp_srvr = u"smtp.example.test";
  profile.smtp_port = 587;
  profile.smtp_sgnn = u"STLS PLAIN";
  profile.smtp_usrid = u"podatelna";
  profile.smtp_pssw = u"smtp-heslo";
  profile.fdk1 = 4;
  profile.smtp_scp = "smtp.send";
  profile.hdr_frmadd = u"podatelna@example.test";
  profile.imap_srvr = u"imap.example.test";
  profile.imap_port = 993;
  profile.imap_sgnn = u"SSL";
  profile.imap_usrid = u"imap-user";
  profile.imap_pssw = u"imap-heslo";
  profile.fdk2 = 5;
  profile.imap_scp = "imap.read";
  profile.hdr_mlusr = 900;
  profile.mthd_new = u"mail-new";
  profile.mthd_dlt = u"mail-deleted";
  profile.imap_grnl = 40;
  return profile;
}

// A plain ASCII name is kept as it stands, space included, while a name with other letters becomes
// one Base64 word over its UTF-8 bytes. The single letter in the last row is the two bytes C5 BD,
// so it reads =?UTF-8?B?xb0=?= when prepared.
TEST(MailAccountTest, SenderNameIsKeptOrOneEncodedWord) {
  const struct {
    std::u16string name;
    std::string utf8;
    bool encoded;
  } cases[] = {
      {u"Podatelna Brno", "Podatelna Brno", false},
      {u"Podateln\u00E1 \u00DA\u0159ad",
       "Podateln\xC3\xA1 \xC3\x9A\xC5\x99"
       "ad",
       true},
      {u"\u017D", "\xC5\xBD", true},
  };
  mail_test::TestMailHost host;
  for (const auto& row : cases) {
    MailProfileRow profile = AccountTestProfile();
    profile.hdr_sndnm = row.name;
    MailAccount account(&host, profile, {}, &host.log);
    const std::string& prepared = account.sender_name();
    if (!row.encoded) {
      EXPECT_EQ(prepared, row.utf8);
      continue;
    }
    const std::string prefix = "=?UTF-8?B?";
    // This has to stop the test on failure: the payload length below is the size minus 12 in
    // unsigned arithmetic, which would wrap for a shorter text.
    ASSERT_GT(prepared.size(), prefix.size() + 2);
    EXPECT_EQ(prepared.substr(0, prefix.size()), prefix);
    EXPECT_EQ(prepared.substr(prepared.size() - 2), "?=");
    // The second name contains a space, so this fails if only the accented letters were encoded.
    EXPECT_EQ(prepared.find(' '), std::string::npos) << "one word";
    const std::string payload = prepared.substr(prefix.size(), prepared.size() - prefix.size() - 2);
    // Base64 never decodes to more bytes than it has characters, so the payload's size is room
    // enough; the string is cut to the real length afterwards.
    std::string decoded(payload.size(), '\0');
    const auto length = NSquemot::Base64Decode(payload.data(), static_cast<int64_t>(payload.size()), decoded.data(),
                                               static_cast<int64_t>(decoded.size()), false);
    ASSERT_GE(length, 0);
    decoded.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(decoded, row.utf8) << "exactly the UTF-8 bytes, no terminator";
  }
  // The shared row leaves hdr_sndnm unset, and the sender name then stays empty instead of
  // becoming an encoded word with nothing in it.
  MailProfileRow unnamed = AccountTestProfile();
  MailAccount account(&host, unnamed, {}, &host.log);
  EXPECT_TRUE(account.sender_name().empty());
  EXPECT_EQ(account.from_address(), "podatelna@example.test");
}

TEST(MailAccountTest, LongSenderNamesAndAddressesAreKeptWhole) {
  mail_test::TestMailHost host;
  MailProfileRow profile = AccountTestProfile();
  profile.hdr_sndnm = std::u16string(200, u'\u0161');
  profile.hdr_frmadd = std::u16string(300, u'a') + u"@example.test";
  MailAccount account(&host, profile, {}, &host.log);
  // The letter takes two bytes in UTF-8, so 200 of them make 400 bytes. Base64 turns those into
  // 134 groups of four, 536 characters, and with the 10-character prefix and the 2-character
  // ending the name is 548 long.
  EXPECT_EQ(account.sender_name().size(), 10 + 4 * ((400 + 2) / 3) + 2);
  // 300 letters plus the 13 characters of the domain part with its @ sign.
  EXPECT_EQ(account.from_address().size(), 313U);
}

// The kept limit lies between 1 and 63: a column of 0 gives 63, and so does anything above 63. The
// current limit starts out equal to the configured one.
TEST(MailAccountTest, MostIdleConnectionsFromTheProfile) {
  const struct {
    std::uint8_t column;
    std::uint8_t kept;
  } cases[] = {{0, 63}, {1, 1}, {63, 63}, {64, 63}, {200, 63}};
  mail_test::TestMailHost host;
  for (const auto& row : cases) {
    MailProfileRow profile = AccountTestProfile();
    profile.imap_mxnmoflg = row.column;
    MailAccount account(&host, profile, {}, &host.log);
    // The conversion to int makes a failure print the number; a std::uint8_t would be streamed as
    // a character.
    EXPECT_EQ(account.session().max_idle_connections(), row.kept) << int{row.column};
    EXPECT_EQ(account.session().current_max_idle_connections(), row.kept) << int{row.column};
  }
}

// The first row to claim a name or a placeholder keeps it, and a row without a name is refused.
// Names and placeholders are both compared without regard to case, so three of the seven rows
// remain: /Work, /Posted and the first Czech one.
TEST(MailAccountTest, FolderRowsThatTheTableRefusesAreLeftOut) {
  const std::vector<FolderRow> rows = {
      {31, u"/Work", u"", kFolderRowPreferred},
      {31, u"/WORK", u"", 0},  // the same name in another case
      {31, u"", u"[SPAM]", 0},
      {31, u"/Posted", u"[SENT]", 0},
      {31, u"/Sent", u"[sent]", 0},  // the same placeholder
      {31, u"/Ko\u0161", u"[DELETED]", kFolderRowSubfolders},
      {31, u"/KO\u0160", u"", 0},  // Czech letters compare without case too
  };
  mail_test::TestMailHost host;
  MailAccount account(&host, AccountTestProfile(), rows, &host.log);
  const ImapSession& session = account.session();
  EXPECT_EQ(account.session().folder_table().size(), 3U);
  ASSERT_NE(session.FindFolderEntry(u"/work"), nullptr);
  // The flags tell the two spellings apart: the refused /WORK row carries 0, so this fails if the
  // later row replaced the first.
  EXPECT_EQ(session.FindFolderEntry(u"/work")->flags, kFolderRowPreferred);
  // The name itself was free, but the row is refused as a whole because /Posted already holds its
  // placeholder.
  EXPECT_EQ(session.FindFolderEntry(u"/Sent"), nullptr);
  EXPECT_EQ(session.FindFolderEntryByPlaceholder(u"[SENT]")->name, u"/Posted");
  EXPECT_EQ(session.FindFolderEntryByPlaceholder(u"[SPAM]"), nullptr);
  EXPECT_EQ(session.FindFolderEntry(u"/ko\u0161")->flags, kFolderRowSubfolders);
}

TEST(MailAccountTest, TheProfileConfiguresBothSides) {
  mail_test::TestMailHost host;
  MailProfileRow profile = AccountTestProfile();
  profile.sntstt_psscnt = true;
  profile.sntstt_avdfl = true;
  profile.imap_avdund = true;
  profile.fldr_ngtlst = true;
  profile.imap_mlinpr = 12;
  MailAccount account(&host, profile, {}, &host.log);

  // Equality rather than a bit test: the other two switches turned on above belong to the session
  // and must not show up among the account's settings.
  EXPECT_EQ(account.settings(), kSettingPassCount | kSettingAvoidFiles);
  EXPECT_EQ(account.profile_id(), 31);
  EXPECT_EQ(account.profile_name(), u"Podatelna");
  EXPECT_EQ(account.service_user_id(), 900);
  EXPECT_EQ(account.smtp_server(), u"smtp.example.test");
  EXPECT_EQ(account.smtp_port(), 587);
  EXPECT_EQ(account.smtp_options(), u"STLS PLAIN");
  EXPECT_EQ(account.smtp_credentials().UserName(), "podatelna");
  EXPECT_EQ(account.smtp_credentials().Password(), "smtp-heslo");
  EXPECT_EQ(account.smtp_oauth_profile_id(), 4);
  EXPECT_EQ(account.smtp_oauth_scope(), "smtp.send");
  // The option words are kept only as text at this point; constructing the account does not turn
  // them into option bits.
  EXPECT_EQ(account.option_byte(), 0);

  const ImapSession& session = account.session();
  EXPECT_EQ(session.Log(), &host.log);
  EXPECT_EQ(session.host(), u"imap.example.test");
  EXPECT_EQ(session.port(), 993);
  EXPECT_EQ(session.options_text(), u"SSL");
  EXPECT_EQ(session.UserName(), "imap-user");
  EXPECT_EQ(session.Password(), "imap-heslo");
  EXPECT_EQ(session.OAuthProfileId(), 5);
  EXPECT_EQ(session.OAuthScope(), "imap.read");
  EXPECT_TRUE(session.IsNegativeFolderList());
  EXPECT_EQ(session.mlinpr(), 12);
  EXPECT_EQ(session.FetchBatchSize(), 40);
  // The sense is inverted here: imap_avdund set to true means that undelete is not allowed.
  EXPECT_FALSE(session.AllowsUndelete());
  EXPECT_EQ(session.Account(), &account);
  EXPECT_EQ(session.AccountId(), 31);
  ASSERT_NE(session.NewMessageMethod(), nullptr);
  EXPECT_EQ(*session.NewMessageMethod(), u"mail-new");
  EXPECT_EQ(session.ChangedMessageMethod(), nullptr) << "an empty column gives no method";
  EXPECT_EQ(*session.DeletedMessageMethod(), u"mail-deleted");
}

// An empty server name switches its side off even when the user, password and folder rows are
// filled in. The session then keeps its own defaults, among them no log, 63 idle connections and
// undelete allowed.
TEST(MailAccountTest, AProfileWithoutServersLeavesThatSideUnset) {
  mail_test::TestMailHost host;
  MailProfileRow profile = AccountTestProfile();
  profile.smtp_srvr.clear();
  profile.imap_srvr.clear();
  const std::vector<FolderRow> rows = {{31, u"/Work", u"", 0}};
  MailAccount account(&host, profile, rows, &host.log);
  EXPECT_TRUE(account.smtp_credentials().empty());
  const ImapSession& session = account.session();
  EXPECT_EQ(session.Log(), nullptr);
  EXPECT_TRUE(session.host().empty());
  EXPECT_EQ(session.PlainCredentials(), nullptr);
  EXPECT_EQ(session.folder_table().size(), 0U);
  EXPECT_EQ(session.max_idle_connections(), 63);
  EXPECT_TRUE(session.AllowsUndelete());
  EXPECT_TRUE(host.log.lines.empty()) << "no probe, no message";
}

// One server, port and user serve both sides here, but the conditions differ. The IMAP side
// depends on the server alone and takes the user without a password, whereas the SMTP credentials
// need user and password and are made even without a server, unlike those from a profile.
TEST(MailAccountTest, TheSettingsConstructorSetsTheImapSideOnlyWithAServer) {
  const struct {
    std::u16string server;
    std::u16string user;
    std::u16string password;
    bool smtp_credentials;
    bool imap_side;
  } cases[] = {
      {u"mail.example.test", u"tester", u"heslo", true, true},
      {u"mail.example.test", u"tester", u"", false, true},  // SMTP wants both parts
      {u"", u"tester", u"heslo", true, false},
  };
  mail_test::TestMailHost host;
  for (const auto& row : cases) {
    const SmtpSettings settings{row.server, 465, u"SSL XOAUTH", row.user, row.password, 8, "scope"};
    const auto account = MailAccount::MailAccountFromSettings(&host, 77, settings);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->profile_id(), 0);
    EXPECT_EQ(account->service_user_id(), 77);
    EXPECT_EQ(account->settings(), 0);
    // The SMTP values are stored as given, so an empty server still comes with port 465, while the
    // session's port stays 0.
    EXPECT_EQ(account->smtp_server(), row.server);
    EXPECT_EQ(account->smtp_port(), 465);
    EXPECT_EQ(account->smtp_oauth_profile_id(), 8);
    EXPECT_EQ(!account->smtp_credentials().empty(), row.smtp_credentials);
    const ImapSession& session = account->session();
    EXPECT_EQ(session.host(), row.imap_side ? row.server : u"");
    EXPECT_EQ(session.port(), row.imap_side ? 465 : 0);
    EXPECT_EQ(session.options_text(), row.imap_side ? u"SSL XOAUTH" : u"");
    EXPECT_EQ(session.UserName(), row.imap_side ? "tester" : "");
    EXPECT_EQ(session.OAuthProfileId(), row.imap_side ? 8 : 0);
    EXPECT_EQ(session.NewMessageMethod(), nullptr);
  }
}

// Without an earlier answer GetCounters returns the totals; given one, it returns the growth since
// then, counter by counter.
TEST(MailAccountTest, CountersAgainstTheirOwnLastAnswer) {
  mail_test::TestMailHost host;
  MailAccount account(&host, AccountTestProfile(), {}, &host.log);
  account.CountOperationRecorded();
  account.CountUntaggedLine();
  account.CountUntaggedLine();
  account.CountHandedOver();
  const MailCounters first = account.GetCounters(nullptr);
  EXPECT_EQ(first.operations_recorded, 1U);
  EXPECT_EQ(first.messages_sent, 0U);
  EXPECT_EQ(first.untagged_lines, 2U);
  EXPECT_EQ(first.messages_handed_over, 1U);
  EXPECT_EQ(first.reserved, 0U);

  const MailCounters unchanged = account.GetCounters(&first);
  EXPECT_EQ(unchanged.operations_recorded, 0U);
  EXPECT_EQ(unchanged.messages_sent, 0U);
  EXPECT_EQ(unchanged.untagged_lines, 0U);
  EXPECT_EQ(unchanged.messages_handed_over, 0U);
  EXPECT_EQ(unchanged.reserved, 0U);

  account.CountUntaggedLine();
  // The total of untagged lines is now 3 and the earlier answer holds 2, so the difference is 1.
  const MailCounters delta = account.GetCounters(&first);
  EXPECT_EQ(delta.untagged_lines, 1U);
  EXPECT_EQ(delta.operations_recorded, 0U);
}

// Bits 1 and 2 choose the login and bits 3 and 4 the security; the remaining bits must not change
// the text, which is why all 256 values are tried. Security value 3 has no word of its own and
// reads like 0.
TEST(MailAccountTest, OptionTextAndNamesForEveryOptionByte) {
  const char* const security_words[] = {"NOCR", "SSL", "STLS", "NOCR"};
  const char* const security_names[] = {"NONE", "SSL", "STARTTLS", "NONE"};
  const char* const login_words[] = {" LOGIN", " PLAIN", " CRAM-MD5", " XOAUTH2"};
  const char* const login_names[] = {"LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2"};
  mail_test::TestMailHost host;
  MailAccount account(&host, AccountTestProfile(), {}, &host.log);
  for (int byte = 0; byte < 256; ++byte) {
    account.SetOptionByte(static_cast<std::uint8_t>(byte));
    const int security = (byte >> 3) & 3;
    const int login = (byte >> 1) & 3;
    EXPECT_EQ(account.OptionText(), std::string(security_words[security]) + login_words[login]) << byte;
    EXPECT_STREQ(account.SecurityName(), security_names[security]) << byte;
    EXPECT_STREQ(account.AuthName(), login_names[login]) << byte;
    EXPECT_LT(account.OptionText().size(), 33U) << "fits the reply's 33-byte field";
  }
  // 0x2F shifted right by 3 is 5, whose low two bits give 1, SSL; shifted right by 1 it is 23,
  // whose low two bits give 3, XOAUTH2.
  account.SetOptionByte(0x2F);  // down, XOAUTH2, TLS from the start, PIPELINING
  EXPECT_EQ(account.OptionText(), "SSL XOAUTH2");
}

TEST(MailAccountTest, StopRequestsAndMessageNumbersComeFromTheOwner) {
  mail_test::TestMailHost host;
  MailAccount account(&host, AccountTestProfile(), {}, &host.log);
  ImapFolder folder(&account.session(), "INBOX", "");
  EXPECT_FALSE(account.IsStopRequested());
  EXPECT_FALSE(account.IsSet());
  // The flag is changed after the account was built, so the account has to ask its host on each
  // call rather than keep a copy.
  host.stop = true;
  EXPECT_TRUE(account.IsStopRequested());
  EXPECT_TRUE(account.IsSet()) << "the SMTP socket's waits end";
  // The folder reaches the numbers through its session, and the session's own request continues
  // the same sequence, so no number is given out twice.
  EXPECT_EQ(folder.NextMessageNumber(), 1001);
  EXPECT_EQ(account.session().NextMessageNumber(), 1002);
}

TEST(MailAccountTest, DestroyingAnAccountStopsAndEmptiesItsSession) {
  mail_test::TestMailHost host;
  // The empty span is spelled out because std::make_unique cannot deduce an argument type from
  // bare braces.
  auto account = std::make_unique<MailAccount>(&host, AccountTestProfile(), std::span<const FolderRow>{}, &host.log);
  ImapSession& session = account->session();
  session.SetNegativeFolderList(true);
  for (const char* name : {"INBOX", "Sent", "Work"}) {
    // The session takes ownership of each folder, while the folder keeps a plain pointer back to
    // the session.
    ASSERT_TRUE(session.AddFolder(std::make_unique<ImapFolder>(&session, name, "")));
  }
  // The session is part of the account, so the reference taken above dangles from here on and must
  // not be used.
  account.reset();  // AddressSanitizer reports any folder that outlives its maps
}

}  // namespace
}  // namespace vantorel
