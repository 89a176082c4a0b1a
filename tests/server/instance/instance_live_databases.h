#pragma once
// A live instance test's own main and archive databases and login on the
// test cluster, named after the test so that tests running at the same time
// never meet, with the twins of the routines the start-up calls; dropped
// again when the test ends.
#include <functional>
#include <memory>
#include <string>

#include "foundation/text/utf.h"
#include "instance_fakes.h"
#include "live_connection.h"
#include "logon_twins.h"
#include "store_twins.h"

namespace vantorel::test_support {

class InstanceLiveDatabases : public LiveConnection {
 protected:
  // Names "<stem>_<tag>", its archive and its login, and makes the login
  // (it may create databases, as an instance's login does).
  void PrepareLogin(const std::u16string& stem, int tag) {
    main_ = stem + u"_" + NSquemot::ToUtf16(std::to_string(tag));
    archive_ = main_ + u"_archive";
    login_ = main_ + u"_login";
    admin_ = std::make_unique<Database>(params_, nullptr);
    ASSERT_TRUE(admin_->IsConnected());
    DropAll();
    Run(*admin_, (u"CREATE ROLE " + login_ + u" LOGIN CREATEDB PASSWORD 'Instance-1'").c_str());
  }

  // Creates `name` with the twins of the routines the start-up calls and
  // answers a connection to it as its owner.
  std::unique_ptr<Database> CreateWithTwins(const std::u16string& name) {
    Run(*admin_, (u"CREATE DATABASE " + name).c_str());
    auto owner = std::make_unique<Database>(params_, name.c_str());
    EXPECT_TRUE(owner->IsConnected());
    EXPECT_TRUE(InstallLogonTwins(*owner, &log_, login_));
    EXPECT_TRUE(InstallStoreTwins(*owner, &log_, login_));
    return owner;
  }

  // Both databases with their twins; `fill` runs on an owner connection of
  // each (the main database first).
  void PrepareDatabases(const std::u16string& stem, int tag,
                        const std::function<void(Database& owner, bool main)>& fill = {}) {
    PrepareLogin(stem, tag);
    if (HasFatalFailure()) return;
    for (const std::u16string& name : {main_, archive_}) {
      const std::unique_ptr<Database> owner = CreateWithTwins(name);
      if (HasFailure()) return;
      if (fill) fill(*owner, name == main_);
    }
  }

  // Writes instance "Alpha"'s settings naming these databases and login and
  // the canonical definitions, then the lines of `more`.
  void WriteAlphaConfig(const std::string& more) {
    world_.WriteConfig("Alpha",
                       "con_log = false\nevent_log = false\nfile_log = false\ndsn = " + cluster_->dsn +
                           "\ndbase = " + NSquemot::ToUtf8(main_) + "\narchivedbase = " + NSquemot::ToUtf8(archive_) +
                           "\ndb_userid = " + NSquemot::ToUtf8(login_) +
                           "\ndb_password = Instance-1\ndaddir = " VANTOREL_SOURCE_DIR "/data/definitions/\n" + more);
  }

  void TearDown() override {
    if (admin_) DropAll();
  }

  void DropAll() {
    for (const std::u16string& name : {main_, archive_}) {
      (void)admin_->ExecDirect(nullptr, (u"DROP DATABASE IF EXISTS " + name + u" WITH (FORCE)").c_str());
    }
    (void)admin_->ExecDirect(nullptr, (u"DROP ROLE IF EXISTS " + login_).c_str());
  }

  std::u16string main_;
  std::u16string archive_;
  std::u16string login_;
  InstanceWorld world_{{"Alpha"}};
  std::unique_ptr<Database> admin_;
};

}  // namespace vantorel::test_support
