// Delivery-report entries of the SMS store on the live tables: registration
// as the outbox does it, status reports, expiry and the table rewrite.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"
#include "sms_test_provider.h"

namespace vantorel {
namespace {

using test_support::Row;
using test_support::RowSet;
using test_support::SmsTestProvider;

// The expected rows below spell this id as the text "21".
constexpr int64_t kReportProvider = 21;
// 2026-03-02 12:00:00 UTC, the flush's "now" in the expiry test.
constexpr SmsFileTime kReportFlushNow = 134169264000000000LL;
// 3600 seconds of 10,000,000 units each.
constexpr SmsFileTime kReportHour = 36000000000LL;

SmsFileTime ReportFlushClock() { return kReportFlushNow; }

// Runs a store that is built from connection parameters, with one test provider registered. Queue
// sends a message, Register adds its report entries in memory and in the table, and the tests then
// compare pins, message fields and rows after reports, lookups and flushes.
class LiveSmsReports : public test_support::SmsLiveSchema {
 protected:
  void SetUp() override {
    SmsLiveSchema::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    store_ = std::make_unique<SMSSpooler>(scratch_params_, name_, &log_);
    ASSERT_TRUE(store_->loaded()) << test_support::Joined(log_);
    provider_ = std::make_unique<SmsTestProvider>(kReportProvider, u"GSM");
    ASSERT_TRUE(store_->AddProvider(provider_.get()));
  }

  void TearDown() override {
    // The store holds the provider's raw pointer, so it goes first. The member order below gives
    // the same sequence if the fixture is destroyed without this step.
    store_.reset();
    provider_.reset();
    SmsLiveSchema::TearDown();
  }

  // A queued message to `phone` with the report flag, valid for a day
  // unless told otherwise (the outbox sets the validity end of every
  // message it registers).
  SMSMessage* Queue(const std::string& phone, SmsFileTime valthru = 0) {
    auto message = std::make_unique<SMSMessage>(store_.get());
    message->phone = phone;
    message->text = "hello";
    // Zero stands for "not given" and is replaced by now plus the grace period.
    message->valthru = valthru != 0 ? valthru : SmsNow() + SMSSpooler::kReportGrace;
    message->SetFlags(SMSMessage::kReport);
    SMSMessage* made = message.get();
    // Send empties the pointer when it takes the message, which can happen even if it answers
    // false. Null is returned only when Send failed and left the message here, where it is
    // destroyed.
    return store_->Send(message) || !message ? made : nullptr;
  }

  // What the outbox does for each sent part, then for the whole message.
  void Register(SMSMessage& message, const std::vector<int64_t>& references) {
    {
      // One hold covers the provider id and the entries of every part, so no other holder of the
      // store's lock sees a half-registered message. It ends before WatchExpiry is called.
      const NSquemot::ScopedWriteHold hold(*store_);
      message.provider = kReportProvider;
      for (const int64_t reference : references) {
        // Each entry pins the message once, so three references give a pin count of 3.
        store_->AddReportEntry(kReportProvider, {reference, message.phone}, message);
        (void)store_->SaveReportEntry(kReportProvider, reference, message.id);  // a failure is the flush's
      }
    }
    store_->WatchExpiry(message);
  }

  // A row is the provider, the reference and the message id; the order is fixed so that whole sets
  // can be compared.
  RowSet Entries() { return Query(u"SELECT provider, pid, mid FROM tblsmsincidency ORDER BY mid, pid"); }

  std::string Id(const SMSMessage& message) { return std::to_string(message.id); }

  std::unique_ptr<SmsTestProvider> provider_;
  std::unique_ptr<SMSSpooler> store_;
};

TEST_F(LiveSmsReports, ThreePartsHoldThreeReferencesUntilTheirFinalReports) {
  SMSMessage* message = Queue("+420600000100");
  ASSERT_NE(message, nullptr);
  Register(*message, {4, 5, 6});
  EXPECT_EQ(message->PinCount(), 3);
  EXPECT_EQ(store_->OldestValidityEnd(), std::optional<SmsFileTime>(message->valthru));
  EXPECT_EQ(Entries().size(), 3U);

  struct ReportCase {
    const char* what;
    int64_t reference;
    uint8_t status;
    int references_after;
    size_t rows_after;
  };
  // Reference 4 is reported twice: status 48 leaves all 3 entries, then status 0 resolves it and
  // leaves 2. Status 65 is final as well and removes the last one.
  const ReportCase cases[] = {
      {"still trying: the entry stays", 4, 48, 3, 3},
      {"delivered: resolved, its row deleted", 4, 0, 2, 2},
      {"another part", 5, 0, 1, 1},
      {"the last part", 6, 65, 0, 0},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(provider_->ApplyStatusReport(c.reference, message->phone, c.status, 2000));
    EXPECT_EQ(message->status, c.status);
    EXPECT_EQ(message->received, 2000);
    EXPECT_EQ(message->folder, store_->sent());
    EXPECT_EQ(message->PinCount(), c.references_after);
    EXPECT_EQ(Entries().size(), c.rows_after);
  }
  // With no entry left there is no validity end to watch.
  EXPECT_EQ(store_->OldestValidityEnd(), std::nullopt);
  // The row keeps the status of the last report, 65, not the 0 of the parts before it.
  EXPECT_EQ(Query(u"SELECT folder, status FROM tblsms"), (RowSet{Row{"3", "65"}}));
  // A report nobody waits for changes nothing.
  EXPECT_FALSE(provider_->ApplyStatusReport(6, message->phone, 0, 3000));
  EXPECT_EQ(message->received, 2000);
}

TEST_F(LiveSmsReports, OneReferenceToTwoNumbersIsToldApart) {
  SMSMessage* first = Queue("+420600000201");
  SMSMessage* second = Queue("+420600000202");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Register(*first, {9});
  Register(*second, {9});
  EXPECT_EQ(store_->FindReportTarget(kReportProvider, {9, "+420600000201"}), first);
  EXPECT_EQ(store_->FindReportTarget(kReportProvider, {9, "+420600000202"}), second);
  // A lookup with another provider or another reference finds nothing, even though the number
  // matches.
  EXPECT_EQ(store_->FindReportTarget(kReportProvider + 1, {9, "+420600000202"}), nullptr);
  EXPECT_EQ(store_->FindReportTarget(kReportProvider, {8, "+420600000202"}), nullptr);
  ASSERT_TRUE(store_->ResolveReport(kReportProvider, {9, "+420600000202"}));
  EXPECT_EQ(second->PinCount(), 0);
  EXPECT_EQ(first->PinCount(), 1);
  EXPECT_EQ(Entries(), (RowSet{Row{"21", "9", Id(*first)}}));
}

TEST_F(LiveSmsReports, EntriesExpireADayAfterTheValidityEnd) {
  // The clock is replaced so that the entries' ages are exact when the flush compares them.
  store_->set_clock(ReportFlushClock);
  // With 24 hours of grace, an end 25 hours ago is one hour overdue, and one 23 hours ago has an
  // hour left.
  SMSMessage* overdue = Queue("+420600000301", kReportFlushNow - 25 * kReportHour);
  SMSMessage* open = Queue("+420600000302", kReportFlushNow - 23 * kReportHour);
  ASSERT_NE(overdue, nullptr);
  ASSERT_NE(open, nullptr);
  Register(*overdue, {1, 2});
  Register(*open, {3});
  EXPECT_TRUE(store_->FlushDue());
  ASSERT_TRUE(store_->Flush()) << test_support::Joined(log_);
  EXPECT_EQ(overdue->status, SMSSpooler::kStatusExpired);
  EXPECT_EQ(overdue->received, kReportFlushNow);
  // Both of its references were dropped in the one flush.
  EXPECT_EQ(overdue->PinCount(), 0);
  EXPECT_EQ(open->status, SMSMessage::kNoReport);
  EXPECT_EQ(open->PinCount(), 1);
  EXPECT_EQ(Entries(), (RowSet{Row{"21", "3", Id(*open)}}));
  EXPECT_EQ(Query(u"SELECT status, received FROM tblsms WHERE id = " + NSquemot::ToUtf16(Id(*overdue))),
            (RowSet{Row{"70", "2026-03-02 12:00:00"}}));
  // The remaining entry is not due for another hour.
  EXPECT_FALSE(store_->FlushDue());
}

TEST_F(LiveSmsReports, TheFlushRewritesTheTableFromMemoryOrLeavesTheOldRows) {
  SMSMessage* kept = Queue("+420600000401");
  ASSERT_NE(kept, nullptr);
  Register(*kept, {1});
  // A registration whose row is refused.
  Run(db_, u"ALTER ROUTINE save_tblsmsincidency RENAME TO save_tblsmsincidency_kept");
  SMSMessage* missed = Queue("+420600000402");
  ASSERT_NE(missed, nullptr);
  Register(*missed, {2});
  EXPECT_TRUE(store_->reports_dirty());
  EXPECT_FALSE(log_.Texts(kMsgSmsReportNotSaved).empty());
  Run(db_, u"ALTER ROUTINE save_tblsmsincidency_kept RENAME TO save_tblsmsincidency");
  // A row that memory does not know. The flush has to remove it as well as add the missing one,
  // which shows that it rewrites the table and does not just append.
  const std::u16string stray = u"INSERT INTO tblsmsincidency VALUES (99, 99, " + NSquemot::ToUtf16(Id(*kept)) + u")";
  Run(db_, stray.c_str());
  ASSERT_TRUE(store_->Flush()) << test_support::Joined(log_);
  EXPECT_FALSE(store_->reports_dirty());
  const RowSet memory{Row{"21", "1", Id(*kept)}, Row{"21", "2", Id(*missed)}};
  EXPECT_EQ(Entries(), memory) << test_support::Joined(log_);

  // An entry whose message has no row: the rewrite fails on its row and
  // the table keeps what it held.
  auto unsaved = std::make_unique<SMSMessage>(store_.get());
  unsaved->phone = "+420600000403";
  {
    const NSquemot::ScopedWriteHold hold(*store_);
    unsaved->provider = kReportProvider;
    store_->AddReportEntry(kReportProvider, {3, unsaved->phone}, *unsaved);
    // Set by hand, because SaveReportEntry is not called here and the flush needs a reason to
    // rewrite the table.
    store_->SetFlags(SMSSpooler::kReportsDirty);
  }
  EXPECT_FALSE(store_->Flush());
  EXPECT_TRUE(store_->reports_dirty());
  EXPECT_EQ(Entries(), memory);
  // The entry points at a message owned by this test, so it has to leave the store before the
  // message is destroyed.
  EXPECT_TRUE(store_->DropReports(*unsaved, false));
  store_->ClearFlags(SMSSpooler::kReportsDirty);
  unsaved->UnlockWrite();
}

}  // namespace
}  // namespace vantorel
