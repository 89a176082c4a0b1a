// The SMS store of an instance on the live tables: its load and default
// folders, its providers, queuing, the move to Sent and the flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/utf.h"
#include "installation/sms_live_schema.h"
#include "platform/event.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"
#include "sms_test_provider.h"

namespace vantorel {
namespace {

using test_support::Row;
using test_support::RowSet;
using test_support::SmsTestProvider;

// Providers are kept in the fixture because a store without the owning flag holds bare pointers to
// them. The stores are locals of the test bodies, so they are gone before TearDown frees the
// providers.
class LiveSmsSpooler : public test_support::SmsLiveSchema {
 protected:
  void TearDown() override {
    providers_.clear();
    SmsLiveSchema::TearDown();
  }

  // A new store on each call, over the same scratch tables, instance name and log. Closing one
  // store and opening another therefore shows what went through the tables and what lived in
  // memory.
  std::unique_ptr<SMSSpooler> Open() { return std::make_unique<SMSSpooler>(scratch_params_, name_, &log_); }

  // A provider the test keeps (the store does not own it).
  SmsTestProvider* Provider(int64_t id, const char16_t* name) {
    // The vector holds pointers, so its growth moves those and not the providers; addresses handed
    // out earlier stay valid.
    providers_.push_back(std::make_unique<SmsTestProvider>(id, name));
    return providers_.back().get();
  }

  // Queues a new message to `phone` through Send; answers the filed message.
  SMSMessage* Queue(SMSSpooler& store, const std::string& phone, bool* answer = nullptr) {
    // Send takes the unique_ptr by reference and empties it once the message is filed. The bare
    // pointer is taken beforehand; if the message was not filed it dies with this call, so nullptr
    // is answered instead of a dangling pointer. The answer of Send is passed on separately, since
    // a message can be filed while Send answers false.
    auto message = std::make_unique<SMSMessage>(&store);
    message->phone = phone;
    message->text = "code 1234";
    SMSMessage* made = message.get();
    const bool sent = store.Send(message);
    if (answer != nullptr) *answer = sent;
    return message ? nullptr : made;
  }

  RowSet Folders() { return Query(u"SELECT id, name, type, parent, level FROM tblsmsfolders ORDER BY id"); }

  std::vector<std::unique_ptr<SmsTestProvider>> providers_;
};

TEST_F(LiveSmsSpooler, EmptyTablesGetTheDefaultFoldersAndAnOutboxRowIsKept) {
  {
    auto store = Open();
    ASSERT_TRUE(store->loaded()) << test_support::Joined(log_);
    ASSERT_NE(store->inbox(), nullptr);
    EXPECT_EQ(store->inbox()->id(), 1U);
    EXPECT_EQ(store->outbox()->id(), 2U);
    EXPECT_EQ(store->sent()->id(), 3U);
    EXPECT_EQ(store->outbox()->kind(), SMSFolder::kOutbox);
    EXPECT_EQ(Folders(), (RowSet{Row{"1", "Inbox", "1", std::nullopt, "0"}, Row{"2", "Outbox", "2", std::nullopt, "0"},
                                 Row{"3", "Sent", "3", std::nullopt, "0"}}));
  }
  // Only the Outbox is left in the table: it stays, the others are made
  // with ids above it.
  Run(db_, u"DELETE FROM tblsmsfolders WHERE id <> 2");
  // With the one kept row at id 40, the missing Inbox and Sent must come out as 41 and 42. Reusing
  // the free ids 1 and 3 would show up in the rows below.
  Run(db_, u"UPDATE tblsmsfolders SET id = 40 WHERE id = 2");
  auto store = Open();
  ASSERT_TRUE(store->loaded());
  EXPECT_EQ(store->outbox()->id(), 40U);
  EXPECT_EQ(Folders(), (RowSet{Row{"40", "Outbox", "2", std::nullopt, "0"}, Row{"41", "Inbox", "1", std::nullopt, "0"},
                               Row{"42", "Sent", "3", std::nullopt, "0"}}));
}

TEST_F(LiveSmsSpooler, ASecondStoreOnTheSameTablesRebuildsWhatTheFirstLeft) {
  constexpr SmsFileTime kValidityEnd = 134168328000000000LL;
  // Validity ends count in units of 100 ns, so one second is 10,000,000 of them.
  constexpr SmsFileTime kSecond = 10000000;
  int64_t first_id = 0;
  {
    // The inner scope destroys the first store before the second opens, so everything checked
    // afterwards was read from the tables.
    auto store = Open();
    ASSERT_TRUE(store->AddProvider(Provider(11, u"GSM")));
    SMSMessage* early = Queue(*store, "+420600000001");
    SMSMessage* late = Queue(*store, "+420600000002");
    ASSERT_NE(early, nullptr);
    ASSERT_NE(late, nullptr);
    // The id is copied out because the message goes away with its store.
    first_id = early->id;
    // Three parts of the early message and one of the late, the late ending
    // its validity first.
    {
      const NSquemot::ScopedWriteHold hold(*store);
      // Reference 7 is given to both messages on purpose: an entry is told apart by provider,
      // reference and phone together, so (7, ...01) and (7, ...02) must not collide.
      for (const auto& [message, reference] : {std::pair{early, 7}, {early, 8}, {early, 9}, {late, 7}}) {
        message->provider = 11;
        // AddReportEntry works on the store in memory and SaveReportEntry writes the row the
        // second store loads. Both run under the write hold on the store taken above.
        store->AddReportEntry(11, {reference, message->phone}, *message);
        ASSERT_TRUE(store->SaveReportEntry(11, reference, message->id)) << test_support::Joined(log_);
      }
    }
    // The message queued first ends one second later, so an order by queuing or by id would give
    // the wrong oldest end.
    early->valthru = kValidityEnd + kSecond;
    late->valthru = kValidityEnd;
    store->WatchExpiry(*early);
    store->WatchExpiry(*late);
    // The new validity end reaches the table through this Save, made under the message's write
    // lock; without it the second store could not know the end.
    early->LockWrite();
    ASSERT_TRUE(early->Save());
    early->UnlockWrite();
    late->LockWrite();
    ASSERT_TRUE(late->Save());
    late->UnlockWrite();
  }
  auto store = Open();
  ASSERT_TRUE(store->loaded()) << test_support::Joined(log_);
  EXPECT_EQ(store->outbox()->SubfolderCount(), 1U);  // the provider's folder
  ASSERT_EQ(store->outbox()->MessageCount(), 2U);
  SMSMessage* early = store->FindReportTarget(11, {8, "+420600000001"});
  SMSMessage* late = store->FindReportTarget(11, {7, "+420600000002"});
  ASSERT_NE(early, nullptr);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(early->id, first_id);
  EXPECT_EQ(early->folder, store->outbox());
  EXPECT_EQ(early->text, std::optional<std::string>("code 1234"));
  EXPECT_EQ(early->type(), SMSMessage::kOutgoing);
  EXPECT_EQ(early->provider, 11);
  // Each open part pins its message once: 3 for the early and 1 for the late one, which adds up to
  // the 4 open reports.
  EXPECT_EQ(early->PinCount(), 3);
  EXPECT_EQ(late->PinCount(), 1);
  EXPECT_EQ(store->OpenReportCount(), 4U);
  EXPECT_EQ(store->OldestValidityEnd(), std::optional<SmsFileTime>(kValidityEnd));
  // The report of the late message leaves the early one first in line.
  ASSERT_TRUE(store->ResolveReport(11, {7, "+420600000002"}));
  // The late message had a single part, so resolving it takes that message out of the watch and
  // the oldest end moves one second on, to the early one.
  EXPECT_EQ(store->OldestValidityEnd(), std::optional<SmsFileTime>(kValidityEnd + kSecond));
  // New ids go above the loaded ones.
  EXPECT_GT(store->NextMessageId(), first_id + 1);
  EXPECT_GT(store->NextFolderId(), 4);
}

TEST_F(LiveSmsSpooler, AFailedLoadLeavesTheStoreEmptyUntilAFlushLoadsIt) {
  {
    auto store = Open();
    ASSERT_NE(Queue(*store, "+420600000003"), nullptr);
  }
  // With the Sent row gone, the later successful load also has to make a default folder, and not
  // merely read what is there.
  Run(db_, u"DELETE FROM tblsmsfolders WHERE name = 'Sent'");
  // Renaming a load routine makes the load fail while the rows stay intact, and renaming it back
  // undoes the failure.
  Run(db_, u"ALTER ROUTINE load_tblsmsincidency RENAME TO load_tblsmsincidency_kept");
  auto store = Open();
  EXPECT_FALSE(store->loaded());
  EXPECT_EQ(store->inbox(), nullptr);
  EXPECT_EQ(store->outbox(), nullptr);
  EXPECT_EQ(store->root().SubfolderCount(), 0U);
  // Nothing is filed while not loaded; the caller keeps its message.
  auto message = std::make_unique<SMSMessage>(store.get());
  EXPECT_FALSE(store->Send(message));
  EXPECT_NE(message, nullptr);
  message.reset();
  // A provider registers, without a folder.
  ASSERT_TRUE(store->AddProvider(Provider(3, u"Late")));
  // A flush on an unloaded store tries the load again. The routine is still missing, so it fails
  // here and succeeds after the rename below.
  EXPECT_FALSE(store->Flush());

  Run(db_, u"ALTER ROUTINE load_tblsmsincidency_kept RENAME TO load_tblsmsincidency");
  ASSERT_TRUE(store->Flush()) << test_support::Joined(log_);
  EXPECT_TRUE(store->loaded());
  // The one message is the one the first store queued: the failed load did not cost any rows.
  EXPECT_EQ(store->outbox()->MessageCount(), 1U);
  ASSERT_NE(store->sent(), nullptr);
  EXPECT_EQ(Query(u"SELECT name, type FROM tblsmsfolders WHERE id = " +
                  NSquemot::ToUtf16(std::to_string(store->sent()->id()))),
            (RowSet{Row{"Sent", "3"}}));
}

TEST_F(LiveSmsSpooler, ProvidersNeedAnIdOfTheirOwnAndKeepTheirFolder) {
  auto store = Open();
  struct AddCase {
    const char* what;
    int64_t id;
    bool added;
  };
  const AddCase cases[] = {
      {"an unset id", SMSTransportProvider::kUnsetId, false},
      {"a new id", 1, true},
      {"the id of a live provider", 1, false},
      {"another id", 2, true},
  };
  // The cases build on each other in one store: the third is refused because the second has
  // already registered id 1.
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(store->AddProvider(Provider(c.id, u"GSM")), c.added);
  }
  EXPECT_EQ(store->CountProviders(), 2U);
  // Providers 1 and 2 are both named GSM, and a folder is found by name, so they share one.
  ASSERT_EQ(store->outbox()->SubfolderCount(), 1U);
  const RowSet folder = Query(u"SELECT id, type, parent FROM tblsmsfolders WHERE name = 'GSM'");
  ASSERT_EQ(folder.size(), 1U);
  EXPECT_EQ(folder[0][1], std::optional<std::string>("128"));  // kind 0 with the provider mark
  EXPECT_EQ(folder[0][2], std::optional<std::string>("2"));

  // Removed and registered again, the provider finds its folder.
  ASSERT_TRUE(store->RemoveProvider(0, 0));
  EXPECT_EQ(store->CountProviders(), 1U);
  ASSERT_TRUE(store->AddProvider(Provider(1, u"GSM")));
  EXPECT_EQ(store->outbox()->SubfolderCount(), 1U);
  // The same row id as before the removal proves that the folder was found again and not made
  // anew.
  EXPECT_EQ(Query(u"SELECT id FROM tblsmsfolders WHERE name = 'GSM'"), (RowSet{Row{folder[0][0]}}));

  // The same id comes back after a removal.
  ASSERT_TRUE(store->RemoveProvider(0, 0));
  // Slots do not close up after a removal. If they did, provider 2 would have moved into slot 0
  // and been removed here.
  EXPECT_FALSE(store->RemoveProvider(0, 0));   // an empty slot
  EXPECT_FALSE(store->RemoveProvider(-1, 0));  // no slot
  EXPECT_FALSE(store->RemoveProvider(9, 0));
  ASSERT_TRUE(store->AddProvider(Provider(1, u"GSM")));
}

TEST_F(LiveSmsSpooler, AProviderThatWillNotCloseStaysAndOnlyAnOwningStoreDeletes) {
  for (const bool owns : {false, true}) {
    SCOPED_TRACE(owns ? "owns its providers" : "does not own them");
    // Declared ahead of the providers, the counter outlives them; their destructors still write to
    // it.
    std::atomic<int> deleted{0};
    auto store = Open();
    if (owns) store->SetFlags(SMSSpooler::kOwnsProviders);
    auto stubborn = std::make_unique<SmsTestProvider>(1, u"One", &deleted);
    auto willing = std::make_unique<SmsTestProvider>(2, u"Two", &deleted);
    ASSERT_TRUE(store->AddProvider(stubborn.get()));
    ASSERT_TRUE(store->AddProvider(willing.get()));
    stubborn->close_answer = false;
    // One refusal makes the answer false but does not stop the pass: the willing provider,
    // registered second, is removed all the same.
    EXPECT_FALSE(store->RemoveAllProviders());
    EXPECT_EQ(store->CountProviders(), 1U);
    EXPECT_EQ(deleted.load(), owns ? 1 : 0);
    // An owning store has already deleted the provider, so the unique_ptr lets go of it without
    // deleting it a second time.
    if (owns) (void)willing.release();  // deleted by the store
    stubborn->close_answer = true;
    EXPECT_TRUE(store->RemoveAllProviders());
    EXPECT_EQ(store->CountProviders(), 0U);
    EXPECT_EQ(deleted.load(), owns ? 2 : 0);
    if (owns) (void)stubborn.release();
  }
}

TEST_F(LiveSmsSpooler, KickWakesEveryOpenProviderOnceAndSendWakesTheOneNamedByItsFolder) {
  auto store = Open();
  SmsTestProvider* one = Provider(1, u"One");
  SmsTestProvider* two = Provider(2, u"Two");
  SmsTestProvider* three = Provider(3, u"Three");
  for (SmsTestProvider* provider : {one, two, three}) ASSERT_TRUE(store->AddProvider(provider));
  // Waking all three providers is one full round, so the round-robin position must end where it
  // began.
  const uint16_t start = store->round_robin();
  EXPECT_TRUE(store->Kick());
  EXPECT_EQ(store->round_robin(), start);
  for (SmsTestProvider* provider : {one, two, three}) EXPECT_EQ(provider->wakes.load(), 1);

  // Into the Outbox: every open provider.
  two->open = false;
  bool answer = false;
  ASSERT_NE(Queue(*store, "+420600000010", &answer), nullptr);
  EXPECT_TRUE(answer);
  // Three wakes came from Kick and two from this send, to one and three, which gives 5; the closed
  // provider stays at 1.
  EXPECT_EQ(one->wakes.load() + two->wakes.load() + three->wakes.load(), 5);
  EXPECT_EQ(two->wakes.load(), 1);

  // Routed by the message's text, a path below the Outbox.
  store->outbox_route = [](SMSFolder* folder, SMSMessage& message) {
    std::string path = *message.text;
    // The read lock on the Outbox covers the whole walk, since the subfolders are looked up with
    // kNoLock.
    folder->LockRead();
    SMSFolder* at = folder;
    // For "Three/Urgent" the first round takes 0 to 5, "Three", and the second 6 to 12, "Urgent";
    // start is then 13, past the size of 12, and the loop ends. The min turns a missing slash into
    // the end of the path.
    for (size_t start = 0; start <= path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::u16string name = NSquemot::ToUtf16(path.substr(start, end - start));
      at = at->FindSubfolder(name, SMSFolder::kNoLock);
      start = end + 1;
    }
    folder->UnlockRead();
    return SMSSpooler::DefaultRoute(at, message);
  };
  {
    SMSFolder* outbox = store->outbox();
    const NSquemot::ScopedWriteHold hold(*outbox);
    // Creating below a folder is done with that folder write-locked, hence kWrite. CreateSubfolder
    // also hands back its folder write-locked, so each one is unlocked here, the inner before the
    // outer.
    SMSFolder* three_folder = outbox->FindSubfolder(u"Three", SMSFolder::kWrite);
    SMSFolder* urgent = three_folder->CreateSubfolder(static_cast<uint64_t>(store->NextFolderId()), u"Urgent");
    ASSERT_TRUE(urgent->Save());
    urgent->UnlockWrite();
    three_folder->UnlockWrite();
    SMSFolder* nobody = outbox->CreateSubfolder(static_cast<uint64_t>(store->NextFolderId()), u"Nobody");
    ASSERT_TRUE(nobody->Save());
    nobody->UnlockWrite();
  }
  struct RouteCase {
    const char* what;
    const char* path;
    // Totals since the start of the test, not wakes per send. They stand at 2, 1, 2 before the
    // first case.
    int one, two, three;  // wakes after the send
  };
  const RouteCase cases[] = {
      {"below an open provider's folder: that provider alone", "Three/Urgent", 2, 1, 3},
      {"a closed provider's folder: nobody, and yet answered", "Two", 2, 1, 3},
      {"a folder of no provider: every open one", "Nobody", 3, 1, 4},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto message = std::make_unique<SMSMessage>(store.get());
    message->phone = "+420600000011";
    message->text = c.path;
    SMSMessage* queued = message.get();
    EXPECT_TRUE(store->Send(message));
    ASSERT_EQ(message, nullptr);
    EXPECT_EQ(queued->type(), SMSMessage::kOutgoing);
    EXPECT_EQ(one->wakes.load(), c.one);
    EXPECT_EQ(two->wakes.load(), c.two);
    EXPECT_EQ(three->wakes.load(), c.three);
  }
}

TEST_F(LiveSmsSpooler, SendWithoutProvidersFilesTheMessageAndAnswersFalse) {
  auto store = Open();
  // Starts as true, so the false checked below must have come from Send.
  bool answer = true;
  SMSMessage* queued = Queue(*store, "+420600000020", &answer);
  ASSERT_NE(queued, nullptr);
  EXPECT_FALSE(answer);
  EXPECT_EQ(queued->folder, store->outbox());
  EXPECT_EQ(Query(u"SELECT folder, phone, type FROM tblsms"), (RowSet{Row{"2", "+420600000020", "1"}}));
}

TEST_F(LiveSmsSpooler, MoveToSentWritesTheNewFolderOrPutsTheMessageBack) {
  auto store = Open();
  SmsTestProvider* provider = Provider(1, u"GSM");
  ASSERT_TRUE(store->AddProvider(provider));
  SMSMessage* queued = Queue(*store, "+420600000030");
  ASSERT_NE(queued, nullptr);
  // A manual-reset event stays set once signalled, so it can be checked after the move has
  // returned.
  queued->event = NSquemot::Event::Create(NSquemot::EventReset::kManual);
  queued->LockWrite();
  ASSERT_TRUE(provider->MoveToSent(*queued));
  queued->UnlockWrite();
  EXPECT_TRUE(queued->event->IsSet());
  EXPECT_EQ(queued->folder, store->sent());
  EXPECT_EQ(store->outbox()->MessageCount(), 0U);
  EXPECT_EQ(Query(u"SELECT folder FROM tblsms"), (RowSet{Row{"3"}}));

  // A Sent folder that already files the id refuses it: the message goes
  // back where it was, its row unchanged.
  SMSMessage* second = Queue(*store, "+420600000031");
  ASSERT_NE(second, nullptr);
  {
    auto twin = std::make_unique<SMSMessage>(nullptr);
    twin->id = second->id;
    // The twin carries the id of the second message and occupies it in Sent. It gets no row of its
    // own: the query at the end finds a single row for the id.
    twin->SetFlags(SMSMessage::kStored);
    SMSMessage* filed = store->sent()->AddMessage(twin, SMSFolder::kTakeWrite);
    ASSERT_NE(filed, nullptr);
    filed->UnlockWrite();
  }
  second->event = NSquemot::Event::Create(NSquemot::EventReset::kManual);
  second->LockWrite();
  // The answer is true and the event is set although the message did not move, so a caller learns
  // the outcome from the message's folder.
  ASSERT_TRUE(provider->MoveToSent(*second));
  second->UnlockWrite();
  EXPECT_TRUE(second->event->IsSet());
  EXPECT_EQ(second->folder, store->outbox());
  EXPECT_EQ(store->outbox()->MessageCount(), 1U);
  EXPECT_EQ(Query(u"SELECT folder FROM tblsms WHERE id = " + NSquemot::ToUtf16(std::to_string(second->id))),
            (RowSet{Row{"2"}}));
}

}  // namespace
}  // namespace vantorel
