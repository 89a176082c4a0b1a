// Threads filing, collecting, taking and saving in one folder tree while
// another runs the flush's walk over it. The store has no connection, so
// every row write is refused as busy and the walk answers 1 or 255; what is
// checked is that no message is lost or freed under a holder.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "database/database.h"
#include "sms/sms_folder.h"
#include "sms/sms_message.h"
#include "sms/sms_spooler.h"

namespace vantorel {
namespace {

TEST(SmsFolderThreads, FilersCollectorsAndTheFlushShareOneTree) {
  Database connection;
  SMSSpooler spooler(connection, nullptr);
  SMSFolder root(0, &spooler, u"", 0x07);
  std::vector<SMSFolder*> folders;
  root.LockWrite();
  for (std::u16string_view name : {u"Inbox", u"Outbox", u"Sent"}) {
    auto folder = std::make_unique<SMSFolder>(&spooler, name, SMSFolder::kOther);
    folder->SetFlags(SMSFolder::kStored);
    folders.push_back(root.AddSubfolder(folder));
  }
  root.UnlockWrite();

  constexpr int kRounds = 300;
  std::atomic<int64_t> filed{0};
  std::atomic<int64_t> taken{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  workers.reserve(4);
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        auto message = std::make_unique<SMSMessage>(&spooler);
        message->phone = "+420";
        const int64_t id = message->id;
        SMSMessage* in = folders[(t + round) % 3]->AddMessage(message, SMSFolder::kTakeWrite);
        ASSERT_NE(in, nullptr);
        in->UnlockWrite();
        ++filed;
        std::vector<SMSMessage*> list;
        folders[round % 3]->CollectMessages(list, false, false, 5, nullptr, nullptr);
        for (SMSMessage* message_held : list) {
          message_held->status = static_cast<uint8_t>(round);
          (void)message_held->Save();  // refused: no connection
          message_held->UnlockWrite();
        }
        if (round % 4 == 0) {
          std::unique_ptr<SMSMessage> out = root.TakeMessage(id, true);
          if (out) {
            // Out of the tree nobody finds it again; whoever collected it
            // before finishes first.
            out->LockWrite();
            out->UnlockWrite();
            ++taken;
          }
        }
      }
    });
  }
  std::thread flush([&] {
    while (!stop) {
      root.LockWrite();
      (void)root.SaveAll();  // busy or failing: what is checked is the tree afterwards
      root.UnlockWrite();
    }
  });
  for (std::thread& worker : workers) worker.join();
  stop = true;
  flush.join();

  size_t held = 0;
  root.LockRead();
  for (SMSFolder* folder : folders) held += folder->MessageCount();
  root.UnlockRead();
  EXPECT_EQ(static_cast<int64_t>(held), filed - taken);
  EXPECT_EQ(taken, 4 * kRounds / 4);
  EXPECT_TRUE(spooler.dirty());
  root.LockWrite();
  EXPECT_EQ(root.SaveAll(), 255) << "an unstored message cannot be written without a connection";
  root.UnlockWrite();
}

}  // namespace
}  // namespace vantorel
