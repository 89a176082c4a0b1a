// The SMS folder tree in memory: filing, taking, collecting and removing
// messages and folders, the lock modes, and a save that finds the store
// busy. The store here has no connection, so every row write is refused
// as busy, which these tests do not look at.
#include "sms/sms_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "captured_log.h"
#include "database/database.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

// Builds small folder trees under one root and checks what the folder and message calls return,
// which locks they leave held and who owns a message afterwards. The helpers make objects already
// flagged as stored, link folders under a write-locked parent and file messages, handing back
// plain pointers to what the tree now holds. Tests that need a competing holder start a second
// thread that takes a lock, raises one flag and keeps the lock until another is set. The main
// thread waits for the first flag, so the outcome does not hang on timing.
class SmsFolderTree : public ::testing::Test {
 protected:
  // A message of the store, released by its maker as after filing.
  std::unique_ptr<SMSMessage> NewMessage() {
    auto message = std::make_unique<SMSMessage>(&spooler_);
    message->SetFlags(SMSMessage::kStored);  // nothing to write
    return message;
  }

  SMSMessage* File(SMSFolder& folder, std::unique_ptr<SMSMessage> message) {
    // AddMessage returns the filed message write-locked, so the lock is given back here. On a
    // refusal the message stays in the parameter and is destroyed when this helper returns.
    SMSMessage* filed = folder.AddMessage(message, SMSFolder::kTakeWrite);
    if (filed != nullptr) filed->UnlockWrite();
    return filed;
  }

  std::unique_ptr<SMSFolder> NewFolder(std::u16string_view name, uint8_t kind = SMSFolder::kOther) {
    auto folder = std::make_unique<SMSFolder>(&spooler_, name, kind);
    folder->SetFlags(SMSFolder::kStored);
    return folder;
  }

  SMSFolder* Link(SMSFolder& parent, std::unique_ptr<SMSFolder> child) {
    parent.LockWrite();
    SMSFolder* linked = parent.AddSubfolder(child);
    parent.UnlockWrite();
    return linked;
  }

  // The order of these members matters: the store is built from the connection and the log, and
  // the root from the store. Destruction runs in reverse, so the root goes first.
  Database connection_;
  test_support::CapturedLog log_;
  SMSSpooler spooler_{connection_, &log_};
  SMSFolder root_{0, &spooler_, u"", 0x07};
};

TEST_F(SmsFolderTree, NewObjectsTakeTheNextIdsAndStartAsThePartsSay) {
  SMSMessage first(&spooler_);
  SMSMessage second(&spooler_);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(second.id, 2);
  EXPECT_TRUE(first.IsWriteLockedByMe()) << "created write-locked";
  EXPECT_FALSE(first.IsDeletable());
  first.UnlockWrite();
  EXPECT_TRUE(first.IsDeletable());
  EXPECT_EQ(first.status, SMSMessage::kNoReport);
  // Without a store there is no counter to draw from, and the id stays 0.
  EXPECT_EQ(SMSMessage(nullptr).id, 0);
  second.UnlockWrite();

  SMSFolder made(&spooler_, u"Inbox", SMSFolder::kInbox);
  // Folders and messages are numbered separately: ids 1 and 2 went to messages, yet the first
  // folder is also 1.
  EXPECT_EQ(made.id(), 1U);
  EXPECT_EQ(made.kind(), SMSFolder::kInbox);
  EXPECT_FALSE(made.Has(SMSFolder::kStored));
  // The last argument carries the kind and the flags together, so 0x82 gives an outbox that
  // already has flags set.
  const SMSFolder provider(9, &spooler_, u"modem", 0x82);
  EXPECT_EQ(provider.kind(), SMSFolder::kOutbox);
  EXPECT_TRUE(provider.Has(SMSFolder::kProviderFolder | SMSFolder::kStored));
}

TEST_F(SmsFolderTree, ADuplicateIdIsRefusedAndTheFirstMessageStays) {
  SMSFolder* inbox = Link(root_, NewFolder(u"Inbox", SMSFolder::kInbox));
  auto first = NewMessage();
  first->phone = "first";
  const int64_t id = first->id;
  ASSERT_NE(File(*inbox, std::move(first)), nullptr);
  // Made without a store, the twin draws no id of its own and can be given the one already filed.
  auto twin = std::make_unique<SMSMessage>(nullptr);
  twin->id = id;
  twin->phone = "second";
  EXPECT_EQ(inbox->AddMessage(twin, SMSFolder::kTakeWrite), nullptr);
  ASSERT_NE(twin, nullptr) << "the caller keeps the refused message";
  // A refused message is still write-locked from its creation, and its owner has to release it.
  twin->UnlockWrite();
  std::unique_ptr<SMSMessage> taken = inbox->TakeMessage(id, false);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->phone, "first");
  EXPECT_EQ(taken->folder, inbox);
  EXPECT_EQ(inbox->parent(), nullptr) << "the root is nobody's recorded parent";
}

TEST_F(SmsFolderTree, TakeMessageFindsAMessageTwoLevelsDownAndKeepsItsFolder) {
  SMSFolder* outbox = Link(root_, NewFolder(u"Outbox", SMSFolder::kOutbox));
  SMSFolder* middle = Link(*outbox, NewFolder(u"modem"));
  SMSFolder* deep = Link(*middle, NewFolder(u"deep"));
  // Two recorded parents lie above this folder, modem and Outbox, which gives level 2; the root is
  // not counted. TopKind answers with the kind of Outbox, not the folder's own kOther.
  EXPECT_EQ(deep->Level(), 2);
  EXPECT_EQ(deep->TopKind(), SMSFolder::kOutbox);
  auto message = NewMessage();
  const int64_t id = message->id;
  ASSERT_NE(File(*deep, std::move(message)), nullptr);
  // Without recursion only the root's own messages are searched. The miss leaves the message where
  // it is for the next call.
  EXPECT_EQ(root_.TakeMessage(id, false), nullptr);
  std::unique_ptr<SMSMessage> taken = root_.TakeMessage(id, true);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->folder, deep);
  EXPECT_EQ(deep->MessageCount(), 0U);
  EXPECT_EQ(root_.TakeMessage(id, true), nullptr) << "taken once";
}

bool SmsEvenIdFilter(SMSMessage& message, void* user_data) {
  // Counted before the decision, so the total is the messages offered, not those accepted.
  ++*static_cast<int*>(user_data);
  return message.id % 2 == 0;
}

TEST_F(SmsFolderTree, CollectMessagesHonoursLimitFilterHoldersAndRecursion) {
  SMSFolder* outbox = Link(root_, NewFolder(u"Outbox", SMSFolder::kOutbox));
  SMSFolder* modem = Link(*outbox, NewFolder(u"modem"));
  std::vector<SMSMessage*> top;
  top.reserve(4);
  for (int i = 0; i < 4; ++i) top.push_back(File(*outbox, NewMessage()));  // ids 1-4
  for (int i = 0; i < 2; ++i) File(*modem, NewMessage());                  // ids 5-6
  // Message 2 is held by another thread for the whole collection.
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    top[1]->LockWrite();
    held = true;
    while (!done) std::this_thread::yield();
    top[1]->UnlockWrite();
  });
  while (!held) std::this_thread::yield();

  struct Case {
    const char* what;
    bool recurse;
    size_t limit;
    SMSFolder::MessageFilter filter;
    std::vector<int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"this folder, the held one skipped", false, 0, nullptr, {1, 3, 4}},
      {"with the subfolder", true, 0, nullptr, {1, 3, 4, 5, 6}},
      {"a limit", true, 2, nullptr, {}},
      {"a filter", true, 0, SmsEvenIdFilter, {4, 6}},
  };
  for (const Case& c : cases) {
    std::vector<SMSMessage*> list;
    int asked = 0;
    outbox->CollectMessages(list, c.recurse, false, c.limit, c.filter, &asked);
    std::vector<int64_t> ids;
    for (SMSMessage* message : list) {
      EXPECT_TRUE(message->IsWriteLockedByMe()) << c.what;
      ids.push_back(message->id);
      // Collected messages arrive write-locked, and the receiver must unlock each one.
      message->UnlockWrite();
    }
    // Sorted because the order of collection is not part of what is checked.
    std::sort(ids.begin(), ids.end());
    if (c.limit != 0) {
      EXPECT_EQ(ids.size(), c.limit) << c.what;
    } else {
      EXPECT_EQ(ids, c.ids) << c.what;
    }
    // Six messages less the held one make 5 offers. Ids 1, 3 and 5 are turned down; 2 is even but
    // was never offered, which leaves 4 and 6.
    if (c.filter != nullptr) EXPECT_EQ(asked, 5) << "every message it could lock was offered";
    // This also covers messages the filter rejected or the limit left out: none may stay locked by
    // this thread.
    for (SMSMessage* message : top) EXPECT_FALSE(message->IsWriteLockedByMe()) << c.what << ": released";
  }
  // Must come before the join, or the holder would spin forever.
  done = true;
  holder.join();
}

TEST_F(SmsFolderTree, RemovingAnAbsentFolderDependsOnTheMode) {
  struct Case {
    uint8_t mode;
    bool answer;
  };
  // A plain removal counts an absent folder as success, while one with kOneAttempt answers false.
  for (const Case& c :
       {Case{SMSFolder::kTakeWrite, true}, Case{SMSFolder::kTakeWrite | SMSFolder::kOneAttempt, false}}) {
    EXPECT_EQ(root_.RemoveSubfolder(u"nowhere", c.mode), c.answer) << int(c.mode);
  }
  // kUpgradeRead is used by a caller that already holds the read lock. That lock is still held
  // after both calls, so it is released once at the end.
  root_.LockRead();
  EXPECT_TRUE(root_.RemoveSubfolder(u"nowhere", SMSFolder::kUpgradeRead));
  EXPECT_FALSE(root_.RemoveSubfolder(u"nowhere", SMSFolder::kUpgradeRead | SMSFolder::kOneAttempt));
  root_.UnlockRead();
}

TEST_F(SmsFolderTree, OneAttemptModesFailWhileAnotherThreadHoldsTheFolder) {
  SMSFolder* inbox = Link(root_, NewFolder(u"Inbox", SMSFolder::kInbox));
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread holder([&] {
    inbox->LockRead();
    held = true;
    while (!done) std::this_thread::yield();
    inbox->UnlockRead();
  });
  while (!held) std::this_thread::yield();
  auto message = NewMessage();
  // The failed attempt leaves the message with the caller, which files the same object once the
  // holder has gone.
  EXPECT_EQ(inbox->AddMessage(message, SMSFolder::kTakeWrite | SMSFolder::kOneAttempt), nullptr);
  EXPECT_FALSE(inbox->Lock(SMSFolder::kTryWrite));
  // The other thread holds only a read lock, which shuts out a writer but admits a second reader.
  EXPECT_TRUE(inbox->Lock(SMSFolder::kTryRead));
  inbox->Unlock(SMSFolder::kTryRead);
  root_.LockWrite();
  // Null here means the folder could not be locked, not that it is absent: the next lookup asks
  // for no lock and finds it.
  EXPECT_EQ(root_.FindSubfolder(u"Inbox", SMSFolder::kTryWrite), nullptr);
  EXPECT_EQ(root_.FindSubfolder(u"Inbox", SMSFolder::kNoLock), inbox);
  root_.UnlockWrite();
  EXPECT_FALSE(root_.RemoveSubfolder(u"Inbox", SMSFolder::kTakeWrite | SMSFolder::kOneAttempt));
  done = true;
  holder.join();
  SMSMessage* filed = inbox->AddMessage(message, SMSFolder::kTakeWrite | SMSFolder::kOneAttempt);
  ASSERT_NE(filed, nullptr);
  filed->UnlockWrite();
  root_.LockWrite();
  EXPECT_EQ(root_.CreateSubfolder(77, u"Inbox"), nullptr) << "the name is taken";
  SMSFolder* created = root_.CreateSubfolder(77, u"Archive");
  root_.UnlockWrite();
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Has(SMSFolder::kStored));
  // CreateSubfolder hands the new folder back write-locked.
  created->UnlockWrite();
}

TEST_F(SmsFolderTree, ASaveWhileTheStoreIsHeldAnswersAtOnceAndLeavesItDirty) {
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  std::thread flush([&] {
    spooler_.LockWrite();
    held = true;
    while (!done) std::this_thread::yield();
    spooler_.UnlockWrite();
  });
  while (!held) std::this_thread::yield();
  SMSMessage message(&spooler_);
  message.SetFlags(SMSMessage::kStored);
  SMSFolder folder(&spooler_, u"Inbox", SMSFolder::kInbox);
  // The store stays held until done is set further down, so a Save that waited for it would hang
  // the test.
  EXPECT_FALSE(message.Save());
  // The failed save took away the flag set above, so the message counts as unwritten again.
  EXPECT_FALSE(message.Has(SMSMessage::kStored));
  EXPECT_FALSE(folder.Save());
  EXPECT_FALSE(message.Delete());
  // The refused deletion is remembered on the message.
  EXPECT_TRUE(message.Has(SMSMessage::kDeletePending));
  EXPECT_TRUE(spooler_.dirty());
  // A busy store is an ordinary outcome and puts nothing in the log.
  EXPECT_TRUE(log_.lines().empty()) << test_support::Joined(log_);
  done = true;
  flush.join();
  message.ClearFlags(SMSMessage::kDeletePending);
  message.UnlockWrite();
}

}  // namespace
}  // namespace vantorel
