// The registration routines against the live server's procedures: a taken
// reference drawn again, a long stored request read whole, the listing's
// order and escaping, the placeholder list at its limit, and the uses a
// look-up takes and a give-back returns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "actions/registrations/registration_placeholders.h"
#include "actions/registrations/registration_routines.h"
#include "definitions/system_procedures/registration_procedures.h"
#include "foundation/buffer/buffer.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

// Runs the routines against a real schema: SetUp builds it and adds the owner, Simple makes the
// smallest registration for that owner, Add stores it and hands back its reference, and Count
// reads the remaining uses past the routines. The tests then compare what a routine reports with
// what the row holds.
class LiveRegistrationRoutines : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it must be
    // asked for here; otherwise Build would run without a usable database.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    // Key 1 is the uid that Simple gives its registrations and the owner the tests expect back.
    Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna')");
  }

  // The expectation doesn't stop the test, so the reference is zero-filled first: if nothing is
  // written to it, the caller gets an empty string.
  std::string Add(const NewRegistration& registration, const RegistrationRandom& random = SecureRegistrationRandom()) {
    RegistrationRef ref{};
    EXPECT_TRUE(AddRegistration(db_, &log_, registration, ref, random)) << test_support::Joined(log_);
    return ref.data();
  }

  static NewRegistration Simple(std::u16string request) {
    NewRegistration registration;
    registration.uid = 1;
    registration.type = u"mail";
    registration.request = std::move(request);
    return registration;
  }

  // A null count becomes -1, which keeps a row without a count apart from one whose uses have run
  // down to 0.
  long Count(const std::string& ref) {
    return QueryInt(db_, (u"SELECT coalesce(cnt, -1) FROM tblregister WHERE ref = '" +
                          std::u16string(ref.begin(), ref.end()) + u"'")
                             .c_str());
  }
};

TEST_F(LiveRegistrationRoutines, ATakenReferenceIsDrawnAgain) {
  // Sixteen bytes of value 1 become 32 hex digits, "01" sixteen times, so this reference is known
  // beforehand.
  const RegistrationRandom ones = [](void* area, std::size_t count) { std::memset(area, 1, count); };
  EXPECT_EQ(Add(Simple(u"<request/>"), ones), "01010101010101010101010101010101");
  uint8_t draw = 0;
  // The first draw gives all ones, which the row above already holds, and the second gives all
  // twos. A final draw of 2 thus means one collision and one success.
  const RegistrationRandom counting = [&draw](void* area, std::size_t count) { std::memset(area, ++draw, count); };
  EXPECT_EQ(Add(Simple(u"<request/>"), counting), "02020202020202020202020202020202");
  EXPECT_EQ(draw, 2);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister"), 2);
}

TEST_F(LiveRegistrationRoutines, ALongRequestIsReadWholeAndALookUpTakesAUseTheGiveBackReturns) {
  // The loop adds 13 characters at a time, ending at 100,015 with the closing tag; the ž lies
  // outside Latin-1, so narrowing on the way would show.
  std::u16string request = u"<request>";
  while (request.size() < 100000) request += u"<uuid x=\"ž\"/>";
  request += u"</request>";
  NewRegistration registration = Simple(request);
  registration.count = 2;
  registration.response = u"done.htm";
  registration.redirect_response = true;
  const std::string ref = Add(registration);

  FoundRegistration found;
  ASSERT_TRUE(FindRegistration(db_, &log_, ref, found)) << test_support::Joined(log_);
  EXPECT_TRUE(found.found);
  EXPECT_TRUE(found.valid);
  // The look-up reports the count it met, 2, although the row already holds 1 when Count reads it
  // below.
  EXPECT_EQ(found.count, 2) << "as before the use was taken";
  EXPECT_EQ(found.login, kNoRegistrationValue);
  EXPECT_EQ(found.impersonate, kNoRegistrationValue);
  EXPECT_EQ(found.response, u"done.htm");
  EXPECT_TRUE(found.redirect_response);
  ASSERT_TRUE(found.request.has_value());
  EXPECT_EQ(found.request->size(), request.size());
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print both long texts.
  EXPECT_TRUE(*found.request == request);
  EXPECT_EQ(Count(ref), 1);

  // Despite its name, this raises the stored count, here from 1 back to 2.
  ASSERT_TRUE(DecrementRegistration(db_, &log_, ref)) << test_support::Joined(log_);
  EXPECT_EQ(Count(ref), 2);
  // Two look-ups take the count from 2 to 0 and are still valid; the third finds 0, is refused and
  // must not push the count below it.
  ASSERT_TRUE(FindRegistration(db_, &log_, ref, found));
  ASSERT_TRUE(FindRegistration(db_, &log_, ref, found));
  EXPECT_TRUE(found.valid);
  ASSERT_TRUE(FindRegistration(db_, &log_, ref, found));
  EXPECT_FALSE(found.valid) << "used up";
  EXPECT_EQ(Count(ref), 0);

  // The struct still holds the previous row, so found must be reset for an unknown reference.
  ASSERT_TRUE(FindRegistration(db_, &log_, "ffffffffffffffffffffffffffffffff", found));
  EXPECT_FALSE(found.found);
}

TEST_F(LiveRegistrationRoutines, OwnerLoginAndDeletionAreRecorded) {
  const std::string ref = Add(Simple(u"<request/>"));
  std::optional<int64_t> owner;
  ASSERT_TRUE(TestRegistration(db_, &log_, ref, owner)) << test_support::Joined(log_);
  EXPECT_EQ(owner, 1);
  ASSERT_TRUE(LoginRegistration(db_, &log_, ref, 42));
  ASSERT_TRUE(DeleteRegistration(db_, &log_, ref));
  FoundRegistration found;
  // Deletion leaves the row readable: the login recorded before it still comes back, only valid
  // turns false.
  ASSERT_TRUE(FindRegistration(db_, &log_, ref, found));
  EXPECT_EQ(found.login, 42);
  EXPECT_FALSE(found.valid) << "deleted";
  // owner still holds 1 here, so the call has to clear it.
  ASSERT_TRUE(TestRegistration(db_, &log_, "ffffffffffffffffffffffffffffffff", owner));
  EXPECT_FALSE(owner.has_value());
}

TEST_F(LiveRegistrationRoutines, TheListingKeepsItsOrderAndEscapesEveryValue) {
  NewRegistration registration = Simple(u"<request><uuid/></request>");
  registration.type = u"t\"<&";
  registration.response = u"a\"<&.htm";
  registration.deny_response = u"d\"<&.htm";
  registration.opt_roles = u"1\"<&";
  registration.count = 3;
  registration.redirect_deny = true;
  const std::string ref = Add(registration);
  struct Case {
    bool full;
    std::string tail;
  };
  // A short listing closes the element at once; a full one puts the request inside as markup,
  // unescaped, unlike the attributes.
  for (const Case& c : {Case{false, "\"/>"}, Case{true, "\"><request><uuid/></request></register>"}}) {
    SCOPED_TRACE(c.full);
    RegistrationFilter filter;
    filter.uid = 1;
    filter.full = c.full;
    NSquemot::Buffer reply;
    ASSERT_TRUE(ListRegistrations(db_, &log_, filter, reply)) << test_support::Joined(log_);
    std::string text;
    reply.MoveToStdString(text);
    const std::string head = "<register ref=\"" + ref + "\" what=\"r\" uid=\"1\" type=\"t&quot;&lt;&amp;\" created=\"";
    ASSERT_TRUE(text.starts_with(head)) << text;
    // The creation time comes from the server and can't be predicted, so its 23 characters, as in
    // 2028-01-01T00:00:00.000, are skipped.
    const std::string rest = text.substr(head.size() + 23);
    EXPECT_EQ(rest,
              "\" count=\"3\" response=\"a&quot;&lt;&amp;.htm\" deny-resp=\"d&quot;&lt;&amp;.htm\" "
              "opt-roles=\"1&quot;&lt;&amp;\" redirect-resp=\"false\" redirect-deny=\"true" +
                  c.tail)
        << text;
  }
  // A filter that matches nothing writes nothing.
  RegistrationFilter none;
  none.type = u"other%";
  NSquemot::Buffer reply;
  ASSERT_TRUE(ListRegistrations(db_, &log_, none, reply));
  std::string text;
  reply.MoveToStdString(text);
  EXPECT_TRUE(text.empty()) << text;
}

TEST_F(LiveRegistrationRoutines, ThePlaceholderListIsStoredUpToItsLimit) {
  std::u16string request = u"<request>";
  // Each item has 14 characters, so 34 of them with 33 commas make 509; a 35th would need 524.
  // Numbering starts at 0, hence the last one kept is 33.
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "[name%08d]", i);
    request += std::u16string(name, name + std::strlen(name));
  }
  request += u"</request>";
  const std::string ref = Add(Simple(request));
  FoundRegistration found;
  ASSERT_TRUE(FindRegistration(db_, &log_, ref, found));
  EXPECT_EQ(found.parameters.size(), 509U);
  EXPECT_TRUE(found.parameters.ends_with(u"[name00000033]"));
  // Six names are dropped, yet the cut is logged once.
  EXPECT_EQ(log_.Texts(kMsgPlaceholderListCut).size(), 1U);
}

}  // namespace
}  // namespace vantorel
