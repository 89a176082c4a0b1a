// The instance's lock-wait members act for the calling thread, and its
// attached-file registration goes through the services the store installs,
// with the links into documents read against the instance's types.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "database/database.h"
#include "filestores/save_transaction.h"
#include "foundation/buffer/buffer.h"
#include "foundation/thread/current_thread.h"
#include "instance_fakes.h"
#include "main_loop_world.h"
#include "server/instance/server_instance.h"

namespace vantorel {
namespace {

using test_support::InstanceWorld;

TEST(ServerInstanceLockWaits, EachCallActsForTheCallingThread) {
  InstanceWorld world({"Alpha"});
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  std::atomic<uint8_t> mine{0};
  ASSERT_TRUE(instance->RegisterLockWaiter(&mine));  // registered first: the victim of a cycle
  const uint32_t me = NSquemot::CurrentThreadId();
  uint32_t other_id = 0;
  std::atomic<uint8_t> other_flag{0};
  std::thread other([&] {
    other_id = NSquemot::CurrentThreadId();
    EXPECT_TRUE(instance->RegisterLockWaiter(&other_flag));
    EXPECT_FALSE(instance->CheckLockWait(me));  // I wait for nobody yet
  });
  other.join();
  EXPECT_TRUE(instance->CheckLockWait(other_id));  // the cycle closes; I registered first
  EXPECT_TRUE(instance->IsLockVictim());
  EXPECT_EQ(other_flag.load(), 0);
  EXPECT_TRUE(instance->ClearLockWait());
  EXPECT_TRUE(instance->UnregisterLockWaiter());
  EXPECT_FALSE(instance->MarkLockVictim());  // no longer registered
  EXPECT_EQ(instance->lock_waits().WaitsFor(other_id), std::optional<uint32_t>(me));
}

class EmptyTransaction final : public SaveTransaction {
 public:
  bool IsAttachedFileRegistered(const QString& /*link*/, const QString& /*source*/) const override { return false; }
};

class AcceptingServices final : public AttachedFileServices, public AttachedFileLinkMap {
 public:
  AttachedFileLinkMap* LinkMapOf(SaveTransaction& /*transaction*/) override { return this; }
  NSquemot::RequestContext* RequestContextOf(const AttachedFileRequest& /*request*/) override { return nullptr; }
  FileReferenceChecker* DocumentCacheFor(const QString& /*link*/) override { return nullptr; }
  AttachedFileLink& AddAttachedFileLink(const QString& link, const QString& field, uint8_t language) override {
    links.push_back(link);
    fields.push_back(field);
    record = std::make_unique<AttachedFileLink>(language);
    return *record;
  }
  std::vector<QString> links;
  std::vector<QString> fields;
  std::unique_ptr<AttachedFileLink> record;
};

TEST(ServerInstanceLockWaits, AttachedFilesAreRegisteredThroughTheInstalledServices) {
  InstanceWorld world({"Alpha"});
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  AcceptingServices services;
  instance->set_attached_file_services(nullptr);
  EXPECT_FALSE(instance->RegisterAttachedFile(QStringLiteral("-1"), QStringLiteral("scan.pdf"), services, nullptr, 2,
                                              nullptr));  // none installed
  EXPECT_TRUE(services.links.empty());
  instance->set_attached_file_services(&services);
  EXPECT_TRUE(
      instance->RegisterAttachedFile(QStringLiteral("-1"), QStringLiteral("scan.pdf"), services, nullptr, 2, nullptr));
  EXPECT_EQ(services.record->flags, kAttachedLinkAccepted);
  EXPECT_EQ(services.links, std::vector<QString>{QStringLiteral("-1")});
  EXPECT_EQ(services.fields, std::vector<QString>{QStringLiteral("scan.pdf")});

  // The save scan's call: the source attribute is the link (the one the
  // apply stores the file through), the element's text the field text.
  EmptyTransaction transaction;
  NSquemot::Buffer reply;
  instance->RegisterAttachedFile(QStringLiteral("_new"), QStringLiteral("c:/scan2.pdf"),
                                 AttachedFileRequest{transaction, reply, 2, nullptr, nullptr, nullptr});
  EXPECT_EQ(services.links.back(), QStringLiteral("_new"));
  EXPECT_EQ(services.fields.back(), QStringLiteral("c:/scan2.pdf"));
  EXPECT_EQ(services.record->flags, kAttachedLinkAccepted);
}

class RecordingChecker final : public FileReferenceChecker {
 public:
  FileReferenceState CheckFileReference(const DocumentLink& link, uint16_t /*role*/, const QString& /*field_text*/,
                                        NSquemot::MessageCollector& /*messages*/) override {
    links.push_back(link);
    return FileReferenceState::kFieldHoldsText;
  }
  std::vector<DocumentLink> links;
};

TEST(ServerInstanceLockWaits, LinksIntoDocumentsAreReadAgainstTheLoadedTypes) {
  const QString link = QStringLiteral("type=X_Mail_Profile~key=4~arrayid=200~fieldid=210~roles=2-3");
  RecordingChecker checker;
  AcceptingServices services;
  {
    // Without an application context no type is known: the link is refused
    // unread and its record says so.
    InstanceWorld world({"Alpha"});
    InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
    ASSERT_EQ(instance->app_context(), nullptr);
    instance->set_attached_file_services(&services);
    EXPECT_FALSE(instance->RegisterAttachedFile(link, QStringLiteral("scan.pdf"), services, nullptr, 2, &checker));
    EXPECT_TRUE(checker.links.empty());
    std::string xml;
    services.record->messages.WriteXml(&xml, false, "m");
    EXPECT_NE(xml.find("number=\"1002106\""), std::string::npos) << xml;
  }
  // An instance started with the canonical definitions (a scripted server,
  // no database check) knows their types.
  InstanceWorld world({"Alpha"});
  world.scripted_databases = true;
  const std::string folder = world.base() + "dad/";
  std::filesystem::create_directories(folder);
  std::filesystem::copy(std::string(VANTOREL_SOURCE_DIR) + "/data/definitions", folder,
                        std::filesystem::copy_options::recursive);
  world.WriteConfig("Alpha", std::string(test_support::kQuietConfig) + "dbcheck = false\ndaddir = " + folder + "\n");
  test_support::ScriptNumbering(world.driver, folder);
  InstanceOwner owner(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  ServerInstance& instance = *owner;
  ASSERT_NE(instance.app_context(), nullptr) << "the start-up made no context";
  instance.set_attached_file_services(&services);
  EXPECT_TRUE(instance.RegisterAttachedFile(link, QStringLiteral("scan.pdf"), services, nullptr, 2, &checker));
  ASSERT_EQ(checker.links.size(), 1U);
  EXPECT_EQ(checker.links[0].type, instance.app_context()->FindDocumentType(u"x_mail_profile"));
  EXPECT_NE(checker.links[0].type, nullptr);
  EXPECT_EQ(checker.links[0].key, 4);
  EXPECT_EQ(checker.links[0].field_id, 210U);
  EXPECT_EQ(checker.links[0].roles, u"2,3");
  EXPECT_EQ(services.record->flags, kAttachedLinkAccepted);
  instance.set_attached_file_services(nullptr);
}

TEST(ServerInstanceLockWaits, TheInstanceRegistersIntoTheSavesOwnTransaction) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha", std::string(test_support::kQuietConfig) +
                                 "extfilesroot = /srv/uploads\nuse_file_tran = true\nasync_file_tran = false\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  InstanceAttachedFiles& files = instance->attached_files();
  NSquemot::RequestContext caller(nullptr);
  SaveTransactionSetup setup = files.SetupFor(&caller);
  EXPECT_EQ(setup.upload_root, "/srv/uploads");
  EXPECT_TRUE(setup.use_file_tran);
  EXPECT_EQ(setup.finisher, nullptr);  // the saving thread removes the uploads
  EXPECT_NE(setup.user_files, nullptr);
  StoreSaveTransaction transaction(setup);
  NSquemot::Buffer reply;
  const AttachedFileRequest request{transaction, reply, 2, nullptr, nullptr, nullptr};
  EXPECT_EQ(files.RequestContextOf(request), &caller);

  // An upload (the source attribute, then the element's text, as the save
  // scan calls it) is recorded in the transaction's own map, accepted.
  instance->RegisterAttachedFile(QStringLiteral("-in/scan.pdf"), QStringLiteral("scan.pdf"), request);
  EXPECT_TRUE(transaction.IsAttachedFileRegistered(QStringLiteral("-in/scan.pdf"), QStringLiteral("scan.pdf")));
  // A link into a document whose type has no cache to check it is refused:
  // the file cannot be stored.
  const QString link = QStringLiteral("type=nosuch~key=4~arrayid=200~fieldid=210");
  instance->RegisterAttachedFile(link, QStringLiteral("files/000000001/000000000/000000001.pdf"), request);
  QString value = QStringLiteral("files/000000001/000000000/000000001.pdf");
  Database unused;
  EXPECT_FALSE(transaction.StoreUploadedFile(link, value, nullptr, UploadCaller{1, true}, unused, nullptr));
  NSquemot::MessageCollector messages(0, nullptr);
  EXPECT_EQ(files.DocumentCacheFor(link)->CheckFileReference(DocumentLink{}, 2, value, messages),
            FileReferenceState::kUnreadable);

  // A transaction of another kind keeps no link map: nothing is recorded.
  EmptyTransaction other;
  EXPECT_EQ(files.LinkMapOf(other), nullptr);
  instance->RegisterAttachedFile(QStringLiteral("-x"), QStringLiteral("scan.pdf"),
                                 AttachedFileRequest{other, reply, 2, nullptr, nullptr, nullptr});
  EXPECT_EQ(files.RequestContextOf(AttachedFileRequest{other, reply, 2, nullptr, nullptr, nullptr}), nullptr);
}

TEST(ServerInstanceLockWaits, WithAsyncFileTranEverySaveSharesTheInstancesFinisherAndStagingThreads) {
  InstanceWorld world({"Alpha"});
  world.WriteConfig("Alpha", std::string(test_support::kQuietConfig) + "async_file_tran = true\n");
  InstanceOwner instance(ServerInstance::Create("vantorel_Alpha", world.Environment()));
  const SaveTransactionSetup first = instance->attached_files().SetupFor(nullptr);
  ASSERT_NE(first.finisher, nullptr);
  ASSERT_NE(first.staging, nullptr);
  // One finisher and one set of kept staging threads for every save of the
  // instance.
  const SaveTransactionSetup second = instance->attached_files().SetupFor(nullptr);
  EXPECT_EQ(second.finisher, first.finisher);
  EXPECT_EQ(second.staging, first.staging);
}

}  // namespace
}  // namespace vantorel
