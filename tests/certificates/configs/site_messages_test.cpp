// Messages of a certificate step reach every site of its configuration, in
// order, once; an instance protocol gets each with the time it arose, not
// the time it was handed over.
#include "certificates/configs/site_messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "../../foundation/log_test_support.h"
#include "../listener_test_support.h"

namespace vantorel {
namespace {

using test_support::FakeSite;

// Hands out a real instance protocol as its log, while the plain FakeSite in the test is read back
// through its own log member. Holding the protocol by reference lets the const Log() return a
// non-const pointer; the protocol has to outlive the site.
class ProtocolSite : public FakeSite {
 public:
  explicit ProtocolSite(NSquemot::Protocol& protocol) : protocol_(protocol) {}
  NSquemot::GeneralLog* Log() const override { return &protocol_; }

 private:
  NSquemot::Protocol& protocol_;
};

// Formats in local time, so the result follows the time zone of the process. The text is 19
// characters long and fits the buffer with its terminator.
std::string LocalStamp(int64_t time) {
  const std::time_t seconds = static_cast<std::time_t>(time);
  std::tm fields{};
  localtime_r(&seconds, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &fields);
  return text;
}

TEST(SiteMessages, EverySiteGetsEachMessageOnceInOrderWithTheTimeItArose) {
  test_support::TemporaryDirectory folder;
  const uint8_t language = NSquemot::test_support::LoadFixtureLanguage("site-messages-fixture", folder);
  NSquemot::test_support::FakeInstance instance("Shop", language, folder.path() + "/");
  NSquemot::Protocol protocol(instance);
  ASSERT_TRUE(protocol.OpenLogFile());
  ProtocolSite protocol_site(protocol);
  FakeSite recording_site;

  SiteMessages messages;
  const int64_t arose = std::time(nullptr);
  messages.LogText(1011005, "/srv/shop/chain.pem");
  messages.LogText(1011013, "status");
  while (std::time(nullptr) == arose) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above holds delivery back until the clock shows another second than arose. Without it
  // both times would give the same stamp and the checks below could not tell them apart.
  messages.DeliverTo({&protocol_site, &recording_site});
  messages.DeliverTo({&protocol_site, &recording_site});  // nothing is delivered twice

  EXPECT_EQ(recording_site.log.Messages(),
            (std::vector<std::pair<uint32_t, std::string>>{{1011005, "/srv/shop/chain.pem"}, {1011013, "status"}}));
  const std::string file = test_support::ReadFile(folder / "Shop.log");
  const std::size_t first = file.find("/srv/shop/chain.pem");
  const std::size_t second = file.find("status");
  ASSERT_NE(first, std::string::npos) << file;
  ASSERT_NE(second, std::string::npos) << file;
  EXPECT_LT(first, second);
  // rfind with position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(file.rfind(LocalStamp(arose), 0), 0U) << file;
  EXPECT_EQ(file.find(LocalStamp(arose + 1)), std::string::npos) << "a line carries the delivery time:\n" << file;
  // Searching from one past the first hit finds a second copy, which a repeated delivery would
  // leave.
  EXPECT_EQ(file.find("/srv/shop/chain.pem", first + 1), std::string::npos) << file;
}

}  // namespace
}  // namespace vantorel
