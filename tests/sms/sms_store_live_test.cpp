// Messages and folders writing their rows into the live SMS tables through
// the store's connection.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installation/sms_live_schema.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"
#include "sms/sms_time.h"

namespace vantorel {
namespace {

using test_support::Row;
using test_support::RowSet;

// 2026-03-01 10:00:00.123 UTC.
constexpr SmsFileTime kSmsLiveCreated = 134168328001230000LL;

// Builds a small folder tree in memory over the live tables: a root with id 0, and an Inbox linked
// below it. Link and File both save as they attach, so a test can query the rows straight after
// them. The root owns the tree, and the raw pointers handed out stay usable only as long as their
// folder or message is in it.
class LiveSmsStore : public test_support::SmsLiveSchema {
 protected:
  void SetUp() override {
    SmsLiveSchema::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone, so it has to
    // be checked here before the connection is used.
    if (IsSkipped() || HasFatalFailure()) return;
    spooler_ = std::make_unique<SMSSpooler>(db_, &log_);
    root_ = std::make_unique<SMSFolder>(0, spooler_.get(), u"", SMSFolder::kRoot);
    inbox_ = Link(*root_, u"Inbox", SMSFolder::kInbox);
    ASSERT_NE(inbox_, nullptr);
  }

  void TearDown() override {
    // The folders were built with the spooler's pointer and the spooler with the base's connection
    // and log, so they go in that order, before the base cleans up.
    root_.reset();
    spooler_.reset();
    SmsLiveSchema::TearDown();
  }

  // A new folder linked (and so saved) below `parent`.
  SMSFolder* Link(SMSFolder& parent, std::u16string_view name, uint8_t kind = SMSFolder::kOther) {
    auto folder = std::make_unique<SMSFolder>(spooler_.get(), name, kind);
    // AddSubfolder is called with the parent's write lock already held. It takes the unique_ptr by
    // reference, and the pointer it returns does not own the folder.
    parent.LockWrite();
    SMSFolder* linked = parent.AddSubfolder(folder);
    parent.UnlockWrite();
    return linked;
  }

  std::unique_ptr<SMSMessage> NewMessage(const std::string& phone = "+420600100200") {
    auto message = std::make_unique<SMSMessage>(spooler_.get());
    // A fixed creation time lets the tests compare whole rows.
    message->created = kSmsLiveCreated;
    message->phone = phone;
    return message;
  }

  // Files the message (which saves it) and releases it.
  SMSMessage* File(SMSFolder& folder, std::unique_ptr<SMSMessage> message) {
    // No lock is held here; kTakeWrite leaves the locking to AddMessage. A non-null result means
    // the message was filed, not that its row was written: a refused message also comes back, with
    // kStored clear.
    SMSMessage* filed = folder.AddMessage(message, SMSFolder::kTakeWrite);
    if (filed != nullptr) filed->UnlockWrite();
    return filed;
  }

  std::unique_ptr<SMSSpooler> spooler_;
  std::unique_ptr<SMSFolder> root_;
  SMSFolder* inbox_ = nullptr;
};

TEST_F(LiveSmsStore, ZeroTimesAreNullAndTheStatusNeedsTheReportFlag) {
  SMSMessage* plain = File(*inbox_, NewMessage());
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->Has(SMSMessage::kStored)) << test_support::Joined(log_);
  auto reported = NewMessage();
  reported->SetFlags(SMSMessage::kReport | SMSMessage::kFlash);
  reported->SetType(SMSMessage::kOutgoing);
  reported->status = 64;
  // Times count 100-nanosecond units, so 10,000,000 of them turn 10:00:00.123 into 10:00:01.123.
  reported->sent = kSmsLiveCreated + 10000000;  // a second later
  reported->validity = 167;
  reported->text = "hi";
  ASSERT_NE(File(*inbox_, std::move(reported)), nullptr);
  EXPECT_EQ(Query(u"SELECT id, folder, phone, created, sent, received, valthru, text, type, status, f_read, flash, "
                  u"validity FROM tblsms ORDER BY id"),
            (RowSet{{"1", "1", "+420600100200", "2026-03-01 10:00:00.123", std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt, "0", std::nullopt, "0", "0", "0"},
                    {"2", "1", "+420600100200", "2026-03-01 10:00:00.123", "2026-03-01 10:00:01.123", std::nullopt,
                     std::nullopt, "hi", "1", "64", "0", "1", "167"}}));
  // The root has no row of its own, so a folder directly below it shows a NULL parent and level 0.
  EXPECT_EQ(Query(u"SELECT id, name, type, parent, level FROM tblsmsfolders"),
            (RowSet{{"1", "Inbox", "1", std::nullopt, "0"}}));
}

TEST_F(LiveSmsStore, TheLongestValuesComeBackWholeAndOneMoreIsRefused) {
  std::string phone(SMSMessage::kMaxPhone, '0');
  std::string text;
  std::u16string unicode;
  std::vector<uint8_t> data;
  // The 90 characters run from '!' to 'z', so the text also carries quotes and a backslash through
  // the save.
  for (size_t i = 0; i < SMSMessage::kMaxText; ++i) text.push_back(static_cast<char>('!' + i % 90));
  // The two characters take two bytes and one byte in UTF-8, so a length counted in bytes would
  // not match the 3999 characters expected below.
  for (size_t i = 0; i < SMSMessage::kMaxUnicode; ++i) unicode.push_back(i % 2 == 0 ? u'\u017e' : u'a');
  // The bytes wrap at 256, so zero and every other byte value occur in the data.
  for (size_t i = 0; i < SMSMessage::kMaxData; ++i) data.push_back(static_cast<uint8_t>(i));
  std::string data_hex;
  for (uint8_t byte : data) {
    constexpr char kHex[] = "0123456789abcdef";
    // High half first and in lower case, to match what encode(data, 'hex') returns: 0x1F becomes
    // "1f".
    data_hex += kHex[byte >> 4];
    data_hex += kHex[byte & 15];
  }
  std::string unicode_utf8 = NSquemot::ToUtf8(unicode);

  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below capture nothing and get the values as
    // arguments.
    void (*fill)(SMSMessage&, const std::string&, const std::string&, const std::u16string&,
                 const std::vector<uint8_t>&);
    std::u16string query;
    Row expected;
  };
  const std::vector<Case> cases = {
      {"phone and text",
       [](SMSMessage& m, const std::string& p, const std::string& t, const std::u16string&,
          const std::vector<uint8_t>&) {
         m.phone = p;
         m.text = t;
       },
       u"SELECT length(phone), phone, length(text), text FROM tblsms WHERE id = ",
       {"31", phone, "7999", text}},
      {"unicode",
       [](SMSMessage& m, const std::string&, const std::string&, const std::u16string& u, const std::vector<uint8_t>&) {
         m.unicode = u;
       },
       u"SELECT length(unicode), unicode FROM tblsms WHERE id = ",
       {"3999", unicode_utf8}},
      {"data",
       [](SMSMessage& m, const std::string&, const std::string&, const std::u16string&, const std::vector<uint8_t>& d) {
         m.data = d;
       },
       u"SELECT octet_length(data), encode(data, 'hex') FROM tblsms WHERE id = ",
       {"8000", data_hex}},
  };
  for (const Case& c : cases) {
    auto message = NewMessage();
    c.fill(*message, phone, text, unicode, data);
    // Read first, because the message is moved away in the next statement.
    const int64_t id = message->id;
    ASSERT_NE(File(*inbox_, std::move(message)), nullptr) << c.what;
    EXPECT_EQ(Query(c.query + NSquemot::ToUtf16(std::to_string(id))), (RowSet{c.expected})) << c.what;
  }

  // One character more of each is refused with the message's id, and no
  // row is written.
  const std::vector<std::function<void(SMSMessage&)>> longer = {
      [&](SMSMessage& m) { m.phone = phone + "1"; },
      [&](SMSMessage& m) { m.text = text + "1"; },
      [&](SMSMessage& m) { m.unicode = unicode + u"1"; },
      [&](SMSMessage& m) {
        // A full copy of 8000 bytes and one more gives 8001.
        m.data = data;
        m.data->push_back(1);
      },
  };
  std::vector<std::string> ids;
  for (const auto& fill : longer) {
    auto message = NewMessage();
    fill(*message);
    ids.push_back(std::to_string(message->id));
    SMSMessage* filed = File(*inbox_, std::move(message));
    // Filing still succeeds for a message that is too long; what is refused is its row.
    ASSERT_NE(filed, nullptr);
    EXPECT_FALSE(filed->Has(SMSMessage::kStored));
  }
  // Here the log holds the bare id, without the bracketed status that follows it when the save
  // routine answers with an error.
  EXPECT_EQ(log_.Texts(kMsgSmsMessageNotSaved), ids);
  // The three rows are those of the first loop.
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsms"), (RowSet{{"3"}}));
  EXPECT_TRUE(spooler_->dirty());
}

TEST_F(LiveSmsStore, AProviderFolderIsStoredWithItsKindPlus128) {
  SMSFolder* outbox = Link(*root_, u"Outbox", SMSFolder::kOutbox);
  auto provider = std::make_unique<SMSFolder>(spooler_.get(), u"modem", SMSFolder::kOutbox);
  // Set before the folder is linked, because linking writes the row. Link() leaves no room for
  // this, so the steps are done by hand.
  provider->SetFlags(SMSFolder::kProviderFolder);
  outbox->LockWrite();
  SMSFolder* linked = outbox->AddSubfolder(provider);
  outbox->UnlockWrite();
  ASSERT_NE(linked, nullptr);
  // 130 is 2 + 128. The ids follow the order of linking, so parent 2 is the Outbox, and level 1
  // counts that one ancestor.
  EXPECT_EQ(
      Query(u"SELECT name, type, parent, level FROM tblsmsfolders ORDER BY id"),
      (RowSet{{"Inbox", "1", std::nullopt, "0"}, {"Outbox", "2", std::nullopt, "0"}, {"modem", "130", "2", "1"}}));
}

TEST_F(LiveSmsStore, AReferencedMessageWaitsAfterDeleteAllMessagesUntilAPurge) {
  SMSFolder* sub = Link(*inbox_, u"sub");
  SMSMessage* kept = File(*inbox_, NewMessage());
  ASSERT_NE(File(*sub, NewMessage()), nullptr);
  kept->Pin();  // a delivery-report entry points at it
  // False, because the pinned message could not be let go, even though its row is deleted like the
  // other one.
  EXPECT_FALSE(inbox_->DeleteAllMessages(SMSFolder::kTakeWrite));
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsms"), (RowSet{{"0"}})) << "every row went";
  EXPECT_EQ(inbox_->MessageCount() + sub->MessageCount(), 0U);
  // MessageCount leaves out a deleted message that is still pinned, while ListedCount includes it
  // until a purge removes it.
  EXPECT_EQ(inbox_->ListedCount(), 1U);
  inbox_->LockWrite();
  EXPECT_FALSE(inbox_->PurgeTree());
  EXPECT_EQ(inbox_->ListedCount(), 1U);
  // With the last pin gone the next purge can drop the message, so `kept` is not used after this.
  kept->Unpin();
  EXPECT_TRUE(inbox_->PurgeTree());
  inbox_->UnlockWrite();
  EXPECT_EQ(inbox_->ListedCount(), 0U);
}

TEST_F(LiveSmsStore, RemovingAFolderTakesItsMessagesSubfoldersAndRows) {
  SMSFolder* archive = Link(*root_, u"Archive");
  SMSFolder* year = Link(*archive, u"2026");
  SMSFolder* month = Link(*year, u"03");
  ASSERT_NE(File(*archive, NewMessage()), nullptr);
  ASSERT_NE(File(*month, NewMessage()), nullptr);
  // Inbox, Archive, 2026 and 03. The messages sit in the first and last folder of the removed
  // branch, so the removal has to go down through an empty one.
  ASSERT_EQ(Query(u"SELECT count(*) FROM tblsmsfolders"), (RowSet{{"4"}}));
  EXPECT_TRUE(root_->RemoveSubfolder(u"Archive", SMSFolder::kTakeWrite)) << test_support::Joined(log_);
  EXPECT_EQ(Query(u"SELECT name FROM tblsmsfolders"), (RowSet{{"Inbox"}}));
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsms"), (RowSet{{"0"}}));
  root_->LockRead();
  // kNoLock, because the read lock is already held around the search.
  EXPECT_EQ(root_->FindSubfolder(u"Archive", SMSFolder::kNoLock), nullptr);
  root_->UnlockRead();
}

TEST_F(LiveSmsStore, SaveAllWaitsForHeldMessagesAndStopsAtAFailingRow) {
  SMSFolder* sub = Link(*inbox_, u"sub");
  SMSMessage* held = File(*sub, NewMessage());
  // The row exists already; clearing the flag makes SaveAll treat the message as unsaved. Saving
  // it again adds no second row, as the final count of 2 shows.
  held->ClearFlags(SMSMessage::kStored);
  SMSMessage* plain = File(*inbox_, NewMessage());
  plain->ClearFlags(SMSMessage::kStored);
  std::atomic<bool> holding{false};
  std::atomic<bool> done{false};
  // The write lock has to be held by another thread, and the main thread waits for `holding` so
  // that SaveAll surely meets it.
  std::thread holder([&] {
    held->LockWrite();
    holding = true;
    while (!done) std::this_thread::yield();
    held->UnlockWrite();
  });
  while (!holding) std::this_thread::yield();
  spooler_->MarkDirty();
  root_->LockWrite();
  // SaveAll passes over the locked message and answers 1. If it waited for the lock the test would
  // hang, since `done` is set further down. These checks are EXPECTs because an early return would
  // destroy a thread that is not yet joined.
  EXPECT_EQ(root_->SaveAll(), 1);
  root_->UnlockWrite();
  EXPECT_TRUE(plain->Has(SMSMessage::kStored));
  EXPECT_FALSE(held->Has(SMSMessage::kStored));
  EXPECT_TRUE(spooler_->dirty());
  done = true;
  holder.join();

  // A save routine that refuses every row.
  Run(db_,
      u"CREATE OR REPLACE PROCEDURE save_tblsms(INOUT return_status integer, id bigint, folder bigint, phone text, "
      u"created timestamp, sent timestamp, received timestamp, valthru timestamp, text text, unicode text, data "
      u"bytea, type smallint, status smallint, f_read boolean, flash boolean, replypath boolean, validity smallint) "
      u"LANGUAGE plpgsql AS $$BEGIN return_status := 1; END$$");
  root_->LockWrite();
  // 255 reports the refused row. `held` is the one message logged, because `plain` was stored in
  // the first pass and is not sent again.
  EXPECT_EQ(root_->SaveAll(), 255);
  root_->UnlockWrite();
  EXPECT_EQ(log_.Texts(kMsgSmsMessageNotSaved), (std::vector<std::string>{std::to_string(held->id) + "[1]"}));

  EXPECT_TRUE(InstallSms()) << "the changed routine is put back";
  root_->LockWrite();
  EXPECT_EQ(root_->SaveAll(), 0);
  root_->UnlockWrite();
  EXPECT_TRUE(held->Has(SMSMessage::kStored));
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblsms"), (RowSet{{"2"}}));
}

}  // namespace
}  // namespace vantorel
