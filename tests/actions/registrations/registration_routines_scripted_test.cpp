// The registration routines on SQL Server through the scripted driver: the
// call texts and bindings, a taken reference drawn again, the stored request
// read in pieces, the listing's attribute order and escaping, and the
// placeholder list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "actions/registrations/registration_placeholders.h"
#include "actions/registrations/registration_routines.h"
#include "foundation/buffer/buffer.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

using test_support::FakeBoundParameter;
using test_support::FakeLongColumn;
using test_support::FakeResponse;
using test_support::FakeResultSet;

// The tests script the driver's answers under these exact call texts, run a routine, then inspect
// what it executed and bound. A text that differs in one character would find no scripted answer.
// Where a call begins with "? =", the status takes parameter 1 and the arguments start at 2, so
// the fifteen of this call are numbered 2 to 16; the listing has no status and starts at 1.
constexpr char16_t kAddCall[] = u"{? = call praddreg(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}";
constexpr char16_t kFindCall[] = u"{? = call prfindreg(?)}";
constexpr char16_t kListCall[] = u"{call prgetreg(?,?,?,?,?)}";
constexpr char kRef[] = "0123456789abcdef0123456789abcdef";

// Copies the code units in the machine's own byte order, two bytes each without a terminator, the
// form in which the driver's records of wide parameters are compared.
std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes(text.size() * 2, '\0');
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

std::string Text(NSquemot::Buffer& buffer) {
  std::string text;
  buffer.MoveToStdString(text);
  return text;
}

class ScriptedRegistrations : public test_support::ScriptedDatabaseTest {
 protected:
  // Searches from the newest binding back, since earlier runs may have bound the same number. The
  // result is a copy, usable after the lock is released; a number never bound gives a default-made
  // parameter.
  FakeBoundParameter Bound(SQLUSMALLINT number) {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    const auto at = std::find_if(driver_.bound_parameters.rbegin(), driver_.bound_parameters.rend(),
                                 [&](const FakeBoundParameter& p) { return p.number == number; });
    return at == driver_.bound_parameters.rend() ? FakeBoundParameter{} : *at;
  }
  // Counts runs whose text matches exactly, over everything executed since the record was last
  // cleared.
  size_t Runs(const std::u16string& text) {
    return static_cast<size_t>(std::count(driver_.executed.begin(), driver_.executed.end(), text));
  }
};

TEST_F(ScriptedRegistrations, ATakenReferenceIsDrawnAgainAndOtherAnswersFail) {
  // Each draw fills its bytes with the draw's number.
  struct Case {
    // One inner list for each run of the call, in order: {-1}, {-1}, {0} turns the first two
    // references down and takes the third.
    std::vector<std::vector<int64_t>> statuses;
    bool added;
    size_t calls;
    const char* ref;
  };
  const Case cases[] = {
      {{{0}}, true, 1, "01010101010101010101010101010101"},
      {{{-1}, {-1}, {0}}, true, 3, "03030303030303030303030303030303"},
      {{{547}}, false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    // Without clearing, the calls of earlier cases would be counted into this one.
    driver_.executed.clear();
    driver_.runs.clear();
    const size_t lines_before = log_.lines().size();
    driver_.responses[kAddCall] = FakeResponse{.outputs = c.statuses};
    uint8_t draw = 0;
    // Filling the bytes with the draw's number makes the reference show which draw was kept: "03"
    // repeated means the third.
    const RegistrationRandom random = [&draw](void* area, std::size_t count) {
      ++draw;
      std::memset(area, draw, count);
    };
    NewRegistration registration;
    registration.uid = 7;
    registration.type = u"mail";
    registration.request = u"<request><a x=\"[name]\">[mail] [name]</a></request>";
    RegistrationRef ref{};
    EXPECT_EQ(AddRegistration(db_, &log_, registration, ref, random), c.added);
    EXPECT_EQ(Runs(kAddCall), c.calls);
    // After status 547 the reference must be empty, although a draw of all ones had been made and
    // sent.
    EXPECT_STREQ(ref.data(), c.ref);
    if (!c.added) EXPECT_GT(log_.lines().size(), lines_before) << "the procedure's error is reported";
  }
}

TEST_F(ScriptedRegistrations, AddBindsTheReferenceNarrowTheStampWithMillisecondsAndThePlaceholders) {
  NewRegistration registration;
  registration.uid = 7;
  registration.type = u"mail";
  registration.count = 3;
  // The last field counts billionths of a second, so 250000000 is 250 milliseconds.
  registration.till = SQL_TIMESTAMP_STRUCT{2030, 1, 2, 3, 4, 5, 250000000};
  // [b] occurs twice but is listed once, at its first place, which gives "[b],[a]" rather than a
  // sorted list.
  registration.request = u"<request>[b][a][b]</request>";
  registration.what = u'l';
  registration.redirect_deny = true;
  RegistrationRef ref{};
  ASSERT_TRUE(AddRegistration(db_, &log_, registration, ref));
  EXPECT_EQ(std::strlen(ref.data()), 32U);
  // The last element is left out because it holds the terminating zero, which is no hex digit.
  EXPECT_TRUE(std::all_of(ref.begin(), ref.end() - 1, [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  // The status is parameter 1.
  EXPECT_EQ(Bound(2).c_type, SQL_C_CHAR);
  EXPECT_EQ(Bound(2).column_size, 32U);
  EXPECT_EQ(Bound(2).bytes, std::string(ref.data()));
  EXPECT_EQ(Bound(6).sql_type, SQL_TYPE_TIMESTAMP);
  // 23 is the length of a timestamp written with three decimals, such as 2030-01-02 03:04:05.250;
  // with fewer digits the milliseconds would not fit.
  EXPECT_EQ(Bound(6).column_size, 23U);
  EXPECT_EQ(Bound(6).digits, 3);
  EXPECT_EQ(Bound(7).bytes, Utf16Bytes(u"[b],[a]"));
  EXPECT_EQ(Bound(8).indicator, SQL_NULL_DATA) << "no answer page";
  // The request goes as long wide text, since it may outgrow an ordinary character parameter.
  EXPECT_EQ(Bound(10).sql_type, SQL_WLONGVARCHAR);
  EXPECT_EQ(Bound(13).bytes, Utf16Bytes(u"l"));
  // redirect_deny, set above, travels as a single byte of value 1, not as the character '1'.
  EXPECT_EQ(Bound(15).bytes, std::string(1, '\1'));
  EXPECT_EQ(Bound(16).indicator, SQL_NULL_DATA);
}

TEST_F(ScriptedRegistrations, FindReadsTheRowAndTheStoredRequestInPieces) {
  // Ends at 100,011 characters, or 200,022 bytes, so at least 49 pieces of 4096 bytes are needed
  // and joining errors would show.
  std::u16string request = u"<request>";
  while (request.size() < 100000) request += u"<uuid/>ž";
  request += u"</request>";
  struct Case {
    // When set, the driver doesn't tell the total length, so the reader can't rely on it and has
    // to go on until the data ends.
    bool no_total;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.no_total);
    driver_.get_data_calls.clear();
    // The row scripts twelve short values for thirteen columns; the thirteenth is the request,
    // served separately from long_columns.
    driver_.responses[kFindCall] =
        FakeResponse{.sets = {FakeResultSet{13,
                                            {{u"7", u"[a]", u"done.htm", std::nullopt, u"1,2", std::nullopt, u"1",
                                              std::nullopt, u"r", u"0", u"1", u"9"}}}},
                     .outputs = {{0}}};
    driver_.long_columns[13] = FakeLongColumn{.bytes = Utf16Bytes(request), .no_total = c.no_total};
    FoundRegistration found;
    ASSERT_TRUE(FindRegistration(db_, &log_, kRef, found)) << log_.lines().size();
    EXPECT_TRUE(found.found);
    EXPECT_TRUE(found.valid);
    EXPECT_EQ(found.uid, 7);
    EXPECT_EQ(found.parameters, u"[a]");
    EXPECT_EQ(found.response, u"done.htm");
    // A null number is read as kNoRegistrationValue, which keeps it apart from a stored 0.
    EXPECT_EQ(found.count, kNoRegistrationValue);
    EXPECT_EQ(found.login, kNoRegistrationValue);
    EXPECT_EQ(found.impersonate, 9);
    EXPECT_EQ(found.opt_roles, u"1,2");
    EXPECT_EQ(found.what, u'r');
    EXPECT_FALSE(found.redirect_response);
    EXPECT_TRUE(found.redirect_deny);
    ASSERT_TRUE(found.request.has_value());
    EXPECT_EQ(*found.request, request);
    // The length first, then pieces of 4096 bytes.
    ASSERT_GT(driver_.get_data_calls.size(), 2U);
    // A buffer of length 0 fetches no data and only asks how long the value is.
    EXPECT_EQ(driver_.get_data_calls.front().buffer_length, 0);
    EXPECT_TRUE(std::all_of(driver_.get_data_calls.begin() + 1, driver_.get_data_calls.end(),
                            [](const auto& call) { return call.buffer_length == 4096 && call.column == 13; }));
  }
}

TEST_F(ScriptedRegistrations, FindWithoutARowOrWithAFailingStatus) {
  struct Case {
    std::vector<int64_t> status;
    bool answered;
  };
  // No row with status 0 is a proper answer, "not found"; status 50000 makes the call itself fail.
  // Callers must therefore look at both the result and found.
  for (const Case& c : {Case{{0}, true}, Case{{50000}, false}}) {
    driver_.responses[kFindCall] = FakeResponse{.sets = {FakeResultSet{13, {}}}, .outputs = {c.status}};
    FoundRegistration found;
    // Set beforehand to prove that the routine resets the struct, on failure as well.
    found.found = true;
    EXPECT_EQ(FindRegistration(db_, &log_, kRef, found), c.answered);
    EXPECT_FALSE(found.found);
    EXPECT_FALSE(found.valid);
  }
}

TEST_F(ScriptedRegistrations, StatusRoutinesCallTheirProceduresWithTheReference) {
  struct Case {
    const char16_t* call;
    // Lambdas without captures convert to this plain pointer, which gives the three routines one
    // signature although only the login takes a user key.
    bool (*run)(Database&, NSquemot::GeneralLog*);
  };
  const Case cases[] = {
      {u"{? = call prdecreg(?)}",
       [](Database& d, NSquemot::GeneralLog* l) { return DecrementRegistration(d, l, kRef); }},
      {u"{? = call prdelreg(?)}", [](Database& d, NSquemot::GeneralLog* l) { return DeleteRegistration(d, l, kRef); }},
      {u"{? = call prloginreg(?,?)}",
       [](Database& d, NSquemot::GeneralLog* l) { return LoginRegistration(d, l, kRef, 42); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call, c.call + std::char_traits<char16_t>::length(c.call)));
    driver_.executed.clear();
    // No answer has been scripted for this call yet, so success here rests on the driver's default
    // status.
    EXPECT_TRUE(c.run(db_, &log_));
    EXPECT_EQ(Runs(c.call), 1U);
    EXPECT_EQ(Bound(2).bytes, std::string(kRef));
    driver_.responses[c.call] = FakeResponse{.outputs = {{1}}};
    EXPECT_FALSE(c.run(db_, &log_)) << "a non-zero status fails";
  }
  // Only the login call has a parameter 3, so its binding is the newest under that number. 42 is
  // 0x2a, stored as eight bytes with the lowest first; the explicit length keeps the zeros from
  // ending the string.
  EXPECT_EQ(Bound(3).bytes, std::string("\x2a\0\0\0\0\0\0\0", 8)) << "the login user's key";
}

TEST_F(ScriptedRegistrations, TestAnswersTheOwnerWhenARowCameBack) {
  // This call returns no status, so a missing owner can be told only from the absence of a row.
  constexpr char16_t kTestCall[] = u"{call prtestreg(?)}";
  std::optional<int64_t> owner;
  driver_.responses[kTestCall] = FakeResponse{.sets = {FakeResultSet{1, {{u"12"}}}}};
  ASSERT_TRUE(TestRegistration(db_, &log_, kRef, owner));
  EXPECT_EQ(owner, 12);
  driver_.responses[kTestCall] = FakeResponse{.sets = {FakeResultSet{1, {}}}};
  // owner still holds 12 from the first call and must be emptied.
  ASSERT_TRUE(TestRegistration(db_, &log_, kRef, owner));
  EXPECT_FALSE(owner.has_value());
}

TEST_F(ScriptedRegistrations, ListWritesTheAttributesInOrderEscapedAndTheRequestWhenFull) {
  // Values stand in the procedure's column order, which differs from the attributes' order: the
  // twelfth, "l", is written second as what, and the sixteenth becomes created, in fifth place.
  const std::vector<std::optional<std::u16string>> full_row = {u"aa",
                                                               u"7",
                                                               u"t\"<&",
                                                               u"2",
                                                               u"2030-01-02 03:04:05",
                                                               u"[a]",
                                                               u"ok\".htm",
                                                               u"2029-05-06 07:08:09",
                                                               u"1<2",
                                                               u"no&.htm",
                                                               u"8",
                                                               u"l",
                                                               u"1",
                                                               u"0",
                                                               u"9",
                                                               u"2028-01-01 00:00:00"};
  // Null columns must drop their attributes altogether instead of writing empty ones, while the
  // two redirect flags are written even when 0.
  const std::vector<std::optional<std::u16string>> bare_row = {
      u"bb",        u"3",         u"x",         std::nullopt,          std::nullopt, std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, std::nullopt,          std::nullopt, u"r",
      u"0",         u"1",         std::nullopt, u"2028-01-01 00:00:00"};
  struct Case {
    bool full;
    std::vector<std::optional<std::u16string>> row;
    std::string expected;
  };
  const Case cases[] = {
      {false, full_row,
       "<register ref=\"aa\" what=\"l\" uid=\"7\" type=\"t&quot;&lt;&amp;\" created=\"2028-01-01T00:00:00.000\" "
       "count=\"2\" till=\"2030-01-02T03:04:05.000\" login=\"8\" parameters=\"[a]\" response=\"ok&quot;.htm\" "
       "deny-resp=\"no&amp;.htm\" opt-roles=\"1&lt;2\" deleted=\"2029-05-06T07:08:09.000\" impersonate=\"9\" "
       "redirect-resp=\"true\" redirect-deny=\"false\"/>"},
      {true, bare_row,
       "<register ref=\"bb\" what=\"r\" uid=\"3\" type=\"x\" created=\"2028-01-01T00:00:00.000\" "
       "redirect-resp=\"false\" redirect-deny=\"true\"><request><uuid/></request></register>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    driver_.responses[kListCall] = FakeResponse{.sets = {FakeResultSet{17, {c.row}}}};
    // Supplied for the short listing too, so that case also shows the request being left out when
    // full is false.
    driver_.long_columns[17] = FakeLongColumn{.bytes = Utf16Bytes(u"<request><uuid/></request>")};
    RegistrationFilter filter;
    filter.full = c.full;
    filter.uid = 7;
    NSquemot::Buffer reply;
    ASSERT_TRUE(ListRegistrations(db_, &log_, filter, reply));
    EXPECT_EQ(Text(reply), c.expected);
    EXPECT_EQ(Bound(1).indicator, SQL_NULL_DATA) << "no reference given";
    // An unset filter field is bound as null rather than false or an empty text.
    EXPECT_EQ(Bound(4).indicator, SQL_NULL_DATA) << "not deleted ones only";
  }
}

TEST(RegistrationPlaceholders, CollectedOnceInOrderWithinTheLimit) {
  struct Case {
    std::u16string request;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"<r a=\"[a]\">[b][a]</r>", u"[a],[b]"},
      {u"[ab#-._9XYZ1] [abcdefghijklm] [] [a b] [x/y] [[c]]", u"[ab#-._9XYZ1],[c]"},
      {u"no placeholders [", u""},
  };
  for (const Case& c : cases) {
    test_support::CapturedLog log;
    EXPECT_EQ(CollectPlaceholders(c.request, &log), c.expected);
    // Names passed over for their form are not reported; a log line belongs to a cut list alone.
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(RegistrationPlaceholders, TheListEndsAtTheLastWholeItemAndSaysSo) {
  // 12-character names: 14 with brackets, 15 with the comma; 34 fill 509.
  std::u16string request;
  std::u16string expected;
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "[name%08d]", i);
    const std::u16string item(name, name + std::strlen(name));
    request += item;
    // Items 0 to 33 fit, as 34 times 15 less the missing first comma is 509.
    if (i < 34) expected += (expected.empty() ? u"" : u",") + item;
  }
  test_support::CapturedLog log;
  const std::u16string list = CollectPlaceholders(request, &log);
  EXPECT_EQ(list, expected);
  EXPECT_LE(list.size(), kPlaceholderListLimit);
  ASSERT_EQ(log.Texts(kMsgPlaceholderListCut).size(), 1U);
  // The log names the first item left out, number 34, and not the five after it.
  EXPECT_EQ(log.Texts(kMsgPlaceholderListCut).front(), "[name00000034]");
}

}  // namespace
}  // namespace vantorel
