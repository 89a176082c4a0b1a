// The user-details element of cached users: every attribute in its order
// and escaped, the live state, who sees the rights block, the current role,
// the nested impersonating user and the error forms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/users/get_user_handlers.h"
#include "actions/users/user_details_writer.h"
#include "captured_log.h"
#include "local_time_zone.h"
#include "user_details_fixture.h"

namespace vantorel {
namespace {

using test_support::DetailedUser;
using test_support::DetailTexts;

// anna: every text holds markup characters and Czech letters; she may go
// live and sees herself with her rights. bob holds the manage right. carl
// holds no right and an SMS setting that is neither Y nor P.
std::vector<DetailedUser> DetailedUsers() {
  DetailedUser anna;
  anna.key = 5;
  // The first argument is the user id; the second is put before a fixed word for each further
  // text, so the name becomes the prefix followed by "name".
  anna.texts = DetailTexts(u"ánna<&\"", u"<&\"Žluť ");
  anna.impersonation = u"čarl<\"x\">";
  anna.role = 2;
  anna.division = 7;
  anna.internal_id = 9;
  anna.mail_profile = 44;
  anna.sms = u'Y';
  // The live right shows up as live="true" beside the state; the other three turn on r_db,
  // r_efiles and r_publoads in the rights block.
  anna.rights = {kRightLive, kRightDb, kRightFiles, kRightPublicLoads};
  anna.last_logon = 1700000000;  // 2023-11-14 22:13:20 UTC
  // Given out of order on purpose of the check: the reply lists them ascending, as
  // add-roles="3,4".
  anna.additional_roles = {4, 3};
  DetailedUser bob;
  bob.key = 6;
  bob.texts = DetailTexts(u"bob", u"b-");
  bob.rights = {kRightManage};
  DetailedUser carl;
  carl.key = 7;
  carl.texts = DetailTexts(u"carl", u"c-");
  // Neither Y nor P, so the rights block shows sms="N".
  carl.sms = u'X';
  return {anna, bob, carl};
}

// Stops inside the lang attribute, before its closing quote. The piece that follows in a case
// therefore starts with that quote, whether it brings the state, the current role or the end of
// the element.
constexpr char kAnnaOpen[] =
    R"(<user-details type="ok" id="5" userid="ánna&lt;&amp;&quot;" name="&lt;&amp;&quot;Žluť name" )"
    R"(email="&lt;&amp;&quot;Žluť email" folder="&lt;&amp;&quot;Žluť folder" team="&lt;&amp;&quot;Žluť team" )"
    R"(function="&lt;&amp;&quot;Žluť function" division="7" intid="9" first-name="&lt;&amp;&quot;Žluť first" )"
    R"(last-name="&lt;&amp;&quot;Žluť last" title-before="&lt;&amp;&quot;Žluť before" )"
    R"(title-after="&lt;&amp;&quot;Žluť after" intstr="&lt;&amp;&quot;Žluť intstr" )"
    R"(assistant="&lt;&amp;&quot;Žluť assist" phone="&lt;&amp;&quot;Žluť phone" )"
    R"(mobile="&lt;&amp;&quot;Žluť mobile" address="&lt;&amp;&quot;Žluť address" )"
    R"(notes="&lt;&amp;&quot;Žluť notes" lang="&lt;&amp;&quot;Žluť cs)";
// Starts by closing the value left open by the piece before and itself ends inside add-roles. The
// last logon, 22:13:20 UTC, appears as 23:13:20 because Prague is one hour ahead in November.
constexpr char kAnnaRights[] =
    R"(" r_admin="false" r_power="false" r_db="true" r_efiles="true" r_export="false" r_guest="false" )"
    R"(r_import="false" r_manage="false" r_stat="false" r_unlock="false" r_pubsaves="false" r_publoads="true" )"
    R"(r_fimport="false" r_dorequest="false" r_doaction="false" r_repeat="false" r_impersonate="false" role="2" )"
    R"(sms="Y" lastlogon="2023-11-14 23:13:20" mailprofile="44" impersonate="čarl&lt;&quot;x&quot;&gt;" )"
    R"(add-roles="3,4)";
// Carl's division and internal id were not set, so the defaults 1 and 0 appear.
constexpr char kCarlOpen[] =
    R"(<user-details type="ok" id="7" userid="carl" name="c-name" email="c-email" folder="c-folder" )"
    R"(team="c-team" function="c-function" division="1" intid="0" first-name="c-first" last-name="c-last" )"
    R"(title-before="c-before" title-after="c-after" intstr="c-intstr" assistant="c-assist" phone="c-phone" )"
    R"(mobile="c-mobile" address="c-address" notes="c-notes" lang="c-cs)";
// Ends inside impersonate, not add-roles: a user without additional roles gets no add-roles
// attribute. An unset last logon and mail profile are written as empty values.
constexpr char kCarlRights[] =
    R"(" r_admin="false" r_power="false" r_db="false" r_efiles="false" r_export="false" r_guest="false" )"
    R"(r_import="false" r_manage="false" r_stat="false" r_unlock="false" r_pubsaves="false" )"
    R"(r_publoads="false" r_fimport="false" r_dorequest="false" r_doaction="false" r_repeat="false" )"
    R"(r_impersonate="false" role="1" sms="N" lastlogon="" mailprofile="" impersonate=")";

// Joins the pieces without a separator, because they break in the middle of attributes.
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text += part;
  return text;
}

struct DetailsCase {
  const char* name;
  int64_t key;
  // The user who asks. The rights block depends on this one compared with key: the same user, or a
  // holder of the manage right, sees it.
  int64_t caller;
  std::optional<uint16_t> role;
  std::optional<int64_t> impersonator;
  // A value of -1 matches none of the users, so online is then false.
  int64_t live_user;  // whom the web server reports live
  std::string expected;
};

class CachedUserDetails : public ::testing::TestWithParam<DetailsCase> {};

TEST_P(CachedUserDetails, WritesTheElementAsTheCallerSeesIt) {
  // The last logon is written in local time; without a fixed zone the expected text would depend
  // on the machine.
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  const auto table = test_support::DetailedTable(DetailedUsers());
  test_support::DetailsHost host(table.get());
  host.web.live_user = GetParam().live_user;
  test_support::CapturedLog log;
  NSquemot::Buffer reply;
  // The null pointer stands where the connection slot goes, so a key missing from the table ends
  // as not found without a database being asked.
  ASSERT_TRUE(WriteUserDetails(host, log, reply, GetParam().key, table->FindByKey(GetParam().caller), GetParam().role,
                               nullptr, GetParam().impersonator));
  EXPECT_EQ(test_support::BufferText(reply), GetParam().expected);
  EXPECT_EQ(host.opens, 0) << "cached users and the error forms need no database";
  EXPECT_TRUE(log.lines().empty());
}

// Online is written only for a user with the live right: carl gets none even when the web server
// reports him live, while anna gets true or false. With an impersonator the outer element ends in
// ">" instead of "/>", holds the nested element and is then closed. Anna's nested element carries
// her rights block although the caller is carl, who could not see it otherwise. The two error
// forms ignore the role and the impersonator given to them.
INSTANTIATE_TEST_SUITE_P(
    Cases, CachedUserDetails,
    ::testing::Values(
        DetailsCase{"OwnDetailsShowTheRightsBlockAndTheLiveState", 5, 5, std::nullopt, std::nullopt, 5,
                    Cat({kAnnaOpen, R"(" valid="true" live="true" online="true)", kAnnaRights, R"("/>)"})},
        DetailsCase{"AnotherCallerSeesNoRightsBlock", 5, 7, std::nullopt, std::nullopt, -1,
                    Cat({kAnnaOpen, R"(" valid="true" live="true" online="false"/>)"})},
        DetailsCase{"AManagerSeesTheRightsBlock", 5, 6, std::nullopt, std::nullopt, 5,
                    Cat({kAnnaOpen, R"(" valid="true" live="true" online="true)", kAnnaRights, R"("/>)"})},
        DetailsCase{"WithoutTheLiveRightNoOnlineState", 7, 5, std::nullopt, std::nullopt, 7,
                    Cat({kCarlOpen, R"(" valid="true" live="false"/>)"})},
        DetailsCase{"TheCurrentRoleComesBeforeTheState", 7, 7, uint16_t{3}, std::nullopt, -1,
                    Cat({kCarlOpen, R"(" current-role="3" valid="true" live="false)", kCarlRights, R"("/>)"})},
        DetailsCase{"TheImpersonatingUserIsNestedWithHerRights", 7, 7, std::nullopt, int64_t{5}, -1,
                    Cat({kCarlOpen, R"(" valid="true" live="false)", kCarlRights, R"(">)", kAnnaOpen,
                         R"(" valid="true" live="true" online="false)", kAnnaRights, R"("/></user-details>)"})},
        DetailsCase{"ANegativeKeyIsNotRecognised", -1, 5, std::nullopt, int64_t{5}, -1,
                    R"(<user-details type="error" id="-1" detail="Nerozpoznane id"/>)"},
        DetailsCase{"AnUnknownUserWithoutADatabaseIsNotFound", 99, 5, uint16_t{2}, std::nullopt, -1,
                    R"(<user-details type="error" id="99" detail="Nenalezen"/>)"}),
    [](const ::testing::TestParamInfo<DetailsCase>& info) { return std::string(info.param.name); });

TEST(LiveUsersListDetails, EachUserAsTheViewerSeesItWithoutARole) {
  const NSquemot::LocalTimeZone zone("Europe/Prague");
  const auto table = test_support::DetailedTable(DetailedUsers());
  test_support::FakeWebServer web;
  web.live_user = 5;
  const UserEntry& anna = *table->FindByKey(5);
  NSquemot::Buffer reply;
  // The three calls append to one buffer, so the expected text is three elements in a row. Carl
  // sees no rights block, bob sees it through his manage right.
  AppendCachedUserDetails(reply, anna, UserDetailsViewer::Of(table->FindByKey(7)), &web);
  AppendCachedUserDetails(reply, anna, UserDetailsViewer::Of(table->FindByKey(6)), &web);
  // Without a viewer there is no rights block, and without a web server online is false; live
  // stays true because it comes from anna's rights.
  AppendCachedUserDetails(reply, anna, UserDetailsViewer::Of(nullptr), nullptr);
  EXPECT_EQ(test_support::BufferText(reply), Cat({kAnnaOpen, R"(" valid="true" live="true" online="true"/>)", kAnnaOpen,
                                                  R"(" valid="true" live="true" online="true)", kAnnaRights, R"("/>)",
                                                  kAnnaOpen, R"(" valid="true" live="true" online="false"/>)"}));
}

TEST(UserDetailsTexts, ControlsAndCharactersXmlRefusesBecomeQuestionMarksAndLongTextsStayWhole) {
  DetailedUser odd;
  odd.key = 1;
  // U+0001 is not allowed in XML and becomes a question mark. The carriage return is written as a
  // character reference, since a parser would otherwise turn it into a line feed; tab and line
  // feed stay as they are.
  odd.texts = DetailTexts(u"a\x01\r\t\n'b", u"");
  // Fills the name to the fixture's text length with a character that grows from one to five when
  // escaped, so the output is far longer than the stored text.
  odd.texts[1] = std::u16string(test_support::kDetailedTextLength, u'&');
  // Three different outcomes: U+FFFE becomes a question mark, the lone surrogate becomes U+FFFD
  // (bytes EF BF BD), and the valid pair for U+1F600 becomes its four UTF-8 bytes.
  odd.texts[2] = u"\xFFFE\xD800x\U0001F600";
  const auto table = test_support::DetailedTable({odd});
  NSquemot::Buffer reply;
  AppendCachedUserDetails(reply, *table->FindByKey(1), {}, nullptr);
  const std::string text = test_support::BufferText(reply);
  // The expected text runs across three attributes, from userid over the whole name to the start
  // of folder, so a lost or cut character anywhere between them fails the search.
  EXPECT_NE(text.find(R"(userid="a?&#x0D;)"
                      "\t\n"
                      R"(&apos;b" name=")" +
                      [] {
                        std::string amps;
                        for (int i = 0; i < test_support::kDetailedTextLength; ++i) amps += "&amp;";
                        return amps;
                      }() +
                      R"(" email="?)"
                      "\xEF\xBF\xBD"
                      "x\xF0\x9F\x98\x80\" folder=\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.size() - 3), "\"/>") << "the element is never cut";
}

}  // namespace
}  // namespace vantorel
