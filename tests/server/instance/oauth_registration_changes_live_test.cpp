// The service clients' registrations the context keeps for the token
// endpoint, on a prepared instance whose registrations may be removed and
// their secrets erased: a change made through save-document, erase-document or
// remove-document applies to the very next load (the secret erased, the
// registration marked deleted or removed), while a change made
// behind the instance's back waits for the entry to go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "database/server_database.h"
#include "erase_documents_live.h"
#include "users/oauth_client_cache.h"

namespace vantorel {
namespace {

class OAuthRegistrationChangesLive : public EraseDocumentsLiveBase {
 protected:
  void SetUp() override {
    EraseDocumentsLiveBase::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    definitions_dir_ = test_support::WriteEraseDefinitions(
        definitions_,
        {{"<document name=\"x_oauth_registr\" short=\"oathr\">",
          "<document name=\"x_oauth_registr\" short=\"oathr\" removable=\"true\" trash-only=\"false\">"},
         {"name=\"hdr_clnscr\" x-source=\"/hdr_clnscr\" d-type=\"varc(100)\"",
          "name=\"hdr_clnscr\" x-source=\"/hdr_clnscr\" d-type=\"varc(100)\" erase=\"hash\" erase-value=\"-\""}});
  }

  // A service client's registration saved through the context; its key.
  static std::string SaveRegistration(AppContext& context, const std::string& client, const std::string& secret) {
    return SaveOne(context, "<x_oauth_registr dkey='#r'><hdr_clnid changed='true'>" + client +
                                "</hdr_clnid><hdr_clnscr changed='true'>" + secret +
                                "</hdr_clnscr><hdr_rdrur changed='true'/><hdr_addt changed='true'>a</hdr_addt>"
                                "<hdr_type changed='true'>r</hdr_type><hdr_user changed='true'>0</hdr_user>"
                                "</x_oauth_registr>");
  }

  // The secret digest of `client`'s registration as the context loads it;
  // nothing when there is none.
  static std::optional<SecretDigest> Loaded(AppContext& context, const std::string& client) {
    test_support::CapturedLog log;
    std::unique_ptr<ServerDatabase> holder;
    std::unique_ptr<OAuthGrant> grant;
    EXPECT_TRUE(context.LoadOAuthClient(log, holder, client, grant, std::nullopt)) << Lines(log);
    if (!grant) return std::nullopt;
    EXPECT_TRUE(grant->client_secret_digest.has_value()) << client;
    return grant->client_secret_digest.value_or(SecretDigest{});
  }
};

TEST_F(OAuthRegistrationChangesLive, AnActionsChangeAppliesToTheNextLoad) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    struct Case {
      const char* name;
      const char* client;
      // The request, "{K}" standing for the registration's key.
      std::string request;
      std::optional<std::string> secret_after;  // nothing: no registration
    };
    const Case cases[] = {
        {"a new secret saved", "rotor",
         "<save-document><x_oauth_registr dkey='{K}'><hdr_clnscr changed='true'>two</hdr_clnscr>"
         "</x_oauth_registr></save-document>",
         "two"},
        {"marked deleted by a save", "trashed",
         "<save-document><x_oauth_registr dkey='{K}'><xc_del changed='true'>1</xc_del></x_oauth_registr>"
         "</save-document>",
         std::nullopt},
        // The secret is erased: the row stays with the erase value.
        {"erased", "doomed", "<erase-document><item type='x_oauth_registr' pdk='{K}'/></erase-document>", "-"},
        {"removed", "gone", "<remove-document><item type='x_oauth_registr' pdk='{K}'/></remove-document>",
         std::nullopt},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string key = SaveRegistration(context, c.client, "one");
      ASSERT_FALSE(key.empty());
      ASSERT_EQ(Loaded(context, c.client), DigestOfSecret("one"));
      // Kept: a change the instance did not make is not seen yet.
      Execute(*main, "UPDATE rt_xoathr SET hdr_clnscr = 'behind' WHERE pdk = " + key);
      ASSERT_EQ(Loaded(context, c.client), DigestOfSecret("one"));
      ASSERT_GT(context.ClientCache()->size(), 0u);

      std::string request = c.request;
      request.replace(request.find("{K}"), 3, key);
      std::string reply;
      EXPECT_TRUE(RunDocumentRequest(context, 1, true, request, reply)) << reply;
      const std::optional<SecretDigest> expected =
          c.secret_after ? std::optional<SecretDigest>(DigestOfSecret(*c.secret_after)) : std::nullopt;
      EXPECT_EQ(Loaded(context, c.client), expected);
    }
  })) << Lines(world.log.captured);
}

// The same copy with a meta field on the registrations, which role 1 may
// write: set-metadata on a registration empties the cache too.
class OAuthRegistrationMetadataLive : public OAuthRegistrationChangesLive {
 protected:
  void SetUp() override {
    OAuthRegistrationChangesLive::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    namespace fs = std::filesystem;
    const auto change = [](const fs::path& file, const std::string& from, const std::string& to) {
      std::ifstream in(file);
      std::stringstream read;
      read << in.rdbuf();
      std::string text = read.str();
      const std::size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
      std::ofstream(file, std::ios::trunc) << text;
    };
    const std::string archived = "<field xds-id=\"322\" name=\"xc_arch\"";
    change(fs::path(definitions_dir_) / "R0000001/history.dad", archived,
           "<field xds-id=\"323\" name=\"xc_memo\" x-source=\"/xc_memo\" d-type=\"varc(50)\" nullable=\"true\" "
           "meta=\"true\"/>\n  " +
               archived);
    change(fs::path(definitions_dir_) / "R0000001/role.dad", archived,
           "<field xds-id=\"323\" name=\"xc_memo\"/>\n  " + archived);
  }
};

TEST_F(OAuthRegistrationMetadataLive, SetMetadataEmptiesTheCache) {
  test_support::InstanceWorld world{{"Alpha"}};
  ASSERT_TRUE(Start(world, nullptr, [&](ServerInstance& instance) {
    AppContext& context = *instance.app_context();
    const std::unique_ptr<Database> main = Owner(kMain);
    // Meta fields get no column from the installation.
    Execute(*main, "ALTER TABLE rt_xoathr ADD COLUMN xc_memo varchar(50)");
    const std::string key = SaveRegistration(context, "noted", "one");
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(Loaded(context, "noted"), DigestOfSecret("one"));
    Execute(*main, "UPDATE rt_xoathr SET hdr_clnscr = 'behind' WHERE pdk = " + key);
    ASSERT_EQ(Loaded(context, "noted"), DigestOfSecret("one"));
    std::string reply;
    EXPECT_TRUE(RunDocumentRequest(context, 1, true,
                                   "<set-metadata><document dkey='" + key +
                                       "' type='x_oauth_registr'><meta name='xc_memo' value='m'/></document>"
                                       "</set-metadata>",
                                   reply))
        << reply;
    EXPECT_EQ(Loaded(context, "noted"), DigestOfSecret("behind"));
  })) << Lines(world.log.captured);
}

}  // namespace
}  // namespace vantorel
